// The address-book views in a window. Over a book of 10,000 connections (at its top, beside 50
// folders with two subfolders each): a full sync pass of the items tree, a pass with nothing
// changed, the icon pass of the synced books, an online-state change of every connection and a
// sort by each column, beside the raw fill of an item model with the same rows in the same run:
// bare, and in bulk (the rows appended before the items tree's sort proxy and a tree of the same
// size see them). Then, over one folder of 1,000, 10,000 and 50,000 connections as a book has them
// (two of three known by ID): the first online-state pass, as a relay's answer brings it (the
// longest the GUI thread is held at once, and the time until every row shows its state); the
// folder shown by a click on it in the groups tree, and sorted by a header click on the comment
// and then on the title (the longest stall until the tree has painted the rows); for 1,000 and
// 10,000 the copying drop of the folder onto another (the longest stall until the copy is in and
// both trees show it); for 10,000 the drag start of that folder from the groups tree and the
// check a drag makes at each mouse move, for the program's own drag and for another program's
// drag of the same bytes; and the moving drop.
// Then the longest stall of the GUI thread while the 3000 ms icon timer runs, beside the longest
// gap of the same loop with that timer stopped (the machine's floor). Figures in
// milliseconds (best of a few runs); the figures with a target are repeated at the end, and the
// ratio of the full pass to the bulk fill shown comes last.
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "addressbook_ui/views/viewroles.h"
#include "benchstall.h"
#include "benchtrees.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/idstate/checkidstatethread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QLocale>
#include <QMap>
#include <QMimeData>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int Connections = 10000;
constexpr int Folders = 50;
constexpr int Runs = 5;

double bestOf(const std::function<void()> &prepare, const std::function<void()> &work, int runs = Runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void print(const char *name, double ms) {
    std::printf("%-50s %10.2f ms\n", name, ms);
}

// A book with every kind of connection the columns tell apart.
void fillBook(TConnectionManager &manager, const QString &book, QList<TConnection *> &connections,
              TGroup *&emptyFolder) {
    for (int f = 0; f < Folders; ++f) {
        auto *folder = new TGroup;
        folder->fAbId = book;
        folder->fCaption = QStringLiteral("Site %1").arg(f);
        folder->fRuntimeParentId = book;
        manager.addGroup(*folder);
        for (int s = 0; s < 2; ++s) {
            auto *sub = new TGroup;
            sub->fAbId = book;
            sub->fCaption = QStringLiteral("Floor %1").arg(s);
            sub->fRuntimeParentId = folder->fRuntimeId;
            sub->fParentGroupId = folder->fInternalId;
            manager.addGroup(*sub);
            emptyFolder = sub;
        }
    }
    for (int i = 0; i < Connections; ++i) {
        auto *c = new TConnection;
        c->fAbId = book;
        c->fRuntimeParentId = book;
        c->fCaption = QStringLiteral("Workstation %1").arg((i * 7919) % Connections);
        c->fPeerHost = QStringLiteral("ws%1.branch.example").arg(i);
        c->fPeerIP = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
        c->fPeerId = QStringLiteral("%1").arg(100000000 + (i * 31) % Connections);
        c->fUseOrvendelId = i % 3 != 0;
        c->fUseCustomOrvServer = i % 3 == 2;
        c->fOrvServer = QStringLiteral("relay%1.example").arg(i % 4);
        c->fSortOrder = i % 5 == 0 ? 0 : i % 97;
        c->fAutoLogin = i % 2 == 0;
        c->fLastVersion = i % 4 == 0 ? 0 : 70000 + i % 300;
        c->fLastBetaVersion = i % 9;
        c->fLastTextVersion = i % 8 == 0 ? QString() : QStringLiteral("1.0.%1").arg(i % 300);
        c->fComment = QStringLiteral("Rack %1, seat %2").arg(i % 40).arg(i % 13);
        c->fHostSystemInfo.fCurrentUserName = QStringLiteral("user%1").arg(i % 250);
        c->fOnline = i % 7 == 0;
        manager.addConnection(*c);
        connections.append(c);
    }
}

// What the raw fill puts into a bare model: the same texts, icon and roles, row by row.
void rawFill(QStandardItemModel &model, const QList<TConnection *> &connections, const QIcon &icon) {
    model.clear();
    model.setColumnCount(TAddressBookUiController::ItemsColumnCount);
    for (TConnection *c : connections) {
        QList<QStandardItem *> row;
        row.reserve(TAddressBookUiController::ItemsColumnCount);
        for (int column = 0; column < TAddressBookUiController::ItemsColumnCount; ++column)
            row.append(new QStandardItem(TAddressBookUiController::cellText(*c, column)));
        row.first()->setIcon(icon);
        row.first()->setData(c->fAbId + QLatin1Char('_') + c->fRuntimeId, AbViewRoles::UidRole);
        row.first()->setData(AbViewRoles::objectVariant(c), AbViewRoles::ObjectRole);
        model.appendRow(row);
    }
}

using BenchTrees::TTreesWindow;

// Whether a widget has painted since painted was last cleared.
struct TPaintWatch : QObject {
    bool painted = false;
    QWidget *watched;
    explicit TPaintWatch(QWidget *aWidget) : watched(aWidget) { aWidget->installEventFilter(this); }
    ~TPaintWatch() override { watched->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *aEvent) override {
        if (aEvent->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// One folder of n connections in the built-in book, as a book has them (two of three known by ID,
// titles in no particular order), beside an empty folder to drop on; both trees in a window, the
// items tree showing the folder sorted by title.
struct TFolderViews : TTreesWindow {
    TConnectionManager manager;
    TTransportContextManager contexts;
    std::unique_ptr<TAddressBookUiController> controller;
    TGroup *folder = nullptr;
    TGroup *target = nullptr;
    QList<TConnection *> connections;

    explicit TFolderViews(int n) {
        TAddressBookList books;
        manager.setAddressBookList(books);
        manager.fillRoots();
        const QString book = TAddressBook::GeneralAddressBookId;
        folder = addFolder(book, QStringLiteral("Branch"));
        target = addFolder(book, QStringLiteral("Archive"));
        for (int i = 0; i < n; ++i) {
            auto *c = new TConnection;
            c->fAbId = book;
            c->fRuntimeParentId = folder->fRuntimeId;
            c->fParentGroupId = folder->fInternalId;
            c->fCaption = QStringLiteral("Workstation %1").arg((i * 7919) % n); // added in no order
            c->fPeerHost = QStringLiteral("ws%1.branch.example").arg(i);
            c->fPeerId = QStringLiteral("%1").arg(100000000 + i);
            c->fUseOrvendelId = i % 3 != 0;
            c->fComment = QStringLiteral("Rack %1, seat %2").arg(i % 40).arg(i % 13);
            manager.addConnection(*c);
            connections.append(c);
        }
        controller = std::make_unique<TAddressBookUiController>(manager, contexts, nullptr, *list, *itemsTree,
                                                                *groupsTree);
        controller->initItemsTreeHeader();
        controller->syncGroupsTree();
        window->show();
        QApplication::processEvents();
        // After the show: the groups tree's first current row (the book root) is current at
        // its first focus.
        controller->gotoGroup(folder->fRuntimeId);
        QApplication::processEvents();
    }
    ~TFolderViews() { controller.reset(); }

    // The longest stall of work() until the items tree has painted after it and done() holds.
    double stallUntilPainted(const std::function<void()> &work, const std::function<bool()> &done,
                             double *aTotalMs = nullptr) {
        TPaintWatch watch(itemsTree->viewport());
        return BenchStall::longestStall(
            [&] {
                watch.painted = false;
                work();
                itemsTree->viewport()->update();
            },
            [&] { return watch.painted && done(); }, aTotalMs);
    }

    // A click on a folder's row in the groups tree: it becomes current there, and shown.
    void clickFolder(TGroup *aFolder) {
        const QModelIndex index = controller->fGroupsProxy->mapFromSource(groupsIndexOf(aFolder));
        if (!index.isValid())
            qFatal("the folder has no row");
        groupsTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }

    TGroup *addFolder(const QString &book, const QString &caption) {
        auto *g = new TGroup;
        g->fAbId = book;
        g->fCaption = caption;
        g->fRuntimeParentId = book;
        manager.addGroup(*g);
        return g;
    }

    // The relay's first answer after start: every host known by ID is online. The rows that
    // change come in runs of two, spread over the folder as it is sorted. The longest the GUI
    // thread is held at once until the window shows every state; aTotalMs: the time until then.
    double firstStatePass(double &aTotalMs) {
        TCheckIDStateThread::TMyIdServer server;
        server.fPublicServer = true;
        auto *thread = new TCheckIDStateThread(server, true);
        thread->fPublicServer = true;
        for (TConnection *c : qAsConst(connections))
            thread->fIdStates.insert(c->fPeerId, QStringLiteral("1"));
        thread->fEnd.end(TCheckIDStateThread::Answered);
        const double stall = BenchStall::longestStall(
            [&] { controller->checkIdStateThreadFinishedHandler(thread); },
            [&] { return !controller->rowRefreshPending(); }, &aTotalMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return stall;
    }

    QModelIndex groupsIndexOf(const void *object) {
        const QList<QStandardItem *> all = controller->fGroupsModel->findItems(
            QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0);
        for (QStandardItem *item : all) {
            if (AbViewRoles::objectOf(item) == object)
                return item->index();
        }
        return QModelIndex();
    }
};

// Milliseconds of one call of work, then the mean of further calls until about a second has
// passed (at most 200, at least 2).
void firstAndLater(const std::function<void()> &work, double &first, double &later) {
    QElapsedTimer timer;
    timer.start();
    work();
    first = timer.nsecsElapsed() / 1e6;
    int calls = 0;
    timer.restart();
    while (calls < 2 || (calls < 200 && timer.elapsed() < 1000)) {
        work();
        ++calls;
    }
    later = timer.nsecsElapsed() / 1e6 / calls;
}

// The folder sizes of the growth table; KVZ_BENCH_VIEWS_SIZES (e.g. "1000,10000") replaces them.
QList<int> folderSizes() {
    QList<int> sizes{1000, 10000, 50000};
    const QByteArray given = qgetenv("KVZ_BENCH_VIEWS_SIZES");
    if (!given.isEmpty()) {
        sizes.clear();
        for (const QByteArray &part : given.split(','))
            if (part.toInt() > 0)
                sizes.append(part.toInt());
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
    GlobalViewer::IconLib = GlobalViewer::defaultIconLib();

    TConnectionManager manager;
    TAddressBookList books;
    manager.setAddressBookList(books);
    manager.fillRoots();
    const QString book = TAddressBook::GeneralAddressBookId;
    QList<TConnection *> connections;
    TGroup *emptyFolder = nullptr;
    fillBook(manager, book, connections, emptyFolder);

    TTransportContextManager contexts;
    TTreesWindow trees;
    QWidget &window = *trees.window;
    QMyTreeView *groupsTree = trees.groupsTree;
    QMyTreeView *itemsTree = trees.itemsTree;
    QListView *list = trees.list;

    TAddressBookUiController controller(manager, contexts, nullptr, *list, *itemsTree, *groupsTree);
    controller.initItemsTreeHeader();
    itemsTree->sortByColumn(0, Qt::AscendingOrder);
    controller.syncGroupsTree();
    window.show();
    QApplication::processEvents();

    // The raw fill: the same rows into a bare model.
    const QIcon icon = *GlobalViewer::IconLib->getIcon(TIconLib::IconConnectionOffline);
    QStandardItemModel raw;
    const double rawMs = bestOf(nullptr, [&] { rawFill(raw, connections, icon); });
    raw.clear();
    // The same rows in bulk, shown the way the items tree shows them: the model filled first,
    // then handed to the items tree's own sort proxy (sorted by title) in a tree of the same size,
    // laid out. This is the floor of a pass that fills the folder's rows; the bare fill is for
    // scale.
    double rawShownMs = 0;
    {
        QStandardItemModel shownModel;
        TMyItemsTreeSortFilterProxyModel shownProxy;
        QTreeView shownTree;
        shownTree.setUniformRowHeights(true);
        shownTree.setModel(&shownProxy);
        shownTree.setSortingEnabled(true);
        shownTree.sortByColumn(0, Qt::AscendingOrder);
        shownTree.resize(900, 800);
        shownTree.show();
        QApplication::processEvents();
        rawShownMs = bestOf(
            [&] {
                shownProxy.setSourceModel(nullptr);
                shownModel.clear();
                QApplication::processEvents();
            },
            [&] {
                rawFill(shownModel, connections, icon);
                shownProxy.setSourceModel(&shownModel);
                QApplication::processEvents();
            });
        if (shownTree.model()->rowCount() != Connections)
            qFatal("the bulk fill shows %d rows", shownTree.model()->rowCount());
    }

    // A full pass: from an empty folder to the book's top, laid out in the view.
    const QString top = book;
    const double fullPass = bestOf(
        [&] {
            controller.gotoGroup(emptyFolder->fRuntimeId);
            QApplication::processEvents();
            controller.fCurrentGroupId = top;
        },
        [&] {
            controller.syncItemsTree();
            QApplication::processEvents();
        });
    if (itemsTree->model()->rowCount() != Connections + Folders)
        qFatal("the items tree shows %d rows", itemsTree->model()->rowCount());
    const double leave = bestOf(
        [&] {
            controller.fCurrentGroupId = top;
            controller.syncItemsTree();
            QApplication::processEvents();
            controller.fCurrentGroupId = emptyFolder->fRuntimeId;
        },
        [&] {
            controller.syncItemsTree();
            QApplication::processEvents();
        });
    controller.gotoGroup(top);
    QApplication::processEvents();

    const double samePass = bestOf(nullptr, [&] {
        controller.syncItemsTree();
        QApplication::processEvents();
    });
    const double groupsPass = bestOf(nullptr, [&] { controller.syncGroupsTree(); });
    const double iconPass = bestOf(nullptr, [&] { controller.updateGroupTreeIcons(); });
    bool online = false;
    const double statePass = bestOf(nullptr, [&] {
        online = !online;
        for (TConnection *c : connections)
            c->fOnline = online;
        controller.updateConnectionItems(connections);
        while (controller.rowRefreshPending())
            QApplication::processEvents();
        QApplication::processEvents();
    });
    itemsTree->sortByColumn(ItemColumns::Status, Qt::AscendingOrder);
    QApplication::processEvents();
    const double statePassSorted = bestOf(nullptr, [&] {
        online = !online;
        for (TConnection *c : connections)
            c->fOnline = online;
        controller.updateConnectionItems(connections);
        while (controller.rowRefreshPending())
            QApplication::processEvents();
        QApplication::processEvents();
    });
    const double oneRow = bestOf(nullptr, [&] {
        TConnection *c = connections.at(Connections / 2);
        c->fLoggedOn = !c->fLoggedOn;
        controller.updateConnectionItem(*c);
        QApplication::processEvents();
    });

    print("raw fill of a bare model", rawMs);
    print("raw fill in bulk, shown through the proxy", rawShownMs);
    print("full items pass (10,000 rows, shown)", fullPass);
    print("items pass that removes every row", leave);
    print("items pass with nothing changed", samePass);
    print("groups pass (150 folders)", groupsPass);
    print("icon pass of the synced books", iconPass);
    print("online state of every row (sorted by title)", statePass);
    print("online state of every row (sorted by status)", statePassSorted);
    print("one row's state (sorted by status)", oneRow);

    for (int column = 0; column < TAddressBookUiController::ItemsColumnCount; ++column) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const double sort = bestOf(
                [&] {
                    itemsTree->sortByColumn(column == 0 ? 1 : 0, Qt::AscendingOrder);
                    QApplication::processEvents();
                },
                [&] {
                    itemsTree->sortByColumn(column, order);
                    QApplication::processEvents();
                },
                3);
            const QByteArray name = QStringLiteral("sort by column %1 %2")
                                        .arg(column)
                                        .arg(order == Qt::AscendingOrder ? "ascending" : "descending")
                                        .toLatin1();
            print(name.constData(), sort);
        }
    }
    itemsTree->sortByColumn(0, Qt::AscendingOrder);

    // The first online-state pass over one folder, by its size; the drag of the folder of 10,000.
    const QList<int> sizes = folderSizes();
    QList<double> statePasses;
    QList<double> stateTotals;
    QList<double> shownStalls, commentSorts, titleSorts;
    QMap<int, double> copyStalls, copyTotals;
    double dragStart = -1, ownFirst = -1, ownLater = -1, foreignFirst = -1, foreignLater = -1, dataMs = -1,
           dropMs = -1;
    double dragBytes = 0;
    for (int n : sizes) {
        TFolderViews views(n);
        double total = 0;
        statePasses.append(views.firstStatePass(total));
        stateTotals.append(total);
        if (views.itemsTree->model()->rowCount() != n + 1)
            qFatal("the folder shows %d rows", views.itemsTree->model()->rowCount());
        const QByteArray name = QStringLiteral("first state pass, folder of %1: longest stall").arg(n).toLatin1();
        print(name.constData(), statePasses.last());
        const QByteArray all = QStringLiteral("first state pass, folder of %1: all rows shown").arg(n).toLatin1();
        print(all.constData(), stateTotals.last());

        // The folder shown again by a click, from another (empty) folder.
        views.clickFolder(views.target);
        QApplication::processEvents();
        const int rows = n + 1;
        shownStalls.append(
            views.stallUntilPainted([&] { views.clickFolder(views.folder); },
                                    [&] { return views.itemsTree->model()->rowCount() == rows; }));
        print(QStringLiteral("folder shown by a click, %1: longest stall").arg(n).toLatin1().constData(),
              shownStalls.last());
        // A header click on the comment, then on the title.
        commentSorts.append(views.stallUntilPainted(
            [&] { views.itemsTree->sortByColumn(ItemColumns::Comment, Qt::AscendingOrder); },
            [] { return true; }));
        titleSorts.append(views.stallUntilPainted(
            [&] { views.itemsTree->sortByColumn(ItemColumns::Title, Qt::AscendingOrder); },
            [] { return true; }));
        print(QStringLiteral("sort by comment, folder of %1: longest stall").arg(n).toLatin1().constData(),
              commentSorts.last());
        print(QStringLiteral("sort by title, folder of %1: longest stall").arg(n).toLatin1().constData(),
              titleSorts.last());

        // A copying drop of the folder onto the other: until the copy is in and the trees have
        // taken it in (the re-sync half a second after the drop).
        if (n <= Connections) {
            TAbStandardItemModel &groups = *views.controller->fGroupsModel;
            std::unique_ptr<QMimeData> data(groups.mimeData({views.groupsIndexOf(views.folder)}));
            const int before = views.manager.connections().size();
            QElapsedTimer sinceIn;
            double total = 0;
            const double stall = views.stallUntilPainted(
                [&] {
                    if (!groups.dropMimeData(data.get(), Qt::CopyAction, -1, 0,
                                             views.groupsIndexOf(views.target)))
                        qFatal("the copy is refused");
                },
                [&] {
                    if (groups.dragDrop().copiesUnderWay() > 0 ||
                        views.manager.connections().size() != before + n)
                        return false;
                    if (!sinceIn.isValid())
                        sinceIn.start();
                    return sinceIn.elapsed() > TAddressBookUiController::DropResyncDelay + 200;
                },
                &total);
            copyStalls.insert(n, stall);
            copyTotals.insert(n, total - (TAddressBookUiController::DropResyncDelay + 200));
            print(QStringLiteral("copy drop of a folder of %1: longest stall").arg(n).toLatin1().constData(),
                  stall);
            print(QStringLiteral("copy drop of a folder of %1: until the copy is in")
                      .arg(n)
                      .toLatin1()
                      .constData(),
                  copyTotals.value(n));
        }
        if (n != Connections)
            continue;

        TAbStandardItemModel &model = *views.controller->fGroupsModel;
        const QModelIndex dragged = views.groupsIndexOf(views.folder);
        const QModelIndex onto = views.groupsIndexOf(views.target);
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QMimeData> data(model.mimeData({dragged}));
        if (!data || !data->hasFormat(TAddressBookUiController::MimeType))
            qFatal("no drag data");
        dragStart = timer.nsecsElapsed() / 1e6;
        firstAndLater([&] { model.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, onto); }, ownFirst,
                      ownLater);
        if (!model.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, onto))
            qFatal("the own drag is refused");
        timer.restart();
        const QByteArray bytes = data->data(TAddressBookUiController::MimeType);
        dataMs = timer.nsecsElapsed() / 1e6;
        dragBytes = bytes.size();
        QMimeData foreign;
        foreign.setData(TAddressBookUiController::MimeType, bytes);
        firstAndLater([&] { model.canDropMimeData(&foreign, Qt::MoveAction, -1, -1, onto); }, foreignFirst,
                      foreignLater);
        timer.restart();
        if (!model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, onto))
            qFatal("the own drop is refused");
        dropMs = timer.nsecsElapsed() / 1e6;
        if (views.manager.getGroupById(views.folder->fRuntimeId, true)->fRuntimeParentId !=
            views.target->fRuntimeId)
            qFatal("the folder did not move");
    }
    if (dragStart >= 0) {
        print("drag start, folder of 10,000", dragStart);
        print("own drag: check at the first move", ownFirst);
        print("own drag: check at each later move", ownLater);
        std::printf("%-50s %10.2f MB\n", "drag data for another program", dragBytes / 1e6);
        print("drag data made for another program", dataMs);
        print("another program's drag: check at the first move", foreignFirst);
        print("another program's drag: check at later moves", foreignLater);
        print("drop (move) of the folder of 10,000", dropMs);
    }

    // The longest gap between two turns of the event loop while the icon timer runs, with a
    // synced book whose server is not connected among the roots.
    auto *synced = new TAddressBook;
    synced->fId = QStringLiteral("synced");
    synced->fCaption = QStringLiteral("Shared");
    synced->fActive = true;
    synced->fEnableOnlineSync = true;
    synced->fServerConnectId = QStringLiteral("nowhere");
    manager.addressBookList().fBooks.append(synced);
    manager.fillRoots();
    controller.syncGroupsTree();
    // The longest gap between two ticks of a 1 ms timer over the time the icon timer is
    // measured, first with that timer stopped: the floor this machine sets (on a busy machine
    // a thread that does nothing still waits its turn).
    constexpr int IconRunMs = 3 * TAddressBookUiController::IconInterval + 500;
    controller.fIconTimer.stop();
    const double idleFloor = BenchStall::longestGapOver(IconRunMs);
    controller.fIconTimer.start();
    const double longest = BenchStall::longestGapOver(IconRunMs);
    print("longest gap of the idle loop (the machine's floor)", idleFloor);
    print("longest stall while the icon timer runs", longest);

    // The growth, the figures without a bound and the ratios, then the figures with a target.
    auto growth = [&](const char *what, const QList<double> &figures) {
        for (int i = 1; i < sizes.size(); ++i) {
            const QByteArray name = QStringLiteral("%1 growth %2 -> %3 (linear: %4)")
                                        .arg(QString::fromLatin1(what))
                                        .arg(sizes.at(i - 1))
                                        .arg(sizes.at(i))
                                        .arg(double(sizes.at(i)) / sizes.at(i - 1), 0, 'f', 1)
                                        .toLatin1();
            std::printf("%-50s %10.2f\n", name.constData(), figures.at(i) / qMax(1e-3, figures.at(i - 1)));
        }
    };
    growth("state pass (all rows)", stateTotals);
    growth("folder shown (stall)", shownStalls);
    growth("sort by title (stall)", titleSorts);
    growth("sort by comment (stall)", commentSorts);
    if (copyTotals.contains(1000) && copyTotals.contains(Connections))
        std::printf("%-50s %10.2f\n", "copy (until in) growth 1000 -> 10000 (linear: 10.0)",
                    copyTotals.value(Connections) / qMax(1e-3, copyTotals.value(1000)));
    if (dragStart >= 0) {
        print("check per move, own drag", ownLater);
        print("check per move, another program's drag", foreignLater);
    }
    std::printf("full items pass / bare raw fill (scale)           %10.2f\n", fullPass / rawMs);
    std::printf("ratio full items pass / bulk fill shown           %10.2f\n", fullPass / rawShownMs);

    std::printf("-- targets\n");
    for (int i = 0; i < sizes.size(); ++i) {
        if (sizes.at(i) == Connections)
            print("first state pass, folder of 10,000, stall (<= 100)", statePasses.at(i));
    }
    for (int i = 0; i < sizes.size(); ++i) {
        if (sizes.at(i) < Connections)
            continue;
        const QString n = QLocale(QLocale::English).toString(sizes.at(i));
        print(QStringLiteral("folder shown by a click, %1: stall (<= 100)").arg(n).toLatin1().constData(),
              shownStalls.at(i));
        print(QStringLiteral("sort by title, folder of %1: stall (<= 100)").arg(n).toLatin1().constData(),
              titleSorts.at(i));
        print(QStringLiteral("sort by comment, folder of %1: stall (<= 100)").arg(n).toLatin1().constData(),
              commentSorts.at(i));
    }
    if (copyStalls.contains(Connections))
        print("copy drop of a folder of 10,000: stall (<= 100)", copyStalls.value(Connections));
    if (dragStart >= 0)
        print("drag start, folder of 10,000 (<= 100)", dragStart);
    print("longest stall while the icon timer runs (<= 100)", longest);
    std::printf("%-50s %10.2f\n", "full items pass / bulk fill shown (<= 1.5)", fullPass / rawShownMs);
    return 0;
}
