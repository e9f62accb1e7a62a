#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QThread>
#include <QtGlobal>

#include "foundation/net/endreport.h"
#include "foundation/net/peerbounds.h"

#include <atomic>

class TMySocketBase;
class TIOSynchronizer;

// Wire format of the length-framed transport:
//   frame        int64 length L, big-endian, then L payload bytes; L = 0 is a keep-alive
//   payload      the zlib stream of one or more records, inside the encryption envelope when
//                the transport has a key handle
//   record       int32 code, little-endian; int64 length n, little-endian; n data bytes
// A record may be split across frames: the receiver appends every opened frame to a record
// buffer and takes records from its front as they become complete.
//
// Everything here works on plain bytes, so that it can be tested and fuzzed without a socket.
class TFramedWire {
public:
    // The longest frame payload a peer may send; a longer length ends the conversation before
    // anything is allocated for it.
    static constexpr qint64 MaxFrameLength = PeerBounds::MaxBlock;
    // A record's data is bounded like a frame, although it may span several frames.
    static constexpr qint64 MaxRecordLength = MaxFrameLength;
    // Inflating one frame stops with a failure beyond this size: a small hostile frame must not
    // inflate into gigabytes. It admits a record of the largest size with room for others.
    static constexpr qint64 MaxOpenedFrameLength = 256LL * 1024 * 1024;
    static constexpr int FrameHeaderSize = 8;
    static constexpr int RecordHeaderSize = 12;

    // Failure codes shared with TMsgTransportThread::error().
    enum Result {
        Ok = 0,
        CipherFailed = 10,   // a frame could not be enciphered or deciphered
        FrameTooLong = 20,   // a received frame length below 0 or over MaxFrameLength
        CodecFailed = 50,    // a frame could not be compressed or inflated, or inflated too far
        RecordMalformed = 60 // a record length below 0 or over MaxRecordLength, or a flood of
                             // records that nobody takes
    };

    // The 8 bytes of a frame header.
    static QByteArray encodeFrameHeader(qint64 length);
    // The length in a frame header; header must hold at least FrameHeaderSize bytes.
    static qint64 decodeFrameHeader(const QByteArray &header);
    // Whether a received frame length may be read: Ok for a keep-alive (0) or a payload within
    // the bound; FrameTooLong for a negative length or one over the bound.
    static Result checkFrameLength(qint64 length);

    // Appends one encoded record to buffer.
    static void appendRecord(QByteArray &buffer, int code, const QByteArray &data);
    // The code and data length of the record header at header (RecordHeaderSize bytes).
    static void decodeRecordHeader(const char *header, int &code, qint64 &length);

    // payload := the compressed (and, with a non-zero key handle, enciphered) form of records.
    // Returns Ok, CodecFailed or CipherFailed.
    static Result sealFrame(const QByteArray &records, unsigned keyHandle, QByteArray &payload);
    // records := the contents of a received frame payload. Returns Ok, CipherFailed (the
    // envelope does not open under the key) or CodecFailed (not a zlib stream of at most
    // MaxOpenedFrameLength bytes).
    static Result openFrame(const QByteArray &payload, unsigned keyHandle, QByteArray &records);

private:
    TFramedWire() = delete;
};

// The received records not yet taken: opened frames go in at the back, whole records come out
// at the front. Each record header is checked as soon as it is complete, so a malformed one is
// found when it arrives, not when the user gets to it. Not thread-safe; the owner locks.
class TRecordBuffer {
public:
    enum TakeResult { Taken, Incomplete, Malformed };

    // The default bound on bytes held: what a slow reader may leave unread before the peer is
    // taken to be flooding the conversation.
    static constexpr qint64 DefaultMaxHeld = 2 * TFramedWire::MaxOpenedFrameLength;

    explicit TRecordBuffer(qint64 maxHeld = DefaultMaxHeld);

    // Appends the contents of an opened frame. False when a record header in the buffer is
    // malformed or the bytes held would exceed the bound; the buffer is then malformed for good.
    bool append(const QByteArray &opened);
    // Takes the record at the front. Incomplete leaves code and data untouched; Malformed also
    // empties the buffer. A record of length 0 gives empty data.
    TakeResult take(int &code, QByteArray &data);

    bool isMalformed() const { return fMalformed; }
    // Bytes held, whole records and a partial one.
    qint64 size() const { return fBytes.size() - fHead; }
    void clear();

private:
    bool scanHeaders();

    QByteArray fBytes;
    qint64 fHead = 0; // start of the first record not taken
    qint64 fScan = 0; // start of the first record whose header has not been checked
    qint64 fMaxHeld;
    bool fMalformed = false;
};

// The receiving side of the transport on a plain byte stream: feed it bytes as they would come
// from the socket and take records out. The transport's input thread runs the same steps on its
// socket; this form serves tests and fuzzing.
class TFrameStreamParser {
public:
    explicit TFrameStreamParser(unsigned keyHandle = 0);

    // Consumes bytes; returns the first failure (sticky: later calls return it and do nothing).
    TFramedWire::Result feed(const QByteArray &bytes);
    TRecordBuffer::TakeResult takeRecord(int &code, QByteArray &data);

    TFramedWire::Result result() const { return fResult; }
    int keepAlives() const { return fKeepAlives; }
    int frames() const { return fFrames; }

private:
    unsigned fKeyHandle;
    QByteArray fPending; // bytes of the frame being received
    TRecordBuffer fRecords;
    TFramedWire::Result fResult = TFramedWire::Ok;
    int fKeepAlives = 0;
    int fFrames = 0;
};

// Carries numbered records both ways over a connected socket without turn-taking. Records
// queued with send() are batched into one frame per pass of the output thread; received frames
// are opened by the input thread and their records handed out one by one by read(). The output
// thread sends a keep-alive after about 2.2 s without a frame; the input thread gives up when no
// frame header has arrived for idleTimeout() ms.
//
// An idle transport sleeps: the reader until a frame comes or its idle limit is due, the writer
// until a record is queued or its keep-alive is due, the controller until a data thread ends or
// the key handle changes. A stop (requestInterruption, the destructor) wakes all three at once.
//
// The transport never stops the socket; its user does, after destroying the transport.
class TMsgTransportThread : public QThread {
public:
    // Failure codes of error(): the wire codes of TFramedWire::Result, and these.
    enum Error {
        NoError = 0,
        IdleTimeout = 30, // no frame header for idleTimeout() ms
        SocketFailed = 40 // a read or write on the socket failed, or the peer closed the link
    };
    static constexpr int DefaultIdleTimeout = 30000;

    // Stores both; no threads yet. The socket must outlive the transport.
    TMsgTransportThread(TMySocketBase &socket, unsigned keyHandle);
    // Requests interruption and waits for the controller; returns at once.
    ~TMsgTransportThread() override;

    // Asks the transport to stop and wakes its threads at once (TStopWait::requestStop). Hides
    // QThread::requestInterruption, which wakes nobody; a stop through a plain QThread pointer
    // is only seen within TStopWait::SafetyNetMs.
    void requestInterruption();

    // Sleeps in 10 ms steps until both data threads run, or the transport is interrupted or has
    // ended. Returns whether they run.
    bool waitForInit();
    // Queues one record for the next frame. Does nothing when the transport is not running
    // (not started, interrupted or ended). Any thread.
    void send(int code, const QByteArray &data);
    // Takes the next received record. False when none is complete yet, and when the transport is
    // not running (records not taken by then are gone). Any thread.
    bool read(int &code, QByteArray &data);

    // 0, or why the transport ended (Error or TFramedWire::Result): the first failure of
    // either data thread.
    int error() const { return fError.error(); }
    bool isInitialised() const { return fInitialised; }
    // 0 = frames are not enciphered. A change reaches both data threads at once.
    void setKeyHandle(unsigned keyHandle);
    unsigned keyHandle() const { return fKeyHandle; }
    // Longest wait for a frame header, in ms; set before start().
    void setIdleTimeout(int ms) { fIdleTimeout = ms; }
    int idleTimeout() const { return fIdleTimeout; }

    class TInputDataThread;
    class TOutputDataThread;

protected:
    void run() override;

private:
    // Wakes the controller to look again (a data thread ended, the key changed, a stop).
    void wake();

    TMySocketBase &fSocketThread;
    std::atomic<unsigned> fKeyHandle;
    QSemaphore fWakeUp{0}; // the controller sleeps on it; never more than one permit
    TEndReport fError;     // shared with the data threads while they run
    std::atomic<bool> fInitialised{false};
    TInputDataThread *fInputThread = nullptr;
    TOutputDataThread *fOutputThread = nullptr;
    QRecursiveMutex fLock; // guards the two thread pointers
    std::atomic<int> fIdleTimeout{DefaultIdleTimeout};
};

// Reads frames from the socket, opens them and keeps their records for read().
class TMsgTransportThread::TInputDataThread : public QThread {
public:
    // A failure is reported to end (first failure wins), which must outlive the thread.
    TInputDataThread(TMySocketBase &socket, TIOSynchronizer *synchronizer, unsigned keyHandle,
                     int idleTimeout, TEndReport &end);

    // Under the own lock: the next complete record. A malformed record ends this thread with
    // RecordMalformed.
    bool takeRecord(int &code, QByteArray &data);
    void setKeyHandle(unsigned keyHandle) { fKeyHandle = keyHandle; }
    // Set as run's last step (finished follows it; isFinished may still be false then).
    bool hasEnded() const { return fEnded; }

protected:
    // Stopped only through TStopWait::requestStop (its controller does that), so its wait for a
    // frame sleeps until one comes, the socket ends, the idle limit is due or the stop comes.
    void run() override;

private:
    void runFrames();
    // One frame from its header on; returns the failure code, Ok also for a keep-alive.
    int receiveFrame();
    void fail(int error);

    TMySocketBase &fSocket;
    TIOSynchronizer *fSynchronizer;
    std::atomic<unsigned> fKeyHandle;
    TEndReport &fEnd;
    QRecursiveMutex fLock; // guards fRecords
    TRecordBuffer fRecords;
    int fIdleTimeout;
    qint64 fLastHeader = 0; // tick of the last frame header
    std::atomic<bool> fEnded{false};
};

// Batches queued records into frames and writes them; sends keep-alives when idle.
class TMsgTransportThread::TOutputDataThread : public QThread {
public:
    // A failure is reported to end (first failure wins), which must outlive the thread.
    TOutputDataThread(TMySocketBase &socket, TIOSynchronizer *synchronizer, unsigned keyHandle,
                      TEndReport &end);

    // Under the own lock: appends the record to the output buffer and wakes the thread.
    void queueRecord(int code, const QByteArray &data);
    // Wakes the thread at once (after requestInterruption, so that it ends without waiting).
    void wake();
    void setKeyHandle(unsigned keyHandle) { fKeyHandle = keyHandle; }
    // Set as run's last step (finished follows it; isFinished may still be false then).
    bool hasEnded() const { return fEnded; }

    // A frame, or a keep-alive, goes out at least this often.
    static constexpr int KeepAliveMs = 2200;

protected:
    // Asleep until a record is queued, the keep-alive is due, or wake().
    void run() override;

private:
    bool writeFrame(const QByteArray &payload);
    // One pass: keep-alive when due, then the queued records as one frame. Returns the failure.
    int sendPending(QElapsedTimer &sinceFrame);

    TMySocketBase &fSocket;
    TIOSynchronizer *fSynchronizer;
    std::atomic<unsigned> fKeyHandle;
    TEndReport &fEnd;
    QRecursiveMutex fLock; // guards fOutput and the wake-up permit
    // Starts with a permit so that the first pass does not wait; never holds more than one.
    QSemaphore fWakeUp{1};
    QByteArray fOutput;
    std::atomic<bool> fEnded{false};
};
