/*
 * Holds the client's operating system as one integer; getInfo sets it to ThisPlatformOs, and a
 * read gives 0 when the element is missing or not a number.
 */
#include "foundation/records/myosinfo.h"

TMyOSInfo::TMyOSInfo() {
    XmlRootName = QStringLiteral("my_os_info");
}

TMyOSInfo::~TMyOSInfo() = default;

void TMyOSInfo::serializeToNode(QDomElement &element) {
    writeInt32NodeValue(element, QStringLiteral("client_os"), fClientOs);
}

void TMyOSInfo::unSerializeFromNode(QDomElement &element) {
    fClientOs = readInt32NodeValue(element, QStringLiteral("client_os"), 0);
}

void TMyOSInfo::getInfo() {
    fClientOs = ThisPlatformOs;
}
