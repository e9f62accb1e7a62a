#pragma once

#include "foundation/net/mysocketbase.h"

// The program's TCP socket: connects to fHost:fPort in its own thread, low-delay mode,
// every accepted write flushed at once, optional client TLS (1.2 or later) with the
// peer's certificate requested but left to the caller to check.
//
// Usage: set fHost and fPort (and any time-outs), start(), waitConnected(); then
// write/read from the conversation thread; myTerminate() or delete to end. Either
// still sends what was written before it (bounded by fStopFlushTimeout).
class TTCPSocket : public TMySocketBase {
    Q_OBJECT
public:
    explicit TTCPSocket(QObject *parent = nullptr);
    ~TTCPSocket() override;

    bool internalWriteData(QByteArray &data) override;
    void internalDoHandshake() override;
    void internalFlush() override;

public slots:
    void readyReadHandler() override;
    void encryptedHandler() override;

public:
    // 0 automatic, 1 client, 2 server. Only the client role is built: nothing in the
    // program accepts connections, so automatic means client; with 2 no handshake starts.
    int fTlsRole = 0;

    // Why the connect failed, once waitConnected has returned false: a
    // QAbstractSocket::SocketError, SocketTimeoutError when fConnectTimeout passed without an
    // answer. UnknownSocketError while connecting, after a connect, and when the attempt was
    // stopped on request. connectErrorText() is the system's text for it.
    int connectError() const { return fConnectError; }
    QString connectErrorText();

protected:
    void run() override;

private:
    // Waits up to fConnectTimeout for the connection, ending early on an error, a stop
    // or an interruption request.
    bool waitForConnection();
    // After a stop on request: waits, at most fStopFlushTimeout ms, until the socket has
    // handed every byte to the system, ending early when the peer closes or a read
    // fails. Then takes in what the peer sent and nobody read: a socket closed with unread
    // input is reset by the system, which drops the bytes still waiting in its send buffer.
    // Socket thread only.
    void waitUntilWritten();

    std::atomic<int> fConnectError{-1}; // QAbstractSocket::UnknownSocketError
    QString fConnectErrorText;          // under fSettingsLock
};
