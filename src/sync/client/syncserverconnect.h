#pragma once

#include "foundation/records/myabentity.h"
#include "foundation/records/myxmlbase.h"
#include "foundation/records/useraccessuser.h"
#include "foundation/records/version.h"
#include "sync/client/syncprotocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class TMyMessage;
class TSyncServerConnectThread;

// One configured sync server ("server_connect") and the whole runtime state of the link to
// it: the connection thread, the certificate check, the sign-in, the last error, the
// server's version and book list, and the two message queues between the connection
// thread and the GUI thread.
//
// Threads: the GUI thread owns the record and calls everything here; the connection thread
// reads fHost and fPort once at its start and uses the queues, fServerVersion,
// fServerCertificate and fLastError. The record lock (fMutex) guards both queues, the
// stored password, fThread as getConnected() reads it, fAuthParam2, fServerVersion while
// it is read, fServerCertificate, fABList while it is replaced and fPinnedCertificate
// when the certificate question pins it.
class TSyncServerConnect : public TMyXmlBaseWithId {
public:
    TSyncServerConnect();
    // Deletes the queued messages. A connection thread still running is stopped and joined
    // first (it uses this record); owners retire connected records before that happens.
    ~TSyncServerConnect() override;

    // Stored keys, login, password and the password-keeping choice; runtime state stays.
    void assign(TMyXmlBase &other) override;
    // Only what the server editor changes: caption, host, port and the IPv6 choice.
    void assignEdited(const TSyncServerConnect &other);
    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // The password of the sign-in, kept encrypted under the password-at-rest key.
    void setPassword(const QString &password);
    QString password() const;
    // Whether "pwd" is written to files. Off unless the user chose to save the password
    // (the viewer context decides at every connect); a record read with a "pwd" keeps it.
    void setKeepPassword(bool keep) { fKeepPassword = keep; }
    bool keepPassword() const { return fKeepPassword; }

    // Deletes every queued message, in and out.
    void clearMsgInputQueues();
    // GUI thread. False, changing nothing, while a thread exists. Otherwise clears the
    // queues, takes login and password, resets flags and error, and starts the thread.
    bool connectToServer(const QString &login, const QString &password);
    // Queues a copy of the message for sending (the caller keeps its own); null does nothing.
    void send(TMyMessage *message);
    // Queues a copy of the message only while the link can still send it: the message loop
    // runs and no end was asked for. False otherwise, and nothing is queued. GUI thread.
    bool post(TMyMessage &message);
    // Whether the link runs: the thread's message loop is under way and no end was asked
    // for. A signed-in record whose link ended is not connected, even before the dispatcher
    // has handled the end. GUI thread.
    bool linkRunning() const;
    // Hands over the oldest received message (the caller deletes it); false and null when none.
    bool read(TMyMessage *&message);
    // Whether a message for which match is true waits in the output queue, not yet taken by
    // the connection thread. Record lock.
    bool outputPending(const std::function<bool(const TMyMessage &)> &match) const;
    // Whether a connection thread exists (from connectToServer until its end was handled).
    bool getConnected() const;
    // Asks the connection thread to end; returns at once.
    void disconnectAsync();
    // The thread's end, on the GUI thread: raises fDisconnectNotice, schedules the thread's
    // deletion and forgets it. The sign-in flags stay for the dispatcher, which still
    // hands the last received messages on before it runs its disconnect handler.
    void threadFinishedHandler();

    // --- Used by the connection thread (record lock inside) ---
    // Appends a received message; false when the queue is past its bounds (the thread
    // then ends the link with ErrProtocol).
    bool queueReceived(TMyMessage *message);
    // Takes the whole output queue without waiting for the lock; empty when the lock is busy.
    QList<TMyMessage *> tryTakeOutput();
    // The message loop has started: posts are taken from now on (until closeOutput, the
    // thread's end or the next connectToServer).
    void linkUp();
    // The message loop has ended: takes what is still queued (waiting for the lock), and
    // from then on post() refuses, so nothing is queued that the link will not send.
    QList<TMyMessage *> closeOutput();

    // --- Stored ---
    QString fCaption;                 // "caption"
    QString fHost;                    // "host"
    qint32 fPort;                     // "port"; 0 means the default port
    // The port connected to: fPort, or the default port for 0.
    qint32 effectivePort() const { return fPort == 0 ? SyncProtocol::DefaultPort : fPort; }
    bool fUseIpV6 = false;            // "use_ip_v_6"
    QString fSid;                     // "sid": session id of the last sign-in
    QByteArray fPinnedCertificate;    // "certificate" (base64 of the PEM); empty: nothing pinned

    // --- Runtime ---
    QString fLogin;
    QString fAuthParam2;
    std::atomic<int> fLastError{0};
    // Why the link ended (SyncProtocol::Failure), set with fLastError; reset by connectToServer.
    std::atomic<int> fFailure{0};
    // GUI thread: since connectToServer (restarted after the certificate question, whose time
    // is the user's), for the sign-in time-out; and since the sign-in, invalid before it.
    QElapsedTimer fSignInClock;
    QElapsedTimer fSignedInSince;
    bool fSecureChecked = false;
    bool fAuthorized = false;
    TVersion fServerVersion;
    TSyncServerConnectThread *fThread = nullptr;
    bool fDisconnectNotice = false;
    // Set by disconnectAsync, cleared by connectToServer: the end of this link was asked for.
    bool fDisconnectRequested = false;
    TUserAccessUser fUserAccessUser;
    TMyABList fABList;
    QByteArray fServerCertificate;

    // Test knobs of the connection thread's waits, in ms.
    int fConnectTimeout = 10000;
    int fReadTimeout = 15000;
    int fTlsTimeout = 10000;
    // Longest from connectToServer to a sign-in; then the link ends with ErrProtocol and
    // FailSignInTimeout (a server that never answers the certificate check or the sign-in).
    int fSignInTimeout = 30000;
    // Longest the end of a link waits for what was queued before it to be written: edits
    // posted just before a sign-out or the exit still reach the server, and the exit (which
    // waits 1500 ms for all threads) is never held up long.
    int fFlushTimeout = 1000;
    // Test knob: most received messages queued for the dispatcher (see queueReceived), so a
    // test can flood past it without the dispatcher then handing out 50,000 messages.
    int fMaxQueuedMessages = SyncProtocol::MaxQueuedMessages;

private:
    enum LinkState { LinkDown, LinkUp, LinkClosing };

    QString fEncodedPassword; // "pwd"
    std::atomic<int> fLinkState{LinkDown}; // written under the record lock
    bool fKeepPassword = false;
    QList<TMyMessage *> fInputQueue;
    QList<TMyMessage *> fOutputQueue;
    qint64 fInputBytes = 0;
};
