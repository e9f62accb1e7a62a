// labels: peer
// Sync servers that are broken or cannot be reached: a server that signs the viewer in and
// then breaks is backed off like any failing one, a sign-in that hangs ends after its
// time-out and can be stopped, and each failure is told once, naming the server, the cause
// and what comes next.
#include "foundation/globalviewer.h"
#include "foundation/util/universallog.h"
#include "sync/client/syncprotocol.h"
#include "syncfixture.h"

#include <QtTest>

namespace {

// Records what the context tells the status bar, and the program log's lines.
struct TTold {
    QStringList texts; // non-empty texts, in order

    explicit TTold(TSyncFixture &f) {
        f.context->fHooks.showStatus = [this](const QString &text) {
            if (!text.isEmpty())
                texts << text;
        };
        GlobalViewer::Log->clearLines();
        GlobalViewer::Log->setToMemory(true);
    }
    ~TTold() {
        GlobalViewer::Log->setToMemory(false);
        GlobalViewer::Log->clearLines();
    }
    int logged(const QString &part) const {
        int n = 0;
        for (const QString &line : GlobalViewer::Log->lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
};

} // namespace

class TestSyncBrokenServer : public QObject {
    Q_OBJECT

private slots:
    // Each session signs in and then breaks a bound (a caption over 65,536 characters in
    // the book list): the fifth failure in a row waits 30 s, as any fifth failure does.
    void serverThatBreaksAfterSignInIsBackedOff() {
        TSyncFixture f;
        f.server.setFault(TStandInSyncServer::FaultOversizedCaption);
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.serverSessions(5, 40000));
        QVERIFY(f.serverState(4, QStringLiteral("Ended"), 20000));
        QVERIFY(TSyncFixture::waitFor([&] { return f.context->fReconnectAttempts >= 5; }, 20000));
        QCOMPARE(f.context->fReconnectTimer.interval(), 30000);
        for (int session = 0; session < 5; ++session)
            QVERIFY(f.server.waitForCode(session, 50, 1, 0));
        QTest::qWait(1500);
        QCOMPARE(f.server.sessionCount(), 5);
    }

    // A server that takes the channel but never answers the certificate check: the sign-in
    // ends after its time-out as a failure, and the back-off goes on.
    void signInThatHangsEndsAfterItsTimeOut() {
        TSyncFixture f;
        TTold told(f);
        f.server.setFault(TStandInSyncServer::FaultNoCheckAnswer);
        f.record->fSignInTimeout = 1500;
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitEnded(15000));
        QCOMPARE(int(f.record->fLastError), int(SyncProtocol::ErrProtocol));
        QCOMPARE(int(f.record->fFailure), int(SyncProtocol::FailSignInTimeout));
        QVERIFY(!f.record->fAuthorized);
        QVERIFY(f.context->fReconnectTimer.isActive());
        QCOMPARE(told.texts.size(), 1);
        QVERIFY2(told.texts.first().contains(QStringLiteral("no sign-in within 1 s")), qPrintable(told.texts.first()));
    }

    // The user's sign-out while the sign-in is under way ends it at once, with nothing to
    // retry and nothing to tell.
    void signOutStopsSignInUnderWay_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("version answer awaited") << int(TStandInSyncServer::FaultSilent);
        QTest::newRow("certificate check awaited") << int(TStandInSyncServer::FaultNoCheckAnswer);
    }
    void signOutStopsSignInUnderWay() {
        QFETCH(int, fault);
        TSyncFixture f;
        TTold told(f);
        f.record->fReadTimeout = 60000;
        f.server.setFault(TStandInSyncServer::Fault(fault));
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.serverSessions(1));
        QTest::qWait(300);
        QVERIFY(f.record->getConnected());
        QElapsedTimer stop;
        stop.start();
        f.context->signOut();
        QVERIFY(f.waitEnded(10000));
        QVERIFY2(stop.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(stop.elapsed())));
        QCOMPARE(int(f.record->fLastError), 0);
        QVERIFY(!f.context->fReconnectTimer.isActive());
        QVERIFY(told.texts.isEmpty());
        QVERIFY(f.errors.isEmpty());
    }

    // While a retry waits, the time to it counts down as the clock runs; once the retries are
    // stopped, the text says so instead of promising one.
    void timeToTheNextAttemptCountsDown_data() {
        QTest::addColumn<int>("failuresBefore");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::newRow("fifth failure") << 4 << "Next attempt in 30 s."
                                       << "Next attempt in 28 s.";
        QTest::newRow("tenth failure") << 9 << "Next attempt in 10 min."
                                       << "Next attempt in 9 min 58 s.";
    }
    void timeToTheNextAttemptCountsDown() {
        QFETCH(int, failuresBefore);
        QFETCH(QString, first);
        QFETCH(QString, later);
        TSyncFixture f;
        TTold told(f);
        f.record->fPort = TStandInSyncServer::unusedPort();
        f.context->fReconnectAttempts = failuresBefore;
        QVERIFY(f.signIn());
        QVERIFY(TSyncFixture::waitFor([&] { return !told.texts.isEmpty(); }, 20000));
        QVERIFY2(told.texts.first().endsWith(first), qPrintable(told.texts.first()));
        QVERIFY(TSyncFixture::waitFor([&] { return told.texts.last().endsWith(later); }, 20000));
        QCOMPARE(f.context->statusText(), told.texts.last());
        QVERIFY(f.context->fReconnectTimer.isActive());

        f.context->stopReConnection();
        const QString address = QStringLiteral("127.0.0.1:%1").arg(f.record->fPort);
        QCOMPARE(told.texts.last(),
                 QStringLiteral("Sync server \"stand-in\" (%1): the connection was refused. "
                                "Retrying stopped; sign in again to retry.")
                     .arg(address));
        const int shown = told.texts.size();
        QTest::qWait(1500);
        QCOMPARE(told.texts.size(), shown); // nothing counts on
        QVERIFY(!f.context->fReconnectTimer.isActive());
        QVERIFY(!f.record->getConnected());
    }

    // Why the link ended, for each kind of broken or missing server: told in one text that
    // names the server and says what comes next, and logged once however often it repeats.
    void endIsToldOnceWithServerCauseAndNextStep_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("next");
        QTest::newRow("port closed") << "refused"
                                     << "the connection was refused"
                                     << "Next attempt in 1 s.";
        QTest::newRow("no answer") << "silent"
                                   << "the server did not answer"
                                   << "Next attempt in 1 s.";
        QTest::newRow("name not found") << "unknown name"
                                        << "the server name was not found"
                                        << "Next attempt in 1 s.";
        QTest::newRow("certificate refused") << "changed certificate"
                                             << "its changed certificate was refused"
                                             << "Sign in again to retry.";
        QTest::newRow("wrong password") << "wrong password"
                                        << "wrong user name or password"
                                        << "Sign in again to retry.";
        QTest::newRow("server vanished") << "vanished"
                                         << "the connection was lost"
                                         << "Next attempt in 1 s.";
    }
    void endIsToldOnceWithServerCauseAndNextStep() {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        QFETCH(QString, next);
        TSyncFixture f;
        TTold told(f);
        f.record->fReadTimeout = 1000;
        f.record->fConnectTimeout = 5000;
        QString password = QStringLiteral("secret");
        if (how == QLatin1String("refused")) {
            f.record->fPort = TStandInSyncServer::unusedPort();
        } else if (how == QLatin1String("unknown name")) {
            f.record->fHost = QStringLiteral("no-such-server.invalid");
            f.record->fPort = 5655;
        } else {
            if (how == QLatin1String("silent"))
                f.server.setFault(TStandInSyncServer::FaultSilent);
            if (how == QLatin1String("changed certificate"))
                f.record->fPinnedCertificate = TestCerts::makeSelfSigned(QStringLiteral("old")).certificatePem;
            if (how == QLatin1String("wrong password"))
                password = QStringLiteral("wrong");
            QVERIFY(f.startServer());
        }
        QVERIFY(f.signIn(password));
        if (how == QLatin1String("vanished")) {
            QVERIFY(f.waitSignedIn());
            f.server.shutdown();
        }
        QVERIFY(TSyncFixture::waitFor([&] { return !told.texts.isEmpty(); }, 30000));
        const QString text = told.texts.first();
        const QString address = QStringLiteral("%1:%2").arg(f.record->fHost).arg(f.record->effectivePort());
        QCOMPARE(text, QStringLiteral("Sync server \"stand-in\" (%1): %2. %3").arg(address, cause, next));
        QCOMPARE(told.logged(text), 1);

        if (next.startsWith(QLatin1String("Next attempt")) && how != QLatin1String("vanished")) {
            // The retry fails the same way: the status is renewed, the log not.
            QVERIFY(TSyncFixture::waitFor([&] { return told.texts.size() >= 2; }, 30000));
            QCOMPARE(told.logged(QStringLiteral(": ") + cause + QStringLiteral(".")), 1);
        } else if (!next.startsWith(QLatin1String("Next attempt"))) {
            QVERIFY(!f.context->fReconnectTimer.isActive());
        }
        f.context->signOut();
        QVERIFY(f.waitEnded());
    }
};

QTEST_MAIN(TestSyncBrokenServer)
#include "tst_syncbrokenserver.moc"
