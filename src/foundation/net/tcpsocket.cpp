#include "foundation/net/tcpsocket.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTimer>

#include <openssl/crypto.h>

namespace {
// Longest step of the wait for the written bytes to leave after a stop.
constexpr int FlushWatchMs = 20;
} // namespace

TTCPSocket::TTCPSocket(QObject *parent) : TMySocketBase(parent) {}

TTCPSocket::~TTCPSocket() {
    // Stop here, while run() of this class can still use every member.
    if (isRunning()) {
        requestInterruption();
        exit(0);
        wait();
    }
}

void TTCPSocket::run() {
    {
        QMutexLocker lock(&fHelperLock);
        fInvokeHelper = new TInvokeHelperSocketBase(this);
    }
    auto *socket = new QSslSocket;
    fSslSocket = socket;

    // Direct connections: the handlers run here, in the socket thread. The close is
    // handled here too, so it is known at once and never needs the owner's event loop.
    connect(socket, &QSslSocket::readyRead, this, &TTCPSocket::readyReadHandler, Qt::DirectConnection);
    connect(socket, &QSslSocket::encrypted, this, &TTCPSocket::encryptedHandler, Qt::DirectConnection);
    connect(socket, &QSslSocket::disconnected, this, &TMySocketBase::disconnectedHandler,
            Qt::DirectConnection);
    // What the socket still holds to write bounds what writers may add (see writeData).
    connect(
        socket, &QSslSocket::bytesWritten, this, [this] { noteSocketBacklog(); }, Qt::DirectConnection);
    connect(
        socket, &QSslSocket::encryptedBytesWritten, this, [this] { noteSocketBacklog(); },
        Qt::DirectConnection);

    // The protocols exchange many small messages and wait for answers.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // TLS needs the socket's own buffering; a plain channel may read straight from the system.
    socket->connectToHost(fHost, fPort,
                          fDirectReads ? QIODevice::ReadWrite | QIODevice::Unbuffered : QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);

    if (waitForConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        fConnected = true;
        wakeWaiters();
        // Bytes may have come with the connection, before the loop runs.
        readyReadHandler();

        // Every stop ends the loop itself (quit or exit), so an idle socket sleeps until its
        // peer or its user does something. A stop that came before the loop ran would be lost
        // (exec starts afresh): the loop looks once more as soon as it runs.
        QTimer::singleShot(0, socket, [this] {
            if (fStopped || isInterruptionRequested())
                quit();
        });
        if (!fStopped && !isInterruptionRequested())
            exec();

        if (runPostedCallsBeforeClose())
            waitUntilWritten();
        fConnected = false;
        socket->disconnect(this);
        socket->close();
    } else {
        // Waiters see the end through the interruption request.
        requestInterruption();
    }

    {
        QMutexLocker lock(&fHelperLock);
        delete fInvokeHelper;
        fInvokeHelper = nullptr;
    }
    fSslSocket = nullptr;
    delete socket;
    // TLS left OpenSSL state in this thread. It would be freed when the thread exits,
    // which is after wait() has returned to whoever joins us: free it before.
    OPENSSL_thread_stop();
    // Waits on this socket end now, not when their own time runs out.
    runEnded();
}

bool TTCPSocket::waitForConnection() {
    QSslSocket *socket = fSslSocket;
    if (socket->state() == QAbstractSocket::ConnectedState)
        return true;

    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    // A stop (myTerminate quits, the destructor exits) ends every event loop of this thread,
    // this one too, and one that came before it makes exec return at once: only the time limit
    // needs a timer.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(fConnectTimeout);
    if (!fStopped && !isInterruptionRequested())
        loop.exec();
    limit.stop();
    socket->disconnect(&loop);

    const bool stopped = fStopped || isInterruptionRequested();
    if (socket->state() == QAbstractSocket::ConnectedState && !stopped)
        return true;
    // Kept before the thread ends, so whoever waited for the connection finds the reason.
    if (!stopped) {
        QMutexLocker lock(&fSettingsLock);
        if (socket->error() != QAbstractSocket::UnknownSocketError) {
            fConnectErrorText = socket->errorString();
            fConnectError = socket->error();
        } else if (timedOut || timer.elapsed() >= fConnectTimeout) {
            fConnectError = QAbstractSocket::SocketTimeoutError;
        }
    }
    return false;
}

QString TTCPSocket::connectErrorText() {
    QMutexLocker lock(&fSettingsLock);
    return fConnectErrorText;
}

void TTCPSocket::waitUntilWritten() {
    QSslSocket *socket = fSslSocket;
    QElapsedTimer timer;
    timer.start();
    // Each step also takes in what arrives and notices the peer's close or a flood, so
    // the wait ends as soon as nothing more can leave.
    while (socket->state() == QAbstractSocket::ConnectedState && !fFailed && !fPeerClosed &&
           (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0)) {
        const qint64 left = fStopFlushTimeout - timer.elapsed();
        if (left <= 0)
            break;
        socket->waitForBytesWritten(int(qMin<qint64>(left, FlushWatchMs)));
    }
    // What the peer sent after the last read (a TLS session ticket, say) would turn the
    // close into a reset and lose the written tail on its way: take it in first.
    if (socket->state() == QAbstractSocket::ConnectedState && !fFailed && !fPeerClosed)
        socket->waitForReadyRead(0);
}

bool TTCPSocket::internalWriteData(QByteArray &data) {
    if (!takesPostedCalls() || !fConnected || fPeerClosed || data.isEmpty() || !fSslSocket)
        return false;
    const qint64 written = fSslSocket->write(data);
    if (written <= 0)
        return false;
    fSslSocket->flush();
    return true;
}

void TTCPSocket::internalDoHandshake() {
    if (!takesPostedCalls() || !fConnected || !fSslSocket)
        return;
    if (fTlsRole == 2)
        return; // the server role is not built
    fSslSocket->setProtocol(QSsl::TlsV1_2OrLater);
    // The certificate is requested but not verified here: callers pin it themselves.
    fSslSocket->setPeerVerifyMode(QSslSocket::QueryPeer);
    fSslSocket->startClientEncryption();
}

void TTCPSocket::internalFlush() {
    if (!takesPostedCalls() || !fConnected || !fSslSocket)
        return;
    fSslSocket->flush();
    readyReadHandler();
}

void TTCPSocket::readyReadHandler() {
    TMySocketBase::readyReadHandler();
}

void TTCPSocket::encryptedHandler() {
    if (isInterruptionRequested() || !fConnected || !fSslSocket)
        return;
    {
        QMutexLocker lock(&fSettingsLock);
        const bool encrypted = fSslSocket->isEncrypted();
        if (encrypted) {
            const QSslCertificate peer = fSslSocket->peerCertificate();
            fPeerCertificate = peer.isNull() ? QByteArray() : peer.toPem();
        }
        // Set last, so a waiter that sees it also finds the certificate.
        fEncrypted = encrypted;
    }
    wakeWaiters();
}
