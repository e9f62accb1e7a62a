#pragma once

// The main window as a test starts it: a data folder of the test's own and the window as
// main() holds it.

#include "app/mainwindow/mainwindow.h"
#include "app/startup/viewerapp.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A data folder of the test's own: XDG_DATA_HOME points into a temporary directory, so the
// window's folder is "<tmp>/KVZ Viewer/". Each window comes with an application object of
// its own, so its options and live sync context are fresh, as a new process would have them.
struct TDataHome {
    QTemporaryDir dir;
    QByteArray oldHome = qgetenv("XDG_DATA_HOME");

    TDataHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    ~TDataHome() { qputenv("XDG_DATA_HOME", oldHome); }

    QString folder() const { return dir.path() + QStringLiteral("/KVZ Viewer/"); }
    QString optionsFile() const { return folder() + QStringLiteral("config.xml"); }
    QString generalBook() const { return folder() + QStringLiteral("address_books/general_ab.xml"); }
};

// The window as main() holds it: the application object, which opened it, ends with it.
class TOpenWindow {
public:
    // The books load on a worker thread: the window is taken once they are in.
    TOpenWindow() : fApp(std::make_unique<TViewerApp>()), fWindow(&fApp->openMainWindow()) {
        if (!QTest::qWaitFor([this] { return fApp->booksLoaded(); }, 20000))
            qFatal("the books did not load");
    }
    MainWindow *operator->() const { return fWindow; }
    MainWindow &operator*() const { return *fWindow; }
    MainWindow *get() const { return fWindow; }
    // The program's end: the application object's shutdown.
    void reset() {
        fWindow = nullptr;
        fApp.reset();
    }

private:
    std::unique_ptr<TViewerApp> fApp;
    MainWindow *fWindow;
};

inline TOpenWindow openWindow() {
    return TOpenWindow();
}
