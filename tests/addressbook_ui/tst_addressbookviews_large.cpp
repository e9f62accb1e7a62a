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
        QCoreApplication::processEvents();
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
};

QTEST_MAIN(TestAddressBookViewsLarge)
#include "tst_addressbookviews_large.moc"
