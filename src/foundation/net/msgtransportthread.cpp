#include "foundation/net/msgtransportthread.h"

#include "foundation/crypto/myencryption.h"
#include "foundation/net/iosynchronizer.h"
#include "foundation/net/mysocketbase.h"
#include "foundation/net/wire.h"
#include "foundation/util/myzlibcompressor.h"
#include "foundation/util/stopwait.h"
#include "foundation/util/tickcount.h"

#include <openssl/crypto.h>

#include <climits>

namespace {
// Below this many taken bytes the record buffer is not compacted: moving the rest down costs
// more than the space it frees.
constexpr qint64 CompactThreshold = 64 * 1024;
} // namespace

// ---- TFramedWire ----

// Frame lengths are big-endian, record fields little-endian.
QByteArray TFramedWire::encodeFrameHeader(qint64 length) {
    return TWireCodec::encodeInt64(length, TByteOrder::BigEndian);
}

qint64 TFramedWire::decodeFrameHeader(const QByteArray &header) {
    Q_ASSERT(header.size() >= FrameHeaderSize);
    return TWireCodec::decodeInt64(header.constData(), TByteOrder::BigEndian);
}

TFramedWire::Result TFramedWire::checkFrameLength(qint64 length) {
    return length < 0 || length > MaxFrameLength ? FrameTooLong : Ok;
}

void TFramedWire::appendRecord(QByteArray &buffer, int code, const QByteArray &data) {
    buffer.append(TWireCodec::encodeInt32(code, TByteOrder::LittleEndian));
    buffer.append(TWireCodec::encodeInt64(data.size(), TByteOrder::LittleEndian));
    buffer.append(data);
}

void TFramedWire::decodeRecordHeader(const char *header, int &code, qint64 &length) {
    code = TWireCodec::decodeInt32(header, TByteOrder::LittleEndian);
    length = TWireCodec::decodeInt64(header + 4, TByteOrder::LittleEndian);
}

TFramedWire::Result TFramedWire::sealFrame(const QByteArray &records, unsigned keyHandle,
                                           QByteArray &payload) {
    payload.clear();
    QByteArray packed;
    if (!TMyZLibCompressor::gzipCompress(records, packed, -1) || packed.isEmpty())
        return CodecFailed;
    if (keyHandle != 0 && !TMyEncryption::encryptData(keyHandle, packed))
        return CipherFailed;
    payload = packed;
    return Ok;
}

TFramedWire::Result TFramedWire::openFrame(const QByteArray &payload, unsigned keyHandle,
                                           QByteArray &records) {
    records.clear();
    QByteArray packed = payload;
    if (keyHandle != 0 && !TMyEncryption::decryptData(keyHandle, packed))
        return CipherFailed;
    if (!TMyZLibCompressor::gzipDecompress(packed, records, MaxOpenedFrameLength))
        return CodecFailed;
    return Ok;
}

// ---- TRecordBuffer ----

TRecordBuffer::TRecordBuffer(qint64 maxHeld) : fMaxHeld(maxHeld) {}

bool TRecordBuffer::append(const QByteArray &opened) {
    if (fMalformed)
        return false;
    if (size() + opened.size() > fMaxHeld) {
        clear();
        fMalformed = true;
        return false;
    }
    // Drop what has been taken before growing, so a buffer that is read as fast as it fills
    // stays small.
    if (fHead > 0) {
        fBytes.remove(0, static_cast<int>(fHead));
        fScan -= fHead;
        fHead = 0;
    }
    fBytes.append(opened);
    return scanHeaders();
}

bool TRecordBuffer::scanHeaders() {
    while (fBytes.size() - fScan >= TFramedWire::RecordHeaderSize) {
        int code;
        qint64 n;
        TFramedWire::decodeRecordHeader(fBytes.constData() + fScan, code, n);
        if (n < 0 || n > TFramedWire::MaxRecordLength) {
            clear();
            fMalformed = true;
            return false;
        }
        fScan += TFramedWire::RecordHeaderSize + n;
    }
    return true;
}

TRecordBuffer::TakeResult TRecordBuffer::take(int &code, QByteArray &data) {
    if (fMalformed)
        return Malformed;
    const qint64 held = size();
    if (held < TFramedWire::RecordHeaderSize)
        return Incomplete;
    const char *front = fBytes.constData() + fHead;
    int frontCode;
    qint64 n;
    TFramedWire::decodeRecordHeader(front, frontCode, n);
    // append() has checked every complete header, so n is within bounds here.
    if (held - TFramedWire::RecordHeaderSize < n)
        return Incomplete;
    code = frontCode;
    data = QByteArray(front + TFramedWire::RecordHeaderSize, static_cast<int>(n));
    fHead += TFramedWire::RecordHeaderSize + n;
    if (fHead == fBytes.size()) {
        fBytes.clear();
        fScan -= fHead;
        fHead = 0;
    } else if (fHead >= CompactThreshold && fHead * 2 >= fBytes.size()) {
        // Taking many small records one by one must not move the whole rest each time.
        fBytes.remove(0, static_cast<int>(fHead));
        fScan -= fHead;
        fHead = 0;
    }
    return Taken;
}

void TRecordBuffer::clear() {
    fBytes.clear();
    fHead = 0;
    fScan = 0;
}

// ---- TFrameStreamParser ----

TFrameStreamParser::TFrameStreamParser(unsigned keyHandle) : fKeyHandle(keyHandle) {}

TFramedWire::Result TFrameStreamParser::feed(const QByteArray &bytes) {
    if (fResult != TFramedWire::Ok)
        return fResult;
    fPending.append(bytes);
    int used = 0;
    while (fPending.size() - used >= TFramedWire::FrameHeaderSize) {
        const qint64 length = TFramedWire::decodeFrameHeader(
            QByteArray::fromRawData(fPending.constData() + used, TFramedWire::FrameHeaderSize));
        if ((fResult = TFramedWire::checkFrameLength(length)) != TFramedWire::Ok)
            break;
        if (length == 0) {
            ++fKeepAlives;
            used += TFramedWire::FrameHeaderSize;
            continue;
        }
        if (fPending.size() - used - TFramedWire::FrameHeaderSize < length)
            break;
        const QByteArray payload =
            fPending.mid(used + TFramedWire::FrameHeaderSize, static_cast<int>(length));
        used += TFramedWire::FrameHeaderSize + static_cast<int>(length);
        QByteArray opened;
        if ((fResult = TFramedWire::openFrame(payload, fKeyHandle, opened)) != TFramedWire::Ok)
            break;
        ++fFrames;
        if (!fRecords.append(opened)) {
            fResult = TFramedWire::RecordMalformed;
            break;
        }
    }
    fPending.remove(0, used);
    if (fResult != TFramedWire::Ok)
        fPending.clear();
    return fResult;
}

TRecordBuffer::TakeResult TFrameStreamParser::takeRecord(int &code, QByteArray &data) {
    return fRecords.take(code, data);
}

// ---- TMsgTransportThread ----

TMsgTransportThread::TMsgTransportThread(TMySocketBase &socket, unsigned keyHandle)
    : fSocketThread(socket), fKeyHandle(keyHandle) {
    // The system's name of the thread (at most 15 characters), for debuggers and tools.
    setObjectName(QStringLiteral("MsgTransport"));
}

TMsgTransportThread::~TMsgTransportThread() {
    requestInterruption();
    wait();
}

void TMsgTransportThread::requestInterruption() {
    // Wakes the controller (its wait scope) and, through it, the data threads.
    TStopWait::requestStop(*this);
}

void TMsgTransportThread::setKeyHandle(unsigned keyHandle) {
    fKeyHandle = keyHandle;
    wake();
}

void TMsgTransportThread::wake() {
    if (fWakeUp.available() == 0)
        fWakeUp.release();
}

bool TMsgTransportThread::waitForInit() {
    while (!fInitialised) {
        if (!isRunning() || isInterruptionRequested())
            break;
        msleep(10);
    }
    return fInitialised;
}

void TMsgTransportThread::send(int code, const QByteArray &data) {
    if (isInterruptionRequested() || !isRunning())
        return;
    QMutexLocker locker(&fLock);
    if (fOutputThread != nullptr)
        fOutputThread->queueRecord(code, data);
}

bool TMsgTransportThread::read(int &code, QByteArray &data) {
    if (isInterruptionRequested() || !isRunning())
        return false;
    QMutexLocker locker(&fLock);
    return fInputThread != nullptr && fInputThread->takeRecord(code, data);
}

void TMsgTransportThread::run() {
    // Stopped through requestInterruption above, the destructor, or TWorkerThreads.
    const TStopWait::TWakingStops wakingStops;
    TIOSynchronizer synchronizer;
    unsigned keyHandle = fKeyHandle;
    auto *input = new TInputDataThread(fSocketThread, &synchronizer, keyHandle, fIdleTimeout, fError);
    auto *output = new TOutputDataThread(fSocketThread, &synchronizer, keyHandle, fError);
    // The end of either data thread wakes the controller. A stopped or closed socket ends the
    // reader, whose wait wakes on it.
    const auto wakeUp = [this] { wake(); };
    QObject::connect(input, &QThread::finished, input, wakeUp, Qt::DirectConnection);
    QObject::connect(output, &QThread::finished, output, wakeUp, Qt::DirectConnection);
    {
        QMutexLocker locker(&fLock);
        fInputThread = input;
        fOutputThread = output;
    }
    input->start();
    output->start();
    fInitialised = true;

    {
        const TStopWait::TWaitScope scope(wakeUp);
        const auto runs = [](const QThread *thread, bool ended) {
            return !ended && !thread->isInterruptionRequested();
        };
        while (!isInterruptionRequested() && fSocketThread.fConnected && !fSocketThread.fStopped &&
               runs(input, input->hasEnded()) && runs(output, output->hasEnded())) {
            if (keyHandle != fKeyHandle) {
                keyHandle = fKeyHandle;
                input->setKeyHandle(keyHandle);
                output->setKeyHandle(keyHandle);
            }
            fWakeUp.tryAcquire(1, scope.stepMs());
        }
    }

    TStopWait::requestStop(*input);
    output->requestInterruption();
    output->wake();
    input->wait();
    output->wait();
    // A close by the peer is seen by the reader between frames (no failure of its own), inside
    // a frame (a failed read) or not at all before the socket stops: it ends the same way
    // whichever thread got there first. A stop of our own is not a failure.
    if (!isInterruptionRequested() && (fSocketThread.peerClosed() || fSocketThread.hasFailed()))
        fError.end(SocketFailed);
    fError.end(NoError); // unless a data thread failed first
    {
        QMutexLocker locker(&fLock);
        fInputThread = nullptr;
        fOutputThread = nullptr;
    }
    delete input;
    delete output;
}

// ---- TMsgTransportThread::TInputDataThread ----

TMsgTransportThread::TInputDataThread::TInputDataThread(TMySocketBase &socket, TIOSynchronizer *synchronizer,
                                                        unsigned keyHandle, int idleTimeout, TEndReport &end)
    : fSocket(socket), fSynchronizer(synchronizer), fKeyHandle(keyHandle), fEnd(end),
      fIdleTimeout(idleTimeout) {
    setObjectName(QStringLiteral("MsgTransportIn"));
}

bool TMsgTransportThread::TInputDataThread::takeRecord(int &code, QByteArray &data) {
    QMutexLocker locker(&fLock);
    switch (fRecords.take(code, data)) {
    case TRecordBuffer::Taken:
        return true;
    case TRecordBuffer::Malformed:
        fail(TFramedWire::RecordMalformed);
        return false;
    case TRecordBuffer::Incomplete:
        break;
    }
    return false;
}

void TMsgTransportThread::TInputDataThread::fail(int error) {
    fEnd.end(error);
    requestInterruption();
}

void TMsgTransportThread::TInputDataThread::run() {
    runFrames();
    fEnded = true;
}

void TMsgTransportThread::TInputDataThread::runFrames() {
    const TStopWait::TWakingStops wakingStops;
    fLastHeader = TTickCount::getTickCount();
    while (!isInterruptionRequested() && fSocket.fConnected && !fSocket.fStopped &&
           !fSocket.isInterruptionRequested()) {
        // Keep-alives count: an idle but live peer sends one about every 2.2 s.
        if (TTickCount::getTickCount() - fLastHeader > fIdleTimeout) {
            fail(IdleTimeout);
            break;
        }
        const int result = receiveFrame();
        if (result != TFramedWire::Ok) {
            fail(result);
            break;
        }
    }
    // Deciphering used OpenSSL in this thread: free its per-thread state now, not after the
    // thread has been reported finished.
    OPENSSL_thread_stop();
}

int TMsgTransportThread::TInputDataThread::receiveFrame() {
    QMutexLocker reading(&fSynchronizer->fReadLock);
    // Asleep until a frame comes, the socket ends, a stop, or one millisecond past the idle limit
    // (the limit is "more than"; the wait is never 0, which would mean no limit). False also when
    // the socket has stopped or the peer closed between frames: the loop then ends on the
    // socket's state, without a failure of its own.
    const qint64 idleLeft = fIdleTimeout - (TTickCount::getTickCount() - fLastHeader) + 1;
    if (!fSocket.checkForDataOnSource(int(qBound<qint64>(1, idleLeft, INT_MAX))))
        return TFramedWire::Ok;
    TSocketWireSource source(fSocket);
    TWireReader reader(source, TByteOrder::BigEndian);
    qint64 length = 0;
    if (!reader.readInt64(length))
        return SocketFailed;
    fLastHeader = TTickCount::getTickCount();
    if (const int check = TFramedWire::checkFrameLength(length); check != TFramedWire::Ok)
        return check; // refused before anything is read or allocated for it
    if (length == 0)
        return TFramedWire::Ok;
    QByteArray payload;
    if (!reader.readBlock(length, payload))
        return SocketFailed;
    reading.unlock();

    QByteArray records;
    if (const int opened = TFramedWire::openFrame(payload, fKeyHandle, records); opened != TFramedWire::Ok)
        return opened;
    QMutexLocker locker(&fLock);
    return fRecords.append(records) ? TFramedWire::Ok : TFramedWire::RecordMalformed;
}

// ---- TMsgTransportThread::TOutputDataThread ----

TMsgTransportThread::TOutputDataThread::TOutputDataThread(TMySocketBase &socket,
                                                          TIOSynchronizer *synchronizer, unsigned keyHandle,
                                                          TEndReport &end)
    : fSocket(socket), fSynchronizer(synchronizer), fKeyHandle(keyHandle), fEnd(end) {
    setObjectName(QStringLiteral("MsgTransportOut"));
}

void TMsgTransportThread::TOutputDataThread::queueRecord(int code, const QByteArray &data) {
    QMutexLocker locker(&fLock);
    if (isInterruptionRequested() || isFinished())
        return;
    TFramedWire::appendRecord(fOutput, code, data);
    if (fWakeUp.available() == 0)
        fWakeUp.release();
}

void TMsgTransportThread::TOutputDataThread::wake() {
    QMutexLocker locker(&fLock);
    if (fWakeUp.available() == 0)
        fWakeUp.release();
}

void TMsgTransportThread::TOutputDataThread::run() {
    // A live peer hears from us at least every KeepAliveMs, well inside its idle limit.
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    while (!isInterruptionRequested() && fSocket.fConnected && !fSocket.fStopped &&
           !fSocket.isInterruptionRequested()) {
        // Until a record is queued, the keep-alive is due, or the controller wakes it to stop.
        fWakeUp.tryAcquire(1, int(qMax<qint64>(1, KeepAliveMs - sinceFrame.elapsed())));
        if (isInterruptionRequested())
            break;
        const int result = sendPending(sinceFrame);
        if (result != TFramedWire::Ok) {
            fEnd.end(result);
            requestInterruption();
            break;
        }
    }
    // Enciphering used OpenSSL (random IVs) in this thread; see TInputDataThread::run.
    OPENSSL_thread_stop();
    fEnded = true;
}

int TMsgTransportThread::TOutputDataThread::sendPending(QElapsedTimer &sinceFrame) {
    if (sinceFrame.elapsed() >= KeepAliveMs) {
        if (!writeFrame(QByteArray()))
            return SocketFailed;
        sinceFrame.restart();
    }
    QByteArray records;
    {
        QMutexLocker locker(&fLock);
        records.swap(fOutput);
    }
    if (records.isEmpty())
        return TFramedWire::Ok;
    QByteArray payload;
    if (const int sealed = TFramedWire::sealFrame(records, fKeyHandle, payload); sealed != TFramedWire::Ok)
        return sealed;
    if (!writeFrame(payload))
        return SocketFailed;
    sinceFrame.restart();
    return TFramedWire::Ok;
}

bool TMsgTransportThread::TOutputDataThread::writeFrame(const QByteArray &payload) {
    // Header and payload go out as one write, so no other writer's bytes can come between them.
    TWireWriter frame(TByteOrder::BigEndian);
    frame.block64(payload);
    QMutexLocker writing(&fSynchronizer->fWriteLock);
    return frame.sendTo(fSocket);
}
