#include "foundation/util/myzlibcompressor.h"

#include "foundation/util/cpufeatures.h"

#include <QtEndian>

#include <algorithm>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// A QByteArray holds at most a little under 2 GiB; keep the bound (plus the one probe byte below)
// safely inside it whatever the caller asks for.
constexpr qint64 LargestByteArray = 0x7FFFFFFFLL - 4096;
constexpr qint64 MinimumStartSize = 256;

constexpr quint32 AdlerBase = 65521;

#if defined(__x86_64__) || defined(__i386__)
// Adler-32 of whole 32-byte blocks, sixteen bytes at a time. Per block of 32 bytes b[0..31]
// with sums s1, s2 at its start: s1 grows by the bytes' sum, s2 by 32 * s1 plus each byte
// weighted by how many of the block's sums it enters (32 for b[0] down to 1 for b[31]). The
// lanes keep partial sums of the same unreduced totals zlib keeps, so at most 173 blocks
// (zlib's 5552 bytes) go between reductions and no lane can overflow.
__attribute__((target("ssse3"))) quint32 adler32Blocks(quint32 adler, const uchar *data, qint64 blocks) {
    quint32 s1 = adler & 0xffff;
    quint32 s2 = adler >> 16;
    const __m128i firstWeights =
        _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i secondWeights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (blocks > 0) {
        const int n = int(std::min<qint64>(blocks, 5552 / 32));
        blocks -= n;
        // Every block adds the s1 of its start to s2 32 times: the s1 before this run n times,
        // the bytes summed so far once per block after theirs.
        __m128i starts = _mm_cvtsi32_si128(int(s1 * quint32(n)));
        __m128i sums = zero;
        __m128i weighted = zero;
        for (int i = 0; i < n; ++i, data += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16));
            starts = _mm_add_epi32(starts, sums);
            sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(a, firstWeights), ones));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(b, secondWeights), ones));
        }
        weighted = _mm_add_epi32(weighted, _mm_slli_epi32(starts, 5));
        const auto total = [](__m128i v) {
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
            return quint32(_mm_cvtsi128_si32(v));
        };
        s1 = (s1 + total(sums)) % AdlerBase;
        s2 = (s2 + total(weighted)) % AdlerBase;
    }
    return s2 << 16 | s1;
}
#endif

// The Adler-32 of size bytes following adler, as zlib's adler32_z gives it. zlib's own form
// takes a byte at a time, a quarter of the CPU of inflating a screen tile; whole blocks go
// the vector way where the processor has it, the rest to zlib.
quint32 adler32Of(quint32 adler, const uchar *data, qint64 size) {
#if defined(__x86_64__) || defined(__i386__)
    if (CpuFeatures::hasSsse3() && size >= 64) {
        const qint64 blocks = size / 32;
        adler = adler32Blocks(adler, data, blocks);
        data += blocks * 32;
        size -= blocks * 32;
    }
#endif
    return quint32(adler32_z(adler, data, z_size_t(size)));
}

// What zlib's inflate checks of the two-byte header of RFC 1950 before the deflate data:
// the check bits, deflate as the method, a window of at most 32 KiB, no preset dictionary
// (which none of our streams has: zlib would ask for one, which fails them).
bool zlibHeaderAccepted(const uchar *header) {
    const unsigned cmf = header[0];
    const unsigned flg = header[1];
    return (cmf << 8 | flg) % 31 == 0 && (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) + 8 <= MAX_WBITS &&
           (flg & 0x20) == 0;
}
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
        // Raw deflate: the header and the trailer are checked here, the trailer's checksum
        // by adler32Of, faster than zlib's own.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        fReady = true;
        ++fStatesMade;
    }
    ++fStreams;
    const auto *header = reinterpret_cast<const uchar *>(in.constData());
    if (in.size() < 2 || !zlibHeaderAccepted(header))
        return false;
    stream.next_in = const_cast<Bytef *>(header + 2);
    stream.avail_in = static_cast<uInt>(in.size() - 2);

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
            // The big-endian Adler-32 of the output follows the deflate data; bytes after
            // it are left alone, as zlib leaves them.
            ok = produced > 0 && produced <= limit && stream.avail_in >= 4 &&
                 qFromBigEndian<quint32>(stream.next_in) ==
                     adler32Of(1, reinterpret_cast<const uchar *>(buffer.constData()), produced);
            break;
        }
        if (rc == Z_OK)
            continue;
        // Z_BUF_ERROR with no room left: more room is needed; with room left the input
        // ended before the stream did.
        if (rc == Z_BUF_ERROR && stream.avail_out == 0)
            continue;
        break; // damaged data, truncated stream, out of memory
    }
    // What the state holds beyond its fixed memory (a window grown for a large stream) stays
    // for the next stream; nothing of this stream's bytes is kept past the reset.
    if (!ok)
        return false;
    buffer.resize(static_cast<int>(produced));
    out = buffer;
    return true;
}
