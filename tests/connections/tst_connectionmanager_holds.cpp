// labels: peer
// Records that worker threads use outlive the store: a login, command or screen thread holds
// its connection while it runs, so deleting the connection and pushing the removed queue past
// its bound leaves the record alive; once the thread is done, the next removal frees it.
#include "connectionmanagerfixture.h"
#include "foundation/crypto/myencryption.h"
#include "hostcommand.h"
#include "hostscreen.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/loginorchestration.h"
#include "remote/login/viewerauththread.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/renderframe.h"
#include "standinhost.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

// The registries the threads find as the program's (they look the record up through them), a
// stand-in host with its command and screen sides, and one logged-on connection whose session
// key both sides hold.
struct THoldFixture {
    bool deleted = false;
    TConnectionManager manager;
    TTransportContextManager contexts;
    TLoginOrchestration logins{manager, contexts}; // the manager's login side
    TStandInHost host;
    THostCommand commands{host};
    THostScreen screen{host};
    TConnection *connection = new TTrackedConnection(&deleted);
    QString id = connection->fRuntimeId;
    quint32 keyHandle = 0;

    THoldFixture() {
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::ContextManager = &contexts;
        manager.setLoginOrchestration(&logins);
        QByteArray key(32, '\0');
        for (char &c : key)
            c = char(QRandomGenerator::global()->bounded(256));
        THostScreen::Script script;
        script.key = key;
        screen.setScript(script);
        host.startHost();
        host.registerKey(id, key);
        keyHandle = TMyEncryption::addOpenSSLKey(key);
        connection->fPeerHost = QStringLiteral("127.0.0.1");
        connection->fPort = host.port();
        connection->fSessionKeyHandle = keyHandle;
        connection->fLoggedOn = true;
        manager.addConnection(*connection);
    }
    ~THoldFixture() {
        host.shutdown();
        TMyEncryption::removeOpenSSLKey(keyHandle);
        GlobalViewer::ConnectionManager = nullptr;
        GlobalViewer::ContextManager = nullptr;
    }

    // The record leaves the store and is no longer logged on (as when the keep-alive rule gave
    // up on it); then more than the queue's bound of other objects follow it.
    void removeAndPushPastTheBound() {
        connection->fLoggedOn = false;
        QVERIFY(manager.deleteConnection(id));
        for (int i = 0; i < TConnectionManager::MaxRemovedObjects; ++i)
            manager.addToRemoved(*new TConnection);
    }
    // Whether the next removal frees the record.
    bool freedByNextRemoval() {
        manager.addToRemoved(*new TConnection);
        return deleted;
    }
    bool waitUntil(const std::function<bool()> &condition, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!condition() && !deadline.hasExpired())
            QTest::qWait(10);
        return condition();
    }
};

} // namespace

class TestConnectionManagerHolds : public QObject {
    Q_OBJECT

private slots:
    // Held from its creation; a thread that is never started lets go when it is deleted.
    void loginThreadHoldsItsRecord() {
        THoldFixture f;
        auto *thread = f.manager.createAndInitAuthThread(f.id, nullptr);
        f.removeAndPushPastTheBound();
        QVERIFY(!f.deleted);
        delete thread;
        QVERIFY(f.freedByNextRemoval());
    }

    void commandThreadHoldsItsRecord() {
        THoldFixture f;
        THostCommand::Script slow;
        slow.readyZeros = 1000; // 1000 * 20 ms: the exchange is still running below
        f.commands.setScript(slow);
        TCommandProcessorThread::sendMessage(f.id, 5, {}, {}, {}, {}, nullptr, nullptr);
        QVERIFY(f.waitUntil([&] {
            const QList<THostCommand::Record> records = f.commands.records();
            return !records.isEmpty() && records.last().readyZerosSent > 0;
        }));
        f.removeAndPushPastTheBound();
        QVERIFY(!f.deleted);
        QVERIFY(!f.commands.records().last().done);

        // Stopping the host ends the exchange and the thread.
        f.host.shutdown();
        QVERIFY(f.waitUntil([&] { return f.contexts.count() == 0; }));
        QVERIFY(f.waitUntil([&] { return f.freedByNextRemoval(); }));
    }

    void renderThreadHoldsItsRecord() {
        THoldFixture f;
        TRenderFrame frame;
        TRenderThread thread(f.id, &frame, f.manager, f.contexts);
        thread.start();
        QVERIFY(
            f.screen.waitFor([](const THostScreen::Record &r) { return !r.configAnswer.isEmpty(); }, 20000));
        f.removeAndPushPastTheBound();
        QVERIFY(!f.deleted);
        QVERIFY(thread.isRunning());

        thread.requestInterruption();
        QVERIFY(thread.wait(20000));
        QVERIFY(f.freedByNextRemoval());
    }
};

QTEST_MAIN(TestConnectionManagerHolds)
#include "tst_connectionmanager_holds.moc"
