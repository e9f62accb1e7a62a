#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "foundation/util/myzlibcompressor.h"

// Every compressed message of the host and relay channels goes through the decompressor.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr qint64 bound = 1 << 20;
    const QByteArray in = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QByteArray out;
    const bool ok = TMyZLibCompressor::gzipDecompress(in, out, bound);
    if (ok != !out.isEmpty() || out.size() > bound)
        abort();
    // The decompressor checks the header and the checksum itself: its verdict and bytes are
    // zlib's own, a stream of empty data and one beyond the bound refused.
    static std::vector<Bytef> room(bound + 1);
    uLongf made = uLongf(room.size());
    uLong used = uLong(size);
    const bool zlibOk =
        uncompress2(room.data(), &made, data, &used) == Z_OK && made > 0 && made <= uLongf(bound);
    if (ok != zlibOk || (ok && memcmp(room.data(), out.constData(), size_t(out.size())) != 0))
        abort();
    if (ok) {
        QByteArray packed, back;
        if (!TMyZLibCompressor::gzipCompress(out, packed, -1) ||
            !TMyZLibCompressor::gzipDecompress(packed, back, bound) || back != out)
            abort();
    }
    return 0;
}
