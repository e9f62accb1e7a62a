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

#include <climits>
#include <cstring>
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

// AES-256-CBC, fetched once: an implicit fetch on every run would look the cipher up in the
// provider store (under its locks) each time. Never freed: worker threads may still encrypt
// while the process exits.
const EVP_CIPHER *aes256Cbc() {
    static const EVP_CIPHER *const cipher = [] {
        const EVP_CIPHER *fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return fetched ? fetched : EVP_aes_256_cbc();
    }();
    return cipher;
}

// One cipher run with PKCS#7 padding over n bytes at in, written to out, which is in itself or
// does not overlap it, with room for n + AesBlockSize bytes; produced := the bytes written.
// The run has a context of its own and a copy of the key, so runs of any number of threads go
// side by side without a lock. One update call over the whole input: split calls would make
// the library hold a block back and write behind its reading position.
bool runCipher(bool encrypt, const QByteArray &key, const unsigned char *iv, const unsigned char *in, int n,
               unsigned char *out, int &produced) {
    produced = 0;
    if (key.size() != TMyEncryption::KeySize)
        return false;
    if (n == 0)
        return true;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), aes256Cbc(), nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()), iv, encrypt ? 1 : 0) != 1)
        return false;
    int updated = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &updated, in, n) != 1)
        return false;
    // Decryption checks and strips the padding here; a wrong key or damaged text fails.
    int finished = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return false;
    produced = updated + finished;
    return true;
}

// Makes room for size bytes without giving back capacity: the buffer is reserved, so shrinking
// it later keeps its memory, and it only grows (geometrically) when a larger message comes.
unsigned char *sizedBuffer(QByteArray &buffer, int size) {
    if (buffer.capacity() < size)
        buffer.reserve(qMax(size, int(qMin<qint64>(qint64(buffer.capacity()) * 2, INT_MAX - 64))));
    buffer.resize(size);
    return reinterpret_cast<unsigned char *>(buffer.data());
}

// Each thread seals and opens its messages through one buffer of its own, which then changes
// places with the caller's: a steady stream of messages of one size costs no allocation and no
// page faults after the first.
QByteArray &threadScratch() {
    thread_local QByteArray scratch;
    return scratch;
}

// After a run: a scratch buffer grown by one unusually large message is let go rather than
// kept for the life of the thread.
constexpr int MaxKeptScratch = 64 * 1024 * 1024;
void trimScratch() {
    QByteArray &scratch = threadScratch();
    if (scratch.capacity() > MaxKeptScratch)
        scratch = QByteArray();
}

bool aesRun(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in, QByteArray &out) {
    // in may be out itself: hold on to its bytes before out changes. Emptied, out keeps its
    // capacity for the result.
    const QByteArray source = in;
    out.resize(0);
    if (key.size() != TMyEncryption::KeySize || iv.size() != TMyEncryption::IvSize)
        return false;
    if (source.isEmpty())
        return true;
    const int n = source.size();
    unsigned char *buffer = sizedBuffer(out, n + AesBlockSize);
    int produced = 0;
    const bool ok = runCipher(encrypt, key, reinterpret_cast<const unsigned char *>(iv.constData()),
                              reinterpret_cast<const unsigned char *>(source.constData()), n, buffer, produced);
    out.resize(produced);
    return ok;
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
    // The registry's lock covers the lookup only; the run works on a copy of the key, which a
    // removal meanwhile does not touch.
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    unsigned char iv[IvSize];
    if (RAND_bytes(iv, IvSize) != 1)
        return false;
    const int n = data.size();
    if (n > INT_MAX - HeaderSize - AesBlockSize)
        return false;
    QByteArray &envelope = threadScratch();
    unsigned char *out = sizedBuffer(envelope, HeaderSize + n + AesBlockSize);
    qToLittleEndian<qint32>(EnvelopeTag, out);
    std::memcpy(out + TagSize, iv, IvSize);
    int produced = 0;
    if (!runCipher(true, key, iv, reinterpret_cast<const unsigned char *>(data.constData()), n, out + HeaderSize,
                   produced))
        return false;
    envelope.resize(HeaderSize + produced);
    // The caller's buffer becomes this thread's scratch for the next run.
    data.swap(envelope);
    trimScratch();
    return true;
}

bool TMyEncryption::decryptData(unsigned int handle, QByteArray &data) {
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    // The tag is not compared with 70250: peers and stored files are accepted whatever it holds.
    if (data.size() <= HeaderSize)
        return false;
    const auto *envelope = reinterpret_cast<const unsigned char *>(data.constData());
    const int n = data.size() - HeaderSize;
    QByteArray &plain = threadScratch();
    unsigned char *out = sizedBuffer(plain, n + AesBlockSize);
    int produced = 0;
    if (!runCipher(false, key, envelope + TagSize, envelope + HeaderSize, n, out, produced))
        return false;
    plain.resize(produced);
    // The caller's buffer becomes this thread's scratch for the next run.
    data.swap(plain);
    trimScratch();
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
    return aesRun(true, key, iv, in, out);
}

bool TMyEncryption::aesDecryptData(const QByteArray &key, const QByteArray &iv, const QByteArray &in,
                                   QByteArray &out) {
    return aesRun(false, key, iv, in, out);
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
