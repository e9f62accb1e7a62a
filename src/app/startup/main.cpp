#include "app/mainwindow/mainwindow.h"
#include "app/startup/viewerapp.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"

#include <QApplication>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

int main(int argc, char *argv[]) {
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
        // Its end joins the worker threads and saves everything.
        TViewerApp viewer;
        viewer.openMainWindow().show();
        // For start-up measurements only: say so once the window is up, then quit as usual.
        if (qEnvironmentVariableIsSet("KVZ_QUIT_WHEN_SHOWN"))
            QTimer::singleShot(0, &app, [] {
                std::fputs("kvz: main window shown\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        result = QApplication::exec();
    }
    return result;
}
