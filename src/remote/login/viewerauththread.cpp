/*
 * Runs one login attempt on a worker thread. run() takes a transport context from the registry.
 * logIn() then opens the connection's login channel, runs the plain big-endian integer handshake
 * through preAuthHandshake, and waits a settle delay so the host can switch the socket to TLS.
 * After that it hands the socket to fAuth's exchange. The outcome goes into fEnd as an EndCode,
 * and fFailure keeps a cause for opening, handshake and version failures. success() and
 * authStarted() only read fEnd, and the context's deleter relies on fEnd already being set when it
 * resets the connection's keep-alive count.
 */
#include "remote/login/viewerauththread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/util/debuglog.h"
#include "foundation/util/stopwait.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginconstants.h"
#include "remote/login/myviewerauth.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

namespace {

// The socket's role for the TLS start that follows the handshake (TTCPSocket::fTlsRole).
constexpr int TlsClientRole = 1;

void logLine(const QString &text) {
    GlobalViewer::Log->log(QStringLiteral("Login: ") + text, 0);
}

// Sleeps ms in short steps; false when the calling thread was asked to stop.
bool pause(int ms) {
    // The predicate reads the worker thread's own interruption flag. TStopWait polls it between
    // its short sleeps, so requestInterruption cuts the settle delay short and logIn returns
    // HandshakeFailed.
    QThread *self = QThread::currentThread();
    return TStopWait::pause(ms, [self] { return self->isInterruptionRequested(); });
}

// Each viewer step starts a fresh writer in big-endian order, the same order the reader uses for
// the host's integers.
TWireWriter hostStep() {
    return TWireWriter(TByteOrder::BigEndian);
}

} // namespace

TViewerAuthThread::TViewerAuthThread(TConnectionManager &connections, TTransportContextManager &contexts,
                                     const QString &runtimeId, TMyViewerAuthCredentials *credentials)
    : fConnections(connections), fContexts(contexts), fRuntimeId(runtimeId) {
    // uiMode stays false when no credentials are given. The lock covers only the read of
    // fAllowInteract, because the caller keeps the record; setAuthCredentials runs after the
    // locker's scope has closed.
    bool uiMode = false;
    if (credentials) {
        QMutexLocker lock(credentials->fMutex);
        uiMode = credentials->fAllowInteract;
    }
    fAuth = new TMyViewerAuthQt(connections, runtimeId, uiMode);
    if (credentials)
        fAuth->setAuthCredentials(*credentials);
}

TViewerAuthThread::~TViewerAuthThread() {
    qCDebug(lcKvzDebug) << "TViewerAuthThread destroy";
    // Interruption is requested and the thread joined before fAuth is deleted, because run() uses
    // fAuth until it returns.
    requestInterruption();
    wait();
    delete fAuth;
}

bool TViewerAuthThread::success() const {
    // While the attempt runs, fEnd's code matches none of the EndCodes tested here, so both
    // results read false until the end.
    const int code = fEnd.code();
    // LoginWaived counts as success because the host grants the session without an exchange.
    // ExchangeFailed does not count.
    return code == LoggedOn || code == LoginWaived;
}

bool TViewerAuthThread::authStarted() const {
    const int code = fEnd.code();
    // Only the two codes reached after the exchange began are accepted. LoginWaived and HostTooOld
    // come from a host that answered the handshake, yet they still read false here.
    return code == LoggedOn || code == ExchangeFailed;
}

QByteArray TViewerAuthThread::identificationBlob() {
    QByteArray blob;
    // Handle 0 never names a key, so this encryption fails and the host gets the
    // one-byte blob it expects; the text is kept for hosts that might check more.
    if (!TMyEncryption::encryptStrUtf16(0, QString::fromLatin1(LoginConstants::IdentificationText), blob) ||
        blob.isEmpty())
        blob = QByteArray(1, '\x01');
    return blob;
}

// The order of steps is fixed. The host's first int32 is read, then optionally the identification
// block and the echo value are sent together, and the echo is read back. Next come three int32s
// (version, one ignored, the no-login flag), then a 0 is sent, one more int32 is read and
// FormatVersion is sent. reply is written only on Done.
TViewerAuthThread::Handshake TViewerAuthThread::preAuthHandshake(TWireSource &host, const TSend &send,
                                                                 THandshakeReply &reply) {
    TWireReader in(host, TByteOrder::BigEndian);
    qint32 first = 0;
    if (!in.readInt32(first))
        return Handshake::Failed;
    TWireWriter identification = hostStep();
    if (first == LoginConstants::AskIdentification)
        identification.block32(identificationBlob());
    if (!send(identification.int32(LoginConstants::HandshakeEcho).data()))
        return Handshake::Failed;

    qint32 echo = 0;
    if (!in.readInt32(echo))
        return Handshake::Failed;
    // A wrong echo is reported apart from read failures, so logIn records BadReply instead of a
    // cause taken from the socket.
    if (echo != LoginConstants::HandshakeEcho)
        return Handshake::EchoMismatch;

    qint32 version = 0;
    qint32 unused = 0;
    qint32 flag = 0;
    if (!in.readInt32(version) || !in.readInt32(unused) || !in.readInt32(flag))
        return Handshake::Failed;
    // The short-circuit keeps the step order. If the send of 0 fails, the read and the
    // FormatVersion send never happen, and so on down the chain.
    if (!send(hostStep().int32(0).data()) || !in.readInt32(unused) ||
        !send(hostStep().int32(LoginConstants::FormatVersion).data()))
        return Handshake::Failed;
    reply.protocolVersion = version;
    reply.noLogin = flag;
    return Handshake::Done;
}

bool TViewerAuthThread::exchangeFollows(const THandshakeReply &reply, EndCode &end) {
    // The version is checked first. A host below MinProtocolVersion whose flag is NoLoginGranted
    // ends as HostTooOld, not LoginWaived, and end is left untouched when the exchange follows.
    if (reply.protocolVersion < LoginConstants::MinProtocolVersion) {
        end = HostTooOld;
        return false;
    }
    if (reply.noLogin == LoginConstants::NoLoginGranted) {
        end = LoginWaived;
        return false;
    }
    return true;
}

void TViewerAuthThread::run() {
    TTransportContextManager &contexts = fContexts;
    // The deleter runs when run() leaves, after fEnd was set: a fresh login starts its
    // keep-alive count at zero, then the context leaves the registry.
    std::shared_ptr<TTransportContext> context(
        contexts.createContext(), [this, &contexts](TTransportContext *c) {
            if (success()) {
                if (TConnection *connection = fConnections.getConnectionById(fRuntimeId))
                    connection->fMissedKeepAlives = 0;
            }
            contexts.deleteContext(c);
        });
    // logIn's return value is the only thing that sets fEnd, so every path through it, early
    // returns included, leaves a final code before the context is released.
    fEnd.end(logIn(*context));
}

TViewerAuthThread::EndCode TViewerAuthThread::logIn(TTransportContext &context) {
    TConnection *connection = fConnections.getConnectionById(fRuntimeId);
    // Without a record nothing is opened. The context only goes back to the registry through the
    // deleter.
    if (!connection)
        return NoConnection;
    context.fConnection = connection;
    context.fMode = TChannelMode::Login;
    // The timeouts are copied into the context before makeConnection, so values set on the thread
    // before start apply to this opening.
    context.fTimeouts = fTimeouts;
    // fAuth's state moves from Opening to ChannelOpen as the channel comes up. The window reads
    // these two states to word a failed attempt.
    fAuth->fState = TMyViewerAuth::StateOpening;

    if (!TTransportContext::makeConnection(context, true)) {
        logLine(QStringLiteral("unable to connect"));
        // The opening's reason is copied out because the context is deleted when run() leaves.
        fFailure = context.fFailure;
        return CannotConnect;
    }
    fAuth->fState = TMyViewerAuth::StateChannelOpen;
    TTCPSocket &socket = *context.fSocket;
    // The role is set before any byte is exchanged, so the TLS start that comes later runs as the
    // client.
    socket.fTlsRole = TlsClientRole;

    TSocketWireSource host(socket);
    THandshakeReply reply;
    const Handshake handshake = preAuthHandshake(
        host, [&socket](const QByteArray &bytes) { return socket.writeData(bytes); }, reply);
    if (handshake != Handshake::Done) {
        const bool echo = handshake == Handshake::EchoMismatch;
        logLine(echo ? QStringLiteral("handshake failed: wrong echo") : QStringLiteral("handshake failed"));
        // For any other failure, the cause is derived from the socket's last exchange by
        // fromExchange.
        fFailure = echo ? TChannelFailure::make(TChannelFailure::BadReply, TChannelFailure::Host, socket)
                        : TChannelFailure::fromExchange(socket, TChannelFailure::Host);
        return HandshakeFailed;
    }
    // The final FormatVersion is flushed before the settle delay counts, so the host has read it
    // when the pause starts.
    socket.flush();
    // A stop during the pause returns HandshakeFailed without writing fFailure.
    if (!pause(fSettleDelayMs))
        return HandshakeFailed;
    EndCode end = LoggedOn;
    if (!exchangeFollows(reply, end)) {
        if (end == HostTooOld) {
            logLine(QStringLiteral("host protocol %1 is too old").arg(reply.protocolVersion));
            fFailure = TChannelFailure::make(TChannelFailure::HostTooOld, TChannelFailure::Host, socket);
            // The host's version goes into value, so the window can show it beside
            // MinProtocolVersion.
            fFailure.value = reply.protocolVersion;
        } else {
            logLine(QStringLiteral("host grants the session without a login"));
        }
        return end;
    }
    // The exchange runs on the same socket. fSuccess chooses between LoggedOn and ExchangeFailed,
    // and fAuth's state tells the window why it failed.
    fAuth->process(socket);
    logLine(QStringLiteral("exchange ended, state %1").arg(fAuth->fState.load()));
    return fAuth->fSuccess ? LoggedOn : ExchangeFailed;
}
