/*
 * Builds, at compile time, a 256-entry table indexed by Windows virtual-key code whose entries are
 * Qt key values, and looks it up backwards. Codes given no key keep Qt::Key_unknown; a few are set
 * to 0. Because the lookup takes the first match, keys that appear at several codes resolve to the
 * lowest of them.
 */
#include "foundation/util/keymapper.h"

#include <Qt>

namespace {

constexpr std::array<quint32, 256> buildKeyTable() {
    std::array<quint32, 256> t{};
    // Every code starts as Key_unknown, so only the codes assigned below map to a real key.
    for (auto &entry : t)
        entry = Qt::Key_unknown;

    t[0x03] = Qt::Key_Cancel;
    t[0x08] = Qt::Key_Backspace;
    t[0x09] = Qt::Key_Tab;
    t[0x0C] = Qt::Key_Clear;
    t[0x0D] = Qt::Key_Return;
    t[0x10] = Qt::Key_Shift;
    t[0x11] = Qt::Key_Control;
    t[0x12] = Qt::Key_Alt;
    t[0x13] = Qt::Key_Pause;
    t[0x14] = Qt::Key_CapsLock;
    t[0x1B] = Qt::Key_Escape;
    t[0x1F] = Qt::Key_Mode_switch;
    t[0x20] = Qt::Key_Space;

    const quint32 navigation[] = {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End,     Qt::Key_Home,
                                  Qt::Key_Left,   Qt::Key_Up,       Qt::Key_Right,   Qt::Key_Down,
                                  Qt::Key_Select, Qt::Key_Printer,  Qt::Key_Execute, Qt::Key_Print,
                                  Qt::Key_Insert, Qt::Key_Delete,   Qt::Key_Help};
    // The 15 codes 0x21 to 0x2F follow the array's order, e.g. 0x21 + 4 = 0x25 is Key_Left.
    for (int i = 0; i < 15; ++i)
        t[0x21 + i] = navigation[i];

    for (int i = 0; i < 10; ++i) {
        t[0x30 + i] = Qt::Key_0 + i;
        // The pad codes 0x60 to 0x69 come after 0x30 to 0x39, so a lookup of Key_5 returns 0x35.
        t[0x60 + i] = Qt::Key_0 + i; // numeric pad: the same keys again
    }
    // The letters fill 0x41 to 0x5A: 0x41 + 25 = 0x5A is Key_Z.
    for (int i = 0; i < 26; ++i)
        t[0x41 + i] = Qt::Key_A + i;

    // Both codes give Key_Meta; the reverse lookup returns 0x5B.
    t[0x5B] = Qt::Key_Meta;
    t[0x5C] = Qt::Key_Meta;
    t[0x5D] = Qt::Key_Menu;
    t[0x5F] = Qt::Key_Sleep;
    t[0x6A] = Qt::Key_Asterisk;
    t[0x6B] = Qt::Key_Plus;
    t[0x6D] = Qt::Key_Minus;
    t[0x6F] = Qt::Key_Slash;

    // F1 to F24 fill 0x70 to 0x87 (0x70 + 23).
    for (int i = 0; i < 24; ++i)
        t[0x70 + i] = Qt::Key_F1 + i;

    t[0x90] = Qt::Key_NumLock;
    t[0x91] = Qt::Key_ScrollLock;
    t[0x92] = 0;
    t[0x93] = Qt::Key_Massyo;
    t[0x94] = Qt::Key_Touroku;
    t[0x95] = 0;
    t[0x96] = 0;

    // Left and right variants repeat the generic keys, so the lookup returns 0x10, 0x11 or 0x12
    // instead.
    t[0xA0] = Qt::Key_Shift;
    t[0xA1] = Qt::Key_Shift;
    t[0xA2] = Qt::Key_Control;
    t[0xA3] = Qt::Key_Control;
    t[0xA4] = Qt::Key_Alt;
    t[0xA5] = Qt::Key_Alt;

    const quint32 browserAndMedia[] = {Qt::Key_Back,        Qt::Key_Forward,    Qt::Key_Refresh,
                                       Qt::Key_Stop,        Qt::Key_Search,     Qt::Key_Favorites,
                                       Qt::Key_HomePage,    Qt::Key_VolumeMute, Qt::Key_VolumeDown,
                                       Qt::Key_VolumeUp,    Qt::Key_MediaNext,  Qt::Key_MediaPrevious,
                                       Qt::Key_MediaStop,   Qt::Key_MediaPlay,  Qt::Key_LaunchMail,
                                       Qt::Key_LaunchMedia, Qt::Key_Launch0,    Qt::Key_Launch1};
    // The 18 codes 0xA6 to 0xB7, in the array's order.
    for (int i = 0; i < 18; ++i)
        t[0xA6 + i] = browserAndMedia[i];

    // OEM punctuation codes depend on the keyboard layout: no fixed Qt key.
    for (int i = 0xBA; i <= 0xC0; ++i)
        t[i] = 0;
    for (int i = 0xDB; i <= 0xDF; ++i)
        t[i] = 0;

    t[0xFA] = Qt::Key_Play;
    t[0xFB] = Qt::Key_Zoom;
    t[0xFE] = Qt::Key_Clear;
    t[0xFF] = 0;
    return t;
}

// Evaluated at compile time, so KeyTbl is constant-initialised.
static_assert(buildKeyTable()[0x41] == Qt::Key_A && buildKeyTable()[0x92] == 0);

} // namespace

const std::array<quint32, 256> TKeyMapper::KeyTbl = buildKeyTable();

// Scans all 256 entries from index 0 upward and returns at the first equal entry.
unsigned int TKeyMapper::qtKeyToWinVirtualKey(unsigned int key) {
    for (unsigned int code = 0; code < KeyTbl.size(); ++code) {
        if (KeyTbl[code] == key)
            return code;
    }
    return 0;
}
