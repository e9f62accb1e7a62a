// The address-book views over a book of 10,000 connections (at its top, beside 50 folders with
// two subfolders each), shown in a window: a full sync pass of the items tree, a pass with nothing
// changed, the icon pass of the synced books, an online-state change of every connection and a
// sort by each column, beside the raw fill of a bare item model with the same rows measured in
// the same run. Then the longest stall of the GUI thread while the 3000 ms icon timer runs over
// that book. Figures in milliseconds (best of a few runs); the ratio of the full pass to the raw
// fill comes last.
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QListView>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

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
    std::printf("%-44s %10.2f ms\n", name, ms);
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
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *groupsTree = new QMyTreeView;
    auto *itemsTree = new QMyTreeView;
    auto *list = new QListView;
    list->hide();
    layout->addWidget(groupsTree);
    layout->addWidget(itemsTree, 1);
    layout->addWidget(list);
    groupsTree->setSortingEnabled(true);
    itemsTree->setSortingEnabled(true);
    window.resize(1200, 800);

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

    if (qEnvironmentVariableIsSet("BENCH_FULL_ONLY")) {
        for (int i = 0; i < 3; ++i) {
            controller.gotoGroup(emptyFolder->fRuntimeId);
            QApplication::processEvents();
            controller.fCurrentGroupId = book;
            QElapsedTimer t;
            t.start();
            controller.syncItemsTree();
            const double a = t.nsecsElapsed() / 1e6;
            QApplication::processEvents();
            std::printf("pass %.1f events %.1f\n", a, t.nsecsElapsed() / 1e6 - a);
        }
        return 0;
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
    if (qEnvironmentVariableIsSet("BENCH_SORT_ONLY")) {
        for (int i = 0; i < 6; ++i) {
            itemsTree->sortByColumn(0, i % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
        return 0;
    }
    const double samePassOnly = bestOf(nullptr, [&] { controller.syncItemsTree(); }, 1);
    const double samePassEvents = bestOf(nullptr, [&] { QApplication::processEvents(); }, 1);
    print("DEBUG pass only", samePassOnly);
    print("DEBUG events after", samePassEvents);
    itemsTree->setUniformRowHeights(true);
    const double uniformPass = bestOf(nullptr, [&] {
        controller.syncItemsTree();
        QApplication::processEvents();
    });
    print("DEBUG uniform", uniformPass);
    itemsTree->setUniformRowHeights(false);
    const double groupsPass = bestOf(nullptr, [&] { controller.syncGroupsTree(); });
    const double iconPass = bestOf(nullptr, [&] { controller.updateGroupTreeIcons(); });
    bool online = false;
    const double statePass = bestOf(nullptr, [&] {
        online = !online;
        for (TConnection *c : connections)
            c->fOnline = online;
        controller.updateConnectionItems(connections);
        QApplication::processEvents();
    });
    itemsTree->sortByColumn(ItemColumns::Status, Qt::AscendingOrder);
    QApplication::processEvents();
    const double statePassSorted = bestOf(nullptr, [&] {
        online = !online;
        for (TConnection *c : connections)
            c->fOnline = online;
        controller.updateConnectionItems(connections);
        QApplication::processEvents();
    });
    const double oneRow = bestOf(nullptr, [&] {
        TConnection *c = connections.at(Connections / 2);
        c->fLoggedOn = !c->fLoggedOn;
        controller.updateConnectionItem(*c);
        QApplication::processEvents();
    });

    print("raw fill of a bare model", rawMs);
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
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    QTimer::singleShot(3 * TAddressBookUiController::IconInterval + 500, &app, &QApplication::quit);
    last = clock.elapsed();
    app.exec();
    print("longest stall while the icon timer runs", double(longest));

    std::printf("ratio full items pass / raw fill            %10.2f\n", fullPass / rawMs);
    return 0;
}
