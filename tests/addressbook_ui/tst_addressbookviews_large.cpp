// labels: gui slow
// malloc unwinding: fast
// The items tree over a folder large enough that a pass costing the square of its rows takes
// minutes: a relay's answer for it is applied in about the time of its rows, the folder is shown
// and sorted in one notice each, and a copying drop of it goes on between the window's events.
#include "addressbook_ui/views/itemcolumns.h"
#include "connections/records/abfragment.h"
#include "remote/idstate/checkidstatethread.h"
#include "viewsfixture.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>

class TestAddressBookViewsLarge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    // The folder shown in a window, sorted by title, its titles in no particular order. Two of
    // three hosts are known by ID and all of them are online, so the rows that change come in
    // runs of two, spread over the sorted list: a notice per run made the sort proxy and the
    // tree walk the list for each run (minutes at this size). The bound is far above the linear
    // cost on a slow, busy machine.
    void largeFolderTakesItsStatesInLinearTime() {
        constexpr int Hosts = 20000;
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        TCheckIDStateThread::TMyIdServer asked;
        asked.fPublicServer = true;
        QPointer<TCheckIDStateThread> thread = new TCheckIDStateThread(asked, true);
        thread->fPublicServer = true;
        for (int i = 0; i < Hosts; ++i) {
            TConnection *c = f.conn(f.general, branch, QStringLiteral("Host %1").arg((i * 7919) % Hosts));
            c->fPeerId = QString::number(100000000 + i);
            c->fUseOrvendelId = i % 3 != 0;
            thread->fIdStates.insert(c->fPeerId, QStringLiteral("1"));
        }
        thread->fEnd.end(TCheckIDStateThread::Answered);
        f.show(branch);
        f.items.resize(600, 400);
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));

        QElapsedTimer timer;
        timer.start();
        f.c->checkIdStateThreadFinishedHandler(thread);
        QTRY_VERIFY_WITH_TIMEOUT(!f.c->rowRefreshPending(), 20000);
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));

        TAbItemsModel &model = *f.c->fItemsModel;
        QCOMPARE(model.rowCount(), Hosts + 1);
        for (int row = 1; row < model.rowCount(); ++row) {
            auto *host = model.connectionAt(row);
            QVERIFY(host);
            QCOMPARE(model.index(row, ItemColumns::Status).data().toString(),
                     host->fUseOrvendelId ? QStringLiteral("Online") : QStringLiteral("Offline/Unknown"));
        }
        QTRY_VERIFY(thread.isNull());
    }

    // The rows of a large folder take a change of every record in slices. Between two slices
    // a tenth of the folder is deleted (half of those records are freed at once, past what
    // the removed queue keeps) and the tree follows, and another change of one kept record
    // comes in: the slices left follow no record that went, and every row ends showing its
    // record as it is.
    void rowsThatGoBetweenSlicesAreLeftAlone() {
        constexpr int Hosts = 20000;
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        QList<TConnection *> hosts;
        for (int i = 0; i < Hosts; ++i) {
            TConnection *c = f.conn(f.general, branch, QStringLiteral("Host %1").arg((i * 7919) % Hosts));
            c->fPeerId = QString::number(100000000 + i);
            c->fUseOrvendelId = true;
            hosts.append(c);
        }
        f.show(branch);
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));

        for (TConnection *c : qAsConst(hosts))
            c->fOnline = true;
        f.c->updateConnectionItems(hosts);
        QVERIFY(f.c->rowRefreshPending());

        QStringList gone;
        QList<TConnection *> kept;
        for (int i = 0; i < Hosts; ++i) {
            if (i % 10 == 0)
                gone << hosts.at(i)->fRuntimeId;
            else
                kept << hosts.at(i);
        }
        QCOMPARE(f.m.deleteObjects(gone, {}), gone.size());
        f.c->syncItemsTree();
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        QVERIFY(f.c->rowRefreshPending());
        TConnection *last = kept.last();
        last->fOnline = false;
        f.c->updateConnectionItems({last});
        QTRY_VERIFY_WITH_TIMEOUT(!f.c->rowRefreshPending(), 60000);

        TAbItemsModel &model = *f.c->fItemsModel;
        QCOMPARE(model.rowCount(), kept.size() + 1);
        for (int row = 1; row < model.rowCount(); ++row) {
            auto *host = model.connectionAt(row);
            QVERIFY(host);
            QVERIFY(kept.contains(host) || !"a deleted record has a row");
            QCOMPARE(model.index(row, ItemColumns::Status).data().toString(),
                     host == last ? QStringLiteral("Offline/Unknown") : QStringLiteral("Online"));
        }
    }

    // A large folder shown by a click and sorted by header clicks: the model tells the proxy and
    // the tree of the whole folder in one reset, each sort is one change of layout, a pass that
    // changes nothing tells nothing, and the rows shown follow the order's rules from one row to
    // the next. The bound is far above the linear cost on a slow, busy machine; a notice per row,
    // or a sort per row, costs minutes at this size.
    void largeFolderIsShownAndSortedInOneNoticeEach() {
        constexpr int Hosts = 20000;
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        TGroup *other = f.folder(f.general, nullptr, QStringLiteral("Other"));
        for (int i = 0; i < 20; ++i)
            f.folder(f.general, branch, QStringLiteral("Floor %1").arg((i * 7) % 20));
        for (int i = 0; i < Hosts; ++i) {
            TConnection *c = f.conn(f.general, branch, QStringLiteral("Host %1").arg((i * 7919) % Hosts));
            c->fComment = QStringLiteral("%1 rack %2").arg(i % 3 ? "North" : "south").arg(i % 40);
        }
        f.items.setSortingEnabled(true); // as the main window's form has it
        f.show(other);
        f.items.resize(600, 400);
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));
        QCoreApplication::processEvents();

        QSignalSpy inserted(f.c->fItemsModel, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(f.c->fItemsModel, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(f.c->fItemsModel, &QAbstractItemModel::modelReset);
        QSignalSpy changed(f.c->fItemsModel, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(f.c->fItemsProxy, &QAbstractItemModel::layoutChanged);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.c->gotoGroup(branch->fRuntimeId));
        QCoreApplication::processEvents();
        QCOMPARE(f.c->fItemsProxy->rowCount(), 1 + 20 + Hosts);
        QCOMPARE(inserted.count() + removed.count() + reset.count() + changed.count(), 1);

        auto inOrder = [&](int aColumn, Qt::SortOrder aOrder) {
            const TMyItemsTreeSortFilterProxyModel &proxy = *f.c->fItemsProxy;
            TAbItemsModel &model = *f.c->fItemsModel;
            for (int row = 1; row < proxy.rowCount(); ++row) {
                TConnection *before = model.connectionAt(proxy.mapToSource(proxy.index(row - 1, 0)).row());
                TConnection *after = model.connectionAt(proxy.mapToSource(proxy.index(row, 0)).row());
                if (!before || !after)
                    continue; // the up row and folders come first: checked elsewhere
                // Shown after: never less than the row before it, in the order asked for.
                const bool wrong = aOrder == Qt::AscendingOrder
                                       ? proxy.connectionLessThan(*after, *before, aColumn, aOrder)
                                       : proxy.connectionLessThan(*before, *after, aColumn, aOrder);
                if (wrong)
                    return false;
            }
            return true;
        };
        QVERIFY(inOrder(ItemColumns::Title, Qt::AscendingOrder));
        const QPair<int, Qt::SortOrder> sorts[] = {{ItemColumns::Comment, Qt::AscendingOrder},
                                                   {ItemColumns::Title, Qt::DescendingOrder},
                                                   {ItemColumns::Comment, Qt::DescendingOrder},
                                                   {ItemColumns::Title, Qt::AscendingOrder}};
        for (const auto &sort : sorts) {
            layouts.clear();
            f.items.header()->setSortIndicator(sort.first, sort.second); // a header click
            QCOMPARE(layouts.count(), 1);
            QVERIFY2(inOrder(sort.first, sort.second), qPrintable(QString::number(sort.first)));
        }
        QCOMPARE(TGroup::toGroup(AbViewRoles::objectOf(f.c->fItemsProxy->index(0, 0)))->fKind,
                 qint32(TGroup::KindUp));

        // Shown again: nothing changed, nothing told.
        inserted.clear();
        reset.clear();
        changed.clear();
        layouts.clear();
        f.c->syncItemsTree();
        QCOMPARE(inserted.count() + removed.count() + reset.count() + changed.count() + layouts.count(), 0);
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    }

    // A copying drop of the program's own rows of a large folder copies the records themselves a
    // slice at a time: the drop returns with the copy under way, records deleted meanwhile are
    // left out without being looked at (some of them freed at once), and the copy that arrives is
    // the folder with everything below it, secrets included, under new ids; the trees show it.
    void copyingDropOfALargeFolderGoesOnBetweenEvents() {
        constexpr int Hosts = 6000;
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        TGroup *floor = f.folder(f.general, branch, QStringLiteral("Floor"));
        TGroup *archive = f.folder(f.general, nullptr, QStringLiteral("Archive"));
        QList<TConnection *> hosts;
        for (int i = 0; i < Hosts; ++i) {
            TConnection *c = f.conn(f.general, i % 2 ? floor : branch, QStringLiteral("Host %1").arg(i));
            c->fComment = QStringLiteral("seat %1").arg(i);
            c->fCertificate = QByteArray("pinned ") + QByteArray::number(i);
            hosts << c;
        }
        f.show(f.generalRoot());
        std::unique_ptr<QMimeData> data(f.c->fItemsModel->mimeData({f.itemsIndexOf(branch)}));
        QVERIFY(data);
        const int before = f.m.connections().size();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.c->fItemsModel->dropMimeData(data.get(), Qt::CopyAction, -1, 0, f.itemsIndexOf(archive)));
        QCOMPARE(f.c->fItemsModel->dragDrop().copiesUnderWay(), 1);
        QCOMPARE(f.m.connections().size(), before);

        // Meanwhile 1,200 hosts go (past what the removed queue keeps, so some are freed at once).
        QStringList gone;
        for (int i = Hosts - 1200; i < Hosts; ++i)
            gone << hosts.at(i)->fRuntimeId;
        QCOMPARE(f.m.deleteObjects(gone, {}), gone.size());
        f.c->syncItemsTree();

        QTRY_VERIFY_WITH_TIMEOUT(f.c->fItemsModel->dragDrop().copiesUnderWay() == 0, 60000);
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
        const QList<TGroup *> copies = f.m.getGroupList(archive->fRuntimeId, false);
        QCOMPARE(copies.size(), 1);
        TGroup *copy = copies.first();
        QCOMPARE(copy->fCaption, QStringLiteral("Branch"));
        QVERIFY(copy->fInternalId != branch->fInternalId);
        const QList<TConnection *> copied = f.m.getConnectionList(copy->fRuntimeId, true);
        // The records that went before their slice reached them are not copied.
        QCOMPARE(copied.size(), Hosts - gone.size());
        QCOMPARE(f.m.connections().size(), before - gone.size() + copied.size());
        QSet<QString> captions;
        for (TConnection *c : copied) {
            const int i = c->fCaption.mid(5).toInt();
            QCOMPARE(c->fComment, QStringLiteral("seat %1").arg(i));
            QCOMPARE(c->certificate(), QByteArray("pinned ") + QByteArray::number(i));
            QCOMPARE(c->fAbId, f.general);
            captions.insert(c->fCaption);
        }
        QCOMPARE(captions.size(), copied.size());
        QCOMPARE(f.m.getConnectionList(branch->fRuntimeId, true).size(), Hosts - gone.size());
        // The trees take the copy in with their re-sync.
        QTRY_VERIFY_WITH_TIMEOUT(f.groupsIndexOf(copy).isValid(), 20000);
    }
};

QTEST_MAIN(TestAddressBookViewsLarge)
#include "tst_addressbookviews_large.moc"
