#pragma once
// One login attempt for one connection, on a worker thread: opens the connection's
// login channel (mode 3), runs the plain pre-authentication handshake and then the
// authentication exchange on the same socket.
//
// The connection manager creates and starts it and reads the results after it has
// finished: fSuccess (the connection is logged on), fAuthStarted (the host is online)
// and, through fAuth, the final login state, the session key handle and the
// credentials (their "next_action"). The authorisation window steers fAuth while the
// thread runs.
//
// Asking the thread to stop (requestInterruption, or the destructor) ends it within
// about 100 ms wherever it waits: connecting, the handshake's reads and pause, the
// exchange's rounds.
#include "remote/channel/channelmode.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

class TMyViewerAuthCredentials;
class TMyViewerAuthQt;
class TTCPSocket;

class TViewerAuthThread : public QThread {
    Q_OBJECT
public:
    // credentials may be null; when given, its content is copied (the caller keeps its
    // record) and its "allow_interact" turns the UI mode on.
    TViewerAuthThread(const QString &runtimeId, TMyViewerAuthCredentials *credentials);
    // Asks the thread to stop, waits for it and deletes fAuth.
    ~TViewerAuthThread() override;

    // How the plain handshake ended.
    enum class Handshake {
        Done,        // protocol version and no-login flag read, closing integers sent
        Failed,      // a read or write failed (or the thread was asked to stop)
        EchoMismatch // the host did not return the echo value
    };
    // The viewer's side of the handshake on a connected socket (big-endian int32s). On
    // Done, protocolVersion and noLogin hold the host's values. Waits settleMs after the
    // closing integer, ending early when the calling thread is asked to stop.
    static Handshake preAuthHandshake(TTCPSocket &socket, qint32 &protocolVersion, qint32 &noLogin,
                                      int settleMs);
    // The identification blob sent when the host's first integer asks for it.
    static QByteArray identificationBlob();

    const QString fRuntimeId;
    // Results: final once the thread has finished.
    std::atomic<bool> fSuccess{false};
    std::atomic<bool> fAuthStarted{false};
    TMyViewerAuthQt *fAuth; // owned

    // Time-outs in ms, set before start; tests lower them.
    TChannelTimeouts fTimeouts;
    // Pause after the handshake before TLS starts: the host switches its socket to TLS
    // after reading 70250, and a client hello that reached it earlier would be taken
    // as plain bytes and lost.
    int fSettleDelayMs = 500;

protected:
    void run() override;
};
