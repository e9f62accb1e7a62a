// labels: peer slow
#include "foundation/net/tcpsocket.h"
#include "foundation/util/stopwait.h"
#include "peerserver.h"
#include "peerwire.h"
#include "testcerts.h"
#include "threadwakeups.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// "At once", with room for a loaded machine: each wait this bounds would otherwise take a
// read or connect time-out (10 s or more) or never end.
constexpr int PromptMs = 2000;

std::unique_ptr<TTCPSocket> socketTo(quint16 port) {
    auto socket = std::make_unique<TTCPSocket>();
    socket->fHost = QStringLiteral("127.0.0.1");
    socket->fPort = port;
    return socket;
}

// The input buffer without a connection: the test appends what a peer would have sent.
struct TFedBuffer : TMySocketBase {
    TFedBuffer() { fConnected = true; }
    void feed(const QByteArray &bytes) { appendInput(bytes); }
};

// Byte i of a long test stream, so any slip of an offset shows in the bytes read.
char streamByte(qint64 i) {
    return char((i * 7 + i / 251) & 0xff);
}

QByteArray streamBytes(qint64 from, qint64 length) {
    QByteArray bytes(int(length), Qt::Uninitialized);
    char *out = bytes.data();
    for (qint64 i = 0; i < length; ++i)
        out[i] = streamByte(from + i);
    return bytes;
}

// Stops and joins a test's thread when the test leaves early.
struct TStopAndJoin {
    void operator()(QThread *thread) const {
        TStopWait::requestStop(*thread);
        thread->wait();
        delete thread;
    }
};
using TTestThread = std::unique_ptr<QThread, TStopAndJoin>;

// A thread running f; with wakingStops, f runs as on a thread whose stops all come through
// TStopWait::requestStop, whose waits therefore sleep until they are woken.
TTestThread threadRunning(bool wakingStops, std::function<void()> f) {
    return TTestThread(QThread::create([wakingStops, f] {
        if (wakingStops) {
            const TStopWait::TWakingStops waking;
            f();
        } else {
            f();
        }
    }));
}

std::unique_ptr<TTCPSocket> connectedTo(TPeerServer &peer) {
    auto socket = socketTo(peer.port());
    socket->start();
    if (!socket->waitConnected(30000))
        return nullptr;
    return socket;
}

} // namespace

class TstTcpSocket : public QObject {
    Q_OBJECT
private slots:
    void integersFollowTheSwapFlag_data();
    void integersFollowTheSwapFlag();
    void exactReadsKeepTheRemainder();
    void readsKeepOrderWhileTheBufferFillsAndDrains();
    void smallReadsFromALargeBufferStayCheap_data();
    void smallReadsFromALargeBufferStayCheap();
    void readTimeoutCountsFromLastGrowth_data();
    void readTimeoutCountsFromLastGrowth();
    void stoppedSocketRefusesEverything();
    void connectTimesOutOnSilentHost();
    void refusedConnectFailsAtOnce();
    void peerCloseKeepsSentBytesThenFailsAtOnce();
    void stopEndsBlockedWaitsPromptly_data();
    void stopEndsBlockedWaitsPromptly();
    void quietWaitsSleepUntilWoken_data();
    void quietWaitsSleepUntilWoken();
    void sleepingWaitsWakeForWhatTheyWaitFor();
    void destructorReturnsWhileConnecting();
    void tlsCapturesPeerCertificate();
    void floodOfInputEndsConversation();
    void readLongerThanBufferBoundFailsAtOnce();
    void peerThatNeverReadsEndsConversation();
    void readsHaveAnOverallLimit_data();
    void readsHaveAnOverallLimit();
    void writesBeforeStopReachThePeer_data();
    void writesBeforeStopReachThePeer();
    void stopWithStalledPeerIsBounded_data();
    void stopWithStalledPeerIsBounded();
};

void TstTcpSocket::integersFollowTheSwapFlag_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("swap");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("int32 big-endian")
        << "i32" << qint64(0x01020304) << true << QByteArray::fromHex("01020304");
    QTest::newRow("int32 little-endian")
        << "i32" << qint64(0x01020304) << false << QByteArray::fromHex("04030201");
    QTest::newRow("int32 negative big") << "i32" << qint64(-2) << true << QByteArray::fromHex("fffffffe");
    QTest::newRow("int32 negative little") << "i32" << qint64(-2) << false << QByteArray::fromHex("feffffff");
    QTest::newRow("unsigned top bit big")
        << "u32" << qint64(0x80000001u) << true << QByteArray::fromHex("80000001");
    QTest::newRow("int64 big-endian")
        << "i64" << qint64(0x0102030405060708) << true << QByteArray::fromHex("0102030405060708");
    QTest::newRow("int64 little-endian")
        << "i64" << qint64(0x0102030405060708) << false << QByteArray::fromHex("0807060504030201");
    QTest::newRow("int64 negative little")
        << "i64" << qint64(-256) << false << QByteArray::fromHex("00ffffffffffffff");
}

// The peer sends the wire bytes; the socket reads them as a value and writes the same
// value back with the same flag; the peer must get the same bytes.
void TstTcpSocket::integersFollowTheSwapFlag() {
    QFETCH(QString, kind);
    QFETCH(qint64, value);
    QFETCH(bool, swap);
    QFETCH(QByteArray, wire);

    TPeerServer peer;
    peer.send(wire).expect(wire.size());
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);

    if (kind == "i64") {
        qint64 read = 0;
        QVERIFY(socket->readInt64(read, swap));
        QCOMPARE(read, value);
        QVERIFY(socket->writeInt64(read, swap));
    } else {
        int read = 0;
        QVERIFY(socket->readInt32(read, swap));
        QCOMPARE(read, int(qint32(quint32(value))));
        if (kind == "u32")
            QVERIFY(socket->writeInt32(unsigned(read), swap));
        else
            QVERIFY(socket->writeInt32(read, swap));
    }
    QVERIFY(peer.waitFinished());
    QVERIFY2(peer.succeeded(), qPrintable(peer.failure()));
    QCOMPARE(peer.received(), wire);
}

void TstTcpSocket::exactReadsKeepTheRemainder() {
    TPeerServer peer;
    peer.send("abcdefghijkl").goSilent();
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);

    QByteArray out = "stale";
    QVERIFY(socket->readData(0, out));
    QVERIFY(out.isEmpty());
    QVERIFY(socket->readData(5, out));
    QCOMPARE(out, QByteArray("abcde"));
    QVERIFY(socket->readData(7, out));
    QCOMPARE(out, QByteArray("fghijkl"));
    QVERIFY(!socket->readData(-1, out));
}

// Reads and appends of many sizes in turn, so the buffer is compacted at many points.
void TstTcpSocket::readsKeepOrderWhileTheBufferFillsAndDrains() {
    TFedBuffer buffer;
    QRandomGenerator random(77);
    qint64 fed = 0, read = 0;
    while (read < 8 * 1024 * 1024) {
        const qint64 chunk = random.bounded(1, 300000);
        buffer.feed(streamBytes(fed, chunk));
        fed += chunk;
        while (buffer.bufferedBytes() > 0 && random.bounded(8) != 0) {
            const qint64 want =
                qMin<qint64>(random.bounded(0, random.bounded(2) ? 20 : 70000), buffer.bufferedBytes());
            QByteArray out;
            QVERIFY(buffer.readData(want, out));
            QVERIFY2(out == streamBytes(read, want), qPrintable(QString::number(read)));
            read += want;
        }
        QCOMPARE(buffer.bufferedBytes(), fed - read);
    }
}

void TstTcpSocket::smallReadsFromALargeBufferStayCheap_data() {
    QTest::addColumn<bool>("trickle");
    QTest::newRow("reads only") << false;
    QTest::newRow("each read followed by 9 new bytes") << true;
}

// A peer that fills the buffer once and then trickles small headers must not make every small
// read (or every small arrival) move the whole buffer. The reads and arrivals themselves cost
// next to nothing; the fault moves 64 MiB per read, 50,000 times: minutes even on a fast
// machine. The bound sits between the two, far from both.
void TstTcpSocket::smallReadsFromALargeBufferStayCheap() {
    QFETCH(bool, trickle);
    constexpr qint64 size = 64 * 1024 * 1024;
    constexpr int reads = 50000;
    constexpr qint64 boundMs = 30000;
    TFedBuffer buffer;
    buffer.feed(streamBytes(0, size));
    // The first arrival grows the buffer once (a copy into fresh pages, slow on a loaded
    // machine); the fault is a move on every arrival, so the timing starts after it.
    if (trickle)
        buffer.feed(streamBytes(size, 9));

    QElapsedTimer timer;
    timer.start();
    int done = 0;
    for (; done < reads && timer.elapsed() < boundMs; ++done) {
        QByteArray out;
        QVERIFY(buffer.readData(9, out));
        if (done % 1000 == 0)
            QCOMPARE(out, streamBytes(done * 9, 9));
        if (trickle)
            buffer.feed(streamBytes(size + (done + 1) * 9, 9));
    }
    const qint64 took = timer.elapsed();
    QVERIFY2(done == reads && took < boundMs,
             qPrintable(QStringLiteral("%1 reads in %2 ms").arg(done).arg(took)));
    QCOMPARE(buffer.bufferedBytes(), trickle ? size + 9 : size - reads * 9);
}

// The reader waits for 8 bytes; 2 are there, 2 more come when the test says so, well into
// the wait. The read must fail a whole time-out after that growth, not after the call began.
void TstTcpSocket::readTimeoutCountsFromLastGrowth_data() {
    QTest::addColumn<bool>("wakingStops");
    QTest::newRow("reader that looks every 100 ms") << false;
    // It is not woken for the growth (half of what it waits for): it must learn of it when it
    // wakes for the time-out that would have been due without it.
    QTest::newRow("reader that sleeps until woken") << true;
}

void TstTcpSocket::readTimeoutCountsFromLastGrowth() {
    QFETCH(bool, wakingStops);
    std::atomic<bool> sendMore{false};
    TPeerServer peer;
    peer.send("ab")
        .custom([&sendMore](TPeerConnection &connection) {
            while (!sendMore)
                if (!connection.sleep(5))
                    return false;
            return connection.write("cd");
        })
        .goSilent();
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    QVERIFY(socket->checkForDataOnSource(30000));
    constexpr int readTimeout = 1000;
    socket->fReadTimeout = readTimeout;

    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> failedAt{-1};
    TTestThread reader = threadRunning(wakingStops, [&] {
        QByteArray out;
        if (!socket->readData(8, out) && out.isEmpty())
            failedAt = clock.elapsed();
    });
    reader->start();
    QTest::qWait(readTimeout * 6 / 10);
    const qint64 grewAfter = clock.elapsed(); // the growth comes after this
    sendMore = true;
    QVERIFY(reader->wait(15000));

    QVERIFY(failedAt >= 0);
    const qint64 sinceGrowth = failedAt - grewAfter;
    QVERIFY2(sinceGrowth >= readTimeout && sinceGrowth < readTimeout + 5000,
             qPrintable(QString::number(sinceGrowth)));
    QVERIFY(socket->fStopped);
    QVERIFY(socket->hasFailed());
    QCOMPARE(socket->bufferedBytes(), qint64(4));
}

// After a stop, bytes still buffered are not handed out and nothing is posted.
void TstTcpSocket::stoppedSocketRefusesEverything() {
    TPeerServer peer;
    peer.send("abcd").goSilent();
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    QVERIFY(socket->checkForDataOnSource(30000));

    socket->myTerminate();
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!socket->readData(4, out));
    QVERIFY(!socket->writeData("x"));
    QVERIFY(!socket->writeInt32(1, false));
    QVERIFY(!socket->checkForDataOnSource(10000));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!socket->hasFailed());
    QVERIFY(socket->wait(5000));
    QVERIFY(!socket->fConnected);
}

void TstTcpSocket::connectTimesOutOnSilentHost() {
    TBacklogFullListener silent;
    QVERIFY(silent.isValid());
    auto socket = socketTo(silent.port());
    socket->fConnectTimeout = 400;
    QElapsedTimer timer;
    timer.start();
    socket->start();
    QVERIFY(!socket->waitConnected(0)); // until the thread gives up
    const qint64 took = timer.elapsed();
    // The lowered time-out, not the default 10 s.
    QVERIFY2(took >= 400 && took < 400 + PromptMs, qPrintable(QString::number(took)));
    QVERIFY(socket->wait(5000));
    QVERIFY(!socket->fConnected);
}

void TstTcpSocket::refusedConnectFailsAtOnce() {
    quint16 port;
    {
        TPeerServer closed;
        QVERIFY(closed.startListening());
        port = closed.port();
        closed.stop();
    }
    auto socket = socketTo(port);
    QElapsedTimer timer;
    timer.start();
    socket->start();
    QVERIFY(!socket->waitConnected(0));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QByteArray out;
    QVERIFY(!socket->readData(1, out));
    QVERIFY(!socket->writeData("x"));
}

void TstTcpSocket::peerCloseKeepsSentBytesThenFailsAtOnce() {
    TPeerServer peer;
    peer.send("0123456789AB").close();
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    QVERIFY(peer.waitFinished());
    QTRY_VERIFY_WITH_TIMEOUT(socket->peerClosed(), 10000);

    QByteArray out;
    QVERIFY(socket->readData(4, out));
    QCOMPARE(out, QByteArray("0123"));
    QVERIFY(socket->readData(8, out));
    QCOMPARE(out, QByteArray("456789AB"));
    // A write after the close is taken and dropped; the close shows on the next read.
    QVERIFY(socket->writeData("late"));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!socket->readData(4, out));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(socket->fStopped);
    QVERIFY(socket->hasFailed());
    QVERIFY(!socket->writeData("late"));
}

namespace {

// A socket on which a wait blocks until something ends it: "connect" waits for a host that never
// accepts; "tls" for a TLS start the peer never answers; "read", "check" (for data) and "pause"
// (waitForEnd) wait on a connected socket whose peer stays silent.
struct TBlockedWait {
    explicit TBlockedWait(QString aWait) : wait(std::move(aWait)) {}

    QString wait;
    TPeerServer peer;
    std::unique_ptr<TBacklogFullListener> silentHost;
    std::unique_ptr<TTCPSocket> socket;

    bool open() {
        if (wait == "connect") {
            silentHost = std::make_unique<TBacklogFullListener>();
            if (!silentHost->isValid())
                return false;
            socket = socketTo(silentHost->port());
            socket->fConnectTimeout = 120000;
            socket->start();
            return true;
        }
        peer.goSilent();
        if (!peer.startListening())
            return false;
        socket = connectedTo(peer);
        if (socket && wait == "tls")
            socket->doHandshake();
        return socket != nullptr;
    }
    // Waits as the row says; true when the wait ended with what it waited for (a pause: ended
    // early).
    bool run() {
        QByteArray out;
        if (wait == "connect")
            return socket->waitConnected(60000);
        if (wait == "tls")
            return socket->waitForEncrypted(60000);
        if (wait == "read")
            return socket->readData(4, out);
        if (wait == "check")
            return socket->checkForDataOnSource(60000);
        return socket->waitForEnd(60000);
    }
};

} // namespace

void TstTcpSocket::stopEndsBlockedWaitsPromptly_data() {
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QString>("stop");
    // The wait of a reader whose stops all come through TStopWait::requestStop sleeps far longer
    // than PromptMs (TStopWait::SafetyNetMs): only being woken ends it in time.
    QTest::addColumn<bool>("wakingStops");
    const QStringList waits{"connect", "tls", "read", "check", "pause"};
    for (const QString &wait : waits) {
        if (wait != "pause") {
            QTest::addRow("%s, socket stopped", qPrintable(wait)) << wait << "terminate" << false;
            QTest::addRow("%s, reader interrupted", qPrintable(wait)) << wait << "interrupt" << false;
        }
        QTest::addRow("%s, sleeping reader, socket stopped", qPrintable(wait)) << wait << "terminate" << true;
        QTest::addRow("%s, sleeping reader, stop requested", qPrintable(wait)) << wait << "request" << true;
        QTest::addRow("%s, sleeping reader, socket thread ended", qPrintable(wait)) << wait << "exit" << true;
    }
    QTest::newRow("tls, sleeping reader, new deadline") << "tls"
                                                        << "deadline" << true;
    QTest::newRow("check, sleeping reader, new deadline") << "check"
                                                          << "deadline" << true;
}

// Default time-outs and a peer that never answers: only the stop can end the wait.
void TstTcpSocket::stopEndsBlockedWaitsPromptly() {
    QFETCH(QString, wait);
    QFETCH(QString, stop);
    QFETCH(bool, wakingStops);

    TBlockedWait blocked(wait);
    QVERIFY(blocked.open());
    TTCPSocket *socket = blocked.socket.get();
    std::atomic<bool> returned{false};
    std::atomic<bool> result{wait == "pause"};
    TTestThread reader = threadRunning(wakingStops, [&] {
        result = blocked.run();
        returned = true;
    });
    reader->start();
    QTest::qWait(300);
    QVERIFY(!returned);

    QElapsedTimer timer;
    timer.start();
    if (stop == "terminate")
        socket->myTerminate();
    else if (stop == "interrupt")
        reader->requestInterruption();
    else if (stop == "request")
        TStopWait::requestStop(*reader);
    else if (stop == "exit")
        socket->exit(0); // as an owner that replaces the socket
    else
        socket->setExchangeDeadline(1);
    QVERIFY(reader->wait(15000));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(returned);
    // A pause says whether it ended early; the other waits fail.
    QCOMPARE(bool(result), wait == "pause");
}

void TstTcpSocket::quietWaitsSleepUntilWoken_data() {
    QTest::addColumn<QString>("wait");
    QTest::newRow("connect") << "connect";
    QTest::newRow("tls") << "tls";
    QTest::newRow("read") << "read";
    QTest::newRow("data check") << "check";
    QTest::newRow("pause") << "pause";
}

// A wait for a peer that never answers, on a thread whose stops wake it, does not wake on its own
// (one that looked for a stop request every 10 to 100 ms would), and still ends at once when
// asked to.
void TstTcpSocket::quietWaitsSleepUntilWoken() {
    QFETCH(QString, wait);
    TBlockedWait blocked(wait);
    QVERIFY(blocked.open());
    std::atomic<qint64> tid{0};
    TTestThread reader = threadRunning(true, [&] {
        tid = ThreadWakeUps::currentTid();
        blocked.run();
    });
    reader->start();
    QTRY_VERIFY(tid != 0);
    QTest::qWait(200); // asleep by now
    const qint64 wakeUps = ThreadWakeUps::wakeUpsDuring({tid}, 1000).value(tid);
    QVERIFY2(wakeUps >= 0 && wakeUps <= 2,
             qPrintable(QStringLiteral("%1 wake-ups in a second").arg(wakeUps)));
    QVERIFY(reader->isRunning());

    QElapsedTimer timer;
    timer.start();
    TStopWait::requestStop(*reader);
    QVERIFY(reader->wait(15000));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
}

// A conversation on a thread whose waits sleep until woken (they look on their own only every
// TStopWait::SafetyNetMs): the connection, TLS and the peer's bytes each wake it at once.
void TstTcpSocket::sleepingWaitsWakeForWhatTheyWaitFor() {
    const TestCert &cert = TestCerts::shared();
    QVERIFY(!cert.isNull());
    TPeerServer peer;
    peer.startTls(cert).expect(5).send("world").goSilent();
    QVERIFY(peer.startListening());
    auto socket = socketTo(peer.port());
    QList<qint64> stepMs;
    QByteArray answer;
    TTestThread conversation = threadRunning(true, [&] {
        QElapsedTimer step;
        step.start();
        socket->start();
        if (!socket->waitConnected(60000))
            return;
        stepMs.append(step.restart());
        socket->doHandshake();
        if (!socket->waitForEncrypted(60000))
            return;
        stepMs.append(step.restart());
        QByteArray out;
        if (!socket->writeData("hello") || !socket->readData(5, out))
            return;
        stepMs.append(step.restart());
        answer = out;
    });
    conversation->start();
    QVERIFY(conversation->wait(60000));
    QCOMPARE(answer, QByteArray("world"));
    for (qint64 ms : stepMs)
        QVERIFY2(ms < PromptMs, qPrintable(QStringLiteral("a step took %1 ms").arg(ms)));
}

void TstTcpSocket::destructorReturnsWhileConnecting() {
    TBacklogFullListener silent;
    QVERIFY(silent.isValid());
    auto socket = socketTo(silent.port());
    socket->start(); // default 10000 ms connect time-out
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    socket.reset();
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
}

void TstTcpSocket::tlsCapturesPeerCertificate() {
    const TestCert &cert = TestCerts::shared();
    QVERIFY(!cert.isNull());
    TPeerServer peer;
    peer.startTls(cert).expect(5).send("world").goSilent();
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    QVERIFY(socket->realCertificate().isEmpty());

    socket->doHandshake();
    QVERIFY(socket->waitForEncrypted(30000));
    QCOMPARE(socket->realCertificate(), cert.certificatePem);
    QVERIFY(socket->writeData("hello"));
    QByteArray out;
    QVERIFY(socket->readData(5, out));
    QCOMPARE(out, QByteArray("world"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("hello"), 10000);
    QVERIFY2(peer.failure().isEmpty(), qPrintable(peer.failure()));
}

void TstTcpSocket::floodOfInputEndsConversation() {
    TPeerServer peer;
    peer.send(QByteArray(64 * 1024, 'x')).goSilent();
    QVERIFY(peer.startListening());
    auto socket = socketTo(peer.port());
    socket->fMaxInputSize = 4096;
    socket->start(); // the flood may end it before a waiter even sees it connected

    QTRY_VERIFY_WITH_TIMEOUT(socket->fStopped, 10000);
    QVERIFY(socket->hasFailed());
    QByteArray out;
    QVERIFY(!socket->readData(1, out));
    QVERIFY(socket->bufferedBytes() <= 4096);
    QVERIFY(socket->wait(2000));
}

void TstTcpSocket::readLongerThanBufferBoundFailsAtOnce() {
    TPeerServer peer;
    peer.goSilent();
    QVERIFY(peer.startListening());
    auto socket = socketTo(peer.port());
    socket->fMaxInputSize = 16;
    socket->start();
    QVERIFY(socket->waitConnected(30000));

    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    QVERIFY(!socket->readData(17, out));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(socket->hasFailed());
}

// A peer that takes nothing: small writes pile up until more than the bound waits to leave;
// then a write is refused and the socket stops, instead of growing without end.
void TstTcpSocket::peerThatNeverReadsEndsConversation() {
    TPeerServer peer;
    peer.custom([](TPeerConnection &connection) {
        connection.socket().setReadBufferSize(4096);
        return connection.sleep(60000);
    });
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    constexpr qint64 bound = 256 * 1024;
    socket->fMaxOutputSize = bound;

    const QByteArray chunk(4096, 'w');
    qint64 written = 0;
    // Far more than the system's buffers on both ends hold.
    while (written < qint64(256) * 1024 * 1024 && socket->writeData(chunk))
        written += chunk.size();
    QVERIFY2(written < qint64(256) * 1024 * 1024, qPrintable(QString::number(written)));
    QVERIFY(socket->fStopped);
    QVERIFY(socket->hasFailed());
    QVERIFY(socket->pendingOutput() <= bound + chunk.size());
    QVERIFY(!socket->writeData(chunk));
    QVERIFY(socket->wait(PromptMs));
    peer.stop();
}

// A peer that sends a byte now and then keeps each read alive under the read time-out alone;
// the read's overall limit ends it. A deadline set for the exchange ends it sooner.
void TstTcpSocket::readsHaveAnOverallLimit_data() {
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<int>("deadline"); // 0: none
    QTest::addColumn<int>("endsAfter");
    // 400 bytes: two read time-outs and 400 ms at the slowest rate a read waits for.
    QTest::newRow("two read time-outs") << 1000 << 0 << 2000 + 400 * 1000 / int(TMySocketBase::MinReadRate);
    QTest::newRow("exchange deadline") << 5000 << 700 << 700;
}

void TstTcpSocket::readsHaveAnOverallLimit() {
    QFETCH(int, readTimeout);
    QFETCH(int, deadline);
    QFETCH(int, endsAfter);
    TPeerServer peer;
    peer.custom([](TPeerConnection &connection) {
        while (connection.write("x"))
            if (!connection.sleep(100))
                return true;
        return true;
    });
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    socket->fReadTimeout = readTimeout;
    if (deadline > 0)
        socket->setExchangeDeadline(deadline);

    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // 400 bytes would take 40 s at this pace; the read time-out alone would never end it.
    QVERIFY(!socket->readData(400, out));
    const qint64 took = timer.elapsed();
    QVERIFY2(took >= endsAfter - 50 && took < endsAfter + 5000, qPrintable(QString::number(took)));
    QVERIFY(socket->hasFailed());
    QVERIFY(out.isEmpty());
    peer.stop();
}

void TstTcpSocket::writesBeforeStopReachThePeer_data() {
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("tls");
    QTest::newRow("terminate") << "terminate" << false;
    QTest::newRow("delete") << "delete" << false;
    QTest::newRow("owner exit") << "exit" << false;
    QTest::newRow("terminate, TLS") << "terminate" << true;
    QTest::newRow("delete, TLS") << "delete" << true;
}

// A burst of writes, the last words of the channel, then the socket is let go at once:
// every byte must still reach the peer, in order.
void TstTcpSocket::writesBeforeStopReachThePeer() {
    QFETCH(QString, stop);
    QFETCH(bool, tls);

    QByteArray expected;
    for (int i = 0; i < 200; ++i)
        expected += QByteArray(4096, char('a' + i % 26));
    expected += PeerWire::int32(0, PeerWire::BigEndian);

    TPeerServer peer;
    if (tls)
        peer.startTls(TestCerts::shared());
    peer.expect(expected.size()).goSilent();
    // Every byte must go, however slowly a loaded machine moves them (the peer waits as long
    // as the socket may); how long a stop may wait for them is stopWithStalledPeerIsBounded's
    // business.
    peer.setStepTimeout(30000);
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    socket->fStopFlushTimeout = 30000;
    if (tls) {
        socket->doHandshake();
        QVERIFY(socket->waitForEncrypted(30000));
    }

    for (int i = 0; i < 200; ++i)
        QVERIFY(socket->writeData(expected.mid(i * 4096, 4096)));
    QVERIFY(socket->writeInt32(0, true));
    if (stop == "terminate") {
        socket->myTerminate();
        QVERIFY(socket->wait(5000));
    } else if (stop == "exit") {
        socket->requestInterruption();
        socket->exit(0);
        QVERIFY(socket->wait(5000));
    }
    socket.reset();

    QVERIFY(peer.waitFinished());
    QVERIFY2(peer.failure().isEmpty(), qPrintable(peer.failure()));
    QCOMPARE(peer.received().size(), expected.size());
    QVERIFY(peer.received() == expected);
}

void TstTcpSocket::stopWithStalledPeerIsBounded_data() {
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("flushLimit");
    // A stop on request waits for the bytes, but no longer than the limit (the peer
    // would take them only after its stall). A failure or the peer's close ends the socket
    // without waiting, whatever the limit.
    QTest::newRow("terminate") << "terminate" << 300;
    QTest::newRow("delete") << "delete" << 300;
    QTest::newRow("read time-out") << "read time-out" << 180000;
    QTest::newRow("peer closed") << "peer closed" << 180000;
}

// The peer takes nothing while far more is written than the system can buffer.
void TstTcpSocket::stopWithStalledPeerIsBounded() {
    QFETCH(QString, stop);
    QFETCH(int, flushLimit);
    // A stop that waits for the stalled peer (or for the larger flush limit) takes minutes;
    // a bounded one takes the small limit plus the release of a 64 MiB write, which under
    // the sanitizers on a loaded machine can take several seconds.
    constexpr int stallMs = 180000;
    constexpr int bound = 30000;

    std::atomic<bool> written{false};
    TPeerServer peer;
    if (stop == "peer closed") {
        // Closes once the write has been handed over, never before.
        peer.custom([&written](TPeerConnection &connection) {
            while (!written)
                if (!connection.sleep(5))
                    return false;
            connection.close();
            return true;
        });
    } else {
        peer.custom([](TPeerConnection &connection) { return connection.sleep(stallMs); });
    }
    QVERIFY(peer.startListening());
    auto socket = connectedTo(peer);
    QVERIFY(socket);
    socket->fStopFlushTimeout = flushLimit;
    socket->fReadTimeout = 200;
    QVERIFY(socket->writeData(QByteArray(64 * 1024 * 1024, 'x')));
    written = true;

    QElapsedTimer timer;
    if (stop == "read time-out") {
        QByteArray out;
        QVERIFY(!socket->readData(1, out));
        QVERIFY(socket->hasFailed());
        timer.start();
        QVERIFY(socket->wait(2 * bound));
    } else if (stop == "peer closed") {
        QTRY_VERIFY_WITH_TIMEOUT(socket->peerClosed() || !socket->isRunning(), 60000);
        timer.start();
        socket->myTerminate();
        QVERIFY(socket->wait(2 * bound));
    } else if (stop == "terminate") {
        timer.start();
        socket->myTerminate();
        QVERIFY(socket->wait(2 * bound));
    } else {
        timer.start();
        socket.reset();
    }
    QVERIFY2(timer.elapsed() < bound, qPrintable(QString::number(timer.elapsed())));
    peer.stop();
}

QTEST_GUILESS_MAIN(TstTcpSocket)
#include "tst_tcpsocket.moc"
