#include "remote/login/viewerauththread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginconstants.h"
#include "remote/login/myviewerauth.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <memory>

namespace {

constexpr bool BigEndian = true;
constexpr int TlsClientRole = 1;

void logLine(const QString &text) {
    GlobalViewer::Log->log(QStringLiteral("Login: ") + text, 0);
}

TConnection *findConnection(const QString &runtimeId) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    return manager ? manager->getConnectionById(runtimeId) : nullptr;
}

// Sleeps ms in short steps; false when the calling thread was asked to stop.
bool pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    QThread *self = QThread::currentThread();
    while (clock.elapsed() < ms) {
        if (self->isInterruptionRequested())
            return false;
        QThread::msleep(qBound<qint64>(1, ms - clock.elapsed(), 20));
    }
    return !self->isInterruptionRequested();
}

} // namespace

TViewerAuthThread::TViewerAuthThread(const QString &runtimeId, TMyViewerAuthCredentials *credentials)
    : fRuntimeId(runtimeId) {
    bool uiMode = false;
    if (credentials) {
        QMutexLocker lock(credentials->fMutex);
        uiMode = credentials->fAllowInteract;
    }
    fAuth = new TMyViewerAuthQt(runtimeId, uiMode);
    if (credentials)
        fAuth->setAuthCredentials(*credentials);
}

TViewerAuthThread::~TViewerAuthThread() {
    qDebug() << "TViewerAuthThread destroy";
    requestInterruption();
    wait();
    delete fAuth;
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

TViewerAuthThread::Handshake TViewerAuthThread::preAuthHandshake(TTCPSocket &socket, qint32 &protocolVersion,
                                                                 qint32 &noLogin, int settleMs) {
    qint32 first = 0;
    if (!socket.readInt32(first, BigEndian))
        return Handshake::Failed;
    if (first == LoginConstants::AskIdentification) {
        const QByteArray blob = identificationBlob();
        if (!socket.writeInt32(int(blob.size()), BigEndian) || !socket.writeData(blob))
            return Handshake::Failed;
    }

    qint32 echo = 0;
    if (!socket.writeInt32(LoginConstants::HandshakeEcho, BigEndian) || !socket.readInt32(echo, BigEndian))
        return Handshake::Failed;
    if (echo != LoginConstants::HandshakeEcho)
        return Handshake::EchoMismatch;

    qint32 version = 0;
    qint32 unused = 0;
    qint32 flag = 0;
    if (!socket.readInt32(version, BigEndian) || !socket.readInt32(unused, BigEndian) ||
        !socket.readInt32(flag, BigEndian))
        return Handshake::Failed;

    if (!socket.writeInt32(0, BigEndian) || !socket.readInt32(unused, BigEndian) ||
        !socket.writeInt32(LoginConstants::FormatVersion, BigEndian))
        return Handshake::Failed;
    socket.flush();
    if (!pause(settleMs))
        return Handshake::Failed;
    protocolVersion = version;
    noLogin = flag;
    return Handshake::Done;
}

void TViewerAuthThread::run() {
    TTransportContextManager *manager = GlobalViewer::ContextManager;
    if (!manager)
        return;
    // The deleter runs when run() leaves: a fresh login starts its keep-alive count at
    // zero, then the context leaves the registry.
    std::shared_ptr<TTransportContext> context(
        manager->createContext(), [this, manager](TTransportContext *c) {
            if (fSuccess) {
                if (TConnection *connection = findConnection(fRuntimeId))
                    connection->fMissedKeepAlives = 0;
            }
            manager->deleteContext(c);
        });

    TConnection *connection = findConnection(fRuntimeId);
    if (!connection)
        return;
    context->fConnection = connection;
    context->fMode = TChannelMode::Login;
    context->fTimeouts = fTimeouts;
    context->fSocket->fReadTimeout = fTimeouts.read;
    fAuth->fState = TMyViewerAuth::StateOpening;

    if (!TTransportContext::makeConnection(*context, true)) {
        logLine(QStringLiteral("unable to connect"));
        return;
    }
    fAuth->fState = TMyViewerAuth::StateChannelOpen;
    TTCPSocket &socket = *context->fSocket;
    socket.fTlsRole = TlsClientRole;

    qint32 protocolVersion = 0;
    qint32 noLogin = 0;
    switch (preAuthHandshake(socket, protocolVersion, noLogin, fSettleDelayMs)) {
    case Handshake::Done:
        break;
    case Handshake::Failed:
        logLine(QStringLiteral("handshake failed"));
        return;
    case Handshake::EchoMismatch:
        logLine(QStringLiteral("handshake failed: wrong echo"));
        return;
    }
    if (protocolVersion < LoginConstants::MinProtocolVersion) {
        logLine(QStringLiteral("host protocol %1 is too old").arg(protocolVersion));
        return;
    }
    fSuccess = noLogin == LoginConstants::NoLoginGranted;
    if (fSuccess) {
        logLine(QStringLiteral("host grants the session without a login"));
        return;
    }
    fAuthStarted = true;
    fAuth->process(socket);
    fSuccess = bool(fAuth->fSuccess);
    logLine(QStringLiteral("exchange ended, state %1").arg(fAuth->fState.load()));
}
