/*
 * Wraps Qt's base64 coding and hashing; digests cover a string's UTF-16 code units, two bytes
 * each.
 */
#include "foundation/crypto/hashutils.h"

QString THashUtils::DataToBase64(const QByteArray &data) {
    return QString::fromLatin1(data.toBase64());
}

QByteArray THashUtils::Base64ToData(const QString &text) {
    return QByteArray::fromBase64(text.toUtf8());
}

QString THashUtils::hashAsUtf16(const QString &text, QCryptographicHash::Algorithm algorithm) {
    // For "ab" that is four bytes, read straight from the string's storage.
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString THashUtils::sha512(const QString &text) {
    return hashAsUtf16(text, QCryptographicHash::Sha512);
}
