/*
 * Runs a scripted loopback peer in its own thread. run() listens with a TDescriptorServer and
 * adopts each accepted descriptor into a QSslSocket. It wraps that socket in a TPeerConnection and
 * hands it to handleConnection(), which by default plays the steps queued by expect(), send() and
 * the other builders. TPeerConnection does the blocking socket work in 50 ms slices so that stop()
 * is noticed, and records every byte it reads in the server's received buffer. The received bytes,
 * log and first failure are shared with the test thread under fLock, while the script is read
 * without the lock, so it must be complete before startListening(). TBacklogFullListener is a
 * separate helper that opens a loopback port and fills its accept queue itself.
 */
#include "peerserver.h"

#include "peerwire.h"

#include <QMutexLocker>

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Slice of every blocking wait in the server thread; it bounds how long a stop() can go unnoticed.
constexpr int PollMs = 50;

} // namespace

// --- TPeerConnection ---

bool TPeerConnection::stopRequested() const {
    return fServer.stopRequested();
}

void TPeerConnection::log(const QString &line) {
    fServer.addLog(line);
}

// Returns as soon as anything is buffered, without reading it. Between 50 ms read waits it checks
// for stop() or a socket that has left the connected state, and either ends the wait with false.
bool TPeerConnection::waitForBytes(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (fSocket.bytesAvailable() == 0) {
        if (stopRequested() || fSocket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (timer.elapsed() >= timeoutMs)
            return false;
        fSocket.waitForReadyRead(PollMs);
    }
    return true;
}

bool TPeerConnection::readExact(qint64 length, QByteArray &out, int timeoutMs) {
    out.clear();
    if (length < 0)
        return false;
    // A negative timeoutMs, the default, takes the server's step time-out at call time, so
    // setStepTimeout() also governs custom steps that omit it.
    const int limit = timeoutMs < 0 ? fServer.stepTimeout() : timeoutMs;
    QElapsedTimer timer;
    timer.start();
    // Nothing is read until all length bytes are buffered, so a failed wait leaves the partial
    // bytes in the socket, where handleConnection's failure message still counts them.
    while (fSocket.bytesAvailable() < length) {
        if (stopRequested() || timer.elapsed() >= limit)
            return false;
        if (fSocket.state() != QAbstractSocket::ConnectedState) {
            // Whatever the socket still buffers is all there will be.
            if (fSocket.bytesAvailable() < length)
                return false;
            // Enough was buffered before the close, so it is read as if the connection were still
            // open.
            break;
        }
        fSocket.waitForReadyRead(PollMs);
    }
    // Each successful read is appended to the server's received bytes, which tests compare with
    // what the client sent.
    out = fSocket.read(length);
    fServer.appendReceived(out);
    return out.size() == length;
}

// The bool picks the order for PeerWire's decoder; true reads the four bytes big-endian.
bool TPeerConnection::readInt32(bool bigEndian, qint32 &value, int timeoutMs) {
    QByteArray bytes;
    return readExact(4, bytes, timeoutMs) &&
           PeerWire::toInt32(bytes, 0, bigEndian ? PeerWire::BigEndian : PeerWire::LittleEndian, value);
}

bool TPeerConnection::readInt64(bool bigEndian, qint64 &value, int timeoutMs) {
    QByteArray bytes;
    return readExact(8, bytes, timeoutMs) &&
           PeerWire::toInt64(bytes, 0, bigEndian ? PeerWire::BigEndian : PeerWire::LittleEndian, value);
}

// Bounded by the step time-out; PeerWire::writeAll fails at once when the socket is not connected
// or accepts fewer bytes than given.
bool TPeerConnection::write(const QByteArray &data) {
    return PeerWire::writeAll(fSocket, data, fServer.stepTimeout());
}

// Switches the already connected plain socket to TLS in place, so earlier plain steps of the
// script share the connection; the client's certificate is not verified.
bool TPeerConnection::startTls(const TestCert &cert) {
    fSocket.setLocalCertificate(cert.certificate);
    fSocket.setPrivateKey(cert.key);
    fSocket.setPeerVerifyMode(QSslSocket::VerifyNone);
    fSocket.startServerEncryption();
    QElapsedTimer timer;
    timer.start();
    // Polls the handshake in 50 ms slices; a dropped connection, stop() or the step time-out end
    // it with false, and handleConnection then reports the socket's error string.
    while (!fSocket.isEncrypted()) {
        if (stopRequested() || timer.elapsed() >= fServer.stepTimeout() ||
            fSocket.state() != QAbstractSocket::ConnectedState)
            return false;
        fSocket.waitForEncrypted(PollMs);
    }
    return true;
}

// Returns true after the full ms unless stop() comes first; it sleeps in slices of at most 10 ms,
// e.g. 25 ms as 10, 10 and 5.
bool TPeerConnection::sleep(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (stopRequested())
            return false;
        QThread::msleep(quint64(qMin<qint64>(10, ms - timer.elapsed())));
    }
    return true;
}

void TPeerConnection::close() {
    // Does nothing when already unconnected, so the close in run() after a script's Close step has
    // no effect.
    if (fSocket.state() == QAbstractSocket::UnconnectedState)
        return;
    // Pushes pending bytes before the disconnect, then waits at most one second for the disconnect
    // to finish.
    fSocket.flush();
    fSocket.disconnectFromHost();
    if (fSocket.state() != QAbstractSocket::UnconnectedState)
        fSocket.waitForDisconnected(1000);
}

// Keeps the connection open and reads, so the client meets a peer that takes bytes but never
// answers; everything read is recorded.
void TPeerConnection::goSilent() {
    while (!stopRequested() && fSocket.state() == QAbstractSocket::ConnectedState) {
        if (fSocket.waitForReadyRead(PollMs) || fSocket.bytesAvailable() > 0)
            fServer.appendReceived(fSocket.readAll());
    }
    // Picks up what was still buffered when the client closed or stop() ended the loop.
    fServer.appendReceived(fSocket.readAll());
}

// --- TPeerServer ---

TPeerServer::TPeerServer(QObject *parent) : QThread(parent) {}

// Stopping before wait() lets the join end within a poll slice instead of after the script's waits
// expire.
TPeerServer::~TPeerServer() {
    stop();
    wait();
}

// Builders only queue a Step; nothing runs until the thread serves a connection, and every
// connection replays the whole list from the start.
TPeerServer &TPeerServer::expect(qint64 length) {
    Step step(Step::Expect);
    step.length = length;
    fSteps.append(step);
    return *this;
}

TPeerServer &TPeerServer::send(const QByteArray &data) {
    Step step(Step::Send);
    step.data = data;
    fSteps.append(step);
    return *this;
}

// The sleep duration is kept in the length field.
TPeerServer &TPeerServer::sleep(int ms) {
    Step step(Step::Sleep);
    step.length = ms;
    fSteps.append(step);
    return *this;
}

TPeerServer &TPeerServer::startTls(const TestCert &cert) {
    Step step(Step::StartTls);
    step.cert = cert;
    fSteps.append(step);
    return *this;
}

TPeerServer &TPeerServer::close() {
    fSteps.append(Step(Step::Close));
    return *this;
}

TPeerServer &TPeerServer::goSilent() {
    fSteps.append(Step(Step::Silent));
    return *this;
}

TPeerServer &TPeerServer::custom(const CustomStep &step) {
    Step s(Step::Custom);
    s.custom = step;
    fSteps.append(s);
    return *this;
}

// Blocks on the semaphore until run() has tried to listen, so port() already holds the chosen
// port, or 0 on failure, when this returns.
bool TPeerServer::startListening(const QHostAddress &address, quint16 port) {
    fAddress = address;
    fRequestedPort = port;
    start();
    fListening.acquire();
    return fListenOk;
}

// True when the thread has ended within ms; on false the thread is still running.
bool TPeerServer::waitFinished(int ms) {
    return wait(QDeadlineTimer(ms));
}

// Only sets the flags and does not wait; follow it with waitFinished() or leave the join to the
// destructor.
void TPeerServer::stop() {
    fStop = true;
    requestInterruption();
}

QString TPeerServer::failure() const {
    QMutexLocker lock(&fLock);
    return fFailure;
}

QByteArray TPeerServer::received() const {
    QMutexLocker lock(&fLock);
    return fReceived;
}

QStringList TPeerServer::log() const {
    QMutexLocker lock(&fLock);
    return fLog;
}

void TPeerServer::appendReceived(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    QMutexLocker lock(&fLock);
    fReceived += bytes;
}

void TPeerServer::addLog(const QString &line) {
    QMutexLocker lock(&fLock);
    fLog.append(line);
}

// Keeps only the first reason, the one failure() reports, but logs every call; a time-out followed
// by another failure gives one failure and two log lines.
void TPeerServer::fail(const QString &reason) {
    QMutexLocker lock(&fLock);
    if (fFailure.isEmpty())
        fFailure = reason;
    fLog.append(QStringLiteral("failed: ") + reason);
}

// The listener is built here, in the server thread, so its accept waits and the sockets it yields
// belong to this thread.
void TPeerServer::run() {
    TDescriptorServer server;
    fListenOk = server.listen(fAddress, fRequestedPort);
    fPort = fListenOk ? server.serverPort() : 0;
    // Released whether or not listen succeeded, so startListening() always returns.
    fListening.release();
    if (!fListenOk)
        return;

    // Connections are served one at a time in accept order; with fMaxConnections at 1 the thread
    // ends after the first, which lets waitFinished() return once that connection is done.
    while (!fStop && fConnections < fMaxConnections) {
        if (server.pending.isEmpty()) {
            // Accepted connections arrive through incomingConnection(), which only queues their
            // descriptors in pending.
            server.waitForNewConnection(PollMs);
            continue;
        }
        QSslSocket socket;
        // A descriptor that cannot be adopted is recorded as a failure and not counted as a
        // connection.
        if (!socket.setSocketDescriptor(server.pending.takeFirst())) {
            fail(QStringLiteral("cannot adopt the accepted connection"));
            continue;
        }
        ++fConnections;
        addLog(QStringLiteral("accepted %1").arg(int(fConnections)));
        // The socket lives in this loop iteration, so the connection, and anything a custom step
        // keeps of it, is valid only until the close() below.
        TPeerConnection connection(*this, socket);
        handleConnection(connection);
        connection.close();
    }
    // TLS left OpenSSL state in this thread; free it before wait() returns to the test,
    // which may end the process at once (the leak check would find it).
    OPENSSL_thread_stop();
}

bool TPeerServer::handleConnection(TPeerConnection &connection) {
    // Steps are read without fLock; the builders must have finished before startListening()
    // started this thread.
    for (const Step &step : qAsConst(fSteps)) {
        switch (step.kind) {
        case Step::Expect: {
            QByteArray bytes;
            if (!connection.readExact(step.length, bytes)) {
                // What had come by then, and why the wait ended.
                const bool open = connection.socket().state() == QAbstractSocket::ConnectedState;
                fail(QStringLiteral("expected %1 bytes, got %2 (%3)")
                         .arg(step.length)
                         .arg(connection.socket().bytesAvailable())
                         .arg(connection.stopRequested() ? QStringLiteral("stopped")
                              : open                     ? QStringLiteral("time-out")
                                                         : QStringLiteral("closed by the client")));
                return false;
            }
            addLog(QStringLiteral("expect %1 ok").arg(step.length));
            break;
        }
        case Step::Send:
            if (!connection.write(step.data)) {
                fail(QStringLiteral("send of %1 bytes failed").arg(step.data.size()));
                return false;
            }
            addLog(QStringLiteral("sent %1").arg(step.data.size()));
            break;
        case Step::Sleep:
            // A false sleep means only that stop() came, so no failure is recorded.
            if (!connection.sleep(int(step.length)))
                return false;
            break;
        case Step::StartTls:
            if (!connection.startTls(step.cert)) {
                fail(QStringLiteral("TLS as server failed: ") + connection.socket().errorString());
                return false;
            }
            addLog(QStringLiteral("tls up"));
            break;
        case Step::Close:
            // Close and Silent end the script: later steps are skipped and the connection counts
            // as served without failure.
            connection.close();
            addLog(QStringLiteral("closed"));
            return true;
        case Step::Silent:
            addLog(QStringLiteral("silent"));
            connection.goSilent();
            return true;
        case Step::Custom:
            // A custom step that calls fail() itself keeps its own reason, since only the first
            // reason is kept; this generic one is used otherwise.
            if (!step.custom(connection)) {
                fail(QStringLiteral("custom step failed"));
                return false;
            }
            break;
        }
    }
    return true;
}

// --- TBacklogFullListener ---

TBacklogFullListener::TBacklogFullListener() {
    // Any failure below leaves fPort at 0, which isValid() reports; an opened listening socket
    // stays open until the destructor closes it.
    fListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fListenFd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back into address, which
    // the fillers then connect to.
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    // A backlog of 0 keeps the accept queue as short as the kernel allows, so a few unaccepted
    // connections fill it.
    if (::bind(fListenFd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fListenFd, 0) != 0 ||
        ::getsockname(fListenFd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    // Fill the accept queue (never accepted), so the kernel drops further SYNs.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking connects return at once, so the constructor does not hang on a filler the
        // queue holds back.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        fFillers.append(fd);
    }
    // Gives the fillers' handshakes time to land in the queue before the port is published.
    QThread::msleep(100);
    fPort = ntohs(address.sin_port);
}

// The fillers hold the queue full for the object's whole life; closing them and the listener gives
// the port back.
TBacklogFullListener::~TBacklogFullListener() {
    for (int fd : qAsConst(fFillers))
        ::close(fd);
    if (fListenFd >= 0)
        ::close(fListenFd);
}
