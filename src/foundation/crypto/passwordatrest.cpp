/*
 * Turns a password into stored text and back: encode takes its UTF-16LE bytes, seals them in an
 * envelope under the at-rest key and base64-encodes the result; decode reverses those steps.
 */
#include "foundation/crypto/passwordatrest.h"

#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/util/commonutils.h"

namespace TPasswordAtRest {

QString encode(const QString &plain, bool emptyAsEmpty) {
    if (plain.isEmpty() && emptyAsEmpty)
        return QString();
    QByteArray bytes = TCommonUtils::stringToUtf16ByteArray(plain);
    // encryptData leaves the plain bytes in place when it fails: store nothing then.
    if (!TMyEncryption::encryptData(TMyEncryption::simpleEncKeyHandle(), bytes))
        return QString();
    return THashUtils::DataToBase64(bytes);
}

QString decode(const QString &stored) {
    if (stored.isEmpty())
        return QString();
    QByteArray bytes = THashUtils::Base64ToData(stored);
    // Bytes that do not open under the at-rest key give an empty password, the same result as an
    // empty stored text.
    if (!TMyEncryption::decryptData(TMyEncryption::simpleEncKeyHandle(), bytes))
        return QString();
    return TCommonUtils::utf16ByteArrayToString(bytes);
}

} // namespace TPasswordAtRest
