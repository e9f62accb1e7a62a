// A sync server's content of one book with 10,000 connections in 1,000 folders, applied
// as the viewer applies it, beside a raw DOM parse of the same bytes, measured in the same
// run. Figures in milliseconds (best of a few runs):
//   raw DOM parse        QDomDocument::setContent of the book list bytes
//   read off the GUI     what the connection thread does for a message 500 (the book list read)
//   GUI apply, new       the dispatcher on the GUI thread, the first time (every object new)
//   GUI apply, refresh   the same content again (every object reused)
//   longest GUI stall    the longest single dispatch of a content message on the GUI thread
//   ratio                (read + new apply) / raw parse, last.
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

constexpr int Folders = 1000;
constexpr int PerFolder = 10;
constexpr int Runs = 5;
const QString BookId = QStringLiteral("big");

// The book list a server sends with the book's content.
QByteArray contentBytes() {
    TMyABList list;
    list.fSerializeOptions.fSerializeContent = true;
    auto *book = new TMyABEntity;
    book->fId = BookId;
    book->fCaption = QStringLiteral("Branch offices");
    for (int f = 0; f < Folders; ++f) {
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
    // thread, which is what the GUI thread spends. Returns that time in ms.
    double dispatch(const QByteArray &bytes) {
        TSyncReceivedMessage message;
        message.fCode = SyncProtocol::BookContent;
        message.fData = bytes;
        std::thread reader([&message] { message.prepare(); });
        reader.join();
        QElapsedTimer timer;
        timer.start();
        context.processor(*record, message);
        const double ms = timer.nsecsElapsed() / 1e6;
        // What the dispatch handed to a worker to free is not part of the next measurement.
        QThreadPool::globalInstance()->waitForDone();
        return ms;
    }
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray bytes = contentBytes();

    double raw = 1e300;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QDomDocument().setContent(bytes);
        raw = std::min(raw, timer.nsecsElapsed() / 1e6);
    }
    // The read as the connection thread does it; the list is freed later, on a worker.
    double read = 1e300;
    for (int i = 0; i < Runs; ++i) {
        auto *list = new TMyABList;
        double ms = 0;
        std::thread reader([&bytes, list, &ms] {
            QElapsedTimer timer;
            timer.start();
            TSyncBookList::read(bytes, *list);
            ms = timer.nsecsElapsed() / 1e6;
        });
        reader.join();
        read = std::min(read, ms);
        TSyncBookList::deleteLater(list);
        QThreadPool::globalInstance()->waitForDone();
    }

    double applyNew = 1e300;
    double applyRefresh = 1e300;
    double longest = 0;
    for (int i = 0; i < Runs; ++i) {
        Viewer viewer;
        const double first = viewer.dispatch(bytes);
        const double again = viewer.dispatch(bytes);
        if (viewer.manager.connections().size() != Folders * PerFolder) {
            std::printf("content not applied (%d connections)\n", int(viewer.manager.connections().size()));
            return 1;
        }
        applyNew = std::min(applyNew, first);
        applyRefresh = std::min(applyRefresh, again);
        longest = std::max({longest, first, again});
        if (qEnvironmentVariableIsSet("BENCH_SYNC_EACH"))
            std::printf("run %d: new %.1f ms, refresh %.1f ms\n", i, first, again);
    }

    std::printf("book: %d connections in %d folders, %lld bytes\n", Folders * PerFolder, Folders,
                static_cast<long long>(bytes.size()));
    std::printf("raw DOM parse: %.1f ms\n", raw);
    std::printf("read off the GUI thread: %.1f ms\n", read);
    std::printf("GUI apply, new objects: %.1f ms\n", applyNew);
    std::printf("GUI apply, refresh: %.1f ms\n", applyRefresh);
    std::printf("longest GUI-thread stall: %.1f ms (target < 100)\n", longest);
    std::printf("ratio (read + new apply) / raw parse: %.2f (target <= 1.5)\n", (read + applyNew) / raw);
    return 0;
}
