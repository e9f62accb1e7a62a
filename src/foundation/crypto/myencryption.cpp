#include "foundation/crypto/myencryption.h"

#include "foundation/crypto/hashutils.h"
#include "foundation/globalconst.h"
#include "foundation/util/commonutils.h"

#include <QHash>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// The registry and its lock live in a function-local static, so any code, including other
// files' static initialisers, finds them constructed. Never destroyed: worker threads may
// still encrypt while the process exits.
struct TKeyRegistry {
    QRecursiveMutex mutex;
    QHash<unsigned int, QByteArray> keys;
};

TKeyRegistry &registry() {
    static TKeyRegistry *const r = new TKeyRegistry;
    return *r;
}

constexpr int TagSize = 4;
constexpr int HeaderSize = TagSize + TMyEncryption::IvSize;
// Input is fed to the cipher in pieces of this size, so a run's working memory stays fixed.
constexpr int PieceSize = 1024;
constexpr int AesBlockSize = 16;

// Strict reading of a store-key setting: canonical base64 of exactly 32 bytes.
// The shared base64 reader is lenient (it skips stray characters), so the text must also
// be exactly what encoding the decoded bytes gives back.
bool parseStoreKey(const QString &setting, QByteArray &key) {
    const QString text = setting.trimmed();
    const QByteArray bytes = THashUtils::Base64ToData(text);
    if (bytes.size() != TMyEncryption::KeySize || THashUtils::DataToBase64(bytes) != text)
        return false;
    key = bytes;
    return true;
}

bool runCipher(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in,
               QByteArray &out) {
    out.clear();
    if (key.size() != TMyEncryption::KeySize || iv.size() != TMyEncryption::IvSize)
        return false;
    if (in.isEmpty())
        return true;

    QMutexLocker lock(&registry().mutex);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()),
                          reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0) != 1)
        return false;

    // The output size is known up front (at most one padding block more than the input).
    out.reserve(in.size() + AesBlockSize);
    unsigned char buffer[PieceSize + AesBlockSize];
    int produced = 0;
    const auto *src = reinterpret_cast<const unsigned char *>(in.constData());
    for (int pos = 0; pos < in.size(); pos += PieceSize) {
        const int piece = qMin(PieceSize, in.size() - pos);
        if (EVP_CipherUpdate(ctx.get(), buffer, &produced, src + pos, piece) != 1)
            return false;
        out.append(reinterpret_cast<const char *>(buffer), produced);
    }
    // Decryption checks and strips the padding here; a wrong key or damaged text fails.
    if (EVP_CipherFinal_ex(ctx.get(), buffer, &produced) != 1)
        return false;
    out.append(reinterpret_cast<const char *>(buffer), produced);
    return true;
}

} // namespace

unsigned int TMyEncryption::addOpenSSLKey(const QByteArray &key) {
    TKeyRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    unsigned int handle = 0;
    // 0 means "no key" to every caller, so it is never handed out.
    do {
        handle = QRandomGenerator::global()->generate();
    } while (handle == 0 || r.keys.contains(handle));
    r.keys.insert(handle, key);
    return handle;
}

bool TMyEncryption::getOpenSSLKey(unsigned int handle, QByteArray &key) {
    if (handle == 0)
        return false;
    TKeyRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    const auto it = r.keys.constFind(handle);
    if (it == r.keys.constEnd())
        return false;
    key = it.value();
    return true;
}

bool TMyEncryption::removeOpenSSLKey(unsigned int handle) {
    TKeyRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.keys.remove(handle) > 0;
}

bool TMyEncryption::encryptData(unsigned int handle, QByteArray &data) {
    // Held from the lookup to the end, so the key cannot be removed half-way.
    QMutexLocker lock(&registry().mutex);
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    QByteArray iv(IvSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), IvSize) != 1)
        return false;
    QByteArray cipher;
    if (!aesEncryptData(key, iv, data, cipher))
        return false;

    QByteArray envelope(TagSize, '\0');
    qToLittleEndian<qint32>(EnvelopeTag, envelope.data());
    envelope.reserve(HeaderSize + cipher.size());
    envelope.append(iv);
    envelope.append(cipher);
    data = envelope;
    return true;
}

bool TMyEncryption::decryptData(unsigned int handle, QByteArray &data) {
    QMutexLocker lock(&registry().mutex);
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    // The tag is not compared with 70250: peers and stored files are accepted whatever it holds.
    if (data.size() <= HeaderSize)
        return false;
    const QByteArray iv = data.mid(TagSize, IvSize);
    const QByteArray cipher = data.mid(HeaderSize);
    QByteArray plain;
    if (!aesDecryptData(key, iv, cipher, plain))
        return false;
    data = plain;
    return true;
}

bool TMyEncryption::encryptStrUtf16(unsigned int handle, const QString &text, QByteArray &out) {
    out.clear();
    QByteArray data = TCommonUtils::stringToUtf16ByteArray(text);
    if (!encryptData(handle, data))
        return false;
    out = data;
    return true;
}

bool TMyEncryption::decryptStrUtf16(unsigned int handle, const QByteArray &envelope, QString &text) {
    text.clear();
    QByteArray data = envelope;
    if (!decryptData(handle, data))
        return false;
    text = TCommonUtils::utf16ByteArrayToString(data);
    return true;
}

bool TMyEncryption::aesEncryptData(const QByteArray &key, const QByteArray &iv, const QByteArray &in,
                                   QByteArray &out) {
    return runCipher(true, key, iv, in, out);
}

bool TMyEncryption::aesDecryptData(const QByteArray &key, const QByteArray &iv, const QByteArray &in,
                                   QByteArray &out) {
    return runCipher(false, key, iv, in, out);
}

QByteArray TMyEncryption::storeKeyFromSetting(const QString &setting) {
    QByteArray key;
    if (parseStoreKey(setting, key))
        return key;
    return THashUtils::Base64ToData(GlobalConst::SimpleCryptKey);
}

void TMyEncryption::initSimpleEncryption() {
    simpleEncKeyHandle();
}

unsigned int TMyEncryption::simpleEncKeyHandle() {
    // Function-local: registered once, on first use, whatever the order of static initialisation.
    static const unsigned int handle = [] {
        const QString setting = qEnvironmentVariable("KVZ_STORE_KEY");
        QByteArray key;
        if (!setting.isEmpty() && !parseStoreKey(setting, key))
            qWarning("KVZ_STORE_KEY is not base64 of 32 bytes; the built-in key is used instead.");
        return addOpenSSLKey(storeKeyFromSetting(setting));
    }();
    return handle;
}
