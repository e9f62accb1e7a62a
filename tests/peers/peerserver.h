#pragma once

// A loopback server for stand-in peers. It listens on 127.0.0.1 (or another 127/8
// address) on port 0, runs in its own thread and plays a script on each connection it
// accepts: expect N bytes, send bytes, sleep, start TLS as server, close, go silent, or
// a custom step. Everything it receives is kept, so tests assert on both sides.
// Peers built on it override handleConnection() or add custom steps.
//
// Every wait in the server thread looks at stop() at least every 50 ms.

#include "testcerts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <functional>

class TPeerServer;

// A listener that hands out the descriptors of accepted connections, so the server thread
// can turn them into QSslSockets of its own.
class TDescriptorServer : public QTcpServer {
public:
    QList<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.append(descriptor); }
};

// One accepted connection as the server thread sees it. Only the server thread uses it.
class TPeerConnection {
public:
    TPeerConnection(TPeerServer &server, QSslSocket &socket) : fServer(server), fSocket(socket) {}

    QSslSocket &socket() { return fSocket; }
    TPeerServer &server() { return fServer; }
    // Exactly length bytes, appended to the server's received bytes; false on time-out
    // (the server's step time-out unless given), close or stop.
    bool readExact(qint64 length, QByteArray &out, int timeoutMs = -1);
    bool readInt32(bool bigEndian, qint32 &value, int timeoutMs = -1);
    bool readInt64(bool bigEndian, qint64 &value, int timeoutMs = -1);
    // Waits up to timeoutMs for any bytes; true when some are buffered.
    bool waitForBytes(int timeoutMs);
    // Writes and waits until the bytes have left; false when the connection is gone.
    bool write(const QByteArray &data);
    // Server side of TLS with the given certificate (peer not verified).
    bool startTls(const TestCert &cert);
    // Sleeps ms in short steps; false when stop() came meanwhile.
    bool sleep(int ms);
    // Orderly close (TLS close-notify first when encrypted).
    void close();
    // Reads and keeps everything until the client closes or stop().
    void goSilent();
    bool stopRequested() const;
    void log(const QString &line);

private:
    TPeerServer &fServer;
    QSslSocket &fSocket;
};

class TPeerServer : public QThread {
    Q_OBJECT
public:
    using CustomStep = std::function<bool(TPeerConnection &)>;

    explicit TPeerServer(QObject *parent = nullptr);
    // Stops and joins the thread.
    ~TPeerServer() override;

    // --- Script, built before startListening() ---
    TPeerServer &expect(qint64 length);
    TPeerServer &send(const QByteArray &data);
    TPeerServer &sleep(int ms);
    TPeerServer &startTls(const TestCert &cert);
    TPeerServer &close();
    TPeerServer &goSilent();
    TPeerServer &custom(const CustomStep &step);

    // Knobs, set before startListening().
    void setMaxConnections(int count) { fMaxConnections = count; }
    void setStepTimeout(int ms) { fStepTimeout = ms; }

    // Starts the thread and listens on address and port (0: any free port, as tests
    // use); false when it cannot listen. Connections are served one after another,
    // up to setMaxConnections.
    bool startListening(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                        quint16 port = 0);
    quint16 port() const { return fPort; }
    QHostAddress address() const { return fAddress; }

    // Waits until the server has served its connections (or stopped).
    bool waitFinished(int ms = 20000);
    // Ends every wait of the server thread; run() returns within about 50 ms.
    void stop();

    // --- Results (any thread) ---
    bool succeeded() const { return fFailure.isEmpty() && fConnections > 0; }
    QString failure() const;
    QByteArray received() const;
    QStringList log() const;
    int connectionCount() const { return fConnections; }
    bool stopRequested() const { return fStop; }
    int stepTimeout() const { return fStepTimeout; }

    // Used by TPeerConnection and subclasses.
    void appendReceived(const QByteArray &bytes);
    void addLog(const QString &line);
    void fail(const QString &reason);

protected:
    void run() override;
    // Serves one accepted connection; the default plays the script. Return false
    // after fail() to mark the failure.
    virtual bool handleConnection(TPeerConnection &connection);

private:
    struct Step {
        enum Kind { Expect, Send, Sleep, StartTls, Close, Silent, Custom };
        explicit Step(Kind k) : kind(k) {}
        Kind kind;
        qint64 length = 0;
        QByteArray data;
        TestCert cert;
        CustomStep custom;
    };
    QList<Step> fSteps;
    int fMaxConnections = 1;
    int fStepTimeout = 5000;
    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    QHostAddress fAddress;
    quint16 fRequestedPort = 0;
    std::atomic<quint16> fPort{0};
    QSemaphore fListening;
    std::atomic<bool> fListenOk{false};
    mutable QMutex fLock;
    QByteArray fReceived;
    QStringList fLog;
    QString fFailure;
};

// A loopback port whose accept queue is full, so a new connection to it hangs in
// connecting (the kernel drops its SYNs): the stand-in for a host that does not answer.
class TBacklogFullListener {
public:
    TBacklogFullListener();
    ~TBacklogFullListener();
    bool isValid() const { return fPort != 0; }
    quint16 port() const { return fPort; }

private:
    int fListenFd = -1;
    QList<int> fFillers;
    quint16 fPort = 0;
};
