// labels: peer
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "peerwire.h"
#include "testcerts.h"
#include "threadwakeups.h"
#include "tlsturnpeer.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>

using Turn = TOpenSSLMsgTransportThread::TurnResult;
using Items = QList<QByteArray>;
Q_DECLARE_METATYPE(TOpenSSLMsgTransportThread::TurnResult)

namespace {

// "At once", with room for a loaded machine: each wait this bounds would otherwise take a
// read or TLS time-out (10 s or more).
constexpr int PromptMs = 5000;

// The transport over a product socket, against the independent stand-in peer.
struct Channel {
    TTlsTurnPeer peer;
    std::unique_ptr<TTCPSocket> socket;
    std::unique_ptr<TOpenSSLMsgTransportThread> transport;
    qint64 maxTurnBytes = TOpenSSLMsgTransportThread::MaxTurnBytes;

    bool open(int readTimeout = TMySocketBase::DefaultReadTimeout,
              int tlsTimeout = TOpenSSLMsgTransportThread::DefaultTlsTimeout, int openingDeadline = 0) {
        if (!peer.startListening())
            return false;
        socket = std::make_unique<TTCPSocket>();
        socket->fHost = QStringLiteral("127.0.0.1");
        socket->fPort = peer.port();
        socket->fReadTimeout = readTimeout;
        socket->start();
        if (!socket->waitConnected(10000))
            return false;
        if (openingDeadline > 0)
            socket->setExchangeDeadline(openingDeadline);
        QByteArray none;
        transport = std::make_unique<TOpenSSLMsgTransportThread>(*socket, false, none, none);
        transport->fTlsTimeout = tlsTimeout;
        transport->fMaxTurnBytes = maxTurnBytes;
        transport->start();
        return true;
    }
    bool waitReady(int ms = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!transport->fReady) {
            if (transport->isFinished() || timer.elapsed() > ms)
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    Items readAll() {
        Items items;
        QByteArray item;
        while (transport->readMsg(item))
            items.append(item);
        return items;
    }
    ~Channel() {
        transport.reset();
        if (socket)
            socket->myTerminate();
        socket.reset();
    }
};

QByteArray lengthOnlyDataTurn(qint64 length) {
    return TTlsTurnPeer::commandTurn(10) + PeerWire::int64(length, PeerWire::LittleEndian);
}

} // namespace

class TstOpenSslMsgTransport : public QObject {
    Q_OBJECT
private slots:
    void readsPeerTurnFromPlainBytes_data();
    void readsPeerTurnFromPlainBytes();
    void ownTurnMatchesPeerEncoding();
    void exchangesVersionsFirstAfterTls();
    void carriesItemsBothWays();
    void byeEndsCleanlyKeepingItems();
    void unknownCommandCountsAsNothing();
    void refusesBadItemLength_data();
    void refusesBadItemLength();
    void endlessTurnIsHandedOverAndCut();
    void lostPeerEndsWithError_data();
    void lostPeerEndsWithError();
    void tlsTimeoutGivesError20();
    void openingDeadlineEndsWhenReady();
    void pacingSlowsWhenIdleAndRecoversOnData();
    void idlePausesSleep();
    void sendIsSafeOutsideALiveChannel();
    void destructorReturnsPromptly_data();
    void destructorReturnsPromptly();
};

void TstOpenSslMsgTransport::readsPeerTurnFromPlainBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("maxTurnBytes");
    QTest::addColumn<int>("maxTurnItems");
    QTest::addColumn<Turn>("result");
    QTest::addColumn<Items>("items");

    const auto le64 = [](qint64 v) { return PeerWire::int64(v, PeerWire::LittleEndian); };
    const QByteArray data = TTlsTurnPeer::commandTurn(10);
    const qint64 bytes = TOpenSSLMsgTransportThread::MaxTurnBytes;
    const int items = TOpenSSLMsgTransportThread::MaxTurnItems;
    const qint64 maxItem = TOpenSSLMsgTransportThread::MaxItemLength;

    QTest::newRow("nothing") << TTlsTurnPeer::commandTurn(20) << bytes << items << Turn::Nothing << Items();
    QTest::newRow("unknown command") << TTlsTurnPeer::commandTurn(77) << bytes << items << Turn::Nothing
                                     << Items();
    QTest::newRow("bye") << TTlsTurnPeer::commandTurn(30) << bytes << items << Turn::Bye << Items();
    QTest::newRow("two items") << TTlsTurnPeer::dataTurn({"a", "bcd"}) << bytes << items << Turn::Data
                               << Items{"a", "bcd"};
    QTest::newRow("data without items")
        << TTlsTurnPeer::dataTurn({}) << bytes << items << Turn::Data << Items();
    QTest::newRow("negative length") << data + le64(-1) << bytes << items << Turn::BadLength << Items();
    QTest::newRow("length over limit")
        << data + le64(maxItem + 1) << bytes << items << Turn::BadLength << Items();
    QTest::newRow("largest length, bytes missing")
        << data + le64(maxItem) << bytes << items << Turn::Failed << Items();
    QTest::newRow("item cut short keeps earlier items")
        << data + PeerWire::block64("a", PeerWire::LittleEndian) + le64(5) + "xy" << bytes << items
        << Turn::Failed << Items{"a"};
    QTest::newRow("no end marker") << data + PeerWire::block64("a", PeerWire::LittleEndian) << bytes << items
                                   << Turn::Failed << Items{"a"};
    QTest::newRow("command cut short")
        << QByteArray::fromHex("0a00") << bytes << items << Turn::Failed << Items();
    QTest::newRow("empty") << QByteArray() << bytes << items << Turn::Failed << Items();

    // What one turn may carry, with the bounds lowered to a few bytes and items.
    QTest::newRow("bytes at the turn bound")
        << TTlsTurnPeer::dataTurn({"abc", "de"}) << qint64(5) << items << Turn::Data << Items{"abc", "de"};
    QTest::newRow("bytes over the turn bound, earlier items kept")
        << TTlsTurnPeer::dataTurn({"abc", "def"}) << qint64(5) << items << Turn::TooLarge << Items{"abc"};
    QTest::newRow("items at the turn bound")
        << TTlsTurnPeer::dataTurn({"1", "2", "3"}) << bytes << 3 << Turn::Data << Items{"1", "2", "3"};
    QTest::newRow("items over the turn bound") << TTlsTurnPeer::dataTurn({"1", "2", "3", "4"}) << bytes << 3
                                               << Turn::TooLarge << Items{"1", "2", "3"};
    QTest::newRow("a bad length is refused as such within a full turn")
        << data + PeerWire::block64("abc", PeerWire::LittleEndian) + le64(-1) << qint64(3) << items
        << Turn::BadLength << Items{"abc"};
}

// Each item reaches the sink as soon as it is read: the list it fills is the one checked,
// whatever the turn's end.
void TstOpenSslMsgTransport::readsPeerTurnFromPlainBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, maxTurnBytes);
    QFETCH(int, maxTurnItems);
    QFETCH(Turn, result);
    QFETCH(Items, items);

    TBufferWireSource source(bytes);
    Items read;
    const auto deliver = [&read](QByteArray &item) { read.append(item); };
    QCOMPARE(TOpenSSLMsgTransportThread::readPeerTurn(source, deliver, maxTurnBytes, maxTurnItems), result);
    QCOMPARE(read, items);
}

void TstOpenSslMsgTransport::ownTurnMatchesPeerEncoding() {
    QCOMPARE(TOpenSSLMsgTransportThread::encodeOwnTurn({}), QByteArray::fromHex("14000000"));
    const Items items{"x", QByteArray(300, 'y')};
    QCOMPARE(TOpenSSLMsgTransportThread::encodeOwnTurn(items), TTlsTurnPeer::dataTurn(items));
}

void TstOpenSslMsgTransport::exchangesVersionsFirstAfterTls() {
    Channel channel;
    channel.peer.setVersion(12345);
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());

    QTRY_VERIFY_WITH_TIMEOUT(channel.peer.versionReceived(), 10000);
    QCOMPARE(channel.peer.firstBytesAfterTls(), QByteArray::fromHex("6a120100")); // 70250
    QCOMPARE(int(channel.transport->fPeerVersion), 12345);
    QCOMPARE(channel.transport->realCertificate(), TestCerts::shared().certificatePem);
}

void TstOpenSslMsgTransport::carriesItemsBothWays() {
    Channel channel;
    channel.peer.queueItems({"to client 1", QByteArray(70000, 'z')});
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());

    QByteArray one = "to peer 1", empty, two(100000, 'q');
    channel.transport->sendMsg(one);
    channel.transport->sendMsg(empty);
    channel.transport->sendMsg(two);

    Items received;
    QTRY_VERIFY_WITH_TIMEOUT((received += channel.readAll(), received.size() == 2), 10000);
    QCOMPARE(received, (Items{"to client 1", QByteArray(70000, 'z')}));
    QTRY_COMPARE_WITH_TIMEOUT(channel.peer.clientItems(), (Items{one, two}), 10000);
    QVERIFY(channel.transport->isRunning());
    QCOMPARE(int(channel.transport->fError), 0);
}

void TstOpenSslMsgTransport::byeEndsCleanlyKeepingItems() {
    Channel channel;
    channel.peer.queueRawTurn(TTlsTurnPeer::dataTurn({"last words"}));
    channel.peer.queueRawTurn(TTlsTurnPeer::commandTurn(30));
    QVERIFY(channel.open());
    QVERIFY(channel.transport->wait(20000));

    QVERIFY(channel.transport->fReady);
    QCOMPARE(int(channel.transport->fError), 0);
    QCOMPARE(channel.readAll(), Items{"last words"});
}

void TstOpenSslMsgTransport::unknownCommandCountsAsNothing() {
    Channel channel;
    channel.peer.queueRawTurn(TTlsTurnPeer::commandTurn(77));
    channel.peer.queueRawTurn(TTlsTurnPeer::dataTurn({"after"}));
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());

    Items received;
    QTRY_VERIFY_WITH_TIMEOUT((received += channel.readAll(), !received.isEmpty()), 10000);
    QCOMPARE(received, Items{"after"});
    QVERIFY(channel.transport->isRunning());
    QCOMPARE(int(channel.transport->fError), 0);
}

void TstOpenSslMsgTransport::refusesBadItemLength_data() {
    QTest::addColumn<qint64>("length");
    QTest::newRow("negative") << qint64(-5);
    QTest::newRow("one over the limit") << TOpenSSLMsgTransportThread::MaxItemLength + 1;
    QTest::newRow("huge") << std::numeric_limits<qint64>::max();
}

// Ends at once (no wait for bytes that will never come) and reports the failure.
void TstOpenSslMsgTransport::refusesBadItemLength() {
    QFETCH(qint64, length);
    Channel channel;
    channel.peer.queueRawTurn(lengthOnlyDataTurn(length));
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(channel.transport->wait(20000));
    QVERIFY2(timer.elapsed() < PromptMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(int(channel.transport->fError), int(TOpenSSLMsgTransportThread::ErrReadWrite));
}

// A peer that opens a DATA turn and never closes it: the user gets the items while the turn
// is still open, and the transport ends with 10 once the turn holds more than its bound,
// instead of buffering for as long as the peer sends.
void TstOpenSslMsgTransport::endlessTurnIsHandedOverAndCut() {
    constexpr int itemSize = 64 * 1024;
    // The bound lowered from the default (100 MiB, which takes a minute through TLS under
    // the sanitizers on a loaded machine) to 8 MiB; the cut works alike.
    constexpr qint64 bound = 8 * 1024 * 1024;
    {
        TTCPSocket socket;
        QByteArray none;
        QCOMPARE(TOpenSSLMsgTransportThread(socket, false, none, none).fMaxTurnBytes, PeerBounds::MaxBlock);
    }
    Channel channel;
    channel.peer.setEndlessItems(itemSize);
    channel.maxTurnBytes = bound;
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());

    qint64 received = 0;
    bool receivedWhileRunning = false;
    QElapsedTimer timer;
    timer.start();
    // A turn that is never cut runs until this deadline.
    while (!channel.transport->isFinished() && timer.elapsed() < 120000) {
        for (const QByteArray &item : channel.readAll())
            received += item.size();
        receivedWhileRunning = receivedWhileRunning || (received > 0 && channel.transport->isRunning());
        QThread::msleep(5);
    }
    for (const QByteArray &item : channel.readAll())
        received += item.size();
    QVERIFY2(channel.transport->isFinished(), qPrintable(QStringLiteral("%1 bytes taken in").arg(received)));
    QCOMPARE(int(channel.transport->fError), int(TOpenSSLMsgTransportThread::ErrReadWrite));
    QVERIFY(receivedWhileRunning);
    QVERIFY2(received <= bound && received > bound - 2 * itemSize, qPrintable(QString::number(received)));
}

void TstOpenSslMsgTransport::lostPeerEndsWithError_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("peer closes after two turns") << false;
    QTest::newRow("peer silent after TLS, lowered read time-out") << true;
}

void TstOpenSslMsgTransport::lostPeerEndsWithError() {
    QFETCH(bool, silent);
    Channel channel;
    if (silent)
        channel.peer.setSilentAfterTls(true);
    else
        channel.peer.setCloseAfterTurns(2);
    // The default read time-out (15 s) would fail the close case if the close were
    // only noticed through it.
    QVERIFY(channel.open(silent ? 400 : TMySocketBase::DefaultReadTimeout));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(channel.transport->wait(20000));
    QVERIFY2(timer.elapsed() < 400 + PromptMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(int(channel.transport->fError), int(TOpenSSLMsgTransportThread::ErrReadWrite));
    QCOMPARE(bool(channel.transport->fReady), !silent);
}

void TstOpenSslMsgTransport::tlsTimeoutGivesError20() {
    Channel channel;
    channel.peer.setNoTls(true);
    QVERIFY(channel.open(TMySocketBase::DefaultReadTimeout, 400));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(channel.transport->wait(20000));
    // The lowered TLS time-out, not the default 10 s.
    QVERIFY2(timer.elapsed() < 400 + PromptMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(int(channel.transport->fError), int(TOpenSSLMsgTransportThread::ErrTls));
    QVERIFY(!channel.transport->fReady);
}

// The client turns every ~10 ms while the peer sent DATA within the last second, every
// ~310 ms after 1 s and every ~610 ms after 2 s; any DATA (even without items) makes it
// fast again. Times are taken on the peer side. The lower bounds are the pauses themselves;
// the upper ones leave room for a loaded machine while still telling the three paces apart.
// A deadline set for the channel's opening bounds TLS and the version exchange only: a ready
// channel (a login waiting for its user) runs on past it.
void TstOpenSslMsgTransport::openingDeadlineEndsWhenReady() {
    Channel channel;
    QVERIFY(
        channel.open(TMySocketBase::DefaultReadTimeout, TOpenSSLMsgTransportThread::DefaultTlsTimeout, 3000));
    QVERIFY(channel.waitReady());
    QCOMPARE(channel.socket->exchangeTimeLeft(), qint64(-1));
    QTest::qWait(3500);
    QByteArray item = "after the deadline";
    channel.transport->sendMsg(item);
    QTRY_COMPARE_WITH_TIMEOUT(channel.peer.clientItems(), Items{item}, 10000);
    QVERIFY(channel.transport->isRunning());
    QCOMPARE(int(channel.transport->fError), 0);
}

void TstOpenSslMsgTransport::pacingSlowsWhenIdleAndRecoversOnData() {
    Channel channel;
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());
    QTest::qWait(3100);
    channel.peer.queueRawTurn(TTlsTurnPeer::dataTurn({}));
    QTest::qWait(1300);

    const auto turns = channel.peer.clientTurns();
    QVERIFY(turns.size() > 10);
    // With nothing queued the client says NOTHING in every turn.
    QVERIFY(std::all_of(turns.begin(), turns.end(), [](const auto &turn) { return turn.command == 20; }));
    const qint64 t0 = turns.first().atMs;
    QList<qint64> fast, mid, slow, recovered;
    bool slowSeen = false;
    for (int i = 1; i < turns.size(); ++i) {
        const qint64 start = turns[i - 1].atMs - t0, gap = turns[i].atMs - turns[i - 1].atMs;
        if (start + gap < 900)
            fast.append(gap);
        else if (start > 1100 && start + gap < 1900)
            mid.append(gap);
        else if (start > 2100 && gap > 450)
            slow.append(gap), slowSeen = true;
        else if (slowSeen && start > 3100 && gap < 450)
            recovered.append(gap);
    }
    auto median = [](QList<qint64> v) {
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? -1 : v[v.size() / 2];
    };
    const QString figures = QStringLiteral("fast %1 mid %2 slow %3 recovered %4")
                                .arg(median(fast))
                                .arg(median(mid))
                                .arg(median(slow))
                                .arg(median(recovered));
    QVERIFY2(fast.size() >= 10 && median(fast) < 150, qPrintable(figures));
    QVERIFY2(mid.size() >= 1 && median(mid) >= 290 && median(mid) < 560, qPrintable(figures));
    QVERIFY2(slow.size() >= 1 && median(slow) >= 590 && median(slow) < 1000, qPrintable(figures));
    QVERIFY2(recovered.size() >= 5 && median(recovered) < 150, qPrintable(figures));
}

// In the long idle pauses the thread wakes for its turns (about every 620 ms) and the peer's
// answers, not to look for a stop request every few milliseconds.
void TstOpenSslMsgTransport::idlePausesSleep() {
    Channel channel;
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());
    QTRY_COMPARE(ThreadWakeUps::threadsNamed("TlsTransport").size(), 1);
    const qint64 tid = ThreadWakeUps::threadsNamed("TlsTransport").first();
    QTest::qWait(2300); // into the long idle pauses
    const qint64 wakeUps = ThreadWakeUps::wakeUpsDuring({tid}, 1000).value(tid);
    // Two turns at most, each woken by its pause's end, the peer's answer and at most one more.
    QVERIFY2(wakeUps >= 0 && wakeUps <= 8,
             qPrintable(QStringLiteral("%1 wake-ups in a second").arg(wakeUps)));
    QVERIFY(channel.transport->isRunning());
}

void TstOpenSslMsgTransport::sendIsSafeOutsideALiveChannel() {
    Channel channel;
    channel.peer.queueRawTurn(TTlsTurnPeer::commandTurn(30));
    QVERIFY(channel.open());
    QVERIFY(channel.transport->wait(20000));
    QByteArray item = "after the end";
    channel.transport->sendMsg(item);
    QVERIFY(!channel.readAll().size());

    TTCPSocket unconnected;
    QByteArray none;
    TOpenSSLMsgTransportThread unstarted(unconnected, false, none, none);
    unstarted.sendMsg(item);
    QVERIFY(!unstarted.readMsg(item));
    QVERIFY(item.isEmpty());
}

void TstOpenSslMsgTransport::destructorReturnsPromptly_data() {
    QTest::addColumn<bool>("insideTurn");
    QTest::addColumn<int>("bound");
    // Idle: inside a 610 ms pause, which must not be slept to its end.
    QTest::newRow("idle, in the long pauses") << false << 500;
    // Blocked in a read of an item the peer never finishes (a 15 s read time-out).
    QTest::newRow("reading a turn the peer never finishes") << true << PromptMs;
}

void TstOpenSslMsgTransport::destructorReturnsPromptly() {
    QFETCH(bool, insideTurn);
    QFETCH(int, bound);
    Channel channel;
    channel.peer.setStepTimeout(60000);
    if (insideTurn)
        channel.peer.queueRawTurn(lengthOnlyDataTurn(100) + "abc");
    QVERIFY(channel.open());
    QVERIFY(channel.waitReady());
    QTest::qWait(2300); // into the long idle pauses, or well into the stalled turn
    QVERIFY(channel.transport->isRunning());
    QElapsedTimer timer;
    timer.start();
    channel.transport.reset();
    QVERIFY2(timer.elapsed() < bound, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TstOpenSslMsgTransport)
#include "tst_opensslmsgtransport.moc"
