#pragma once

// The main window as a test starts it: a data folder of the test's own and the window as
// main() holds it.

#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "app/startup/globalviewerapp.h"
#include "foundation/globalviewer.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

// A data folder of the test's own: XDG_DATA_HOME points into a temporary directory, so the
// window's folder is "<tmp>/KVZ Viewer/". The options record and the live sync context are
// made fresh for each window, as a new process would have them.
struct TDataHome {
    QTemporaryDir dir;
    QByteArray oldHome = qgetenv("XDG_DATA_HOME");

    TDataHome() {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        delete GlobalViewer::Opt;
        GlobalViewer::Opt = nullptr;
        GlobalViewer::initGlobalViewer();
        GlobalViewer::ServerConnectContext->clearServers();
        GlobalViewer::ServerConnectContext->fAutoSignIn = false;
        GlobalViewer::ServerConnectContext->fLogonPassword.clear();
    }
    ~TDataHome() { qputenv("XDG_DATA_HOME", oldHome); }

    QString folder() const { return dir.path() + QStringLiteral("/KVZ Viewer/"); }
    QString optionsFile() const { return folder() + QStringLiteral("config.xml"); }
    QString generalBook() const { return folder() + QStringLiteral("address_books/general_ab.xml"); }
};

// The window as main() holds it.
inline std::unique_ptr<MainWindow> openWindow() {
    auto window = std::make_unique<MainWindow>();
    GlobalViewer::AppMainForm = window.get();
    return window;
}
