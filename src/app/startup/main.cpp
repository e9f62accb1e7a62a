#include "app/mainwindow/mainwindow.h"
#include "app/startup/globalviewerapp.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"
#include "foundation/util/safefile.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[]) {
    TSafeFile::ignoreFileSizeSignal();
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
    // The edition's translation, from the program's resources; without it every text shows
    // as written in the code.
    ProgramResources::init();
    QTranslator translator;
    translator.load(GlobalConst::TranslationResPath);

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
