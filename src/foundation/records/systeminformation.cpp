/*
 * Carries one field, the signed-in user name, as the "current_user_name" child of a
 * "kvz_system_information" element.
 */
#include "foundation/records/systeminformation.h"

TSystemInformation::TSystemInformation() {
    XmlRootName = QStringLiteral("kvz_system_information");
}

TSystemInformation::~TSystemInformation() = default;

void TSystemInformation::serializeToNode(QDomElement &element) {
    writeStringNodeValue(element, QStringLiteral("current_user_name"), fCurrentUserName);
}

void TSystemInformation::unSerializeFromNode(QDomElement &element) {
    // A missing element gives an empty name.
    fCurrentUserName = readStringNodeValue(element, QStringLiteral("current_user_name"), QString());
}
