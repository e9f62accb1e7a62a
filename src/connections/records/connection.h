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

// One entry of an address book: how to reach a host, how to show and drive its screen, how to
// log in, and the host certificate seen last; plus the runtime state of that host while the
// program runs. The stored part is the element "connection" (book files, fragments, the options'
// default connection).
//
// Two ids: fRuntimeId is made fresh by every constructor and never stored; it is what running
// code refers to. fInternalId (attribute "id") is the stored id, unique only within one book.
//
// Threads: the GUI thread owns the record; login, channel and state-check threads read and write
// runtime members. The record lock (fMutex, recursive) guards the password accessors, the entity
// exchanges and (through the base) serialisation. The three flags and the counter below are
// atomics because several threads touch them without the lock.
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

    // Connection password ("pwd_v2"), kept encrypted under the password-at-rest key. An empty
    // text clears it; a failed encryption stores an empty text. Any thread.
    void setPassword(const QString &text);
    // The plain password, or an empty text when nothing is stored or it does not decrypt.
    QString password() const;
    // User-account password ("my_user_password_v2"), same rules.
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
    QString fMac;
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
    QString fProxySettings;           // runtime copy of the sync entity's "proxy_settings"
    QByteArray fCertificate;          // stored as base64 text
    TVersion *fHostVersion = nullptr; // owned; never null after construction
    TSystemInformation fHostSystemInfo;
    bool fFragmentRoot = false;
    bool fReadOnly = false; // from the sync server; editing refuses such records
    bool fSyncDisable = false;

private:
    static QString encodePassword(const QString &plain);
    static QString decodePassword(const QString &stored);

    QString fPwdV2;            // "pwd_v2": base64 of the encryption envelope
    QString fMyUserPasswordV2; // "my_user_password_v2"
};
