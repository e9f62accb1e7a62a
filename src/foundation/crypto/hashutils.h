#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Base64 and hexadecimal digests shared by every record and stored password.
// Stateless; every operation may be called from any thread.
class THashUtils {
public:
    // Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks); empty for empty or null data.
    static QString DataToBase64(const QByteArray &data);
    // Lenient decoding: characters outside the alphabet are skipped, padding may be missing;
    // never fails (an empty text gives empty bytes).
    static QByteArray Base64ToData(const QString &text);
    // Lower-case hexadecimal digest of the text's UTF-16LE code units (no byte-order mark).
    static QString hashAsUtf16(const QString &text, QCryptographicHash::Algorithm algorithm);
    // hashAsUtf16 with SHA-512: 128 hexadecimal digits.
    static QString sha512(const QString &text);
};
