#include "standinhost.h"

#include "framedpeer.h"
#include "peerconstants.h"
#include "peerrecords.h"
#include "peerwait.h"
#include "peerwire.h"

#include <QMutexLocker>

#include <openssl/rand.h>

namespace {

constexpr int PollMs = 50;
// Upper bound on the viewer's key proof length; a longer length fails the channel before any
// payload is read.
constexpr qint32 MaxProof = 4096;
using PeerConst::ModeCommand;
using PeerConst::ModeLogin;
using PeerConst::ModeProbe;
using PeerConst::ModeScreen;

} // namespace

// --- TStandInServer ---

TStandInServer::TStandInServer(QObject *parent) : TPeerServer(parent) {}

TStandInServer::~TStandInServer() {
    shutdown();
}

// Blocks until run() has tried every endpoint, so port(i) can be read once this returns true.
bool TStandInServer::listenOn(const QList<Endpoint> &endpoints) {
    fEndpoints = endpoints;
    start();
    fReady.acquire();
    return fListenOk;
}

quint16 TStandInServer::port(int i) const {
    return i >= 0 && i < fPorts.size() ? fPorts.at(i) : 0;
}

QHostAddress TStandInServer::address(int i) const {
    return i >= 0 && i < fEndpoints.size() ? fEndpoints.at(i).first : QHostAddress();
}

// The exchange lets only the first call stop and join; both destructors call it, and the derived
// one runs first, so workers stop while TStandInHost's members still exist.
void TStandInServer::shutdown() {
    if (fShutDown.exchange(true))
        return;
    stop();
    wait();
}

void TStandInServer::run() {
    QList<TDescriptorServer *> servers;
    // An empty endpoint list counts as a failure to listen.
    bool ok = !fEndpoints.isEmpty();
    for (const Endpoint &endpoint : qAsConst(fEndpoints)) {
        if (!ok)
            break;
        auto *server = new TDescriptorServer;
        servers.append(server);
        int port = endpoint.second;
        // SamePort takes the first endpoint's actual port, so with port 0 every later endpoint
        // gets the port the kernel chose for the first; listening stops at the first endpoint that
        // fails.
        if (port == SamePort)
            port = fPorts.isEmpty() ? 0 : fPorts.first();
        ok = server->listen(endpoint.first, quint16(port));
        fPorts.append(ok ? server->serverPort() : 0);
    }
    // fPorts and fListenOk are set before the release, which orders them before listenOn() reads
    // them.
    fListenOk = ok;
    fReady.release();

    QList<QThread *> workers;
    int index = 0;
    while (ok && !stopRequested()) {
        for (int i = 0; i < servers.size(); ++i) {
            TDescriptorServer *server = servers.at(i);
            // The poll slice is split over the listeners, with at least 5 ms each: two listeners
            // wait 25 ms apiece, twenty wait 5.
            server->waitForNewConnection(qMax(5, PollMs / int(servers.size())));
            while (!server->pending.isEmpty()) {
                const qintptr descriptor = server->pending.takeFirst();
                const int endpoint = i;
                ++index;
                ++fAccepted;
                addLog(QStringLiteral("accepted %1 on %2").arg(index).arg(fEndpoints.at(i).first.toString()));
                // One thread per connection, so a channel that stays open does not hold up the
                // others; the socket is created inside the worker so it belongs to that thread.
                QThread *worker = QThread::create([this, descriptor, endpoint] {
                    QSslSocket socket;
                    if (!socket.setSocketDescriptor(descriptor))
                        return;
                    TPeerConnection connection(*this, socket);
                    serveConnection(connection, endpoint);
                    connection.close();
                });
                workers.append(worker);
                worker->start();
            }
        }
    }
    // Workers are joined only after the accept loop ends, and the listeners are deleted last.
    for (QThread *worker : qAsConst(workers)) {
        worker->wait();
        delete worker;
    }
    qDeleteAll(servers);
}

// --- TStandInHost ---

TStandInHost::TStandInHost(QObject *parent) : TStandInServer(parent) {
    // Probe times in atMs are measured from construction.
    fClock.start();
}

TStandInHost::~TStandInHost() {
    shutdown();
}

// Only the first address gets port; the others share whatever port the first one ends up on.
bool TStandInHost::startHost(const QStringList &addresses, quint16 port) {
    QList<Endpoint> endpoints;
    for (int i = 0; i < addresses.size(); ++i)
        endpoints.append(Endpoint(QHostAddress(addresses.at(i)), i == 0 ? int(port) : SamePort));
    return listenOn(endpoints);
}

void TStandInHost::registerKey(const QString &runtimeId, const QByteArray &key) {
    QMutexLocker lock(&fHostLock);
    fKeys.insert(runtimeId, key);
}

QByteArray TStandInHost::registeredKey(const QString &runtimeId) const {
    QMutexLocker lock(&fHostLock);
    return fKeys.value(runtimeId);
}

void TStandInHost::setModeHandler(int mode, const ModeHandler &handler) {
    QMutexLocker lock(&fHostLock);
    fHandlers.insert(mode, handler);
}

QList<THostChannel> TStandInHost::channels() const {
    QMutexLocker lock(&fHostLock);
    return fChannels;
}

QList<THostProbe> TStandInHost::probes() const {
    QMutexLocker lock(&fHostLock);
    return fProbes;
}

// n is a position in the full probe list, e.g. an earlier probeCount(); only probes from viewerId
// at or after it are returned.
QList<THostProbe> TStandInHost::probesSince(int n, const QString &viewerId) const {
    QMutexLocker lock(&fHostLock);
    QList<THostProbe> result;
    for (int i = qMax(0, n); i < fProbes.size(); ++i)
        if (fProbes.at(i).viewerId == viewerId)
            result.append(fProbes.at(i));
    return result;
}

int TStandInHost::probeCount() const {
    QMutexLocker lock(&fHostLock);
    return fProbes.size();
}

// Counts channels marked done, which includes those that gave up early.
bool TStandInHost::waitForChannels(int count, int ms) const {
    return PeerWait::until([&] { return PeerWait::doneCount(channels()) >= count; }, ms);
}

bool TStandInHost::waitForProbes(int count, int ms) const {
    return PeerWait::until([&] { return probeCount() >= count; }, ms);
}

// Little-endian UTF-16 code units: "A" becomes 41 00.
QByteArray TStandInHost::utf16(const QString &text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString TStandInHost::fromUtf16(const QByteArray &bytes) {
    QString text;
    // Pairs bytes low then high; a trailing odd byte is dropped.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    return text;
}

bool TStandInHost::openEnvelope(const QByteArray &key, const QByteArray &envelope, QString &text) {
    QByteArray plain;
    // Odd plaintext lengths are rejected here, so fromUtf16 never drops a byte of an accepted
    // envelope.
    if (!TFramedPeer::unenvelope(key, envelope, plain) || plain.size() % 2 != 0)
        return false;
    text = fromUtf16(plain);
    return true;
}

QByteArray TStandInHost::makeEnvelope(const QByteArray &key, const QString &text) {
    QByteArray out;
    TFramedPeer::envelope(key, utf16(text), out);
    return out;
}

// Records are matched by index: the first publish appends and later ones replace it, each time
// with a copy of the worker's local channel.
void TStandInHost::update(const THostChannel &channel) {
    QMutexLocker lock(&fHostLock);
    for (THostChannel &known : fChannels) {
        if (known.index == channel.index) {
            known = channel;
            return;
        }
    }
    fChannels.append(channel);
}

// Every read of a channel is mirrored into channel.received as well as into the server-wide
// received bytes; on failure out is whatever readExact left, normally empty.
bool TStandInHost::readExact(TPeerConnection &connection, THostChannel &channel, qint64 length,
                             QByteArray &out) {
    const bool ok = connection.readExact(length, out);
    channel.received += out;
    return ok;
}

bool TStandInHost::readInt32(TPeerConnection &connection, THostChannel &channel, qint32 &value) {
    QByteArray bytes;
    return readExact(connection, channel, 4, bytes) &&
           PeerWire::toInt32(bytes, 0, PeerWire::BigEndian, value);
}

void TStandInHost::readUntilClosed(TPeerConnection &connection, THostChannel &channel) {
    QSslSocket &socket = connection.socket();
    while (!connection.stopRequested() && socket.state() == QAbstractSocket::ConnectedState) {
        // Each chunk is republished at once, so a test can see the bytes while the channel is
        // still open.
        if (socket.waitForReadyRead(PollMs) || socket.bytesAvailable() > 0) {
            const QByteArray bytes = socket.readAll();
            appendReceived(bytes);
            channel.received += bytes;
            update(channel);
        }
    }
    // These last bytes are published by the caller's update() when it marks the channel done.
    channel.received += socket.readAll();
}

void TStandInHost::serveConnection(TPeerConnection &connection, int endpoint) {
    THostChannel channel;
    // Indexes start at 1 and are what update() matches records by.
    channel.index = ++fChannelCount;
    channel.localAddress = address(endpoint).toString();

    qint32 magic = 0;
    qint32 kind = 0;
    qint32 mode = 0;
    // Marks the channel done and publishes it, so waitForChannels() also counts connections that
    // fail before a mode is read.
    const auto giveUp = [&](const QString &why) {
        connection.log(QStringLiteral("host: ") + why);
        channel.done = true;
        update(channel);
    };
    // Greeting fields are big-endian int32 values, read through the channel so they appear in its
    // received bytes.
    if (!readInt32(connection, channel, magic) || !readInt32(connection, channel, kind))
        return giveUp(QStringLiteral("no greeting"));
    channel.greeting = {magic, kind};
    if (magic != PeerConst::Greeting ||
        (kind != PeerConst::GreetingDirect && kind != PeerConst::GreetingRelayed))
        return giveUp(QStringLiteral("bad greeting %1 %2").arg(magic).arg(kind));
    if (!readInt32(connection, channel, mode))
        return giveUp(QStringLiteral("no mode"));
    channel.mode = mode;

    // Probes never enter fChannels; a probe is recorded, with its arrival time, only when its
    // message parses.
    if (mode == ModeProbe) {
        THostProbe probe;
        probe.localAddress = channel.localAddress;
        probe.greeting = channel.greeting;
        probe.atMs = fClock.elapsed();
        if (serveProbe(connection, probe)) {
            QMutexLocker lock(&fHostLock);
            fProbes.append(probe);
        }
        return;
    }

    // Published before serving, so a test can see the channel and its mode while it runs.
    update(channel);
    const bool ok = serveChannel(connection, channel);
    connection.log(
        QStringLiteral("host: channel %1 mode %2 %3").arg(channel.index).arg(mode).arg(ok ? "ok" : "failed"));
    channel.done = true;
    update(channel);
}

bool TStandInHost::serveProbe(TPeerConnection &connection, THostProbe &probe) {
    qint32 length = 0;
    // The probe's length and message are read through the connection directly, so they reach the
    // server's received bytes but no channel record; lengths outside 1 to MaxBlock fail.
    if (!connection.readInt32(true, length) || length < 1 || length > MaxBlock)
        return false;
    QByteArray bytes;
    if (!connection.readExact(length, bytes))
        return false;
    TPeerMessage message;
    if (!TPeerMessage::fromXml(bytes, message))
        return false;
    probe.viewerId = message.stringParam;
    probe.probedAddress = message.stringParam2;
    connection.log(QStringLiteral("host: probe of %1 at %2").arg(probe.probedAddress, probe.localAddress));
    return true;
}

bool TStandInHost::serveChannel(TPeerConnection &connection, THostChannel &channel) {
    // The runtime id line: Latin-1 up to CR LF, no length in front.
    QByteArray line;
    // Read one byte at a time so that nothing after CR LF is consumed; "abc" followed by CR LF
    // gives runtime id "abc", and a line that reaches MaxLine bytes without CR LF fails.
    while (!line.endsWith("\r\n")) {
        QByteArray byte;
        if (line.size() >= MaxLine || !readExact(connection, channel, 1, byte))
            return false;
        line += byte;
    }
    channel.runtimeId = QString::fromLatin1(line.left(line.size() - 2));
    update(channel);

    // Only screen and command channels prove keys; login and unknown modes go straight on.
    if (channel.mode == ModeScreen || channel.mode == ModeCommand) {
        if (!keyProof(connection, channel))
            return false;
    }

    ModeHandler handler;
    {
        // The handler is copied under the lock and run outside it, so a handler may call methods
        // that take fHostLock.
        QMutexLocker lock(&fHostLock);
        handler = fHandlers.value(channel.mode);
    }
    // A registered handler replaces the default for its mode and runs after the runtime id line
    // and any key proof.
    if (handler)
        return handler(connection, channel);
    switch (channel.mode) {
    case ModeLogin:
        return serveLogin(connection, channel);
    case ModeCommand:
        return serveCommand(connection, channel);
    case ModeScreen:
        return serveScreen(connection, channel);
    default:
        connection.log(QStringLiteral("host: unknown mode %1").arg(channel.mode));
        return false;
    }
}

bool TStandInHost::serveLogin(TPeerConnection &connection, THostChannel &channel) {
    readUntilClosed(connection, channel);
    return true;
}

bool TStandInHost::serveCommand(TPeerConnection &connection, THostChannel &channel) {
    readUntilClosed(connection, channel);
    return true;
}

bool TStandInHost::serveScreen(TPeerConnection &connection, THostChannel &channel) {
    readUntilClosed(connection, channel);
    return true;
}

// With no key registered for the runtime id, the viewer's proof is recorded as invalid but the
// exchange goes on.
bool TStandInHost::keyProof(TPeerConnection &connection, THostChannel &channel) {
    QByteArray key;
    {
        QMutexLocker lock(&fHostLock);
        key = fKeys.value(channel.runtimeId);
    }
    const QString phrase = QString::fromLatin1(PeerConst::AuthTestPhrase);

    qint32 length = 0;
    // The proof length is a big-endian int32 limited to 1 to MaxProof.
    if (!readInt32(connection, channel, length) || length < 1 || length > MaxProof)
        return false;
    if (!readExact(connection, channel, length, channel.viewerProof))
        return false;
    QString text;
    // Valid only when a key is registered, the envelope opens to whole UTF-16 text, and that text
    // equals the test phrase.
    channel.viewerProofValid =
        !key.isEmpty() && openEnvelope(key, channel.viewerProof, text) && text == phrase;
    update(channel);

    QByteArray reply;
    // fProofKnob picks how the host answers, to exercise the viewer's checks; only ProofNormal
    // with a registered key sends the phrase under the runtime id's registered key.
    switch (ProofKnob(int(fProofKnob))) {
    case ProofNormal:
        // Without a registered key the envelope is made with 32 'x' bytes, so the viewer still
        // receives one.
        reply = makeEnvelope(key.isEmpty() ? QByteArray(32, 'x') : key, phrase);
        break;
    case ProofWrongKey: {
        QByteArray other(32, '\0');
        // A fresh random 32-byte key, so the envelope is well formed but made with a key other
        // than the registered one.
        RAND_bytes(reinterpret_cast<unsigned char *>(other.data()), other.size());
        reply = makeEnvelope(other, phrase);
        break;
    }
    case ProofWrongPhrase:
        reply = makeEnvelope(key.isEmpty() ? QByteArray(32, 'x') : key, QStringLiteral("not the phrase"));
        break;
    case ProofZeroLength:
        break;
    case ProofReflect:
        // Echoes the viewer's own proof bytes back.
        reply = channel.viewerProof;
        break;
    case ProofOversized:
        // 2000 bytes of 'x', with no envelope made.
        reply = QByteArray(2000, 'x');
        break;
    }
    // Published before the write, so the test sees the host's proof even when sending it fails.
    channel.hostProof = reply;
    update(channel);
    // Length-prefixed big-endian, so ProofZeroLength sends just four zero bytes.
    if (!connection.write(PeerWire::int32(reply.size(), PeerWire::BigEndian) + reply))
        return false;
    // After an empty proof the host stops without waiting for a verdict.
    if (reply.isEmpty())
        return false;

    // The viewer answers with a big-endian int32 verdict, which is published whatever its value;
    // only 1 lets the channel go on to its mode.
    qint32 verdict = -1;
    if (!readInt32(connection, channel, verdict))
        return false;
    channel.verdict = verdict;
    update(channel);
    return verdict == 1;
}
