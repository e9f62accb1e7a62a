// Opens arbitrary bytes as an encryption envelope, the way a host's or sync server's
// message is opened under a session key.
#include "foundation/crypto/myencryption.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// The seed corpus is sealed under this key (bytes 00 to 1F), so the fuzzer starts from
// envelopes that open.
unsigned int fuzzKeyHandle() {
    static const unsigned int handle = TMyEncryption::addOpenSSLKey(
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    return handle;
}

void check(bool condition) {
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));

    QByteArray opened = input;
    if (TMyEncryption::decryptData(fuzzKeyHandle(), opened)) {
        // Whatever opens must seal and open again to the same bytes (an empty plaintext
        // seals to an envelope without cipher bytes, which by design does not open).
        if (!opened.isEmpty()) {
            QByteArray sealed = opened;
            check(TMyEncryption::encryptData(fuzzKeyHandle(), sealed));
            check(TMyEncryption::decryptData(fuzzKeyHandle(), sealed));
            check(sealed == opened);
        }
    } else {
        check(opened == input);
    }

    QString text = QStringLiteral("stale");
    if (!TMyEncryption::decryptStrUtf16(fuzzKeyHandle(), input, text))
        check(text.isEmpty());
    return 0;
}
