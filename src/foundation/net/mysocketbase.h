#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "foundation/net/peerbounds.h"

#include <atomic>
#include <functional>

class QSslSocket;
class TInvokeHelperSocketBase;

// One TCP connection run by a thread of its own. The socket object lives in that
// thread; conversation threads never touch it: they post writes, the TLS start and
// flushes as queued calls, and read from an input buffer the socket thread fills.
//
// Reads and data checks sleep until what they wait for happens: bytes, the peer's close, the
// socket's stop or the end of its thread, their own time-outs, or a stop request of the
// calling thread made with TStopWait::requestStop, which wakes them at once. A calling thread
// that may also be stopped by a plain requestInterruption is looked at every
// TStopWait::StopCheckMs (see stopwait.h), so joining any thread involved returns at once. An
// open but quiet conversation thus costs no wake-ups of its reader. The connect and TLS waits
// sleep the same way until the state they wait for comes.
//
// A close by the peer keeps every byte it sent before closing readable; a read that
// needs more bytes than are left after the close is known fails at once and stops the
// socket (instead of waiting for the read time-out). Until then fConnected stays true,
// so loops that run "while connected" still drain what the peer sent.
//
// A stop on request (myTerminate, the destructor, the owner's exit) still delivers the
// writes posted before it: a channel's last words (a verdict, a closing 0) are usually
// written just before the socket is let go. The socket thread hands them to the socket
// and waits for them to leave, at most fStopFlushTimeout ms. A stop for a failure or
// after the peer's close does not wait.
//
// Both directions are bounded. Received bytes wait in one buffer that grows geometrically
// and is reused; unread bytes beyond fMaxInputSize stop the socket (a flood). Written bytes
// are gathered in order and handed to the socket thread in batches; a write that finds more
// than fMaxOutputSize bytes still waiting to leave (a peer that does not read what it asks
// for) is refused and stops the socket.
//
// Reads have an overall limit besides the read time-out: one read may take at most two read
// time-outs plus its length at MinReadRate, however slowly the bytes trickle in. An exchange
// whose whole length must be bounded (a channel opening) sets a deadline on top
// (setExchangeDeadline): every read and wait fails once it has passed.
class TMySocketBase : public QThread {
    Q_OBJECT
public:
    explicit TMySocketBase(QObject *parent = nullptr);
    // Stops the thread (interruption + loop exit) and waits for it: at once whatever the
    // connection is doing, except for up to fStopFlushTimeout ms while written bytes
    // are still leaving.
    ~TMySocketBase() override;

    // --- Operations for any thread but the socket thread ---

    // True once connected; false when the thread is not running, has finished or is
    // stopped, or (ms > 0) after ms milliseconds; ms <= 0 waits without limit.
    bool waitConnected(int ms);
    // Posts the TLS start to the socket thread when connected and not stopped.
    void doHandshake();
    // As waitConnected, for the TLS state. Also false at once when the peer closed.
    bool waitForEncrypted(int ms);
    // Posts the bytes to the socket thread. False when stopped or not connected; true
    // only means the bytes were queued (they still go out when the socket is stopped on
    // request right after, see above). After the peer's close they are queued and
    // dropped without a word: the close shows on the next read.
    virtual bool writeData(QByteArray data);
    // 4 or 8 bytes of the value: little-endian when swap is false, big-endian when true.
    bool writeInt32(int value, bool swap);
    bool writeInt32(unsigned value, bool swap);
    bool writeInt64(qint64 value, bool swap);
    // Posts a flush of the socket (which also takes in bytes already arrived).
    virtual void flush();
    // Takes exactly length bytes from the front of the input buffer, waiting up to
    // fReadTimeout ms without the buffer growing, and at most readLimitMs(length) in all.
    // On failure out is empty and the buffer untouched. A time-out, a passed deadline, a
    // close by the peer that leaves too few bytes, or a length the buffer bound can never
    // hold stops the socket. A stop request to the calling thread ends the wait too,
    // leaving the socket and its buffer as they are. out's memory is reused when it has
    // room, so a reader that keeps its buffer reads large blocks without new allocations.
    bool readData(qint64 length, QByteArray &out);
    // The longest one read of length bytes may take in all: a read time-out for the first
    // bytes to come, another for the rest, and the time the bytes need at MinReadRate.
    qint64 readLimitMs(qint64 length) const;
    // readData of 4 or 8 bytes, little-endian when swap is false. value is unchanged
    // on failure.
    bool readInt32(int &value, bool swap);
    bool readInt64(qint64 &value, bool swap);
    // True as soon as the input buffer holds bytes; false when stopped, the thread is
    // not running, or (ms > 0) after ms milliseconds. After the peer's close an empty
    // buffer can never fill again: the socket is then stopped and false returned.
    // Beware: ms <= 0 waits without limit (until bytes come or the socket stops). A caller
    // whose wait is computed and may come to 0 ("due now") must not pass it through;
    // bufferedBytes() looks without waiting.
    bool checkForDataOnSource(int ms);
    // Sleeps up to ms unless the socket stops, the peer closes, the socket thread ends or the
    // calling thread is asked to stop: true as soon as one of those holds (also before any
    // sleep), false when the time passed. Bytes that come do not end it. For the one thread that
    // reads the socket, between its reads: it takes the wake-up the socket gives its reader.
    // ms <= 0 does not sleep.
    bool waitForEnd(int ms);
    // Bytes received and not yet taken by a reader.
    qint64 bufferedBytes();
    // Own certificate and key (PEM) for the server role, under fSettingsLock.
    void setCertificate(QByteArray &certificate);
    void setPrivateKey(QByteArray &privateKey);
    // The peer's certificate as PEM, taken when TLS came up; empty when none.
    QByteArray realCertificate();
    // Sets fStopped (once) and ends the socket thread's event loop; bytes written before
    // still go out.
    void myTerminate();
    // From now on every read, data check and TLS wait fails once ms have passed, and the
    // socket then stops as failed. A later call replaces the deadline; ms <= 0 clears it.
    // Any thread; the exchange that sets it clears it when its bounded part is over.
    void setExchangeDeadline(qint64 ms);
    void clearExchangeDeadline() { setExchangeDeadline(0); }
    // Milliseconds left before the deadline; -1 when none is set (0 once it has passed).
    qint64 exchangeTimeLeft() const;
    // Bytes written and not yet taken by the system: gathered for the socket thread or
    // held by the socket.
    qint64 pendingOutput() const { return fQueuedOutput + fSocketBacklog; }
    // True once the peer's close has been seen by the socket thread.
    bool peerClosed() const { return fPeerClosed; }
    // True once the socket stopped for a failure rather than on request: a read
    // time-out, a read cut short by the peer's close, or a flood of the input buffer.
    bool hasFailed() const { return fFailed; }
    // Why a wait for the peer's bytes ended the socket, when one did: nothing came for a read
    // time-out, or bytes kept coming but too slowly (a read past its limit, or the exchange's
    // deadline). Other failures leave None.
    enum class SlowPeer { None, Silent, TooSlow, DeadlinePassed };
    SlowPeer slowPeer() const { return fSlowPeer; }
    // How long the peer had been waited for when the socket gave up, in ms: the whole exchange
    // since its deadline was set when there is one (the answer as the user waited for it),
    // else the one read.
    qint64 slowPeerWaitedMs() const { return fSlowPeerWaitedMs; }

    // Byte forms of the integers with the swap flag: little-endian when swap is false,
    // big-endian when true (TWireCodec does the work). The decoders read the first 4 or
    // 8 bytes of data, which must hold at least that many.
    static QByteArray encodeInt32(qint32 value, bool swap);
    static QByteArray encodeInt64(qint64 value, bool swap);
    static qint32 decodeInt32(const QByteArray &data, bool swap);
    static qint64 decodeInt64(const QByteArray &data, bool swap);

    static constexpr int DefaultReadTimeout = 15000;
    static constexpr int DefaultConnectTimeout = 10000;
    // Bound of the input buffer: two of the largest frames or items a peer may send,
    // so a reader that lags a little never trips it while a flood does.
    static constexpr qint64 DefaultMaxInputSize = 2 * PeerBounds::MaxBlock;
    // Bound of what may wait to leave when a write comes. A write is always taken when less
    // is waiting, so a message of any size the protocols allow goes out; only a peer that
    // leaves this much unread (while it keeps asking for answers) ends the conversation.
    static constexpr qint64 DefaultMaxOutputSize = PeerBounds::MaxPendingOutput;
    static constexpr qint64 DefaultReadAhead = 1024 * 1024;
    // The slowest rate a read waits for, in bytes per second (see readLimitMs).
    static constexpr qint64 MinReadRate = 1024;
    // Longest time a stop on request spends getting written bytes onto the wire: long
    // enough for a few last small messages, short enough for a window that deletes a
    // socket whose peer has stopped reading.
    static constexpr int DefaultStopFlushTimeout = 500;

public:
    // --- Called by the socket thread (through the invoke object or signals) ---
    // True when the socket accepted at least one byte (then flushed at once).
    virtual bool internalWriteData(QByteArray &data);
    // Writes the oldest batch of gathered bytes (internalWriteData).
    void drainOutput();
    virtual void internalDoHandshake();
    virtual void internalFlush();
    // True when a posted call may still run: always, unless the socket failed. Calls
    // posted before a stop on request run even after it, so their bytes go out.
    bool takesPostedCalls() const { return !fFailed; }

public slots:
    virtual void readyReadHandler();
    // Runs in the socket thread when the peer closes: takes the last bytes, marks the
    // close and wakes readers. It does not stop the socket; readers do when they run
    // out of bytes.
    virtual void disconnectedHandler();
    virtual void encryptedHandler();
    virtual void bytesWrittenHandler(qint64 bytes);

protected:
    void run() override;
    // Appends received bytes under fInputLock and wakes a reader; stops the socket
    // when the unread bytes would grow past fMaxInputSize. Socket thread only.
    void appendInput(const QByteArray &bytes);

public:
    // Reads what fSslSocket holds straight into the input buffer, with the flood check of
    // appendInput, up to fReadAhead bytes (or what a waiting reader needs) unread; all: every
    // byte. Socket thread only.
    void takeSocketInput(bool all);

protected:
    // Under fInputLock, by a reader that took or wants bytes: when the socket thread left bytes
    // in the socket at its read-ahead, posts it one more read.
    void pullInput();
    // A read found the end of what the peer sent: handled as its close. Socket thread only.
    void peerClosedAfterRead();
    // Under fInputLock: room for n more bytes at the end of the unread ones. Taken bytes are
    // dropped (by moving the unread ones down) when they are at least as many as the unread
    // ones; otherwise the buffer grows geometrically. The buffer's size then includes the
    // n bytes; the result is where they go (a caller that writes fewer shrinks it again).
    char *inputTail(qint64 n);
    // Under fInputLock, after a read: an emptied buffer starts again at its front, keeping
    // its memory unless a burst made it unusually large.
    void inputTaken();
    // The socket thread's record of what the socket still holds to write.
    void noteSocketBacklog();
    // Wakes one reader, keeping at most one permit in fDataReady; not for a piece of a long
    // block that a reader waits for.
    void signalDataReady();
    // Wakes every wait to look again, whatever it waits for (a stop, a new deadline, a new
    // connection state, the end of the socket thread): fDataReady gets a permit, fStateChanged
    // a new generation.
    void wakeWaiters();
    // Waits until reached() holds (true), or the socket stops or its thread ends, the caller is
    // asked to stop, or (ms > 0) ms pass; inExchange: also false at once after the peer's close
    // or past the exchange's deadline. Asleep on fStateChanged meanwhile.
    bool waitForState(const std::function<bool()> &reached, int ms, bool inExchange);
    // The socket thread's last step: waits see that it has ended (isRunning is still true
    // until run has returned). Socket thread only.
    void runEnded();
    // Posts a call of the invoke object's slot (queued), under fHelperLock. It also closes
    // the batch of gathered bytes, so writes after the call go out after it.
    bool postToHelper(const char *slot);
    // Fails (and stops the socket) when the deadline has passed.
    bool deadlinePassed();
    // Stops the socket as failed, noting why a wait for the peer gave up (the first reason
    // stays).
    void stopForSlowPeer(SlowPeer why, qint64 waitedMs);
    // True when a wait of the calling thread must end now.
    bool waitMustEnd() const;
    // Sets fStopped once, ends the event loop and wakes readers; failed marks why.
    void stopSocket(bool failed);
    // Socket thread, after its event loop ended: refuses every later post, then runs
    // the calls posted so far (writes, TLS start, flushes, in their order) when the
    // socket stopped on request. True when they ran and their bytes should be waited for.
    bool runPostedCallsBeforeClose();

public:
    QSslSocket *fSslSocket = nullptr;
    QRecursiveMutex fSettingsLock;
    QRecursiveMutex fInputLock;
    QSemaphore fDataReady{0};
    QString fHost;
    quint16 fPort = 0;
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fEncrypted{false};
    std::atomic<bool> fStopped{false};
    QElapsedTimer fClock;
    QByteArray fCertificate;
    QByteArray fPrivateKey;
    QByteArray fPeerCertificate;
    TInvokeHelperSocketBase *fInvokeHelper = nullptr;
    int fReadTimeout = DefaultReadTimeout;
    int fConnectTimeout = DefaultConnectTimeout;
    qint64 fMaxInputSize = DefaultMaxInputSize;
    // How far the socket thread reads ahead of the readers; beyond it, received bytes wait in
    // the socket (and the system holds the peer back) until a reader takes some.
    qint64 fReadAhead = DefaultReadAhead;
    qint64 fMaxOutputSize = DefaultMaxOutputSize;
    int fStopFlushTimeout = DefaultStopFlushTimeout;

protected:
    // Received bytes; those before fInputPos are taken, the rest wait for a reader. Both
    // under fInputLock.
    QByteArray fInput;
    qint64 fInputPos = 0;
    qint64 fWanted = 0;      // the length a reader waits for; 0 none (under fInputLock)
    qint64 fLastInputAt = 0; // fClock time bytes were last added to fInput (under fInputLock)
    // The socket holds bytes not read for the read-ahead (socket thread, under fInputLock).
    bool fInputHeld = false;
    bool fPullPosted = false; // a read is posted to the socket thread (under fInputLock)
    std::atomic<bool> fPeerClosed{false};
    std::atomic<bool> fFailed{false};
    std::atomic<bool> fRunEnded{false}; // set by runEnded
    // The connect and TLS waits sleep on fStateChanged; wakeWaiters counts a new generation under
    // fStateLock, so a waiter that saw the old one never sleeps through the change.
    QMutex fStateLock;
    QWaitCondition fStateChanged;
    quint64 fStateGeneration = 0; // under fStateLock
    QMutex fHelperLock;           // guards fInvokeHelper against its deletion at the end of run
    bool fHelperClosed = false;   // under fHelperLock: no more posts, the socket is closing
    // Written bytes not yet handed to the socket, in batches (under fHelperLock). Each batch
    // has one posted drain; a posted handshake or flush closes the open batch, so bytes
    // written after it leave after it.
    QList<QByteArray> fOutputBatches;
    bool fBatchOpen = false;
    std::atomic<qint64> fQueuedOutput{0};  // bytes in fOutputBatches
    std::atomic<qint64> fSocketBacklog{0}; // bytes the socket held after its last write
    std::atomic<qint64> fDeadline{0};      // fClock time of the exchange deadline; 0 none
    std::atomic<qint64> fDeadlineSet{0};   // fClock time the deadline was set
    std::atomic<SlowPeer> fSlowPeer{SlowPeer::None};
    std::atomic<qint64> fSlowPeerWaitedMs{0};
};

// Lives in the socket thread while it runs; its slots are the targets of the queued
// calls that other threads post.
class TInvokeHelperSocketBase : public QObject {
    Q_OBJECT
public:
    explicit TInvokeHelperSocketBase(TMySocketBase *socket) : fSocket(socket) {}

public slots:
    void writeData(QByteArray aData);
    // Writes the oldest batch of bytes the socket gathered.
    void drainOutput();
    // Reads on from the socket for a reader (see TMySocketBase::pullInput).
    void pullInput();
    void doHandshake();
    void flush();

private:
    TMySocketBase *fSocket; // not owned
};
