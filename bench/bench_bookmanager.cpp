// Changing the list of address books while the window stays alive, as the program runs it.
//
// The book manager: the program (its application object, main window and trees, as main()
// makes them) with a built-in book of 1,000, 10,000 and 50,000 connections (ten per folder) and a
// small second book; the second book is switched off in the book manager, which is then closed:
// its save, log-off and reload of every book. Figures: the longest the GUI thread was held at
// once from the click on Close until the books are in again and the trees show them, that whole
// time, and beside it the same reload done on the GUI thread in one go (a load of the files into
// the store and both trees synced), the work it replaces. The same for a book of 20,000 folders.
//
// Server books: a sync server offers 1,000 and 5,000 new books, the user accepts them all: the
// longest GUI stall from the offer's answer until every book is in the list, the roots, the
// options and the trees, that whole time, and beside it the raw work of the files alone (one
// empty book file made and written safely per book, in one go).
//
// Figures in milliseconds; the ratios (stall against the raw one-go work), then the targets
// block last. Platform: QT_QPA_PLATFORM's (offscreen when unset, as scripts/bench.sh sets it).
#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "app/startup/viewerapp.h"
#include "benchbook.h"
#include "benchstall.h"
#include "connections/manager/bookloader.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "syncserver.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void print(const char *what, double value, const char *unit = "ms") {
    std::printf("%-62s %10.2f %s\n", what, value, unit);
    std::fflush(stdout);
}

// The data folder of one run: XDG_DATA_HOME points into a temporary directory.
struct THome {
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/KVZ Viewer/"); }
};

// The book manager's view of the main window's trees, as the main window hands it.
struct TTrees : TAddressBookTrees {
    TAddressBookUiController &controller;
    explicit TTrees(TAddressBookUiController &aController) : controller(aController) {}
    void syncGroupsTree() override { controller.syncGroupsTree(); }
    void syncItemsTree() override { controller.syncItemsTree(); }
};

struct TReload {
    double stallMs = 0;
    double totalMs = 0;
    double inOneGoMs = 0;
};

// A book file of `connections` connections ten per folder, or of `folders` folders with two
// connections each when given.
void writeBook(const QString &path, int connections, int folders = 0) {
    QList<TConnection *> items;
    QList<TGroup *> groups;
    if (folders > 0) {
        for (int f = 0; f < folders; ++f) {
            auto *g = new TGroup;
            g->fAbId = TAddressBook::GeneralAddressBookId;
            g->fCaption = QStringLiteral("Site %1").arg(f);
            if (f >= 10)
                g->fParentGroupId = groups.at(f % 10)->fInternalId;
            groups << g;
            for (int i = 0; i < 2; ++i) {
                auto *c = new TConnection;
                c->fAbId = g->fAbId;
                c->fParentGroupId = g->fInternalId;
                c->fCaption = QStringLiteral("Host %1-%2").arg(f).arg(i);
                items << c;
            }
        }
    } else {
        BenchBook::make(TAddressBook::GeneralAddressBookId, items, groups, connections);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!TConnectionManager::saveAddressBooksToFile(TAddressBook::GeneralAddressBookId, path, items, groups))
        qFatal("cannot write the book");
    qDeleteAll(items);
    qDeleteAll(groups);
}

TReload bookManagerChange(int connections, int folders = 0, bool edited = false) {
    THome home;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.dir.path().toUtf8());
    writeBook(home.folder() + QStringLiteral("address_books/general_ab.xml"), connections, folders);
    const QString extraFile = home.folder() + QStringLiteral("extra.xml");
    TConnectionManager::createNewAddressBookFile(extraFile);
    {
        TOptBase::fDefaultFileName = home.folder() + QStringLiteral("config.xml");
        TOpts options;
        auto *extra = new TAddressBook;
        extra->fId = QStringLiteral("extra");
        extra->fCaption = QStringLiteral("Extra");
        extra->fActive = true;
        extra->fFileName = extraFile;
        options.fAddressBookList.fBooks << extra;
        options.save(true);
    }

    TReload result;
    {
        TViewerApp app;
        MainWindow &window = app.openMainWindow();
        window.show();
        while (!app.booksLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents();
        TConnectionManager &store = *GlobalViewer::ConnectionManager;
        TAddressBookUiController &controller = *app.controller();
        TTrees trees(controller);

        // With an edit not saved yet, the manager saves the book first.
        if (edited)
            store.connections().first()->setStoredKey(&TConnection::fComment, QStringLiteral("edited"));
        // Switched off in the book manager, which is then closed: its reload.
        std::unique_ptr<TAddressBookListForm> form;
        const auto rowsShown = [&] {
            return app.booksLoaded() && !store.hasBusyBooks() && controller.fGroupsModel->rowCount() > 0;
        };
        result.stallMs = BenchStall::longestStall(
            [&] {
                form = std::make_unique<TAddressBookListForm>(store, trees, &window);
                auto *list = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
                form->close();
            },
            rowsShown, &result.totalMs);
        form.reset();
        QCoreApplication::processEvents();

        // The same reload on the GUI thread in one go: the files into the store, both trees.
        QElapsedTimer clock;
        clock.start();
        store.loadAddressBooks();
        controller.syncGroupsTree();
        controller.syncItemsTree();
        QCoreApplication::processEvents();
        result.inOneGoMs = clock.nsecsElapsed() / 1e6;
    }
    qputenv("XDG_DATA_HOME", oldHome);
    return result;
}

struct TAccept {
    double stallMs = 0;
    double totalMs = 0;
    double rawMs = 0;
};

TAccept acceptServerBooks(int books) {
    QTemporaryDir dir;
    QStandardPaths::setTestModeEnabled(true);
    GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
    TOptBase::fDefaultFileName = dir.filePath(QStringLiteral("config.xml"));
    TConnectionManager manager;
    GlobalViewer::ConnectionManager = &manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    manager.fillRoots();
    auto options = std::make_unique<TOpts>();
    GlobalViewer::Opt = options.get();
    auto context = std::make_unique<TSyncServerConnectContextOfViewer>();
    GlobalViewer::ServerConnectContext = context.get();
    TSyncBridge bridge(manager, *context);
    manager.setSyncBridge(&bridge);
    options->handDown(manager, *context);
    context->fOfferDelayMs = 0;
    // A stand-in sync server that offers the books; the viewer signs in to it.
    TStandInSyncServer server;
    server.addUser(QStringLiteral("operator"), QStringLiteral("secret"));
    for (int i = 0; i < books; ++i)
        server.addBook(QStringLiteral("book%1").arg(i), QStringLiteral("Book %1").arg(i));
    if (!server.startServer())
        qFatal("the stand-in sync server does not start");
    auto *record = new TSyncServerConnect;
    record->fCaption = QStringLiteral("stand-in");
    record->fHost = QStringLiteral("127.0.0.1");
    record->fPort = server.serverPort();
    context->appendServer(record);
    context->fHooks.askChangedCertificate = [](const TChangedCertificate &) { return int(QMessageBox::Yes); };
    context->fHooks.showError = [](const QString &) {};

    // The main window's trees, refreshed as start-up hands them to the sync context.
    TTransportContextManager contexts;
    QWidget window;
    QListView list;
    QMyTreeView items(&window);
    QMyTreeView groups(&window);
    items.setGeometry(300, 0, 700, 600);
    groups.setGeometry(0, 0, 300, 600);
    window.resize(1000, 600);
    TAddressBookUiController controller(manager, contexts, nullptr, list, items, groups);
    controller.initItemsTreeHeader();
    registerAddressBookViews(*context, controller);
    window.show();
    bool refreshed = false;
    const auto refresh = context->fHooks.refreshTrees;
    context->fHooks.refreshTrees = [&] {
        refresh();
        refreshed = true;
    };
    context->fHooks.offerNewBooks = [](int) { return true; };
    context->fHooks.chooseBooks = [](TMyABList &offered, QStringList &chosen) {
        for (const TMyABEntity *book : qAsConst(offered.fAddressBooks))
            chosen << book->fId;
        return int(TSyncViewerHooks::ChooseAdd);
    };
    context->fHooks.saveBookList = [&] {
        QMutexLocker locker(options->fMutex);
        manager.getAddressBookList(options->fAddressBookList);
        options->save(true);
    };

    // From the sign-in, through the offer the user accepts at once, until every book is in.
    TAccept result;
    result.stallMs = BenchStall::longestStall(
        [&] {
            context->fSessionPassword = QStringLiteral("secret");
            context->connectServer(record, QStringLiteral("operator"), QStringLiteral("secret"));
        },
        [&] { return refreshed && manager.addressBookList().fBooks.size() == books + 1; }, &result.totalMs);

    // The files alone, made in one go elsewhere.
    QTemporaryDir raw;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < books; ++i)
        TConnectionManager::createNewAddressBookFile(
            raw.filePath(QStringLiteral("ab_sync_book%1.xml").arg(i)));
    result.rawMs = clock.nsecsElapsed() / 1e6;

    context->signOut();
    manager.setSyncBridge(nullptr);
    options->takeBack(*context);
    context.reset();
    server.shutdown();
    GlobalViewer::ServerConnectContext = nullptr;
    GlobalViewer::Opt = nullptr;
    GlobalViewer::ConnectionManager = nullptr;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KVZ Viewer"));

    const bool serverBooksOnly = argc > 1 && qstrcmp(argv[1], "server-books") == 0;
    if (argc > 1 && qstrcmp(argv[1], "edited") == 0) {
        const TReload r = bookManagerChange(50000, 0, true);
        print("book manager change after an edit, 50000: longest stall", r.stallMs);
        return 0;
    }
    std::printf("-- book manager: a book switched off, Close (save, log off, reload)\n");
    const QList<int> sizes = serverBooksOnly ? QList<int>{1000} : QList<int>{1000, 10000, 50000};
    QList<TReload> reloads;
    for (int size : sizes) {
        const TReload r = bookManagerChange(size);
        reloads << r;
        const QByteArray name = QByteArray::number(size);
        print(("book manager change, " + name + ": longest stall").constData(), r.stallMs);
        print(("book manager change, " + name + ": until the books are in").constData(), r.totalMs);
        print(("same reload on the GUI thread in one go, " + name).constData(), r.inOneGoMs);
    }
    const TReload edited = bookManagerChange(50000, 0, true);
    print("book manager change after an edit, 50000: longest stall", edited.stallMs);
    print("book manager change after an edit, 50000: until the books are in", edited.totalMs);
    const TReload folders = bookManagerChange(0, 20000);
    print("book manager change, 20,000 folders: longest stall", folders.stallMs);
    print("book manager change, 20,000 folders: until the books are in", folders.totalMs);
    print("same reload on the GUI thread in one go, 20,000 folders", folders.inOneGoMs);

    std::printf("-- server books accepted\n");
    const QList<int> offered{1000, 5000};
    QList<TAccept> accepts;
    for (int books : offered) {
        const TAccept a = acceptServerBooks(books);
        accepts << a;
        const QByteArray name = QByteArray::number(books);
        print(("server books accepted, " + name + ": longest stall").constData(), a.stallMs);
        print(("server books accepted, " + name + ": until all are in").constData(), a.totalMs);
        print(("their files made in one go, " + name).constData(), a.rawMs);
    }

    std::printf("-- ratios (longest stall / the same work in one go)\n");
    print("book manager change, 50,000", reloads.last().stallMs / reloads.last().inOneGoMs, "");
    print("server books accepted, 5,000", accepts.last().stallMs / accepts.last().rawMs, "");
    std::printf("-- targets\n");
    print("book manager change, 50,000 connections, stall (<= 100)", reloads.last().stallMs);
    print("book manager change after an edit, 50,000, stall (<= 100)", edited.stallMs);
    print("book manager change, 20,000 folders, stall (<= 100)", folders.stallMs);
    print("server books accepted, 5,000, stall (<= 100)", accepts.last().stallMs);
    return 0;
}
