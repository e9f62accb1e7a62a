/*
 * Maps the screen-session configuration record to and from named child fields of its XML element,
 * one field per member, under the root name set in the constructor. The writer and the reader
 * visit the same ten names in the same order, so a field added to one method needs its twin in the
 * other and a member in the header.
 */
#include "foundation/records/xmlrspconfigmsg.h"

TXmlRspConfigMsg::TXmlRspConfigMsg() {
    XmlRootName = QStringLiteral("rsp_config_msg");
}

TXmlRspConfigMsg::~TXmlRspConfigMsg() = default;

void TXmlRspConfigMsg::serializeToNode(QDomElement &element) {
    // fPixelFormat is a quint8 widened to int32 here, so the written value is always between 0 and
    // 255.
    writeInt32NodeValue(element, QStringLiteral("pixel_format"), fPixelFormat);
    writeInt32NodeValue(element, QStringLiteral("cpu_usage"), fCpuUsage);
    writeInt32NodeValue(element, QStringLiteral("fps"), fFps);
    writeUInt32NodeValue(element, QStringLiteral("flags"), fFlags);
    writeBoolNodeValue(element, QStringLiteral("use_caching"), fUseCaching);
    writeBoolNodeValue(element, QStringLiteral("need_cursor_image"), fNeedCursorImage);
    writeInt64NodeValue(element, QStringLiteral("terminal_session_id"), fTerminalSessionId);
    writeInt64NodeValue(element, QStringLiteral("const_terminal_session_id"), fConstTerminalSessionId);
    writeUInt32NodeValue(element, QStringLiteral("screen_width"), fScreenWidth);
    writeUInt32NodeValue(element, QStringLiteral("screen_height"), fScreenHeight);
}

// Each field is read with 0 or false passed as the last argument. For pixel_format, a stored 280
// (0x118) is masked to 0x18, that is 24, and -1 becomes 255.
void TXmlRspConfigMsg::unSerializeFromNode(QDomElement &element) {
    // Bits per pixel travel as an int32; only the low byte means anything.
    fPixelFormat = static_cast<quint8>(readInt32NodeValue(element, QStringLiteral("pixel_format"), 0) & 0xFF);
    fCpuUsage = readInt32NodeValue(element, QStringLiteral("cpu_usage"), 0);
    fFps = readInt32NodeValue(element, QStringLiteral("fps"), 0);
    fFlags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
    fUseCaching = readBoolNodeValue(element, QStringLiteral("use_caching"), false);
    fNeedCursorImage = readBoolNodeValue(element, QStringLiteral("need_cursor_image"), false);
    fTerminalSessionId = readInt64NodeValue(element, QStringLiteral("terminal_session_id"), 0);
    fConstTerminalSessionId = readInt64NodeValue(element, QStringLiteral("const_terminal_session_id"), 0);
    fScreenWidth = readUInt32NodeValue(element, QStringLiteral("screen_width"), 0);
    fScreenHeight = readUInt32NodeValue(element, QStringLiteral("screen_height"), 0);
}
