#pragma once

#include <QString>

// The stored form of a password kept in a file: its UTF-16LE bytes in the encryption
// envelope under the key for passwords at rest, as base64 text.
namespace TPasswordAtRest {

// With emptyAsEmpty an empty password is stored as an empty text; without it, an empty
// password gets an envelope like any other. A failed encryption gives an empty text.
QString encode(const QString &plain, bool emptyAsEmpty = true);
// The password back; empty for an empty text or one that does not decrypt.
QString decode(const QString &stored);

} // namespace TPasswordAtRest
