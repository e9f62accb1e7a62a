#pragma once

#include "foundation/records/myxmlbase.h"

// Configuration of one screen session, exchanged when the screen channel opens.
class TXmlRspConfigMsg : public TMyXmlBase {
public:
    TXmlRspConfigMsg();
    ~TXmlRspConfigMsg() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    quint8 fPixelFormat = 0;            // "pixel_format": bits per pixel; an int32 on the wire, low byte kept
    qint32 fCpuUsage = 0;               // "cpu_usage"
    qint32 fFps = 0;                    // "fps"
    quint32 fFlags = 0;                 // "flags": the host's option bits, passed on unread
    bool fUseCaching = false;           // "use_caching"
    bool fNeedCursorImage = false;      // "need_cursor_image"
    qint64 fTerminalSessionId = 0;      // "terminal_session_id"
    qint64 fConstTerminalSessionId = 0; // "const_terminal_session_id"
    quint32 fScreenWidth = 0;           // "screen_width"
    quint32 fScreenHeight = 0;          // "screen_height"
};
