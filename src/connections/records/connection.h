#pragma once

#include "foundation/globalconst.h"
#include "foundation/records/myxmlbase.h"
#include "foundation/records/systeminformation.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>

class TVersion;
class TMyABConnectionEntity;
class TOrvendelIdSettings;
class TConnection;

// Told when a stored key of a record it holds changes outside the store's own editing, so that
// the record's book is written by the next save. Called on any thread, with the record's lock
// possibly held: an implementation takes no lock but a leaf one of its own.
class TConnectionOwner {
public:
    virtual void storedKeysChanged(TConnection &aConnection) = 0;

protected:
    ~TConnectionOwner() = default;
};

// One entry of an address book: how to reach a host, how to show and drive its screen, how to
// log in, and the host certificate seen last; plus the runtime state of that host while the
// program runs. The stored part is the element "connection" (book files, fragments, the options'
// default connection).
//
// Two ids: fRuntimeId is made fresh by every constructor and never stored; it is what running
// code refers to. fInternalId (attribute "id") is the stored id, unique only within one book.
//
// Threads. A record in the store is shared: the GUI thread owns it, and the login, channel,
// command and render threads use it too. One rule holds for every member that is not atomic:
//  - a write holds the record lock (fMutex, recursive). Stored keys change through
//    editStoredKeys, which holds it and tells the store, so that the book is written by its
//    next save; runtime members are written under a QMutexLocker;
//  - a read off the GUI thread holds the lock. The GUI thread reads without it, except the
//    members that other threads write, which everybody reads under the lock: the keys the
//    login learns (certificate(), mac(), lastVersion(), password(), myUserPassword()) and the
//    runtime members marked "under the lock" below.
// A record no other thread can reach yet (a new one, a copy, a fragment's) is private and needs
// no lock. The three flags and the keep-alive counter are atomics: several threads write them.
class TConnection : public TMyXmlBase {
public:
    // Returns the options' default-connection bytes (key "default_connection"), taking the
    // options' lock itself. Registered by the options code at start-up.
    using DefaultConnectionSource = std::function<QByteArray()>;

    // Values a newly constructed record has where they differ from the plain zero/empty/false.
    static constexpr qint32 DefaultPort = 5650;
    static constexpr qint32 DefaultOrvIdPort = GlobalConst::OrvendelIdPort;
    static constexpr qint32 DefaultRenderMode = 1;
    static constexpr quint8 NewColorDepth = 5;
    static constexpr qint32 NewCpuUsage = 0;
    // What a read assigns when "ColorDepth" / "CPUUsage" are missing or unreadable.
    static constexpr quint8 ReadColorDepth = 0;
    static constexpr qint32 ReadCpuUsage = 1;

    TConnection();
    ~TConnection() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString internalId() const { return fInternalId; }

    // The one way to change stored keys of a record others may use: aEdit runs under the record
    // lock and returns whether it changed anything; when it did, the owner (the store holding
    // the record) is told. Any thread. Returns aEdit's result.
    bool editStoredKeys(const std::function<bool(TConnection &)> &aEdit);
    // One stored key set through editStoredKeys; the owner hears only of a real change.
    template <class T> bool setStoredKey(T TConnection::*aKey, const T &aValue) {
        return editStoredKeys([aKey, &aValue](TConnection &c) {
            if (c.*aKey == aValue)
                return false;
            c.*aKey = aValue;
            return true;
        });
    }
    // Set by the store that holds the record; null for a private record. Any thread.
    void setOwner(TConnectionOwner *aOwner) { fOwner.store(aOwner); }

    // The keys the login learns from the host, read under the lock (the login thread writes
    // them); the setters go through editStoredKeys.
    struct TLastVersion {
        qint32 version = 0;     // "last_version"
        qint32 betaVersion = 0; // "last_beta_version"
        QString text;           // "last_text_version"
    };
    TLastVersion lastVersion() const;
    void setLastVersion(const TLastVersion &aVersion);
    QString mac() const;
    void setMac(const QString &aMac);
    // The host certificate accepted last ("certificate").
    QByteArray certificate() const;
    void setCertificate(const QByteArray &aCertificate);

    // Connection password ("pwd_v2"), kept encrypted under the password-at-rest key. An empty
    // text clears it; a failed encryption stores an empty text. Any thread; a change that is
    // written to the book ("SavePass" set) tells the owner, as editStoredKeys does.
    void setPassword(const QString &text);
    // The plain password, or an empty text when nothing is stored or it does not decrypt.
    QString password() const;
    // User-account password ("my_user_password_v2"), same rules ("my_user_save_password").
    void setMyUserPassword(const QString &text);
    QString myUserPassword() const;

    // Takes a connection as the sync server sent it. The record's settings are taken only while
    // "sync_disable" is false; ids, book, caption and read-only flag always. Holds the record lock.
    void syncWithConnectionEntity(TMyABConnectionEntity &entity);
    // Fills a sync entity from the record. A password the user chose not to keep is not given
    // to the entity. Holds the record lock.
    void assignToConnectionEntity(TMyABConnectionEntity &entity);

    // The eight ID relay fields to and from the settings record; "peer_id" is copied back only
    // when copyId is true.
    void readIdSettings(TOrvendelIdSettings &settings) const;
    void applyIdSettings(const TOrvendelIdSettings &settings, bool copyId);

    // Authentication method 1..4 to its kind bit (1, 2, 4, 8); anything else gives 0.
    static int authMethodToAuthKind(int method);

    // The object pointer an item model keeps in its rows, as a connection, or null when it is
    // null or no connection.
    static TConnection *toConnection(void *object);
    static TConnection *toConnection(const QVariant &value);

    // Resets every stored key of c to the options' default connection, keeping c's runtime id,
    // stored id, runtime parent and book id. The stored parent becomes the template's: callers
    // set the parent themselves. Without a registered source the template is a fresh record.
    static void resetConnectionOptions(TConnection &c);
    // Call once at start-up (GUI thread); an empty function unregisters.
    static void setDefaultConnectionSource(DefaultConnectionSource source);

    // --- identity ---
    QString fRuntimeId;       // never stored
    QString fInternalId;      // "id" attribute and "InternalID" child
    QString fRuntimeParentId; // runtime id of the parent folder, or the book id at the top
    QString fParentGroupId;   // "parent_group_id": stored id of the parent folder; empty at the top

    // --- runtime state (never written to XML) ---
    quint32 fSessionKeyHandle = 0; // key registry handle of the session key; 0 = none; under the lock
    std::atomic<bool> fLoginInProgress{false};
    // Remote-screen windows of this connection that lost their channel and wait to reconnect.
    // GUI thread.
    int fReconnectingWindows = 0;
    qint64 fLastDirectCheckTick = 0; // under the lock

    // --- stored keys (see serializeToNode for the element order) ---
    QString fPeerIP;
    QString fCaption;
    QString fPeerHost;
    QString fMac; // written by the login: read it with mac()
    qint32 fPort = DefaultPort;
    bool fUseIpV6 = false;
    bool fUseCascadeConnect = false;
    QString fCascadeHost;
    qint32 fRenderMode = DefaultRenderMode; // 1 normal, 2 stretched, 3 full screen, 4 full stretched
    std::atomic<qint32> fMissedKeepAlives{0};
    qint32 fCPUUsage = NewCpuUsage;
    qint32 fFps = 0; // 0 = no limit
    std::atomic<bool> fOnline{false};
    bool fConstProportions = true;
    bool fAdvMouseSroll = true; // key "AdvMouseSroll", spelled so in files
    std::atomic<bool> fLoggedOn{false};
    bool fAutoLogin = false;
    bool fAutoStatusCheck = false;
    quint8 fColorDepth = NewColorDepth; // a read value keeps its low 8 bits
    QString fAbId;
    qint32 fPriorityAuthKind = 0;
    quint32 fFlags = 0;
    QString fDirectAddress; // runtime; under the lock
    qint32 fSortOrder = 0;
    QString fComment;
    bool fLogoffOnDisconnect = false;
    qint32 fLocalCursorMode = 0;
    qint32 fRemoteCursorMode = 0;
    qint32 fKeyboardInputModel = 0;
    bool fSavePass = false; // governs whether "pwd_v2" is written
    QString fMyUserName;
    bool fMyUserSavePassword = false; // governs whether "my_user_password_v2" is written
    // Written by the login: read them with lastVersion().
    qint32 fLastVersion = 0;
    qint32 fLastBetaVersion = 0;
    QString fLastTextVersion;
    bool fUsePing = false;
    qint32 fPingInterval = 0;
    QString fPeerId;
    bool fUseCustomOrvServer = false;
    QString fOrvServer;
    bool fUseOrvendelId = false;
    qint32 fOrvIdPort = DefaultOrvIdPort;
    bool fUseOrvIdIpV6 = false;
    QString fRedirectHost; // runtime; under the lock
    bool fOrvIdUsePin = false;
    QString fOrvIdPin;
    QString fProxySettings; // runtime copy of the sync entity's "proxy_settings"
    // Stored as base64 text. Written by the login: read it with certificate().
    QByteArray fCertificate;
    // Owned; never null after construction. Read and written under its own lock.
    TVersion *fHostVersion = nullptr;
    TSystemInformation fHostSystemInfo;
    bool fFragmentRoot = false;
    bool fReadOnly = false; // from the sync server; editing refuses such records
    bool fSyncDisable = false;

private:
    static QString encodePassword(const QString &plain);
    static QString decodePassword(const QString &stored);

    QString fPwdV2;            // "pwd_v2": base64 of the encryption envelope
    QString fMyUserPasswordV2; // "my_user_password_v2"
    std::atomic<TConnectionOwner *> fOwner{nullptr};
};
