#include "app/startup/globalviewerapp.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/globalviewer.h"
#include "foundation/util/commonutils.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/authform.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QStandardPaths>

namespace GlobalViewer {

QWidget *AppMainForm = nullptr;

namespace {

QWidget *mainForm() {
    return AppMainForm;
}

MainWindow *mainWindow() {
    return qobject_cast<MainWindow *>(AppMainForm);
}

// The seams that need no window, in the order their parts are built: store, channels, sync
// client. Each looks the main window up when it is used, since it does not exist yet here.
// The views' seam follows with the controller (setAddressBookUiController).
void registerSeams() {
    // New connections start from the options' default connection.
    TConnection::setDefaultConnectionSource(&TOpts::defaultConnectionBytes);

    // Every interactive login gets its window, parented to the main window.
    TAuthForm::registerWith(*ConnectionManager, &mainForm);

    // The live sync context: its boxes over the main window (the program's own boxes were
    // installed by its constructor) and the sign-in indicator.
    TSyncViewerHooks &hooks = ServerConnectContext->fHooks;
    hooks.parent = &mainForm;
    hooks.updateSignInInfo = [] {
        if (MainWindow *window = mainWindow())
            window->updateSignInInfo();
    };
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

void initOptions() {
    // "KVZ Viewer" under the platform's data location (XDG_DATA_HOME moves it).
    ConfigPath = TCommonUtils::includeTrailingPathDelimiter(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    TOptBase::fDefaultFileName = ConfigPath + TOpts::OptionsFileName;
    if (!Opt)
        Opt = new TOpts;
    Opt->load();
}

void setAddressBookUiController(TAddressBookUiController *aController) {
    AddressBookUiController = aController;
    if (aController)
        registerAddressBookViews(*ServerConnectContext, *aController);
    else
        ServerConnectContext->fHooks.refreshTrees = nullptr;
}

} // namespace GlobalViewer
