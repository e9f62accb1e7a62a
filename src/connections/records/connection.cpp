/*
 * Reads and writes a connection's stored keys, guards the fields that other threads touch with the
 * record lock, and moves settings to and from address-book sync entities and id settings. The
 * setters for the last version, MAC, certificate and both passwords go through editStoredKeys. It
 * runs the edit under the lock and then tells the owner, if one is set, once the lock is released.
 * Passwords stay encoded inside the object and are written only when their save flag is on.
 * resetConnectionOptions rebuilds a connection from the registered default source and keeps the
 * connection's identity fields.
 */
#include "connections/records/connection.h"

#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/passwordatrest.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/orvendelidsettings.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

namespace {

// The options code registers its default-connection source once at start-up; the lock only
// keeps a late re-registration from racing a reader.
QMutex sSourceMutex;
// The function-local static is built on first use, so it exists whenever
// setDefaultConnectionSource or resetConnectionOptions first reaches it; both reach it only under
// sSourceMutex.
TConnection::DefaultConnectionSource &defaultSource() {
    static TConnection::DefaultConnectionSource source;
    return source;
}

} // namespace

TConnection::TConnection() {
    XmlRootName = QStringLiteral("connection");
    // Owned by this connection and deleted in the destructor.
    fHostVersion = new TVersion();
    // Both ids start as separate fresh UUID texts. Reading replaces the internal id but never
    // touches the runtime id.
    fRuntimeId = QUuid::createUuid().toString();
    fInternalId = QUuid::createUuid().toString();
}

TConnection::~TConnection() {
    delete fHostVersion;
}

void TConnection::serializeToNode(QDomElement &element) {
    // The parent and the id are written as attributes. The id is also written as the InternalID
    // child, and reading prefers the attribute.
    element.setAttribute(QStringLiteral("parent_group_id"), xmlSafeText(fParentGroupId));
    writeStringNodeValue(element, QStringLiteral("InternalID"), fInternalId);
    element.setAttribute(QStringLiteral("id"), xmlSafeText(fInternalId));
    writeStringNodeValue(element, QStringLiteral("ab_id"), fAbId);
    writeStringNodeValue(element, QStringLiteral("Caption"), fCaption);
    writeStringNodeValue(element, QStringLiteral("PeerHost"), fPeerHost);
    writeStringNodeValue(element, QStringLiteral("PeerIP"), fPeerIP);
    writeStringNodeValue(element, QStringLiteral("mac"), fMac);
    writeInt32NodeValue(element, QStringLiteral("Port"), fPort);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v_6"), fUseIpV6);
    writeBoolNodeValue(element, QStringLiteral("UseCascadeConnect"), fUseCascadeConnect);
    writeStringNodeValue(element, QStringLiteral("CascadeHost"), fCascadeHost);
    writeInt32NodeValue(element, QStringLiteral("RenderMode"), fRenderMode);
    writeInt32NodeValue(element, QStringLiteral("ColorDepth"), fColorDepth);
    writeInt32NodeValue(element, QStringLiteral("CPUUsage"), fCPUUsage);
    writeInt32NodeValue(element, QStringLiteral("fps"), fFps);
    writeUInt32NodeValue(element, QStringLiteral("Flags"), fFlags);
    writeBoolNodeValue(element, QStringLiteral("ConstProportions"), fConstProportions);
    writeBoolNodeValue(element, QStringLiteral("AdvMouseSroll"), fAdvMouseSroll);
    writeInt32NodeValue(element, QStringLiteral("sort_order"), fSortOrder);
    writeStringNodeValue(element, QStringLiteral("comment"), fComment);
    writeBoolNodeValue(element, QStringLiteral("logoff_on_disconnect"), fLogoffOnDisconnect);
    writeInt32NodeValue(element, QStringLiteral("LocalCursorMode"), fLocalCursorMode);
    writeInt32NodeValue(element, QStringLiteral("RemoteCursorMode"), fRemoteCursorMode);
    writeInt32NodeValue(element, QStringLiteral("keyboard_input_model"), fKeyboardInputModel);
    writeInt32NodeValue(element, QStringLiteral("last_version"), fLastVersion);
    writeInt32NodeValue(element, QStringLiteral("last_beta_version"), fLastBetaVersion);
    writeStringNodeValue(element, QStringLiteral("last_text_version"), fLastTextVersion);
    writeBoolNodeValue(element, QStringLiteral("use_ping"), fUsePing);
    writeInt32NodeValue(element, QStringLiteral("ping_interval"), fPingInterval);
    writeBoolNodeValue(element, QStringLiteral("AutoLogin"), fAutoLogin);
    writeBoolNodeValue(element, QStringLiteral("auto_status_check"), fAutoStatusCheck);
    writeInt32NodeValue(element, QStringLiteral("priority_auth_kind"), fPriorityAuthKind);
    writeBoolNodeValue(element, QStringLiteral("SavePass"), fSavePass);
    // A password the user chose not to keep never reaches a file, a fragment or a copy.
    writeStringNodeValue(element, QStringLiteral("pwd_v2"), fSavePass ? fPwdV2 : QString());
    writeStringNodeValue(element, QStringLiteral("my_user_name"), fMyUserName);
    writeStringNodeValue(element, QStringLiteral("my_user_password_v2"),
                         fMyUserSavePassword ? fMyUserPasswordV2 : QString());
    writeBoolNodeValue(element, QStringLiteral("my_user_save_password"), fMyUserSavePassword);
    writeBoolNodeValue(element, QStringLiteral("use_orvendel_id"), fUseOrvendelId);
    writeStringNodeValue(element, QStringLiteral("peer_id"), fPeerId);
    writeBoolNodeValue(element, QStringLiteral("use_custom_orv_server"), fUseCustomOrvServer);
    writeStringNodeValue(element, QStringLiteral("orv_server"), fOrvServer);
    writeInt32NodeValue(element, QStringLiteral("orv_id_port"), fOrvIdPort);
    writeBoolNodeValue(element, QStringLiteral("use_orv_id_ip_v_6"), fUseOrvIdIpV6);
    writeBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), fOrvIdUsePin);
    writeStringNodeValue(element, QStringLiteral("orv_id_pin"), fOrvIdPin);
    // The certificate bytes are stored as Base64 text, and reading decodes them back.
    writeStringNodeValue(element, QStringLiteral("certificate"), THashUtils::DataToBase64(fCertificate));
    writeBoolNodeValue(element, QStringLiteral("sync_disable"), fSyncDisable);
    writeBoolNodeValue(element, QStringLiteral("fragment_root"), fFragmentRoot);
}

void TConnection::unSerializeFromNode(QDomElement &element) {
    // A null element (resetDefault) gives every key its read default.
    fParentGroupId = element.attribute(QStringLiteral("parent_group_id"));
    fRuntimeParentId = fParentGroupId;
    const QString id = element.attribute(QStringLiteral("id"));
    // For example, an id attribute "x" wins over an InternalID of "y"; only an empty or missing
    // attribute falls back to the child.
    fInternalId = !id.isEmpty() ? id : readStringNodeValue(element, QStringLiteral("InternalID"), QString());

    fAbId = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    fCaption = readStringNodeValue(element, QStringLiteral("Caption"), QString());
    fPeerHost = readStringNodeValue(element, QStringLiteral("PeerHost"), QString());
    fPeerIP = readStringNodeValue(element, QStringLiteral("PeerIP"), QString());
    fMac = readStringNodeValue(element, QStringLiteral("mac"), QString());
    fPort = readInt32NodeValue(element, QStringLiteral("Port"), DefaultPort);
    fUseIpV6 = readBoolNodeValue(element, QStringLiteral("use_ip_v_6"), false);
    fUseCascadeConnect = readBoolNodeValue(element, QStringLiteral("UseCascadeConnect"), false);
    fCascadeHost = readStringNodeValue(element, QStringLiteral("CascadeHost"), QString());
    fRenderMode = readInt32NodeValue(element, QStringLiteral("RenderMode"), DefaultRenderMode);
    // Kept in one byte: a larger value keeps its low 8 bits.
    fColorDepth = static_cast<quint8>(
        static_cast<quint32>(readInt32NodeValue(element, QStringLiteral("ColorDepth"), ReadColorDepth)) &
        0xFFu);
    fCPUUsage = readInt32NodeValue(element, QStringLiteral("CPUUsage"), ReadCpuUsage);
    fFps = readInt32NodeValue(element, QStringLiteral("fps"), 0);
    fFlags = readUInt32NodeValue(element, QStringLiteral("Flags"), 0);
    // These two flags default to true when their key is missing, unlike the other flags read here.
    fConstProportions = readBoolNodeValue(element, QStringLiteral("ConstProportions"), true);
    fAdvMouseSroll = readBoolNodeValue(element, QStringLiteral("AdvMouseSroll"), true);
    fSortOrder = readInt32NodeValue(element, QStringLiteral("sort_order"), 0);
    fComment = readStringNodeValue(element, QStringLiteral("comment"), QString());
    fLogoffOnDisconnect = readBoolNodeValue(element, QStringLiteral("logoff_on_disconnect"), false);
    fLocalCursorMode = readInt32NodeValue(element, QStringLiteral("LocalCursorMode"), 0);
    fRemoteCursorMode = readInt32NodeValue(element, QStringLiteral("RemoteCursorMode"), 0);
    fKeyboardInputModel = readInt32NodeValue(element, QStringLiteral("keyboard_input_model"), 0);
    fLastVersion = readInt32NodeValue(element, QStringLiteral("last_version"), 0);
    fLastBetaVersion = readInt32NodeValue(element, QStringLiteral("last_beta_version"), 0);
    fLastTextVersion = readStringNodeValue(element, QStringLiteral("last_text_version"), QString());
    fUsePing = readBoolNodeValue(element, QStringLiteral("use_ping"), false);
    fPingInterval = readInt32NodeValue(element, QStringLiteral("ping_interval"), 0);
    fAutoLogin = readBoolNodeValue(element, QStringLiteral("AutoLogin"), false);
    fAutoStatusCheck = readBoolNodeValue(element, QStringLiteral("auto_status_check"), false);
    fPriorityAuthKind = readInt32NodeValue(element, QStringLiteral("priority_auth_kind"), 0);
    fSavePass = readBoolNodeValue(element, QStringLiteral("SavePass"), false);
    // The encoded text is taken as written, whatever SavePass says; a file written with SavePass
    // off carries an empty value here.
    fPwdV2 = readStringNodeValue(element, QStringLiteral("pwd_v2"), QString());
    fMyUserName = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    fMyUserPasswordV2 = readStringNodeValue(element, QStringLiteral("my_user_password_v2"), QString());
    fMyUserSavePassword = readBoolNodeValue(element, QStringLiteral("my_user_save_password"), false);
    fUseOrvendelId = readBoolNodeValue(element, QStringLiteral("use_orvendel_id"), false);
    fPeerId = readStringNodeValue(element, QStringLiteral("peer_id"), QString());
    fUseCustomOrvServer = readBoolNodeValue(element, QStringLiteral("use_custom_orv_server"), false);
    fOrvServer = readStringNodeValue(element, QStringLiteral("orv_server"), QString());
    fOrvIdPort = readInt32NodeValue(element, QStringLiteral("orv_id_port"), DefaultOrvIdPort);
    fUseOrvIdIpV6 = readBoolNodeValue(element, QStringLiteral("use_orv_id_ip_v_6"), false);
    fOrvIdUsePin = readBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), false);
    fOrvIdPin = readStringNodeValue(element, QStringLiteral("orv_id_pin"), QString());
    // Missing or empty certificate text decodes through Base64ToData like any other value.
    fCertificate =
        THashUtils::Base64ToData(readStringNodeValue(element, QStringLiteral("certificate"), QString()));
    fSyncDisable = readBoolNodeValue(element, QStringLiteral("sync_disable"), false);
    fFragmentRoot = readBoolNodeValue(element, QStringLiteral("fragment_root"), false);
}

QString TConnection::encodePassword(const QString &plain) {
    return TPasswordAtRest::encode(plain);
}

QString TConnection::decodePassword(const QString &stored) {
    return TPasswordAtRest::decode(stored);
}

// The edit returns whether anything changed that the owner should hear about; false skips the
// notification. The owner pointer is loaded once, after the lock is released.
bool TConnection::editStoredKeys(const std::function<bool(TConnection &)> &aEdit) {
    bool changed = false;
    {
        QMutexLocker locker(fMutex);
        changed = aEdit(*this);
    }
    // Told once the lock is let go; the owner takes only a leaf lock of its own, so an outer
    // edit that still holds ours does no harm.
    if (changed) {
        if (TConnectionOwner *owner = fOwner.load())
            owner->storedKeysChanged(*this);
    }
    return changed;
}

TConnection::TLastVersion TConnection::lastVersion() const {
    QMutexLocker locker(fMutex);
    // All three parts are copied under one lock, so a reader never sees a half-updated version.
    return {fLastVersion, fLastBetaVersion, fLastTextVersion};
}

void TConnection::setLastVersion(const TLastVersion &aVersion) {
    editStoredKeys([&aVersion](TConnection &c) {
        // Equal values return false, so repeating a call with the same version does not notify the
        // owner.
        if (c.fLastVersion == aVersion.version && c.fLastBetaVersion == aVersion.betaVersion &&
            c.fLastTextVersion == aVersion.text)
            return false;
        c.fLastVersion = aVersion.version;
        c.fLastBetaVersion = aVersion.betaVersion;
        c.fLastTextVersion = aVersion.text;
        return true;
    });
}

QString TConnection::mac() const {
    QMutexLocker locker(fMutex);
    return fMac;
}

void TConnection::setMac(const QString &aMac) {
    setStoredKey(&TConnection::fMac, aMac);
}

QByteArray TConnection::certificate() const {
    QMutexLocker locker(fMutex);
    return fCertificate;
}

void TConnection::setCertificate(const QByteArray &aCertificate) {
    setStoredKey(&TConnection::fCertificate, aCertificate);
}

void TConnection::setPassword(const QString &text) {
    // Encrypted before the lock is taken: the cipher has a process-wide lock of its own.
    const QString encoded = encodePassword(text);
    // A password that is not kept is not written either, so dropping it changes no file.
    editStoredKeys([&encoded](TConnection &c) {
        if (c.fPwdV2 == encoded)
            return false;
        c.fPwdV2 = encoded;
        // Returning the save flag means the stored value changes in either case, but the owner is
        // told only when the new value would be written.
        return c.fSavePass;
    });
}

QString TConnection::password() const {
    QMutexLocker locker(fMutex);
    // Decoded on every read; the object holds only the encoded form.
    return decodePassword(fPwdV2);
}

void TConnection::setMyUserPassword(const QString &text) {
    const QString encoded = encodePassword(text);
    editStoredKeys([&encoded](TConnection &c) {
        if (c.fMyUserPasswordV2 == encoded)
            return false;
        c.fMyUserPasswordV2 = encoded;
        return c.fMyUserSavePassword;
    });
}

QString TConnection::myUserPassword() const {
    QMutexLocker locker(fMutex);
    return decodePassword(fMyUserPasswordV2);
}

void TConnection::syncWithConnectionEntity(TMyABConnectionEntity &e) {
    // The caller's lock stays held through the whole copy, including the nested password setters
    // below.
    QMutexLocker locker(fMutex);
    fInternalId = e.fId;
    fParentGroupId = e.fParentId;
    fAbId = e.fAbId;
    fCaption = e.fCaption;
    fReadOnly = e.fReadOnly;
    // Identity, parent, book, caption and read-only always come from the entity. With sync
    // disabled, the connection's other settings are kept as they are.
    if (fSyncDisable)
        return;
    fComment = e.fComment;
    fSortOrder = e.fSortOrder;
    fPeerHost = e.fPeerHost;
    fPort = e.fPort;
    fUseIpV6 = e.fUseIpV6;
    fUseCascadeConnect = e.fUseCascadeConnect;
    fCascadeHost = e.fCascadeHost;
    fUseOrvendelId = e.fUseOrvendelId;
    fUseCustomOrvServer = e.fUseCustomServer;
    fPeerId = e.fPeerId;
    fOrvServer = e.fCustomServerAddress;
    fOrvIdPort = e.fCustomServerPort;
    fUseOrvIdIpV6 = e.fUseOrvIdIpV6;
    fOrvIdUsePin = e.fOrvIdUsePin;
    fOrvIdPin = e.fOrvIdPin;
    fProxySettings = e.fProxySettings;
    fAutoLogin = e.fAutoLogon;
    // The save flag is set before setPassword runs, so its notify decision uses the entity's flag.
    fSavePass = e.fSavePassword;
    // setPassword encodes the password and then locks fMutex again through editStoredKeys while
    // this method still holds it; the owner notification also runs under this lock.
    setPassword(e.fPassword);
    fMyUserName = e.fMyUserName;
    setMyUserPassword(e.fMyUserPassword);
    fMyUserSavePassword = e.fMyUserSavePassword;
}

void TConnection::assignToConnectionEntity(TMyABConnectionEntity &e) {
    QMutexLocker locker(fMutex);
    e.fId = fInternalId;
    e.fParentId = fParentGroupId;
    e.fAbId = fAbId;
    e.fCaption = fCaption;
    e.fReadOnly = fReadOnly;
    e.fComment = fComment;
    e.fSortOrder = fSortOrder;
    e.fPeerHost = fPeerHost;
    e.fPort = fPort;
    e.fUseIpV6 = fUseIpV6;
    e.fUseCascadeConnect = fUseCascadeConnect;
    e.fCascadeHost = fCascadeHost;
    e.fUseOrvendelId = fUseOrvendelId;
    e.fUseCustomServer = fUseCustomOrvServer;
    e.fPeerId = fPeerId;
    e.fCustomServerAddress = fOrvServer;
    e.fCustomServerPort = fOrvIdPort;
    e.fUseOrvIdIpV6 = fUseOrvIdIpV6;
    e.fOrvIdUsePin = fOrvIdUsePin;
    e.fOrvIdPin = fOrvIdPin;
    e.fProxySettings = fProxySettings;
    e.fAutoLogon = fAutoLogin;
    e.fSavePassword = fSavePass;
    // A password the user chose not to keep is not sent to a sync server either.
    e.fPassword = fSavePass ? password() : QString();
    e.fMyUserName = fMyUserName;
    // The same rule as for the main password applies, using the my-user save flag.
    e.fMyUserPassword = fMyUserSavePassword ? myUserPassword() : QString();
    e.fMyUserSavePassword = fMyUserSavePassword;
}

// Reads the fields without taking the record lock.
void TConnection::readIdSettings(TOrvendelIdSettings &s) const {
    s.fOrvendelId = fPeerId;
    s.fUseOrvConnection = fUseOrvendelId;
    s.fUseCustomOrvServer = fUseCustomOrvServer;
    s.fOrvServer = fOrvServer;
    s.fUseOrvIdIpv6 = fUseOrvIdIpV6;
    s.fOrvIdPort = fOrvIdPort;
    s.fOrvIdUsePin = fOrvIdUsePin;
    s.fOrvIdPin = fOrvIdPin;
}

// With copyId false the connection keeps its own peer id and takes only the server, port, IPv6 and
// PIN settings.
void TConnection::applyIdSettings(const TOrvendelIdSettings &s, bool copyId) {
    if (copyId)
        fPeerId = s.fOrvendelId;
    fUseOrvendelId = s.fUseOrvConnection;
    fUseCustomOrvServer = s.fUseCustomOrvServer;
    fOrvServer = s.fOrvServer;
    fUseOrvIdIpV6 = s.fUseOrvIdIpv6;
    fOrvIdPort = s.fOrvIdPort;
    fOrvIdUsePin = s.fOrvIdUsePin;
    fOrvIdPin = s.fOrvIdPin;
}

// Maps methods 1 to 4 to the single bits 1, 2, 4 and 8; any other number, including 0 and
// negatives, gives 0. For example, method 3 gives 4.
int TConnection::authMethodToAuthKind(int method) {
    switch (method) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        return 0;
    }
}

// The pointer must point at a TMyXmlBase. The static_cast restores that base, and the dynamic_cast
// returns null when the object is not a connection.
TConnection *TConnection::toConnection(void *object) {
    if (!object)
        return nullptr;
    return dynamic_cast<TConnection *>(static_cast<TMyXmlBase *>(object));
}

// An invalid or null variant gives null. A void* variant is used directly; any other type is used
// only if QVariant can convert it to void*.
TConnection *TConnection::toConnection(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return nullptr;
    if (value.userType() == QMetaType::VoidStar)
        return toConnection(value.value<void *>());
    QVariant converted(value);
    if (!converted.convert(QMetaType::VoidStar))
        return nullptr;
    return toConnection(converted.value<void *>());
}

void TConnection::setDefaultConnectionSource(DefaultConnectionSource source) {
    QMutexLocker locker(&sSourceMutex);
    defaultSource() = std::move(source);
}

void TConnection::resetConnectionOptions(TConnection &c) {
    // The identity fields are copied out under the lock first because assign overwrites them, and
    // they are put back under the lock at the end.
    QString runtimeId, internalId, runtimeParentId, abId;
    {
        QMutexLocker locker(c.fMutex);
        runtimeId = c.fRuntimeId;
        internalId = c.fInternalId;
        runtimeParentId = c.fRuntimeParentId;
        abId = c.fAbId;
    }

    // The source is copied under its mutex and called only after that mutex is released, so a slow
    // source never holds it.
    DefaultConnectionSource source;
    {
        QMutexLocker locker(&sSourceMutex);
        source = defaultSource();
    }
    // Without a registered source, scratch keeps its constructor values, so c gets a fresh
    // connection's settings. In both cases scratch carries its own new UUIDs, which the restore
    // below replaces.
    TConnection scratch;
    if (source) {
        // Resetting first means any key missing from the source's element falls back to its read
        // default rather than to a constructor value.
        scratch.resetDefault();
        scratch.unSerialize(source());
    }
    c.assign(scratch);

    // Taken again after assign has finished, so the restored ids land on the assigned state and
    // are not overwritten.
    QMutexLocker locker(c.fMutex);
    c.fRuntimeId = runtimeId;
    c.fInternalId = internalId;
    c.fRuntimeParentId = runtimeParentId;
    c.fAbId = abId;
}
