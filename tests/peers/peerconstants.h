#pragma once

// The numbers and texts a host, relay or viewer must agree on, as the stand-ins know them.
// They are written here a second time on purpose: the viewer keeps its own copies, and a
// test pins each one here to the value the viewer sends, so a wrong value on either side
// shows as a failing pin instead of passing both ends.

#include <QtGlobal>

namespace PeerConst {

// --- Reaching a host ---
constexpr quint16 HostPort = 5650;  // a host's default port
constexpr quint16 RelayPort = 5655; // the ID relay's port, public and custom servers

// Channel start: int32 Greeting, then GreetingDirect or GreetingRelayed, then the mode.
constexpr qint32 Greeting = 7;
constexpr qint32 GreetingDirect = 2;
constexpr qint32 GreetingRelayed = 3;
constexpr qint32 ModeScreen = 1;
constexpr qint32 ModeCommand = 2;
constexpr qint32 ModeLogin = 3;
constexpr qint32 ModeProbe = 22;

// Code of the relay's second reply when it knows no host by the ID asked for (then it closes).
constexpr qint32 RelayUnknownId = 9;

// The phrase both ends encrypt under the session key to prove they hold it (13 characters).
constexpr char AuthTestPhrase[] = "kvz-auth-test";

// --- Login channel: the plain handshake before TLS ---
// The host's first integer that asks for the viewer's identification blob.
constexpr qint32 AskIdentification = 1;
// The viewer sends it after the blob; the host returns it unchanged.
constexpr qint32 HandshakeEcho = 0x4B565A31;
// The text the viewer's identification blob names (21 characters). The viewer cannot
// encrypt it (it has no key yet), so on the wire the blob is one byte; a host that could
// read it would find this edition name.
constexpr char IdentificationText[] = "KVZ Viewer Desktop v7";
// Lowest protocol version the viewer logs in to, and the flag that skips the exchange.
constexpr qint32 MinProtocolVersion = 6;
constexpr qint32 NoLoginGranted = 1;
// Version of the formats: the viewer's last handshake integer, each side's first integer
// on the TLS transport, the records' root attribute and the envelope's tag.
constexpr qint32 FormatVersion = 70250;
constexpr int SessionKeyLength = 32;

// Commands of the TLS transport's turns.
constexpr qint32 TurnData = 10;
constexpr qint32 TurnNothing = 20;
constexpr qint32 TurnBye = 30;

// --- Host versions that change what a channel carries ---
// Command channel: hosts from this version read the viewer's closing 0.
constexpr qint32 VersionClosingZero = 70180;
// Command channel: the host's status for "no reply".
constexpr qint32 StatusNoReply = -1;
// Screen channel: at or below, a 12 precedes every non-empty frame block.
constexpr qint32 VersionEchoBeforeFrames = 68001;
// Screen channel: from this version, 11 and 13 travel encrypted.
constexpr qint32 VersionEncryptedControl = 69110;

// --- Records ---
// Texts of bool fields (case-sensitive); the root's "version" attribute is FormatVersion.
constexpr char TrueText[] = "true";
constexpr char FalseText[] = "false";

// Longest reply to a plain hello and longest relay address list.
constexpr qint64 MaxHelloReply = 1048576;

} // namespace PeerConst
