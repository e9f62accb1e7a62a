#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "foundation/util/myzlibcompressor.h"

// Every compressed message of the host and relay channels goes through the decompressor.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr qint64 bound = 1 << 20;
    const QByteArray in = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QByteArray out;
    const bool ok = TMyZLibCompressor::gzipDecompress(in, out, bound);
    if (ok != !out.isEmpty() || out.size() > bound)
        abort();
    if (ok) {
        QByteArray packed, back;
        if (!TMyZLibCompressor::gzipCompress(out, packed, -1) ||
            !TMyZLibCompressor::gzipDecompress(packed, back, bound) || back != out)
            abort();
    }
    return 0;
}
