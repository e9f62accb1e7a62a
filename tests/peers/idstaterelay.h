#pragma once

// The state-query side of the stand-in ID relay. After a hello with int_param 2 the relay
// answers the hello with a message block (int64 little-endian length, message bytes), then
// speaks the length-framed transport without a key: it reads the viewer's query record
// (code 10, a message whose data is a UTF-16 text list of IDs) and answers with one frame
// holding a code-10 record whose message carries a UTF-16 list of "ID=state" items.
//
// Its bytes are made and read by hand here and in TFramedPeer's builders, never by the
// product's socket, transport or text-list code.

#include "peerrecords.h"
#include "peerserver.h"

#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QTcpSocket>

#include <functional>

// What one or more state queries should get, and what the relay saw of them. Knobs are set
// before the relay serves; results may be read from any thread.
class IdStateRelayScript {
public:
    // --- Knobs ---
    // State per normalised ID; each asked ID found here is answered as "ID=state", in the order
    // asked.
    QMap<QString, QString> fStates;
    // Items appended verbatim after those (malformed ones such as "junk" or "C=").
    QStringList fExtraItems;
    // Wait this long after the query before answering.
    int fAnswerDelayMs = 0;
    // Read the query but never answer (the viewer must give up on its own).
    bool fSilent = false;
    // >= 0: the hello reply is this many zero bytes (at most 1048577 are sent, whatever the
    // length says) instead of a message; the conversation then goes on as usual.
    qint64 fHelloReplyLength = -1;
    // Code of the answer message (the record's code stays 10).
    qint32 fAnswerMessageCode = 10;
    // > 0: the hello reply goes out one byte every this many ms (a relay that trickles).
    int fHelloReplyTrickleMs = 0;

    // --- Results ---
    struct Seen {
        int hellos = 0;       // state-query hellos served
        qint32 helloCode = 0; // of the last hello
        qint64 helloIntParam = 0;
        QString viewerId; // "id" of the version record in the last hello
        int queries = 0;  // records of code 10 received
        qint32 queryMessageCode = 0;
        QStringList askedIds;         // of the last query
        bool queryListMarked = false; // the last query's list began with FF FE
        int answers = 0;              // answer frames sent
    };
    Seen seen() const;
    // Waits until at least count queries have arrived (or ms passed).
    bool waitForQueries(int count, int ms = 20000) const;

    // Used by the relay.
    void noteHello(const TPeerMessage &hello);
    void noteQuery(const TPeerMessage &query, const QStringList &ids, bool marked);
    void noteAnswer();

private:
    mutable QMutex fLock;
    Seen fSeen;
};

// Serves a state query on a connection whose hello has been read (and was a state query):
// the hello reply, the query, the answer, then reads until the viewer closes. Blocking; runs on
// the thread that owns the socket. stopRequested (optional) ends every wait within about 50 ms.
// False when the viewer closed or stopped before the query arrived or sent something malformed.
bool serveIdStateQuery(QTcpSocket &socket, const TPeerMessage &hello, IdStateRelayScript &script,
                       const std::function<bool()> &stopRequested = {});

// Hand-made UTF-16 text lists: FF FE, then each item as UTF-16LE followed by CR LF.
QByteArray idStateTextList(const QStringList &items);
// The items of such a list; false when the mark is missing or the byte count is odd.
bool parseIdStateTextList(const QByteArray &bytes, QStringList &items);

// A stand-alone relay that serves only state queries, so tests need no full relay. Each accepted
// connection must start with a hello (int64 little-endian length up to 1048576, then a message
// with code 1 and int_param 2).
class TIdStateRelay : public TPeerServer {
    Q_OBJECT
public:
    explicit TIdStateRelay(QObject *parent = nullptr) : TPeerServer(parent) {}
    IdStateRelayScript &script() { return fScript; }

protected:
    bool handleConnection(TPeerConnection &connection) override;

private:
    IdStateRelayScript fScript;
};
