// labels: gui slow
// The items tree over a folder large enough that a pass costing the square of its rows takes
// minutes: a relay's answer for it is applied in about the time of its rows.
#include "addressbook_ui/views/itemcolumns.h"
#include "remote/idstate/checkidstatethread.h"
#include "viewsfixture.h"

#include <QElapsedTimer>
#include <QPointer>

class TestAddressBookViewsLarge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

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

        QStandardItemModel &model = *f.c->fItemsModel;
        QCOMPARE(model.rowCount(), Hosts + 1);
        for (int row = 1; row < model.rowCount(); ++row) {
            auto *host = TConnection::toConnection(AbViewRoles::objectOf(model.item(row, 0)));
            QVERIFY(host);
            QCOMPARE(model.item(row, ItemColumns::Status)->text(),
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

        QStandardItemModel &model = *f.c->fItemsModel;
        QCOMPARE(model.rowCount(), kept.size() + 1);
        for (int row = 1; row < model.rowCount(); ++row) {
            auto *host = TConnection::toConnection(AbViewRoles::objectOf(model.item(row, 0)));
            QVERIFY(host);
            QVERIFY(kept.contains(host) || !"a deleted record has a row");
            QCOMPARE(model.item(row, ItemColumns::Status)->text(),
                     host == last ? QStringLiteral("Offline/Unknown") : QStringLiteral("Online"));
        }
    }
};

QTEST_MAIN(TestAddressBookViewsLarge)
#include "tst_addressbookviews_large.moc"
