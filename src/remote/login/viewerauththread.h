#pragma once
// One login attempt for one connection, on a worker thread: opens the connection's
// login channel (mode 3), runs the plain pre-authentication handshake and then the
// authentication exchange on the same socket.
//
// The connection manager creates and starts it and reads the results after it has
// finished: success() (the connection is logged on), authStarted() (the host is online)
// and, through fAuth, the final login state, the session key handle and the
// credentials (their "next_action"). The authorisation window steers fAuth while the
// thread runs.
//
// Asking the thread to stop (requestInterruption, or the destructor) ends it within
// about 100 ms wherever it waits: connecting, the handshake's reads and pause, the
// exchange's rounds.
#include "foundation/net/endreport.h"
#include "foundation/util/workerthreads.h"
#include "remote/channel/channelfailure.h"
#include "remote/channel/channelmode.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <functional>

class TConnectionManager;
class TMyViewerAuthCredentials;
class TMyViewerAuthQt;
class TTransportContext;
class TTransportContextManager;
class TWireSource;

class TViewerAuthThread : public QThread {
    Q_OBJECT
public:
    // How an attempt ended: the code of fEnd.
    enum EndCode {
        LoggedOn = 0,        // the exchange registered the host's session key
        NoConnection = 1,    // the connection record was gone; nothing was sent
        CannotConnect = 2,   // the channel did not open (login state 1)
        HandshakeFailed = 3, // a handshake read or write failed or the echo differed (state 10)
        HostTooOld = 4,      // the host's protocol version is below the lowest we speak (state 10)
        LoginWaived = 5,     // the host grants the session without the exchange
        ExchangeFailed = 6   // the exchange ended without a key; fAuth's state tells why
    };

    // connections: where the connection is looked up (and what fAuth binds to); contexts:
    // the registry the login channel comes from. Both must outlive the thread.
    // credentials may be null; when given, its content is copied (the caller keeps its
    // record) and its "allow_interact" turns the UI mode on.
    TViewerAuthThread(TConnectionManager &connections, TTransportContextManager &contexts,
                      const QString &runtimeId, TMyViewerAuthCredentials *credentials);
    // Asks the thread to stop, waits for it and deletes fAuth.
    ~TViewerAuthThread() override;

    // Results, final once the thread has finished (set before the channel closes).
    // The connection is logged on: the key was taken, or the host waived the login.
    bool success() const;
    // The handshake completed and the exchange was started: the host is online.
    bool authStarted() const;

    // How the plain handshake ended.
    enum class Handshake {
        Done,        // protocol version and no-login flag read, closing integers sent
        Failed,      // a read or a send failed (or the thread was asked to stop)
        EchoMismatch // the host did not return the echo value
    };
    struct THandshakeReply {
        qint32 protocolVersion = 0;
        qint32 noLogin = 0;
    };
    // Hands one step of the viewer's bytes to the host; false ends the handshake.
    using TSend = std::function<bool(const QByteArray &)>;
    // The viewer's side of the handshake: the host's big-endian int32s come from host, the
    // viewer's go to send. On Done, reply holds the host's values. Runs on plain bytes too.
    static Handshake preAuthHandshake(TWireSource &host, const TSend &send, THandshakeReply &reply);
    // The identification blob sent when the host's first integer asks for it.
    static QByteArray identificationBlob();
    // What follows a completed handshake: true when the exchange runs; false with end set
    // when the host is too old or waives the login.
    static bool exchangeFollows(const THandshakeReply &reply, EndCode &end);

    TConnectionManager &fConnections;
    TTransportContextManager &fContexts;
    const QString fRuntimeId;
    // How the attempt ended (an EndCode); Running until then.
    TEndReport fEnd;
    // Why, for CannotConnect (the opening's reason), HandshakeFailed and HostTooOld. Written
    // by the thread before it ends; read once it has finished.
    TChannelFailure fFailure;
    TMyViewerAuthQt *fAuth; // owned

    // Time-outs in ms, set before start; tests lower them.
    TChannelTimeouts fTimeouts;
    // Pause after the handshake before TLS starts: the host switches its socket to TLS
    // after reading 70250, and a client hello that reached it earlier would be taken
    // as plain bytes and lost.
    int fSettleDelayMs = 500;

protected:
    void run() override;

private:
    // The attempt on a context taken from the registry: opening, handshake, exchange.
    EndCode logIn(TTransportContext &context);
    // Listed while it lives, so the exit stops it (after the destructor has joined it).
    TWorkerThreads::TEntry fWorkerEntry{*this};
};
