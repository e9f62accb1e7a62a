#pragma once

#include <QtGlobal>
#include <array>

// Hosts expect keyboard input as Windows virtual-key codes (0 to 255); the windows
// receive Qt::Key values. KeyTbl pairs every virtual-key code (the index) with a Qt key.
class TKeyMapper {
public:
    // The virtual-key code for a Qt key: the lowest index whose entry equals key, so keys
    // listed twice map to their first code (Shift to 0x10, digits to 0x30-0x39, never the
    // numeric pad). 0 when the key is not in the table.
    static unsigned int qtKeyToWinVirtualKey(unsigned int key);

    // Constant-initialised, so it is complete before any code runs; never changes.
    static const std::array<quint32, 256> KeyTbl;

private:
    TKeyMapper() = delete;
};
