#include "app/startup/globalviewerapp.h"

#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/globalviewer.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/authform.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

namespace GlobalViewer {

QWidget *AppMainForm = nullptr;
TAddressBookUiController *AddressBookUiController = nullptr;

namespace {

QWidget *mainForm() {
    return AppMainForm;
}

MainWindow *mainWindow() {
    return qobject_cast<MainWindow *>(AppMainForm);
}

// The seams, in the order their parts are built: store, channels, views, sync client. Each
// looks the main window up when it is used, since it does not exist yet here.
void registerSeams() {
    // New connections start from the options' default connection.
    TConnection::setDefaultConnectionSource(&TOpts::defaultConnectionBytes);

    // Every interactive login gets its window, parented to the main window.
    TAuthForm::registerWith(*ConnectionManager, &mainForm);

    // TODO(views): the controller's checked-mode and parent-window providers, once it has
    // landed.

    // The live sync context: its boxes over the main window (the program's own boxes were
    // installed by its constructor), the sign-in indicator and the trees.
    TSyncViewerHooks &hooks = ServerConnectContext->fHooks;
    hooks.parent = &mainForm;
    hooks.updateSignInInfo = [] {
        if (MainWindow *window = mainWindow())
            window->updateSignInInfo();
    };
    // TODO(views): hooks.refreshTrees with the controller's syncGroupsTree and syncItemsTree.
}

} // namespace

void initGlobalViewer() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // The log and the channel registry exist from static initialisation (threads may log and
    // hand contexts back until the process ends); the rest is made here.
    if (!Log)
        Log = defaultLog();
    if (!IconLib)
        IconLib = defaultIconLib();
    if (!ContextManager)
        ContextManager = new TTransportContextManager;
    if (!ConnectionManager)
        ConnectionManager = new TConnectionManager;
    if (!ServerConnectContext)
        ServerConnectContext = new TSyncServerConnectContextOfViewer;
    registerSeams();
}

} // namespace GlobalViewer
