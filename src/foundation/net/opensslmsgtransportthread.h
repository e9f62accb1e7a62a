#pragma once

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QThread>

#include "foundation/net/endreport.h"
#include "foundation/net/peerbounds.h"

#include <atomic>
#include <functional>

class TTCPSocket;
class TWireSource;

// Turns a connected TTCPSocket into a message channel: TLS, an exchange of version
// numbers, then opaque items carried both ways in strictly alternating turns.
// All integers on the wire are little-endian:
//   version   int32 70250 from each side (the client writes first)
//   turn      int32 command: 10 DATA, 20 NOTHING, 30 BYE
//   DATA      per item: int64 length (> 0) and the item bytes; then int64 0
// A deadline the socket's user set for the opening (TMySocketBase::setExchangeDeadline)
// covers TLS and the version exchange; once the channel is ready it is cleared, and the
// turns wait under the socket's read rules alone. A peer that floods turns and never reads
// ours is ended by the socket's output bound (ErrReadWrite).
class TOpenSSLMsgTransportThread : public QThread {
public:
    enum Command { CmdData = 10, CmdNothing = 20, CmdBye = 30 };
    enum Error { ErrNone = 0, ErrReadWrite = 10, ErrTls = 20 };

    // Largest item accepted from the peer; a longer or negative length ends the
    // transport with ErrReadWrite before anything is allocated.
    static constexpr qint64 MaxItemLength = PeerBounds::MaxBlock;
    // Most one turn of the peer may carry: its item bytes together (room for the largest
    // item), and its number of items (far above the few messages a turn carries). A turn
    // that goes beyond either ends the transport with ErrReadWrite, so a peer that never
    // closes its turn cannot make us buffer without end.
    static constexpr qint64 MaxTurnBytes = PeerBounds::MaxBlock;
    static constexpr int MaxTurnItems = 100000;
    static constexpr int DefaultTlsTimeout = 10000;

    // Stores the socket (not owned; it must outlive this object) and the role; copies
    // certificate and key only when they are not empty. Users pass false and two empty
    // arrays. The server role only changes who speaks first; the socket's TLS server
    // side is not built, since nothing in the program accepts connections.
    TOpenSSLMsgTransportThread(TTCPSocket &socket, bool serverRole, QByteArray &certificate,
                               QByteArray &privateKey);
    // Requests interruption and waits; returns at once.
    ~TOpenSSLMsgTransportThread() override;

    // Asks the transport to stop and wakes it at once, in a pause or a read
    // (TStopWait::requestStop). Hides QThread::requestInterruption, which wakes nobody; a stop
    // through a plain QThread pointer is only seen within TStopWait::SafetyNetMs.
    void requestInterruption();

    // Queues an item for the next own turn; an empty item is ignored. Any thread; safe
    // before start() and after the end (the item is then simply never sent).
    void sendMsg(QByteArray &item);
    // Empties item, then moves the oldest received item into it; false when none.
    bool readMsg(QByteArray &item);
    // The peer's certificate (PEM) once fReady is set; empty when it presented none.
    QByteArray realCertificate();
    // 0, or the Error the transport ended with (fError reads the same).
    int error() const { return fError.error(); }

    // --- The peer's turn, readable from any byte source (socket or plain bytes) ---

    enum class TurnResult { Nothing, Data, Bye, Failed, BadLength, TooLarge };
    // Receives each item of a DATA turn as soon as it has been read.
    using ItemSink = std::function<void(QByteArray &item)>;
    // Reads one turn of the peer: its command and, after DATA, its items, each handed to
    // deliver as it arrives (so items read before a failure have been delivered). Unknown
    // commands count as NOTHING. A length below 0 or above MaxItemLength gives BadLength;
    // an item that would take the turn past maxTurnBytes or maxTurnItems gives TooLarge,
    // before it is read; a source that runs dry gives Failed.
    static TurnResult readPeerTurn(TWireSource &source, const ItemSink &deliver,
                                   qint64 maxTurnBytes = MaxTurnBytes, int maxTurnItems = MaxTurnItems);
    // The bytes of one own turn: NOTHING when items is empty, else DATA with the items.
    static QByteArray encodeOwnTurn(const QList<QByteArray> &items);

protected:
    void run() override;

private:
    // TLS, versions and turns until the end; leaves a failure in fError.
    void converse();
    bool startTls();
    bool exchangeVersions();
    bool peerTurn();
    bool ownTurn();
    // Sets ErrReadWrite unless the user asked the transport to end.
    void fail();
    // 10 ms, plus 300 ms after 1 s and another 300 ms after 2 s without peer DATA.
    int pacingPause() const;
    // Sleeps ms; false when the transport must end meanwhile. A stop request, the socket's stop
    // and the peer's close wake it at once.
    bool pause(int ms);
    bool mustEnd() const;

public:
    TTCPSocket &fSocketThread;
    bool fServerRole;
    std::atomic<bool> fReady{false};
    std::atomic<int> fPeerVersion{0};
    QByteArray fCertificate;
    QByteArray fPrivateKey;
    QByteArray fPeerCertificate;
    QRecursiveMutex fInputLock;
    QRecursiveMutex fOutputLock;
    QList<QByteArray> fInputQueue;
    QList<QByteArray> fOutputQueue;
    // How the transport ended: Error, first failure wins; reads as 0 while it runs.
    TEndReport fError;
    // Longest wait for TLS to come up; tests lower it.
    int fTlsTimeout = DefaultTlsTimeout;
    // The byte bound of one peer turn (see MaxTurnBytes); tests lower it, so a turn that
    // runs into it need not carry 100 MiB.
    qint64 fMaxTurnBytes = MaxTurnBytes;

private:
    qint64 fLastDataTime = 0;
};
