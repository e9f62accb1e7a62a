// labels: unit
#include <QtTest>

#include "foundation/crypto/myencryption.h"
#include "foundation/net/msgtransportthread.h"
#include "framedpeer.h"

#include <QRandomGenerator>
#include <limits>
#include <zlib.h>

// The frame and record layer of the length-framed transport on plain bytes. The fixtures are
// written byte by byte here, not with the code under test.
namespace {

// Little-endian 32-bit encoding built byte by byte: le32(0x01020304) gives bytes 04 03 02 01. The
// cast to quint32 writes a negative value as its two's-complement bytes, so le32(-1) is ff ff ff
// ff.
QByteArray le32(qint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((quint32(v) >> (8 * i)) & 0xff));
    return b;
}
// Same as le32 over eight bytes, used for record lengths. The cast to quint64 lets the malformed
// rows write a length of -1 as eight ff bytes.
QByteArray le64(qint64 v) {
    QByteArray b;
    for (int i = 0; i < 8; ++i)
        b.append(char((quint64(v) >> (8 * i)) & 0xff));
    return b;
}
// Big-endian 64-bit encoding, most significant byte first, used for frame headers:
// be64(0x0102030405060708) gives bytes 01 02 03 04 05 06 07 08.
QByteArray be64(qint64 v) {
    QByteArray b;
    for (int i = 7; i >= 0; --i)
        b.append(char((quint64(v) >> (8 * i)) & 0xff));
    return b;
}
// Record layout: a 4-byte little-endian code, an 8-byte little-endian data length, then the data.
// For example, record(5, "hello") is 4 + 8 + 5 = 17 bytes.
QByteArray record(qint32 code, const QByteArray &data) {
    return le32(code) + le64(data.size()) + data;
}
// Only the 12 header bytes, so a test can claim any length, including negative or oversized ones,
// without sending the data.
QByteArray recordHeader(qint32 code, qint64 length) {
    return le32(code) + le64(length);
}

// compressBound gives a buffer large enough for any input. compress2 overwrites size with the real
// output length, and the resize keeps just those bytes.
QByteArray zlibOf(const QByteArray &plain) {
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(plain.constData()), uLong(plain.size()), Z_DEFAULT_COMPRESSION);
    out.resize(int(size));
    return out;
}
// An 8-byte big-endian payload length, then the payload. An empty payload gives eight zero bytes,
// which the stream parser counts as a keep-alive.
QByteArray frame(const QByteArray &payload) {
    return be64(payload.size()) + payload;
}

// Records in the order they were taken, with codes and data kept in parallel lists.
struct Taken {
    QList<int> codes;
    QList<QByteArray> data;
};

} // namespace

class TestFramedWire : public QObject {
    Q_OBJECT
private slots:
    // The second row has eight distinct bytes, so any byte swap shows. The negative row must also
    // round-trip through decode unchanged.
    void frameHeaderIsBigEndian_data() {
        QTest::addColumn<qint64>("length");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("bytes 01..08") << qint64(0x0102030405060708);
        QTest::newRow("limit") << TFramedWire::MaxFrameLength;
        QTest::newRow("negative") << qint64(-2);
    }
    void frameHeaderIsBigEndian() {
        QFETCH(qint64, length);
        // Checks both directions against the hand-written big-endian bytes.
        QCOMPARE(TFramedWire::encodeFrameHeader(length), be64(length));
        QCOMPARE(TFramedWire::decodeFrameHeader(be64(length)), length);
    }

    void checksFrameLength_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("result");
        // A zero length is accepted: it is the keep-alive frame.
        QTest::newRow("keep-alive") << qint64(0) << int(TFramedWire::Ok);
        QTest::newRow("one byte") << qint64(1) << int(TFramedWire::Ok);
        // The protocol's number, written out: the named bound must not drift from it.
        QTest::newRow("limit") << qint64(104857600) << int(TFramedWire::Ok);
        // One past the limit is refused, and so are -1 and both extremes of qint64.
        QTest::newRow("limit+1") << qint64(104857601) << int(TFramedWire::FrameTooLong);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << int(TFramedWire::FrameTooLong);
        QTest::newRow("-1") << qint64(-1) << int(TFramedWire::FrameTooLong);
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << int(TFramedWire::FrameTooLong);
    }
    void checksFrameLength() {
        QFETCH(qint64, length);
        QFETCH(int, result);
        QCOMPARE(int(TFramedWire::checkFrameLength(length)), result);
    }

    void recordLayoutIsLittleEndian() {
        QByteArray buffer;
        TFramedWire::appendRecord(buffer, 0x01020304, "ab");
        TFramedWire::appendRecord(buffer, -1, QByteArray());
        // Expected bytes: code 0x01020304 little-endian, a length of 2 over eight bytes, then
        // "ab". The second record is code -1 as ff bytes with a zero length and no data.
        QCOMPARE(buffer, QByteArray::fromHex("04030201"
                                             "0200000000000000"
                                             "6162"
                                             "ffffffff"
                                             "0000000000000000"));
    }

    // Chunks are appended one after the other; after each, every complete record is taken.
    void takesRecordsAcrossChunks_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QList<QByteArray>>("data");
        QTest::addColumn<bool>("malformed");

        // r1 is 17 bytes (a 12-byte header plus 5) and r2 is 18 bytes; the cut points below are
        // chosen against these sizes.
        const QByteArray r1 = record(5, "hello");
        const QByteArray r2 = record(-7, "world!");
        QTest::newRow("two records in one chunk") << QList<QByteArray>{r1 + r2} << QList<int>{5, -7}
                                                  << QList<QByteArray>{"hello", "world!"} << false;
        // Cutting at 5 splits r1's 12-byte header, so the first chunk holds no complete record.
        QTest::newRow("header split") << QList<QByteArray>{r1.left(5), r1.mid(5)} << QList<int>{5}
                                      << QList<QByteArray>{"hello"} << false;
        // Cutting r1 at 14 leaves three of its five data bytes for the second chunk. That chunk
        // also carries the first byte of r2's header, which the third chunk completes.
        QTest::newRow("data split") << QList<QByteArray>{r1.left(14), r1.mid(14) + r2.left(1), r2.mid(1)}
                                    << QList<int>{5, -7} << QList<QByteArray>{"hello", "world!"} << false;
        QTest::newRow("empty data") << QList<QByteArray>{record(9, QByteArray())} << QList<int>{9}
                                    << QList<QByteArray>{QByteArray()} << false;
        // The second header announces 10 bytes but only 3 follow. So only r1 is taken, and the
        // rest waits without the buffer being malformed.
        QTest::newRow("data never completes") << QList<QByteArray>{r1 + recordHeader(1, 10) + "abc"}
                                              << QList<int>{5} << QList<QByteArray>{"hello"} << false;
        // A length equal to MaxRecordLength is legal, so the buffer waits for the data instead of
        // failing.
        QTest::newRow("length at the bound waits")
            << QList<QByteArray>{recordHeader(1, TFramedWire::MaxRecordLength)} << QList<int>{}
            << QList<QByteArray>{} << false;
        QTest::newRow("negative length")
            << QList<QByteArray>{r1 + recordHeader(1, -1)} << QList<int>{} << QList<QByteArray>{} << true;
        QTest::newRow("smallest length")
            << QList<QByteArray>{recordHeader(1, std::numeric_limits<qint64>::min())} << QList<int>{}
            << QList<QByteArray>{} << true;
        QTest::newRow("length over the bound")
            << QList<QByteArray>{recordHeader(1, TFramedWire::MaxRecordLength + 1)} << QList<int>{}
            << QList<QByteArray>{} << true;
        // r1 cut at 13 leaves one data byte for the second chunk. That chunk completes r1 and adds
        // a bad header, yet r1 is never taken: the append that brings the bad header already
        // fails, before the take loop runs.
        QTest::newRow("bad header behind a partial record")
            << QList<QByteArray>{r1.left(13), r1.mid(13) + recordHeader(2, -5)} << QList<int>{}
            << QList<QByteArray>{} << true;
    }
    void takesRecordsAcrossChunks() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, codes);
        QFETCH(QList<QByteArray>, data);
        QFETCH(bool, malformed);

        TRecordBuffer buffer;
        Taken taken;
        bool appendFailed = false;
        for (const QByteArray &chunk : chunks) {
            // Once any append returns false, appendFailed stays true. The append is written first
            // so it runs even after an earlier failure.
            appendFailed = !buffer.append(chunk) || appendFailed;
            int code = 0;
            QByteArray bytes;
            // Drains every complete record after each chunk, so a record is taken as soon as it is
            // whole.
            while (buffer.take(code, bytes) == TRecordBuffer::Taken) {
                taken.codes << code;
                taken.data << bytes;
            }
        }
        QCOMPARE(taken.codes, codes);
        QCOMPARE(taken.data, data);
        QCOMPARE(appendFailed, malformed);
        QCOMPARE(buffer.isMalformed(), malformed);
        int code = 0;
        QByteArray bytes;
        if (malformed) {
            // A bad header poisons the buffer: nothing behind it is handed out, not even good records.
            QCOMPARE(buffer.take(code, bytes), TRecordBuffer::Malformed);
            // After the failure even a well-formed record is refused and the buffer holds 0 bytes,
            // so the failure cannot be undone by more input.
            QVERIFY(!buffer.append(record(1, "x")));
            QCOMPARE(buffer.size(), qint64(0));
        }
    }

    void incompleteRecordLeavesOutputsUntouched() {
        TRecordBuffer buffer;
        // 15 of the record's 17 bytes: the full header and 3 of the 6 data bytes.
        QVERIFY(buffer.append(record(3, "abcdef").left(15)));
        int code = 42;
        QByteArray data = "keep";
        // Incomplete must not write code or data; both keep their sentinel values, and all 15
        // bytes stay buffered.
        QCOMPARE(buffer.take(code, data), TRecordBuffer::Incomplete);
        QCOMPARE(code, 42);
        QCOMPARE(data, QByteArray("keep"));
        QCOMPARE(buffer.size(), qint64(15));
    }

    void refusesRecordFloodOverBound() {
        // A buffer bounded at 100 bytes. Each record is 12 + 38 = 50 bytes, so two records fill it
        // exactly.
        TRecordBuffer buffer(100);
        const QByteArray r = record(1, QByteArray(38, 'x')); // 50 bytes
        QVERIFY(buffer.append(r));
        QVERIFY(buffer.append(r));
        int code;
        QByteArray data;
        QCOMPARE(buffer.take(code, data), TRecordBuffer::Taken);
        // Taking one record frees 50 bytes, so a third append brings the buffer back to exactly
        // 100.
        QVERIFY(buffer.append(r)); // a reader that keeps up stays within the bound
        // One more byte would make 101. The append is refused, and the buffer is then malformed,
        // as the next take shows.
        QVERIFY(!buffer.append(QByteArray(1, 'y')));
        QCOMPARE(buffer.take(code, data), TRecordBuffer::Malformed);
    }

    // Many records of mixed sizes, cut at random points and taken while more arrive: checks that
    // compacting the buffer keeps every offset right.
    void takesManyRecordsInOrder() {
        // A fixed seed makes any failure reproducible.
        QRandomGenerator random(1234);
        QByteArray stream;
        QList<QByteArray> sent;
        for (int i = 0; i < 20000; ++i) {
            // Every hundredth record holds up to 69999 bytes and the rest under 40, so the large
            // records span many chunks.
            QByteArray data(int(random.bounded(i % 100 == 0 ? 70000 : 40)), Qt::Uninitialized);
            for (char &c : data)
                c = char(random.bounded(256));
            sent << data;
            stream += record(i, data);
        }
        TRecordBuffer buffer;
        int next = 0;
        for (int at = 0; at < stream.size();) {
            // Chunks of 1 to 29999 bytes, clipped at the end of the stream.
            const int len = qMin(int(random.bounded(1, 30000)), stream.size() - at);
            QVERIFY(buffer.append(stream.mid(at, len)));
            at += len;
            int code;
            QByteArray data;
            // Between 0 and 1999 takes per chunk, so records sometimes pile up and sometimes the
            // buffer is drained.
            const int takes = int(random.bounded(0, 2000));
            for (int t = 0; t < takes && buffer.take(code, data) == TRecordBuffer::Taken; ++t) {
                QCOMPARE(code, next);
                QCOMPARE(data, sent.at(next));
                ++next;
            }
        }
        int code;
        QByteArray data;
        // Drains what the last chunks left. Every record must then have come out in order, and the
        // buffer must be empty.
        while (buffer.take(code, data) == TRecordBuffer::Taken) {
            QCOMPARE(code, next);
            QCOMPARE(data, sent.at(next));
            ++next;
        }
        QCOMPARE(next, sent.size());
        QCOMPARE(buffer.size(), qint64(0));
    }

    void sealsAndOpensFrames_data() {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("plain") << false;
        QTest::newRow("enciphered") << true;
    }
    void sealsAndOpensFrames() {
        QFETCH(bool, withKey);
        // The plain row passes key 0, and its payload is then a bare zlib stream, as the check
        // below shows.
        const unsigned key = withKey ? TMyEncryption::addOpenSSLKey(QByteArray(32, 'k')) : 0;
        const QByteArray records = record(1, "one") + record(2, QByteArray(5000, 'z'));
        QByteArray payload;
        QCOMPARE(TFramedWire::sealFrame(records, key, payload), TFramedWire::Ok);
        // Decrypts in place to find a zlib header inside the envelope, then encrypts again so
        // openFrame is given an envelope.
        if (withKey) {
            QVERIFY(TMyEncryption::decryptData(key, payload));
            QCOMPARE(int(quint8(payload.at(0))), 0x78); // a zlib stream inside the envelope
            QVERIFY(TMyEncryption::encryptData(key, payload));
        } else {
            // Without a key the payload is the zlib stream itself, starting with the default-level
            // zlib header bytes.
            QCOMPARE(payload.left(2), QByteArray("\x78\x9c"));
        }
        QByteArray opened;
        QCOMPARE(TFramedWire::openFrame(payload, key, opened), TFramedWire::Ok);
        QCOMPARE(opened, records);
        // Keys added with addOpenSSLKey are removed again once the test is done.
        if (withKey)
            TMyEncryption::removeOpenSSLKey(key);
    }

    void reportsFramesThatDoNotOpen() {
        const unsigned key = TMyEncryption::addOpenSSLKey(QByteArray(32, 'a'));
        const unsigned otherKey = TMyEncryption::addOpenSSLKey(QByteArray(32, 'b'));
        const QByteArray packed = zlibOf(record(1, "secret"));
        // A wrong key passes the padding check now and then (no authentication tag); pick an
        // envelope on which it fails, as nearly every one does.
        QByteArray enveloped;
        // Each pass encrypts packed afresh and tries otherKey on a copy. The loop stops at the
        // first envelope otherKey fails on, and that envelope stays in enveloped.
        for (QByteArray probe;;) {
            enveloped = packed;
            QVERIFY(TMyEncryption::encryptData(key, enveloped));
            probe = enveloped;
            if (!TMyEncryption::decryptData(otherKey, probe))
                break;
        }
        // The "stale" value shows that a failed open clears the output.
        QByteArray opened = "stale";
        QCOMPARE(TFramedWire::openFrame(enveloped, otherKey, opened), TFramedWire::CipherFailed);
        QVERIFY(opened.isEmpty());
        // Nineteen arbitrary bytes also fail to decrypt under key, so the result is again
        // CipherFailed.
        QCOMPARE(TFramedWire::openFrame(QByteArray(19, 'x'), key, opened), TFramedWire::CipherFailed);
        // Without a key the envelope is taken for the zlib stream itself.
        QCOMPARE(TFramedWire::openFrame(enveloped, 0, opened), TFramedWire::CodecFailed);
        // Plain text and a zlib stream missing its last byte both give CodecFailed, while the
        // intact stream opens.
        QCOMPARE(TFramedWire::openFrame("not zlib at all", 0, opened), TFramedWire::CodecFailed);
        QCOMPARE(TFramedWire::openFrame(packed.left(packed.size() - 1), 0, opened), TFramedWire::CodecFailed);
        QCOMPARE(TFramedWire::openFrame(packed, 0, opened), TFramedWire::Ok);
        TMyEncryption::removeOpenSSLKey(key);
        TMyEncryption::removeOpenSSLKey(otherKey);
    }

    // A frame of some hundred kilobytes that would inflate beyond the bound is refused.
    void boundsInflationOfAFrame() {
        z_stream z{};
        // Builds a zlib stream of MaxOpenedFrameLength + 1 zero bytes, feeding the same 1 MiB of
        // zeros repeatedly. The test never holds the inflated data.
        QCOMPARE(deflateInit(&z, 9), Z_OK);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray packed;
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        const qint64 total = TFramedWire::MaxOpenedFrameLength + 1;
        for (qint64 fed = 0; fed < total;) {
            const int len = int(qMin<qint64>(zeros.size(), total - fed));
            fed += len;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            z.avail_in = uInt(len);
            // Only the last piece is fed with Z_FINISH, so the stream ends there.
            const int flush = fed == total ? Z_FINISH : Z_NO_FLUSH;
            // Reads output 64 KiB at a time until deflate leaves output space unused, so its
            // pending output for this input is all collected.
            do {
                z.next_out = reinterpret_cast<Bytef *>(chunk.data());
                z.avail_out = uInt(chunk.size());
                deflate(&z, flush);
                packed.append(chunk.constData(), chunk.size() - int(z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        // The zeros compress well enough that a frame under 1 MiB inflates to one byte past the
        // bound.
        QVERIFY(packed.size() < 1024 * 1024);
        QByteArray opened;
        QCOMPARE(TFramedWire::openFrame(packed, 0, opened), TFramedWire::CodecFailed);
        QVERIFY(opened.isEmpty());
    }

    void parsesAStreamFedByteByByte() {
        // Record 2 is split across frames: its first 7 bytes, part of its header, go in f1 and the
        // rest in f2. Records must therefore join across frame boundaries.
        const QByteArray f1 = frame(zlibOf(record(1, "ab") + record(2, "cde").left(7)));
        const QByteArray f2 = frame(zlibOf(record(2, "cde").mid(7)));
        // Three empty frames of eight zero bytes each sit around the data frames; they count as
        // keep-alives and yield no records.
        const QByteArray stream = be64(0) + f1 + be64(0) + be64(0) + f2;
        TFrameStreamParser parser;
        Taken taken;
        for (char c : stream) {
            // Every single-byte feed must return Ok, even mid-header.
            QCOMPARE(parser.feed(QByteArray(1, c)), TFramedWire::Ok);
            int code;
            QByteArray data;
            while (parser.takeRecord(code, data) == TRecordBuffer::Taken) {
                taken.codes << code;
                taken.data << data;
            }
        }
        QCOMPARE(taken.codes, (QList<int>{1, 2}));
        QCOMPARE(taken.data, (QList<QByteArray>{"ab", "cde"}));
        QCOMPARE(parser.keepAlives(), 3);
        QCOMPARE(parser.frames(), 2);
    }

    void streamFailuresAreFinal_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("result");
        const QByteArray good = frame(zlibOf(record(1, "ok")));
        // Each row puts a good frame before a bad one, so the good frame's record is already
        // buffered when the failure comes.
        QTest::newRow("limit+1, no payload sent")
            << good + be64(TFramedWire::MaxFrameLength + 1) << int(TFramedWire::FrameTooLong);
        QTest::newRow("negative frame length") << good + be64(-1) << int(TFramedWire::FrameTooLong);
        QTest::newRow("payload not zlib") << good + frame("garbage!") << int(TFramedWire::CodecFailed);
        QTest::newRow("negative record length")
            << good + frame(zlibOf(recordHeader(3, -1))) << int(TFramedWire::RecordMalformed);
    }
    void streamFailuresAreFinal() {
        QFETCH(QByteArray, stream);
        QFETCH(int, result);
        TFrameStreamParser parser;
        QCOMPARE(int(parser.feed(stream)), result);
        // A later good frame gets the same failure code back, because the parser stays failed.
        QCOMPARE(int(parser.feed(frame(zlibOf(record(2, "late"))))), result);
        int code;
        QByteArray data;
        // A bad record header poisons the record buffer, so even the earlier "ok" record cannot be
        // taken.
        if (result == TFramedWire::RecordMalformed) {
            QCOMPARE(parser.takeRecord(code, data), TRecordBuffer::Malformed);
        } else {
            // Records that arrived before the failure stay readable; nothing after it is taken.
            QCOMPARE(parser.takeRecord(code, data), TRecordBuffer::Taken);
            QCOMPARE(data, QByteArray("ok"));
            QCOMPARE(parser.takeRecord(code, data), TRecordBuffer::Incomplete);
        }
    }

    void acceptsAFrameOfExactlyTheLimit() {
        qint64 dataLength = 0;
        // The payload is exactly MaxFrameLength bytes and carries one record with code 7; the
        // record's data length comes back through dataLength.
        const QByteArray payload =
            TFramedPeer::storedStreamOfSize(TFramedWire::MaxFrameLength, 7, dataLength);
        QCOMPARE(qint64(payload.size()), TFramedWire::MaxFrameLength);
        TFrameStreamParser parser;
        // The header and the payload are fed in two separate calls.
        QCOMPARE(parser.feed(be64(payload.size())), TFramedWire::Ok);
        QCOMPARE(parser.feed(payload), TFramedWire::Ok);
        int code = 0;
        QByteArray data;
        QCOMPARE(parser.takeRecord(code, data), TRecordBuffer::Taken);
        QCOMPARE(code, 7);
        QCOMPARE(qint64(data.size()), dataLength);
    }
};

QTEST_GUILESS_MAIN(TestFramedWire)
#include "tst_framedwire.moc"
