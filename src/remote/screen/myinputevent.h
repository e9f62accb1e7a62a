#pragma once

#include <QByteArray>
#include <QtGlobal>

// One input event as the host expects it: five little-endian int32 (type, code, x, y, flags),
// 20 bytes. The render channel sends them in batches, back to back. Fields that a type does
// not use stay 0.
struct TMyInputEvent {
    enum Type : qint32 {
        TypeMouse = 1,           // flags: Mouse* below; x, y: position 0..65535
        TypeKey = 2,             // code: Windows virtual-key code; flags: KeyExtended, KeyUp
        TypeColorDepth = 3,      // flags: bits per pixel of the new colour depth
        TypeRefresh = 4,         // asks the host for a whole new screen
        TypeWheel = 6,           // flags: vertical angle delta in eighths of a degree, signed
        TypeConnectionFlags = 7, // flags: the connection's new flags
        TypeSasSequence = 8,     // Ctrl-Alt-Del
        TypeUnicode = 13,        // code: one UTF-16 code unit; flags: UnicodeChar, KeyUp
        TypeLinkSpeed = 14       // flags: 1 slow link, 0 fast link
    };

    // Windows-style absolute mouse flags: MouseAbsolute alone for a button the host does not know.
    enum MouseFlags : qint32 {
        MouseAbsolute = 0x8000,
        MouseMove = 0x8001,
        MouseLeftDown = 0x8002,
        MouseLeftUp = 0x8004,
        MouseRightDown = 0x8008,
        MouseRightUp = 0x8010,
        MouseMiddleDown = 0x8020,
        MouseMiddleUp = 0x8040
    };

    enum KeyFlags : qint32 { KeyExtended = 1, KeyUp = 2, UnicodeChar = 4 };

    static constexpr int WireSize = 20;
    // Absolute positions run from 0 to this value across the host screen.
    static constexpr qint32 MaxPosition = 65535;

    qint32 type = 0;
    qint32 code = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 flags = 0;

    TMyInputEvent() = default;
    TMyInputEvent(qint32 aType, qint32 aCode, qint32 aX, qint32 aY, qint32 aFlags)
        : type(aType), code(aCode), x(aX), y(aY), flags(aFlags) {}

    // Appends the WireSize bytes of this event to aOut.
    void appendTo(QByteArray &aOut) const;
    QByteArray toBytes() const;

    bool operator==(const TMyInputEvent &o) const {
        return type == o.type && code == o.code && x == o.x && y == o.y && flags == o.flags;
    }
    bool operator!=(const TMyInputEvent &o) const { return !(*this == o); }
};
