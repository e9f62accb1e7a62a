// labels: unit
#include "foundation/net/mysocketbase.h"
#include "foundation/net/peerbounds.h"
#include "foundation/net/wire.h"

#include <QTest>

#include <limits>
#include <memory>

// The wire reader and writer on both kinds of source. The expected bytes are written out by
// hand here, never with the code under test.
namespace {

using Failure = TWireReader::Failure;

// A socket whose input buffer the test fills directly: the reader's socket path without a
// connection. Its thread never runs, so a read that lacks bytes fails at once.
class TFedSocket : public TMySocketBase {
public:
    explicit TFedSocket(const QByteArray &input) {
        fConnected = true;
        appendInput(input);
    }
};

// The same bytes behind either source; remaining() says what a failed read left unread.
struct Source {
    Source(bool socket, const QByteArray &bytes) {
        if (socket) {
            fSocket = std::make_unique<TFedSocket>(bytes);
            fSource = std::make_unique<TSocketWireSource>(*fSocket);
        } else {
            fSource = std::make_unique<TBufferWireSource>(bytes);
        }
    }
    qint64 remaining() const {
        return fSocket ? fSocket->bufferedBytes() : static_cast<TBufferWireSource &>(*fSource).remaining();
    }
    std::unique_ptr<TFedSocket> fSocket;
    std::unique_ptr<TWireSource> fSource;
};

void addSourceRows(const char *name) {
    QTest::addColumn<bool>("socket");
    QTest::newRow(qPrintable(QStringLiteral("%1, buffer").arg(name))) << false;
    QTest::newRow(qPrintable(QStringLiteral("%1, socket").arg(name))) << true;
}

} // namespace

Q_DECLARE_METATYPE(TByteOrder)
Q_DECLARE_METATYPE(TWireReader::Failure)

class TstWire : public QObject {
    Q_OBJECT
private slots:
    void codecFollowsByteOrder_data();
    void codecFollowsByteOrder();
    void readsIntegersOrFailsOnShortInput_data();
    void readsIntegersOrFailsOnShortInput();
    void checksBlockLengthBeforeReading_data();
    void checksBlockLengthBeforeReading();
    void writerBuildsOneMessage();
    void textsAreUtf16LittleEndianWithoutMark();
};

void TstWire::codecFollowsByteOrder_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<TByteOrder>("order");
    QTest::addColumn<QByteArray>("wire");
    const auto big = TByteOrder::BigEndian, little = TByteOrder::LittleEndian;
    QTest::newRow("int32 big") << 4 << qint64(0x01020304) << big << QByteArray::fromHex("01020304");
    QTest::newRow("int32 little") << 4 << qint64(0x01020304) << little << QByteArray::fromHex("04030201");
    QTest::newRow("int32 -2 big") << 4 << qint64(-2) << big << QByteArray::fromHex("fffffffe");
    QTest::newRow("int32 smallest little")
        << 4 << qint64(std::numeric_limits<qint32>::min()) << little << QByteArray::fromHex("00000080");
    QTest::newRow("int64 big") << 8 << qint64(0x0102030405060708) << big
                               << QByteArray::fromHex("0102030405060708");
    QTest::newRow("int64 little") << 8 << qint64(0x0102030405060708) << little
                                  << QByteArray::fromHex("0807060504030201");
    QTest::newRow("int64 -256 little")
        << 8 << qint64(-256) << little << QByteArray::fromHex("00ffffffffffffff");
    QTest::newRow("int64 largest big")
        << 8 << std::numeric_limits<qint64>::max() << big << QByteArray::fromHex("7fffffffffffffff");
}

// The codec, the socket's swap-flag helpers (swap = big-endian) and the writer agree byte for
// byte.
void TstWire::codecFollowsByteOrder() {
    QFETCH(int, width);
    QFETCH(qint64, value);
    QFETCH(TByteOrder, order);
    QFETCH(QByteArray, wire);
    const bool swap = order == TByteOrder::BigEndian;
    if (width == 4) {
        QCOMPARE(TWireCodec::encodeInt32(qint32(value), order), wire);
        QCOMPARE(qint64(TWireCodec::decodeInt32(wire.constData(), order)), value);
        QCOMPARE(TMySocketBase::encodeInt32(qint32(value), swap), wire);
        QCOMPARE(qint64(TMySocketBase::decodeInt32(wire, swap)), value);
        QCOMPARE(TWireWriter(order).int32(qint32(value)).data(), wire);
    } else {
        QCOMPARE(TWireCodec::encodeInt64(value, order), wire);
        QCOMPARE(TWireCodec::decodeInt64(wire.constData(), order), value);
        QCOMPARE(TMySocketBase::encodeInt64(value, swap), wire);
        QCOMPARE(TMySocketBase::decodeInt64(wire, swap), value);
        QCOMPARE(TWireWriter(order).int64(value).data(), wire);
    }
}

void TstWire::readsIntegersOrFailsOnShortInput_data() {
    addSourceRows("integers");
}

void TstWire::readsIntegersOrFailsOnShortInput() {
    QFETCH(bool, socket);
    Source source(socket, QByteArray::fromHex("0000000a"
                                              "0b00000000000000"
                                              "ffffff"));
    TWireReader big(*source.fSource, TByteOrder::BigEndian);
    qint32 i32 = 0;
    QVERIFY(big.readInt32(i32));
    QCOMPARE(i32, 10);
    TWireReader little(*source.fSource, TByteOrder::LittleEndian);
    qint64 i64 = 0;
    QVERIFY(little.readInt64(i64));
    QCOMPARE(i64, qint64(11));
    QCOMPARE(little.failure(), Failure::None);

    // Three bytes left: neither integer can be read, the value stays and nothing is taken.
    i32 = 77;
    QVERIFY(!little.readInt32(i32));
    QCOMPARE(little.failure(), Failure::Read);
    QCOMPARE(i32, 77);
    QVERIFY(!big.readInt64(i64));
    QCOMPARE(big.failure(), Failure::Read);
    QCOMPARE(i64, qint64(11));
    QCOMPARE(source.remaining(), qint64(3));
}

void TstWire::checksBlockLengthBeforeReading_data() {
    QTest::addColumn<bool>("socket");
    QTest::addColumn<int>("width"); // of the length field
    QTest::addColumn<TByteOrder>("order");
    QTest::addColumn<qint64>("minLength");
    QTest::addColumn<qint64>("maxLength");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("following"); // block bytes present after the length
    QTest::addColumn<Failure>("failure");

    const auto big = TByteOrder::BigEndian, little = TByteOrder::LittleEndian;
    const qint64 max = 16;
    struct Row {
        const char *name;
        int width;
        TByteOrder order;
        qint64 minLength, maxLength, length;
        int following;
        Failure failure;
    };
    const Row rows[] = {
        {"-1", 4, big, 0, max, -1, 40, Failure::BadLength},
        {"0", 4, big, 0, max, 0, 40, Failure::None},
        {"max", 4, big, 0, max, max, 40, Failure::None},
        {"max+1", 4, big, 0, max, max + 1, 40, Failure::BadLength},
        {"0 below a minimum of 1", 4, little, 1, max, 0, 40, Failure::BadLength},
        {"int32 smallest", 4, little, 0, max, std::numeric_limits<qint32>::min(), 40, Failure::BadLength},
        {"block cut short", 4, big, 0, max, 10, 9, Failure::Read},
        {"64: -1", 8, little, 0, max, -1, 40, Failure::BadLength},
        {"64: 0", 8, little, 0, max, 0, 40, Failure::None},
        {"64: max", 8, little, 0, max, max, 40, Failure::None},
        {"64: max+1", 8, little, 0, max, max + 1, 40, Failure::BadLength},
        {"64: smallest", 8, big, 0, max, std::numeric_limits<qint64>::min(), 40, Failure::BadLength},
        {"64: over the peer bound although the caller allows it", 8, big, 0,
         std::numeric_limits<qint64>::max(), PeerBounds::MaxBlock + 1, 40, Failure::BadLength},
        {"64: block cut short", 8, little, 0, max, 3, 0, Failure::Read},
        // Width 0: a length the caller has read itself, checked against the peer bound only.
        {"known: 5", 0, big, 0, 0, 5, 40, Failure::None},
        {"known: -1", 0, big, 0, 0, -1, 40, Failure::BadLength},
        {"known: peer bound + 1", 0, big, 0, 0, PeerBounds::MaxBlock + 1, 40, Failure::BadLength},
        {"known: block cut short", 0, big, 0, 0, 10, 9, Failure::Read},
    };
    for (bool socket : {false, true}) {
        for (const Row &row : rows) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(row.name, socket ? "socket" : "buffer")))
                << socket << row.width << row.order << row.minLength << row.maxLength << row.length
                << row.following << row.failure;
        }
    }
}

// A length outside the bounds fails before anything of its block is read or allocated; a
// length within them reads exactly the block and leaves what follows.
void TstWire::checksBlockLengthBeforeReading() {
    QFETCH(bool, socket);
    QFETCH(int, width);
    QFETCH(TByteOrder, order);
    QFETCH(qint64, minLength);
    QFETCH(qint64, maxLength);
    QFETCH(qint64, length);
    QFETCH(int, following);
    QFETCH(Failure, failure);

    QByteArray block(following, Qt::Uninitialized);
    for (int i = 0; i < following; ++i)
        block[i] = char('a' + i % 26);
    QByteArray header;
    if (width == 4)
        header = TWireCodec::encodeInt32(qint32(length), order);
    else if (width == 8)
        header = TWireCodec::encodeInt64(length, order);
    Source source(socket, header + block);
    TWireReader reader(*source.fSource, order);

    QByteArray out = "stale";
    bool ok;
    if (width == 4)
        ok = reader.readBlock32(out, minLength, maxLength);
    else if (width == 8)
        ok = reader.readBlock64(out, minLength, maxLength);
    else
        ok = reader.readBlock(length, out);
    QCOMPARE(ok, failure == Failure::None);
    QCOMPARE(reader.failure(), failure);
    if (ok) {
        QCOMPARE(out, block.left(int(length)));
        QCOMPARE(source.remaining(), qint64(following - length));
    } else {
        QVERIFY(out.isEmpty());
        // Only the length itself was taken.
        QCOMPARE(source.remaining(), qint64(following));
    }
}

// One step of an exchange goes out as one write, in the exchange's byte order.
void TstWire::writerBuildsOneMessage() {
    QCOMPARE(TWireWriter(TByteOrder::BigEndian).int32(1).block32("ab").data(), QByteArray::fromHex("00000001"
                                                                                                   "00000002"
                                                                                                   "6162"));
    QCOMPARE(TWireWriter(TByteOrder::LittleEndian).block64("xyz").int32(-1).data(),
             QByteArray::fromHex("0300000000000000"
                                 "78797a"
                                 "ffffffff"));
    QCOMPARE(TWireWriter(TByteOrder::BigEndian).block64(QByteArray()).bytes("!").data(),
             QByteArray::fromHex("0000000000000000"
                                 "21"));

    // Read back over a buffer, the blocks come out as they went in.
    TBufferWireSource source(TWireWriter(TByteOrder::LittleEndian).block32("one").block64("two").data());
    TWireReader reader(source, TByteOrder::LittleEndian);
    QByteArray one, two;
    QVERIFY(reader.readBlock32(one, 0, 3));
    QVERIFY(reader.readBlock64(two, 3, 3));
    QCOMPARE(one + two, QByteArray("onetwo"));
    QVERIFY(source.atEnd());
}

void TstWire::textsAreUtf16LittleEndianWithoutMark() {
    // "Zürich", a euro sign and a character outside the basic plane (a surrogate pair).
    const QString text = QStringLiteral("Z\u00fcrich \u20ac") + QString::fromUcs4(U"\U0001F600");
    const QByteArray units = QByteArray::fromHex("5a00fc0072006900630068002000ac203dd800de");
    const QByteArray wire = TWireWriter(TByteOrder::BigEndian).utf16Text32(text).data();
    QCOMPARE(wire, QByteArray::fromHex("00000014") + units);

    TBufferWireSource source(wire + TWireWriter(TByteOrder::BigEndian).utf16Text32(QString()).data());
    TWireReader reader(source, TByteOrder::BigEndian);
    QString read;
    QVERIFY(reader.readUtf16Text32(read, 20));
    QCOMPARE(read, text);
    read = "stale";
    QVERIFY(reader.readUtf16Text32(read, 20));
    QVERIFY(read.isEmpty());

    // A text longer than the caller allows is refused by its length.
    TBufferWireSource tooLong(wire);
    TWireReader bounded(tooLong, TByteOrder::BigEndian);
    QVERIFY(!bounded.readUtf16Text32(read, 19));
    QCOMPARE(bounded.failure(), Failure::BadLength);
}

QTEST_GUILESS_MAIN(TstWire)
#include "tst_wire.moc"
