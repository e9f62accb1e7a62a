#pragma once

#include "foundation/records/myxmlbase.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

class TMyMessage;
class TSyncServerConnect;

// The configured sync servers ("server_connect_context" holding "kvz_servers") and the
// protocol on top of their message queues: a GUI-thread timer takes every received message
// out of every record and handles it by its code. Certificate check and pinning, sign-in
// and the book list are done here; what depends on the application is in the virtual
// operations that the viewer's context overrides.
//
// Three uses: the viewer's live context, the copy kept in the options, the server manager's
// working copy. Only the live one runs the dispatcher.
//
// Threads: GUI thread, except the record-side queue work of the connection threads. The
// context lock (fMutex) guards lookups and requestABList; the list itself changes only on
// the GUI thread. Records are never freed while a connection thread or the dispatcher
// still uses them: a removed record that is connected is asked to disconnect and freed once
// its thread's end has been handled.
class TSyncServerConnectContext : public TMyXmlBase {
public:
    TSyncServerConnectContext();
    // Stops the timer and frees the records (a connected one is stopped and joined first).
    ~TSyncServerConnectContext() override;

    void serializeToNode(QDomElement &element) override;
    // Clears the list (see clearServers), then reads the records of "kvz_servers".
    void unSerializeFromNode(QDomElement &element) override;

    // Starts the 300 ms dispatch timer unless it runs already.
    void startProcessing();
    // One dispatch pass over every record (see the .cpp).
    void processTimerHandler();
    // Handles one received message of a record.
    void processor(TSyncServerConnect &server, TMyMessage &message);
    // Messages 45 and 50; false ends the connection.
    bool processAuth(TSyncServerConnect &server, TMyMessage &message);
    // Whether a sign-in result keeps to the text bound: session id and second text of at
    // most SyncProtocol::MaxTextLength characters, an access record of at most
    // MaxAccessRecordBytes. Beyond it the link ends with ErrProtocol, nothing kept.
    static bool signInResultFits(const TMyMessage &message);

    // Removes every record (under the context lock).
    void clearServers();
    // The first record whose id equals id ignoring case; null when none. Context lock.
    TSyncServerConnect *getServerConnectById(const QString &id);
    // Makes this list match source: records with the same id (exact) are assigned, new ones
    // appended, the rest removed. No lock.
    void assignServers(TSyncServerConnectContext &source);
    // The same for a list the user edited (the server manager's copy, taken when its window
    // opened): records that exist take only what the editor changes (caption, host, port,
    // IPv6). Their pinned certificate, session id and password stay the live ones, so a pin
    // made while the window was open is not put back. Then storedChanged().
    void mergeServerEdits(TSyncServerConnectContext &edited);
    // Appends a record; the context owns it from then on.
    void appendServer(TSyncServerConnect *server) { fServers.append(server); }
    // Takes a record out of the list and frees it, or, while its thread runs or a dispatch
    // pass is under way, disconnects it and frees it later.
    void removeServer(TSyncServerConnect *server);

    // --- Operations the viewer's context overrides ---
    virtual bool processABCheckSIDAccess(TSyncServerConnect &server, TMyMessage &message);
    virtual bool processAccessGranted(TSyncServerConnect &server);
    virtual bool processAuthResult(TSyncServerConnect &server, TMyMessage &message);
    virtual bool processGetABList(TSyncServerConnect &server, TMyMessage &message);
    virtual bool processSetABContent(TSyncServerConnect &server, TMyMessage &message);
    virtual bool processABChangedNotify(TSyncServerConnect &server, TMyMessage &message);
    virtual void disconnectServerHandler(TSyncServerConnect &server);
    virtual bool invalidPublicKeyHandler(TSyncServerConnect &server);
    // Queues a content request (510) for the books to the server; an unknown id sends nothing.
    virtual void requestABList(const QString &serverId, const QList<QString> &bookIds);
    virtual void requestABList(const QString &serverId, const QString &bookId);
    // Puts every server content waiting or going in into the store now (see
    // TConnectionManagerSync::finishContentApplies). GUI thread.
    virtual void finishContentApplies() {}

    // Longest a dispatch pass goes on handing out messages, so a burst a server sends never
    // freezes the window; what is left waits for the next pass.
    static constexpr int PassBudgetMs = 100;

    QString fServersTag;
    QList<TSyncServerConnect *> fServers;
    QTimer fProcessTimer;

protected:
    // Queues a message with only a code to the server.
    static void sendCode(TSyncServerConnect &server, qint32 code);
    // A stored key of the list changed at run time (a certificate pinned, a session id, a
    // merge of edits): the viewer's context has it saved. Called with no record lock held.
    virtual void storedChanged() {}

private:
    // assignServers and mergeServerEdits: matched records are assigned whole, or take the edits.
    void mergeServers(TSyncServerConnectContext &source, bool editsOnly);
    // Frees retired records whose thread's end has been handled.
    void freeRetired();
    void retire(TSyncServerConnect *server);
    // Hands the record's received messages to processor() until none is left (true) or the
    // pass has used its time (false: the rest waits for the next pass).
    bool drain(TSyncServerConnect &server, const QElapsedTimer &pass);
    // Ends a link not signed in within the record's fSignInTimeout (ErrProtocol, so the
    // back-off retries it).
    void endSignInPastItsTime(TSyncServerConnect &server);

    QList<TSyncServerConnect *> fRetired; // removed, waiting for their threads
    int fDispatching = 0;                 // nesting depth of dispatch passes
};
