/*
 * Carries one numbered message as seven child elements under the root "vorn_message": a 32-bit
 * code, three strings, a 64-bit and a 32-bit integer, and a byte block. Each field goes through
 * the base's typed helpers on its own, so a bad one does not affect the rest.
 */
#include "foundation/records/mymessage.h"

namespace {
const QString kCode = QStringLiteral("code");
const QString kStringParam = QStringLiteral("string_param");
const QString kStringParam2 = QStringLiteral("string_param_2");
const QString kStringParam3 = QStringLiteral("string_param_3");
const QString kIntParam = QStringLiteral("int_param");
const QString kInt32Param = QStringLiteral("int_32_param");
const QString kData = QStringLiteral("data");
} // namespace

TMyMessage::TMyMessage() {
    XmlRootName = QStringLiteral("vorn_message");
}

TMyMessage::~TMyMessage() = default;

void TMyMessage::serializeToNode(QDomElement &element) {
    writeInt32NodeValue(element, kCode, fCode);
    writeStringNodeValue(element, kStringParam, fStringParam);
    writeStringNodeValue(element, kStringParam2, fStringParam2);
    writeStringNodeValue(element, kStringParam3, fStringParam3);
    writeInt64NodeValue(element, kIntParam, fIntParam);
    writeInt32NodeValue(element, kInt32Param, fInt32Param);
    writeDataNodeValue(element, kData, fData);
}

void TMyMessage::unSerializeFromNode(QDomElement &element) {
    fCode = readInt32NodeValue(element, kCode, 0);
    fStringParam = readStringNodeValue(element, kStringParam, QString());
    fStringParam2 = readStringNodeValue(element, kStringParam2, QString());
    fStringParam3 = readStringNodeValue(element, kStringParam3, QString());
    // int_param is read as 64-bit, so a value such as 5000000000 survives the round trip, while
    // the same text in int_32_param fails toInt and reads as 0.
    fIntParam = readInt64NodeValue(element, kIntParam, 0);
    fInt32Param = readInt32NodeValue(element, kInt32Param, 0);
    fData = readDataNodeValue(element, kData);
}
