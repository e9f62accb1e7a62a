#include "peerrecords.h"

#include "peerconstants.h"

namespace PeerXml {

// The xml processing instruction comes first, so the serialised bytes start with a declaration
// naming UTF-8.
QDomDocument newDocument(const QString &root) {
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement top = document.createElement(root);
    // rootNamed checks only the tag name, never this attribute.
    top.setAttribute(QStringLiteral("version"), PeerConst::FormatVersion);
    document.appendChild(top);
    return document;
}

void appendFields(QDomElement &parent, const Fields &fields) {
    QDomDocument document = parent.ownerDocument();
    for (const auto &field : fields) {
        QDomElement element = document.createElement(field.first);
        const QString &value = field.second;
        // Whitespace-only values go into CDATA because QDom drops whitespace-only text nodes when
        // parsing, so " " would otherwise read back as "". An empty value leaves an empty element,
        // which text() reads as "" rather than as its default.
        if (!value.isEmpty() && value.trimmed().isEmpty())
            element.appendChild(document.createCDATASection(value));
        else if (!value.isEmpty())
            element.appendChild(document.createTextNode(value));
        parent.appendChild(element);
    }
}

QByteArray bytesOf(const QDomDocument &document) {
    // Indents by one space per nesting level.
    return document.toByteArray(1);
}

QByteArray document(const QString &root, const Fields &fields) {
    QDomDocument doc = newDocument(root);
    QDomElement top = doc.documentElement();
    appendFields(top, fields);
    return bytesOf(doc);
}

QDomElement rootNamed(const QByteArray &bytes, const QString &root) {
    QDomDocument doc;
    // Namespace processing is off, so tag names are compared exactly as written, prefixes
    // included.
    if (!doc.setContent(bytes, false))
        return QDomElement();
    const QDomElement top = doc.documentElement();
    // QDom nodes share their document, so the returned element stays usable after doc goes out of
    // scope. A null element marks bad XML or another root name.
    return top.tagName() == root ? top : QDomElement();
}

QString text(const QDomElement &parent, const QString &name, const QString &def) {
    // Only direct children are searched, and only the first of that name; text() joins all text
    // below it, CDATA included.
    const QDomElement element = parent.firstChildElement(name);
    return element.isNull() ? def : element.text();
}

qint64 number(const QDomElement &parent, const QString &name, qint64 def) {
    bool ok = false;
    // Decimal only: "0x10" or "12abc" fail and give def, as does an empty element.
    const qint64 value = text(parent, name).toLongLong(&ok, 10);
    return ok ? value : def;
}

bool flag(const QDomElement &parent, const QString &name, bool def) {
    const QString value = text(parent, name);
    // Exact, case-sensitive match: "True" or "1" fall back to def.
    if (value == QLatin1String(PeerConst::TrueText))
        return true;
    if (value == QLatin1String(PeerConst::FalseText))
        return false;
    return def;
}

QByteArray bytes(const QDomElement &parent, const QString &name) {
    return QByteArray::fromBase64(text(parent, name).toLatin1());
}

QString numberText(qint64 value) {
    return QString::number(value);
}

QString flagText(bool value) {
    return QLatin1String(value ? PeerConst::TrueText : PeerConst::FalseText);
}

QString bytesText(const QByteArray &value) {
    return QString::fromLatin1(value.toBase64());
}

} // namespace PeerXml

using namespace PeerXml;

// --- TPeerMessage ---

QByteArray TPeerMessage::toXml() const {
    // Every field is written even when empty or zero. data goes out as base64, e.g. the bytes FF
    // FE become "//4=".
    return document(QStringLiteral("vorn_message"), {{QStringLiteral("code"), numberText(code)},
                                                     {QStringLiteral("string_param"), stringParam},
                                                     {QStringLiteral("string_param_2"), stringParam2},
                                                     {QStringLiteral("string_param_3"), stringParam3},
                                                     {QStringLiteral("int_param"), numberText(intParam)},
                                                     {QStringLiteral("int_32_param"), numberText(int32Param)},
                                                     {QStringLiteral("data"), bytesText(data)}});
}

bool TPeerMessage::fromXml(const QByteArray &bytes, TPeerMessage &out) {
    // Reset first, so a failed parse leaves a default message rather than stale fields.
    out = TPeerMessage();
    const QDomElement root = rootNamed(bytes, QStringLiteral("vorn_message"));
    if (root.isNull())
        return false;
    // number yields 64 bits, and the cast narrows code to the field's 32 bits.
    out.code = qint32(number(root, QStringLiteral("code")));
    out.stringParam = text(root, QStringLiteral("string_param"));
    out.stringParam2 = text(root, QStringLiteral("string_param_2"));
    out.stringParam3 = text(root, QStringLiteral("string_param_3"));
    out.intParam = number(root, QStringLiteral("int_param"));
    out.int32Param = qint32(number(root, QStringLiteral("int_32_param")));
    out.data = PeerXml::bytes(root, QStringLiteral("data"));
    return true;
}

// --- TPeerVersion ---

QByteArray TPeerVersion::toXml() const {
    QDomDocument doc = newDocument(QStringLiteral("r_version"));
    QDomElement root = doc.documentElement();
    // bph_version is a bool written as the number 1 or 0, not as a flag text; fromXml reads any
    // non-zero number as true.
    appendFields(root, {{QStringLiteral("product"), product},
                        {QStringLiteral("version"), numberText(version)},
                        {QStringLiteral("text_version"), textVersion},
                        {QStringLiteral("beta_version"), numberText(betaVersion)},
                        {QStringLiteral("protocol_version"), numberText(protocolVersion)},
                        {QStringLiteral("kind"), numberText(kind)},
                        {QStringLiteral("module"), numberText(module)},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("device_name"), deviceName},
                        {QStringLiteral("country_code"), numberText(countryCode)},
                        {QStringLiteral("user_data"), userData},
                        {QStringLiteral("system_hash"), systemHash},
                        {QStringLiteral("is_agent"), flagText(isAgent)},
                        {QStringLiteral("is_admin"), flagText(isAdmin)},
                        {QStringLiteral("bph_version"), numberText(bphVersion ? 1 : 0)}});
    // client_os sits in its own my_os_info child rather than beside the other fields.
    QDomElement os = doc.createElement(QStringLiteral("my_os_info"));
    appendFields(os, {{QStringLiteral("client_os"), numberText(clientOs)}});
    root.appendChild(os);
    return bytesOf(doc);
}

bool TPeerVersion::fromXml(const QByteArray &bytes, TPeerVersion &out) {
    out = TPeerVersion();
    const QDomElement root = rootNamed(bytes, QStringLiteral("r_version"));
    if (root.isNull())
        return false;
    out.product = text(root, QStringLiteral("product"));
    out.version = qint32(number(root, QStringLiteral("version")));
    out.textVersion = text(root, QStringLiteral("text_version"));
    out.betaVersion = qint32(number(root, QStringLiteral("beta_version")));
    out.protocolVersion = qint32(number(root, QStringLiteral("protocol_version")));
    out.kind = qint32(number(root, QStringLiteral("kind")));
    out.module = qint32(number(root, QStringLiteral("module")));
    out.id = text(root, QStringLiteral("id"));
    out.deviceName = text(root, QStringLiteral("device_name"));
    out.countryCode = qint32(number(root, QStringLiteral("country_code")));
    out.userData = text(root, QStringLiteral("user_data"));
    out.systemHash = text(root, QStringLiteral("system_hash"));
    out.isAgent = flag(root, QStringLiteral("is_agent"));
    out.isAdmin = flag(root, QStringLiteral("is_admin"));
    out.bphVersion = number(root, QStringLiteral("bph_version")) != 0;
    // When my_os_info is missing, firstChildElement gives a null element whose lookup also finds
    // nothing, so clientOs takes number's default.
    out.clientOs =
        qint32(number(root.firstChildElement(QStringLiteral("my_os_info")), QStringLiteral("client_os")));
    return true;
}

// --- TPeerScreenConfig ---

QByteArray TPeerScreenConfig::toXml() const {
    // use_caching and need_cursor_image go out as flag texts; flags and the other numbers go out
    // as decimal.
    return document(QStringLiteral("rsp_config_msg"),
                    {{QStringLiteral("pixel_format"), numberText(pixelFormat)},
                     {QStringLiteral("cpu_usage"), numberText(cpuUsage)},
                     {QStringLiteral("fps"), numberText(fps)},
                     {QStringLiteral("flags"), numberText(flags)},
                     {QStringLiteral("use_caching"), flagText(useCaching)},
                     {QStringLiteral("need_cursor_image"), flagText(needCursorImage)},
                     {QStringLiteral("terminal_session_id"), numberText(terminalSessionId)},
                     {QStringLiteral("const_terminal_session_id"), numberText(constTerminalSessionId)},
                     {QStringLiteral("screen_width"), numberText(screenWidth)},
                     {QStringLiteral("screen_height"), numberText(screenHeight)}});
}

bool TPeerScreenConfig::fromXml(const QByteArray &bytes, TPeerScreenConfig &out) {
    out = TPeerScreenConfig();
    const QDomElement root = rootNamed(bytes, QStringLiteral("rsp_config_msg"));
    if (root.isNull())
        return false;
    out.pixelFormat = qint32(number(root, QStringLiteral("pixel_format")));
    out.cpuUsage = qint32(number(root, QStringLiteral("cpu_usage")));
    out.fps = qint32(number(root, QStringLiteral("fps")));
    // flags and the screen sizes are read as 64-bit numbers and narrowed to their unsigned 32-bit
    // fields.
    out.flags = quint32(number(root, QStringLiteral("flags")));
    out.useCaching = flag(root, QStringLiteral("use_caching"));
    out.needCursorImage = flag(root, QStringLiteral("need_cursor_image"));
    out.terminalSessionId = number(root, QStringLiteral("terminal_session_id"));
    out.constTerminalSessionId = number(root, QStringLiteral("const_terminal_session_id"));
    out.screenWidth = quint32(number(root, QStringLiteral("screen_width")));
    out.screenHeight = quint32(number(root, QStringLiteral("screen_height")));
    return true;
}

// --- TPeerSystemInformation ---

QByteArray TPeerSystemInformation::toXml() const {
    return document(QStringLiteral("kvz_system_information"),
                    {{QStringLiteral("current_user_name"), currentUserName}});
}

bool TPeerSystemInformation::fromXml(const QByteArray &bytes, TPeerSystemInformation &out) {
    out = TPeerSystemInformation();
    const QDomElement root = rootNamed(bytes, QStringLiteral("kvz_system_information"));
    if (root.isNull())
        return false;
    // Only current_user_name is read; any other child elements are ignored.
    out.currentUserName = text(root, QStringLiteral("current_user_name"));
    return true;
}
