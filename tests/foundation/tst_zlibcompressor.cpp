// labels: unit
#include <QtTest>

#include <zlib.h>

#include "foundation/util/myzlibcompressor.h"

namespace {
// A zlib stream of `size` zero bytes, made chunk by chunk so that the test never holds the
// inflated data itself.
QByteArray zeroStream(qint64 size) {
    z_stream s{};
    deflateInit(&s, Z_BEST_SPEED);
    const QByteArray chunk(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const int n = int(qMin<qint64>(left, chunk.size()));
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
        s.avail_in = uInt(n);
        do {
            s.next_out = reinterpret_cast<Bytef *>(buffer);
            s.avail_out = sizeof buffer;
            deflate(&s, flush);
            out.append(buffer, int(sizeof buffer - s.avail_out));
        } while (s.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    return out;
}

// What zlib itself makes of a stream: the inflated bytes, or a null array where it fails or
// gives nothing (an inflater refuses a stream of empty data).
QByteArray zlibVerdict(const QByteArray &stream, int room) {
    QByteArray out(room, Qt::Uninitialized);
    uLongf size = uLongf(room);
    uLong used = uLong(stream.size());
    const int rc = uncompress2(reinterpret_cast<Bytef *>(out.data()), &size,
                               reinterpret_cast<const Bytef *>(stream.constData()), &used);
    if (rc != Z_OK || size == 0)
        return QByteArray();
    out.resize(int(size));
    return out;
}

QByteArray sampleData() {
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data.append(QByteArray::number(i * 7919 % 1000)).append(char(i & 0xFF));
    return data;
}
} // namespace

class TestZLibCompressor : public QObject {
    Q_OBJECT
private slots:
    void writesBareZlibStream() {
        QByteArray out;
        QVERIFY(TMyZLibCompressor::gzipCompress("abc", out, -1));
        QVERIFY(out.size() > 6);
        // Header 78 9C right at the start (no length prefix, no gzip header) and the Adler-32
        // of the input, big-endian, as the trailer.
        QCOMPARE(out.left(2), QByteArray::fromHex("789c"));
        const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>("abc"), 3);
        QCOMPARE(quint32(qFromBigEndian<quint32>(out.constData() + out.size() - 4)), quint32(adler));
        QByteArray back;
        QVERIFY(TMyZLibCompressor::gzipDecompress(out, back));
        QCOMPARE(back, QByteArray("abc"));
    }

    void roundTrips_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("level");
        QTest::newRow("one byte, default") << QByteArray("x") << -1;
        QTest::newRow("stored, level 0") << sampleData() << 0;
        QTest::newRow("fastest") << sampleData() << 1;
        QTest::newRow("best") << sampleData() << 9;
        QTest::newRow("binary, default") << QByteArray::fromHex("00ff00ff7f80fe01") << -1;
        // 4 MiB of zeros inflate from a few kilobytes: the output must grow far past the input.
        QTest::newRow("ratio over 1000") << QByteArray(4 << 20, '\0') << -1;
    }
    void roundTrips() {
        QFETCH(QByteArray, data);
        QFETCH(int, level);
        QByteArray packed, unpacked;
        QVERIFY(TMyZLibCompressor::gzipCompress(data, packed, level));
        QVERIFY(!packed.isEmpty());
        QVERIFY(TMyZLibCompressor::gzipDecompress(packed, unpacked));
        QCOMPARE(unpacked.size(), data.size());
        QVERIFY(unpacked == data);
    }

    void compressesEmptyToEmpty() {
        QByteArray out("stale");
        QVERIFY(TMyZLibCompressor::gzipCompress(QByteArray(), out, -1));
        QVERIFY(out.isEmpty());
        out = "stale";
        QVERIFY(TMyZLibCompressor::gzipCompress(QByteArray(""), out, 9));
        QVERIFY(out.isEmpty());
    }

    void refusesInvalidLevel() {
        QByteArray out("stale");
        QVERIFY(!TMyZLibCompressor::gzipCompress("abc", out, 10));
        QVERIFY(out.isEmpty());
    }

    void rejectsBadStreams_data() {
        QTest::addColumn<QByteArray>("stream");
        QByteArray good;
        TMyZLibCompressor::gzipCompress(sampleData(), good, -1);
        QByteArray emptyData; // a valid stream of zero bytes
        {
            uLongf len = 64;
            emptyData.resize(int(len));
            compress2(reinterpret_cast<Bytef *>(emptyData.data()), &len, reinterpret_cast<const Bytef *>(""),
                      0, -1);
            emptyData.resize(int(len));
        }
        QByteArray badHeader = good;
        badHeader[0] = char(0x79);
        QByteArray badData = good;
        badData[good.size() / 2] = char(badData[good.size() / 2] ^ 0x5A);
        QByteArray badChecksum = good;
        badChecksum[good.size() - 1] = char(badChecksum[good.size() - 1] ^ 1);
        QByteArray gzip = QByteArray::fromHex("1f8b0800000000000203"
                                              "4b4c4a0600c241243503000000"); // gzip of "abc"

        QTest::newRow("null") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("header only") << good.left(2);
        QTest::newRow("truncated in the data") << good.left(good.size() / 2);
        QTest::newRow("truncated trailer") << good.left(good.size() - 1);
        QTest::newRow("bad header") << badHeader;
        QTest::newRow("damaged data") << badData;
        QTest::newRow("wrong adler-32") << badChecksum;
        QTest::newRow("gzip format") << gzip;
        QTest::newRow("stream of empty data") << emptyData;
        QTest::newRow("plain text") << QByteArray("not a zlib stream at all");
    }
    void rejectsBadStreams() {
        QFETCH(QByteArray, stream);
        QByteArray out("stale");
        QVERIFY(!TMyZLibCompressor::gzipDecompress(stream, out));
        QVERIFY(out.isEmpty());
    }

    void enforcesOutputBound_data() {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("ok");
        // The stream inflates to exactly 100000 bytes. The expected-size hint only sizes the
        // first buffer: it never lets output past the bound nor changes the result.
        QTest::newRow("exactly the size") << qint64(100000) << qint64(0) << true;
        QTest::newRow("one byte short") << qint64(99999) << qint64(0) << false;
        QTest::newRow("far below") << qint64(10) << qint64(0) << false;
        QTest::newRow("zero") << qint64(0) << qint64(0) << false;
        QTest::newRow("negative") << qint64(-1) << qint64(0) << false;
        QTest::newRow("beyond any byte array") << (qint64(1) << 40) << qint64(0) << true;
        QTest::newRow("exact hint") << qint64(100000) << qint64(100000) << true;
        QTest::newRow("hint too small") << qint64(200000) << qint64(1000) << true;
        QTest::newRow("hint past a short bound") << qint64(99999) << qint64(1 << 20) << false;
        QTest::newRow("negative hint") << qint64(100000) << qint64(-5) << true;
    }
    void enforcesOutputBound() {
        QFETCH(qint64, bound);
        QFETCH(qint64, expected);
        QFETCH(bool, ok);
        const QByteArray stream = zeroStream(100000);
        QByteArray out("stale");
        QCOMPARE(TMyZLibCompressor::gzipDecompress(stream, out, bound, expected), ok);
        QCOMPARE(out.size(), ok ? 100000 : 0);
    }

    // A kept inflater gives what a one-off inflate gives, stream after stream, bad ones among
    // them, on the one state it made at the start.
    void keptInflaterInflatesEachStreamAfresh() {
        QByteArray good;
        QVERIFY(TMyZLibCompressor::gzipCompress(sampleData(), good, -1));
        QByteArray small;
        QVERIFY(TMyZLibCompressor::gzipCompress("abc", small, -1));
        QByteArray damaged = good;
        damaged[good.size() / 2] = char(damaged[good.size() / 2] ^ 0x55);
        const QByteArray big = zeroStream(100000);
        struct Case {
            QByteArray stream;
            qint64 bound;
        };
        const QList<Case> cases{{good, TMyZLibCompressor::DefaultMaxOutputSize},
                                {good.left(good.size() / 2), TMyZLibCompressor::DefaultMaxOutputSize},
                                {small, TMyZLibCompressor::DefaultMaxOutputSize},
                                {damaged, TMyZLibCompressor::DefaultMaxOutputSize},
                                {big, 99999},
                                {good, TMyZLibCompressor::DefaultMaxOutputSize},
                                {big, 100000},
                                {QByteArray("not a zlib stream"), TMyZLibCompressor::DefaultMaxOutputSize},
                                {small, TMyZLibCompressor::DefaultMaxOutputSize}};
        TZLibInflater inflater;
        QByteArray kept;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < cases.size(); ++i) {
                QByteArray once;
                const bool expected =
                    TMyZLibCompressor::gzipDecompress(cases[i].stream, once, cases[i].bound);
                QCOMPARE(inflater.inflate(cases[i].stream, kept, cases[i].bound), expected);
                QCOMPARE(kept, once);
            }
        }
        QCOMPARE(inflater.streamsInflated(), 3 * int(cases.size()));
        QCOMPARE(inflater.statesMade(), 1);
    }

    // The checksum of the output is the trailer's, whatever the length (whole 32-byte blocks,
    // a rest, runs beyond the 5552 bytes between reductions) and whatever the bytes (all 0xff
    // gives the largest sums); any one bit of the trailer changed fails the stream.
    void checksumOfEveryLength_data() {
        QTest::addColumn<QByteArray>("data");
        QRandomGenerator rng(20261215);
        const auto random = [&rng](int size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char &c : bytes)
                c = char(rng.bounded(256));
            return bytes;
        };
        for (const int size :
             {1, 31, 32, 33, 63, 64, 65, 95, 5535, 5551, 5552, 5553, 5584, 11104, 11105, 100003})
            QTest::newRow(qPrintable(QStringLiteral("random %1").arg(size))) << random(size);
        for (const int size : {64, 5552, 5583, 5584, 1 << 20, (1 << 20) + 7})
            QTest::newRow(qPrintable(QStringLiteral("all 0xff %1").arg(size))) << QByteArray(size, '\xff');
        QTest::newRow("screen-like rows") << QByteArray(3 * 1920 * 64, '\x30') + random(3 * 1920 * 16);
    }
    void checksumOfEveryLength() {
        QFETCH(QByteArray, data);
        QByteArray stream;
        QVERIFY(TMyZLibCompressor::gzipCompress(data, stream, 6));
        TZLibInflater inflater;
        QByteArray out;
        QVERIFY(inflater.inflate(stream, out));
        QCOMPARE(out, data);
        for (int bit = 0; bit < 32; ++bit) {
            QByteArray wrong = stream;
            wrong[wrong.size() - 4 + bit / 8] = char(wrong[wrong.size() - 4 + bit / 8] ^ (1 << (bit % 8)));
            QVERIFY2(!inflater.inflate(wrong, out), qPrintable(QStringLiteral("bit %1").arg(bit)));
        }
        // Bytes after the trailer are left alone, as zlib leaves them.
        QVERIFY(inflater.inflate(stream + QByteArray("tail"), out));
        QCOMPARE(out, data);
    }

    // The inflater agrees with zlib on every two-byte header in front of a stream's body,
    // and on every cut and every changed bit of a small stream.
    void agreesWithZlibOnHeadersCutsAndBits() {
        QByteArray stream;
        QVERIFY(TMyZLibCompressor::gzipCompress(QByteArray("a screen tile, a screen tile, a screen tile"),
                                                stream, 9));
        TZLibInflater inflater;
        QByteArray out;
        const auto agrees = [&](const QByteArray &candidate) {
            const QByteArray expected = zlibVerdict(candidate, 4096);
            const bool ok = inflater.inflate(candidate, out);
            return ok == !expected.isNull() && out == expected;
        };
        int accepted = 0;
        for (int header = 0; header < 0x10000; ++header) {
            QByteArray candidate = stream;
            candidate[0] = char(header >> 8);
            candidate[1] = char(header & 0xff);
            QVERIFY2(agrees(candidate), qPrintable(QString::number(header, 16)));
            accepted += out.isEmpty() ? 0 : 1;
        }
        QVERIFY(accepted > 0); // windows of 256 bytes to 32 KiB, with the check bits right
        for (int size = 0; size <= stream.size(); ++size)
            QVERIFY2(agrees(stream.left(size)), qPrintable(QStringLiteral("cut at %1").arg(size)));
        for (int bit = 0; bit < stream.size() * 8; ++bit) {
            QByteArray changed = stream;
            changed[bit / 8] = char(changed[bit / 8] ^ (1 << (bit % 8)));
            QVERIFY2(agrees(changed), qPrintable(QStringLiteral("bit %1").arg(bit)));
        }
    }

    void defaultBoundStopsHugeOutput() {
        // A stream of a few hundred kilobytes that would inflate to 1 MiB past the documented default.
        const QByteArray bomb = zeroStream(TMyZLibCompressor::DefaultMaxOutputSize + (1 << 20));
        QVERIFY2(bomb.size() < 4 << 20, QByteArray::number(bomb.size()));
        QByteArray out;
        QVERIFY(!TMyZLibCompressor::gzipDecompress(bomb, out));
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestZLibCompressor)
#include "tst_zlibcompressor.moc"
