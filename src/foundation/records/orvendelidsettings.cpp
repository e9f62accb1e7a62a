/*
 * Maps a connection's relay fields to child elements of a "kvz_orvendel_id_settings" element and
 * back. serializeToNode writes all eight fields, and unSerializeFromNode reads them under the same
 * names, so a record written and then read comes back field for field. A missing element gives
 * empty text, false or DefaultOrvIdPort, so a document that omits some fields still yields a
 * usable record.
 */
#include "foundation/records/orvendelidsettings.h"

TOrvendelIdSettings::TOrvendelIdSettings() {
    XmlRootName = QStringLiteral("kvz_orvendel_id_settings");
}

TOrvendelIdSettings::~TOrvendelIdSettings() = default;

void TOrvendelIdSettings::serializeToNode(QDomElement &element) {
    writeStringNodeValue(element, QStringLiteral("orvendel_id"), fOrvendelId);
    writeBoolNodeValue(element, QStringLiteral("use_orv_connection"), fUseOrvConnection);
    writeStringNodeValue(element, QStringLiteral("orv_server"), fOrvServer);
    writeBoolNodeValue(element, QStringLiteral("use_custom_orv_server"), fUseCustomOrvServer);
    writeInt32NodeValue(element, QStringLiteral("orv_id_port"), fOrvIdPort);
    writeBoolNodeValue(element, QStringLiteral("use_orv_id_ipv6"), fUseOrvIdIpv6);
    writeBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), fOrvIdUsePin);
    writeStringNodeValue(element, QStringLiteral("orv_id_pin"), fOrvIdPin);
}

// Every field is assigned here, so no value from an earlier read survives into this one.
void TOrvendelIdSettings::unSerializeFromNode(QDomElement &element) {
    fOrvendelId = readStringNodeValue(element, QStringLiteral("orvendel_id"), QString());
    fUseOrvConnection = readBoolNodeValue(element, QStringLiteral("use_orv_connection"), false);
    fOrvServer = readStringNodeValue(element, QStringLiteral("orv_server"), QString());
    fUseCustomOrvServer = readBoolNodeValue(element, QStringLiteral("use_custom_orv_server"), false);
    fOrvIdPort = readInt32NodeValue(element, QStringLiteral("orv_id_port"), DefaultOrvIdPort);
    fUseOrvIdIpv6 = readBoolNodeValue(element, QStringLiteral("use_orv_id_ipv6"), false);
    fOrvIdUsePin = readBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), false);
    fOrvIdPin = readStringNodeValue(element, QStringLiteral("orv_id_pin"), QString());
}
