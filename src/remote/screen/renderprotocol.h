#pragma once

#include "foundation/net/peerbounds.h"

#include <QtGlobal>

// The numbers of the screen channel: message codes both ways, the host versions from which
// the channel behaves differently, and the result codes a channel ends with.
namespace TRenderProtocol {

// Channel codes. Every integer the channel frames is a big-endian int32: the code, then for
// codes with a payload its length and the bytes.
enum Code : qint32 {
    CodeFrameBlock = 2,       // host: length, encrypted frame block
    CodeHeartbeat = 3,        // viewer, no payload
    CodeInputBatch = 4,       // viewer: length, encrypted compressed input events
    CodeEndOfChannel = 5,     // host, no payload
    CodeDropped = 7,          // host: length, bytes the viewer drops
    CodeMonitors = 11,        // host: length, monitor list
    CodeEcho = 12,            // both, no payload
    CodePrimaryMessage = 13,  // both: length, a TMyMessage
    CodeSecondaryMessage = 14 // both: length, a TMyMessage
};

// At or below this host version the viewer sends 12 before reading each non-empty frame block.
constexpr qint32 VersionEchoBeforeFrames = 68001;
// From this host version 13 and 11 come encrypted, and monitor lists are read.
constexpr qint32 VersionEncryptedControl = 69110;
// From this host version the viewer may send 13 and 14.
constexpr qint32 VersionSendsMessages = 70140;

// Codes of the primary messages the viewer handles, and of its ping.
enum MessageCode : qint32 { MessagePingEcho = 1, MessageTerminalSessions = 4 };
constexpr qint32 PingCode = 1;

// Whether a host screen (or an image in it) of that size may be taken: positive, with its
// 32-bit pixels within PeerBounds::MaxPixelBytes. Divided, not multiplied: any two int64
// sizes are judged without overflow.
inline bool isHostSizeValid(qint64 aWidth, qint64 aHeight) {
    return aWidth > 0 && aHeight > 0 && aWidth <= PeerBounds::MaxPixelBytes / 4 / aHeight;
}

} // namespace TRenderProtocol

// How a screen channel ended; the remote-screen window decides by it whether to reconnect,
// log in again or close.
namespace TRenderResult {
enum Code : int {
    Normal = 0,      // host message 5, a status other than 1, an unreadable configuration, no record
    HostState1 = 1,  // the host state 1
    HostState2 = 2,  // the host state 2; or not logged on; or the key proof failed
    Compression = 3, // a tile did not inflate, or a batch or message did not compress
    EmptyTile = 4,   // an image tile without data
    Socket = 6,      // opening failed, a read or write failed, or a length or size out of bounds
    Encryption = 8   // decryption (input) or encryption (output) failed
};
} // namespace TRenderResult
