#pragma once

#include "remote/channel/idrelay.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <set>

class TConnection;
class TConnectionManager;
class TMsgTransportThread;
class TMyMessage;
class TTCPSocket;

// Asks one ID relay server which of the hosts it serves are online.
//
// The conversation: connect (the public server, on fRelay.publicPort, falls back to
// fRelay.fallbackPort when that port does not answer; a custom server does not), the relay
// hello (TIdRelay) marked as a state query, read and ignore the relay's reply, then one query
// record over the length-framed transport without a key, and wait up to fAnswerTimeout ms for
// the answer "ID=state" list.
//
// The thread only logs its failures; fDone stays false and whoever reads the results changes
// nothing for that server.
class TCheckIDStateThread : public QThread {
    Q_OBJECT
public:
    // One relay server and the hosts to ask it about. A plain value, copied into each thread.
    struct TMyIdServer {
        QString fServer;        // host, lower case
        qint32 fPort = 0;       // port of a custom server; 0 for the default server
        std::set<QString> fIds; // normalised host IDs, in sorted order
        bool fPublicServer = false;

        // Adds the normalised id unless it normalises to an empty text.
        void addId(const QString &id);
    };

    // Receives each check once its thread has ended, on the thread of the context object given to
    // checkIdConnectionsState (the GUI thread). The receiver reads fDone, fServer, fPublicServer
    // and fIdStates and then owns the thread: it deletes it (delete or deleteLater).
    using TFinishedHandler = std::function<void(TCheckIDStateThread *aThread)>;

    static constexpr int DefaultConnectTimeout = 10000;
    static constexpr int DefaultAnswerTimeout = 20000;

    // The server records for a list of connections, in order of first appearance: only
    // connections with "use_orvendel_id"; the server is the connection's configured relay server
    // (TIdRelay::configuredServer) with its host in lower case, and port 0 for the public one.
    // Servers are matched by host only, so the first connection decides port and public flag.
    // The caller holds the manager's lock; each connection's own lock is taken for its reads.
    static QList<TMyIdServer> groupIdServers(const QList<TConnection *> &aConnections,
                                             const TIdRelayEndpoints &aEndpoints = TIdRelayEndpoints());

    // GUI thread. Groups the connections of aManager (default: GlobalViewer::ConnectionManager)
    // under its lock and starts one thread per server, each with aEndpoints; aHandler gets each
    // of them after it ended, delivered on aContext's thread. aFlag is handed to every thread and
    // changes nothing. Returns the number of threads started.
    static int checkIdConnectionsState(QObject &aContext, const TFinishedHandler &aHandler, bool aFlag,
                                       TConnectionManager *aManager = nullptr,
                                       const TIdRelayEndpoints &aEndpoints = TIdRelayEndpoints());

    // Copies the server record.
    TCheckIDStateThread(const TMyIdServer &aServer, bool aFlag);
    // Asks the thread to stop and waits for it (returns within about 100 ms).
    ~TCheckIDStateThread() override;

    // Handles one received message: a code-10 answer replaces fIdStates with its "ID=state" items
    // (other items skipped), sets fDone and asks the transport and this thread to stop. Other
    // codes change nothing.
    void processMsg(TMyMessage &aMsg, TMsgTransportThread &aTransport);

    // The server record this thread asks (a copy).
    QString fServer;
    qint32 fPort = 0;
    std::set<QString> fIds;
    bool fPublicServer = false;
    bool fFlag = false; // kept as given; nothing reads it

    // Results; written by the thread, read by others only after it has finished.
    std::atomic<bool> fDone{false};
    QMap<QString, QString> fIdStates;

    // Time-outs in ms; tests lower them before start().
    int fConnectTimeout = DefaultConnectTimeout;
    int fAnswerTimeout = DefaultAnswerTimeout;
    // Passed to the socket: the longest wait for the relay's hello reply.
    int fReadTimeout = 15000;
    // The public server's port and the fall-back port.
    TIdRelayEndpoints fRelay;

protected:
    void run() override;

private:
    // The steps of the conversation; each returns false at the failure that ends it.
    bool connectToServer(TTCPSocket *&aSocket, TTCPSocket *&aFirstSocket, int &aPort);
    bool exchangeHello(TTCPSocket &aSocket);
    void askAndWait(TTCPSocket &aSocket, int aPort);
    TTCPSocket *startSocket(int aPort);
};
