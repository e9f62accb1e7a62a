// labels: peer
#include <QtTest>

#include "foundation/crypto/myencryption.h"
#include "foundation/net/iosynchronizer.h"
#include "foundation/net/msgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "framedpeer.h"
#include "peerwire.h"
#include "threadwakeups.h"

#include <QRandomGenerator>
#include <memory>

// The length-framed transport against the independent peer side over loopback.
namespace {

// Generous waits for what should happen at once, so a loaded machine does not fail a test;
// each is far below the time-outs (15 s reads, 30 s idle) a fault would run into.
constexpr int SettleMs = 10000;
constexpr int PromptMs = 3000;

const QByteArray KeyA(32, 'A');
const QByteArray KeyB(32, 'B');

QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A connected socket and a transport on it; the transport goes first, as its users do it.
struct Link {
    TTCPSocket socket;
    std::unique_ptr<TMsgTransportThread> transport;

    bool connect(const TFramedPeer &peer) {
        socket.fHost = QStringLiteral("127.0.0.1");
        socket.fPort = peer.port();
        socket.start();
        return socket.waitConnected(SettleMs);
    }
    bool open(const TFramedPeer &peer, unsigned key, int idleMs = TMsgTransportThread::DefaultIdleTimeout) {
        if (!connect(peer))
            return false;
        transport = std::make_unique<TMsgTransportThread>(socket, key);
        transport->setIdleTimeout(idleMs);
        transport->start();
        return transport->waitForInit();
    }
    // Polls read() until a record comes or ms pass.
    bool readRecord(int &code, QByteArray &data, int ms = SettleMs) {
        QElapsedTimer timer;
        timer.start();
        while (!transport->read(code, data)) {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(5);
        }
        return true;
    }
    ~Link() { transport.reset(); }
};

// Registers raw key bytes for the product side for the length of a test.
struct KeyHandle {
    explicit KeyHandle(const QByteArray &key) : handle(TMyEncryption::addOpenSSLKey(key)) {}
    ~KeyHandle() { TMyEncryption::removeOpenSSLKey(handle); }
    unsigned handle;
};

} // namespace

class TestMsgTransport : public QObject {
    Q_OBJECT
private slots:
    void carriesRecordsBothWays_data() {
        QTest::addColumn<bool>("enciphered");
        QTest::newRow("plain") << false;
        QTest::newRow("enciphered") << true;
    }
    void carriesRecordsBothWays() {
        QFETCH(bool, enciphered);
        KeyHandle key(KeyA);
        TFramedPeer peer;
        peer.setKey(enciphered ? KeyA : QByteArray());
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, enciphered ? key.handle : 0));

        const QByteArray big = randomBytes(300000);
        link.transport->send(1, "hello");
        link.transport->send(2, big);
        link.transport->send(-3, QByteArray());
        QVERIFY(peer.waitForRecords(3, SettleMs));
        const auto got = peer.records();
        QCOMPARE(got.at(0).code, 1);
        QCOMPARE(got.at(0).data, QByteArray("hello"));
        QCOMPARE(got.at(1).code, 2);
        QCOMPARE(got.at(1).data, big);
        QCOMPARE(got.at(2).code, -3);
        QVERIFY(got.at(2).data.isEmpty());

        peer.sendRecords({{10, "first"}, {11, big}});
        peer.sendRecords({{12, QByteArray()}});
        const QList<int> codes{10, 11, 12};
        const QList<QByteArray> data{"first", big, QByteArray()};
        for (int i = 0; i < codes.size(); ++i) {
            int code = 0;
            QByteArray bytes;
            QVERIFY(link.readRecord(code, bytes));
            QCOMPARE(code, codes.at(i));
            QCOMPARE(bytes, data.at(i));
        }
        QVERIFY(link.transport->isRunning());
        QCOMPARE(link.transport->error(), 0);
        QVERIFY2(peer.failure().isEmpty(), qPrintable(peer.failure()));
    }

    // Records queued before the writer's pass go out together; the peer sees one frame.
    void batchesQueuedRecordsIntoOneFrame() {
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.connect(peer));
        TIOSynchronizer synchronizer;
        TEndReport end;
        TMsgTransportThread::TOutputDataThread output(link.socket, &synchronizer, 0, end);
        output.queueRecord(1, "one");
        output.queueRecord(2, "two");
        output.start();
        QVERIFY(peer.waitForRecords(2, SettleMs));
        output.queueRecord(3, "three");
        QVERIFY(peer.waitForRecords(3, SettleMs));
        output.requestInterruption();
        output.wake();
        QVERIFY(output.wait(SettleMs));
        const auto got = peer.records();
        QCOMPARE(got.at(0).frame, 0);
        QCOMPARE(got.at(1).frame, 0);
        QCOMPARE(got.at(1).data, QByteArray("two"));
        QCOMPARE(got.at(2).frame, 1);
        QCOMPARE(peer.dataFramesReceived(), 2);
    }

    void returnsASplitRecordOnlyAfterItsLastFrame() {
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0));
        const QByteArray record = TFramedPeer::recordBytes(7, "split across two frames");
        peer.sendRaw(TFramedPeer::frameBytes(TFramedPeer::seal(record.left(16), {})));
        QThread::msleep(300);
        int code = 0;
        QByteArray data;
        QVERIFY(!link.transport->read(code, data));
        peer.sendRaw(TFramedPeer::frameBytes(TFramedPeer::seal(record.mid(16), {})));
        QVERIFY(link.readRecord(code, data));
        QCOMPARE(code, 7);
        QCOMPARE(data, QByteArray("split across two frames"));
    }

    // Keep-alives from the peer hold the idle limit off; the transport's own keep-alives reach
    // the peer when it has nothing to send. The first comes after about 2.2 s, past the lowered
    // idle limit, so only the peer's keep-alives can have kept the link open until then.
    void keepAlivesKeepAnIdleLinkOpen() {
        TFramedPeer peer;
        peer.setKeepAliveInterval(100);
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0, 1500));
        QTRY_VERIFY_WITH_TIMEOUT(peer.keepAlivesReceived() >= 1, SettleMs);
        QVERIFY(link.transport->isRunning());
        QCOMPARE(link.transport->error(), 0);
        QCOMPARE(peer.dataFramesReceived(), 0);
        peer.sendRecords({{5, "still here"}});
        int code = 0;
        QByteArray data;
        QVERIFY(link.readRecord(code, data));
        QCOMPARE(data, QByteArray("still here"));
    }

    void endsOnBrokenInput_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("thenClose");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("error");
        const int idle = TMsgTransportThread::DefaultIdleTimeout;
        // The payload of an over-long frame is never sent: the header alone must end the link.
        QTest::newRow("frame length limit+1")
            << PeerWire::int64(TFramedWire::MaxFrameLength + 1, PeerWire::BigEndian) << false << idle
            << int(TFramedWire::FrameTooLong);
        QTest::newRow("negative frame length")
            << QByteArray(8, '\xff') << false << idle << int(TFramedWire::FrameTooLong);
        QTest::newRow("payload not zlib") << TFramedPeer::frameBytes("definitely not zlib") << false << idle
                                          << int(TFramedWire::CodecFailed);
        QTest::newRow("negative record length")
            << TFramedPeer::frameBytes(TFramedPeer::seal(TFramedPeer::recordHeader(3, -1), {})) << false
            << idle << int(TFramedWire::RecordMalformed);
        QTest::newRow("close inside a frame") << PeerWire::int64(100, PeerWire::BigEndian) + "abc" << true
                                              << idle << int(TMsgTransportThread::SocketFailed);
        QTest::newRow("silent peer") << QByteArray() << false << 500 << int(TMsgTransportThread::IdleTimeout);
    }
    void endsOnBrokenInput() {
        QFETCH(QByteArray, input);
        QFETCH(bool, thenClose);
        QFETCH(int, idleMs);
        QFETCH(int, error);
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0, idleMs));
        int code = 0;
        QByteArray data;
        // Started before the last frame header can arrive, so an idle limit is never met early.
        QElapsedTimer timer;
        timer.start();
        peer.sendRecords({{1, "before"}});
        QVERIFY(link.readRecord(code, data));
        if (!input.isEmpty())
            peer.sendRaw(input);
        if (thenClose)
            peer.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.transport->isFinished(), SettleMs);
        QCOMPARE(link.transport->error(), error);
        if (idleMs < TMsgTransportThread::DefaultIdleTimeout)
            QVERIFY2(timer.elapsed() >= idleMs - 10, qPrintable(QString::number(timer.elapsed())));
        // An ended transport hands nothing out and takes nothing in.
        QVERIFY(!link.transport->read(code, data));
        link.transport->send(2, "after");
    }

    // Whichever thread notices a close by the peer first (the reader waiting between frames, or
    // the writer sending), the transport ends with the same code.
    void peerCloseEndsWithOneCode_data() {
        QTest::addColumn<bool>("busyWriter");
        QTest::newRow("idle link") << false;
        QTest::newRow("writer sending") << true;
    }
    void peerCloseEndsWithOneCode() {
        QFETCH(bool, busyWriter);
        for (int round = 0; round < 3; ++round) {
            TFramedPeer peer;
            QVERIFY(peer.startListening());
            Link link;
            QVERIFY(link.open(peer, 0));
            peer.sendRecords({{1, "last words"}});
            int code = 0;
            QByteArray data;
            QVERIFY(link.readRecord(code, data));

            std::atomic<bool> stopWriting{false};
            std::unique_ptr<QThread> writer(QThread::create([&] {
                while (!stopWriting) {
                    link.transport->send(2, QByteArray(1000, 'w'));
                    QThread::msleep(2);
                }
            }));
            if (busyWriter)
                writer->start();
            peer.closeConnection();
            QTRY_VERIFY_WITH_TIMEOUT(link.transport->isFinished(), SettleMs);
            stopWriting = true;
            writer->wait();
            QCOMPARE(link.transport->error(), int(TMsgTransportThread::SocketFailed));
        }
    }

    void wrongKeyEndsWithCipherError() {
        KeyHandle productKey(KeyB);
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, productKey.handle));
        // Without an authentication tag a wrong key passes the padding check now and then; send an
        // envelope on which it fails, as nearly every one does.
        const QByteArray packed = TFramedPeer::seal(TFramedPeer::recordBytes(1, "secret"), {});
        QByteArray enveloped;
        for (QByteArray plain;;) {
            QVERIFY(TFramedPeer::envelope(KeyA, packed, enveloped));
            if (!TFramedPeer::unenvelope(KeyB, enveloped, plain))
                break;
        }
        peer.sendRaw(TFramedPeer::frameBytes(enveloped));
        QTRY_VERIFY_WITH_TIMEOUT(link.transport->isFinished(), SettleMs);
        QCOMPARE(link.transport->error(), int(TFramedWire::CipherFailed));
    }

    void switchesKeyWhileRunning() {
        KeyHandle key(KeyA);
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0));
        link.transport->send(1, "plain");
        QVERIFY(peer.waitForRecords(1, SettleMs));

        peer.setKey(KeyA);
        link.transport->setKeyHandle(key.handle);
        QThread::msleep(1000); // the change reaches the data threads within 100 ms
        link.transport->send(2, "enciphered");
        QVERIFY(peer.waitForRecords(2, SettleMs));
        QCOMPARE(peer.records().at(1).data, QByteArray("enciphered"));
        peer.sendRecords({{3, "back"}});
        int code = 0;
        QByteArray data;
        QVERIFY(link.readRecord(code, data));
        QCOMPARE(data, QByteArray("back"));
        QVERIFY2(peer.failure().isEmpty(), qPrintable(peer.failure()));
    }

    void isSafeToUseWhenNotRunning() {
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.connect(peer));
        link.transport = std::make_unique<TMsgTransportThread>(link.socket, 0);
        QCOMPARE(link.transport->idleTimeout(), 30000);
        int code = 0;
        QByteArray data;
        link.transport->send(1, "too early");
        QVERIFY(!link.transport->read(code, data));
        QVERIFY(!link.transport->waitForInit());

        link.transport->start();
        QVERIFY(link.transport->waitForInit());
        peer.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.transport->isFinished(), SettleMs);
        link.transport->send(2, "too late");
        QVERIFY(!link.transport->read(code, data));
        QCOMPARE(peer.dataFramesReceived(), 0);
    }

    // An idle link (the peer sends nothing, nothing is queued): the reader sleeps until a frame
    // or its idle limit, the writer until its keep-alive (every 2.2 s), the controller until a
    // data thread ends. None wakes on its own to look for a stop request, and a stop still ends
    // all three at once.
    void idleTransportSleeps() {
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0, 60000));
        const QStringList names{"MsgTransport", "MsgTransportIn", "MsgTransportOut"};
        QList<qint64> tids;
        for (const QString &name : names) {
            QTRY_COMPARE(ThreadWakeUps::threadsNamed(name).size(), 1);
            tids += ThreadWakeUps::threadsNamed(name);
        }
        QThread::msleep(200); // asleep by now
        QCOMPARE(ThreadWakeUps::overWakeUpsInASecond(names, tids, 2), QString());
        QVERIFY(link.transport->isRunning());
        QElapsedTimer timer;
        timer.start();
        link.transport.reset();
        QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    }

    // A reader waiting for a frame, or blocked inside one, lets go within about 100 ms of a stop
    // or a destruction.
    void stopsPromptly_data() {
        QTest::addColumn<bool>("insideFrame");
        QTest::addColumn<bool>("stopSocket");
        QTest::newRow("idle, transport destroyed") << false << false;
        QTest::newRow("inside a frame, transport destroyed") << true << false;
        QTest::newRow("inside a frame, socket stopped") << true << true;
    }
    void stopsPromptly() {
        QFETCH(bool, insideFrame);
        QFETCH(bool, stopSocket);
        TFramedPeer peer;
        QVERIFY(peer.startListening());
        Link link;
        QVERIFY(link.open(peer, 0));
        if (insideFrame)
            peer.sendRaw(PeerWire::int64(4096, PeerWire::BigEndian) + "half a frame");
        QThread::msleep(300);
        QVERIFY(link.transport->isRunning());
        QElapsedTimer timer;
        timer.start();
        if (stopSocket) {
            link.socket.myTerminate();
            QVERIFY(link.transport->wait(SettleMs));
            QCOMPARE(link.transport->error(), int(TMsgTransportThread::SocketFailed));
        } else {
            link.transport.reset();
        }
        QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestMsgTransport)
#include "tst_msgtransport.moc"
