#pragma once
// One command to a logged-on host, on a thread and a channel of its own (channel mode 2):
// the keep-alive (5) and the request for the host's system information (26).
//
// Request and reply have one form (all lengths int32):
//   list length n   little-endian int32: byte count of the command list
//   command list    n bytes of a UTF-16 text list (FF FE, items in UTF-16LE, each ended
//                   by CR LF); its last item is the command code in decimal
//   extra data      the rest, possibly nothing
// On the channel the request and the reply travel zlib-compressed and then encrypted
// under the connection's session key; every integer there is a big-endian int32:
//   viewer: length, request          host: ready flag (0 = not yet, polled every 100 ms)
//                                    host: status (-1 = no reply) [, length, reply]
//   viewer: closing 0 (hosts of version 70180 and later)
//
// The thread only fetches the reply. It is decoded and applied to the connection on the
// GUI thread after the thread has ended (finishedHandler), so the connection's
// fMissedKeepAlives and fHostSystemInfo are written on the GUI thread only.
//
// Every failure ends the thread silently and leaves the connection untouched; fEnd tells
// how it ended.
#include "foundation/net/endreport.h"
#include "foundation/net/peerbounds.h"
#include "foundation/util/workerthreads.h"
#include "remote/channel/channelmode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

class TConnection;
class TConnectionManager;
class TTransportContext;
class TTransportContextManager;
class TWireSource;

class TCommandProcessorThread : public QThread {
    Q_OBJECT
public:
    // The commands the viewer sends.
    enum Command {
        CommandKeepAlive = 5,  // the host answers; the connection's missed count goes back to 0
        CommandSystemInfo = 26 // the host's system information (TSystemInformation)
    };

    // How the exchange ended: the code of fEnd.
    enum EndCode {
        Completed = 0,    // the host answered: fReplyReceived tells whether with a reply
        NoConnection = 1, // no connection for fConnectionId
        OpenFailed = 2,   // channel not opened or key proof failed
        SendFailed = 3,   // compression, encryption or write of the request failed
        NotReady = 4,     // the host kept its ready flag at 0 past fReadyDeadlineMs
        Stopped = 5,      // the thread was asked to stop while waiting for the host
        ReadFailed = 6,   // a read of the ready flag, status, length or reply failed
        BadLength = 7,    // the host's reply length was <= 0 or above MaxReplyLength
        DecodeFailed = 8  // the reply did not decrypt or inflate
    };

    // A thread for one exchange; not started. connections: where the connection is looked
    // up and the reply applied; contexts: the registry the channel comes from. Both must
    // outlive the thread. GUI thread.
    TCommandProcessorThread(TConnectionManager &connections, TTransportContextManager &contexts,
                            const QString &connectionId, const QByteArray &request);
    ~TCommandProcessorThread() override;

    // Sends one command to the connection with that runtime id: builds the request,
    // starts a thread that runs the exchange and, when it has ended, applies the reply
    // and deletes the thread (on the GUI thread). Nothing happens when no connection
    // has that id. aList and aData may be null. GUI thread.
    static void sendMessage(TConnectionManager &aConnections, TTransportContextManager &aContexts,
                            QString aConnectionId, int aCode, QString s1, QString s2, QString s3, QString s4,
                            QList<QString> *aList, QByteArray *aData);
    // The same through the program's connection manager and channel registry.
    static void sendMessage(QString aConnectionId, int aCode, QString s1, QString s2, QString s3, QString s4,
                            QList<QString> *aList, QByteArray *aData);
    // The plain request bytes (before compression and encryption): s1..s4 without the
    // empty ones at the end, then the items of aList, then the code, as the command
    // list; aData as extra data.
    static QByteArray buildRequest(int aCode, const QString &s1, const QString &s2, const QString &s3,
                                   const QString &s4, const QList<QString> *aList, const QByteArray *aData);
    // Splits plain reply bytes. True with the command code (not 0), the list without it
    // and the extra data; false for a reply that is to be ignored: fewer than 4 bytes, a
    // list length that is 0, negative or more than the bytes that follow, an empty list,
    // or a last item that is not a decimal number other than 0. Any thread.
    static bool decodeReply(const QByteArray &reply, int &code, QList<QString> &list, QByteArray &data);

    // The host's answer to the request, read from host: the ready flags (polled every
    // fReadyPollMs), the status and, unless it is "no reply", the sealed reply, opened
    // with keyHandle into fReply. Sets fReply, fReplyReceived and fPending; the result is
    // Completed or the failure that ended it. Works on plain bytes too.
    EndCode readAnswer(TWireSource &host, quint32 keyHandle);

    // Applies a finished thread's reply to its connection, when it received one. GUI thread.
    static void finishedHandler(TCommandProcessorThread &aThread);
    // Applies one decoded reply: 26 replaces the host's system information and refreshes
    // the connection's row through aConnections; 5 resets the count of unanswered
    // keep-alives. GUI thread.
    static void processor(TConnectionManager &aConnections, TConnection &aConnection, int aCode,
                          QList<QString> &aList, QByteArray &aData);

    // Longest reply the host may send, before and after inflation. The channel gives no
    // bound of its own; a system-information record is a few hundred bytes.
    static constexpr qint64 MaxReplyLength = PeerBounds::MaxBlock;
    // The host's value that stands for "no reply".
    static constexpr qint32 StatusNoReply = -1;
    // Hosts of this version and later read the closing 0.
    static constexpr qint32 ClosingZeroVersion = 70180;

    TConnectionManager &fConnections;
    TTransportContextManager &fContexts;
    const QString fConnectionId;
    const QByteArray fRequest;
    // Results: read them after the thread has finished.
    QByteArray fReply;
    bool fReplyReceived = false;
    bool fPending = true;
    // How the exchange ended (an EndCode); Running until then.
    TEndReport fEnd;

    // Settings, set before start; tests lower them.
    // Longest time the host may keep its ready flag at 0.
    int fReadyDeadlineMs = 30000;
    // Pause after each ready flag 0; 0 reads the next at once (plain bytes).
    int fReadyPollMs = 100;
    // Read time-out of the channel's socket.
    TChannelTimeouts fTimeouts;

protected:
    void run() override;

private:
    // The steps of the exchange, each giving the code that ends it (Running: go on).
    int openChannel(TTransportContext &context);
    int sendRequest(TTransportContext &context);
    // Listed while it lives, so the exit stops it (after the destructor has joined it).
    TWorkerThreads::TEntry fWorkerEntry{*this};
};
