#pragma once

// The XML records the stand-ins exchange with the viewer, built and read with QDom from
// the element names alone. A record is a UTF-8 document: the declaration, a root element
// named for the record with the attribute version="70250", and one child element per
// field in the order given below; a field's text is its value (decimal numbers, "true" or
// "false", base64 for bytes; a text of blanks only goes in a CDATA section so that the
// parser keeps it). Reading takes each field from the first child element of its name; a
// missing or unreadable one gives the field's default.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QPair>
#include <QString>

namespace PeerXml {

using Fields = QList<QPair<QString, QString>>;

// A record document with these fields, in order, as child elements of root.
QByteArray document(const QString &root, const Fields &fields);
// The same in steps, for records with an embedded record: an empty document with its
// root, a field appended to an element, and the document's bytes.
QDomDocument newDocument(const QString &root);
void appendFields(QDomElement &parent, const Fields &fields);
QByteArray bytesOf(const QDomDocument &document);
// The root element of bytes; a null element unless they are a well-formed document whose
// root is named root.
QDomElement rootNamed(const QByteArray &bytes, const QString &root);

// Field readers: the text of the first child element name of parent, or def.
QString text(const QDomElement &parent, const QString &name, const QString &def = QString());
qint64 number(const QDomElement &parent, const QString &name, qint64 def = 0);
bool flag(const QDomElement &parent, const QString &name, bool def = false);
QByteArray bytes(const QDomElement &parent, const QString &name);

// Field texts.
QString numberText(qint64 value);
QString flagText(bool value);
QString bytesText(const QByteArray &value);

} // namespace PeerXml

// The numbered message of the relay, login, screen-control and state-query conversations,
// root "vorn_message".
struct TPeerMessage {
    qint32 code = 0;       // "code"
    QString stringParam;   // "string_param"
    QString stringParam2;  // "string_param_2"
    QString stringParam3;  // "string_param_3"
    qint64 intParam = 0;   // "int_param"
    qint32 int32Param = 0; // "int_32_param"
    QByteArray data;       // "data"

    QByteArray toXml() const;
    // False, with out at its defaults, unless bytes are a "vorn_message" document.
    static bool fromXml(const QByteArray &bytes, TPeerMessage &out);
};

// How a program describes itself to its peers, root "r_version". A host sends it in the
// login; the viewer sends it in the login and in every relay hello.
struct TPeerVersion {
    QString product;            // "product"
    qint32 version = 0;         // "version"
    QString textVersion;        // "text_version"
    qint32 betaVersion = 0;     // "beta_version"
    qint32 protocolVersion = 0; // "protocol_version"
    qint32 kind = 0;            // "kind"
    qint32 module = 0;          // "module"
    QString id;                 // "id": the program's ID at the relay service
    QString deviceName;         // "device_name"
    qint32 countryCode = 0;     // "country_code"
    QString userData;           // "user_data"
    QString systemHash;         // "system_hash"
    bool isAgent = false;       // "is_agent"
    bool isAdmin = false;       // "is_admin"
    bool bphVersion = false;    // "bph_version": an integer 0 or 1, any non-zero is true
    qint32 clientOs = 0;        // "client_os" inside the embedded "my_os_info"

    QByteArray toXml() const;
    // False, with out at its defaults, unless bytes are an "r_version" document.
    static bool fromXml(const QByteArray &bytes, TPeerVersion &out);
};

// The configuration of a screen session, root "rsp_config_msg": the host sends its own,
// the viewer answers with its choices.
struct TPeerScreenConfig {
    qint32 pixelFormat = 0;            // "pixel_format"
    qint32 cpuUsage = 0;               // "cpu_usage"
    qint32 fps = 0;                    // "fps"
    quint32 flags = 0;                 // "flags"
    bool useCaching = false;           // "use_caching"
    bool needCursorImage = false;      // "need_cursor_image"
    qint64 terminalSessionId = 0;      // "terminal_session_id"
    qint64 constTerminalSessionId = 0; // "const_terminal_session_id"
    quint32 screenWidth = 0;           // "screen_width"
    quint32 screenHeight = 0;          // "screen_height"

    QByteArray toXml() const;
    // False, with out at its defaults, unless bytes are an "rsp_config_msg" document.
    static bool fromXml(const QByteArray &bytes, TPeerScreenConfig &out);
};

// What a host reports about itself on the command channel, root "kvz_system_information".
struct TPeerSystemInformation {
    QString currentUserName; // "current_user_name"

    QByteArray toXml() const;
    static bool fromXml(const QByteArray &bytes, TPeerSystemInformation &out);
};
