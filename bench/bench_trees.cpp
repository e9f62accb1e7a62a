// The address-book trees over large and deep folder trees, in a shown window, each case in a
// fresh process of its own (so that one case's memory never weighs on the next). Figures in
// milliseconds.
//   Loads, as the program starts: the book file read on a worker thread, its items joining the
//   store in slices, the groups tree filled a slice at a time, both trees laid out. Books of
//   folders only, nested in one chain 10,000, 30,000 and 100,000 deep, and 300,000 side by side
//   at the top of the book; then a book of 150,000 connections in 15,000 folders (ten per folder,
//   ten top folders). Per book: the read alone, the time until the trees are filled and laid out
//   ("shown", the read included), the longest the GUI thread was held at once meanwhile, a pass
//   over the whole groups tree in one go (as an edit has it), for a chain the way to its deepest
//   folder (made current, as the last session's folder is), the end of the trees (the
//   controller, then the window), and a raw DOM parse of the same file.
//   Refresh after a sync server's content: a synced book of 1,000, 10,000, 50,000 and 150,000
//   connections (ten per folder) while the trees are shown. The trees' refresh alone, as the end
//   of a content's apply asks for it (the roots rebuilt, the refresh called), after a content of
//   new folders and after the same content again: the longest GUI-thread stall and the GUI time
//   until both trees follow. Then the content applied as the viewer applies it, with the refresh
//   it asks for at its end: the longest stall from the message's dispatch until the content is
//   in and the trees follow (the apply's own slices included), the GUI time of it all, and the
//   time of the refresh call itself.
// The figures with a target follow under "-- targets"; the ratio of the 100,000-deep chain's
// load (until shown) to a raw DOM parse of its file comes last.
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/options/opts.h"
#include "benchbook.h"
#include "benchquiet.h"
#include "benchstall.h"
#include "benchtrees.h"
#include "connections/manager/bookloader.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/util/safefile.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QListView>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int PerFolder = 10;
const QString SyncBookId = QStringLiteral("big");

using Figures = QMap<QString, double>;

double msSince(const QElapsedTimer &aClock) {
    return aClock.nsecsElapsed() / 1e6;
}

// ---- the books ----

enum class Shape { Chain, Flat };

// Folders only: each below the one before, or all at the top of the book.
QByteArray folderBook(Shape aShape, int aFolders) {
    QList<TGroup *> groups;
    groups.reserve(aFolders);
    for (int f = 0; f < aFolders; ++f) {
        auto *g = new TGroup;
        g->fAbId = TAddressBook::GeneralAddressBookId;
        g->fCaption = QStringLiteral("Folder %1").arg(f);
        if (aShape == Shape::Chain && f > 0)
            g->fParentGroupId = groups.last()->fInternalId;
        groups.append(g);
    }
    const QByteArray bytes =
        TConnectionManager::addressBookBytes(TAddressBook::GeneralAddressBookId, {}, groups);
    qDeleteAll(groups);
    return bytes;
}

QByteArray connectionBook(int aConnections) {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    BenchBook::make(TAddressBook::GeneralAddressBookId, connections, groups, aConnections);
    const QByteArray bytes =
        TConnectionManager::addressBookBytes(TAddressBook::GeneralAddressBookId, connections, groups);
    qDeleteAll(connections);
    qDeleteAll(groups);
    return bytes;
}

QByteArray contentBytes(int aFolders) {
    return BenchTrees::contentBytes(SyncBookId, aFolders, PerFolder);
}

double rawParseMs(const QByteArray &aBytes) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        QDomDocument().setContent(aBytes);
        best = std::min(best, msSince(clock));
    }
    return best;
}

// ---- the window ----

// The two trees side by side as the main window has them (its list view hidden), with the
// controller between them.
struct TTrees : BenchTrees::TTreesWindow {
    TTransportContextManager contexts;
    std::unique_ptr<TAddressBookUiController> controller;

    explicit TTrees(TConnectionManager &aManager) : TTreesWindow(1000, 700) {
        controller = std::make_unique<TAddressBookUiController>(aManager, contexts, nullptr, *list,
                                                                *itemsTree, *groupsTree);
        controller->initItemsTreeHeader();
        window->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Lays out what the trees show now, as their next paint would.
    void layOut() {
        for (QMyTreeView *tree : {groupsTree, itemsTree}) {
            tree->visualRect(tree->model()->index(0, 0));
            tree->viewport()->repaint();
        }
        QApplication::processEvents();
    }
    // The controller's end, then the window's, in ms.
    double close() {
        QElapsedTimer clock;
        clock.start();
        controller.reset();
        window.reset();
        return msSince(clock);
    }
};

// ---- a load as the program starts ----

Figures loadCase(const QByteArray &aBytes, bool aChain) {
    Figures f;
    QTemporaryDir dir;
    GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
    QDir().mkpath(dir.filePath(TConnectionManager::AddressBookSubfolder));
    if (!TSafeFile::write(TConnectionManager::generalAddressBookFileName(), aBytes))
        qFatal("cannot write the book");
    f[QStringLiteral("raw_parse")] = rawParseMs(aBytes);
    {
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        QElapsedTimer clock;
        clock.start();
        TConnectionManager::readAddressBookFile(TAddressBook::GeneralAddressBookId,
                                                TConnectionManager::generalAddressBookFileName(), connections,
                                                groups);
        f[QStringLiteral("read")] = msSince(clock);
        qDeleteAll(connections);
        qDeleteAll(groups);
    }

    TConnectionManager manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    manager.fillRoots();
    auto trees = std::make_unique<TTrees>(manager);
    TBookLoader loader(manager);
    // As start-up has it: the trees show each book as it arrives, and all of them at the end.
    QObject::connect(&loader, &TBookLoader::bookLoaded, &loader, [&] {
        if (!loader.isFinished())
            trees->controller->showLoadedBooks(false);
    });
    QObject::connect(&loader, &TBookLoader::finished, &loader,
                     [&] { trees->controller->showLoadedBooks(true); });
    QElapsedTimer clock;
    double filled = 0;
    f[QStringLiteral("stall")] = BenchStall::longestStall(
        [&] {
            clock.start();
            loader.start();
        },
        [&] { return loader.isFinished() && !trees->controller->groupsRefreshPending(); }, &filled);
    trees->layOut();
    f[QStringLiteral("shown")] = msSince(clock);
    if (manager.groups().isEmpty())
        qFatal("the book did not load");

    {
        // A pass over the whole groups tree in one go, as after an edit (nothing changed).
        QElapsedTimer pass;
        pass.start();
        trees->controller->syncGroupsTree();
        f[QStringLiteral("pass")] = msSince(pass);
    }
    if (aChain) {
        // The deepest folder made current, as the last session's folder is at a start.
        TGroup *deepest = manager.groups().last();
        QElapsedTimer deep;
        deep.start();
        if (!trees->controller->gotoGroup(deepest->fRuntimeId))
            qFatal("no deepest folder");
        trees->layOut();
        f[QStringLiteral("deepest")] = msSince(deep);
    }
    f[QStringLiteral("close")] = trees->close();
    return f;
}

// ---- the refresh after a sync server's content ----

// A store holding the synchronised book, the options and the sync context with a signed-in
// record, installed as the globals, and the trees with the refresh hook registered.
struct TSyncViewer : BenchTrees::TSyncStore<TSyncServerConnectContextOfViewer> {
    std::unique_ptr<TTrees> trees;
    double hookMs = 0;

    TSyncViewer() : TSyncStore(SyncBookId) {
        trees = std::make_unique<TTrees>(manager);
        registerAddressBookViews(context, *trees->controller);
        // The refresh call itself, timed.
        const std::function<void()> refresh = context.fHooks.refreshTrees;
        context.fHooks.refreshTrees = [this, refresh] {
            QElapsedTimer clock;
            clock.start();
            refresh();
            hookMs = std::max(hookMs, msSince(clock));
        };
        trees->controller->syncGroupsTree();
        trees->controller->gotoGroup(SyncBookId);
        trees->layOut();
    }
    ~TSyncViewer() { trees.reset(); }

    // The content read as the connection thread reads it, on a thread of its own, then its
    // dispatch and the turns of the event loop until the content is in and the trees are
    // refreshed; stall and GUI time in ms. With aQuiet, the trees are not refreshed.
    void dispatch(const QByteArray &aBytes, double &aStall, double &aTotal, bool aQuiet = false) {
        TSyncReceivedMessage message;
        message.fCode = SyncProtocol::BookContent;
        message.fData = aBytes;
        std::thread reader([&message] { message.prepare(); });
        reader.join();
        hookMs = 0;
        const std::function<void()> refresh = context.fHooks.refreshTrees;
        if (aQuiet)
            context.fHooks.refreshTrees = nullptr;
        aStall = BenchStall::longestStall(
            [&] { context.processor(*record, message); },
            [&] { return !context.contentPending() && !trees->controller->groupsRefreshPending(); }, &aTotal);
        context.fHooks.refreshTrees = refresh;
        // What the dispatch handed to a worker to free is not part of the next measurement.
        QThreadPool::globalInstance()->waitForDone();
    }

    // The trees' refresh alone, as the end of a content's apply asks for it: longest stall and
    // GUI time until both trees are refreshed.
    void refreshAlone(double &aStall, double &aTotal) {
        bool itemsFollowed = false;
        aStall = BenchStall::longestStall(
            [&] {
                manager.fillRoots();
                context.fHooks.refreshTrees();
                // The items tree follows in a turn of its own, asked for by the call: once this
                // comes, it has.
                QTimer::singleShot(0, [&] { itemsFollowed = true; });
            },
            [&] { return itemsFollowed && !trees->controller->groupsRefreshPending(); }, &aTotal);
    }
};

Figures refreshCase(int aFolders) {
    Figures f;
    const QByteArray bytes = contentBytes(aFolders);
    f[QStringLiteral("raw_parse")] = rawParseMs(bytes);
    double stall = 0;
    double total = 0;
    {
        // The trees' refresh alone: after a content of new objects, then after the same again.
        TSyncViewer viewer;
        viewer.dispatch(bytes, stall, total, true);
        viewer.refreshAlone(stall, total);
        f[QStringLiteral("alone_new_stall")] = stall;
        f[QStringLiteral("alone_new_total")] = total;
        viewer.dispatch(bytes, stall, total, true);
        viewer.refreshAlone(stall, total);
        f[QStringLiteral("alone_again_stall")] = stall;
        f[QStringLiteral("alone_again_total")] = total;
        if (viewer.manager.connections().size() != aFolders * PerFolder)
            qFatal("content not applied");
    }
    {
        // The content's apply and the refresh it asks for at its end.
        TSyncViewer viewer;
        viewer.dispatch(bytes, stall, total);
        f[QStringLiteral("new_stall")] = stall;
        f[QStringLiteral("new_total")] = total;
        f[QStringLiteral("new_hook")] = viewer.hookMs;
        viewer.dispatch(bytes, stall, total);
        f[QStringLiteral("again_stall")] = stall;
        f[QStringLiteral("again_total")] = total;
        f[QStringLiteral("again_hook")] = viewer.hookMs;
        if (viewer.manager.connections().size() != aFolders * PerFolder)
            qFatal("content not applied");
    }
    return f;
}

// ---- the cases, each in a process of its own ----

int runCase(const QStringList &aArgs) {
    const QString kind = aArgs.value(0);
    const int size = aArgs.value(1).toInt();
    Figures f;
    if (kind == QLatin1String("chain"))
        f = loadCase(folderBook(Shape::Chain, size), true);
    else if (kind == QLatin1String("flat"))
        f = loadCase(folderBook(Shape::Flat, size), false);
    else if (kind == QLatin1String("book"))
        f = loadCase(connectionBook(size), false);
    else if (kind == QLatin1String("refresh"))
        f = refreshCase(size / PerFolder);
    else
        return 2;
    for (auto it = f.cbegin(); it != f.cend(); ++it)
        std::printf("%s %f\n", qPrintable(it.key()), it.value());
    std::fflush(stdout);
    return 0;
}

Figures inChild(const QString &aKind, int aSize) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--case"), aKind, QString::number(aSize)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        qFatal("case %s %d failed (exit %d)", qPrintable(aKind), aSize, child.exitCode());
    Figures f;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            f[QString::fromLatin1(parts.at(0))] = parts.at(1).toDouble();
    }
    return f;
}

void print(const QString &aName, double aValue, const char *aUnit = "ms") {
    std::printf("%-62s %10.2f %s\n", qPrintable(aName), aValue, aUnit);
}

QString thousands(int aSize) {
    return aSize % 1000 == 0 ? QStringLiteral("%1k").arg(aSize / 1000) : QString::number(aSize);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchQuiet::install();
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--case"))
        return runCase(args.mid(1));

    struct Load {
        QString kind;
        int size;
        Figures f;
    };
    QList<Load> chains;
    for (int depth : {10000, 30000, 100000})
        chains.append({QStringLiteral("chain"), depth, {}});
    Load flat{QStringLiteral("flat"), 300000, {}};
    Load book{QStringLiteral("book"), 150000, {}};
    for (Load &load : chains)
        load.f = inChild(load.kind, load.size);
    flat.f = inChild(flat.kind, flat.size);
    book.f = inChild(book.kind, book.size);

    std::printf("-- loads (read on a worker, store in slices, trees filled and laid out)\n");
    auto printLoad = [](const Load &aLoad, const QString &aName) {
        print(aName + QStringLiteral(": read alone"), aLoad.f.value(QStringLiteral("read")));
        print(aName + QStringLiteral(": until shown"), aLoad.f.value(QStringLiteral("shown")));
        print(aName + QStringLiteral(": longest GUI stall"), aLoad.f.value(QStringLiteral("stall")));
        print(aName + QStringLiteral(": groups tree pass in one go"), aLoad.f.value(QStringLiteral("pass")));
        if (aLoad.f.contains(QStringLiteral("deepest")))
            print(aName + QStringLiteral(": to the deepest folder"),
                  aLoad.f.value(QStringLiteral("deepest")));
        print(aName + QStringLiteral(": end of the trees"), aLoad.f.value(QStringLiteral("close")));
        print(aName + QStringLiteral(": raw DOM parse"), aLoad.f.value(QStringLiteral("raw_parse")));
    };
    for (const Load &load : qAsConst(chains))
        printLoad(load, QStringLiteral("chain %1 deep").arg(thousands(load.size)));
    printLoad(flat, QStringLiteral("%1 folders side by side").arg(thousands(flat.size)));
    printLoad(book, QStringLiteral("book of %1 in %2 folders")
                        .arg(thousands(book.size), thousands(book.size / PerFolder)));

    std::printf("-- refresh after a sync server's content (trees shown)\n");
    const QList<int> sizes{1000, 10000, 50000, 150000};
    QList<Figures> refreshes;
    for (int size : sizes) {
        const Figures f = inChild(QStringLiteral("refresh"), size);
        refreshes.append(f);
        const QString name = QStringLiteral("%1 connections").arg(thousands(size));
        static const char *const Lines[][2] = {
            {", trees' refresh, new folders: longest GUI stall", "alone_new_stall"},
            {", trees' refresh, new folders: GUI time", "alone_new_total"},
            {", trees' refresh, known folders: longest GUI stall", "alone_again_stall"},
            {", trees' refresh, known folders: GUI time", "alone_again_total"},
            {", content with refresh, new: longest GUI stall", "new_stall"},
            {", content with refresh, new: GUI time", "new_total"},
            {", content with refresh, new: refresh call", "new_hook"},
            {", content with refresh, again: longest GUI stall", "again_stall"},
            {", content with refresh, again: GUI time", "again_total"},
            {", content with refresh, again: refresh call", "again_hook"},
            {": raw DOM parse of the content", "raw_parse"},
        };
        for (const auto &line : Lines)
            print(name + QLatin1String(line[0]), f.value(QLatin1String(line[1])));
    }
    for (int i = 1; i < sizes.size(); ++i) {
        const double linear = double(sizes.at(i)) / sizes.at(i - 1);
        print(QStringLiteral("trees' refresh (new folders) GUI time growth %1 -> %2 (linear %3)")
                  .arg(thousands(sizes.at(i - 1)), thousands(sizes.at(i)))
                  .arg(linear, 0, 'f', 1),
              refreshes.at(i).value(QStringLiteral("alone_new_total")) /
                  refreshes.at(i - 1).value(QStringLiteral("alone_new_total")),
              "x");
    }

    const Figures &deepest = chains.last().f;
    print(QStringLiteral("ratio chain 100k deep until shown / raw DOM parse"),
          deepest.value(QStringLiteral("shown")) / deepest.value(QStringLiteral("raw_parse")), "");

    // Growth is measured on the time until shown (the read on its worker included); 1.5 times
    // the linear factor leaves room for caches, far below the square (9 and 11 times).
    std::printf("-- targets\n");
    const Figures &large = refreshes.last();
    print(QStringLiteral("trees' refresh after content, 150k, longest GUI stall (<= 100)"),
          std::max(large.value(QStringLiteral("alone_new_stall")),
                   large.value(QStringLiteral("alone_again_stall"))));
    print(QStringLiteral("content apply with refresh, 150k, longest GUI stall (<= 100)"),
          std::max(large.value(QStringLiteral("new_stall")), large.value(QStringLiteral("again_stall"))));
    print(QStringLiteral("start, book of 150k in 15k folders, longest GUI stall (<= 100)"),
          book.f.value(QStringLiteral("stall")));
    for (int i = 1; i < chains.size(); ++i) {
        const double linear = double(chains.at(i).size) / chains.at(i - 1).size;
        print(QStringLiteral("chain load growth %1 -> %2, linear %3 (<= %4)")
                  .arg(thousands(chains.at(i - 1).size), thousands(chains.at(i).size))
                  .arg(linear, 0, 'f', 1)
                  .arg(1.5 * linear, 0, 'f', 1),
              chains.at(i).f.value(QStringLiteral("shown")) /
                  chains.at(i - 1).f.value(QStringLiteral("shown")),
              "x");
    }
    return 0;
}
