// labels: peer
// Channel opening against the stand-in host and relay: direct and relayed openings, the
// bytes the host saw, redirects, reply bounds, probes and the switch to a direct socket,
// the key proof, and the registry of contexts.
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/tickcount.h"
#include "idstaterelay.h"
#include "peerserver.h"
#include "peerwire.h"
#include "remote/channel/checkdirectipthread.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/idstate/checkidstatethread.h"
#include "standinhost.h"
#include "standinrelay.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The peer id that startRelayedHost registers on the relay and Peer::relayed puts in the
// connection; relay hellos are compared against it.
const QString PeerId = QStringLiteral("123456789");

// A stand-in host reachable through a stand-in relay under PeerId.
bool startRelayedHost(TStandInHost &host, TStandInRelay &relay) {
    if (!host.startHost() || !relay.startRelay())
        return false;
    relay.registerHost(PeerId, &host, {});
    return true;
}

// A loopback port on which nothing listens (connections are refused at once).
quint16 closedPort() {
    // Binding port 0 lets the system pick a free loopback port. Closing it at once leaves a port
    // with no listener, so connects to it are refused rather than left hanging, which keeps the
    // failure tests quick.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Shorthand for the four big-endian bytes that tests compare with what the host received and what
// the viewer wrote to the relay.
QByteArray be32(qint32 value) {
    return PeerWire::int32(value, PeerWire::BigEndian);
}

// A relay reply: int64 little-endian length, then the message's bytes.
QByteArray replyBlock(qint32 code, const QString &param = QString(), const QString &param2 = QString()) {
    // Builds a message with the code and both string parameters, then frames it as a relay reply;
    // readsRelayRouteFromBytes feeds these blocks straight to TIdRelay::readRoute.
    TMyMessage message;
    message.fCode = code;
    message.fStringParam = param;
    message.fStringParam2 = param2;
    QByteArray bytes;
    message.serialize(bytes);
    return PeerWire::block64(bytes, PeerWire::LittleEndian);
}

// A big-endian int32 length, then the bytes.
QByteArray block32(const QByteArray &bytes) {
    // The prefix counts bytes, not characters: for a UTF-16 text of 8 characters it is 16.
    return be32(bytes.size()) + bytes;
}

QString viewerId() {
    // Reads the running viewer's id under the version's own mutex; relay hellos and host probes
    // are expected to carry this value.
    TVersion *version = TVersion::current();
    QMutexLocker lock(version->fMutex);
    return version->fId;
}

// SHA-512 of the UTF-16LE text, as lower-case hex: what a relay expects as the PIN hash.
QString pinHash(const QString &pin) {
    return QString::fromLatin1(
        QCryptographicHash::hash(TStandInHost::utf16(pin), QCryptographicHash::Sha512).toHex());
}

// Counts log lines that end with text. With times -1 it only asks whether at least one exists; any
// other value demands that exact count, so a message logged twice fails logHas(text, 1).
bool logHas(const QString &text, int times = -1) {
    int count = 0;
    for (const QString &line : GlobalViewer::Log->lines())
        count += line.endsWith(text) ? 1 : 0;
    return times < 0 ? count > 0 : count == times;
}

// One connection record with a session key the stand-in host knows too.
struct Peer {
    // Fills a 32-byte key with a fixed pattern, registers it with TMyEncryption and puts the
    // handle on the connection. The destructor releases the same handle, so each Peer owns one key
    // for its lifetime. The host version 70180 is what directChannelSendsGreetingModeAndProof
    // expects to find on the context after an opening.
    Peer() {
        key = QByteArray(32, '\0');
        for (int i = 0; i < key.size(); ++i)
            key[i] = char(i * 7 + 3);
        handle = TMyEncryption::addOpenSSLKey(key);
        connection.fSessionKeyHandle = handle;
        connection.fHostVersion->fVersion = 70180;
    }
    ~Peer() { TMyEncryption::removeOpenSSLKey(handle); }

    // Direct to the host's primary address.
    void direct(const TStandInHost &host) {
        connection.fPeerHost = QStringLiteral("127.0.0.1");
        connection.fPort = host.port();
    }
    // Through the relay as a custom server; the host is reached on its port.
    void relayed(const TStandInRelay &relay, const TStandInHost &host) {
        connection.fUseOrvendelId = true;
        connection.fPeerId = PeerId;
        connection.fUseCustomOrvServer = true;
        connection.fOrvServer = QStringLiteral("127.0.0.1");
        connection.fOrvIdPort = relay.primaryPort();
        connection.fPort = host.port();
    }

    // Builds a fresh context wired to this Peer's connection and relay endpoints, then runs
    // makeConnection. Every probe start is appended to probesStarted with the clock's time. The
    // lambda captures this, so the Peer must outlive any context it opens. The context is handed
    // back, so the channel stays open until the caller drops it; tests drop it before waiting on
    // the host.
    std::unique_ptr<TTransportContext> open(int mode, bool prove, bool *ok) {
        auto context = std::make_unique<TTransportContext>();
        context->fProbeStarted = [this](const QString &address) {
            probesStarted.append({address, clock.elapsed()});
        };
        context->fRelay = relay;
        context->fConnection = &connection;
        context->fMode = TChannelMode(mode);
        *ok = TTransportContext::makeConnection(*context, prove);
        return context;
    }
    // The returned context is discarded at once, so the channel closes before this returns and
    // only makeConnection's result survives.
    bool openAndClose(int mode = 2) {
        bool ok = false;
        open(mode, true, &ok);
        return ok;
    }

    QStringList probedAddresses() const {
        QStringList addresses;
        for (const auto &start : probesStarted)
            addresses << start.first;
        return addresses;
    }

    // Every context borrows this record through a pointer. What an opening learns is written back
    // into it (direct address, redirect, last probe tick) and carries over to the next open call.
    TConnection connection;
    QByteArray key;
    quint32 handle = 0;
    // Every probe the openings started: the address, and when (ms on clock).
    QList<QPair<QString, qint64>> probesStarted;
    // Started at construction, so probe times in probesStarted can be compared across every
    // opening this Peer makes.
    QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // No stand-in listens on the fall-back port unless a test says so.
    TIdRelayEndpoints relay{QStringLiteral("id.test"), GlobalConst::OrvendelIdPort, closedPort()};
};

} // namespace

// QtTest runs each private slot as a test; a slot with a _data twin runs once per row, and init
// runs before each of those runs.
class TstTransportContext : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void choosesRoute_data();
    void choosesRoute();
    void probeAddressesAreBounded_data();
    void probeAddressesAreBounded();
    void probesOncePerInterval_data();
    void probesOncePerInterval();
    void readsSecondReply_data();
    void readsSecondReply();
    void readsRelayRouteFromBytes_data();
    void readsRelayRouteFromBytes();
    void judgesHostProof_data();
    void judgesHostProof();

    void directChannelSendsGreetingModeAndProof();
    void loginChannelSendsNoProof();
    void failedKeyProofClearsKeyHandle_data();
    void failedKeyProofClearsKeyHandle();
    void unreachableHostFails();

    void relayedChannelReachesHostThroughRelay();
    void defaultServerWhenCustomNameIsBlank();
    void customServerGetsPinHashButLogDoesNot();
    void followsRedirectOnSamePort();
    void boundsRedirects_data();
    void boundsRedirects();
    void boundsReplyLengths_data();
    void boundsReplyLengths();
    void fallsBackToSecondPort();
    void clearsRedirectWhenBothPortsFail();
    void switchesToAnsweringAddress();
    void unreachableSwitchTargetClearsAddresses();
    void boundsAnsweringAddress_data();
    void boundsAnsweringAddress();
    void secondOpeningWithinIntervalDoesNotProbe();
    void tricklingRelayEndsOpening_data();
    void tricklingRelayEndsOpening();
    void openingDeadlineCoversLoginHandshake();
    void relayHandsStateQueriesToItsScript();
    void probeReportsHowItEnded_data();
    void probeReportsHowItEnded();

    void registryCreatesAndDeletes();
    void deletingConnectingContextIsPrompt();
};

// Sends the log to memory so that logHas can read back the lines each test produced.
void TstTransportContext::initTestCase() {
    GlobalViewer::Log->setToMemory(true);
}

void TstTransportContext::init() {
    // Runs before every test and before every data row, so log counts only see the current row.
    GlobalViewer::Log->clearLines();
}

// --- Pure decisions ---

void TstTransportContext::choosesRoute_data() {
    QTest::addColumn<bool>("useId");
    QTest::addColumn<QString>("peerId");
    QTest::addColumn<QString>("directAddress");
    QTest::addColumn<bool>("useCustom");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("usePin");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("pinHash");

    const QString none;
    QTest::newRow("direct") << false << PeerId << none << false << none << false << none << false
                            << "peer.example" << 5651 << false << false;
    QTest::newRow("ID with empty peer id") << true << none << none << false << none << false << none << false
                                           << "peer.example" << 5651 << false << false;
    QTest::newRow("learned direct address") << true << PeerId << "10.0.0.7" << false << none << false << none
                                            << false << "10.0.0.7" << 5651 << false << false;
    QTest::newRow("public server") << true << PeerId << none << false << none << true << none << true
                                   << "id.test" << 6655 << false << false;
    QTest::newRow("blank custom server") << true << PeerId << none << true << "   " << true << none << true
                                         << "id.test" << 6655 << false << false;
    QTest::newRow("custom server untrimmed") << true << PeerId << none << true << " relay.test " << true
                                             << none << true << " relay.test " << 7000 << true << true;
    QTest::newRow("custom server without PIN") << true << PeerId << none << true << "relay.test" << false
                                               << none << true << "relay.test" << 7000 << true << false;
    QTest::newRow("redirect keeps the port") << true << PeerId << none << true << "relay.test" << false
                                             << "other.test" << true << "other.test" << 7000 << true << false;
}

void TstTransportContext::choosesRoute() {
    QFETCH(bool, useId);
    QFETCH(QString, peerId);
    QFETCH(QString, directAddress);
    QFETCH(bool, useCustom);
    QFETCH(QString, server);
    QFETCH(bool, usePin);
    QFETCH(QString, redirect);
    QFETCH(bool, relayed);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, custom);
    QFETCH(bool, pinHash);

    // chooseDirectTarget returns true when a relay must be used and fills host and port only for
    // direct routes. With ID off, or ID on with an empty peer id, the route goes to
    // peer.example:5651. A learned direct address replaces the host but keeps 5651.
    const TIdRelayEndpoints endpoints{QStringLiteral("id.test"), 6655, 443};
    TConnection c;
    c.fPeerHost = QStringLiteral("peer.example");
    c.fPort = 5651;
    c.fUseOrvendelId = useId;
    c.fPeerId = peerId;
    c.fDirectAddress = directAddress;
    c.fUseCustomOrvServer = useCustom;
    c.fOrvServer = server;
    c.fOrvIdPort = 7000;
    c.fOrvIdUsePin = usePin;
    c.fRedirectHost = redirect;

    QString directHost;
    int directPort = 0;
    QCOMPARE(TTransportContext::chooseDirectTarget(c, directHost, directPort), relayed);
    if (!relayed) {
        QCOMPARE(directHost, host);
        QCOMPARE(directPort, port);
        return;
    }
    // A blank custom name falls back to the endpoints' id.test:6655, with no PIN hash even when
    // usePin is set. A custom name is used untrimmed on fOrvIdPort 7000, and gets the PIN hash
    // only with usePin. A stored redirect replaces the host and keeps 7000.
    const TIdRelayServer relay = TTransportContext::chooseRelayServer(c, endpoints);
    QCOMPARE(relay.host, host);
    QCOMPARE(relay.port, port);
    QCOMPARE(relay.custom, custom);
    QCOMPARE(relay.sendPinHash, pinHash);
}

void TstTransportContext::probeAddressesAreBounded_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QStringList>("expected");

    // The own address is appended only when it is absent and non-empty, and the comparison is
    // case-sensitive, so "B" is added beside "b". With 40 addresses the result is the first 32,
    // and own is not added.
    const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("own appended") << ab << "c" << QStringList{"a", "b", "c"};
    QTest::newRow("own already listed") << ab << "b" << ab;
    QTest::newRow("own compared exactly") << ab << "B" << QStringList{"a", "b", "B"};
    QTest::newRow("no own address") << ab << QString() << ab;
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("10.0.0.%1").arg(i);
    QTest::newRow("cut to 32") << many << "own" << QStringList(many.mid(0, 32));
}

void TstTransportContext::probeAddressesAreBounded() {
    QFETCH(QStringList, list);
    QFETCH(QString, own);
    QFETCH(QStringList, expected);
    QCOMPARE(TTransportContext::probeAddresses(list, own), expected);
}

void TstTransportContext::probesOncePerInterval_data() {
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("due");
    // Last 0 means never probed, so a probe is due at any now, even at 5 ms. Otherwise a probe is
    // due only when now minus last exceeds 600000 ms: exactly 600000 apart is not due, and 600001
    // is.
    QTest::newRow("never probed") << qint64(0) << qint64(5) << true;
    QTest::newRow("600000 ms apart") << qint64(1000) << qint64(601000) << false;
    QTest::newRow("600001 ms apart") << qint64(1000) << qint64(601001) << true;
    QTest::newRow("just probed") << qint64(1000) << qint64(1000) << false;
}

void TstTransportContext::probesOncePerInterval() {
    QFETCH(qint64, last);
    QFETCH(qint64, now);
    QFETCH(bool, due);
    QCOMPARE(TTransportContext::isProbeDue(last, now), due);
}

void TstTransportContext::readsSecondReply_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("param2");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("hostAddress");
    // With code 7 the first parameter is a redirect, trimmed of spaces and tabs, and the host
    // address stays empty. A blank first parameter is no redirect; then the second is passed
    // through untrimmed as the host address. Any other code yields neither.
    QTest::newRow("redirect trimmed") << 7 << "  relay2.test \t"
                                      << "10.0.0.1"
                                      << "relay2.test"
                                      << "";
    QTest::newRow("blank is no redirect") << 7 << "   "
                                          << " 10.0.0.1 "
                                          << ""
                                          << " 10.0.0.1 ";
    QTest::newRow("other code") << 8 << "relay2.test"
                                << "10.0.0.1"
                                << ""
                                << "";
}

void TstTransportContext::readsSecondReply() {
    QFETCH(int, code);
    QFETCH(QString, param);
    QFETCH(QString, param2);
    QFETCH(QString, redirect);
    QFETCH(QString, hostAddress);
    TMyMessage reply;
    reply.fCode = code;
    reply.fStringParam = param;
    reply.fStringParam2 = param2;
    QString gotRedirect;
    QString gotAddress;
    TIdRelay::readSecondReply(reply, gotRedirect, gotAddress);
    QCOMPARE(gotRedirect, redirect);
    QCOMPARE(gotAddress, hostAddress);
}

// The relay's side of an opening read from plain bytes: what the viewer learns, what it
// writes back (in order, byte for byte) and what it hands to the probe step.
void TstTransportContext::readsRelayRouteFromBytes_data() {
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("writes"); // 0 none, 1 the viewer's ID, 2 also the int32 0
    QTest::addColumn<bool>("probed");

    // first is a minimal reply. own is a code-7 reply with a blank redirect, so the viewer goes on
    // to the address list. answer is the UTF-16 text of the address the host is said to answer on.
    const QByteArray first = replyBlock(2);
    const QByteArray own = replyBlock(7, QStringLiteral("  "), QStringLiteral(" 10.0.0.1 "));
    const QByteArray list = block32(idStateTextList({"10.0.0.1", "10.0.0.2"}));
    const QByteArray answer = TStandInHost::utf16(QStringLiteral("10.0.0.2"));
    const QString none;

    // A redirect ends the exchange before the viewer writes anything or probes.
    QTest::newRow("redirect") << first + replyBlock(7, QStringLiteral(" relay2.test ")) << true
                              << "relay2.test" << none << 0 << false;
    // An int32 of 0 or -1 after the list means there is no answering address. The opening succeeds
    // on the relay, and both writes and the probe callback still happen.
    QTest::newRow("n = 0: stay on the relay") << first + own + list + be32(0) << true << none << none << 2 << true;
    QTest::newRow("n = -1: stay on the relay") << first + own + list + be32(-1) << true << none << none << 2 << true;
    QTest::newRow("answering address") << first + own + list + block32(answer) << true << none << "10.0.0.2" << 2
                                       << true;
    // 1024 bytes is accepted: each pair of 'a' bytes reads as one UTF-16 unit 0x6161, which gives
    // 512 characters. 1026 bytes is refused.
    QTest::newRow("answering address of 1024 bytes")
        << first + own + list + block32(QByteArray(1024, 'a')) << true << none << QString(512, QChar(0x6161)) << 2
        << true;
    QTest::newRow("answering address of 1026 bytes")
        << first + own + list + block32(QByteArray(1026, 'a')) << false << none << none << 2 << true;
    // The length says 16 but only 6 bytes follow, so the read fails after both writes and the
    // probe have happened.
    QTest::newRow("answer cut short") << first + own + list + be32(16) + answer.left(6) << false << none << none << 2
                                      << true;
    // A first reply that does not parse stops the route with nothing written.
    QTest::newRow("first reply not a message")
        << PeerWire::block64("not a message", PeerWire::LittleEndian) + own << false << none << none << 0 << false;
    // A zero-length address list fails after the ID write, but before the int32 0 is written and
    // before any probe.
    QTest::newRow("empty address list") << first + own + be32(0) << false << none << none << 1 << false;
}

void TstTransportContext::readsRelayRouteFromBytes() {
    QFETCH(QByteArray, relay);
    QFETCH(bool, routed);
    QFETCH(QString, redirect);
    QFETCH(QString, answer);
    QFETCH(int, writes);
    QFETCH(bool, probed);

    const QString id = QStringLiteral("555666777");
    TBufferWireSource source(relay);
    QList<QByteArray> written;
    QStringList probedList;
    QString probedOwn;
    bool probeCalled = false;
    TRelayRoute route;
    // readRoute reads from the buffered source and sends through the write callback. It calls the
    // probe callback with the list and the host address from the second reply. Both callbacks
    // report success, so only the bytes decide the outcome.
    const bool ok = TIdRelay::readRoute(
        source,
        [&written](const QByteArray &bytes) {
            written.append(bytes);
            return true;
        },
        id,
        [&](const QStringList &list, const QString &hostAddress) {
            probeCalled = true;
            probedList = list;
            probedOwn = hostAddress;
            return true;
        },
        route);

    QCOMPARE(ok, routed);
    QCOMPARE(route.redirect, redirect);
    QCOMPARE(route.answer, answer);
    // The viewer's writes, in order: its ID as a length-prefixed UTF-16 block, then an int32 0.
    // The writes column keeps the first 0, 1 or 2 of these.
    const QList<QByteArray> expected = QList<QByteArray>{block32(TStandInHost::utf16(id)), be32(0)}.mid(0, writes);
    QCOMPARE(written, expected);
    QCOMPARE(probeCalled, probed);
    if (probed) {
        QCOMPARE(probedList, (QStringList{"10.0.0.1", "10.0.0.2"}));
        // The host address reaches the probe step untrimmed, spaces included, as read from the
        // second reply.
        QCOMPARE(probedOwn, QStringLiteral(" 10.0.0.1 "));
    }
}

void TstTransportContext::judgesHostProof_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("verdict");
    QTest::newRow("phrase under the key") << "valid" << 1;
    QTest::newRow("other text under the key") << "wrong phrase" << 0;
    // The failures that do not open answer exactly like the one that opens to another
    // text: no padding oracle.
    QTest::newRow("phrase under another key") << "wrong key" << 0;
    QTest::newRow("last block altered") << "bad padding" << 0;
    QTest::newRow("cut short") << "truncated" << 0;
    QTest::newRow("not an envelope") << "garbage" << 0;
    QTest::newRow("our own envelope reflected") << "reflected" << 0;
}

void TstTransportContext::judgesHostProof() {
    QFETCH(QString, kind);
    QFETCH(int, verdict);
    Peer peer;
    const QString &phrase = GlobalConst::R_AUTH_TEST_PHRASE;
    QByteArray own;
    // Two encryptions of the phrase under one key differ byte for byte
    // (directChannelSendsGreetingModeAndProof checks this for proofs), so only the reflected row
    // hands back own's exact bytes.
    QVERIFY(TMyEncryption::encryptStrUtf16(peer.handle, phrase, own));
    QByteArray theirs;
    if (kind == QLatin1String("wrong phrase")) {
        QVERIFY(TMyEncryption::encryptStrUtf16(peer.handle, QStringLiteral("kvz-auth-tesT"), theirs));
    } else if (kind == QLatin1String("wrong key")) {
        // This second key is registered only to seal the phrase and is released at once; the
        // verdict is still taken under peer.handle.
        const quint32 other = TMyEncryption::addOpenSSLKey(QByteArray(32, 'k'));
        QVERIFY(TMyEncryption::encryptStrUtf16(other, phrase, theirs));
        TMyEncryption::removeOpenSSLKey(other);
    } else if (kind == QLatin1String("reflected")) {
        theirs = own;
    } else if (kind == QLatin1String("garbage")) {
        theirs = QByteArray(52, 'x');
    } else {
        QVERIFY(TMyEncryption::encryptStrUtf16(peer.handle, phrase, theirs));
        if (kind == QLatin1String("bad padding"))
            theirs[theirs.size() - 1] = char(theirs.at(theirs.size() - 1) ^ 0x5a);
        else if (kind == QLatin1String("truncated"))
            theirs.chop(1);
    }
    // proofVerdict gives 1 only when theirs opens under the handle to the phrase and is not a
    // byte-for-byte copy of own. Every other kind gets the same 0.
    QCOMPARE(TTransportContext::proofVerdict(peer.handle, own, theirs), verdict);
}

// --- Direct channels ---

void TstTransportContext::directChannelSendsGreetingModeAndProof() {
    TStandInHost host;
    QVERIFY(host.startHost());
    Peer peer;
    peer.direct(host);
    // The host registers the same key under the connection's runtime id, so it can open the
    // viewer's proof.
    host.registerKey(peer.connection.fRuntimeId, peer.key);

    bool ok = false;
    auto context = peer.open(2, true, &ok);
    QVERIFY(ok);
    // After a successful opening the context carries the connection's session key handle and the
    // host version set in Peer.
    QCOMPARE(context->fSessionKeyHandle, peer.handle);
    QCOMPARE(context->fHostVersionNumber, 70180);
    context.reset();
    QVERIFY(host.waitForChannels(1));

    const THostChannel channel = host.channels().first();
    QCOMPARE(channel.greeting, (QList<qint32>{7, 2}));
    QCOMPARE(channel.mode, 2);
    QCOMPARE(channel.runtimeId, peer.connection.fRuntimeId);
    // The envelope opened under the host's own copy of the key to the phrase.
    QVERIFY(channel.viewerProofValid);
    QCOMPARE(channel.verdict, 1);
    // The exact bytes the host got: three big-endian int32 values (7, 2, then mode 2), the runtime
    // id in Latin-1 ended by CRLF, the viewer's proof as a length-prefixed block, and last the
    // int32 verdict 1.
    const QByteArray head = be32(7) + be32(2) + be32(2) + peer.connection.fRuntimeId.toLatin1() + "\r\n" +
                            be32(channel.viewerProof.size()) + channel.viewerProof + be32(1);
    QCOMPARE(channel.received, head);
    QVERIFY(logHas(QStringLiteral("MakeConnection: security check - OK.")));
    QVERIFY(logHas(QStringLiteral("MakeConnection: success")));

    // A fresh IV every time: the second proof differs from the first.
    QVERIFY(peer.openAndClose());
    QVERIFY(host.waitForChannels(2));
    QVERIFY(host.channels().at(1).viewerProof != channel.viewerProof);
}

void TstTransportContext::loginChannelSendsNoProof() {
    TStandInHost host;
    QVERIFY(host.startHost());
    Peer peer;
    peer.direct(host);
    bool ok = false;
    auto context = peer.open(3, true, &ok);
    QVERIFY(ok);
    context.reset();
    QVERIFY(host.waitForChannels(1));
    const THostChannel channel = host.channels().first();
    // For mode 3 the bytes stop after the runtime id line, with no proof block and no verdict,
    // even though prove was passed as true.
    QCOMPARE(channel.received, be32(7) + be32(2) + be32(3) + peer.connection.fRuntimeId.toLatin1() + "\r\n");
}

void TstTransportContext::failedKeyProofClearsKeyHandle_data() {
    QTest::addColumn<int>("knob");
    QTest::addColumn<int>("verdict");
    // A proof that does not open gets the same 0 as a wrong phrase.
    QTest::newRow("wrong key") << int(TStandInHost::ProofWrongKey) << 0;
    QTest::newRow("wrong phrase") << int(TStandInHost::ProofWrongPhrase) << 0;
    QTest::newRow("zero length") << int(TStandInHost::ProofZeroLength) << -1;
    QTest::newRow("reflected envelope") << int(TStandInHost::ProofReflect) << 0;
    QTest::newRow("oversized length") << int(TStandInHost::ProofOversized) << -1;
}

void TstTransportContext::failedKeyProofClearsKeyHandle() {
    QFETCH(int, knob);
    QFETCH(int, verdict);
    TStandInHost host;
    QVERIFY(host.startHost());
    // The host is made to misbehave with its own proof. The opening fails and the context's key
    // handle drops to 0, yet the host still read a valid proof from the viewer. The verdict the
    // host recorded is -1 for a zero-length or oversized proof, and 0 for a proof that was read
    // but did not open to the phrase.
    host.setProofKnob(TStandInHost::ProofKnob(knob));
    Peer peer;
    peer.direct(host);
    host.registerKey(peer.connection.fRuntimeId, peer.key);

    bool ok = true;
    auto context = peer.open(1, true, &ok);
    QVERIFY(!ok);
    QCOMPARE(context->fSessionKeyHandle, 0u);
    QVERIFY(logHas(QStringLiteral("MakeConnection: unable to send mode or security check failed")));
    context.reset();
    QVERIFY(host.waitForChannels(1));
    const THostChannel channel = host.channels().first();
    QVERIFY(channel.viewerProofValid);
    QCOMPARE(channel.verdict, verdict);
}

void TstTransportContext::unreachableHostFails() {
    Peer peer;
    peer.connection.fPeerHost = QStringLiteral("127.0.0.1");
    // closedPort refuses at once. Each message must appear exactly once, so the failure is logged
    // once per opening.
    peer.connection.fPort = closedPort();
    bool ok = true;
    peer.open(2, true, &ok);
    QVERIFY(!ok);
    QVERIFY(logHas(QStringLiteral("MakeConnection: Unable to connect"), 1));
    QVERIFY(logHas(QStringLiteral("MakeConnection: failed"), 1));
}

// --- Relayed channels ---

void TstTransportContext::relayedChannelReachesHostThroughRelay() {
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    // AnswerNone keeps the opening on the relay instead of switching to a direct address, so the
    // channel reaches the host through the relay's pipe.
    relay.setAnswer(TStandInRelay::AnswerNone);
    Peer peer;
    peer.relayed(relay, host);
    host.registerKey(peer.connection.fRuntimeId, peer.key);

    bool ok = false;
    auto context = peer.open(2, true, &ok);
    QVERIFY(ok);
    context.reset();
    QVERIFY(host.waitForChannels(1));
    QVERIFY(relay.waitForHellos(1));

    const TRelayHello hello = relay.hellos().first();
    // An opening's hello has code 1 and int 0; a state query sends 2, as
    // relayHandsStateQueriesToItsScript shows. There is no PIN hash, since fOrvIdUsePin is off.
    QCOMPARE(hello.code, 1);
    QCOMPARE(hello.intParam, qint64(0));
    QCOMPARE(hello.peerId, PeerId);
    QVERIFY(hello.pinHash.isEmpty());
    // The viewer id must be non-empty, or the version and viewer checks below would pass on two
    // empty strings.
    QVERIFY(!viewerId().isEmpty());
    QCOMPARE(hello.versionId, viewerId());
    QCOMPARE(hello.viewerId, viewerId());
    QVERIFY(hello.piped);

    const THostChannel channel = host.channels().first();
    // Through the relay the greeting ends in 3, where the direct channel sent 7, 2. Nothing
    // learned is stored back, so the direct address and the redirect both stay empty.
    QCOMPARE(channel.greeting, (QList<qint32>{7, 3}));
    QCOMPARE(channel.runtimeId, peer.connection.fRuntimeId);
    QCOMPARE(channel.verdict, 1);
    QVERIFY(peer.connection.fDirectAddress.isEmpty());
    QVERIFY(peer.connection.fRedirectHost.isEmpty());
}

void TstTransportContext::defaultServerWhenCustomNameIsBlank() {
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerNone);
    Peer peer;
    peer.relay.publicHost = QStringLiteral("127.0.0.1");
    peer.relay.publicPort = relay.primaryPort();
    peer.relayed(relay, host);
    peer.connection.fOrvServer = QStringLiteral("   ");
    peer.connection.fOrvIdPort = closedPort();
    peer.connection.fOrvIdUsePin = true;
    peer.connection.fOrvIdPin = QStringLiteral("2468");

    QVERIFY(peer.openAndClose(3));
    QVERIFY(relay.waitForHellos(1));
    QVERIFY(relay.hellos().first().pinHash.isEmpty());
}

void TstTransportContext::customServerGetsPinHashButLogDoesNot() {
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerNone);
    Peer peer;
    peer.relayed(relay, host);
    // The relay must receive the SHA-512 hex of this PIN, while no log line may contain either the
    // PIN or that hash.
    const QString pin = QStringLiteral("pin-7391");
    peer.connection.fOrvIdUsePin = true;
    peer.connection.fOrvIdPin = pin;

    QVERIFY(peer.openAndClose(3));
    QVERIFY(relay.waitForHellos(1));
    QCOMPARE(relay.hellos().first().pinHash, pinHash(pin));
    for (const QString &line : GlobalViewer::Log->lines()) {
        QVERIFY2(!line.contains(pin) && !line.contains(pinHash(pin)), qPrintable(line));
    }
}

void TstTransportContext::followsRedirectOnSamePort() {
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerNone);
    relay.setRedirect(QStringLiteral("  127.0.0.2 "));
    Peer peer;
    peer.relayed(relay, host);

    QVERIFY(peer.openAndClose(3));
    QVERIFY(relay.waitForHellos(2));
    const QList<TRelayHello> hellos = relay.hellos();
    QVERIFY(hellos.at(0).redirected);
    QCOMPARE(hellos.at(0).endpoint, 0);
    QCOMPARE(hellos.at(1).endpoint, 1);
    QCOMPARE(hellos.at(1).localAddress, QStringLiteral("127.0.0.2"));
    QCOMPARE(hellos.at(1).localPort, relay.primaryPort());
    QVERIFY(hellos.at(1).piped);
    QCOMPARE(peer.connection.fRedirectHost, QStringLiteral("127.0.0.2"));

    // The stored redirect is where the next opening starts.
    QVERIFY(peer.openAndClose(3));
    QVERIFY(relay.waitForHellos(3));
    QCOMPARE(relay.hellos().at(2).endpoint, 1);
}

void TstTransportContext::boundsRedirects_data() {
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("opens");
    QTest::newRow("5 followed") << 5 << true;
    QTest::newRow("6th refused") << 6 << false;
}

void TstTransportContext::boundsRedirects() {
    QFETCH(int, redirects);
    QFETCH(bool, opens);
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerNone);
    // Both rows end with exactly 6 hellos. Five redirects plus the final hello opens the channel,
    // while a sixth redirect is refused without a seventh connection. So at most 5 redirects are
    // followed per opening.
    relay.setRedirect(QStringLiteral("127.0.0.2"), redirects);
    Peer peer;
    peer.relayed(relay, host);

    QCOMPARE(peer.openAndClose(3), opens);
    QVERIFY(relay.waitForHellos(6));
    QCOMPARE(relay.hellos().size(), 6);
    // A relay that never stops redirecting leaves nothing behind for the next opening.
    QCOMPARE(peer.connection.fRedirectHost.isEmpty(), !opens);
}

void TstTransportContext::boundsReplyLengths_data() {
    QTest::addColumn<int>("block");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("opens");
    // For each relay block, a length of 0 or of 1048577 is refused, and exactly 1048576 is
    // accepted.
    QTest::newRow("first reply 0") << int(TStandInRelay::FirstReply) << qint64(0) << false;
    QTest::newRow("first reply 1048576") << int(TStandInRelay::FirstReply) << qint64(1048576) << true;
    QTest::newRow("first reply 1048577") << int(TStandInRelay::FirstReply) << qint64(1048577) << false;
    QTest::newRow("first reply cut short") << int(TStandInRelay::FirstReply) << qint64(20) << false;
    QTest::newRow("second reply 0") << int(TStandInRelay::SecondReply) << qint64(0) << false;
    QTest::newRow("second reply 1048576") << int(TStandInRelay::SecondReply) << qint64(1048576) << true;
    QTest::newRow("second reply 1048577") << int(TStandInRelay::SecondReply) << qint64(1048577) << false;
    QTest::newRow("address list 0") << int(TStandInRelay::AddressList) << qint64(0) << false;
    QTest::newRow("address list 1048576") << int(TStandInRelay::AddressList) << qint64(1048576) << true;
    QTest::newRow("address list 1048577") << int(TStandInRelay::AddressList) << qint64(1048577) << false;
}

void TstTransportContext::boundsReplyLengths() {
    QFETCH(int, block);
    QFETCH(qint64, length);
    QFETCH(bool, opens);
    TStandInHost host;
    QVERIFY(host.startHost());
    TStandInRelay relay;
    QVERIFY(relay.startRelay());
    relay.registerHost(PeerId, &host, {QStringLiteral("127.0.0.1")});
    relay.setAnswer(TStandInRelay::AnswerNone);
    relay.setBlockLength(TStandInRelay::Block(block), length);
    Peer peer;
    peer.relayed(relay, host);
    // Probing is not what this test is about.
    peer.connection.fLastDirectCheckTick = qMax<qint64>(1, TTickCount::getTickCount());

    QCOMPARE(peer.openAndClose(3), opens);
    QVERIFY(relay.waitForHellos(1));
    // piped follows the result: a refused block ends the opening before the relay pipes to the
    // host.
    QCOMPARE(relay.hellos().first().piped, opens);
}

void TstTransportContext::fallsBackToSecondPort() {
    TStandInHost host;
    QVERIFY(host.startHost());
    TStandInRelay relay;
    QVERIFY(relay.startRelay(0, QStringLiteral("127.0.0.2"), true));
    relay.registerHost(PeerId, &host, {});
    relay.setAnswer(TStandInRelay::AnswerNone);
    Peer peer;
    peer.relay.fallbackPort = relay.fallbackPort();
    peer.relayed(relay, host);
    peer.connection.fOrvIdPort = closedPort();

    QVERIFY(peer.openAndClose(3));
    QVERIFY(logHas(QStringLiteral("OrvendelConnection: Unable to connect"), 1));
    QVERIFY(relay.waitForHellos(1));
    QCOMPARE(relay.hellos().first().endpoint, 2);
}

void TstTransportContext::clearsRedirectWhenBothPortsFail() {
    Peer peer;
    peer.connection.fUseOrvendelId = true;
    peer.connection.fPeerId = PeerId;
    peer.connection.fUseCustomOrvServer = true;
    peer.connection.fOrvServer = QStringLiteral("127.0.0.1");
    peer.connection.fOrvIdPort = closedPort();
    peer.connection.fRedirectHost = QStringLiteral("127.0.0.1");

    QVERIFY(!peer.openAndClose(3));
    QVERIFY(peer.connection.fRedirectHost.isEmpty());
    QVERIFY(logHas(QStringLiteral("OrvendelConnection: Unable to connect"), 1));
}

void TstTransportContext::switchesToAnsweringAddress() {
    TStandInHost host;
    QVERIFY(host.startHost({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}));
    TStandInRelay relay;
    QVERIFY(relay.startRelay());
    relay.registerHost(PeerId, &host, {QStringLiteral("127.0.0.3")});
    Peer peer;
    peer.relayed(relay, host);
    host.registerKey(peer.connection.fRuntimeId, peer.key);

    QVERIFY(peer.openAndClose(2));
    QVERIFY(peer.connection.fLastDirectCheckTick != 0);
    const QList<THostProbe> probes = host.probes();
    QCOMPARE(probes.size(), 1);
    QCOMPARE(probes.first().greeting, (QList<qint32>{7, 2}));
    QCOMPARE(probes.first().probedAddress, QStringLiteral("127.0.0.3"));
    QCOMPARE(probes.first().localAddress, QStringLiteral("127.0.0.3"));
    QCOMPARE(probes.first().viewerId, viewerId());
    QCOMPARE(peer.connection.fDirectAddress, QStringLiteral("127.0.0.3"));

    // The switched channel still says it came through the relay.
    QVERIFY(host.waitForChannels(1));
    THostChannel channel = host.channels().first();
    QCOMPARE(channel.localAddress, QStringLiteral("127.0.0.3"));
    QCOMPARE(channel.greeting, (QList<qint32>{7, 3}));
    QCOMPARE(channel.verdict, 1);
    QVERIFY(relay.waitForHellos(1));
    // The channel went to the answering address, so the relay never piped it.
    QVERIFY(!relay.hellos().first().piped);

    // Later openings go straight to the learned address, as direct channels.
    QVERIFY(peer.openAndClose(2));
    QVERIFY(host.waitForChannels(2));
    channel = host.channels().at(1);
    QCOMPARE(channel.localAddress, QStringLiteral("127.0.0.3"));
    QCOMPARE(channel.greeting, (QList<qint32>{7, 2}));
    // Still one hello: the second opening never contacted the relay.
    QCOMPARE(relay.hellos().size(), 1);
}

void TstTransportContext::unreachableSwitchTargetClearsAddresses() {
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerFixed, QStringLiteral("127.0.0.9"));
    Peer peer;
    peer.relayed(relay, host);
    peer.connection.fRedirectHost = QStringLiteral("127.0.0.1");

    QVERIFY(!peer.openAndClose(3));
    QVERIFY(peer.connection.fDirectAddress.isEmpty());
    QVERIFY(peer.connection.fRedirectHost.isEmpty());
    QCOMPARE(host.channels().size(), 0);
}

void TstTransportContext::boundsAnsweringAddress_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("opens");
    // AnswerNone and AnswerNegative keep the channel on the relay (greeting 7, 3), while an
    // oversized answer fails the opening. In no row is a direct address stored.
    QTest::newRow("none: stays on the relay") << int(TStandInRelay::AnswerNone) << true;
    QTest::newRow("negative: stays on the relay") << int(TStandInRelay::AnswerNegative) << true;
    QTest::newRow("over 1024 bytes") << int(TStandInRelay::AnswerOversized) << false;
}

void TstTransportContext::boundsAnsweringAddress() {
    QFETCH(int, answer);
    QFETCH(bool, opens);
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerKnob(answer));
    Peer peer;
    peer.relayed(relay, host);

    QCOMPARE(peer.openAndClose(3), opens);
    QVERIFY(peer.connection.fDirectAddress.isEmpty());
    if (opens) {
        QVERIFY(host.waitForChannels(1));
        QCOMPARE(host.channels().first().greeting, (QList<qint32>{7, 3}));
    }
}

void TstTransportContext::secondOpeningWithinIntervalDoesNotProbe() {
    TStandInHost host;
    QVERIFY(host.startHost({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}));
    TStandInRelay relay;
    QVERIFY(relay.startRelay());
    relay.registerHost(PeerId, &host, {QStringLiteral("127.0.0.3")}, QStringLiteral("127.0.0.1"));
    relay.setAnswer(TStandInRelay::AnswerNone);
    Peer peer;
    peer.relayed(relay, host);

    QVERIFY(peer.openAndClose(3));
    // The list, then the host's own address, started 100 ms apart (timed where the viewer
    // starts them: which connection the host accepts first is up to the scheduler).
    QCOMPARE(peer.probedAddresses(), (QStringList{"127.0.0.3", "127.0.0.1"}));
    // Both times come from the fProbeStarted hook on Peer's clock, not from the host's side.
    const qint64 spacing = peer.probesStarted.at(1).second - peer.probesStarted.at(0).second;
    QVERIFY2(spacing >= 100, qPrintable(QString::number(spacing)));
    // Both reached the host.
    QVERIFY(host.waitForProbes(2));
    QStringList probed;
    for (const THostProbe &probe : host.probes())
        probed << probe.probedAddress;
    probed.sort();
    QCOMPARE(probed, (QStringList{"127.0.0.1", "127.0.0.3"}));

    // The second opening comes well inside 600000 ms of the first, so no new probe starts, the
    // host sees none, and the relay pipes the channel.
    QVERIFY(peer.openAndClose(3));
    QCOMPARE(peer.probesStarted.size(), 2);
    QCOMPARE(host.probeCount(), 2);
    QVERIFY(relay.waitForHellos(2));
    QVERIFY(relay.hellos().at(1).piped);
}

void TstTransportContext::relayHandsStateQueriesToItsScript() {
    TStandInRelay relay;
    QVERIFY(relay.startRelay());
    relay.stateScript().fStates.insert(QStringLiteral("111222333"), QStringLiteral("1"));
    TCheckIDStateThread::TMyIdServer server;
    server.fServer = QStringLiteral("127.0.0.1");
    server.fPort = relay.primaryPort();
    server.addId(QStringLiteral("111222333"));
    TCheckIDStateThread check(server, true);
    check.fAnswerTimeout = 3000;
    check.start();
    QVERIFY(check.wait(10000));
    QVERIFY(check.fEnd.endedNormally());
    QCOMPARE(check.fIdStates.value(QStringLiteral("111222333")), QStringLiteral("1"));
    QVERIFY(relay.waitForHellos(1));
    // The query's hello carries intParam 2, unlike an opening's 0, and is not piped.
    QCOMPARE(relay.hellos().first().intParam, qint64(2));
    QVERIFY(!relay.hellos().first().piped);
}

void TstTransportContext::probeReportsHowItEnded_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("end");
    QTest::newRow("host answers") << "host" << int(TCheckDirectIpThread::Sent);
    QTest::newRow("connection refused") << "refused" << int(TCheckDirectIpThread::CannotConnect);
    QTest::newRow("stopped while connecting") << "silent" << int(TCheckDirectIpThread::Stopped);
}

void TstTransportContext::probeReportsHowItEnded() {
    QFETCH(QString, target);
    QFETCH(int, end);
    TStandInHost host;
    QVERIFY(host.startHost());
    // A connect to this listener does not complete, so the silent row stays pending until
    // requestInterruption at 200 ms. The rows expect Sent from the host, CannotConnect from a
    // closed port, and Stopped from the interrupted connect.
    TBacklogFullListener silent;
    QVERIFY(silent.isValid());
    const quint16 port =
        target == QLatin1String("host") ? host.port() : target == QLatin1String("refused") ? closedPort() : silent.port();

    TCheckDirectIpThread probe(QStringLiteral("127.0.0.1"), QStringLiteral("555"), port);
    // Long enough that a probe waiting it out could not pass for one that ended at once.
    probe.fConnectTimeout = 60000;
    probe.fLingerMs = 100;
    QElapsedTimer timer;
    timer.start();
    probe.start();
    if (target == QLatin1String("silent")) {
        QTest::qWait(200);
        probe.requestInterruption();
    }
    QVERIFY(probe.wait(30000));
    QCOMPARE(probe.fEnd.code(), end);
    // Refused and stopped probes end well before their connect wait.
    if (end != TCheckDirectIpThread::Sent)
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    else
        QVERIFY(host.waitForProbes(1));
}

// A relay that sends its replies one byte at a time, never quite silent: each read has a
// limit of its own, and the opening as a whole has a deadline, so the opening ends long before
// the replies would be complete (about a minute at this pace). The failure says so: the relay
// answered too slowly, not that it did not answer.
void TstTransportContext::tricklingRelayEndsOpening_data() {
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<int>("openingMs");
    QTest::newRow("each read's own limit") << 400 << 60000;
    QTest::newRow("the opening's deadline") << 20000 << 1500;
}

void TstTransportContext::tricklingRelayEndsOpening() {
    QFETCH(int, readTimeout);
    QFETCH(int, openingMs);
    TStandInHost host;
    TStandInRelay relay;
    QVERIFY(startRelayedHost(host, relay));
    relay.setAnswer(TStandInRelay::AnswerNone);
    // One byte per 150 ms: bytes keep coming, so only a time limit can end the opening.
    relay.setTrickle(150);
    Peer peer;
    peer.relayed(relay, host);
    host.registerKey(peer.connection.fRuntimeId, peer.key);

    TTransportContext context;
    context.fRelay = peer.relay;
    context.fConnection = &peer.connection;
    context.fMode = TChannelMode::Command;
    // The context is built by hand so its time-outs can be set per row. Either a 400 ms read limit
    // or a 1500 ms opening deadline must fail the opening well under 15 s. The failure is recorded
    // as TooSlow on the relay side, with a waited time above 0 and no more than the elapsed time.
    context.fTimeouts.setConnect(2000);
    context.fTimeouts.read = readTimeout;
    context.fTimeouts.opening = openingMs;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!TTransportContext::makeConnection(context, true));
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(context.fSocket->hasFailed());
    QCOMPARE(int(context.fFailure.kind), int(TChannelFailure::TooSlow));
    QCOMPARE(int(context.fFailure.peer), int(TChannelFailure::Relay));
    QVERIFY2(context.fFailure.waitedMs > 0 && context.fFailure.waitedMs <= timer.elapsed(),
             qPrintable(QString::number(context.fFailure.waitedMs)));
}

// The login channel's first exchange (the pre-authentication handshake) runs on after the
// opening returns and is still bounded by its deadline: a host that answers a byte now and
// then cannot keep the login hanging.
void TstTransportContext::openingDeadlineCoversLoginHandshake() {
    TPeerServer peer;
    peer.expect(12).custom([](TPeerConnection &connection) {
        // The runtime id line, then a trickle of bytes that never stops.
        QByteArray line;
        while (!line.endsWith("\r\n")) {
            QByteArray byte;
            if (!connection.readExact(1, byte))
                return false;
            line += byte;
        }
        // Writes one byte per 150 ms until a write fails, or until sleep reports that the server
        // is stopping.
        while (connection.write(QByteArray(1, '\x01')))
            if (!connection.sleep(150))
                return true;
        return true;
    });
    peer.setStepTimeout(30000);
    QVERIFY(peer.startListening());
    Peer p;
    p.connection.fPeerHost = QStringLiteral("127.0.0.1");
    p.connection.fPort = peer.port();
    TTransportContext context;
    context.fConnection = &p.connection;
    context.fMode = TChannelMode::Login;
    context.fTimeouts.setConnect(2000);
    context.fTimeouts.read = 20000;
    // The 20 s read limit is far above what each int32 needs, so the 1500 ms opening deadline must
    // keep running after makeConnection returns.
    context.fTimeouts.opening = 1500;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(TTransportContext::makeConnection(context, true));

    // Each read gets its bytes well within the read time-out; only the deadline ends them.
    TSocketWireSource source(*context.fSocket);
    TWireReader reader(source, TByteOrder::BigEndian);
    int reads = 0;
    qint32 value = 0;
    // At 150 ms a byte, one int32 takes about 600 ms, so about two fit in the 1500 ms deadline.
    // That is far below the 100-read cap, which at this pace would take a minute.
    while (reads < 100 && reader.readInt32(value))
        ++reads;
    QVERIFY2(reads < 100 && timer.elapsed() < 10000,
             qPrintable(QStringLiteral("%1 reads in %2 ms").arg(reads).arg(timer.elapsed())));
    QVERIFY(context.fSocket->hasFailed());
    peer.stop();
}

// --- Registry ---

void TstTransportContext::registryCreatesAndDeletes() {
    TTransportContextManager manager;
    TTransportContext *a = manager.createContext();
    TTransportContext *b = manager.createContext();
    // New contexts come with a socket that is not yet running, and the manager lists them in
    // creation order.
    QVERIFY(a && b && a->fSocket && !a->fSocket->isRunning());
    QCOMPARE(manager.fContexts, (QList<TTransportContext *>{a, b}));

    // Null and a context the manager did not create are both refused, and the count stays at 2.
    // Deleting a listed context removes only that one.
    QVERIFY(!manager.deleteContext(nullptr));
    TTransportContext stranger;
    QVERIFY(!manager.deleteContext(&stranger));
    QCOMPARE(manager.count(), 2);

    QVERIFY(manager.deleteContext(a));
    QCOMPARE(manager.fContexts, (QList<TTransportContext *>{b}));
    QVERIFY(manager.deleteContext(b));
    QCOMPARE(manager.count(), 0);
}

void TstTransportContext::deletingConnectingContextIsPrompt() {
    TBacklogFullListener silent;
    QVERIFY(silent.isValid());
    TTransportContextManager manager;
    TTransportContext *context = manager.createContext();
    // The context's own socket gets the host and port before start. waitConnected(200) failing
    // shows the connect is still pending when the deletion begins, and the deletion must still
    // return within 5 s.
    context->fSocket->fHost = QStringLiteral("127.0.0.1");
    context->fSocket->fPort = silent.port();
    // A deletion that waited for the connect to give up would take a minute.
    context->fSocket->fConnectTimeout = 60000;
    context->fSocket->start();
    QVERIFY(!context->fSocket->waitConnected(200));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(manager.deleteContext(context));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstTransportContext)
#include "tst_transportcontext.moc"
