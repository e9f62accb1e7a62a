#include "foundation/net/opensslmsgtransportthread.h"

#include "foundation/globalconst.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/util/tickcount.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

// Reads the peer's turn straight from the socket, with the socket's time-outs.
class SocketSource : public TOpenSSLMsgTransportThread::ByteSource {
public:
    explicit SocketSource(TTCPSocket &socket) : fSocket(socket) {}
    bool read(qint64 length, QByteArray &out) override { return fSocket.readData(length, out); }

private:
    TTCPSocket &fSocket;
};

constexpr int TurnPauseMs = 10;
// Extra pauses once the peer has sent no DATA for a while, to keep an idle channel cheap.
constexpr qint64 IdleAfterMs = 1000;
constexpr qint64 LongIdleAfterMs = 2000;
constexpr int IdlePauseMs = 300;
constexpr int SleepStepMs = 10;

} // namespace

TOpenSSLMsgTransportThread::TOpenSSLMsgTransportThread(TTCPSocket &socket, bool serverRole,
                                                       QByteArray &certificate, QByteArray &privateKey)
    : fSocketThread(socket), fServerRole(serverRole) {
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

TOpenSSLMsgTransportThread::TurnResult TOpenSSLMsgTransportThread::readPeerTurn(ByteSource &source,
                                                                                QList<QByteArray> &items) {
    QByteArray word;
    if (!source.read(4, word) || word.size() != 4)
        return TurnResult::Failed;
    const qint32 command = TMySocketBase::decodeInt32(word, false);
    if (command == CmdBye)
        return TurnResult::Bye;
    if (command != CmdData)
        return TurnResult::Nothing; // NOTHING, and any command we do not know

    for (;;) {
        if (!source.read(8, word) || word.size() != 8)
            return TurnResult::Failed;
        const qint64 length = TMySocketBase::decodeInt64(word, false);
        if (length == 0)
            return TurnResult::Data;
        // Checked before anything is allocated for the item.
        if (length < 0 || length > MaxItemLength)
            return TurnResult::BadLength;
        QByteArray item;
        if (!source.read(length, item) || item.size() != length)
            return TurnResult::Failed;
        items.append(item);
    }
}

QByteArray TOpenSSLMsgTransportThread::encodeOwnTurn(const QList<QByteArray> &items) {
    if (items.isEmpty())
        return TMySocketBase::encodeInt32(CmdNothing, false);
    QByteArray turn = TMySocketBase::encodeInt32(CmdData, false);
    for (const QByteArray &item : items) {
        turn += TMySocketBase::encodeInt64(item.size(), false);
        turn += item;
    }
    turn += TMySocketBase::encodeInt64(0, false);
    return turn;
}

bool TOpenSSLMsgTransportThread::BytesSource::read(qint64 length, QByteArray &out) {
    out.clear();
    if (length < 0 || length > fData.size() - fPos)
        return false;
    out = fData.mid(int(fPos), int(length));
    fPos += length;
    return true;
}

void TOpenSSLMsgTransportThread::run() {
    converse();
    fError.end(ErrNone); // unless a failure came first
}

void TOpenSSLMsgTransportThread::converse() {
    fSocketThread.setCertificate(fCertificate);
    fSocketThread.setPrivateKey(fPrivateKey);
    qDebug() << "bytesAvailable1: " << fSocketThread.bufferedBytes();

    if (!startTls()) {
        if (!isInterruptionRequested())
            fError.end(ErrTls);
        return;
    }
    if (!exchangeVersions()) {
        fail();
        return;
    }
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
    SocketSource source(fSocketThread);
    QList<QByteArray> items;
    const TurnResult result = readPeerTurn(source, items);
    if (!items.isEmpty()) {
        QMutexLocker lock(&fInputLock);
        fInputQueue.append(items);
    }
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
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (mustEnd())
            return false;
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(quint64(qMin<qint64>(left, SleepStepMs)));
    }
}

bool TOpenSSLMsgTransportThread::mustEnd() const {
    return isInterruptionRequested() || !fSocketThread.fConnected ||
           fSocketThread.isInterruptionRequested() || fSocketThread.fStopped;
}
