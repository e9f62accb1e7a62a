#pragma once

#include "foundation/util/workerthreads.h"

#include <QByteArray>
#include <QThread>

class TMySocketBase;
class TOpenSSLMsgTransportThread;
class TSyncServerConnect;
class TTCPSocket;
class TVersion;
class TWireSource;

// Reaches one sync server for its record: TCP, the plain version exchange, then the TLS
// turn transport. It never interprets a message: what arrives goes to the record's input
// queue, what the record's output queue holds goes out. It ends with the record's
// fLastError set to 70 (no TCP connection), 80 (version exchange or channel broken) or
// left at 0 (ended on request, or a server that is no usable sync server).
//
// A stop request (disconnectAsync) is seen within about 100 ms at every step, and the
// thread then ends with no error code.
class TSyncServerConnectThread : public QThread {
public:
    explicit TSyncServerConnectThread(TSyncServerConnect &server);
    ~TSyncServerConnectThread() override;

    // What the server's version answer says.
    enum class Answer {
        Accepted,   // a version message of a server new enough
        Broken,     // the length or the bytes could not be read: ErrProtocol
        NotVersion, // no message of code 1 with data: ends without an error code
        TooOld      // version below SyncProtocol::MinServerVersion: ends without an error code
    };
    // Reads the answer (int64 length within 1..MaxVersionAnswer, then the message) from
    // any byte source and fills version from it. Callable on plain bytes.
    static Answer readVersionAnswer(TWireSource &source, TVersion &version);
    // The hello's bytes: int64 length and the message carrying the viewer's version record
    // (a copy of TVersion::current() with kind 6). Empty when it cannot be built.
    static QByteArray helloBytes();

    TSyncServerConnect &fServer;

protected:
    void run() override;

private:
    bool stopRequested() const;
    // Ends the link with the error code and its cause, unless a stop was asked for (that end
    // carries no error).
    void fail(int error, int failure);
    // The cause of a failed read or write on the connected socket: the server closed it, the
    // read time-out passed, or what came broke the exchange.
    static int exchangeFailure(const TTCPSocket &socket);
    bool connectSocket(TTCPSocket &socket);
    bool exchangeVersions(TTCPSocket &socket);
    // False when it ended before the message loop started.
    bool runOpenSSLProcessor(TTCPSocket &socket);
    bool waitForChannel(TOpenSSLMsgTransportThread &transport);
    // Moves every received item to the record; false when the record refuses more.
    bool takeReceived(TOpenSSLMsgTransportThread &transport);
    void sendQueued(TOpenSSLMsgTransportThread &transport);
    // At the end of the message loop: what is still queued goes out when send is set and
    // the transport runs (waiting at most the record's fFlushTimeout until it is written),
    // and is dropped otherwise. From then on the record takes no more posts.
    void flushOutput(TOpenSSLMsgTransportThread &transport, bool send);
    void logLine(const QString &text) const;

    QString fHost;
    quint16 fPort = 0;
    // Listed while it lives, so the exit stops it (after the destructor has joined it).
    TWorkerThreads::TEntry fWorkerEntry{*this};
};
