/*
 * Builds the record a program sends to describe itself and reads the same record from peers, one
 * child of an "r_version" element per field, with the embedded OS record handled last by
 * TMyOSInfo. The process's own record is a function-local static. current() fills it once through
 * setCurrent(). fFilled is stored only after every field is set, so later callers can skip the
 * lock.
 */
#include "foundation/records/version.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMutexLocker>
#include <QSysInfo>

#include "foundation/globalconst.h"
#include "foundation/util/geoid.h"

namespace {
// The own record must exist before anything at static-initialisation time can ask for it, so it
// is made on first use here and fCurrentVersion merely pins it before main() runs.
TVersion *ownRecord() {
    // It is created with new and never freed, so it stays valid for code that runs during static
    // destruction.
    static TVersion *const record = new TVersion();
    return record;
}
} // namespace

// This forces the record into existence during static initialisation; it is only filled later, by
// current().
TVersion *const TVersion::fCurrentVersion = ownRecord();

TVersion::TVersion() : fMyOSInfo(new TMyOSInfo()) {
    XmlRootName = QStringLiteral("r_version");
}

TVersion::~TVersion() {
    delete fMyOSInfo;
}

void TVersion::serializeToNode(QDomElement &element) {
    writeStringNodeValue(element, QStringLiteral("product"), fProduct);
    writeInt32NodeValue(element, QStringLiteral("version"), fVersion);
    writeStringNodeValue(element, QStringLiteral("text_version"), fTextVersion);
    writeInt32NodeValue(element, QStringLiteral("beta_version"), fBetaVersion);
    writeInt32NodeValue(element, QStringLiteral("protocol_version"), fProtocolVersion);
    writeInt32NodeValue(element, QStringLiteral("kind"), fKind);
    writeInt32NodeValue(element, QStringLiteral("module"), fModule);
    writeStringNodeValue(element, QStringLiteral("id"), fId);
    writeStringNodeValue(element, QStringLiteral("device_name"), fDeviceName);
    writeInt32NodeValue(element, QStringLiteral("country_code"), fCountryCode);
    writeStringNodeValue(element, QStringLiteral("user_data"), fUserData);
    writeStringNodeValue(element, QStringLiteral("system_hash"), fSystemHash);
    writeBoolNodeValue(element, QStringLiteral("is_agent"), fIsAgent);
    writeBoolNodeValue(element, QStringLiteral("is_admin"), fIsAdmin);
    // Peers expect a number here, not the bool texts.
    writeInt32NodeValue(element, QStringLiteral("bph_version"), fBphVersion ? 1 : 0);
    fMyOSInfo->serializeToParentNode(element);
}

void TVersion::unSerializeFromNode(QDomElement &element) {
    fProduct = readStringNodeValue(element, QStringLiteral("product"), QString());
    fVersion = readInt32NodeValue(element, QStringLiteral("version"), 0);
    fTextVersion = readStringNodeValue(element, QStringLiteral("text_version"), QString());
    fBetaVersion = readInt32NodeValue(element, QStringLiteral("beta_version"), 0);
    fProtocolVersion = readInt32NodeValue(element, QStringLiteral("protocol_version"), 0);
    fKind = readInt32NodeValue(element, QStringLiteral("kind"), 0);
    fModule = readInt32NodeValue(element, QStringLiteral("module"), 0);
    fId = readStringNodeValue(element, QStringLiteral("id"), QString());
    fDeviceName = readStringNodeValue(element, QStringLiteral("device_name"), QString());
    fCountryCode = readInt32NodeValue(element, QStringLiteral("country_code"), 0);
    fUserData = readStringNodeValue(element, QStringLiteral("user_data"), QString());
    fSystemHash = readStringNodeValue(element, QStringLiteral("system_hash"), QString());
    fIsAgent = readBoolNodeValue(element, QStringLiteral("is_agent"), false);
    fIsAdmin = readBoolNodeValue(element, QStringLiteral("is_admin"), false);
    // Any non-zero number reads as true: 2 gives true, and 0 gives false.
    fBphVersion = readInt32NodeValue(element, QStringLiteral("bph_version"), 0) != 0;
    fMyOSInfo->unSerializeFromParentNode(element);
    fFilled.store(true);
}

TVersion *TVersion::current() {
    TVersion *record = ownRecord();
    if (!record->fFilled.load()) {
        // Threads that race here fill the record one after the other; the second finds it filled.
        QMutexLocker lock(record->fMutex);
        if (!record->fFilled.load())
            record->setCurrent();
    }
    return record;
}

void TVersion::setCurrent() {
    QMutexLocker lock(fMutex);
    fProduct = GlobalConst::VerAbbr;
    fVersion = GlobalConst::VersionNumber;
    fTextVersion = GlobalConst::VersionText;
    fBetaVersion = GlobalConst::BetaNumber;
    fProtocolVersion = GlobalConst::ProtocolVersion;
    // The host name is read once, so the device name and the hash input are the same text even if
    // the host name changes between calls.
    const QString hostName = QSysInfo::machineHostName();
    fDeviceName = hostName;
    // Converts the default locale's country into the geographical id sent as "country_code".
    fCountryCode = TGeoId::countryToGeoId(QLocale().country());
    fMyOSInfo->getInfo();
    fSystemHash = makeSystemHash(QSysInfo::machineUniqueId(), hostName, QSysInfo::productVersion());
    // Stored last, so that this atomic store publishes the fields written above to any thread
    // whose load in current() sees true.
    fFilled.store(true);
}

TVersion::TVersionState TVersion::compareVersion(qint32 peerVersion, qint32 peerBeta, qint32 ownVersion,
                                                 qint32 ownBeta) {
    if (peerVersion <= 0)
        return vsUnknown;
    // Example with own version 5 and beta 3: peer 5/2 is vsOlder, and so is peer 4/9, because the
    // version decides before the beta; peers 5/3 and 6/0 are vsSameOrNewer.
    if (peerVersion < ownVersion || (peerVersion == ownVersion && peerBeta < ownBeta))
        return vsOlder;
    return vsSameOrNewer;
}

TVersion::TVersionState TVersion::compareWithCurrent(qint32 peerVersion, qint32 peerBeta) {
    TVersion *own = current();
    // The lock is held while both own numbers are read, so they come from one fill rather than
    // half of two.
    QMutexLocker lock(own->fMutex);
    return compareVersion(peerVersion, peerBeta, own->fVersion, own->fBetaVersion);
}

QString TVersion::makeSystemHash(const QByteArray &machineUniqueId, const QString &hostName,
                                 const QString &osVersion) {
    // Only the bytes before the first zero byte are used: an id of "ab", a zero byte, then "cd"
    // contributes "ab"; an id with no zero byte is used whole.
    const int end = machineUniqueId.indexOf('\0');
    const QByteArray idBytes = end < 0 ? machineUniqueId : machineUniqueId.left(end);
    // The three parts are joined without separators, and the UTF-8 form of that text is what is
    // hashed.
    const QString text = QString::fromUtf8(idBytes) + hostName + osVersion;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}
