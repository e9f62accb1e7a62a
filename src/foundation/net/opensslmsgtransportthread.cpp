#include "foundation/net/opensslmsgtransportthread.h"

#include "foundation/globalconst.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/util/debuglog.h"
#include "foundation/util/stopwait.h"
#include "foundation/util/tickcount.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

constexpr int TurnPauseMs = 10;
// Extra pauses once the peer has sent no DATA for a while, to keep an idle channel cheap.
constexpr qint64 IdleAfterMs = 1000;
constexpr qint64 LongIdleAfterMs = 2000;
constexpr int IdlePauseMs = 300;

} // namespace

TOpenSSLMsgTransportThread::TOpenSSLMsgTransportThread(TTCPSocket &socket, bool serverRole,
                                                       QByteArray &certificate, QByteArray &privateKey)
    : fSocketThread(socket), fServerRole(serverRole) {
    // The system's name of the thread (at most 15 characters), for debuggers and tools.
    setObjectName(QStringLiteral("TlsTransport"));
    if (!certificate.isEmpty())
        fCertificate = certificate;
    if (!privateKey.isEmpty())
        fPrivateKey = privateKey;
}

TOpenSSLMsgTransportThread::~TOpenSSLMsgTransportThread() {
    if (isRunning()) {
        requestInterruption();
        exit(0);
        wait();
    }
}

void TOpenSSLMsgTransportThread::requestInterruption() {
    TStopWait::requestStop(*this);
}

void TOpenSSLMsgTransportThread::sendMsg(QByteArray &item) {
    if (item.isEmpty())
        return;
    QMutexLocker lock(&fOutputLock);
    fOutputQueue.append(item);
}

bool TOpenSSLMsgTransportThread::readMsg(QByteArray &item) {
    item.clear();
    QMutexLocker lock(&fInputLock);
    if (fInputQueue.isEmpty())
        return false;
    item = fInputQueue.takeFirst();
    return true;
}

QByteArray TOpenSSLMsgTransportThread::realCertificate() {
    QMutexLocker lock(&fInputLock);
    return fPeerCertificate;
}

TOpenSSLMsgTransportThread::TurnResult TOpenSSLMsgTransportThread::readPeerTurn(TWireSource &source,
                                                                                const ItemSink &deliver,
                                                                                qint64 maxTurnBytes,
                                                                                int maxTurnItems) {
    TWireReader reader(source, TByteOrder::LittleEndian);
    qint32 command = 0;
    if (!reader.readInt32(command))
        return TurnResult::Failed;
    if (command == CmdBye)
        return TurnResult::Bye;
    if (command != CmdData)
        return TurnResult::Nothing; // NOTHING, and any command we do not know

    qint64 turnBytes = 0;
    int turnItems = 0;
    for (;;) {
        qint64 length = 0;
        if (!reader.readInt64(length))
            return TurnResult::Failed;
        if (length == 0)
            return TurnResult::Data;
        // Both checked before anything is allocated for the item.
        if (length < 0 || length > MaxItemLength)
            return TurnResult::BadLength;
        if (turnItems >= maxTurnItems || length > maxTurnBytes - turnBytes)
            return TurnResult::TooLarge;
        QByteArray item;
        if (!reader.readBlock(length, item))
            return TurnResult::Failed;
        turnBytes += length;
        ++turnItems;
        deliver(item);
    }
}

QByteArray TOpenSSLMsgTransportThread::encodeOwnTurn(const QList<QByteArray> &items) {
    TWireWriter turn(TByteOrder::LittleEndian);
    if (items.isEmpty())
        return turn.int32(CmdNothing).data();
    turn.int32(CmdData);
    for (const QByteArray &item : items)
        turn.block64(item);
    return turn.int64(0).data();
}

void TOpenSSLMsgTransportThread::run() {
    // Stopped through requestInterruption above (the destructor's too): its reads and pauses
    // sleep until what they wait for happens.
    const TStopWait::TWakingStops wakingStops;
    converse();
    fError.end(ErrNone); // unless a failure came first
}

void TOpenSSLMsgTransportThread::converse() {
    fSocketThread.setCertificate(fCertificate);
    fSocketThread.setPrivateKey(fPrivateKey);
    qCDebug(lcKvzDebug) << "bytesAvailable1: " << fSocketThread.bufferedBytes();

    if (!startTls()) {
        if (!isInterruptionRequested())
            fError.end(ErrTls);
        return;
    }
    if (!exchangeVersions()) {
        fail();
        return;
    }
    // The channel is open. A deadline its opening set on the socket ends here: from now on
    // the peer's turns wait under the read rules alone (a login may wait for its user).
    fSocketThread.clearExchangeDeadline();
    fLastDataTime = TTickCount::getTickCount();
    fReady = true;

    // The client writes first: its first pass skips the peer's turn.
    bool skipPeerTurn = !fServerRole;
    for (;;) {
        if (mustEnd()) {
            // A socket that stopped on its own (read time-out, close, flood) is a failure.
            if (!isInterruptionRequested() && (fSocketThread.hasFailed() || fSocketThread.peerClosed()))
                fError.end(ErrReadWrite);
            return;
        }
        if (!pause(pacingPause()))
            continue; // mustEnd() decides how it ends
        if (!skipPeerTurn && !peerTurn())
            return;
        skipPeerTurn = false;
        if (!ownTurn())
            return;
    }
}

bool TOpenSSLMsgTransportThread::startTls() {
    fSocketThread.doHandshake();
    if (!fSocketThread.waitForEncrypted(fTlsTimeout))
        return false;
    // The transport reads everything that arrives; the flush also takes in bytes that
    // came with the end of the handshake.
    fSocketThread.flush();
    QMutexLocker lock(&fInputLock);
    fPeerCertificate = fSocketThread.realCertificate();
    return true;
}

bool TOpenSSLMsgTransportThread::exchangeVersions() {
    int version = 0;
    if (fServerRole) {
        if (!fSocketThread.readInt32(version, false))
            return false;
        fPeerVersion = version;
        return fSocketThread.writeInt32(GlobalConst::VersionNumber, false);
    }
    if (!fSocketThread.writeInt32(GlobalConst::VersionNumber, false))
        return false;
    if (!fSocketThread.readInt32(version, false))
        return false;
    // Stored, not compared: peers of other versions are served alike.
    fPeerVersion = version;
    return true;
}

bool TOpenSSLMsgTransportThread::peerTurn() {
    TSocketWireSource source(fSocketThread);
    // Each item is the user's as soon as it has been read, not only when the turn ends.
    const TurnResult result = readPeerTurn(
        source,
        [this](QByteArray &item) {
            QMutexLocker lock(&fInputLock);
            fInputQueue.append(item);
        },
        fMaxTurnBytes);
    switch (result) {
    case TurnResult::Data:
        fLastDataTime = TTickCount::getTickCount();
        return true;
    case TurnResult::Nothing:
        return true;
    case TurnResult::Bye:
        requestInterruption();
        return false;
    case TurnResult::BadLength:
    case TurnResult::TooLarge:
        fError.end(ErrReadWrite);
        return false;
    case TurnResult::Failed:
        fail();
        return false;
    }
    return false;
}

bool TOpenSSLMsgTransportThread::ownTurn() {
    QList<QByteArray> items;
    {
        QMutexLocker lock(&fOutputLock);
        items.swap(fOutputQueue);
    }
    if (fSocketThread.writeData(encodeOwnTurn(items)))
        return true;
    fail();
    return false;
}

void TOpenSSLMsgTransportThread::fail() {
    // A read or write cut short by the user's own stop request is not a failure.
    if (!isInterruptionRequested())
        fError.end(ErrReadWrite);
}

int TOpenSSLMsgTransportThread::pacingPause() const {
    const qint64 idle = TTickCount::getTickCount() - fLastDataTime;
    int ms = TurnPauseMs;
    if (idle > IdleAfterMs)
        ms += IdlePauseMs;
    if (idle > LongIdleAfterMs)
        ms += IdlePauseMs;
    return ms;
}

bool TOpenSSLMsgTransportThread::pause(int ms) {
    // Only this thread reads the socket, so it may sleep on the socket's wake-up: bytes of the
    // peer's next turn wake it too, and the pause then goes on.
    if (mustEnd())
        return false;
    fSocketThread.waitForEnd(ms);
    return !mustEnd();
}

bool TOpenSSLMsgTransportThread::mustEnd() const {
    return isInterruptionRequested() || !fSocketThread.fConnected ||
           fSocketThread.isInterruptionRequested() || fSocketThread.fStopped;
}
