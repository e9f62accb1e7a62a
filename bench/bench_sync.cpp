// A sync server's content of one book with 10,000 connections in 1,000 folders, and of one
// with 150,000 in 15,000 folders, read and applied as the viewer does it, beside a raw DOM
// parse of the same bytes, measured in the same run; then a server that floods change notices.
// Figures in milliseconds (best of a few runs; stalls are the worst of the runs), per book size:
//   raw DOM parse          QDomDocument::setContent of the book list bytes
//   read off the GUI       what the connection thread does for a message 500 (the book list read)
//   GUI apply, new         GUI-thread time of the dispatch and of every slice that follows it,
//                          the first time (every object new), with the sync hooks cleared (no views)
//   GUI apply, refresh     the same content again (every object reused)
//   longest GUI stall      the longest the GUI thread was held at once by the dispatch, or one
//                          turn of its event loop while the content went in (no views)
//   with the views         the main window's two trees and the address-book controller over the
//                          store, their hooks installed as start-up installs them: the longest
//                          gap of a 1 ms GUI-thread timer from the content's arrival until both
//                          trees show it (first content, then the same again), and the time until
//                          then
// Then the read's growth from 10k to 150k beside the growth of the DOM parse run as the read
// runs, on a thread of its own (linear: 15), and a server that
// sends a flood of notices that the book list changed, through the whole link against the
// stand-in server: the list requests and content requests the viewer sends per notice. The
// figures with a target are repeated in the "-- targets" block; the ratio (read + new apply) /
// raw parse of the larger book comes last.
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/options/opts.h"
#include "benchquiet.h"
#include "benchstall.h"
#include "benchtrees.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "syncserver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QListView>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int PerFolder = 10;
const QString BookId = QStringLiteral("big");

QByteArray contentBytes(int folders) {
    return BenchTrees::contentBytes(BookId, folders, PerFolder);
}

// The viewer's sync context, counting the change notices its dispatcher hands on.
class TCountingContext : public TSyncServerConnectContextOfViewer {
public:
    bool processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) override {
        ++fNotices;
        return TSyncServerConnectContextOfViewer::processABChangedNotify(server, message);
    }
    int fNotices = 0;
};

// One viewer: a store holding the synchronised book, the options and the sync context with
// a signed-in record, installed as the globals; the sync hooks cleared.
struct Viewer : BenchTrees::TSyncStore<TCountingContext> {
    Viewer() : TSyncStore(BookId) {}

    // A content message read as the connection thread reads it, on a thread of its own (so
    // also in that thread's memory arena, as in the program).
    static std::unique_ptr<TSyncReceivedMessage> received(const QByteArray &bytes) {
        auto message = std::make_unique<TSyncReceivedMessage>();
        message->fCode = SyncProtocol::BookContent;
        message->fData = bytes;
        std::thread reader([&message] { message->prepare(); });
        reader.join();
        return message;
    }

    // The message's dispatch on this thread and the turns of the event loop until the content
    // is in, which is what the GUI thread spends. Returns that time in ms; longest takes the
    // longest single hold.
    double dispatch(const QByteArray &bytes, double &longest) {
        std::unique_ptr<TSyncReceivedMessage> message = received(bytes);
        BenchStall::settleHeap();
        QElapsedTimer timer;
        timer.start();
        context.processor(*record, *message);
        double total = timer.nsecsElapsed() / 1e6;
        longest = std::max(longest, total);
        while (context.contentPending()) {
            timer.restart();
            QCoreApplication::processEvents();
            const double turn = timer.nsecsElapsed() / 1e6;
            total += turn;
            longest = std::max(longest, turn);
        }
        // What the dispatch handed to a worker to free is not part of the next measurement.
        QThreadPool::globalInstance()->waitForDone();
        return total;
    }
};

// The main window's two trees over the viewer's store, as start-up makes them: the controller,
// its hooks installed with registerAddressBookViews, the header, both trees filled and the
// book's root the current folder.
struct Views : BenchTrees::TTreesWindow {
    TTransportContextManager contexts;
    std::unique_ptr<TAddressBookUiController> controller;

    explicit Views(Viewer &viewer) {
        controller = std::make_unique<TAddressBookUiController>(viewer.manager, contexts, nullptr, *list,
                                                                *itemsTree, *groupsTree);
        registerAddressBookViews(viewer.context, *controller);
        controller->initItemsTreeHeader();
        itemsTree->sortByColumn(0, Qt::AscendingOrder);
        controller->syncGroupsTree();
        window->show();
        QApplication::processEvents();
        controller->gotoGroup(BookId);
        QApplication::processEvents();
    }
    ~Views() { controller.reset(); }

    static int rowsBelow(const QStandardItem *item) {
        int rows = item->rowCount();
        for (int i = 0; i < item->rowCount(); ++i)
            rows += rowsBelow(item->child(i));
        return rows;
    }
    // Every row of the groups tree, and the items tree's rows.
    int groupRows() const { return rowsBelow(controller->fGroupsModel->invisibleRootItem()); }
    int itemRows() const { return controller->fItemsModel->rowCount(); }
};

struct Figures {
    double raw = 1e300;
    double rawOnThread = 1e300; // the same parse on a thread of its own, as the read runs
    double read = 1e300;
    double applyNew = 1e300;
    double applyRefresh = 1e300;
    double longest = 0;
    double viewsStall = 0;     // the worst of the runs, new and refresh
    double viewsShown = 1e300; // until both trees showed the first content, best of the runs
};

// The content delivered with the views: the longest GUI-thread stall from its arrival until
// both trees show it (the groups tree groupRows rows in all, the items tree the book root's
// folders); shownMs takes the time until then.
double deliverWithViews(Viewer &viewer, Views &views, const QByteArray &bytes, int folders, int groupRows,
                        double &shownMs) {
    const int topFolders = std::min(folders, 10);
    std::unique_ptr<TSyncReceivedMessage> message = Viewer::received(bytes);
    BenchStall::settleHeap();
    const double stall = BenchStall::longestStall([&] { viewer.context.processor(*viewer.record, *message); },
                                                  [&] {
                                                      return !viewer.context.contentPending() &&
                                                             views.itemRows() == topFolders &&
                                                             views.groupRows() == groupRows;
                                                  },
                                                  &shownMs);
    QThreadPool::globalInstance()->waitForDone();
    return stall;
}

bool measure(int folders, int runs, Figures &f) {
    const QByteArray bytes = contentBytes(folders);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QDomDocument().setContent(bytes);
        f.raw = std::min(f.raw, timer.nsecsElapsed() / 1e6);
    }
    // The same parse where the read runs, and the read as the connection thread does it: turn
    // about on one thread of their own, so that both meet the same memory arena in the same
    // state (a fresh thread per pass inherits whatever the pass before left in the arena it
    // takes over, a cost that varies with the order of the passes, not with the book), put
    // together before each pass.
    std::thread worker([&bytes, runs, &f] {
        for (int i = 0; i < runs; ++i) {
            {
                HeapTidy::putTogether();
                QDomDocument document;
                QElapsedTimer timer;
                timer.start();
                document.setContent(bytes);
                f.rawOnThread = std::min(f.rawOnThread, timer.nsecsElapsed() / 1e6);
            }
            auto list = std::make_unique<TMyABList>();
            HeapTidy::putTogether();
            QElapsedTimer timer;
            timer.start();
            TSyncBookList::read(bytes, *list);
            f.read = std::min(f.read, timer.nsecsElapsed() / 1e6);
        }
    });
    worker.join();
    for (int i = 0; i < runs; ++i) {
        Viewer viewer;
        const double first = viewer.dispatch(bytes, f.longest);
        const double again = viewer.dispatch(bytes, f.longest);
        if (viewer.manager.connections().size() != folders * PerFolder) {
            std::printf("content not applied (%d connections)\n", int(viewer.manager.connections().size()));
            return false;
        }
        f.applyNew = std::min(f.applyNew, first);
        f.applyRefresh = std::min(f.applyRefresh, again);
        if (qEnvironmentVariableIsSet("BENCH_SYNC_EACH"))
            std::printf("run %d: new %.1f ms, refresh %.1f ms\n", i, first, again);
    }
    for (int i = 0; i < runs; ++i) {
        Viewer viewer;
        Views views(viewer);
        // The books' roots are there already; the folders come with the content.
        const int groupRows = views.groupRows() + folders;
        double shown = 0;
        double shownAgain = 0;
        const double first = deliverWithViews(viewer, views, bytes, folders, groupRows, shown);
        const double again = deliverWithViews(viewer, views, bytes, folders, groupRows, shownAgain);
        f.viewsStall = std::max(f.viewsStall, std::max(first, again));
        f.viewsShown = std::min(f.viewsShown, shown);
        if (qEnvironmentVariableIsSet("BENCH_SYNC_EACH"))
            std::printf("run %d with the views: stall %.1f / %.1f ms, shown after %.1f / %.1f ms\n", i, first,
                        again, shown, shownAgain);
    }
    const int k = folders * PerFolder / 1000;
    std::printf("book: %d connections in %d folders, %lld bytes\n", folders * PerFolder, folders,
                static_cast<long long>(bytes.size()));
    std::printf("raw DOM parse: %.1f ms\n", f.raw);
    std::printf("raw DOM parse on a thread of its own: %.1f ms\n", f.rawOnThread);
    std::printf("read off the GUI thread: %.1f ms\n", f.read);
    std::printf("GUI apply, new objects: %.1f ms\n", f.applyNew);
    std::printf("GUI apply, refresh: %.1f ms\n", f.applyRefresh);
    std::printf("longest GUI-thread stall, %dk: %.1f ms (target < 100)\n", k, f.longest);
    std::printf("with the views, longest GUI-thread stall, %dk: %.1f ms (target <= 100)\n", k, f.viewsStall);
    std::printf("with the views, content shown after, %dk: %.1f ms\n", k, f.viewsShown);
    return true;
}

// A server that floods notices that the list changed, from the sign-in on, against the viewer
// through the whole link. Answers per notice: the list requests (100) and content requests
// (510) the viewer sent for them.
bool measureFlood(int notices, double &listPerNotice, double &contentPerNotice) {
    TStandInSyncServer server;
    server.addUser(QStringLiteral("operator"), QStringLiteral("secret"));
    server.addBook(BookId, QStringLiteral("Branch offices"));
    server.setFault(TStandInSyncServer::FaultFlood);
    server.setFloodBookId(QString());
    server.setFloodCount(notices);
    if (!server.startServer())
        return false;
    Viewer viewer;
    viewer.record->fSecureChecked = viewer.record->fAuthorized = false;
    viewer.record->fHost = QStringLiteral("127.0.0.1");
    viewer.record->fPort = server.serverPort();
    viewer.context.fSelectedConnectId = viewer.record->fId;
    viewer.context.fSessionPassword = QStringLiteral("secret");
    if (!viewer.context.connectServer(viewer.record, QStringLiteral("operator"), QStringLiteral("secret")))
        return false;
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer deadline(180000);
    while (viewer.context.fNotices < notices && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    const double floodMs = clock.elapsed();
    // What the last pass queued goes out in the link's next turns.
    for (QDeadlineTimer settle(1500); !settle.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    int lists = 0;
    int contents = 0;
    for (const TSyncReceived &m : server.received(0)) {
        lists += m.code == StandInSync::BookList ? 1 : 0;
        contents += m.code == StandInSync::ContentRequest ? 1 : 0;
    }
    // The sign-in's own list and content requests are not answers to the flood.
    lists = std::max(0, lists - 1);
    contents = std::max(0, contents - 1);
    const int handled = viewer.context.fNotices;
    viewer.context.stopReConnection();
    viewer.record->disconnectAsync();
    for (QDeadlineTimer end(20000); viewer.record->getConnected() && !end.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    server.shutdown();
    std::printf("flood: %d notices that the list changed sent, %d handled in %.0f ms\n", notices, handled,
                floodMs);
    std::printf("flood: list requests sent %d, content requests sent %d\n", lists, contents);
    if (handled <= 0)
        return false;
    listPerNotice = double(lists) / handled;
    contentPerNotice = double(contents) / handled;
    std::printf("flood: list requests per notice: %.4f\n", listPerNotice);
    std::printf("flood: content requests per notice: %.4f\n", contentPerNotice);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    GlobalViewer::IconLib = GlobalViewer::defaultIconLib();
    BenchQuiet::install();
    Figures small;
    Figures large;
    if (!measure(1000, 5, small) || !measure(15000, 2, large))
        return 1;
    const double readGrowth = large.read / small.read;
    const double domGrowth = large.rawOnThread / small.rawOnThread;
    std::printf("read growth 10k -> 150k: %.2f (linear: 15)\n", readGrowth);
    std::printf("raw DOM parse growth 10k -> 150k (on a thread of its own): %.2f\n", domGrowth);
    double listPerNotice = 0;
    double contentPerNotice = 0;
    if (!measureFlood(10000, listPerNotice, contentPerNotice)) {
        std::printf("flood not measured\n");
        return 1;
    }

    std::printf("ratio (read + new apply) / raw parse, 150k: %.2f (the read is on the connection's thread)\n",
                (large.read + large.applyNew) / large.raw);

    std::printf("-- targets\n");
    std::printf("%-60s %10.2f ms\n", "content apply with the views, longest stall, 150k (<= 100)",
                large.viewsStall);
    std::printf("%-60s %10.2f\n", "read growth / raw DOM parse growth, 10k -> 150k (<= 1.15)",
                readGrowth / domGrowth);
    std::printf("%-60s %10.4f requests\n", "list requests per repeated notice (<= 0.05)", listPerNotice);
    return 0;
}
