#include "foundation/net/mysocketbase.h"

#include "foundation/net/wire.h"
#include "foundation/util/stopwait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSslSocket>

#include <climits>
#include <cstring>
#include <optional>

namespace {

// An emptied input buffer keeps its memory for the next bytes unless a burst made it larger
// than this.
constexpr qint64 InputKeptCapacity = 16 * 1024 * 1024;
// What a read takes when the system reports nothing: it finds the peer's close, or bytes that
// came meanwhile.
constexpr qint64 ProbeBytes = 4096;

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
    return fStopped || fRunEnded || !isRunning() || isFinished() || isInterruptionRequested() ||
           callerInterrupted();
}

bool TMySocketBase::waitConnected(int ms) {
    return waitForState([this] { return bool(fConnected); }, ms, false);
}

void TMySocketBase::doHandshake() {
    if (fConnected && !fStopped)
        postToHelper("doHandshake");
}

bool TMySocketBase::waitForEncrypted(int ms) {
    return waitForState([this] { return bool(fEncrypted); }, ms, true);
}

bool TMySocketBase::waitForState(const std::function<bool()> &reached, int ms, bool inExchange) {
    QElapsedTimer timer;
    timer.start();
    // Registered outside fStateLock: the stop's wake takes that lock under the registry's.
    const TStopWait::TWaitScope scope([this] { wakeWaiters(); });
    for (;;) {
        // Every change the wait looks at below comes with a new generation (wakeWaiters), so a
        // change between the looks and the sleep is never slept through.
        quint64 generation;
        {
            QMutexLocker lock(&fStateLock);
            generation = fStateGeneration;
        }
        if (reached())
            return true;
        if (waitMustEnd() || (inExchange && (fPeerClosed || deadlinePassed())))
            return false;
        qint64 due = ms > 0 ? ms - timer.elapsed() : LLONG_MAX;
        if (due <= 0)
            return false;
        if (const qint64 timeLeft = exchangeTimeLeft(); inExchange && timeLeft >= 0)
            due = qMin(due, timeLeft);
        QMutexLocker lock(&fStateLock);
        if (generation == fStateGeneration)
            fStateChanged.wait(&fStateLock, ulong(scope.sleepMs(due)));
    }
}

bool TMySocketBase::writeData(QByteArray data) {
    // After the peer's close the bytes are still taken and then dropped by the socket
    // thread: the close shows on the next read, the same for every reader and writer.
    if (fStopped || !fConnected)
        return false;
    if (pendingOutput() > fMaxOutputSize) {
        // The peer leaves our answers unread: holding more of them would grow without end.
        stopSocket(true);
        return false;
    }
    QMutexLocker lock(&fHelperLock);
    if (!fInvokeHelper || fHelperClosed)
        return false;
    if (data.isEmpty())
        return true;
    fQueuedOutput += data.size();
    if (fBatchOpen) {
        fOutputBatches.last().append(data);
        return true;
    }
    // One queued call per batch, not per write: a burst of small writes costs one wake-up of
    // the socket thread.
    fOutputBatches.append(data);
    fBatchOpen = true;
    return QMetaObject::invokeMethod(fInvokeHelper, "drainOutput", Qt::QueuedConnection);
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

qint64 TMySocketBase::readLimitMs(qint64 length) const {
    return 2 * qint64(fReadTimeout) + length * 1000 / MinReadRate;
}

namespace {
// out sized to length bytes, in its own memory when that has room.
char *sizedOutput(QByteArray &out, qint64 length) {
    if (!out.isDetached() || out.capacity() < length) {
        out = QByteArray();
        out.reserve(int(length));
    }
    out.resize(int(length));
    return out.data();
}
} // namespace

bool TMySocketBase::readData(qint64 length, QByteArray &out) {
    if (fStopped || !fConnected)
        return false;
    out.resize(0);
    if (length < 0)
        return false;
    if (length == 0)
        return true;
    if (length > fMaxInputSize) {
        // The buffer bound could never hold it: the conversation cannot go on.
        stopSocket(true);
        return false;
    }

    const qint64 started = fClock.elapsed();
    const qint64 limit = started + readLimitMs(length);
    // Whatever ends the wait, the socket reads ahead by its usual measure again.
    struct TWanted {
        TMySocketBase &socket;
        ~TWanted() {
            QMutexLocker lock(&socket.fInputLock);
            socket.fWanted = 0;
        }
    } wanted{*this};
    // Registered before the first sleep, and the loop looks once more before it sleeps.
    std::optional<TStopWait::TWaitScope> scope;
    for (;;) {
        // The close flag is read before the buffer: the socket thread appends the
        // peer's last bytes before it sets the flag, so a close seen here means the
        // size below is final.
        const bool closed = fPeerClosed;
        qint64 now;
        qint64 lastGrowth;
        {
            QMutexLocker lock(&fInputLock);
            now = fClock.elapsed();
            if (fInput.size() - fInputPos >= length) {
                std::memcpy(sizedOutput(out, length), fInput.constData() + fInputPos, size_t(length));
                fInputPos += length;
                inputTaken();
                pullInput();
                return true;
            }
            // Only this reader takes bytes, so bytes that came since the call began are growth.
            lastGrowth = qMax(started, fLastInputAt);
            // Signalled only once this much is there; read ahead for it however far it is.
            fWanted = length;
            pullInput();
        }
        if (closed) {
            stopSocket(true);
            return false;
        }
        if (waitMustEnd())
            return false;
        // No growth for a read time-out, a read that trickles on past its limit, or the
        // exchange's deadline: the peer is not answering as a working peer would.
        if (now - lastGrowth >= fReadTimeout || now >= limit || deadlinePassed()) {
            if (now - lastGrowth >= fReadTimeout)
                stopForSlowPeer(SlowPeer::Silent, now - lastGrowth);
            else if (now >= limit)
                stopForSlowPeer(SlowPeer::TooSlow, fDeadline != 0 ? now - fDeadlineSet : now - started);
            stopSocket(true);
            requestInterruption();
            return false;
        }
        if (!scope) {
            scope.emplace([this] { wakeWaiters(); });
            continue;
        }
        // Asleep until the bytes are complete, the peer closes, the socket or the reader is
        // stopped, or the first of the time-outs is due.
        qint64 due = qMin(lastGrowth + fReadTimeout, limit) - now;
        if (const qint64 timeLeft = exchangeTimeLeft(); timeLeft >= 0)
            due = qMin(due, timeLeft);
        fDataReady.tryAcquire(1, scope->sleepMs(due));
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
    std::optional<TStopWait::TWaitScope> scope;
    for (;;) {
        if (waitMustEnd())
            return false;
        const bool closed = fPeerClosed;
        {
            QMutexLocker lock(&fInputLock);
            if (fInput.size() > fInputPos)
                return true;
            pullInput();
        }
        if (closed) {
            // Nothing left and nothing more can come.
            stopSocket(true);
            return false;
        }
        if (deadlinePassed())
            return false;
        const qint64 left = ms > 0 ? ms - timer.elapsed() : LLONG_MAX;
        if (left <= 0)
            return false;
        if (!scope) {
            scope.emplace([this] { wakeWaiters(); });
            continue;
        }
        // Asleep until bytes come, the peer closes, the socket or the caller is stopped, or
        // the time (or the exchange's deadline) is up.
        const qint64 timeLeft = exchangeTimeLeft();
        fDataReady.tryAcquire(1, scope->sleepMs(timeLeft >= 0 ? qMin(left, timeLeft) : left));
    }
}

bool TMySocketBase::waitForEnd(int ms) {
    QElapsedTimer timer;
    timer.start();
    std::optional<TStopWait::TWaitScope> scope;
    for (;;) {
        if (waitMustEnd() || fPeerClosed)
            return true;
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return false;
        if (!scope) {
            scope.emplace([this] { wakeWaiters(); });
            continue;
        }
        fDataReady.tryAcquire(1, scope->sleepMs(left));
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

void TMySocketBase::setExchangeDeadline(qint64 ms) {
    // 0 means none; a deadline that falls on 0 of the clock is moved by a millisecond.
    const qint64 now = fClock.elapsed();
    fDeadlineSet = now;
    fDeadline = ms > 0 ? qMax<qint64>(now + ms, 1) : 0;
    // A wait asleep until the old deadline (or none) looks again.
    wakeWaiters();
}

qint64 TMySocketBase::exchangeTimeLeft() const {
    const qint64 deadline = fDeadline;
    if (deadline == 0)
        return -1;
    return qMax<qint64>(deadline - fClock.elapsed(), 0);
}

bool TMySocketBase::deadlinePassed() {
    const qint64 deadline = fDeadline;
    const qint64 now = fClock.elapsed();
    if (deadline == 0 || now < deadline)
        return false;
    stopForSlowPeer(SlowPeer::DeadlinePassed, now - fDeadlineSet);
    stopSocket(true);
    return true;
}

void TMySocketBase::stopForSlowPeer(SlowPeer why, qint64 waitedMs) {
    // A socket stopped on request, or for another failure, keeps that as its reason.
    if (!fStopped) {
        SlowPeer none = SlowPeer::None;
        if (fSlowPeer.compare_exchange_strong(none, why))
            fSlowPeerWaitedMs = waitedMs;
    }
    stopSocket(true);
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
    takeSocketInput(false);
}

void TMySocketBase::peerClosedAfterRead() {
    // Everything the peer sent has been read: no disconnected signal comes for a socket
    // that reads straight from the system, so the close is marked here.
    fPeerClosed = true;
    signalDataReady();
}

void TMySocketBase::disconnectedHandler() {
    // Runs in the socket thread. The bytes the peer sent before closing stay readable;
    // only readers that need more than that fail, at once. (After a reset nothing is left
    // and the device below may be closed already: asking it would only warn.)
    // Everything, whatever the read-ahead: what the socket holds goes with it.
    if (fSslSocket && fSslSocket->bytesAvailable() > 0)
        takeSocketInput(true);
    fPeerClosed = true;
    signalDataReady();
}

void TMySocketBase::encryptedHandler() {}

void TMySocketBase::bytesWrittenHandler(qint64) {}

void TMySocketBase::run() {}

void TMySocketBase::appendInput(const QByteArray &bytes) {
    {
        QMutexLocker lock(&fInputLock);
        if (fInput.size() - fInputPos + qint64(bytes.size()) > fMaxInputSize) {
            lock.unlock();
            // A peer that sends far more than the reader takes is flooding us.
            stopSocket(true);
            return;
        }
        std::memcpy(inputTail(bytes.size()), bytes.constData(), size_t(bytes.size()));
        if (!bytes.isEmpty())
            fLastInputAt = fClock.elapsed();
    }
    signalDataReady();
}

void TMySocketBase::takeSocketInput(bool all) {
    QSslSocket *socket = fSslSocket;
    if (!socket)
        return;
    // A socket that reads straight from the system learns of the peer's close only from a
    // read that finds the end: it reads once more when nothing seems to be there.
    const bool direct = socket->openMode() & QIODevice::Unbuffered;
    bool grew = false;
    bool ended = false;
    for (;;) {
        QMutexLocker lock(&fInputLock);
        fPullPosted = false;
        const qint64 available = socket->bytesAvailable();
        const qint64 unread = fInput.size() - fInputPos;
        if (available > 0 && unread + available > fMaxInputSize) {
            lock.unlock();
            stopSocket(true);
            return;
        }
        // Read ahead of the readers only so far: the rest waits in the system, which holds
        // the peer back, and the buffer stays small enough to stay in the caches.
        const qint64 room = all ? qMax<qint64>(available, 1) : qMax(fReadAhead, fWanted) - unread;
        if (room <= 0) {
            fInputHeld = available > 0;
            break;
        }
        if (available <= 0 && !direct) {
            fInputHeld = false;
            break;
        }
        const qint64 want = available > 0 ? qMin(available, room) : qMin<qint64>(room, ProbeBytes);
        const qint64 got = socket->read(inputTail(want), want);
        fInput.resize(fInput.size() - int(want - qMax<qint64>(got, 0)));
        fInputHeld = available > 0 && got < available;
        if (got > 0)
            fLastInputAt = fClock.elapsed();
        grew = grew || got > 0;
        if (got < 0 || (direct && socket->state() != QAbstractSocket::ConnectedState)) {
            ended = true;
            break;
        }
        if (got == 0 || available <= 0)
            break;
    }
    if (ended)
        peerClosedAfterRead();
    else if (grew)
        signalDataReady();
}

void TMySocketBase::pullInput() {
    // A reader wants bytes the socket still holds: post one read to the socket thread.
    if (!fInputHeld || fPullPosted)
        return;
    QMutexLocker lock(&fHelperLock);
    if (!fInvokeHelper || fHelperClosed)
        return;
    fPullPosted = true;
    QMetaObject::invokeMethod(fInvokeHelper, "pullInput", Qt::QueuedConnection);
}

char *TMySocketBase::inputTail(qint64 n) {
    const qint64 unread = fInput.size() - fInputPos;
    if (fInputPos > 0 && fInputPos >= unread && fInput.capacity() - fInput.size() < n) {
        // Most of the buffer has been read: move the rest to the front instead of growing.
        std::memmove(fInput.data(), fInput.constData() + fInputPos, size_t(unread));
        fInput.resize(int(unread));
        fInputPos = 0;
    }
    const qint64 needed = fInput.size() + n;
    if (fInput.capacity() < needed)
        fInput.reserve(int(qMax(needed, qMin<qint64>(2 * qint64(fInput.capacity()), INT_MAX - 64))));
    const int end = fInput.size();
    fInput.resize(int(needed));
    return fInput.data() + end;
}

void TMySocketBase::inputTaken() {
    if (fInputPos < fInput.size())
        return;
    fInputPos = 0;
    if (fInput.capacity() > InputKeptCapacity)
        fInput = QByteArray();
    else
        fInput.resize(0); // reserved: the memory stays
}

void TMySocketBase::noteSocketBacklog() {
    if (fSslSocket)
        fSocketBacklog = fSslSocket->bytesToWrite() + fSslSocket->encryptedBytesToWrite();
}

void TMySocketBase::signalDataReady() {
    {
        // A reader waiting for a long block is woken when it is complete, not for every
        // piece (it wakes for its time-outs on its own, and knows from fLastInputAt when the
        // bytes last grew).
        QMutexLocker lock(&fInputLock);
        if (fWanted > 0 && fInput.size() - fInputPos < fWanted && !fPeerClosed && !fStopped)
            return;
    }
    wakeWaiters();
}

void TMySocketBase::wakeWaiters() {
    // At most one permit: it only says "look again".
    if (fDataReady.available() == 0)
        fDataReady.release();
    {
        QMutexLocker lock(&fStateLock);
        ++fStateGeneration;
    }
    fStateChanged.wakeAll();
}

void TMySocketBase::runEnded() {
    fRunEnded = true;
    wakeWaiters();
}

bool TMySocketBase::postToHelper(const char *slot) {
    QMutexLocker lock(&fHelperLock);
    if (!fInvokeHelper || fHelperClosed)
        return false;
    fBatchOpen = false;
    return QMetaObject::invokeMethod(fInvokeHelper, slot, Qt::QueuedConnection);
}

void TMySocketBase::drainOutput() {
    QByteArray batch;
    {
        QMutexLocker lock(&fHelperLock);
        if (fOutputBatches.isEmpty())
            return;
        batch = fOutputBatches.takeFirst();
        if (fOutputBatches.isEmpty())
            fBatchOpen = false;
    }
    if (takesPostedCalls())
        internalWriteData(batch);
    fQueuedOutput -= batch.size();
    noteSocketBacklog();
}

void TInvokeHelperSocketBase::writeData(QByteArray aData) {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalWriteData(aData);
}

void TInvokeHelperSocketBase::drainOutput() {
    if (fSocket)
        fSocket->drainOutput();
}

void TInvokeHelperSocketBase::pullInput() {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->takeSocketInput(false);
}

void TInvokeHelperSocketBase::doHandshake() {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalDoHandshake();
}

void TInvokeHelperSocketBase::flush() {
    if (fSocket && fSocket->takesPostedCalls())
        fSocket->internalFlush();
}
