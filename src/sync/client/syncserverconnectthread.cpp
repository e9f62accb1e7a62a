/*
 * Runs one sync server link on its own thread: run takes the record's host and port, connects a
 * TCP socket, exchanges plain version messages, then hands the socket to a TLS message transport.
 * It then loops, moving received items into the record's input queue and the record's output queue
 * onto the transport. Failures reach the record as an error code and a cause through fail, which
 * writes nothing once a stop was requested, so a link ended on request carries no error. The
 * server version and certificate the thread writes are set under the record's fMutex.
 */
#include "sync/client/syncserverconnectthread.h"

#include "foundation/globalviewer.h"
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

// logLine fills the %1:%2 that every logged text ends with, host first, then port.
const QString LogPrefix = QStringLiteral("Sync server connection. ");
constexpr int ChannelPollMs = 10;
// One pass of the message loop sleeps PassMs in PassSliceMs steps, 10 steps of 15 ms, so a stop
// request waits at most one step.
constexpr int PassMs = 150;
constexpr int PassSliceMs = 15;

} // namespace

TSyncServerConnectThread::TSyncServerConnectThread(TSyncServerConnect &server) : fServer(server) {}

// A stop is asked for before the join, and every step of run checks it, so the destructor does not
// wait out a whole exchange.
TSyncServerConnectThread::~TSyncServerConnectThread() {
    requestInterruption();
    wait();
}

void TSyncServerConnectThread::logLine(const QString &text) const {
    GlobalViewer::Log->log(LogPrefix + text.arg(fHost).arg(fPort), 0);
}

bool TSyncServerConnectThread::stopRequested() const {
    return isInterruptionRequested();
}

void TSyncServerConnectThread::fail(int error, int failure) {
    // After a stop request the record keeps whatever error it had; an end on request must not look
    // like a failure.
    if (stopRequested())
        return;
    fServer.fFailure = failure;
    fServer.fLastError = error;
}

int TSyncServerConnectThread::exchangeFailure(const TTCPSocket &socket) {
    if (socket.peerClosed())
        return SyncProtocol::FailLost;
    // A reader takes bytes as they come: only the read time-out fails the socket while it waits.
    if (socket.hasFailed())
        return SyncProtocol::FailNoAnswer;
    return SyncProtocol::FailBroken;
}

QByteArray TSyncServerConnectThread::helloBytes() {
    TVersion version;
    {
        // The shared current version is copied under its own mutex, and only the copy gets the
        // viewer kind.
        TVersion *current = TVersion::current();
        QMutexLocker locker(current->fMutex);
        version.assign(*current);
    }
    version.fKind = SyncProtocol::ViewerKind;
    TMyMessage hello;
    hello.fCode = SyncProtocol::Hello;
    QByteArray message;
    // An empty result makes exchangeVersions record a protocol failure, as for a failed write.
    if (!version.serialize(hello.fData) || !hello.serialize(message))
        return QByteArray();
    // The message travels as a little-endian 64-bit length followed by its bytes.
    return TWireWriter(TByteOrder::LittleEndian).block64(message).data();
}

TSyncServerConnectThread::Answer TSyncServerConnectThread::readVersionAnswer(TWireSource &source,
                                                                              TVersion &version) {
    TWireReader reader(source, TByteOrder::LittleEndian);
    QByteArray bytes;
    // A length outside the bound is refused before anything is read or allocated.
    if (!reader.readBlock64(bytes, 1, SyncProtocol::MaxVersionAnswer))
        return Answer::Broken;
    TMyMessage answer;
    // Only a Hello carrying data counts as a version answer; anything else ends the link without
    // an error code.
    if (!answer.tryUnSerialize(bytes) || answer.fCode != SyncProtocol::Hello || answer.fData.isEmpty())
        return Answer::NotVersion;
    if (!version.tryUnSerialize(answer.fData))
        return Answer::NotVersion;
    return version.fVersion < SyncProtocol::MinServerVersion ? Answer::TooOld : Answer::Accepted;
}

void TSyncServerConnectThread::run() {
    fHost = fServer.fHost;
    const qint32 port = fServer.effectivePort();
    // A port outside 1..65535 becomes 0, and connectSocket then never starts the socket and goes
    // straight to reporting a failure.
    fPort = port > 0 && port <= 65535 ? quint16(port) : 0;

    TTCPSocket socket;
    socket.fHost = fHost;
    socket.fPort = fPort;
    socket.fConnectTimeout = fServer.fConnectTimeout;
    socket.fReadTimeout = fServer.fReadTimeout;
    if (!connectSocket(socket))
        return;
    logLine(QStringLiteral("Connected: %1:%2"));
    if (!exchangeVersions(socket))
        return;
    runOpenSSLProcessor(socket);
    // The socket stops and is joined as it goes out of scope.
}

bool TSyncServerConnectThread::connectSocket(TTCPSocket &socket) {
    logLine(QStringLiteral("Connecting...: %1:%2"));
    if (fPort != 0) {
        socket.start();
        if (socket.waitConnected(fServer.fConnectTimeout))
            return true;
    }
    // A connect cut short by a stop request records and logs nothing.
    if (!stopRequested()) {
        int failure = SyncProtocol::FailUnreachable;
        // Socket errors other than these three leave the cause at FailUnreachable.
        switch (socket.connectError()) {
        case QAbstractSocket::ConnectionRefusedError:
            failure = SyncProtocol::FailRefused;
            break;
        case QAbstractSocket::HostNotFoundError:
            failure = SyncProtocol::FailNameNotFound;
            break;
        case QAbstractSocket::SocketTimeoutError:
            failure = SyncProtocol::FailNoAnswer;
            break;
        default:
            break;
        }
        fail(SyncProtocol::ErrCannotConnect, failure);
        logLine(QStringLiteral("Error_1 unable to connect: %1:%2"));
    }
    return false;
}

bool TSyncServerConnectThread::exchangeVersions(TTCPSocket &socket) {
    const QByteArray hello = helloBytes();
    if (hello.isEmpty() || !socket.writeData(hello)) {
        fail(SyncProtocol::ErrProtocol, exchangeFailure(socket));
        return false;
    }
    logLine(QStringLiteral("Version sent: %1:%2"));

    TSocketWireSource source(socket);
    TVersion version;
    const Answer answer = readVersionAnswer(source, version);
    // A stop during the read wins over any answer: no failure is recorded.
    if (stopRequested())
        return false;
    // Only an unreadable answer records an error; NotVersion and TooOld end the link silently.
    if (answer == Answer::Broken)
        fail(SyncProtocol::ErrProtocol, exchangeFailure(socket));
    if (answer != Answer::Accepted)
        return false;
    qint32 serverVersion = 0;
    {
        QMutexLocker locker(fServer.fMutex);
        fServer.fServerVersion.assign(version);
        serverVersion = version.fVersion;
    }
    GlobalViewer::Log->log(LogPrefix + QStringLiteral("Version received: %1:%2 version: %3")
                                           .arg(fHost)
                                           .arg(fPort)
                                           .arg(serverVersion),
                           0);
    return true;
}

bool TSyncServerConnectThread::waitForChannel(TOpenSSLMsgTransportThread &transport) {
    // The TLS handshake runs on the transport's thread; this polls every ChannelPollMs until it is
    // ready, the transport thread ends, or a stop is asked for.
    while (!transport.fReady) {
        if (!transport.isRunning() || stopRequested())
            return false;
        msleep(ChannelPollMs);
    }
    return true;
}

bool TSyncServerConnectThread::takeReceived(TOpenSSLMsgTransportThread &transport) {
    QByteArray item;
    // A server that floods keeps the transport's input full: a stop must not wait until all of
    // it was parsed.
    while (!stopRequested() && transport.readMsg(item)) {
        // An item that does not parse is queued with what the read left (code 0), which the
        // dispatcher treats as an unknown message.
        auto *message = new TSyncReceivedMessage;
        message->unSerialize(item);
        message->prepare();
        // The record refuses items when its input queue is full; the caller then treats the link
        // as flooded and ends it.
        if (!fServer.queueReceived(message)) {
            logLine(QStringLiteral("Input queue full, connection ended: %1:%2"));
            return false;
        }
    }
    return true;
}

void TSyncServerConnectThread::sendQueued(TOpenSSLMsgTransportThread &transport) {
    // The taken messages belong to this thread: each is serialised, handed to the transport, then
    // deleted, and one that fails to serialise is dropped.
    const QList<TMyMessage *> queued = fServer.tryTakeOutput();
    for (TMyMessage *message : queued) {
        QByteArray bytes;
        if (message->serialize(bytes))
            transport.sendMsg(bytes);
        delete message;
    }
}

void TSyncServerConnectThread::flushOutput(TOpenSSLMsgTransportThread &transport, bool send) {
    // Closing the output takes whatever is still queued and makes the record refuse later posts.
    const QList<TMyMessage *> last = fServer.closeOutput();
    // Nothing is sent after a flood or once the transport has stopped; the leftovers are counted
    // in the log and freed.
    if (!send || !transport.isRunning()) {
        if (!last.isEmpty())
            logLine(QStringLiteral("Link ended with %1 message(s) unsent: ").arg(last.size()) +
                    QStringLiteral("%1:%2"));
        qDeleteAll(last);
        return;
    }
    for (TMyMessage *message : last) {
        QByteArray bytes;
        if (message->serialize(bytes))
            transport.sendMsg(bytes);
        delete message;
    }
    // An item leaves the transport's queue in the turn that writes it, and bytes handed to
    // the socket still go out when it is stopped on request: an empty queue is enough.
    QElapsedTimer waited;
    waited.start();
    // The loop waits until the transport's output queue is empty, for at most fFlushTimeout ms,
    // checking every ChannelPollMs.
    while (transport.isRunning() && waited.elapsed() < fServer.fFlushTimeout) {
        {
            QMutexLocker locker(&transport.fOutputLock);
            if (transport.fOutputQueue.isEmpty())
                return;
        }
        msleep(ChannelPollMs);
    }
    logLine(QStringLiteral("Messages queued at the end not sent in time: %1:%2"));
}

bool TSyncServerConnectThread::runOpenSSLProcessor(TTCPSocket &socket) {
    TSocketWireSource source(socket);
    TWireReader reader(source, TByteOrder::LittleEndian);
    qint32 unused = 0;
    // A 32-bit value follows the version exchange and is read only to be discarded; failing to
    // read it is a protocol failure.
    if (!reader.readInt32(unused)) {
        fail(SyncProtocol::ErrProtocol, exchangeFailure(socket));
        return false;
    }

    QByteArray noCertificate;
    QByteArray noKey;
    // The transport runs with no certificate or key of its own.
    TOpenSSLMsgTransportThread transport(socket, false, noCertificate, noKey);
    transport.fTlsTimeout = fServer.fTlsTimeout;
    transport.start();
    if (!waitForChannel(transport)) {
        fail(SyncProtocol::ErrProtocol, SyncProtocol::FailBroken);
        return false;
    }
    {
        QMutexLocker locker(fServer.fMutex);
        // The certificate the server presented is kept on the record under its mutex.
        fServer.fServerCertificate = transport.realCertificate();
    }
    TMyMessage check;
    check.fCode = SyncProtocol::CertificateCheck;
    fServer.send(&check);
    // linkUp comes only after the channel is ready and CertificateCheck is queued, so it goes out
    // on the loop's first pass.
    fServer.linkUp();

    bool flooded = false;
    while (transport.isRunning() && !stopRequested()) {
        for (int slept = 0; slept < PassMs && !stopRequested(); slept += PassSliceMs)
            msleep(PassSliceMs);
        if (!takeReceived(transport)) {
            flooded = true;
            break;
        }
        sendQueued(transport);
    }
    // What the server sent just before its BYE or close still counts (a refusal, say).
    if (!flooded && !stopRequested() && !takeReceived(transport))
        flooded = true;
    flushOutput(transport, !flooded);

    // A flood ends as FailBroken; a transport that stopped with an error and no earlier recorded
    // error means the server went away after answering, FailLost.
    if (flooded) {
        fail(SyncProtocol::ErrProtocol, SyncProtocol::FailBroken);
    } else if (!transport.isRunning() && transport.fError != 0 && fServer.fLastError == 0) {
        // The server went away (closed, killed, or its channel broke) after it had answered.
        fServer.fFailure = SyncProtocol::FailLost;
        fServer.fLastError = SyncProtocol::ErrProtocol;
    }
    // True means the message loop was reached, however it ended.
    return true;
    // The transport asks its thread to stop and joins it as it goes out of scope.
}
