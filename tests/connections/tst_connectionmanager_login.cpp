// labels: peer
// Logins started and finished by the connection manager against the stand-in host: what
// each end does to the connection record, the system-information command and the mode
// action after a success, the session key the login leaves and log-off removes.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "hostcommand.h"
#include "hostfixture.h"
#include "hostlogin.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "standinhost.h"
#include "standinrelay.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// What a receiver of authThreadFinished saw.
struct TFinishedSeen {
    QString className;
    bool inProgress = true;
    bool loggedOn = false;
    bool needLogon = false;
    bool allowInteract = false;
    int nextAction = 0;
    QString password;
    QString uid;
};

// The registries, a stand-in host with login and command sides, one connection that
// points at it, and a log of the manager's signals in the order they came.
struct TLoginFlow : THostFixture {
    THostLogin login{host};
    THostCommand commands{host};
    QStringList events;
    QList<TFinishedSeen> finished;

    explicit TLoginFlow(const THostLogin::Script &script = THostLogin::Script()) {
        login.setScript(script);
        connection->setPassword(script.password);

        QObject::connect(&manager, &TConnectionManager::connectionViewUpdated, &manager, [this](QString id) {
            events.append(id == connection->fRuntimeId ? QStringLiteral("view")
                                                       : QStringLiteral("view:other"));
        });
        QObject::connect(&manager, &TConnectionManager::startActionRequired, &manager,
                         [this](QString id, int mode) {
                             events.append(QStringLiteral("action:%1%2")
                                               .arg(mode)
                                               .arg(id == connection->fRuntimeId ? "" : ":other"));
                         });
        QObject::connect(&manager, &TConnectionManager::authThreadFinished, &manager,
                         [this](TViewerAuthThread &thread) {
                             events.append(QStringLiteral("finished"));
                             TFinishedSeen seen;
                             seen.className = QString::fromLatin1(thread.metaObject()->className());
                             TConnection *c = manager.getConnectionById(thread.fRuntimeId);
                             seen.inProgress = c && c->fLoginInProgress;
                             seen.loggedOn = c && c->fLoggedOn;
                             const TMyViewerAuthCredentials &credentials = *thread.fAuth->fCredentials;
                             seen.needLogon = credentials.fNeedLogon;
                             seen.allowInteract = credentials.fAllowInteract;
                             seen.nextAction = credentials.fNextAction;
                             seen.password = credentials.fPassword;
                             seen.uid = credentials.fUid;
                             finished.append(seen);
                         });
    }

    // Command threads started by a login end on their own.
    ~TLoginFlow() { waitForManagerThreads(); }

    bool waitFinished(int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (finished.isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        return !finished.isEmpty();
    }

    // The command channels the host served, waiting a little for late ones.
    QList<THostCommand::Record> commandsAfter(int ms) {
        QTest::qWait(ms);
        return commands.records();
    }
};

quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // nothing listens once it goes
}

} // namespace

class TestConnectionManagerLogin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    void noUiLoginThenCommandsWithItsKey_data() {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("direct") << false;
        QTest::newRow("relayed") << true;
    }
    void noUiLoginThenCommandsWithItsKey() {
        QFETCH(bool, relayed);
        TLoginFlow f;
        TStandInRelay relay;
        if (relayed) {
            QVERIFY(relay.startRelay());
            f.routeThroughRelay(relay);
        }

        f.manager.tryLogin(*f.connection, 1, true, false, nullptr);
        QVERIFY(f.connection->fLoginInProgress);
        QCOMPARE(f.events, QStringList{"view"});
        QVERIFY(f.waitFinished());

        const TFinishedSeen seen = f.finished.first();
        QCOMPARE(seen.className, QStringLiteral("TViewerAuthThread"));
        // The window hears of the end only after the record has been updated.
        QVERIFY(!seen.inProgress);
        QVERIFY(seen.loggedOn);
        QVERIFY(f.connection->fOnline);
        QCOMPARE(f.events, (QStringList{"view", "view", "action:1", "finished"}));

        // The system information is asked for over a channel proved with the login's key.
        QTRY_COMPARE_WITH_TIMEOUT(f.connection->fHostSystemInfo.fCurrentUserName,
                                  THostCommand::Script().currentUserName, 10000);
        QCOMPARE(f.events.last(), QStringLiteral("view"));
        const QByteArray issued = f.login.issuedKey(f.connection->fRuntimeId);
        QByteArray held;
        QVERIFY(TMyEncryption::getOpenSSLKey(f.connection->fSessionKeyHandle, held));
        QCOMPARE(held, issued);
        QList<THostCommand::Record> records = f.commands.records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().code, 26);
        QVERIFY(records.first().requestOpened);

        // A keep-alive on the same key.
        f.connection->fMissedKeepAlives = 2;
        TCommandProcessorThread::sendMessage(f.connection->fRuntimeId, 5, {}, {}, {}, {}, nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(f.connection->fMissedKeepAlives.load(), 0, 10000);
        records = f.commands.records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.last().code, 5);
        for (const THostChannel &channel : f.host.channels()) {
            if (channel.mode == 2) {
                QVERIFY(channel.viewerProofValid);
                QCOMPARE(channel.greeting.last(), relayed ? 3 : 2);
            }
        }
        relay.shutdown();
    }

    void finishTable_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("loggedOn");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("events");
        const QString good = THostLogin::Script().password;
        const QStringList plain{"view", "view", "finished"};
        QTest::newRow("full control")
            << 1 << good << true << true << true << QStringList{"view", "view", "action:1", "finished"};
        QTest::newRow("view only") << 2 << good << true << true << true
                                   << QStringList{"view", "view", "action:2", "finished"};
        QTest::newRow("no action (0)") << 0 << good << true << true << true << plain;
        QTest::newRow("no action (-1)") << -1 << good << true << true << true << plain;
        QTest::newRow("wrong password") << 1 << QStringLiteral("wrong") << true << false << true << plain;
        QTest::newRow("host unreachable") << 1 << good << false << false << false << plain;
    }
    void finishTable() {
        QFETCH(int, mode);
        QFETCH(QString, storedPassword);
        QFETCH(bool, reachable);
        QFETCH(bool, loggedOn);
        QFETCH(bool, online);
        QFETCH(QStringList, events);
        TLoginFlow f;
        f.connection->setPassword(storedPassword);
        f.connection->fSavePass = true;
        if (!reachable)
            f.connection->fPort = closedPort();

        f.manager.tryLogin(*f.connection, mode, true, false, nullptr);
        QVERIFY(f.waitFinished());
        QCOMPARE(f.events, events);
        QCOMPARE(f.connection->fLoggedOn.load(), loggedOn);
        QCOMPARE(f.connection->fOnline.load(), online);
        QVERIFY(!f.connection->fLoginInProgress);
        QCOMPARE(f.finished.first().nextAction, mode);

        // A success asks for the system information; a failure sends nothing more.
        if (loggedOn) {
            QVERIFY(f.commands.waitForCommands(1));
            QCOMPARE(f.commands.records().first().code, 26);
        } else {
            QVERIFY(f.commandsAfter(300).isEmpty());
            QCOMPARE(f.connection->fSessionKeyHandle, 0u);
        }
    }

    void secondTryLoginWhileRunningStartsNothing() {
        TLoginFlow f;
        f.manager.tryLogin(*f.connection, 1, true, false, nullptr);
        f.manager.tryLogin(*f.connection, 2, true, false, nullptr);
        QCOMPARE(f.events, QStringList{"view"});
        QVERIFY(f.waitFinished());
        QTest::qWait(300);
        QCOMPARE(f.finished.size(), 1);
        QCOMPARE(f.login.records().size(), 1);
        QCOMPARE(f.events.count(QStringLiteral("action:1")), 1);
        QCOMPARE(f.events.count(QStringLiteral("action:2")), 0);
    }

    void givenCredentialsKeepTheCallsArguments() {
        TLoginFlow f;
        f.connection->setPassword(QStringLiteral("stale"));
        f.connection->fSavePass = true;
        TMyViewerAuthCredentials given;
        given.fPassword = f.login.script().password;
        given.fNeedLogon = false;
        given.fAllowInteract = true;
        given.fNextAction = 7;

        f.manager.tryLogin(*f.connection, 2, true, false, &given);
        QVERIFY(f.waitFinished());
        const TFinishedSeen seen = f.finished.first();
        QVERIFY(seen.loggedOn);
        QVERIFY(seen.needLogon);
        QVERIFY(!seen.allowInteract);
        QCOMPARE(seen.nextAction, 2);
        QVERIFY(f.events.contains(QStringLiteral("action:2")));
        // The caller's record is left as it was; the stored password was not used.
        QCOMPARE(given.fNextAction, 7);
        QCOMPARE(f.connection->password(), QStringLiteral("stale"));
    }

    void unkeptPasswordClearedWheneverLoginEnds_data() {
        QTest::addColumn<bool>("savePass");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("loggedOn");
        const QString good = THostLogin::Script().password;
        QTest::newRow("not kept, success") << false << good << true << true;
        QTest::newRow("not kept, wrong password") << false << QStringLiteral("wrong") << true << false;
        QTest::newRow("not kept, unreachable") << false << good << false << false;
        QTest::newRow("kept, success") << true << good << true << true;
        QTest::newRow("kept, wrong password") << true << QStringLiteral("wrong") << true << false;
    }
    void unkeptPasswordClearedWheneverLoginEnds() {
        QFETCH(bool, savePass);
        QFETCH(QString, typed);
        QFETCH(bool, reachable);
        QFETCH(bool, loggedOn);
        TLoginFlow f;
        f.connection->fSavePass = savePass;
        f.connection->setPassword(typed);
        if (!reachable)
            f.connection->fPort = closedPort();
        f.manager.tryLogin(*f.connection, 0, true, false, nullptr);
        QVERIFY(f.waitFinished());
        QCOMPARE(f.connection->fLoggedOn.load(), loggedOn);
        QCOMPARE(f.finished.first().password, typed); // the login itself had it
        QCOMPARE(f.connection->password(), savePass ? typed : QString());
    }

    void failedReloginDropsEarlierKey() {
        TLoginFlow f;
        const quint32 earlier = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x11'));
        f.connection->fSessionKeyHandle = earlier;
        f.connection->fLoggedOn = true;
        f.connection->fOnline = true;
        f.connection->fSavePass = true;
        f.connection->setPassword(QStringLiteral("wrong"));
        f.manager.tryLogin(*f.connection, 1, true, false, nullptr);
        QVERIFY(f.waitFinished());
        QVERIFY(!f.connection->fLoggedOn);
        QCOMPARE(f.connection->fSessionKeyHandle, 0u);
        QByteArray key;
        QVERIFY(!TMyEncryption::getOpenSSLKey(earlier, key));
    }

    void deletedConnectionOnlyReportsTheEnd() {
        TLoginFlow f;
        const QString id = f.connection->fRuntimeId;
        f.manager.tryLogin(*f.connection, 1, true, false, nullptr);
        QVERIFY(f.manager.deleteConnection(id));
        QVERIFY(f.waitFinished());
        QCOMPARE(f.events, (QStringList{"view", "finished"}));
        QVERIFY(f.commandsAfter(200).isEmpty());
        // Still held by the removed queue; the flag was not touched.
        f.connection->fLoginInProgress = false;
    }

    void interactiveLoginGoesThroughTheWindowSeam() {
        TLoginFlow f;
        QStringList opened;
        int windowHeardEnd = 0;
        f.logins.setAuthWindowFactory(
            [&](TConnectionManager &manager, TViewerAuthThread &thread, const QString &id) {
                opened.append(id);
                QObject::connect(&manager, &TConnectionManager::authThreadFinished, &manager,
                                 [&](TViewerAuthThread &) { ++windowHeardEnd; });
                // This stand-in window gives up at once.
                thread.fAuth->fStop = true;
                return QStringLiteral("{window-uid}");
            });
        f.manager.tryLogin(*f.connection, 1, true, true, nullptr);
        QCOMPARE(opened, QStringList{f.connection->fRuntimeId});
        QVERIFY(f.waitFinished());
        QCOMPARE(windowHeardEnd, 1);
        const TFinishedSeen seen = f.finished.first();
        QVERIFY(seen.allowInteract);
        QCOMPARE(seen.uid, QStringLiteral("{window-uid}"));
        QVERIFY(!seen.loggedOn);
        QVERIFY(!f.events.contains(QStringLiteral("action:1")));
        f.logins.setAuthWindowFactory({});
    }

    void interactiveLoginWithoutWindowRunsUnattended() {
        TLoginFlow f;
        f.manager.tryLogin(*f.connection, 1, true, true, nullptr);
        QVERIFY(f.waitFinished());
        QVERIFY(!f.finished.first().allowInteract);
        QVERIFY(f.finished.first().loggedOn);
    }

    void logoffConnection_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("loggedOn");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<int>("updates");
        QTest::newRow("logged on") << true << true << true << true << 1;
        QTest::newRow("online only") << true << false << true << true << 1;
        QTest::newRow("logged on, not online") << false << true << true << true << 1;
        QTest::newRow("neither") << false << false << false << false << 0;
        QTest::newRow("neither, key left behind") << false << false << true << true << 0;
    }
    void logoffConnection() {
        QFETCH(bool, online);
        QFETCH(bool, loggedOn);
        QFETCH(bool, hasKey);
        QFETCH(bool, cleared);
        QFETCH(int, updates);
        TConnectionManager manager;
        auto *c = new TConnection;
        manager.addConnection(*c);
        c->fOnline = online;
        c->fLoggedOn = loggedOn;
        c->fDirectAddress = QStringLiteral("127.0.0.9");
        c->fRedirectHost = QStringLiteral("relay.example");
        const quint32 handle = hasKey ? TMyEncryption::addOpenSSLKey(QByteArray(32, '\x22')) : 0;
        c->fSessionKeyHandle = handle;
        QSignalSpy spy(&manager, &TConnectionManager::connectionViewUpdated);

        manager.logoffConnection(*c);
        QCOMPARE(spy.count(), updates);
        if (updates)
            QCOMPARE(spy.first().first().toString(), c->fRuntimeId);
        QVERIFY(!c->fLoggedOn);
        QCOMPARE(c->fOnline.load(), online);
        QCOMPARE(c->fSessionKeyHandle, 0u);
        QCOMPARE(c->fDirectAddress.isEmpty(), cleared);
        QCOMPARE(c->fRedirectHost.isEmpty(), cleared);
        QByteArray key;
        QVERIFY(!TMyEncryption::getOpenSSLKey(handle, key));
    }
};

QTEST_GUILESS_MAIN(TestConnectionManagerLogin)
#include "tst_connectionmanager_login.moc"
