// Cost of sealing and opening screen-channel sized messages through the envelope, against one
// raw AES-256-CBC run of the same bytes with the library's own calls. Both sides work in buffers
// they keep for the whole run, so neither pays for fresh memory: the raw side encrypts into one
// buffer and decrypts into another; the envelope side seals and opens one message in place, as
// the channels do. One figure per line; the ratio last.
#include "foundation/crypto/myencryption.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <openssl/evp.h>

#include <cstdio>

namespace {

const QByteArray Key =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray Iv(16, '\x11');

// Encrypts in into cipher and decrypts that into plain, once each, in buffers the caller keeps.
bool rawRoundTrip(const EVP_CIPHER *aes, const QByteArray &in, QByteArray &cipher, QByteArray &plain) {
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(Key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(Iv.constData());
    auto *c = reinterpret_cast<unsigned char *>(cipher.data());
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = EVP_EncryptInit_ex(ctx, aes, nullptr, k, iv) == 1 &&
              EVP_EncryptUpdate(ctx, c, &n1, reinterpret_cast<const unsigned char *>(in.constData()),
                                in.size()) == 1 &&
              EVP_EncryptFinal_ex(ctx, c + n1, &n2) == 1 && EVP_DecryptInit_ex(ctx, aes, nullptr, k, iv) == 1 &&
              EVP_DecryptUpdate(ctx, p, &n3, c, n1 + n2) == 1 && EVP_DecryptFinal_ex(ctx, p + n3, &n4) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && n3 + n4 == in.size();
}

} // namespace

int main() {
    const unsigned int handle = TMyEncryption::addOpenSSLKey(Key);
    const QByteArray message(256 * 1024, 'm');
    const int rounds = 100;
    const int trials = 7;
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (!aes)
        return 1;
    QByteArray cipher(message.size() + 16, '\0');
    QByteArray plain(message.size() + 16, '\0');
    QByteArray data = message;

    // Trials alternate between the two, and the best of each counts, so load from other
    // processes on the machine distorts the ratio less.
    qint64 rawNs = -1, envelopeNs = -1;
    QElapsedTimer timer;
    for (int t = 0; t < trials; ++t) {
        timer.start();
        for (int i = 0; i < rounds; ++i) {
            if (!rawRoundTrip(aes, message, cipher, plain))
                return 1;
        }
        const qint64 raw = timer.nsecsElapsed();
        rawNs = rawNs < 0 ? raw : qMin(rawNs, raw);

        timer.start();
        for (int i = 0; i < rounds; ++i) {
            if (!TMyEncryption::encryptData(handle, data) || !TMyEncryption::decryptData(handle, data))
                return 1;
        }
        const qint64 envelope = timer.nsecsElapsed();
        envelopeNs = envelopeNs < 0 ? envelope : qMin(envelopeNs, envelope);
    }
    EVP_CIPHER_free(aes);
    if (data != message || plain.left(message.size()) != message)
        return 1;

    const double mib = double(message.size()) * rounds / (1024.0 * 1024.0);
    std::printf("raw round trip MiB/s: %.1f\n", mib / (rawNs / 1e9));
    std::printf("envelope round trip MiB/s: %.1f\n", mib / (envelopeNs / 1e9));
    std::printf("ratio envelope/raw: %.2f\n", double(envelopeNs) / double(rawNs));
    // The envelope adds a header, a fresh IV and a buffer it keeps: next to nothing over the cipher.
    std::printf("-- targets\n");
    std::printf("%-60s %10.2f\n", "envelope / raw AES-256-CBC (<= 1.1)", double(envelopeNs) / double(rawNs));
    return 0;
}
