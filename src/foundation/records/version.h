#pragma once

#include <atomic>

#include "foundation/records/myosinfo.h"
#include "foundation/records/myxmlbase.h"

// How one program describes itself to its peers. The process keeps one record of its own
// (current()); records received from peers are read with unSerialize.
class TVersion : public TMyXmlBase {
public:
    TVersion();
    ~TVersion() override;

    void serializeToNode(QDomElement &element) override;
    // Missing elements give empty texts, 0 or false; a missing "my_os_info" leaves the embedded
    // record as it was. Marks the record filled.
    void unSerializeFromNode(QDomElement &element) override;

    // The process's own record, filled on first use. Any thread. Never null, never deleted.
    // Callers that read or change it take its fMutex.
    static TVersion *current();

    // Under fMutex fills the program's own values (product, version numbers, host name, country,
    // OS record, system hash) and marks the record filled. Leaves kind, module, id, user data and
    // the peer flags alone.
    void setCurrent();

    // Result of comparing a peer's version with the own one.
    enum TVersionState { vsUnknown, vsOlder, vsSameOrNewer };
    // A peer version of 0 (or less) is unknown; a lower version, or the same version with a lower beta
    // number, is older.
    static TVersionState compareVersion(qint32 peerVersion, qint32 peerBeta, qint32 ownVersion,
                                        qint32 ownBeta);
    // A peer's version against current()'s, read under its lock.
    static TVersionState compareWithCurrent(qint32 peerVersion, qint32 peerBeta);

    // SHA-256 of unique id (up to its first zero byte) + host name + OS version, as 64 lower-case
    // hex digits.
    static QString makeSystemHash(const QByteArray &machineUniqueId, const QString &hostName,
                                  const QString &osVersion);

    QString fProduct;            // "product"
    qint32 fVersion = 0;         // "version"
    QString fTextVersion;        // "text_version"
    qint32 fBetaVersion = 0;     // "beta_version"
    qint32 fProtocolVersion = 0; // "protocol_version"
    qint32 fKind = 0;            // "kind": 2 for the viewer
    qint32 fModule = 0;          // "module": 1 for the viewer
    QString fId;                 // "id": own ID at the relay service, set by its first user
    // Set by setCurrent() and by every read; atomic so that current() may test it without the lock.
    std::atomic<bool> fFilled{false};
    QString fDeviceName;            // "device_name"
    QString fSystemHash;            // "system_hash"
    TMyOSInfo *fMyOSInfo = nullptr; // "my_os_info", owned
    bool fIsAgent = false;          // "is_agent"
    bool fIsAdmin = false;          // "is_admin"
    qint32 fCountryCode = 0;        // "country_code": Windows geographical location id
    QString fUserData;              // "user_data"
    bool fBphVersion = false;       // "bph_version": an int32 0 or 1 on the wire

    static TVersion *const fCurrentVersion;
};
