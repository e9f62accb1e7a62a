#include "remote/channel/transportcontext.h"

#include "connections/records/connection.h"
#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/tickcount.h"
#include "remote/channel/checkdirectipthread.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutexLocker>

std::atomic<int> TTransportContext::sPublicServerPort{TTransportContext::DefaultPublicServerPort};
std::atomic<int> TTransportContext::sFallbackPort{TTransportContext::DefaultFallbackPort};

namespace {

// Greeting kinds after int32 7: a channel straight to the host, or one that came
// through the relay (also when it was switched to a direct socket during the opening).
constexpr qint32 GreetingMagic = 7;
constexpr qint32 GreetingDirect = 2;
constexpr qint32 GreetingRelayed = 3;
constexpr qint32 HelloCode = 1;
constexpr qint32 ReplyCodeRoute = 7;

// Host channels are big-endian; the relay hello and its replies carry little-endian
// int64 lengths.
constexpr bool BigEndian = true;
constexpr bool LittleEndian = false;

void logLine(const QString &text) {
    GlobalViewer::Log->log(text, 0);
}

bool callerInterrupted() {
    QThread *self = QThread::currentThread();
    return self && self->isInterruptionRequested();
}

// Sleeps ms in short steps; false when the calling thread was asked to stop.
bool interruptibleSleep(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (callerInterrupted())
            return false;
        QThread::msleep(quint64(qMin<qint64>(20, ms - timer.elapsed())));
    }
    return !callerInterrupted();
}

} // namespace

TTransportContext::TTransportContext() {
    fSocket = new TTCPSocket;
    fSocket->fReadTimeout = fTimeouts.read;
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
    fSocket->fReadTimeout = fTimeouts.read;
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

TTransportContext::TRelayServer TTransportContext::chooseRelayServer(TConnection &connection) {
    QMutexLocker lock(connection.fMutex);
    TRelayServer server;
    if (connection.fUseCustomOrvServer && !connection.fOrvServer.trimmed().isEmpty()) {
        // The name goes out exactly as stored; only the blank test trims.
        server.host = connection.fOrvServer;
        server.port = connection.fOrvIdPort;
        server.custom = true;
        server.sendPinHash = connection.fOrvIdUsePin;
    } else {
        server.host = GlobalConst::IdServerAddress;
        server.port = sPublicServerPort;
    }
    // A redirect replaces the host only; the port stays the configured server's.
    if (!connection.fRedirectHost.isEmpty())
        server.host = connection.fRedirectHost;
    return server;
}

// --- Readers of relay data ---

bool TTransportContext::isRelayBlockLengthValid(qint64 length) {
    return length >= 1 && length <= MaxRelayBlock;
}

bool TTransportContext::parseRelayReply(const QByteArray &bytes, TMyMessage &reply) {
    return reply.tryUnSerialize(bytes);
}

void TTransportContext::readSecondReply(const TMyMessage &reply, QString &redirect, QString &hostAddress) {
    redirect.clear();
    hostAddress.clear();
    if (reply.fCode != ReplyCodeRoute)
        return;
    const QString target = reply.fStringParam.trimmed();
    if (!target.isEmpty())
        redirect = target;
    else
        hostAddress = reply.fStringParam2;
}

QStringList TTransportContext::parseAddressList(const QByteArray &bytes) {
    return TCommonUtils::parseStringListUtf16(bytes);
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

// --- Opening ---

bool TTransportContext::connectSocket(TTransportContext &context, const QString &host, int port,
                                      int timeoutMs) {
    if (port < 1 || port > 65535 || host.isEmpty())
        return false;
    TTCPSocket *socket = context.fSocket;
    socket->fHost = host;
    socket->fPort = quint16(port);
    socket->fConnectTimeout = timeoutMs;
    socket->fReadTimeout = context.fTimeouts.read;
    socket->start();
    return socket->waitConnected(timeoutMs);
}

bool TTransportContext::sendGreeting(TTCPSocket &socket, qint32 kind) {
    if (!socket.writeInt32(GreetingMagic, BigEndian))
        return false;
    return socket.writeInt32(kind, BigEndian);
}

bool TTransportContext::makeConnection(TTransportContext &context, bool prove) {
    logLine(QStringLiteral("MakeConnection: Start"));
    if (!context.fConnection || !context.fSocket) {
        logLine(QStringLiteral("MakeConnection: failed"));
        return false;
    }
    TConnection &connection = *context.fConnection;

    QString host;
    int port = 0;
    bool opened;
    if (chooseDirectTarget(connection, host, port)) {
        opened = orvendelConnection(context);
    } else {
        if (!connectSocket(context, host, port, context.fTimeouts.directConnect)) {
            logLine(QStringLiteral("MakeConnection: Unable to connect"));
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
        logLine(QStringLiteral("MakeConnection: Connection established"));
        opened = sendGreeting(*context.fSocket, GreetingDirect);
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
            QMutexLocker lock(context.fConnection->fMutex);
            context.fConnection->fRedirectHost.clear();
            return false;
        }
        context.reCreateSocket();
    }
}

bool TTransportContext::readRelayReply(TTCPSocket &socket, TMyMessage &reply) {
    qint64 length = 0;
    if (!socket.readInt64(length, LittleEndian))
        return false;
    // Checked before anything is read or allocated.
    if (!isRelayBlockLengthValid(length))
        return false;
    QByteArray bytes;
    if (!socket.readData(length, bytes))
        return false;
    return parseRelayReply(bytes, reply);
}

bool TTransportContext::relayAttempt(TTransportContext &context, bool &redirected) {
    redirected = false;
    TConnection &connection = *context.fConnection;

    QString peerId;
    QString pin;
    int hostPort = 0;
    TRelayServer server;
    {
        QMutexLocker lock(connection.fMutex);
        peerId = connection.fPeerId;
        pin = connection.fOrvIdPin;
        hostPort = connection.fPort;
        server = chooseRelayServer(connection);
    }

    if (!connectSocket(context, server.host, server.port, context.fTimeouts.relayConnect)) {
        logLine(QStringLiteral("OrvendelConnection: Unable to connect"));
        context.reCreateSocket();
        if (!connectSocket(context, server.host, sFallbackPort, context.fTimeouts.relayConnect)) {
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
    hello.fCode = HelloCode;
    hello.fStringParam = peerId;
    QString viewerId;
    {
        TVersion *version = TVersion::current();
        QMutexLocker lock(version->fMutex);
        if (version->fId.isEmpty())
            version->fId = TCommonUtils::generateViewerOrvendelId();
        viewerId = version->fId;
        if (!version->serialize(hello.fData))
            return false;
    }
    if (server.sendPinHash)
        hello.fStringParam2 = THashUtils::sha512(pin);
    QByteArray helloBytes;
    if (!hello.serialize(helloBytes))
        return false;
    if (!socket.writeInt64(helloBytes.size(), LittleEndian) || !socket.writeData(helloBytes))
        return false;

    // Two replies; only the second one's content matters.
    TMyMessage first;
    TMyMessage second;
    if (!readRelayReply(socket, first) || !readRelayReply(socket, second))
        return false;
    QString redirect;
    QString hostAddress;
    readSecondReply(second, redirect, hostAddress);
    if (!redirect.isEmpty()) {
        logLine(QStringLiteral("OrvendelConnection: Redirect to %1").arg(redirect));
        QMutexLocker lock(connection.fMutex);
        connection.fRedirectHost = redirect;
        redirected = true;
        return true;
    }

    const QByteArray viewerIdBytes = TCommonUtils::stringToUtf16ByteArray(viewerId);
    if (!socket.writeInt32(viewerIdBytes.size(), BigEndian) || !socket.writeData(viewerIdBytes))
        return false;

    qint32 listLength = 0;
    if (!socket.readInt32(listLength, BigEndian) || !isRelayBlockLengthValid(listLength))
        return false;
    QByteArray listBytes;
    if (!socket.readData(listLength, listBytes))
        return false;

    bool probe;
    {
        QMutexLocker lock(connection.fMutex);
        const qint64 now = TTickCount::getTickCount();
        probe = isProbeDue(connection.fLastDirectCheckTick, now);
        // Counted from the start of the round; 0 would read as "never".
        if (probe)
            connection.fLastDirectCheckTick = qMax<qint64>(now, 1);
    }
    if (probe) {
        runProbes(probeAddresses(parseAddressList(listBytes), hostAddress), viewerId, hostPort);
        if (callerInterrupted())
            return false;
    }

    // The relay now names the address that answered a probe, if any.
    qint32 answerLength = 0;
    if (!socket.writeInt32(0, BigEndian) || !socket.readInt32(answerLength, BigEndian))
        return false;
    // 0 or less: no host answered, the channel stays on the relay (relays send -1 for it).
    if (answerLength > MaxAnswerAddressBytes)
        return false;
    if (answerLength > 0) {
        QByteArray answerBytes;
        if (!socket.readData(answerLength, answerBytes))
            return false;
        const QString answer = TCommonUtils::utf16ByteArrayToString(answerBytes);
        if (!answer.isEmpty()) {
            context.reCreateSocket();
            if (!connectSocket(context, answer, hostPort, context.fTimeouts.switchConnect)) {
                logLine(QStringLiteral("OrvendelConnection: Unable to connect to %1").arg(answer));
                QMutexLocker lock(connection.fMutex);
                connection.fRedirectHost.clear();
                connection.fDirectAddress.clear();
                return false;
            }
            logLine(QStringLiteral("OrvendelConnection: Switched to %1").arg(answer));
            QMutexLocker lock(connection.fMutex);
            connection.fDirectAddress = answer;
        }
    }

    return sendGreeting(*context.fSocket, GreetingRelayed);
}

void TTransportContext::runProbes(const QStringList &addresses, const QString &viewerId, int port) {
    QList<TCheckDirectIpThread *> probes;
    bool stopping = false;
    for (const QString &address : addresses) {
        if (!probes.isEmpty() && !interruptibleSleep(ProbeSpacingMs)) {
            stopping = true;
            break;
        }
        auto *probe = new TCheckDirectIpThread(address, viewerId, port);
        probes.append(probe);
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
    TTCPSocket &socket = *context.fSocket;
    QString runtimeId;
    {
        QMutexLocker lock(context.fConnection->fMutex);
        runtimeId = context.fConnection->fRuntimeId;
    }
    if (!socket.writeInt32(qint32(context.fMode), BigEndian))
        return false;
    if (!socket.writeData((runtimeId + QStringLiteral("\r\n")).toLatin1()))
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
    const QString &phrase = GlobalConst::R_AUTH_TEST_PHRASE;

    QByteArray own;
    if (!TMyEncryption::encryptStrUtf16(handle, phrase, own))
        return false;
    if (!socket.writeInt32(own.size(), BigEndian) || !socket.writeData(own))
        return false;

    qint32 length = 0;
    if (!socket.readInt32(length, BigEndian))
        return false;
    if (length <= 0 || length > MaxProofBytes)
        return false;
    QByteArray theirs;
    if (!socket.readData(length, theirs))
        return false;
    const qint32 verdict = proofVerdict(handle, own, theirs);
    return socket.writeInt32(verdict, BigEndian) && verdict == ProofMatch;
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
