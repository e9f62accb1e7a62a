#pragma once
// Values of the login channel's plain pre-authentication handshake that both ends must
// agree on. The host side (and the test stand-in for it) includes this header too, so
// the two can never drift apart.
#include <QtGlobal>

namespace LoginConstants {

// Sent by the viewer after the identification blob; the host returns it unchanged.
constexpr qint32 HandshakeEcho = 0x4B565A31; // "KVZ1"

// The host's first integer that asks for the identification blob.
constexpr qint32 AskIdentification = 1;

// The identification text (21 ASCII characters naming the product edition).
constexpr char IdentificationText[] = "KVZ Viewer Desktop v7";
static_assert(sizeof(IdentificationText) == 22, "the identification text has 21 characters");

// Lowest host protocol version that this viewer can log in to.
constexpr qint32 MinProtocolVersion = 6;

// The no-login flag: the host grants the session without the message exchange.
constexpr qint32 NoLoginGranted = 1;

// The viewer's last integer of the handshake: the record version of its formats.
constexpr qint32 FormatVersion = 70250;

// Length of the session key the host hands out in message 10.
constexpr int SessionKeyLength = 32;

} // namespace LoginConstants
