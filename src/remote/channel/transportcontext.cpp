#include "remote/channel/transportcontext.h"

#include "connections/records/connection.h"
#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/stopwait.h"
#include "foundation/util/tickcount.h"
#include "remote/channel/checkdirectipthread.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutexLocker>

namespace {

constexpr TByteOrder HostOrder = TByteOrder::BigEndian;

void logLine(const QString &text) {
    GlobalViewer::Log->log(text, 0);
}

bool callerInterrupted() {
    QThread *self = QThread::currentThread();
    return self && self->isInterruptionRequested();
}

} // namespace

TTransportContext::TTransportContext() {
    fSocket = new TTCPSocket;
    applySocketSettings();
}

// Deleting the socket still sends what was written just before (a verdict of 0, a
// closing 0), waiting a bounded time for it to leave.
TTransportContext::~TTransportContext() {
    delete fSocket;
    fSocket = nullptr;
}

void TTransportContext::reCreateSocket() {
    delete fSocket;
    fSocket = new TTCPSocket;
    applySocketSettings();
}

void TTransportContext::applySocketSettings() {
    fSocket->fReadTimeout = fTimeouts.read;
    fSocket->fMaxOutputSize = fTimeouts.pendingOutput;
    // Only the login channel starts TLS on its socket.
    fSocket->fDirectReads = fMode == TChannelMode::Screen || fMode == TChannelMode::Command;
    // A socket that replaces another one mid-opening inherits what is left of the deadline.
    if (fOpeningDeadline.isForever())
        fSocket->clearExchangeDeadline();
    else
        fSocket->setExchangeDeadline(qMax<qint64>(fOpeningDeadline.remainingTime(), 1));
}

void TTransportContext::endOpening() {
    fOpeningDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    if (fSocket)
        fSocket->clearExchangeDeadline();
}

int TTransportContext::openingTimeLeft(int ms) const {
    if (fOpeningDeadline.isForever())
        return ms;
    return int(qBound<qint64>(1, fOpeningDeadline.remainingTime(), ms));
}

// --- Route decisions ---

bool TTransportContext::chooseDirectTarget(TConnection &connection, QString &host, int &port) {
    QMutexLocker lock(connection.fMutex);
    if (connection.fUseOrvendelId && !connection.fPeerId.isEmpty() && connection.fDirectAddress.isEmpty())
        return true;
    host = connection.fDirectAddress.isEmpty() ? connection.fPeerHost : connection.fDirectAddress;
    port = connection.fPort;
    return false;
}

TIdRelayServer TTransportContext::chooseRelayServer(TConnection &connection, const TIdRelayEndpoints &endpoints) {
    QMutexLocker lock(connection.fMutex);
    TIdRelayServer server = TIdRelay::configuredServer(connection, endpoints);
    // A redirect replaces the host only; the port stays the configured server's.
    if (!connection.fRedirectHost.isEmpty())
        server.host = connection.fRedirectHost;
    return server;
}

QStringList TTransportContext::probeAddresses(const QStringList &list, const QString &hostAddress) {
    QStringList addresses = list;
    if (!hostAddress.isEmpty() && !addresses.contains(hostAddress, Qt::CaseSensitive))
        addresses.append(hostAddress);
    // Each probe is a thread and a connection: a relay cannot make us start thousands.
    if (addresses.size() > MaxProbeAddresses)
        addresses = addresses.mid(0, MaxProbeAddresses);
    return addresses;
}

bool TTransportContext::isProbeDue(qint64 lastCheckTick, qint64 now) {
    return lastCheckTick == 0 || now - lastCheckTick >= ProbeInterval;
}

QByteArray TTransportContext::greetingBytes(qint32 kind) {
    return TWireWriter(HostOrder).int32(TChannelGreeting::Magic).int32(kind).data();
}

// --- Opening ---

bool TTransportContext::connectSocket(TTransportContext &context, const QString &host, int port,
                                      int timeoutMs, TChannelFailure::Peer peer) {
    if (port < 1 || port > 65535 || host.isEmpty()) {
        context.fFailure = TChannelFailure();
        context.fFailure.kind = TChannelFailure::Unreachable;
        context.fFailure.peer = peer;
        context.fFailure.host = host;
        context.fFailure.port = port;
        return false;
    }
    // No connect may outlast the opening.
    timeoutMs = context.openingTimeLeft(timeoutMs);
    TTCPSocket *socket = context.fSocket;
    socket->fHost = host;
    socket->fPort = quint16(port);
    socket->fConnectTimeout = timeoutMs;
    context.applySocketSettings();
    socket->start();
    // The socket gives up at its own deadline and keeps the reason; the margin only covers
    // the moment between our start and its.
    if (socket->waitConnected(timeoutMs + ConnectVerdictMarginMs))
        return true;
    context.fFailure = TChannelFailure::fromConnect(*socket, peer);
    return false;
}

bool TTransportContext::sendGreeting(TTCPSocket &socket, qint32 kind) {
    return socket.writeData(greetingBytes(kind));
}

bool TTransportContext::makeConnection(TTransportContext &context, bool prove) {
    logLine(QStringLiteral("MakeConnection: Start"));
    if (!context.fConnection || !context.fSocket) {
        logLine(QStringLiteral("MakeConnection: failed"));
        return false;
    }
    TConnection &connection = *context.fConnection;
    context.fFailure = TChannelFailure();
    // However the peers answer (a relay that sends a byte a second, a host that proves its
    // key slowly), the opening ends by this deadline. It stays on the channel's socket after
    // a successful opening until the channel's user ends it (endOpening) once its own first
    // exchange is done.
    context.fOpeningDeadline.setRemainingTime(context.fTimeouts.opening);
    context.applySocketSettings();

    QString host;
    int port = 0;
    bool opened;
    if (chooseDirectTarget(connection, host, port)) {
        opened = orvendelConnection(context);
    } else {
        if (!connectSocket(context, host, port, context.fTimeouts.directConnect, TChannelFailure::Host)) {
            logLine(QStringLiteral("MakeConnection: Unable to connect"));
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
        logLine(QStringLiteral("MakeConnection: Connection established"));
        opened = sendGreeting(*context.fSocket, TChannelGreeting::Direct);
        if (!opened)
            context.fFailure = TChannelFailure::fromExchange(*context.fSocket, TChannelFailure::Host);
    }
    if (!opened) {
        logLine(QStringLiteral("MakeConnection: failed"));
        return false;
    }

    {
        QMutexLocker lock(connection.fMutex);
        context.fSessionKeyHandle = connection.fSessionKeyHandle;
    }
    if (connection.fHostVersion) {
        QMutexLocker lock(connection.fHostVersion->fMutex);
        context.fHostVersionNumber = connection.fHostVersion->fVersion;
    }

    if (prove) {
        if (!authConnection(context)) {
            context.fFailure = TChannelFailure::fromExchange(*context.fSocket, TChannelFailure::Host);
            logLine(QStringLiteral("MakeConnection: unable to send mode or security check failed"));
            context.fSessionKeyHandle = 0;
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
        logLine(QStringLiteral("MakeConnection: security check - OK."));
    }
    logLine(QStringLiteral("MakeConnection: success"));
    return true;
}

bool TTransportContext::orvendelConnection(TTransportContext &context) {
    if (!context.fConnection)
        return false;
    int redirects = 0;
    for (;;) {
        bool redirected = false;
        if (!relayAttempt(context, redirected))
            return false;
        if (!redirected)
            return true;
        if (++redirects > MaxRedirects) {
            // A relay that keeps sending us on is not followed for ever; the next opening
            // starts again from the configured server.
            logLine(QStringLiteral("OrvendelConnection: Too many redirects"));
            context.fFailure =
                TChannelFailure::make(TChannelFailure::BadReply, TChannelFailure::Relay, *context.fSocket);
            QMutexLocker lock(context.fConnection->fMutex);
            context.fConnection->fRedirectHost.clear();
            return false;
        }
        context.reCreateSocket();
    }
}

bool TTransportContext::relayAttempt(TTransportContext &context, bool &redirected) {
    redirected = false;
    TConnection &connection = *context.fConnection;

    QString peerId;
    QString pin;
    int hostPort = 0;
    TIdRelayServer server;
    {
        QMutexLocker lock(connection.fMutex);
        peerId = connection.fPeerId;
        pin = connection.fOrvIdPin;
        hostPort = connection.fPort;
        server = chooseRelayServer(connection, context.fRelay);
    }

    if (!connectSocket(context, server.host, server.port, context.fTimeouts.relayConnect,
                       TChannelFailure::Relay)) {
        logLine(QStringLiteral("OrvendelConnection: Unable to connect"));
        // The configured port's reason is the one to report.
        const TChannelFailure configured = context.fFailure;
        context.reCreateSocket();
        if (!connectSocket(context, server.host, context.fRelay.fallbackPort, context.fTimeouts.relayConnect,
                           TChannelFailure::Relay)) {
            context.fFailure = configured;
            QMutexLocker lock(connection.fMutex);
            connection.fRedirectHost.clear();
            return false;
        }
    }
    logLine(QStringLiteral("OrvendelConnection: Connected to the ID server"));
    TTCPSocket &socket = *context.fSocket;

    // Hello: the host's ID, our version record and, for a custom server that asks for
    // it, the hash of the PIN (never the PIN itself).
    TMyMessage hello;
    QString viewerId;
    if (!TIdRelay::makeHello(hello, viewerId))
        return false;
    hello.fStringParam = peerId;
    if (server.sendPinHash)
        hello.fStringParam2 = THashUtils::sha512(pin);
    if (!TIdRelay::sendHello(socket, hello)) {
        context.fFailure = TChannelFailure::fromExchange(socket, TChannelFailure::Relay);
        return false;
    }

    TSocketWireSource source(socket);
    TRelayRoute route;
    const bool routed = TIdRelay::readRoute(
        source, [&socket](const QByteArray &bytes) { return socket.writeData(bytes); }, viewerId,
        [&](const QStringList &list, const QString &hostAddress) {
            return probeStep(connection, list, hostAddress, viewerId, hostPort, context.fProbeStarted);
        },
        route);
    if (!routed) {
        context.fFailure = TChannelFailure::fromExchange(socket, TChannelFailure::Relay);
        // The relay said so before it let go of us.
        if (route.unknownId && context.fFailure.isSet()) {
            context.fFailure.kind = TChannelFailure::UnknownId;
            context.fFailure.detail = peerId;
        }
        return false;
    }

    if (!route.redirect.isEmpty()) {
        logLine(QStringLiteral("OrvendelConnection: Redirect to %1").arg(route.redirect));
        QMutexLocker lock(connection.fMutex);
        connection.fRedirectHost = route.redirect;
        redirected = true;
        return true;
    }

    // The relay named the address that answered a probe: from here the direct socket is
    // the channel, and the relay socket is gone.
    if (!route.answer.isEmpty()) {
        context.reCreateSocket();
        if (!connectSocket(context, route.answer, hostPort, context.fTimeouts.switchConnect,
                           TChannelFailure::Host)) {
            logLine(QStringLiteral("OrvendelConnection: Unable to connect to %1").arg(route.answer));
            QMutexLocker lock(connection.fMutex);
            connection.fRedirectHost.clear();
            connection.fDirectAddress.clear();
            return false;
        }
        logLine(QStringLiteral("OrvendelConnection: Switched to %1").arg(route.answer));
        QMutexLocker lock(connection.fMutex);
        connection.fDirectAddress = route.answer;
    }

    return sendGreeting(*context.fSocket, TChannelGreeting::Relayed);
}

bool TTransportContext::probeStep(TConnection &connection, const QStringList &list,
                                  const QString &hostAddress, const QString &viewerId, int hostPort,
                                  const std::function<void(const QString &)> &started) {
    bool probe;
    {
        QMutexLocker lock(connection.fMutex);
        const qint64 now = TTickCount::getTickCount();
        probe = isProbeDue(connection.fLastDirectCheckTick, now);
        // Counted from the start of the round; 0 would read as "never".
        if (probe)
            connection.fLastDirectCheckTick = qMax<qint64>(now, 1);
    }
    // Without probing the list is dropped.
    if (probe)
        runProbes(probeAddresses(list, hostAddress), viewerId, hostPort, started);
    return !callerInterrupted();
}

void TTransportContext::runProbes(const QStringList &addresses, const QString &viewerId, int port,
                                  const std::function<void(const QString &)> &started) {
    QList<TCheckDirectIpThread *> probes;
    bool stopping = false;
    for (const QString &address : addresses) {
        if (!probes.isEmpty() && !TStopWait::pause(ProbeSpacingMs, callerInterrupted)) {
            stopping = true;
            break;
        }
        auto *probe = new TCheckDirectIpThread(address, viewerId, port);
        probes.append(probe);
        if (started)
            started(address);
        probe->start();
    }
    // Joined in order. A stop request of the opening thread is passed on, so every probe
    // ends at once instead of finishing its connect and linger.
    for (TCheckDirectIpThread *probe : qAsConst(probes)) {
        while (!probe->wait(50)) {
            if (!stopping && callerInterrupted())
                stopping = true;
            if (stopping)
                for (TCheckDirectIpThread *other : qAsConst(probes))
                    other->requestInterruption();
        }
    }
    qDeleteAll(probes);
}

// --- Mode line and key proof ---

bool TTransportContext::authConnection(TTransportContext &context) {
    if (!context.fSocket || !context.fConnection || !context.fSocket->fConnected || context.fSocket->fStopped)
        return false;
    QString runtimeId;
    {
        QMutexLocker lock(context.fConnection->fMutex);
        runtimeId = context.fConnection->fRuntimeId;
    }
    // The runtime id goes out as a Latin-1 line with no length in front.
    if (!TWireWriter(HostOrder)
             .int32(qint32(context.fMode))
             .bytes((runtimeId + QStringLiteral("\r\n")).toLatin1())
             .sendTo(*context.fSocket))
        return false;
    // The login channel has no session key yet.
    if (context.fMode == TChannelMode::Login)
        return true;
    return proveSessionKey(context);
}

bool TTransportContext::proveSessionKey(TTransportContext &context) {
    TTCPSocket &socket = *context.fSocket;
    quint32 handle;
    {
        QMutexLocker lock(context.fConnection->fMutex);
        handle = context.fConnection->fSessionKeyHandle;
    }

    QByteArray own;
    if (!TMyEncryption::encryptStrUtf16(handle, GlobalConst::R_AUTH_TEST_PHRASE, own))
        return false;
    if (!TWireWriter(HostOrder).block32(own).sendTo(socket))
        return false;

    // A zero or oversized length gets no verdict: it says nothing about the key.
    TSocketWireSource source(socket);
    TWireReader reader(source, HostOrder);
    QByteArray theirs;
    if (!reader.readBlock32(theirs, 1, MaxProofBytes))
        return false;
    const qint32 verdict = proofVerdict(handle, own, theirs);
    return TWireWriter(HostOrder).int32(verdict).sendTo(socket) && verdict == ProofMatch;
}

qint32 TTransportContext::proofVerdict(quint32 keyHandle, const QByteArray &own, const QByteArray &theirs) {
    // Our own envelope sent back decrypts to the phrase without the key: a peer that
    // merely reflects it proves nothing. A real host's envelope has an IV of its own.
    if (theirs == own)
        return ProofMismatch;
    QString text;
    if (!TMyEncryption::decryptStrUtf16(keyHandle, theirs, text))
        return ProofMismatch;
    return text == GlobalConst::R_AUTH_TEST_PHRASE ? ProofMatch : ProofMismatch;
}
