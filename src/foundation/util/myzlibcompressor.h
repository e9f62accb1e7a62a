#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

struct z_stream_s;

// Whole-block compression in the zlib format of RFC 1950 (two-byte header, deflate data,
// Adler-32 trailer). Despite the "gzip" in the names there is no gzip header, and the stream
// carries no length prefix: the framing around it gives the length.
// Stateless; every operation may be called from any thread.
class TMyZLibCompressor {
public:
    // Inflated output larger than this fails unless the caller passes its own bound. The
    // transports bound their messages far below it; it only stops a small hostile stream from
    // inflating into gigabytes.
    static constexpr qint64 DefaultMaxOutputSize = 256LL * 1024 * 1024;

    // out := the zlib stream of in at level (-1 the library's default, 0..9 as in zlib).
    // An empty input gives an empty out and true; a library failure gives an empty out and false.
    static bool gzipCompress(const QByteArray &in, QByteArray &out, int level = -1);

    // out := the data inflated from the zlib stream in. Fails (false, empty out) for a null or
    // empty input, a damaged or truncated stream, a stream of empty data, and a stream whose
    // output would exceed maxOutputSize bytes. expectedSize, when the caller knows roughly how
    // large the output is (a screen tile), sizes the first buffer so a large block is inflated
    // without regrowing; it never changes the result.
    static bool gzipDecompress(const QByteArray &in, QByteArray &out,
                               qint64 maxOutputSize = DefaultMaxOutputSize, qint64 expectedSize = 0);
};

// One inflate state kept for a series of zlib streams, each inflated whole as gzipDecompress
// does (same results, same bounds). Every call starts a fresh stream on the kept state, so a
// reader of many small blocks (the screen tiles of an update) does not allocate and set up the
// library's state and window for each. Used by one thread at a time.
class TZLibInflater {
public:
    TZLibInflater();
    ~TZLibInflater();
    TZLibInflater(const TZLibInflater &) = delete;
    TZLibInflater &operator=(const TZLibInflater &) = delete;

    // As TMyZLibCompressor::gzipDecompress.
    bool inflate(const QByteArray &in, QByteArray &out,
                 qint64 maxOutputSize = TMyZLibCompressor::DefaultMaxOutputSize, qint64 expectedSize = 0);
    // Streams inflated on the kept state, and times the state had to be set up (once, unless
    // the library failed): for tests.
    int streamsInflated() const { return fStreams; }
    int statesMade() const { return fStatesMade; }

private:
    std::unique_ptr<z_stream_s> fStream;
    bool fReady = false; // fStream holds a set-up state
    int fStreams = 0;
    int fStatesMade = 0;
};
