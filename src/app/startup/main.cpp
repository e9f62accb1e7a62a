#include "app/mainwindow/mainwindow.h"
#include "app/startup/viewerapp.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"
#include "foundation/util/safefile.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

// For start-up measurements: runs once when the widget it watches has painted.
class TOnPaint : public QObject {
public:
    TOnPaint(QObject *aParent, std::function<void()> aThen) : QObject(aParent), fThen(std::move(aThen)) {}

protected:
    bool eventFilter(QObject *, QEvent *aEvent) override {
        if (aEvent->type() == QEvent::Paint && fThen) {
            // After this paint is done.
            QTimer::singleShot(0, this, std::exchange(fThen, nullptr));
        }
        return false;
    }

private:
    std::function<void()> fThen;
};

// The longest gap between ticks of a 1 ms timer on the thread that starts it.
class TStallWatch : public QObject {
public:
    void start() {
        fTicker.setTimerType(Qt::PreciseTimer);
        fTicker.setInterval(1);
        QObject::connect(&fTicker, &QTimer::timeout, this, [this] {
            fLongest = qMax(fLongest, fClock.nsecsElapsed() - fLast);
            fLast = fClock.nsecsElapsed();
        });
        fClock.start();
        fTicker.start();
    }
    double longest() const { return fLongest / 1e6; }

private:
    QTimer fTicker;
    QElapsedTimer fClock;
    qint64 fLast = 0;
    qint64 fLongest = 0;
};

} // namespace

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
        // Its end joins the worker threads and saves everything.
        TViewerApp viewer;
        viewer.openMainWindow().show();
        // For start-up measurements only: say so once the window is up, then quit as usual;
        // with "loaded", say so also once the books are in, and quit then.
        // The longest the GUI thread is held at once while the books come in and are shown: the
        // longest gap between ticks of a 1 ms timer.
        TStallWatch stalls;
        if (qEnvironmentVariableIsSet("KVZ_QUIT_WHEN_SHOWN")) {
            stalls.start();
            const bool waitForBooks = qgetenv("KVZ_QUIT_WHEN_SHOWN") == "loaded";
            QTimer::singleShot(0, &app, [&viewer, &stalls, waitForBooks] {
                std::fputs("kvz: main window shown\n", stdout);
                std::fflush(stdout);
                if (!waitForBooks)
                    QCoreApplication::quit();
                else
                    viewer.whenBooksLoaded([&viewer, &stalls] {
                        std::fputs("kvz: books loaded\n", stdout);
                        std::fflush(stdout);
                        // Then once the items tree has painted the rows it shows now.
                        QWidget *rows = viewer.openMainWindow().form()->tvConnections->viewport();
                        auto *painted = new TOnPaint(rows, [&stalls] {
                            std::printf("kvz: longest stall %.1f ms\n", stalls.longest());
                            std::fputs("kvz: rows shown\n", stdout);
                            std::fflush(stdout);
                            QCoreApplication::quit();
                        });
                        rows->installEventFilter(painted);
                        rows->update();
                    });
            });
        }
        result = QApplication::exec();
    }
    return result;
}
