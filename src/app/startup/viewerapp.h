#pragma once

#include "app/startup/viewerservices.h"

#include <functional>
#include <memory>
#include <vector>

class MainWindow;
class TAddressBookUiController;
class TBookLoader;
class TConnectionManager;
class TLoginOrchestration;
class TOpts;
class TSyncBridge;
class TSyncServerConnectContextOfViewer;
class TTransportContextManager;

// The one owner of the program's services: main() builds one. It starts the options, the
// connection store, the channel registry and the live sync context in the order start-up
// needs, hands each what it needs of the others, opens the main window and the controller of
// its trees over them, and points the GlobalViewer singletons at them. Its end stops the
// window's periodic work, lets the books' load and server contents under way finish, joins
// the worker threads, saves everything and frees the controller, the window and the services
// in the reverse order. GUI thread, while the QApplication exists.
class TViewerApp {
public:
    // Longest the exit waits for the worker threads to end.
    static constexpr int WorkerStopDeadlineMs = 1500;
    // Longest the exit waits for a book still loading (its file is read from a local disk; a
    // book of the largest size a file may have takes a fraction of this).
    static constexpr int ExitSettleDeadlineMs = 60000;

    // In this order: the TLS library, the icons, the channel registry, the store, the live
    // sync context, the current version record, the data folder (AppDataLocation with a
    // trailing delimiter) and the options in it (loaded), the books (their load begun on a
    // worker thread: they join the store, and the window, through the event loop), the store's
    // login and sync sides, what the options hand down, the sync context's questions and the
    // login window, the saved sync settings copied into the live context, the GlobalViewer
    // singletons. Nothing is written: the first save makes the folder.
    TViewerApp();
    // The shutdown sequence (see the class comment). Services a worker thread that did not
    // end in time may still use are left alive, so it never finds them freed.
    ~TViewerApp();
    TViewerApp(const TViewerApp &) = delete;
    TViewerApp &operator=(const TViewerApp &) = delete;

    // The main window over the services with the controller of its trees, started;
    // GlobalViewer::AppMainForm points at it. Not shown. Once.
    MainWindow &openMainWindow();

    TViewerServices services() const;
    // Null until openMainWindow.
    MainWindow *mainWindow() const { return fWindow.get(); }
    TAddressBookUiController *controller() const { return fController.get(); }
    // Whether every book of the start-up load is in the store and handed to the window (the
    // turn after the load ended).
    bool booksLoaded() const;
    // Calls aThen once booksLoaded() holds (at once when it does).
    void whenBooksLoaded(const std::function<void()> &aThen);

private:
    // Brings every book to ready before the end (TConnectionManager::settleBooks), bounded by
    // ExitSettleDeadlineMs, with a window once it takes long. True when all are ready.
    bool settleBooks();
    // Asks every worker thread to stop and joins them, bounded by WorkerStopDeadlineMs.
    // True when all ended.
    bool stopWorkers();
    // The books, the layout, the controller's last folder, the sync settings and the
    // options, written under the options lock.
    void saveAll();

    // In the order of construction; freed in the reverse order.
    std::unique_ptr<TTransportContextManager> fContexts;
    std::unique_ptr<TConnectionManager> fStore;
    std::unique_ptr<TBookLoader> fBookLoader;
    std::unique_ptr<TSyncServerConnectContextOfViewer> fSync;
    std::unique_ptr<TOpts> fOptions;
    std::unique_ptr<TLoginOrchestration> fLogins;
    std::unique_ptr<TSyncBridge> fSyncBridge;
    std::unique_ptr<MainWindow> fWindow;
    std::unique_ptr<TAddressBookUiController> fController;
    bool fBooksShown = false;
    std::vector<std::function<void()>> fWhenBooksShown;
};
