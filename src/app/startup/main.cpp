#include "app/mainwindow/mainwindow.h"
#include "app/startup/globalviewerapp.h"
#include "foundation/globalconst.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[]) {
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
    // TODO(shellx): register the program's resources before the translation is loaded.
    // The edition's translation; without it every text shows as written in the code.
    QTranslator translator;
    translator.load(QStringLiteral(":/i18n/kvz/viewer_kvz_en.qm"));

    QApplication app(argc, argv);
    QApplication::installTranslator(&translator);

    int result = 0;
    {
        MainWindow window;
        GlobalViewer::AppMainForm = &window;
        window.show();
        result = QApplication::exec();
    }
    return result;
}
