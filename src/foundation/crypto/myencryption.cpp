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

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Cipher contexts alive for registered keys, in use or kept (cipherContextCount).
std::atomic<int> liveContexts{0};

void freeContext(EVP_CIPHER_CTX *ctx) {
    EVP_CIPHER_CTX_free(ctx); // also wipes the key schedule
    liveContexts.fetch_sub(1, std::memory_order_relaxed);
}

// One registered key: its bytes and, per direction, the cipher contexts already set up with it
// and now idle. A run takes a context out (under the registry's lock) and gives it back after,
// so no two threads ever use one context at the same time, and a message only sets its own IV
// (sealing) or feeds it as the first block (opening, openWithKeptContext): making a context and
// its key schedule afresh, or even setting one up again, costs more than opening a small message.
// Held by shared pointer: a run keeps the entry it started with, so a key removed meanwhile
// only goes (contexts and all) when the last run with it has given its context back.
struct TKeyEntry {
    explicit TKeyEntry(const QByteArray &aKey) : key(aKey) {}
    ~TKeyEntry() {
        for (auto &contexts : idle)
            for (EVP_CIPHER_CTX *ctx : contexts)
                freeContext(ctx);
    }
    TKeyEntry(const TKeyEntry &) = delete;
    TKeyEntry &operator=(const TKeyEntry &) = delete;

    const QByteArray key;
    std::vector<EVP_CIPHER_CTX *> idle[2]; // [0] decryption, [1] encryption; under the registry's lock
};

// Idle contexts kept per key and direction: about one per thread that uses the key at once (the
// screen channel's reader and writer, a command, a transport); more are freed when given back.
constexpr size_t MaxIdleContexts = 8;

// The registry and its lock live in a function-local static, so any code, including other
// files' static initialisers, finds them constructed. Never destroyed: worker threads may
// still encrypt while the process exits.
struct TKeyRegistry {
    QRecursiveMutex mutex;
    QHash<unsigned int, std::shared_ptr<TKeyEntry>> keys;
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

// Runs one cipher pass with PKCS#7 padding over n bytes at in, written to out, which is in
// itself or does not overlap it, with room for n + AesBlockSize bytes; produced := the bytes
// written. One update call over the whole input: split calls would make the library hold a block
// back and write behind its reading position. ctx is set up for the direction already; the IV
// given here starts the run (a null cipher and key keep the context's key schedule).
bool cipherPass(EVP_CIPHER_CTX *ctx, const unsigned char *iv, const unsigned char *in, int n,
                unsigned char *out, int &produced, bool encrypt) {
    produced = 0;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) != 1)
        return false;
    int updated = 0;
    if (EVP_CipherUpdate(ctx, out, &updated, in, n) != 1)
        return false;
    // Decryption checks and strips the padding here; a wrong key or damaged text fails. The
    // context stays usable: the next run's set-up starts it afresh.
    int finished = 0;
    if (EVP_CipherFinal_ex(ctx, out + updated, &finished) != 1)
        return false;
    produced = updated + finished;
    return true;
}

// Opens n bytes of CBC cipher text (n a whole number of blocks) with a kept decryption context,
// without setting it up again: decrypting a block needs only the cipher block before it, and the
// IV is that block for the first one, so the IV goes in first as a block of its own (its output
// dropped) and the message then decrypts as from a fresh start, whatever the context opened
// before. The context runs without padding; the PKCS#7 padding is checked and stripped here as
// the library would (last byte 1..16, that many bytes of that value), looking at every byte of
// the last block whatever it holds. produced := the plaintext length.
bool openWithKeptContext(EVP_CIPHER_CTX *ctx, const unsigned char *iv, const unsigned char *in, int n,
                         unsigned char *out, int &produced) {
    produced = 0;
    if (n <= 0 || n % AesBlockSize != 0)
        return false;
    unsigned char dropped[2 * AesBlockSize];
    int length = 0;
    if (EVP_CipherUpdate(ctx, dropped, &length, iv, AesBlockSize) != 1 || length != AesBlockSize)
        return false;
    if (EVP_CipherUpdate(ctx, out, &length, in, n) != 1 || length != n)
        return false;
    const unsigned char *last = out + n - AesBlockSize;
    const unsigned pad = last[AesBlockSize - 1];
    unsigned bad = unsigned(pad == 0) | unsigned(pad > unsigned(AesBlockSize));
    for (unsigned i = 0; i < unsigned(AesBlockSize); ++i) {
        // Bytes within the padding must equal its length.
        const unsigned inPadding = unsigned(i >= unsigned(AesBlockSize) - pad);
        bad |= inPadding & unsigned(last[i] != pad);
    }
    if (bad)
        return false;
    produced = n - int(pad);
    return true;
}

// A context set up with key for one direction, or null. Counted in liveContexts.
EVP_CIPHER_CTX *newContext(const QByteArray &key, bool encrypt) {
    if (key.size() != TMyEncryption::KeySize)
        return nullptr;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return nullptr;
    liveContexts.fetch_add(1, std::memory_order_relaxed);
    if (EVP_CipherInit_ex(ctx, aes256Cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                          nullptr, encrypt ? 1 : 0) != 1) {
        freeContext(ctx);
        return nullptr;
    }
    return ctx;
}

// One cipher run with a context of the key of handle, taken from its idle ones or made, and
// given back afterwards (also after a failed run). False for 0 or an unknown handle, a key that
// is not 32 bytes, or a failed run. An empty input produces nothing and succeeds.
bool runWithKey(unsigned int handle, bool encrypt, const unsigned char *iv, const unsigned char *in, int n,
                unsigned char *out, int &produced) {
    produced = 0;
    if (handle == 0)
        return false;
    TKeyRegistry &r = registry();
    std::shared_ptr<TKeyEntry> entry;
    EVP_CIPHER_CTX *ctx = nullptr;
    {
        QMutexLocker lock(&r.mutex);
        entry = r.keys.value(handle);
        if (!entry || entry->key.size() != TMyEncryption::KeySize)
            return false;
        if (n == 0)
            return true;
        std::vector<EVP_CIPHER_CTX *> &idle = entry->idle[encrypt ? 1 : 0];
        if (!idle.empty()) {
            ctx = idle.back();
            idle.pop_back();
        }
    }
    if (!ctx) {
        ctx = newContext(entry->key, encrypt);
        // Kept decryption contexts strip the padding themselves (openWithKeptContext).
        if (ctx && !encrypt && EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
            freeContext(ctx);
            ctx = nullptr;
        }
    }
    if (!ctx)
        return false;
    const bool ok = encrypt ? cipherPass(ctx, iv, in, n, out, produced, true)
                            : openWithKeptContext(ctx, iv, in, n, out, produced);
    {
        QMutexLocker lock(&r.mutex);
        std::vector<EVP_CIPHER_CTX *> &idle = entry->idle[encrypt ? 1 : 0];
        if (idle.size() < MaxIdleContexts) {
            idle.push_back(ctx);
            ctx = nullptr;
        }
    }
    if (ctx)
        freeContext(ctx);
    return ok;
}

// One cipher run with a raw key (no handle): a context of its own, freed after.
bool runWithRawKey(bool encrypt, const QByteArray &key, const unsigned char *iv, const unsigned char *in,
                   int n, unsigned char *out, int &produced) {
    produced = 0;
    if (key.size() != TMyEncryption::KeySize)
        return false;
    if (n == 0)
        return true;
    EVP_CIPHER_CTX *ctx = newContext(key, encrypt);
    if (!ctx)
        return false;
    const bool ok = cipherPass(ctx, iv, in, n, out, produced, encrypt);
    freeContext(ctx);
    return ok;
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

bool aesRun(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in,
            QByteArray &out) {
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
    const bool ok =
        runWithRawKey(encrypt, key, reinterpret_cast<const unsigned char *>(iv.constData()),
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
    r.keys.insert(handle, std::make_shared<TKeyEntry>(key));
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
    key = it.value()->key;
    return true;
}

bool TMyEncryption::removeOpenSSLKey(unsigned int handle) {
    TKeyRegistry &r = registry();
    std::shared_ptr<TKeyEntry> removed;
    {
        QMutexLocker lock(&r.mutex);
        removed = r.keys.take(handle);
    }
    // Its contexts go with the entry: here, or when a run that still holds it ends.
    return removed != nullptr;
}

int TMyEncryption::cipherContextCount() {
    return liveContexts.load(std::memory_order_relaxed);
}

bool TMyEncryption::encryptData(unsigned int handle, QByteArray &data) {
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
    if (!runWithKey(handle, true, iv, reinterpret_cast<const unsigned char *>(data.constData()), n,
                    out + HeaderSize, produced))
        return false;
    envelope.resize(HeaderSize + produced);
    // The caller's buffer becomes this thread's scratch for the next run.
    data.swap(envelope);
    trimScratch();
    return true;
}

bool TMyEncryption::decryptData(unsigned int handle, QByteArray &data) {
    // The tag is not compared with 70250: peers and stored files are accepted whatever it holds.
    if (data.size() <= HeaderSize)
        return false;
    const auto *envelope = reinterpret_cast<const unsigned char *>(data.constData());
    const int n = data.size() - HeaderSize;
    QByteArray &plain = threadScratch();
    unsigned char *out = sizedBuffer(plain, n + AesBlockSize);
    int produced = 0;
    if (!runWithKey(handle, false, envelope + TagSize, envelope + HeaderSize, n, out, produced))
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
