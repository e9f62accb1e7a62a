#include "app/startup/viewerapp.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "app/startup/globalviewerapp.h"
#include "connections/manager/bookloader.h"
#include "connections/manager/connectionmanager.h"
#include "foundation/globalviewer.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/programresources.h"
#include "foundation/util/workerthreads.h"
#include "foundation/widgets/waitnotice.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginorchestration.h"
#include "remote/loginwindow/authform.h"
#include "remote/screenwindow/remotescreenform.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncprompts.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>

#include <openssl/ssl.h>

namespace {

QWidget *mainForm() {
    return GlobalViewer::AppMainForm;
}

} // namespace

TViewerApp::TViewerApp() {
    ProgramResources::init();
    OPENSSL_init_ssl(0, nullptr);
    if (!GlobalViewer::IconLib)
        GlobalViewer::IconLib = GlobalViewer::defaultIconLib();

    fContexts = std::make_unique<TTransportContextManager>();
    fStore = std::make_unique<TConnectionManager>();
    fBookLoader = std::make_unique<TBookLoader>(*fStore);
    fSync = std::make_unique<TSyncServerConnectContextOfViewer>();

    {
        TVersion *version = TVersion::current();
        QMutexLocker locker(version->fMutex);
        version->fKind = 2;
        version->fModule = 1;
    }

    // "KVZ Viewer" under the platform's data location (XDG_DATA_HOME moves it).
    GlobalViewer::ConfigPath = TCommonUtils::includeTrailingPathDelimiter(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    TOptBase::fDefaultFileName = GlobalViewer::ConfigPath + TOpts::OptionsFileName;
    fOptions = std::make_unique<TOpts>();
    fOptions->load();

    {
        QMutexLocker locker(fOptions->fMutex);
        fStore->setAddressBookList(fOptions->fAddressBookList);
    }
    // Read on a worker thread, so that the window shows at once however large the books are;
    // each book's rows appear as it arrives.
    QObject::connect(fBookLoader.get(), &TBookLoader::bookLoaded, fBookLoader.get(), [this] {
        if (fWindow && !fBookLoader->isFinished())
            fWindow->showLoadedBooks(false);
    });
    // The rows of the last books are shown in a turn of their own, not in the one that ended
    // the load: a large folder's rows and the load's end together would hold the window twice
    // as long.
    QObject::connect(
        fBookLoader.get(), &TBookLoader::finished, fBookLoader.get(),
        [this] {
            if (fWindow)
                fWindow->showLoadedBooks(true);
            fBooksShown = true;
            const std::vector<std::function<void()>> waiting = std::move(fWhenBooksShown);
            fWhenBooksShown.clear();
            for (const auto &then : waiting)
                then();
        },
        Qt::QueuedConnection);
    fBookLoader->start();

    // What each layer needs from those above it, handed down.
    fLogins = std::make_unique<TLoginOrchestration>(*fStore, *fContexts);
    fStore->setLoginOrchestration(fLogins.get());
    fSyncBridge = std::make_unique<TSyncBridge>(*fStore, *fSync);
    fStore->setSyncBridge(fSyncBridge.get());
    fOptions->handDown(*fStore, *fSync);
    // Every interactive login gets its window, and the sync context its boxes, parented to
    // the main window once it exists.
    TAuthForm::registerWith(*fLogins, &mainForm);
    TSyncPrompts::install(fSync->fHooks);
    fSync->fHooks.parent = &mainForm;
    fSync->fHooks.updateSignInInfo = [this] {
        if (fWindow)
            fWindow->updateSignInInfo();
    };
    fSync->fHooks.showStatus = [this](const QString &text) {
        if (fWindow)
            fWindow->showSyncStatus(text);
    };

    {
        QMutexLocker locker(fOptions->fMutex);
        fSync->assign(fOptions->fServerConnectContext);
    }

    GlobalViewer::initGlobalViewer(services());
}

MainWindow &TViewerApp::openMainWindow() {
    if (fWindow)
        return *fWindow;
    fWindow = std::make_unique<MainWindow>(services());
    Ui::MainWindow &form = *fWindow->form();
    fController = std::make_unique<TAddressBookUiController>(*fStore, *fContexts, fOptions.get(),
                                                             *form.lwConnections, *form.tvConnections,
                                                             *form.tvGroups, fWindow->shell());
    registerAddressBookViews(*fSync, *fController);
    fWindow->start(*fController);
    GlobalViewer::AppMainForm = fWindow.get();
    return *fWindow;
}

bool TViewerApp::booksLoaded() const {
    return fBooksShown;
}

void TViewerApp::whenBooksLoaded(const std::function<void()> &aThen) {
    if (booksLoaded())
        aThen();
    else
        fWhenBooksShown.push_back(aThen);
}

TViewerServices TViewerApp::services() const {
    return TViewerServices{*fOptions, *fStore, *fContexts, *fSync};
}

TViewerApp::~TViewerApp() {
    if (fWindow) {
        fWindow->stopTimers();
        fWindow->beginShutdown();
    }
    // Whatever the user or a thread changed in a book still loading, or in a book taking a
    // server's content, is saved: that work ends first (its files are local: bounded), before
    // the worker threads are stopped, and a window says so when it takes long.
    settleBooks();
    const bool joined = stopWorkers();
    // What the threads' ends brought meanwhile goes in too. A book that could not be brought to
    // ready is not written, and the last save says so.
    fStore->settleBooks(0);
    if (joined)
        fBookLoader.reset();
    saveAll();
    // What could not be saved is told once the options lock is free again.
    if (fWindow)
        fWindow->showShutdownFailures();

    fSync->fHooks = TSyncViewerHooks();
    fSync->fStateCallback = nullptr;
    GlobalViewer::AppMainForm = nullptr;
    fWindow.reset();

    fOptions->takeBack(*fSync);
    GlobalViewer::clearGlobalViewer();
    if (!joined) {
        // A worker that did not end in time may still reach the store, the registry or the
        // sync context: they stay, and end with the process.
        GlobalViewer::Log->log(
            QStringLiteral("Exit: %1 worker thread(s) did not end in time.").arg(TWorkerThreads::runningCount()), 0);
        fSyncBridge.release();
        fLogins.release();
        fOptions.release();
        fSync.release();
        fStore.release();
        fBookLoader.release();
        fContexts.release();
        return;
    }
    fSyncBridge.reset();
    fLogins.reset();
    fOptions.reset();
    fSync.reset();
    fStore.reset();
    fContexts.reset();
}

bool TViewerApp::settleBooks() {
    if (!fStore->hasBusyBooks())
        return true;
    TWaitNotice notice(nullptr, QCoreApplication::translate("TViewerApp", "Saving the address books. A large "
                                                                          "address book is still being loaded; "
                                                                          "it is saved once it is in."));
    return fStore->settleBooks(ExitSettleDeadlineMs, [&notice] { notice.tick(); });
}

bool TViewerApp::stopWorkers() {
    // Remote screens first: their windows use the store and each joins its own channel.
    // Deleting one window deletes the top-level windows it owns (its menus, its dialogs):
    // only the screens are kept, and by guarded pointers.
    QList<QPointer<TRemoteScreenForm>> screens;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *screen = qobject_cast<TRemoteScreenForm *>(window))
            screens.append(screen);
    }
    QDeadlineTimer deadline(WorkerStopDeadlineMs);
    TWorkerThreads::stopAll(int(deadline.remainingTime()));
    for (const QPointer<TRemoteScreenForm> &screen : qAsConst(screens))
        delete screen.data();
    fSync->stopReConnection();
    // The threads' ends were posted to this thread: handle them (and the deletions they
    // ask for) while everything they touch is still there. A handler may start another
    // thread (a login that ended asks for system information): stop those too.
    for (int pass = 0; pass < 2; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TWorkerThreads::stopAll(int(qMax<qint64>(0, deadline.remainingTime())));
    }
    return TWorkerThreads::runningCount() == 0;
}

void TViewerApp::saveAll() {
    QMutexLocker locker(fOptions->fMutex);
    if (fWindow) {
        fWindow->storeBooksAndLayout();
    } else {
        fStore->saveAddressBooks();
        fStore->getAddressBookList(fOptions->fAddressBookList);
    }
    // Its destructor keeps the current folder and book in the options.
    fSync->fHooks.refreshTrees = nullptr;
    fController.reset();
    if (fWindow) {
        fWindow->storeSyncAndSaveOptions();
    } else {
        fOptions->fServerConnectContext.assign(*fSync);
        fOptions->save(true);
    }
}
