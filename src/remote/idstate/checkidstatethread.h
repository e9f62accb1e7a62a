#pragma once

#include "foundation/net/endreport.h"
#include "foundation/util/workerthreads.h"
#include "remote/channel/channelmode.h"
#include "remote/channel/idrelay.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>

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
// The thread only logs its failures; fEnd tells how it ended, and whoever reads the results
// changes nothing for that server unless it ended normally (Answered).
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

    // How a check ended (fEnd).
    enum EndCode {
        Answered = 0,         // the relay answered; fIdStates holds its states
        Stopped = 1,          // asked to stop before an answer came
        TransportFailed = 10, // the length-framed transport did not start or ended early
        HelloFailed = 20,     // the hello could not be sent, or its reply was refused
        NoAnswer = 30,        // no answer within fAnswerTimeout ms
        CannotConnect = 70    // the server did not answer on its port (nor on the fall-back)
    };

    // Receives each check once its thread has ended, on the thread of the context object given to
    // checkIdConnectionsState (the GUI thread). The receiver reads fEnd, fServer, fPublicServer
    // and fIdStates and then owns the thread: it deletes it (delete or deleteLater).
    using TFinishedHandler = std::function<void(TCheckIDStateThread *aThread)>;

    static constexpr int DefaultAnswerTimeout = 20000;

    // The server records for a list of connections, in order of first appearance: only
    // connections with "use_orvendel_id"; the server is the connection's configured relay server
    // (TIdRelay::configuredServer) with its host in lower case, and port 0 for the public one.
    // Servers are matched by host only, so the first connection decides port and public flag.
    // The caller holds the manager's lock; each connection's own lock is taken for its reads.
    static QList<TMyIdServer> groupIdServers(const QList<TConnection *> &aConnections,
                                             const TIdRelayEndpoints &aEndpoints = TIdRelayEndpoints());

    // GUI thread. Groups the connections of aManager under its lock and starts one thread per
    // server, each with aEndpoints; aHandler gets each of them after it ended, delivered on
    // aContext's thread. aFlag is handed to every thread and changes nothing. Returns the number
    // of threads started. The threads are children of aContext, so a context that goes first
    // stops and frees those still alive.
    static int checkIdConnectionsState(TConnectionManager &aManager, QObject &aContext,
                                       const TFinishedHandler &aHandler, bool aFlag,
                                       const TIdRelayEndpoints &aEndpoints = TIdRelayEndpoints());

    // Frees a finished thread once its results were read (GUI thread; the receiver's way of
    // deleting it). After a large answer, its states are freed on a worker, which then hands
    // the heap they and the answer's reading held back to the system: the C library keeps
    // freed heap for the process otherwise, so one large answer would stay resident for the
    // rest of the program. The thread object itself is deleted later, on the GUI thread.
    static void dispose(TCheckIDStateThread *aThread);
    // Bytes of the relay's records (fAnswerBytes) from which an answer counts as large.
    static constexpr qint64 LargeAnswerBytes = 1024 * 1024;

    // Copies the server record.
    TCheckIDStateThread(const TMyIdServer &aServer, bool aFlag);
    // Asks the thread to stop and waits for it (returns within about 100 ms).
    ~TCheckIDStateThread() override;

    // Handles one received message: a code-10 answer replaces fIdStates with its states (see
    // parseAnswer), ends the check as Answered and asks the transport and this thread to stop.
    // Other codes change nothing.
    void processMsg(TMyMessage &aMsg, TMsgTransportThread &aTransport);

    // --- Readers of the relay's answer stream, callable on plain bytes ---

    // What the conversation makes of one record taken from the transport.
    enum class TRecord {
        Empty,      // no bytes: skipped
        Unreadable, // bytes that are not a message: logged and skipped
        Message     // aMsg holds it
    };
    static TRecord readRecord(const QByteArray &aData, TMyMessage &aMsg);
    // For a code-10 message: aStates becomes its "ID=state" items (split at "=", keeping empty
    // parts; exactly two parts make an entry, a later equal ID replaces an earlier one, other
    // items are skipped) and the result is true. Other codes: false, aStates untouched.
    static bool parseAnswer(const TMyMessage &aMsg, QMap<QString, QString> &aStates);

    // The server record this thread asks (a copy).
    QString fServer;
    qint32 fPort = 0;
    std::set<QString> fIds;
    bool fPublicServer = false;
    bool fFlag = false; // kept as given; nothing reads it

    // Results, set by the thread; read by others after it has finished.
    TEndReport fEnd;
    QMap<QString, QString> fIdStates;
    // Bytes of the records the relay sent (as inflated by the transport).
    qint64 fAnswerBytes = 0;

    // Set before start(): the connect wait (relayConnect), the wait for the hello reply
    // (read) and the deadline of the whole query after the connect (opening); the longest
    // wait for the answer; the public server's port and the fall-back.
    TChannelTimeouts fTimeouts;
    int fAnswerTimeout = DefaultAnswerTimeout;
    TIdRelayEndpoints fRelay;

protected:
    void run() override;

private:
    // The steps of the conversation; each returns the end code of the failure that ends it, or
    // TEndReport::Running when the conversation goes on.
    int converse();
    int connectToServer(TTCPSocket *&aSocket, TTCPSocket *&aFirstSocket, int &aPort);
    int exchangeHello(TTCPSocket &aSocket);
    int askAndWait(TTCPSocket &aSocket, int aPort);
    int waitForAnswer(TTCPSocket &aSocket, TMsgTransportThread &aTransport, int aPort);
    TTCPSocket *startSocket(int aPort);
    // Listed while it lives, so the exit stops it (after the destructor has joined it).
    TWorkerThreads::TEntry fWorkerEntry{*this};
};
