#include "foundation/util/myzlibcompressor.h"

#include <algorithm>
#include <zlib.h>

namespace {
// A QByteArray holds at most a little under 2 GiB; keep the bound (plus the one probe byte below)
// safely inside it whatever the caller asks for.
constexpr qint64 LargestByteArray = 0x7FFFFFFFLL - 4096;
constexpr qint64 MinimumStartSize = 256;
} // namespace

bool TMyZLibCompressor::gzipCompress(const QByteArray &in, QByteArray &out, int level) {
    out.clear();
    if (in.isEmpty())
        return true;
    uLongf destLen = compressBound(static_cast<uLong>(in.size()));
    if (destLen > static_cast<uLongf>(LargestByteArray))
        return false;
    QByteArray buffer(static_cast<int>(destLen), Qt::Uninitialized);
    int rc = compress2(reinterpret_cast<Bytef *>(buffer.data()), &destLen,
                       reinterpret_cast<const Bytef *>(in.constData()), static_cast<uLong>(in.size()), level);
    if (rc != Z_OK || destLen == 0)
        return false;
    buffer.resize(static_cast<int>(destLen));
    out = buffer;
    return true;
}

bool TMyZLibCompressor::gzipDecompress(const QByteArray &in, QByteArray &out, qint64 maxOutputSize,
                                       qint64 expectedSize) {
    TZLibInflater inflater;
    return inflater.inflate(in, out, maxOutputSize, expectedSize);
}

TZLibInflater::TZLibInflater() : fStream(std::make_unique<z_stream>()) {}

TZLibInflater::~TZLibInflater() {
    if (fReady)
        inflateEnd(fStream.get());
}

bool TZLibInflater::inflate(const QByteArray &in, QByteArray &out, qint64 maxOutputSize,
                            qint64 expectedSize) {
    // out's own memory is reused when it is not the input and not shared: a caller that
    // keeps its buffer inflates blocks of a steady size without new allocations.
    QByteArray buffer;
    if (&out != &in && out.isDetached())
        buffer.swap(out);
    out.clear();
    if (in.isEmpty() || maxOutputSize <= 0)
        return false;
    const qint64 limit = std::min(maxOutputSize, LargestByteArray);

    // A new stream on the kept state: the reset drops whatever the last stream left (also
    // after a failure) and keeps the memory.
    z_stream &stream = *fStream;
    if (fReady && inflateReset(&stream) != Z_OK) {
        inflateEnd(&stream);
        fReady = false;
    }
    if (!fReady) {
        stream = z_stream{};
        if (inflateInit(&stream) != Z_OK)
            return false;
        fReady = true;
        ++fStatesMade;
    }
    ++fStreams;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    stream.avail_in = static_cast<uInt>(in.size());

    // The buffer may grow to limit + 1 bytes: producing that extra byte is how a stream that
    // goes beyond the limit is told apart from one that ends exactly at it.
    const qint64 capacityCap = limit + 1;
    // One byte beyond the expected size lets a stream of exactly that size end without regrowing.
    const qint64 startSize =
        std::min(std::max({qint64(in.size()), MinimumStartSize, expectedSize + 1}), capacityCap);
    // Reserved, so the final resize below keeps the memory for the next call.
    if (buffer.capacity() < startSize)
        buffer.reserve(static_cast<int>(startSize));
    buffer.resize(
        static_cast<int>(std::min<qint64>(std::max<qint64>(startSize, buffer.capacity()), capacityCap)));
    qint64 produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == buffer.size()) {
            if (buffer.size() >= capacityCap)
                break; // over the limit
            buffer.resize(static_cast<int>(std::min<qint64>(qint64(buffer.size()) * 2, capacityCap)));
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data() + produced);
        stream.avail_out = static_cast<uInt>(buffer.size() - produced);
        // The whole input is there: a stream that ends within the room given is inflated
        // straight into it, without the library copying its output into a window of its own.
        const int rc = ::inflate(&stream, Z_FINISH);
        produced = buffer.size() - qint64(stream.avail_out);
        if (rc == Z_STREAM_END) {
            ok = produced > 0 && produced <= limit;
            break;
        }
        if (rc == Z_OK)
            continue;
        // Z_BUF_ERROR with no room left: more room is needed; with room left the input
        // ended before the stream did.
        if (rc == Z_BUF_ERROR && stream.avail_out == 0)
            continue;
        break; // damaged data, bad header or checksum, truncated stream, out of memory
    }
    // What the state holds beyond its fixed memory (a window grown for a large stream) stays
    // for the next stream; nothing of this stream's bytes is kept past the reset.
    if (!ok)
        return false;
    buffer.resize(static_cast<int>(produced));
    out = buffer;
    return true;
}
