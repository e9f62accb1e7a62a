// A sync server's content of one book with 10,000 connections in 1,000 folders, and of one
// with 150,000 in 15,000 folders, applied as the viewer applies it, beside a raw DOM parse of
// the same bytes, measured in the same run. Figures in milliseconds (best of a few runs), per
// book size:
//   raw DOM parse        QDomDocument::setContent of the book list bytes
//   read off the GUI     what the connection thread does for a message 500 (the book list read)
//   GUI apply, new       GUI-thread time of the dispatch and of every slice that follows it,
//                        the first time (every object new)
//   GUI apply, refresh   the same content again (every object reused)
//   longest GUI stall    the longest the GUI thread was held at once: the dispatch, or one
//                        turn of its event loop while the content went in (target < 100)
//   ratio                (read + new apply) / raw parse of the larger book, last.
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr int PerFolder = 10;
const QString BookId = QStringLiteral("big");

// The book list a server sends with the book's content.
QByteArray contentBytes(int folders) {
    TMyABList list;
    list.fSerializeOptions.fSerializeContent = true;
    auto *book = new TMyABEntity;
    book->fId = BookId;
    book->fCaption = QStringLiteral("Branch offices");
    for (int f = 0; f < folders; ++f) {
        auto *g = new TMyABGroupEntity;
        g->fId = QStringLiteral("g%1").arg(f);
        g->fParentId = f >= 10 ? QStringLiteral("g%1").arg(f % 10) : QString();
        g->fCaption = QStringLiteral("Site %1").arg(f);
        book->fGroups.append(g);
        for (int i = 0; i < PerFolder; ++i) {
            auto *c = new TMyABConnectionEntity;
            c->fId = QStringLiteral("c%1-%2").arg(f).arg(i);
            c->fParentId = g->fId;
            c->fCaption = QStringLiteral("Workstation %1-%2").arg(f).arg(i);
            c->fPeerHost = QStringLiteral("ws%1-%2.branch.example").arg(f).arg(i);
            c->fPort = 5650;
            c->fPeerId = QString::number(100000000 + f * PerFolder + i);
            c->fUseOrvendelId = (i % 2) == 0;
            c->fComment = QStringLiteral("Rack %1, seat %2").arg(f % 40).arg(i);
            book->fConnections.append(c);
        }
    }
    list.fAddressBooks.append(book);
    QByteArray bytes;
    list.serialize(bytes);
    return bytes;
}

// One viewer: a store holding the synchronised book, the options and the sync context with
// a signed-in record, installed as the globals.
struct Viewer {
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts options{dir.filePath(QStringLiteral("config.xml"))};
    TSyncServerConnectContextOfViewer context;
    TSyncBridge bridge{manager, context}; // the store's sync side
    TSyncServerConnect *record = new TSyncServerConnect;

    Viewer() {
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::Opt = &options;
        GlobalViewer::ServerConnectContext = &context;
        manager.setSyncBridge(&bridge);
        context.fHooks = TSyncViewerHooks();
        options.handDown(manager, context);
        record->fSecureChecked = record->fAuthorized = true;
        context.appendServer(record);
        TAddressBookList books;
        auto *book = new TAddressBook;
        book->fId = BookId;
        book->fActive = book->fEnableOnlineSync = true;
        book->fServerConnectId = record->fId;
        books.fBooks.append(book);
        manager.setAddressBookList(books);
        manager.fillRoots();
    }
    ~Viewer() {
        options.takeBack(context);
        GlobalViewer::ServerConnectContext = nullptr;
        GlobalViewer::Opt = nullptr;
        GlobalViewer::ConnectionManager = nullptr;
    }

    // A content message read as the connection thread reads it, on a thread of its own (so
    // also in that thread's memory arena, as in the program); then its dispatch on this
    // thread and the turns of the event loop until the content is in, which is what the GUI
    // thread spends. Returns that time in ms; longest takes the longest single hold.
    double dispatch(const QByteArray &bytes, double &longest) {
        TSyncReceivedMessage message;
        message.fCode = SyncProtocol::BookContent;
        message.fData = bytes;
        std::thread reader([&message] { message.prepare(); });
        reader.join();
        QElapsedTimer timer;
        timer.start();
        context.processor(*record, message);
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

struct Figures {
    double raw = 1e300;
    double read = 1e300;
    double applyNew = 1e300;
    double applyRefresh = 1e300;
    double longest = 0;
};

bool measure(int folders, int runs, Figures &f) {
    const QByteArray bytes = contentBytes(folders);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QDomDocument().setContent(bytes);
        f.raw = std::min(f.raw, timer.nsecsElapsed() / 1e6);
    }
    // The read as the connection thread does it; the list is freed later, on a worker.
    for (int i = 0; i < runs; ++i) {
        auto *list = new TMyABList;
        double ms = 0;
        std::thread reader([&bytes, list, &ms] {
            QElapsedTimer timer;
            timer.start();
            TSyncBookList::read(bytes, *list);
            ms = timer.nsecsElapsed() / 1e6;
        });
        reader.join();
        f.read = std::min(f.read, ms);
        TSyncBookList::deleteLater(list);
        QThreadPool::globalInstance()->waitForDone();
    }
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
    std::printf("book: %d connections in %d folders, %lld bytes\n", folders * PerFolder, folders,
                static_cast<long long>(bytes.size()));
    std::printf("raw DOM parse: %.1f ms\n", f.raw);
    std::printf("read off the GUI thread: %.1f ms\n", f.read);
    std::printf("GUI apply, new objects: %.1f ms\n", f.applyNew);
    std::printf("GUI apply, refresh: %.1f ms\n", f.applyRefresh);
    std::printf("longest GUI-thread stall, %dk: %.1f ms (target < 100)\n", folders * PerFolder / 1000, f.longest);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Figures small;
    Figures large;
    if (!measure(1000, 5, small) || !measure(15000, 2, large))
        return 1;
    std::printf("ratio (read + new apply) / raw parse, 150k: %.2f (the read is on the connection's thread)\n",
                (large.read + large.applyNew) / large.raw);
    return 0;
}
