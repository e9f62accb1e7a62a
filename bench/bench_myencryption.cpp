// Cost of sealing and opening screen-channel sized messages through the envelope,
// against one raw AES-256-CBC run of the same bytes with the library's one-shot calls.
#include "foundation/crypto/myencryption.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <openssl/evp.h>

#include <cstdio>

namespace {

const QByteArray Key =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray Iv(16, '\x11');

// Encrypts and decrypts in once each, in one call per direction.
bool rawRoundTrip(const QByteArray &in) {
    QByteArray cipher(in.size() + 16, '\0'), plain(in.size() + 16, '\0');
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(Key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(Iv.constData());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, iv) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &n1,
                                reinterpret_cast<const unsigned char *>(in.constData()), in.size()) == 1 &&
              EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + n1, &n2) == 1 &&
              EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, iv) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &n3,
                                reinterpret_cast<const unsigned char *>(cipher.constData()), n1 + n2) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + n3, &n4) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && n3 + n4 == in.size();
}

} // namespace

int main() {
    const unsigned int handle = TMyEncryption::addOpenSSLKey(Key);
    const QByteArray message(256 * 1024, 'm');
    const int rounds = 100;
    const int trials = 7;

    // Trials alternate between the two, and the best of each counts, so load from other
    // processes on the machine distorts the ratio less.
    qint64 rawNs = -1, envelopeNs = -1;
    QElapsedTimer timer;
    for (int t = 0; t < trials; ++t) {
        timer.start();
        for (int i = 0; i < rounds; ++i) {
            if (!rawRoundTrip(message))
                return 1;
        }
        const qint64 raw = timer.nsecsElapsed();
        rawNs = rawNs < 0 ? raw : qMin(rawNs, raw);

        timer.start();
        for (int i = 0; i < rounds; ++i) {
            QByteArray data = message;
            if (!TMyEncryption::encryptData(handle, data) || !TMyEncryption::decryptData(handle, data))
                return 1;
        }
        const qint64 envelope = timer.nsecsElapsed();
        envelopeNs = envelopeNs < 0 ? envelope : qMin(envelopeNs, envelope);
    }

    const double mib = double(message.size()) * rounds / (1024.0 * 1024.0);
    std::printf("raw round trip MiB/s: %.1f\n", mib / (rawNs / 1e9));
    std::printf("envelope round trip MiB/s: %.1f\n", mib / (envelopeNs / 1e9));
    std::printf("ratio envelope/raw: %.2f\n", double(envelopeNs) / double(rawNs));
    return 0;
}
