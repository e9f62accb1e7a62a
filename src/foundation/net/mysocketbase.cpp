#include "foundation/net/mysocketbase.h"

#include "foundation/net/wire.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSslSocket>

namespace {

// Longest single sleep of any wait, so stop and interruption requests are seen quickly.
constexpr int WaitStepMs = 20;
constexpr int ReadWaitStepMs = 100;
// Taken bytes below this are left in place: moving the rest down would cost more than the
// space it frees.
constexpr qint64 InputCompactMin = 64 * 1024;

TByteOrder orderOf(bool swap) {
    return swap ? TByteOrder::BigEndian : TByteOrder::LittleEndian;
}

bool callerInterrupted() {
    QThread *self = QThread::currentThread();
    return self && self->isInterruptionRequested();
}

} // namespace

TMySocketBase::TMySocketBase(QObject *parent) : QThread(parent) {
    fClock.start();
}

TMySocketBase::~TMySocketBase() {
    if (isRunning()) {
        requestInterruption();
        exit(0);
        wait();
    }
}

bool TMySocketBase::waitMustEnd() const {
    return fStopped || !isRunning() || isFinished() || isInterruptionRequested() || callerInterrupted();
}

bool TMySocketBase::waitConnected(int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (fConnected)
            return true;
        if (waitMustEnd())
            return false;
        if (ms > 0 && timer.elapsed() >= ms)
            return false;
        QThread::msleep(WaitStepMs);
    }
}

void TMySocketBase::doHandshake() {
    if (fConnected && !fStopped)
        postToHelper("doHandshake");
}

bool TMySocketBase::waitForEncrypted(int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (fEncrypted)
            return true;
        if (waitMustEnd() || fPeerClosed)
            return false;
        if (ms > 0 && timer.elapsed() >= ms)
            return false;
        QThread::msleep(WaitStepMs);
    }
}

bool TMySocketBase::writeData(QByteArray data) {
    // After the peer's close the bytes are still taken and then dropped by the socket
    // thread: the close shows on the next read, the same for every reader and writer.
    if (fStopped || !fConnected)
        return false;
    return postToHelper("writeData", &data);
}

bool TMySocketBase::writeInt32(int value, bool swap) {
    return writeData(encodeInt32(qint32(value), swap));
}

bool TMySocketBase::writeInt32(unsigned value, bool swap) {
    return writeData(encodeInt32(qint32(value), swap));
}

bool TMySocketBase::writeInt64(qint64 value, bool swap) {
    return writeData(encodeInt64(value, swap));
}

void TMySocketBase::flush() {
    if (fConnected && !fStopped)
        postToHelper("flush");
}

bool TMySocketBase::readData(qint64 length, QByteArray &out) {
    if (fStopped || !fConnected)
        return false;
    out.clear();
    if (length < 0)
        return false;
    if (length == 0)
        return true;
    if (length > fMaxInputSize) {
        // The buffer bound could never hold it: the conversation cannot go on.
        stopSocket(true);
        return false;
    }

    qint64 largest;
    qint64 lastGrowth;
    {
        QMutexLocker lock(&fInputLock);
        largest = fInput.size() - fInputPos;
        lastGrowth = fClock.elapsed();
    }
    for (;;) {
        // The close flag is read before the buffer: the socket thread appends the
        // peer's last bytes before it sets the flag, so a close seen here means the
        // size below is final.
        const bool closed = fPeerClosed;
        qint64 now;
        qint64 size;
        {
            QMutexLocker lock(&fInputLock);
            now = fClock.elapsed();
            size = fInput.size() - fInputPos;
            if (size >= length) {
                out = fInput.mid(int(fInputPos), int(length));
                fInputPos += length;
                compactInput();
                return true;
            }
        }
        if (closed) {
            stopSocket(true);
            return false;
        }
        if (waitMustEnd())
            return false;
        if (size > largest) {
            largest = size;
            lastGrowth = now;
        }
        if (now - lastGrowth >= fReadTimeout) {
            stopSocket(true);
            requestInterruption();
            return false;
        }
        fDataReady.tryAcquire(1, ReadWaitStepMs);
    }
}

bool TMySocketBase::readInt32(int &value, bool swap) {
    QByteArray bytes;
    if (!readData(4, bytes))
        return false;
    value = decodeInt32(bytes, swap);
    return true;
}

bool TMySocketBase::readInt64(qint64 &value, bool swap) {
    QByteArray bytes;
    if (!readData(8, bytes))
        return false;
    value = decodeInt64(bytes, swap);
    return true;
}

bool TMySocketBase::checkForDataOnSource(int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (waitMustEnd())
            return false;
        const bool closed = fPeerClosed;
        {
            QMutexLocker lock(&fInputLock);
            if (fInput.size() > fInputPos)
                return true;
        }
        if (closed) {
            // Nothing left and nothing more can come.
            stopSocket(true);
            return false;
        }
        if (ms > 0 && timer.elapsed() >= ms)
            return false;
        fDataReady.tryAcquire(1, 10);
    }
}

qint64 TMySocketBase::bufferedBytes() {
    QMutexLocker lock(&fInputLock);
    return fInput.size() - fInputPos;
}

void TMySocketBase::setCertificate(QByteArray &certificate) {
    QMutexLocker lock(&fSettingsLock);
    fCertificate = certificate;
}

void TMySocketBase::setPrivateKey(QByteArray &privateKey) {
    QMutexLocker lock(&fSettingsLock);
    fPrivateKey = privateKey;
}

QByteArray TMySocketBase::realCertificate() {
    QMutexLocker lock(&fSettingsLock);
    return fPeerCertificate;
}

void TMySocketBase::myTerminate() {
    stopSocket(false);
}

bool TMySocketBase::runPostedCallsBeforeClose() {
    {
        // Whatever is posted from here on would never run; its writer is told so.
        QMutexLocker lock(&fHelperLock);
        fHelperClosed = true;
    }
    if (fFailed || fPeerClosed || !fInvokeHelper)
        return false;
    // Queued calls to one receiver run in the order they were posted, so a TLS start
    // posted before a write still comes first.
    QCoreApplication::sendPostedEvents(fInvokeHelper, QEvent::MetaCall);
    return !fFailed && !fPeerClosed;
}

void TMySocketBase::stopSocket(bool failed) {
    if (failed)
        fFailed = true;
    if (!fStopped.exchange(true))
        quit();
    signalDataReady();
}

QByteArray TMySocketBase::encodeInt32(qint32 value, bool swap) {
    return TWireCodec::encodeInt32(value, orderOf(swap));
}

QByteArray TMySocketBase::encodeInt64(qint64 value, bool swap) {
    return TWireCodec::encodeInt64(value, orderOf(swap));
}

qint32 TMySocketBase::decodeInt32(const QByteArray &data, bool swap) {
    Q_ASSERT(data.size() >= 4);
    return TWireCodec::decodeInt32(data.constData(), orderOf(swap));
}

qint64 TMySocketBase::decodeInt64(const QByteArray &data, bool swap) {
    Q_ASSERT(data.size() >= 8);
    return TWireCodec::decodeInt64(data.constData(), orderOf(swap));
}

bool TMySocketBase::internalWriteData(QByteArray &) {
    return false;
}

void TMySocketBase::internalDoHandshake() {}

void TMySocketBase::internalFlush() {}

void TMySocketBase::readyReadHandler() {
    if (fSslSocket) {
        const QByteArray bytes = fSslSocket->readAll();
        if (!bytes.isEmpty())
            appendInput(bytes);
    }
    signalDataReady();
}

void TMySocketBase::disconnectedHandler() {
    // Runs in the socket thread. The bytes the peer sent before closing stay readable;
    // only readers that need more than that fail, at once. (After a reset nothing is left
    // and the device below may be closed already: asking it would only warn.)
    if (fSslSocket && fSslSocket->bytesAvailable() > 0) {
        const QByteArray bytes = fSslSocket->readAll();
        if (!bytes.isEmpty())
            appendInput(bytes);
    }
    fPeerClosed = true;
    signalDataReady();
}

void TMySocketBase::encryptedHandler() {}

void TMySocketBase::bytesWrittenHandler(qint64) {}

void TMySocketBase::run() {}

void TMySocketBase::appendInput(const QByteArray &bytes) {
    {
        QMutexLocker lock(&fInputLock);
        if (fInput.size() - fInputPos + qint64(bytes.size()) <= fMaxInputSize) {
            fInput.append(bytes);
        } else {
            lock.unlock();
            // A peer that sends far more than the reader takes is flooding us.
            stopSocket(true);
            return;
        }
    }
    signalDataReady();
}

void TMySocketBase::compactInput() {
    if (fInputPos == fInput.size()) {
        fInput.clear();
        fInputPos = 0;
    } else if (fInputPos >= InputCompactMin && fInputPos * 2 >= fInput.size()) {
        fInput.remove(0, int(fInputPos));
        fInputPos = 0;
    }
}

void TMySocketBase::signalDataReady() {
    // At most one permit: it only says "look again".
    if (fDataReady.available() == 0)
        fDataReady.release();
}

bool TMySocketBase::postToHelper(const char *slot, const QByteArray *data) {
    QMutexLocker lock(&fHelperLock);
    if (!fInvokeHelper || fHelperClosed)
        return false;
    if (data)
        return QMetaObject::invokeMethod(fInvokeHelper, slot, Qt::QueuedConnection, Q_ARG(QByteArray, *data));
    return QMetaObject::invokeMethod(fInvokeHelper, slot, Qt::QueuedConnection);
}

void TInvokeHelperSocketBase::writeData(QByteArray aData) {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalWriteData(aData);
}

void TInvokeHelperSocketBase::doHandshake() {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalDoHandshake();
}

void TInvokeHelperSocketBase::flush() {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalFlush();
}
