#include "standinrelay.h"

#include "peerconstants.h"
#include "peerrecords.h"
#include "peerwait.h"
#include "peerwire.h"

#include <QMutexLocker>
#include <QTcpSocket>

namespace {

constexpr qint64 MaxHello = PeerConst::MaxHelloReply;
// A byte limit on the UTF-16 text, so at most 512 code units.
constexpr qint32 MaxViewerId = 1024;
// How long each direction of the pipe waits for bytes before the loop turns to the other direction
// and the stop flag.
constexpr int PipePollMs = 10;
// The viewer probes before it sends int32 0: up to 32 probes 100 ms apart, each up to
// 2 s, so the relay waits long for it.
constexpr int ProbeWaitMs = 30000;

} // namespace

TStandInRelay::TStandInRelay(QObject *parent) : TStandInServer(parent) {}

TStandInRelay::~TStandInRelay() {
    shutdown();
}

bool TStandInRelay::startRelay(quint16 port, const QString &redirectAddress, bool fallback) {
    // The order fixes the indexes that port(), address() and TRelayHello::endpoint use: 0 primary,
    // 1 redirect target on the primary's port through SamePort, 2 fall-back on a free port.
    QList<Endpoint> endpoints = {Endpoint(QHostAddress(QHostAddress::LocalHost), port),
                                 Endpoint(QHostAddress(redirectAddress), SamePort)};
    if (fallback)
        endpoints.append(Endpoint(QHostAddress(QHostAddress::LocalHost), 0));
    return listenOn(endpoints);
}

void TStandInRelay::registerHost(const QString &peerId, TStandInHost *host, const QStringList &addressList,
                                 const QString &ownAddress) {
    QMutexLocker lock(&fRelayLock);
    HostEntry entry;
    entry.host = host;
    entry.addressList = addressList;
    entry.ownAddress = ownAddress;
    fHosts.insert(peerId, entry);
}

void TStandInRelay::setRedirect(const QString &target, int times) {
    QMutexLocker lock(&fRelayLock);
    // serveOpening takes one from the count per opening hello; a count of 0 or less sends no
    // redirect.
    fRedirect = target;
    fRedirectsLeft = times;
}

void TStandInRelay::setSecondReply(qint32 code, const QString &stringParam) {
    QMutexLocker lock(&fRelayLock);
    fSecondCode = code;
    fSecondParam = stringParam;
}

void TStandInRelay::setBlockLength(Block block, qint64 length) {
    QMutexLocker lock(&fRelayLock);
    // A negative length drops the override so sendBlock uses the natural size; 0 is kept and sends
    // only the length field.
    if (length < 0)
        fBlockLengths.remove(block);
    else
        fBlockLengths.insert(block, length);
}

void TStandInRelay::setAnswer(AnswerKnob knob, const QString &address) {
    QMutexLocker lock(&fRelayLock);
    fAnswerKnob = knob;
    fAnswerAddress = address;
}

void TStandInRelay::setRefuseUnknownIds(bool on) {
    QMutexLocker lock(&fRelayLock);
    fRefuseUnknownIds = on;
}

QList<TRelayHello> TStandInRelay::hellos() const {
    QMutexLocker lock(&fRelayLock);
    return fHellos;
}

bool TStandInRelay::waitForHellos(int count, int ms) const {
    // Each poll takes a fresh copy of hellos() under the lock and counts it with
    // PeerWait::doneCount.
    return PeerWait::until([&] { return PeerWait::doneCount(hellos()) >= count; }, ms);
}

QByteArray TStandInRelay::padded(const QByteArray &document, qint64 size) {
    // Example: a 10-byte document with size 14 gets 4 blanks; with size 6 only its first 6 bytes
    // are kept.
    if (size <= document.size())
        return document.left(int(size));
    return document + QByteArray(int(size - document.size()), ' ');
}

void TStandInRelay::update(const TRelayHello &hello) {
    QMutexLocker lock(&fRelayLock);
    // Matching by index keeps one entry per connection, each later state overwriting the earlier
    // one.
    for (TRelayHello &known : fHellos) {
        if (known.index == hello.index) {
            known = hello;
            return;
        }
    }
    fHellos.append(hello);
}

bool TStandInRelay::sendBlock(TPeerConnection &connection, Block block, const QByteArray &bytes,
                              bool int64Length) {
    qint64 length = bytes.size();
    QByteArray body = bytes;
    {
        QMutexLocker lock(&fRelayLock);
        // The override sets both the length field and the body, so the two agree even when the
        // body is cut or padded.
        if (fBlockLengths.contains(block)) {
            length = fBlockLengths.value(block);
            body = padded(bytes, length);
        }
    }
    const QByteArray head = int64Length ? PeerWire::int64(length, PeerWire::LittleEndian)
                                        : PeerWire::int32(qint32(length), PeerWire::BigEndian);
    // A viewer that refuses the length closes; the rest of the write may then fail.
    return connection.write(head + body);
}

void TStandInRelay::serveConnection(TPeerConnection &connection, int endpoint) {
    TRelayHello hello;
    {
        QMutexLocker lock(&fRelayLock);
        // Taken under the lock so concurrent connections get distinct numbers, from 1 up.
        hello.index = ++fHelloCount;
    }
    hello.endpoint = endpoint;
    hello.localAddress = address(endpoint).toString();
    hello.localPort = port(endpoint);

    qint64 length = 0;
    QByteArray bytes;
    TPeerMessage message;
    // A missing, empty, oversized or unparsable hello is recorded as done with its fields left at
    // their defaults.
    if (!connection.readInt64(false, length) || length < 1 || length > MaxHello ||
        !connection.readExact(length, bytes) || !TPeerMessage::fromXml(bytes, message)) {
        connection.log(QStringLiteral("relay: no hello"));
        hello.done = true;
        update(hello);
        return;
    }
    hello.code = message.code;
    hello.intParam = message.intParam;
    hello.peerId = message.stringParam;
    hello.pinHash = message.stringParam2;
    TPeerVersion version;
    if (TPeerVersion::fromXml(message.data, version))
        hello.versionId = version.id;
    // Published before serving, so tests see the peer ID while the conversation still runs.
    update(hello);

    bool ok;
    // The stop lambda lets shutdown end a state query that is still waiting.
    if (message.intParam == 2) {
        ok = serveIdStateQuery(connection.socket(), message, fStateScript,
                               [&connection] { return connection.stopRequested(); });
    } else {
        ok = serveOpening(connection, hello);
    }
    connection.log(QStringLiteral("relay: hello %1 %2").arg(hello.index).arg(ok ? "served" : "failed"));
    hello.done = true;
    update(hello);
}

bool TStandInRelay::serveOpening(TPeerConnection &connection, TRelayHello &hello) {
    HostEntry entry;
    QString redirect;
    qint32 secondCode;
    QString secondParam;
    bool unknown;
    {
        QMutexLocker lock(&fRelayLock);
        entry = fHosts.value(hello.peerId);
        // Example: after setRedirect(target, 2), the first two opening hellos get the redirect and
        // the third gets the normal second reply.
        if (fRedirectsLeft > 0) {
            --fRedirectsLeft;
            redirect = fRedirect;
        }
        secondCode = fSecondCode;
        secondParam = fSecondParam;
        // Refusal applies only when no redirect is due for this hello.
        unknown = fRefuseUnknownIds && redirect.isEmpty() && !fHosts.contains(hello.peerId);
    }
    if (unknown) {
        TPeerMessage first;
        first.code = 2;
        TPeerMessage second;
        second.code = PeerConst::RelayUnknownId;
        hello.unknownId = true;
        update(hello);
        // Nothing more to say: the relay lets go of the viewer.
        return sendBlock(connection, FirstReply, first.toXml(), true) &&
               sendBlock(connection, SecondReply, second.toXml(), true);
    }
    // Probes recorded before this hello belong to earlier openings.
    const int probesBefore = entry.host ? entry.host->probeCount() : 0;

    TPeerMessage first;
    first.code = 2;
    TPeerMessage second;
    if (!redirect.isEmpty()) {
        second.code = 7;
        second.stringParam = redirect;
    } else {
        second.code = secondCode;
        second.stringParam = secondParam;
        second.stringParam2 = entry.ownAddress;
    }
    if (!sendBlock(connection, FirstReply, first.toXml(), true) ||
        !sendBlock(connection, SecondReply, second.toXml(), true))
        return false;
    if (!redirect.isEmpty()) {
        hello.redirected = true;
        // The viewer closes and tries the redirect target.
        QByteArray rest;
        // Waits up to 2 s for the viewer to close; the read result is ignored, the opening counts
        // as served either way.
        connection.readExact(1, rest, 2000);
        return true;
    }

    qint32 length = 0;
    QByteArray idBytes;
    // The length is checked against 0..MaxViewerId before reading; 0 gives an empty ID.
    if (!connection.readInt32(true, length) || length < 0 || length > MaxViewerId ||
        !connection.readExact(length, idBytes))
        return false;
    hello.viewerId = TStandInHost::fromUtf16(idBytes);
    update(hello);

    // Unlike the replies, this block has a big-endian int32 length.
    if (!sendBlock(connection, AddressList, idStateTextList(entry.addressList), false))
        return false;

    // Starting at -1 means a failed read is never taken for the 0 the viewer sends once its probes
    // are over.
    qint32 zero = -1;
    if (!connection.readInt32(true, zero, ProbeWaitMs) || zero != 0)
        return false;

    AnswerKnob knob;
    QString fixed;
    {
        QMutexLocker lock(&fRelayLock);
        knob = fAnswerKnob;
        fixed = fAnswerAddress;
    }
    QByteArray answer;
    qint32 n = 0;
    switch (knob) {
    case AnswerFromProbes:
        if (entry.host) {
            const QList<THostProbe> probes = entry.host->probesSince(probesBefore, hello.viewerId);
            if (!probes.isEmpty())
                answer = TStandInHost::utf16(probes.first().probedAddress);
        }
        n = answer.size();
        break;
    case AnswerNone:
        break;
    case AnswerFixed:
        answer = TStandInHost::utf16(fixed);
        n = answer.size();
        break;
    case AnswerNegative:
        n = -1;
        break;
    case AnswerOversized:
        answer = QByteArray(1025, 'a');
        n = answer.size();
        break;
    }
    hello.answer = answer;
    update(hello);
    if (!connection.write(PeerWire::int32(n, PeerWire::BigEndian) + answer))
        return false;
    // With n of 0 or -1 the relay goes on to pipe, provided a host is registered.
    if (n > 0) {
        // The viewer switches to the named address (or gives up): nothing more comes here.
        QByteArray rest;
        connection.readExact(1, rest, 2000);
        return true;
    }
    if (!entry.host)
        return false;
    hello.piped = true;
    update(hello);
    pipe(connection, entry.host);
    return true;
}

void TStandInRelay::pipe(TPeerConnection &connection, TStandInHost *host) {
    QTcpSocket up;
    // Always the host's primary endpoint; the connection fails after 3 s.
    up.connectToHost(host->address(0), host->port(0));
    if (!up.waitForConnected(3000)) {
        connection.log(QStringLiteral("relay: host unreachable"));
        return;
    }
    QSslSocket &down = connection.socket();
    // Waits at most PipePollMs, and only when nothing is buffered, then moves everything
    // available; one thread alternates both directions.
    const auto forward = [](QAbstractSocket &from, QAbstractSocket &to) {
        if (from.bytesAvailable() == 0 && !from.waitForReadyRead(PipePollMs))
            return;
        const QByteArray bytes = from.readAll();
        if (!bytes.isEmpty())
            PeerWire::writeAll(to, bytes);
    };
    while (!connection.stopRequested()) {
        forward(down, up);
        forward(up, down);
        // A side counts as gone only once disconnected and drained, so bytes that arrived just
        // before a close are still forwarded.
        const bool downGone = down.state() != QAbstractSocket::ConnectedState && down.bytesAvailable() == 0;
        const bool upGone = up.state() != QAbstractSocket::ConnectedState && up.bytesAvailable() == 0;
        if (downGone || upGone)
            break;
    }
    up.disconnectFromHost();
    // A short wait so the host sees the close before the thread returns.
    if (up.state() != QAbstractSocket::UnconnectedState)
        up.waitForDisconnected(500);
}
