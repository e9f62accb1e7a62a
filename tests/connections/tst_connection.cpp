// labels: unit
#include <QtTest>

#include <QDomDocument>
#include <QtEndian>
#include <functional>

#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/orvendelidsettings.h"
#include "foundation/util/commonutils.h"
#include "xmltesthelpers.h"

namespace {

// Text of the first child `key` of the record's root; a null string when it is missing.
QString childText(const QByteArray &doc, const QString &key) {
    // A missing key gives a null string; QString equality treats null and empty alike, so
    // comparing with QString() passes both for an absent child and for an empty one.
    const QDomElement child = rootOf(doc).firstChildElement(key);
    return child.isNull() ? QString() : child.text();
}

// The body and attributes go in unescaped (%1 takes attributes, %2 takes body), so callers must
// escape any text that holds markup characters, as roundTripsEveryKey does with toHtmlEscaped.
// With no attributes the root keeps a trailing space, which XML allows.
QByteArray wrap(const QString &body, const QString &attributes = QString()) {
    return QStringLiteral("<?xml version='1.0'?><connection version='70250' %1>%2</connection>")
        .arg(attributes, body)
        .toUtf8();
}

// Each byte value 0 through 255 appears once, in order: 256 bytes. These include zero and
// sequences that are not valid UTF-8, so a field that keeps them must treat them as raw bytes, not
// text.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Every child key the element carries, in writing order ("parent_group_id" and "id" are attributes).
const QStringList kChildOrder = {"InternalID",
                                 "ab_id",
                                 "Caption",
                                 "PeerHost",
                                 "PeerIP",
                                 "mac",
                                 "Port",
                                 "use_ip_v_6",
                                 "UseCascadeConnect",
                                 "CascadeHost",
                                 "RenderMode",
                                 "ColorDepth",
                                 "CPUUsage",
                                 "fps",
                                 "Flags",
                                 "ConstProportions",
                                 "AdvMouseSroll",
                                 "sort_order",
                                 "comment",
                                 "logoff_on_disconnect",
                                 "LocalCursorMode",
                                 "RemoteCursorMode",
                                 "keyboard_input_model",
                                 "last_version",
                                 "last_beta_version",
                                 "last_text_version",
                                 "use_ping",
                                 "ping_interval",
                                 "AutoLogin",
                                 "auto_status_check",
                                 "priority_auth_kind",
                                 "SavePass",
                                 "pwd_v2",
                                 "my_user_name",
                                 "my_user_password_v2",
                                 "my_user_save_password",
                                 "use_orvendel_id",
                                 "peer_id",
                                 "use_custom_orv_server",
                                 "orv_server",
                                 "orv_id_port",
                                 "use_orv_id_ip_v_6",
                                 "orv_id_use_pin",
                                 "orv_id_pin",
                                 "certificate",
                                 "sync_disable",
                                 "fragment_root"};

// Renders a bool the way the record stores it, so KeyCase::member can hand back bool fields as
// text comparable with KeyCase::text.
QString b(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// One stored key: a distinct non-default text for it, and the member it must land in, as text.
struct KeyCase {
    // Element name of a child of the record root.
    QString key;
    // Text stored under the key. Each is picked to differ from the value a fresh or read record
    // has, so a key that is not read at all shows up as a mismatch.
    QString text;
    // Reads the matching field back out of a record, formatted as text so it compares directly
    // with `text`.
    std::function<QString(const TConnection &)> member;
};

// Covers every key in kChildOrder except InternalID, pwd_v2 and my_user_password_v2; the id and
// the password envelopes have their own tests. Several texts probe limits. Flags "4000000000" is
// above 2147483647, so it survives only if the field keeps the full unsigned 32-bit range.
// sort_order -4 needs a signed field. ConstProportions and AdvMouseSroll are "false" because both
// default to true.
QList<KeyCase> everyChildKey() {
    // The certificate is compared as base64 on both sides, so all 256 byte values have to come
    // through unchanged.
    const QString cert = THashUtils::DataToBase64(allBytes());
    return {
        {"ab_id", "book-7", [](const TConnection &c) { return c.fAbId; }},
        {"Caption", "Office <&> PC", [](const TConnection &c) { return c.fCaption; }},
        {"PeerHost", "host.example", [](const TConnection &c) { return c.fPeerHost; }},
        {"PeerIP", "10.1.2.3", [](const TConnection &c) { return c.fPeerIP; }},
        {"mac", "00-11-22", [](const TConnection &c) { return c.fMac; }},
        {"Port", "6001", [](const TConnection &c) { return QString::number(c.fPort); }},
        {"use_ip_v_6", "true", [](const TConnection &c) { return b(c.fUseIpV6); }},
        {"UseCascadeConnect", "true", [](const TConnection &c) { return b(c.fUseCascadeConnect); }},
        {"CascadeHost", "jump.example", [](const TConnection &c) { return c.fCascadeHost; }},
        {"RenderMode", "3", [](const TConnection &c) { return QString::number(c.fRenderMode); }},
        {"ColorDepth", "200", [](const TConnection &c) { return QString::number(c.fColorDepth); }},
        {"CPUUsage", "7", [](const TConnection &c) { return QString::number(c.fCPUUsage); }},
        {"fps", "25", [](const TConnection &c) { return QString::number(c.fFps); }},
        {"Flags", "4000000000", [](const TConnection &c) { return QString::number(c.fFlags); }},
        {"ConstProportions", "false", [](const TConnection &c) { return b(c.fConstProportions); }},
        {"AdvMouseSroll", "false", [](const TConnection &c) { return b(c.fAdvMouseSroll); }},
        {"sort_order", "-4", [](const TConnection &c) { return QString::number(c.fSortOrder); }},
        {"comment", "multi\nline", [](const TConnection &c) { return c.fComment; }},
        {"logoff_on_disconnect", "true", [](const TConnection &c) { return b(c.fLogoffOnDisconnect); }},
        {"LocalCursorMode", "2", [](const TConnection &c) { return QString::number(c.fLocalCursorMode); }},
        {"RemoteCursorMode", "1", [](const TConnection &c) { return QString::number(c.fRemoteCursorMode); }},
        {"keyboard_input_model", "11",
         [](const TConnection &c) { return QString::number(c.fKeyboardInputModel); }},
        {"last_version", "70111", [](const TConnection &c) { return QString::number(c.fLastVersion); }},
        {"last_beta_version", "12", [](const TConnection &c) { return QString::number(c.fLastBetaVersion); }},
        {"last_text_version", "1.0.12", [](const TConnection &c) { return c.fLastTextVersion; }},
        {"use_ping", "true", [](const TConnection &c) { return b(c.fUsePing); }},
        {"ping_interval", "33", [](const TConnection &c) { return QString::number(c.fPingInterval); }},
        {"AutoLogin", "true", [](const TConnection &c) { return b(c.fAutoLogin); }},
        {"auto_status_check", "true", [](const TConnection &c) { return b(c.fAutoStatusCheck); }},
        {"priority_auth_kind", "4",
         [](const TConnection &c) { return QString::number(c.fPriorityAuthKind); }},
        {"SavePass", "true", [](const TConnection &c) { return b(c.fSavePass); }},
        {"my_user_name", "alice", [](const TConnection &c) { return c.fMyUserName; }},
        {"my_user_save_password", "true", [](const TConnection &c) { return b(c.fMyUserSavePassword); }},
        {"use_orvendel_id", "true", [](const TConnection &c) { return b(c.fUseOrvendelId); }},
        {"peer_id", "123456789", [](const TConnection &c) { return c.fPeerId; }},
        {"use_custom_orv_server", "true", [](const TConnection &c) { return b(c.fUseCustomOrvServer); }},
        {"orv_server", "relay.example", [](const TConnection &c) { return c.fOrvServer; }},
        {"orv_id_port", "443", [](const TConnection &c) { return QString::number(c.fOrvIdPort); }},
        {"use_orv_id_ip_v_6", "true", [](const TConnection &c) { return b(c.fUseOrvIdIpV6); }},
        {"orv_id_use_pin", "true", [](const TConnection &c) { return b(c.fOrvIdUsePin); }},
        {"orv_id_pin", "4711", [](const TConnection &c) { return c.fOrvIdPin; }},
        {"certificate", cert, [](const TConnection &c) { return THashUtils::DataToBase64(c.fCertificate); }},
        {"sync_disable", "true", [](const TConnection &c) { return b(c.fSyncDisable); }},
        {"fragment_root", "true", [](const TConnection &c) { return b(c.fFragmentRoot); }},
    };
}

// A password envelope under a key the record does not use.
QString foreignEnvelope(const QString &plain) {
    // Registers a temporary 32-byte key and encrypts under it, then removes it again. The envelope
    // is well formed, but the record cannot open it with its own key. encryptData changes `bytes`
    // in place, and the changed buffer is what gets encoded.
    const unsigned int other = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x5a'));
    QByteArray bytes = TCommonUtils::stringToUtf16ByteArray(plain);
    TMyEncryption::encryptData(other, bytes);
    TMyEncryption::removeOpenSSLKey(other);
    return THashUtils::DataToBase64(bytes);
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows that the slot of the
// same name reads with QFETCH, and QtTest runs the slots in the order they are declared here.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void writesChildrenInKeyOrder();
    void newAndReadDefaults_data();
    void newAndReadDefaults();
    void roundTripsEveryKey();
    void keepsBinaryCertificate();
    void keepsWhiteSpaceOnlyTexts();
    void storedIdPrecedence_data();
    void storedIdPrecedence();
    void readingKeepsRuntimeState();
    void colorDepthKeepsLowByte_data();
    void colorDepthKeepsLowByte();
    void passwordIsAnEnvelopeUnderTheStoreKey();
    void unreadablePasswordReadsEmpty_data();
    void unreadablePasswordReadsEmpty();
    void unsavedPasswordIsNotWritten_data();
    void unsavedPasswordIsNotWritten();
    void syncEntityRespectsSyncDisable_data();
    void syncEntityRespectsSyncDisable();
    void entityGetsOnlySavedPasswords();
    void idSettingsCopyBothWays();
    void authMethodToAuthKind_data();
    void authMethodToAuthKind();
    void toConnectionAcceptsOnlyConnections();
    void resetKeepsIdentityAndTakesTemplate_data();
    void resetKeepsIdentityAndTakesTemplate();
    // Must stay last: it removes the process's password key.
    void failedEncryptionStoresNothing();
};

// A default record must write exactly the children in kChildOrder, in that order and with no
// extras. The root must carry exactly three attributes. The stored id goes into both the id
// attribute and the InternalID child.
void TestConnection::writesChildrenInKeyOrder() {
    TConnection c;
    const QDomElement root = rootOf(bytesOf(c));
    QCOMPARE(root.tagName(), QStringLiteral("connection"));
    QStringList names;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names << e.tagName();
    QCOMPARE(names, kChildOrder);
    QStringList attributes;
    for (int i = 0; i < root.attributes().count(); ++i)
        attributes << root.attributes().item(i).nodeName();
    // The attribute map's order is not relied on, so the names are sorted before comparing.
    attributes.sort();
    QCOMPARE(attributes, QStringList({"id", "parent_group_id", "version"}));
    QCOMPARE(root.attribute("id"), c.fInternalId);
    QCOMPARE(childText(bytesOf(c), "InternalID"), c.fInternalId);
}

// Each row gives a key, its text in a freshly constructed record, and its text after reading a
// record that has no children. ColorDepth (5 against 0) and CPUUsage (0 against 1) show that
// constructor defaults and read defaults are not the same.
void TestConnection::newAndReadDefaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("readText");
    // Keys whose new and read values are empty text or false are covered by the row "all others".
    QTest::newRow("Port") << "Port"
                          << "5650"
                          << "5650";
    QTest::newRow("RenderMode") << "RenderMode"
                                << "1"
                                << "1";
    QTest::newRow("ColorDepth") << "ColorDepth"
                                << "5"
                                << "0";
    QTest::newRow("CPUUsage") << "CPUUsage"
                              << "0"
                              << "1";
    QTest::newRow("ConstProportions") << "ConstProportions"
                                      << "true"
                                      << "true";
    QTest::newRow("AdvMouseSroll") << "AdvMouseSroll"
                                   << "true"
                                   << "true";
    QTest::newRow("orv_id_port") << "orv_id_port"
                                 << "5655"
                                 << "5655";
    QTest::newRow("Flags") << "Flags"
                           << "0"
                           << "0";
    QTest::newRow("SavePass") << "SavePass"
                              << "false"
                              << "false";
    QTest::newRow("certificate") << "certificate"
                                 << ""
                                 << "";
}

// The same key is checked three ways: after construction, after reading a childless record, and
// after resetDefault. Reset must match the read defaults, not the constructor's.
void TestConnection::newAndReadDefaults() {
    QFETCH(QString, key);
    QFETCH(QString, newText);
    QFETCH(QString, readText);

    TConnection fresh;
    QCOMPARE(childText(bytesOf(fresh), key), newText);

    TConnection read;
    // A root with no children, so every key falls back to its read default.
    read.unSerialize(wrap(QString()));
    QCOMPARE(childText(bytesOf(read), key), readText);

    TConnection reset;
    reset.resetDefault();
    QCOMPARE(childText(bytesOf(reset), key), readText);

    // Every other child is empty text, "false" or "0" both ways.
    static const QStringList special = {"InternalID",    "Port",       "RenderMode",
                                        "ColorDepth",    "CPUUsage",   "ConstProportions",
                                        "AdvMouseSroll", "orv_id_port"};
    // Only the fresh and read records are swept. InternalID is in `special` because a fresh record
    // writes a generated id. Flags, SavePass and certificate have rows but are not in `special`,
    // because their values already fit the empty, "false" or "0" rule.
    for (const QString &other : kChildOrder) {
        if (special.contains(other))
            continue;
        for (TConnection *c : {&fresh, &read}) {
            const QString text = childText(bytesOf(*c), other);
            QVERIFY2(text.isEmpty() || text == "false" || text == "0", qPrintable(other + ": " + text));
        }
    }
    // Reading a record with no id leaves the stored id empty, and resetDefault clears it too;
    // contrast resetConnectionOptions, which keeps it.
    QVERIFY(read.fInternalId.isEmpty());
    QVERIFY(reset.fInternalId.isEmpty());
}

void TestConnection::roundTripsEveryKey() {
    const QList<KeyCase> cases = everyChildKey();
    // The InternalID child says "ignored" while the id attribute says stored-1. The attribute must
    // win, as storedIdPrecedence also checks row by row.
    QString body = "<InternalID>ignored</InternalID>";
    for (const KeyCase &k : cases)
        body += QStringLiteral("<%1>%2</%1>").arg(k.key, k.text.toHtmlEscaped());
    TConnection c;
    const QString runtimeId = c.fRuntimeId;
    c.unSerialize(wrap(body, "id='stored-1' parent_group_id='folder-9'"));

    // The runtime id belongs to the object, not the document, so reading leaves it alone.
    QCOMPARE(c.fRuntimeId, runtimeId);
    QCOMPARE(c.fInternalId, QStringLiteral("stored-1"));
    QCOMPARE(c.fParentGroupId, QStringLiteral("folder-9"));
    // With no runtime parent in the document, the runtime parent is taken from parent_group_id.
    QCOMPARE(c.fRuntimeParentId, QStringLiteral("folder-9"));
    for (const KeyCase &k : cases)
        QVERIFY2(k.member(c) == k.text, qPrintable(k.key + " read as " + k.member(c)));

    // Written back, every key carries the same text, and a second record reads it identically.
    const QByteArray written = bytesOf(c);
    for (const KeyCase &k : cases)
        QVERIFY2(childText(written, k.key) == k.text, qPrintable(k.key));
    QCOMPARE(childText(written, "InternalID"), QStringLiteral("stored-1"));
    QCOMPARE(rootOf(written).attribute("parent_group_id"), QStringLiteral("folder-9"));
    TConnection copy;
    copy.unSerialize(written);
    // Write, read and write again gives identical bytes, so a record that was only loaded and
    // saved leaves its file unchanged.
    QCOMPARE(bytesOf(copy), written);
    // Each record draws its own runtime id even when its stored content is identical.
    QVERIFY(copy.fRuntimeId != c.fRuntimeId);
}

// assign must carry the certificate's raw bytes. On disk the certificate is the standard base64 of
// those bytes; base64 is ASCII, so fromLatin1 gives the exact text.
void TestConnection::keepsBinaryCertificate() {
    TConnection c;
    c.fCertificate = allBytes();
    TConnection copy;
    copy.assign(c);
    QCOMPARE(copy.fCertificate, allBytes());
    QCOMPARE(childText(bytesOf(c), "certificate"), QString::fromLatin1(allBytes().toBase64()));
}

// A caption, comment or user name of blanks is what the user typed; it must not come back empty
// from a book file, a fragment or a copy.
void TestConnection::keepsWhiteSpaceOnlyTexts() {
    TConnection c;
    c.fCaption = QStringLiteral("   ");
    c.fComment = QStringLiteral("\t\r\n");
    c.fMyUserName = QStringLiteral(" ");
    TConnection copy;
    copy.assign(c);
    QCOMPARE(copy.fCaption, c.fCaption);
    QCOMPARE(copy.fComment, c.fComment);
    QCOMPARE(copy.fMyUserName, c.fMyUserName);
    // Blank-only texts must also come out the same in the written document, not only in the
    // fields.
    QCOMPARE(bytesOf(copy), bytesOf(c));
}

// The stored id comes from the id attribute when it is non-empty, otherwise from the InternalID
// child, and is empty when neither gives one. An empty attribute does not hide the child.
void TestConnection::storedIdPrecedence_data() {
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("attribute wins") << "id='attr'"
                                    << "<InternalID>child</InternalID>"
                                    << "attr";
    QTest::newRow("empty attribute, child") << "id=''"
                                            << "<InternalID>child</InternalID>"
                                            << "child";
    QTest::newRow("no attribute, child") << ""
                                         << "<InternalID>child</InternalID>"
                                         << "child";
    QTest::newRow("attribute only") << "id='attr'"
                                    << ""
                                    << "attr";
    QTest::newRow("neither") << ""
                             << ""
                             << "";
}

void TestConnection::storedIdPrecedence() {
    QFETCH(QString, attributes);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    TConnection c;
    c.unSerialize(wrap(body, attributes));
    QCOMPARE(c.fInternalId, expected);
    // The accessor must report the same id as the field it is read from.
    QCOMPARE(c.internalId(), expected);
}

// Two fresh records get different runtime ids and different stored ids, and one record's runtime
// id differs from its stored id. Reading another record's bytes then replaces the stored content,
// but must keep connection state such as login, online flag, session key handle, direct address,
// proxy and read-only.
void TestConnection::readingKeepsRuntimeState() {
    TConnection a, b2;
    QVERIFY(a.fRuntimeId != b2.fRuntimeId);
    QVERIFY(a.fInternalId != b2.fInternalId);
    QVERIFY(a.fRuntimeId != a.fInternalId);
    QCOMPARE(a.fRuntimeId.size(), 38);
    QVERIFY(a.fHostVersion);

    a.fLoggedOn = true;
    a.fOnline = true;
    a.fSessionKeyHandle = 17;
    a.fDirectAddress = "192.0.2.1";
    a.fProxySettings = "proxy";
    a.fReadOnly = true;
    const QString runtimeId = a.fRuntimeId;
    a.unSerialize(bytesOf(b2));
    QCOMPARE(a.fRuntimeId, runtimeId);
    QCOMPARE(a.fInternalId, b2.fInternalId);
    QVERIFY(a.fLoggedOn);
    QVERIFY(a.fOnline);
    // The handle is unsigned, hence the 17u literal.
    QCOMPARE(a.fSessionKeyHandle, 17u);
    QCOMPARE(a.fDirectAddress, QStringLiteral("192.0.2.1"));
    QCOMPARE(a.fProxySettings, QStringLiteral("proxy"));
    QVERIFY(a.fReadOnly);
}

// Only the low byte of the parsed number is kept. "300" is 256 + 44, so it gives 44. "-1" keeps
// its low byte, 255. Text that is not a number parses as 0.
void TestConnection::colorDepthKeepsLowByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("in range") << "16" << 16;
    QTest::newRow("300") << "300" << 44;
    QTest::newRow("negative") << "-1" << 255;
    QTest::newRow("not a number") << "deep" << 0;
}

void TestConnection::colorDepthKeepsLowByte() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    TConnection c;
    c.unSerialize(wrap(QStringLiteral("<ColorDepth>%1</ColorDepth>").arg(text)));
    QCOMPARE(int(c.fColorDepth), expected);
    // The reduced value, not the stored text, is what is written back: "300" comes back as "44".
    QCOMPARE(childText(bytesOf(c), "ColorDepth"), QString::number(expected));
}

void TestConnection::passwordIsAnEnvelopeUnderTheStoreKey() {
    // The password mixes non-ASCII characters and a space, so the text must go through UTF-16
    // without loss.
    const QString plain = QString::fromUtf8("p\xC3\xA4ss w\xE2\x9C\x93rd");
    TConnection c;
    c.fSavePass = true;
    c.fMyUserSavePassword = true;
    c.setPassword(plain);
    c.setMyUserPassword(plain + "2");
    QCOMPARE(c.password(), plain);
    QCOMPARE(c.myUserPassword(), plain + "2");

    const QByteArray written = bytesOf(c);
    for (const QString &key : {QStringLiteral("pwd_v2"), QStringLiteral("my_user_password_v2")}) {
        const QByteArray envelope = QByteArray::fromBase64(childText(written, key).toLatin1());
        // The decoded envelope size must be 20 plus a positive multiple of 16, which allows 36, 52
        // and so on. Its first four bytes, read little-endian, must equal the number that wrap
        // puts in the root's version attribute.
        QVERIFY2(envelope.size() >= 36 && (envelope.size() - 20) % 16 == 0, qPrintable(key));
        QCOMPARE(qFromLittleEndian<qint32>(envelope.constData()), 70250);
        // The UTF-16 bytes of the plain password must not appear anywhere in the envelope.
        QVERIFY(!envelope.contains(TCommonUtils::stringToUtf16ByteArray(plain)));
    }

    // A fresh record reads the stored form back to the same passwords.
    TConnection read;
    read.unSerialize(written);
    QCOMPARE(read.password(), plain);
    QCOMPARE(read.myUserPassword(), plain + "2");

    // An empty password is stored as an empty text.
    c.setPassword(QString());
    // An empty password gives an empty child, not an envelope of nothing; childText cannot tell
    // empty from absent, and either passes.
    QCOMPARE(childText(bytesOf(c), "pwd_v2"), QString());
    QCOMPARE(c.password(), QString());
}

// Each stored text goes into both password keys with both save flags on. In every case reading
// must yield an empty password, not garbage. The rows are a foreign key, text that is not base64,
// 20 zero bytes, and unwrapped UTF-16 that must not be taken as the password.
void TestConnection::unreadablePasswordReadsEmpty_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("other key") << foreignEnvelope("secret");
    QTest::newRow("not base64") << "***";
    QTest::newRow("header only") << THashUtils::DataToBase64(QByteArray(20, '\0'));
    QTest::newRow("plain utf16") << THashUtils::DataToBase64(TCommonUtils::stringToUtf16ByteArray("secret"));
}

void TestConnection::unreadablePasswordReadsEmpty() {
    QFETCH(QString, stored);
    TConnection c;
    c.unSerialize(wrap(QStringLiteral("<SavePass>true</SavePass><pwd_v2>%1</pwd_v2>"
                                      "<my_user_save_password>true</my_user_save_password>"
                                      "<my_user_password_v2>%1</my_user_password_v2>")
                           .arg(stored)));
    QCOMPARE(c.password(), QString());
    QCOMPARE(c.myUserPassword(), QString());
}

void TestConnection::unsavedPasswordIsNotWritten_data() {
    QTest::addColumn<bool>("savePass");
    QTest::addColumn<bool>("saveMyUserPassword");
    QTest::newRow("neither kept") << false << false;
    QTest::newRow("connection password kept") << true << false;
    QTest::newRow("user password kept") << false << true;
    QTest::newRow("both kept") << true << true;
}

// Each combination of the two save flags is tried. A password is written only when its own flag is
// set, yet the record in memory keeps both for the current login.
void TestConnection::unsavedPasswordIsNotWritten() {
    QFETCH(bool, savePass);
    QFETCH(bool, saveMyUserPassword);
    TConnection c;
    c.fSavePass = savePass;
    c.fMyUserSavePassword = saveMyUserPassword;
    c.setPassword("typed-for-this-login");
    c.setMyUserPassword("user-secret");

    const QByteArray written = bytesOf(c);
    QCOMPARE(!childText(written, "pwd_v2").isEmpty(), savePass);
    QCOMPARE(!childText(written, "my_user_password_v2").isEmpty(), saveMyUserPassword);
    // The running login still has it.
    QCOMPARE(c.password(), QStringLiteral("typed-for-this-login"));
    QCOMPARE(c.myUserPassword(), QStringLiteral("user-secret"));

    // Copies go through the same form: a password not kept is not copied.
    TConnection copy;
    copy.assign(c);
    // A password whose save flag is off is not copied by assign.
    QCOMPARE(copy.password(), savePass ? QStringLiteral("typed-for-this-login") : QString());
    QCOMPARE(copy.myUserPassword(), saveMyUserPassword ? QStringLiteral("user-secret") : QString());
}

void TestConnection::syncEntityRespectsSyncDisable_data() {
    QTest::addColumn<bool>("syncDisable");
    QTest::newRow("settings taken") << false;
    QTest::newRow("settings kept") << true;
}

// Syncing always takes the identity fields (stored id, parent id, book id, caption and read-only)
// and always keeps the runtime parent. The record's own fSyncDisable decides whether the
// connection settings are taken; the entity's fSyncDisabled is never copied.
void TestConnection::syncEntityRespectsSyncDisable() {
    QFETCH(bool, syncDisable);
    TConnection c;
    c.fSyncDisable = syncDisable;
    c.fRuntimeParentId = "runtime-parent";
    c.fPeerHost = "old-host";
    c.fPort = 5650;
    c.fRenderMode = 2;
    c.fColorDepth = 9;
    c.fCertificate = "cert";

    TMyABConnectionEntity e;
    e.fId = "stored-x";
    e.fParentId = "parent-x";
    e.fAbId = "book-x";
    e.fCaption = "Server caption";
    e.fReadOnly = true;
    e.fComment = "from server";
    e.fSortOrder = 3;
    e.fPeerHost = "new-host";
    e.fPort = 6000;
    e.fUseIpV6 = true;
    e.fUseCascadeConnect = true;
    e.fCascadeHost = "cascade";
    e.fUseOrvendelId = true;
    e.fUseCustomServer = true;
    e.fPeerId = "987654321";
    e.fCustomServerAddress = "relay";
    e.fCustomServerPort = 7000;
    e.fUseOrvIdIpV6 = true;
    e.fOrvIdUsePin = true;
    e.fOrvIdPin = "1234";
    e.fProxySettings = "proxy";
    e.fAutoLogon = true;
    e.fSavePassword = true;
    e.fPassword = "server-pwd";
    e.fMyUserName = "bob";
    e.fMyUserPassword = "bob-pwd";
    e.fMyUserSavePassword = true;
    e.fSyncDisabled = true;
    e.fAllowCallback = true;
    e.fNeedMyUserName = true;

    c.syncWithConnectionEntity(e);
    QCOMPARE(c.fInternalId, QStringLiteral("stored-x"));
    QCOMPARE(c.fParentGroupId, QStringLiteral("parent-x"));
    QCOMPARE(c.fRuntimeParentId, QStringLiteral("runtime-parent"));
    QCOMPARE(c.fAbId, QStringLiteral("book-x"));
    QCOMPARE(c.fCaption, QStringLiteral("Server caption"));
    QVERIFY(c.fReadOnly);
    QCOMPARE(c.fSyncDisable, syncDisable); // the entity's "sync_disabled" is not taken
    // Screen and certificate keys are never taken.
    QCOMPARE(c.fRenderMode, 2);
    QCOMPARE(int(c.fColorDepth), 9);
    QCOMPARE(c.fCertificate, QByteArray("cert"));

    const bool taken = !syncDisable;
    // When settings are kept, the record still holds its own or constructor values: port 5650 as
    // set above, orv port 5655, and empty texts.
    QCOMPARE(c.fPeerHost, taken ? QStringLiteral("new-host") : QStringLiteral("old-host"));
    QCOMPARE(c.fPort, taken ? 6000 : 5650);
    QCOMPARE(c.fComment, taken ? QStringLiteral("from server") : QString());
    QCOMPARE(c.fOrvIdPort, taken ? 7000 : 5655);
    QCOMPARE(c.fOrvServer, taken ? QStringLiteral("relay") : QString());
    QCOMPARE(c.fUseCustomOrvServer, taken);
    QCOMPARE(c.fPeerId, taken ? QStringLiteral("987654321") : QString());
    QCOMPARE(c.fProxySettings, taken ? QStringLiteral("proxy") : QString());
    QCOMPARE(c.fAutoLogin, taken);
    QCOMPARE(c.fSavePass, taken);
    // Reached through password(), so the entity's password lands in the same store that serialize
    // and assign use.
    QCOMPARE(c.password(), taken ? QStringLiteral("server-pwd") : QString());
    QCOMPARE(c.fMyUserName, taken ? QStringLiteral("bob") : QString());
    QCOMPARE(c.myUserPassword(), taken ? QStringLiteral("bob-pwd") : QString());

    // Back to an entity, the same values come out.
    if (taken) {
        // A fresh entity is filled from the synced record, and each field taken in must come back
        // with the value that went in.
        TMyABConnectionEntity back;
        c.assignToConnectionEntity(back);
        QCOMPARE(back.fId, e.fId);
        QCOMPARE(back.fParentId, e.fParentId);
        QCOMPARE(back.fAbId, e.fAbId);
        QCOMPARE(back.fCaption, e.fCaption);
        QCOMPARE(back.fReadOnly, e.fReadOnly);
        QCOMPARE(back.fComment, e.fComment);
        QCOMPARE(back.fSortOrder, e.fSortOrder);
        QCOMPARE(back.fPeerHost, e.fPeerHost);
        QCOMPARE(back.fPort, e.fPort);
        QCOMPARE(back.fUseIpV6, e.fUseIpV6);
        QCOMPARE(back.fUseCascadeConnect, e.fUseCascadeConnect);
        QCOMPARE(back.fCascadeHost, e.fCascadeHost);
        QCOMPARE(back.fUseOrvendelId, e.fUseOrvendelId);
        QCOMPARE(back.fUseCustomServer, e.fUseCustomServer);
        QCOMPARE(back.fPeerId, e.fPeerId);
        QCOMPARE(back.fCustomServerAddress, e.fCustomServerAddress);
        QCOMPARE(back.fCustomServerPort, e.fCustomServerPort);
        QCOMPARE(back.fUseOrvIdIpV6, e.fUseOrvIdIpV6);
        QCOMPARE(back.fOrvIdUsePin, e.fOrvIdUsePin);
        QCOMPARE(back.fOrvIdPin, e.fOrvIdPin);
        QCOMPARE(back.fProxySettings, e.fProxySettings);
        QCOMPARE(back.fAutoLogon, e.fAutoLogon);
        QCOMPARE(back.fSavePassword, e.fSavePassword);
        QCOMPARE(back.fPassword, e.fPassword);
        QCOMPARE(back.fMyUserName, e.fMyUserName);
        QCOMPARE(back.fMyUserPassword, e.fMyUserPassword);
        QCOMPARE(back.fMyUserSavePassword, e.fMyUserSavePassword);
        // Left as they are.
        QVERIFY(!back.fSyncDisabled && !back.fAllowCallback && !back.fNeedMyUserName);
    }
}

// Without the save flags, any stale password already in the entity is cleared, not left in place.
// Once the flags are set, the passwords held in memory are copied.
void TestConnection::entityGetsOnlySavedPasswords() {
    TConnection c;
    c.setPassword("unsaved");
    c.setMyUserPassword("unsaved-too");
    TMyABConnectionEntity e;
    e.fPassword = "stale";
    e.fMyUserPassword = "stale";
    c.assignToConnectionEntity(e);
    QCOMPARE(e.fPassword, QString());
    QCOMPARE(e.fMyUserPassword, QString());

    c.fSavePass = true;
    c.fMyUserSavePassword = true;
    c.assignToConnectionEntity(e);
    QCOMPARE(e.fPassword, QStringLiteral("unsaved"));
    QCOMPARE(e.fMyUserPassword, QStringLiteral("unsaved-too"));
}

// readIdSettings copies the record's id settings out. applyIdSettings copies them in, taking the
// peer id only when its second argument is true.
void TestConnection::idSettingsCopyBothWays() {
    TConnection c;
    c.fPeerId = "111222333";
    c.fUseOrvendelId = true;
    c.fUseCustomOrvServer = true;
    c.fOrvServer = "relay.example";
    c.fUseOrvIdIpV6 = true;
    c.fOrvIdPort = 443;
    c.fOrvIdUsePin = true;
    c.fOrvIdPin = "0000";

    TOrvendelIdSettings s;
    c.readIdSettings(s);
    QCOMPARE(s.fOrvendelId, c.fPeerId);
    QVERIFY(s.fUseOrvConnection && s.fUseCustomOrvServer && s.fUseOrvIdIpv6 && s.fOrvIdUsePin);
    QCOMPARE(s.fOrvServer, c.fOrvServer);
    QCOMPARE(s.fOrvIdPort, 443);
    QCOMPARE(s.fOrvIdPin, c.fOrvIdPin);

    TOrvendelIdSettings fresh;
    fresh.fOrvendelId = "999";
    TConnection target;
    target.fPeerId = "keep-me";
    target.applyIdSettings(s, false);
    QCOMPARE(target.fPeerId, QStringLiteral("keep-me"));
    QVERIFY(target.fUseOrvendelId && target.fUseCustomOrvServer && target.fUseOrvIdIpV6 &&
            target.fOrvIdUsePin);
    QCOMPARE(target.fOrvServer, c.fOrvServer);
    QCOMPARE(target.fOrvIdPort, 443);
    QCOMPARE(target.fOrvIdPin, c.fOrvIdPin);
    // A default settings object with only an id set clears the three flags checked below and
    // resets the port to 5655, the constructor default seen in newAndReadDefaults.
    target.applyIdSettings(fresh, true);
    QCOMPARE(target.fPeerId, QStringLiteral("999"));
    QVERIFY(!target.fUseOrvendelId && !target.fUseCustomOrvServer && !target.fUseOrvIdIpV6);
    QCOMPARE(target.fOrvIdPort, 5655);
}

// Methods 0 to 2 map to the same number, 3 maps to 4 and 4 maps to 8. Out-of-range methods, both
// above and below, give 0.
void TestConnection::authMethodToAuthKind_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("kind");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("3") << 3 << 4;
    QTest::newRow("4") << 4 << 8;
    QTest::newRow("5") << 5 << 0;
    QTest::newRow("-1") << -1 << 0;
}

void TestConnection::authMethodToAuthKind() {
    QFETCH(int, method);
    QFETCH(int, kind);
    QCOMPARE(TConnection::authMethodToAuthKind(method), kind);
}

// A raw pointer, or a QVariant holding one, yields the record only when it points to a
// TConnection. A TGroup, a null pointer, an empty variant or a variant of any other type gives
// nullptr.
void TestConnection::toConnectionAcceptsOnlyConnections() {
    TConnection c;
    TGroup g;
    QCOMPARE(TConnection::toConnection(static_cast<void *>(&c)), &c);
    QCOMPARE(TConnection::toConnection(static_cast<void *>(&g)), nullptr);
    QCOMPARE(TConnection::toConnection(static_cast<void *>(nullptr)), nullptr);
    QCOMPARE(TConnection::toConnection(QVariant::fromValue(static_cast<void *>(&c))), &c);
    QCOMPARE(TConnection::toConnection(QVariant::fromValue(static_cast<void *>(&g))), nullptr);
    QCOMPARE(TConnection::toConnection(QVariant::fromValue(static_cast<void *>(nullptr))), nullptr);
    QCOMPARE(TConnection::toConnection(QVariant()), nullptr);
    QCOMPARE(TConnection::toConnection(QVariant(42)), nullptr);
    QCOMPARE(TConnection::toConnection(QVariant(QStringLiteral("text"))), nullptr);
}

// Three cases: no template source at all, a source returning a serialized template, and a source
// returning empty bytes.
void TestConnection::resetKeepsIdentityAndTakesTemplate_data() {
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("emptyTemplate");
    QTest::newRow("no source: a fresh record") << false << false;
    QTest::newRow("options template") << true << false;
    QTest::newRow("empty option: read defaults") << true << true;
}

void TestConnection::resetKeepsIdentityAndTakesTemplate() {
    QFETCH(bool, registered);
    QFETCH(bool, emptyTemplate);

    TConnection tmpl;
    tmpl.fParentGroupId = "template-parent";
    tmpl.fPort = 7001;
    tmpl.fColorDepth = 3;
    tmpl.fCaption = "Template";
    QByteArray templateBytes;
    // Leaving templateBytes empty gives the "empty option" row a source whose document cannot be
    // read.
    if (!emptyTemplate)
        tmpl.serialize(templateBytes);
    if (registered)
        TConnection::setDefaultConnectionSource([templateBytes] { return templateBytes; });
    else
        TConnection::setDefaultConnectionSource(nullptr);

    TConnection c;
    c.fAbId = "book-1";
    c.fParentGroupId = "own-parent";
    c.fRuntimeParentId = "own-runtime-parent";
    c.fPort = 1;
    c.fColorDepth = 77;
    c.fCaption = "Mine";
    c.fLoggedOn = true;
    // These two ids, the runtime parent, the book id and fLoggedOn must survive the reset; every
    // other option comes from the template or the defaults.
    const QString runtimeId = c.fRuntimeId;
    const QString storedId = c.fInternalId;

    TConnection::resetConnectionOptions(c);
    // The source is static and shared by the whole process, so it is cleared at once; later tests
    // that create or reset records must not pick up this template.
    TConnection::setDefaultConnectionSource(nullptr);

    QCOMPARE(c.fRuntimeId, runtimeId);
    QCOMPARE(c.fInternalId, storedId);
    QCOMPARE(c.fRuntimeParentId, QStringLiteral("own-runtime-parent"));
    QCOMPARE(c.fAbId, QStringLiteral("book-1"));
    QVERIFY(c.fLoggedOn);
    if (registered && !emptyTemplate) {
        // The parent group id is taken from the template, unlike the runtime parent, which stays
        // the record's own.
        QCOMPARE(c.fParentGroupId, QStringLiteral("template-parent"));
        QCOMPARE(c.fPort, 7001);
        QCOMPARE(int(c.fColorDepth), 3);
        QCOMPARE(c.fCaption, QStringLiteral("Template"));
    } else {
        QCOMPARE(c.fParentGroupId, QString());
        QCOMPARE(c.fPort, 5650);
        QCOMPARE(c.fCaption, QString());
        // A fresh record has the constructor's values; an unreadable template the read defaults.
        QCOMPARE(int(c.fColorDepth), registered ? 0 : 5);
        QCOMPARE(c.fCPUUsage, registered ? 1 : 0);
    }
}

void TestConnection::failedEncryptionStoresNothing() {
    TConnection c;
    c.fSavePass = true;
    c.setPassword("before");
    // The key is still present here, so saving works and the earlier password is held.
    QVERIFY(!c.password().isEmpty());

    // Without the store key encryption fails: nothing may be stored, least of all the plain bytes.
    QVERIFY(TMyEncryption::removeOpenSSLKey(TMyEncryption::simpleEncKeyHandle()));
    c.setPassword("plain-secret");
    c.setMyUserPassword("plain-secret");
    // The save flag is set after setPassword but before writing, so the write looks at the flag as
    // it stands then.
    c.fMyUserSavePassword = true;
    const QByteArray written = bytesOf(c);
    QCOMPARE(childText(written, "pwd_v2"), QString());
    QCOMPARE(childText(written, "my_user_password_v2"), QString());
    // The raw UTF-16 password, base64-encoded, must appear nowhere in the document, in any key.
    QVERIFY(!written.contains(
        THashUtils::DataToBase64(TCommonUtils::stringToUtf16ByteArray("plain-secret")).toLatin1()));
    // The password set after the key was removed reads as empty, not as the earlier one or as the
    // plain text.
    QCOMPARE(c.password(), QString());
}

// Runs the tests under a non-GUI application object, since these tests need no widgets or
// windowing.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
