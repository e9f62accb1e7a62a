// labels: unit
// The screen channel on plain bytes: the message loop over a byte source, and the frame-block
// walker drawing into a frame that is never shown; the ping-echo link-speed rule; the message
// queues.

#include "connections/manager/connectionmanager.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/tickcount.h"
#include "hostscreen.h"
#include "peerwire.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/renderinputloop.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/renderframe.h"

#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int W = 320;
constexpr int H = 200;

QImage rgb(const QImage &image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// A frame, a walker drawing into it, and the reference picture the blocks are cut from.
struct TWalkFixture {
    TRenderFrame frame;
    TFrameWalker walker{&frame};
    QImage reference = THostScreen::desktopImage(W, H, 7);

    int walk(const QByteArray &block) { return walker.walk(block); }
};

QByteArray bmpRecord(const QImage &tile, const QRect &r, int bpp, quint16 hostW = W, quint16 hostH = H) {
    return THostScreen::record(0, r, hostW, hostH, 0, THostScreen::zlib(THostScreen::bmp(tile, bpp)));
}

// Draws tile into picture at its own size, replacing the pixels (as the frame does).
void drawAt(QImage &picture, const QImage &tile, const QPoint &at) {
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(at, tile.convertToFormat(QImage::Format_RGB32));
}

QImage cursorShape() {
    QImage shape(16, 16, QImage::Format_ARGB32);
    shape.fill(qRgba(255, 0, 0, 200));
    return shape;
}

// --- The message loop on plain bytes ---

QByteArray be32(qint32 v) {
    return PeerWire::int32(v, PeerWire::BigEndian);
}

// The loop's stand-in envelope: "sealed:" and the plain bytes. Anything else does not open.
const QByteArray SealMark = "sealed:";
QByteArray seal(const QByteArray &plain) {
    return SealMark + plain;
}
bool unseal(QByteArray &data) {
    if (!data.startsWith(SealMark))
        return false;
    data.remove(0, SealMark.size());
    return true;
}

// code, length, bytes.
QByteArray block(qint32 code, const QByteArray &bytes) {
    return be32(code) + be32(bytes.size()) + bytes;
}

QByteArray message(qint32 code) {
    TMyMessage m;
    m.fCode = code;
    QByteArray bytes;
    m.serialize(bytes);
    return bytes;
}

// Counts what the channel hands to its surface.
class TRecordingTarget : public TRenderTarget {
public:
    int tiles = 0;
    int nullTiles = 0;
    int monitorLists = 0;
    int hostSizeChanges = 0;
    QSize hostSize;
    bool changeHostSize(qint32 w, qint32 h) override {
        hostSize = QSize(w, h);
        ++hostSizeChanges;
        return true;
    }
    void renderIt(const QImage &tile, const QRect &) override {
        ++tiles;
        nullTiles += tile.isNull() ? 1 : 0;
        outsideBlock += openBlocks == 1 ? 0 : 1;
    }
    void beginBlock() override { ++openBlocks; }
    void endBlock() override { --openBlocks; }
    int openBlocks = 0;
    int outsideBlock = 0; // tiles drawn outside exactly one open block
    void moveRect(const QRect &, const QPoint &) override {}
    void processCursorFrame(const TCursorUpdate &) override {}
    void updateMonitorInfo(TXmlMonitorInfoList &) override { ++monitorLists; }
    void updateTerminalUsersList(TXmlTerminalSessionList &) override {}
    void addEvent(const TMyInputEvent &) override {}
    QByteArray takeInputBatch() override { return {}; }
    void setInputWakeUp(QSemaphore *) override {}
};

} // namespace

class TestRenderWalker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Without the JPEG plug-in every JPEG tile would decode to a null image on both
        // sides and the pixel comparisons would pass on nothing.
        QVERIFY(QImageReader::supportedImageFormats().contains("jpg"));
        QVERIFY(!QImage::fromData(THostScreen::jpeg(THostScreen::desktopImage(8, 8)), "JPG").isNull());
    }

    void walksRecords_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("result");
        QTest::addColumn<QImage>("expected"); // null: the picture is not compared

        const QImage reference = THostScreen::desktopImage(W, H, 7);
        auto canvas = [&] {
            THostScreenCanvas c(W, H);
            QByteArray base = c.fullScreen(reference, 64, false, 24);
            return std::make_pair(c, base);
        };

        QTest::newRow("empty block") << QByteArray() << 0 << QImage();
        {
            auto [c, block] = canvas();
            QTest::newRow("24-bit tiles") << block << 0 << c.expected;
        }
        {
            THostScreenCanvas c(W, H);
            QByteArray block = c.fullScreen(reference, 64, false, 32);
            // Odd widths: no row padding in 32 bits, three bytes of it in 24 bits.
            block += c.bmpTile(reference.mirrored(true, false), QRect(3, 5, 33, 17), 32, 6);
            block += c.bmpTile(reference.mirrored(true, true), QRect(41, 9, 37, 21), 24, 7);
            QTest::newRow("32-bit and odd widths, types 6 and 7") << block << 0 << c.expected;
        }
        {
            auto [c, block] = canvas();
            block += c.jpegTile(reference.mirrored(), QRect(10, 10, 100, 60));
            block += c.jpegTile(reference, QRect(250, 150, 70, 50), 30);
            QTest::newRow("JPEG tiles") << block << 0 << c.expected;
        }
        {
            auto [c, block] = canvas();
            block += c.copy(QRect(20, 20, 100, 80), QPoint(40, 30)); // overlapping, source below right
            block += c.copy(QRect(60, 50, 90, 70), QPoint(30, 30));  // overlapping, source above left
            block += c.copy(QRect(200, 0, 120, 200), QPoint(0, 0));
            QTest::newRow("overlapping copies") << block << 0 << c.expected;
        }
        {
            // Payloads the walk does not read are passed by their length: a copy record and
            // an unknown record carrying bytes that look like records.
            auto [c, block] = canvas();
            const QByteArray bogus = bmpRecord(reference, QRect(0, 0, 50, 50), 24);
            block += THostScreen::record(12, QRect(0, 0, 10, 10), 100, 100, 0, bogus);
            block += THostScreen::record(99, QRect(), 0, 0, 0, bogus);
            c.copy(QRect(0, 0, 10, 10), QPoint(100, 100)); // the copy itself still happens
            block += c.bmpTile(reference.mirrored(), QRect(100, 100, 20, 20), 24);
            QTest::newRow("payloads of copies and unknown records skipped") << block << 0 << c.expected;
        }
        {
            auto [c, block] = canvas();
            block += THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, {});
            QTest::newRow("tile without data") << block << 4 << QImage();
        }
        QTest::newRow("tile whose data is not zlib")
            << THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, QByteArray("not a zlib stream")) << 3
            << QImage();
        {
            // 64 MiB of zeros inflating out of one tile of a 320 x 200 host.
            const QByteArray bomb = THostScreen::zlib(QByteArray(64 * 1024 * 1024, '\0'));
            QTest::newRow("tile inflating beyond the host image")
                << THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, bomb) << 3 << QImage();
        }
        {
            // A tile is drawn at its own size from its rectangle's corner, whatever the
            // rectangle's size, and cut off at the image's edges.
            auto [c, block] = canvas();
            const QImage big = reference.mirrored(true, true).copy(0, 0, 64, 64);
            block += bmpRecord(big, QRect(40, 40, 8, 8), 24);
            drawAt(c.expected, big, QPoint(40, 40));
            block += bmpRecord(big, QRect(8, 150, 0, 0), 32);
            drawAt(c.expected, big, QPoint(8, 150));
            const QByteArray jpeg = THostScreen::jpeg(big);
            block += THostScreen::record(14, QRect(200, 20, 10, 10), W, H, 0, jpeg);
            drawAt(c.expected, QImage::fromData(jpeg, "JPG"), QPoint(200, 20));
            block += bmpRecord(big, QRect(290, 170, 64, 64), 24);
            drawAt(c.expected, big, QPoint(290, 170));
            QTest::newRow("tiles larger than their rectangle") << block << 0 << c.expected;
        }
        QTest::newRow("negative data length")
            << THostScreen::record(14, QRect(0, 0, 8, 8), W, H, 0, QByteArray(8, 'x'), -5) << 6 << QImage();
        QTest::newRow("host width 0")
            << bmpRecord(reference.copy(0, 0, 8, 8), QRect(0, 0, 8, 8), 24, 0, H) << 6 << QImage();
        QTest::newRow("host size over the pixel bound")
            << bmpRecord(reference.copy(0, 0, 8, 8), QRect(0, 0, 8, 8), 24, 65535, 65535) << 6 << QImage();
        {
            // A short tail reads as a zeroed header: an image tile without data.
            auto [c, block] = canvas();
            block += QByteArray(10, '\0');
            QTest::newRow("short header at the end") << block << 4 << QImage();
        }
        {
            // The bitmap claims more pixels than the host image: not decoded, the walk goes on.
            auto [c, block] = canvas();
            QByteArray big = THostScreen::bmp(reference.copy(0, 0, 8, 8), 24);
            qToLittleEndian<qint32>(30000, big.data() + 18);
            qToLittleEndian<qint32>(30000, big.data() + 22);
            block += THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, THostScreen::zlib(big));
            block += c.bmpTile(reference.mirrored(), QRect(8, 8, 16, 16), 24);
            QTest::newRow("bitmap larger than the host image") << block << 0 << c.expected;
        }
    }

    void walksRecords() {
        QFETCH(QByteArray, block);
        QFETCH(int, result);
        QFETCH(QImage, expected);
        TWalkFixture f;
        QCOMPARE(f.walk(block), result);
        if (!expected.isNull()) {
            const QImage shown = rgb(f.frame.hostImage());
            QCOMPARE(shown.size(), expected.size());
            QVERIFY(shown == expected);
        }
    }

    void firstTileAnnouncesHostSize() {
        TWalkFixture f;
        // The frame already has the configured size; the walker still starts from 0 x 0.
        f.frame.fHostScreenWidth = W;
        f.frame.fHostScreenHeight = H;
        f.frame.changeHostDesktopSettings();
        QSignalSpy resized(&f.frame, &TRenderFrame::doResizeHostScreen);
        const QImage tile = f.reference.copy(0, 0, 16, 16);

        QCOMPARE(f.walk(bmpRecord(tile, QRect(0, 0, 16, 16), 24)), 0);
        QCOMPARE(resized.count(), 1);
        QCOMPARE(f.walk(bmpRecord(tile, QRect(16, 0, 16, 16), 24)), 0);
        QCOMPARE(resized.count(), 1);

        // A change after the host kept its size for a while is applied at once.
        QTest::qWait(TFrameWalker::HostSizeSettleMs);
        QCOMPARE(f.walk(bmpRecord(tile, QRect(0, 0, 16, 16), 24, 640, 480)), 0);
        QCOMPARE(resized.count(), 2);
        QCOMPARE(f.frame.hostImageSize(), QSize(640, 480));
        QCOMPARE(f.walker.announcedWidth(), 640);
    }

    // A host that flips its size tile by tile gets a rescale only every HostSizeSettleMs, not
    // one per tile, and the size it ends on is applied once it has kept it that long.
    void flippingHostSizeIsCoalesced() {
        TRecordingTarget target;
        TFrameWalker walker(&target);
        const QImage tile = THostScreen::desktopImage(16, 16, 3);
        QByteArray block;
        constexpr int Flips = 60;
        for (int i = 0; i < Flips; ++i) {
            const bool wide = i % 2 == 0;
            block += bmpRecord(tile, QRect(0, 0, 16, 16), 24, wide ? 4096 : 2048, wide ? 2048 : 4096);
        }
        block += bmpRecord(tile, QRect(0, 0, 16, 16), 24, 1000, 700);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(walker.walk(block), 0);
        const qint64 took = timer.elapsed();

        QCOMPARE(target.tiles, Flips + 1);
        QVERIFY2(target.hostSizeChanges <= 2 + took / TFrameWalker::HostSizeSettleMs,
                 qPrintable(QStringLiteral("%1 changes in %2 ms").arg(target.hostSizeChanges).arg(took)));
        QCOMPARE(walker.announcedWidth(), 1000);
        if (target.hostSize != QSize(1000, 700)) {
            QVERIFY(walker.hasPendingHostSize());
            QTest::qWait(walker.pendingHostSizeWaitMs());
            QVERIFY(walker.applyPendingHostSize());
        }
        QVERIFY(!walker.hasPendingHostSize());
        QCOMPARE(target.hostSize, QSize(1000, 700));
    }

    // A few hundred bytes may not make the walker decode a picture of many megapixels: the
    // header's size must be one the payload can plausibly describe.
    void smallTilesCannotClaimLargePictures_data() {
        QTest::addColumn<QByteArray>("record");

        // A real 8 x 8 JPEG whose frame header then claims 4096 x 4096.
        QByteArray jpeg = THostScreen::jpeg(THostScreen::desktopImage(8, 8));
        const int sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
        QVERIFY(sof > 0);
        qToBigEndian<quint16>(4096, jpeg.data() + sof + 5);
        qToBigEndian<quint16>(4096, jpeg.data() + sof + 7);
        QTest::newRow("JPEG") << THostScreen::record(14, QRect(0, 0, 8, 8), 8192, 8192, 0, jpeg);

        // A run-length bitmap of 4096 x 4096 that is only its end marker.
        QByteArray rle = "BM";
        const quint32 offset = 14 + 40 + 2 * 4;
        auto le32 = [&rle](quint32 v) { rle += QByteArray(reinterpret_cast<const char *>(&v), 4); };
        auto le16 = [&rle](quint16 v) { rle += QByteArray(reinterpret_cast<const char *>(&v), 2); };
        le32(offset + 2);
        le32(0);
        le32(offset);
        le32(40);
        le32(4096);
        le32(4096);
        le16(1);
        le16(8);
        le32(1); // run lengths of 8-bit pixels
        le32(2);
        le32(2835);
        le32(2835);
        le32(2);
        le32(0);
        le32(0xff000000u);
        le32(0xffffffffu);
        rle += QByteArray("\x00\x01", 2);
        QTest::newRow("run-length bitmap")
            << THostScreen::record(0, QRect(0, 0, 8, 8), 8192, 8192, 0, THostScreen::zlib(rle));
    }

    void smallTilesCannotClaimLargePictures() {
        QFETCH(QByteArray, record);
        TRecordingTarget target;
        TFrameWalker walker(&target);
        QCOMPARE(walker.walk(record), 0);
        QCOMPARE(target.tiles, 1);
        QCOMPARE(target.nullTiles, 1);
    }

    // What the walker keeps for the next tile stays small whatever tiles came: a host screen
    // near the pixel bound leaves its picture, not decoding buffers of that size beside it.
    void keepsNoLargeBuffersBetweenTiles_data() {
        QTest::addColumn<bool>("jpeg");
        QTest::newRow("bitmap") << false;
        QTest::newRow("JPEG") << true;
    }
    void keepsNoLargeBuffersBetweenTiles() {
        QFETCH(bool, jpeg);
        // Past the buffers' bound as 32-bit pixels (and as a 24-bit bitmap).
        const int side = 4800;
        QImage flat(side, side, QImage::Format_RGB32);
        flat.fill(qRgb(10, 20, 30));
        const QRect all(0, 0, side, side);
        const QByteArray big = jpeg ? THostScreen::record(14, all, side, side, 0, THostScreen::jpeg(flat, 50))
                                    : bmpRecord(flat, all, 24, side, side);
        const QByteArray small = bmpRecord(flat.copy(0, 0, 64, 64), QRect(0, 0, 64, 64), 24, side, side);
        TRecordingTarget target;
        TFrameWalker walker(&target);
        QCOMPARE(walker.walk(big + small), 0);
        QCOMPARE(target.nullTiles, 0);
        QVERIFY2(walker.keptBytes() <= TFrameWalker::KeptBufferBytes,
                 qPrintable(QString::number(walker.keptBytes())));
        QCOMPARE(walker.walk(big), 0);
        QVERIFY2(walker.keptBytes() <= TFrameWalker::KeptBufferBytes,
                 qPrintable(QString::number(walker.keptBytes())));
    }

    // The zlib tiles of a stream of updates share one inflate state, also past a tile that
    // did not inflate, and each is still drawn as it was sent.
    void tilesShareOneInflateState() {
        TWalkFixture f;
        QImage expected(W, H, QImage::Format_RGB32);
        expected.fill(Qt::black);
        f.frame.changeHostSize(W, H);
        for (int update = 0; update < 4; ++update) {
            QByteArray block;
            for (int i = 0; i < 8; ++i) {
                const QRect r((update * 8 + i) * 9 % (W - 40), i * 24, 40, 20);
                const QImage tile = f.reference.copy(r.translated(update, 0));
                block += bmpRecord(tile, r, i % 2 ? 24 : 32);
                drawAt(expected, tile, r.topLeft());
            }
            QCOMPARE(f.walk(block), 0);
            QCOMPARE(f.walk(THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, "not zlib")),
                     int(TRenderResult::Compression));
        }
        QCOMPARE(rgb(f.frame.hostImage()), expected);
        QCOMPARE(f.walker.inflater().streamsInflated(), 4 * 9);
        QCOMPARE(f.walker.inflater().statesMade(), 1);
    }

    // Every block's drawing lies inside one begin and end of the target's, also when the walk
    // ends at a broken record: a block left open would hold back every later repaint.
    void bracketsEachBlock_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("result");
        const QImage tile = THostScreen::desktopImage(16, 16, 2);
        const QByteArray good = bmpRecord(tile, QRect(0, 0, 16, 16), 24);
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("tiles") << good + good << 0;
        QTest::newRow("broken after a tile")
            << good + THostScreen::record(0, QRect(0, 0, 16, 16), W, H, 0, "x", -5)
            << int(TRenderResult::Socket);
        QTest::newRow("tile that does not inflate")
            << good + THostScreen::record(0, QRect(0, 0, 16, 16), W, H, 0, "not zlib")
            << int(TRenderResult::Compression);
    }
    void bracketsEachBlock() {
        QFETCH(QByteArray, block);
        QFETCH(int, result);
        TRecordingTarget target;
        TFrameWalker walker(&target);
        QCOMPARE(walker.walk(block), result);
        QCOMPARE(target.openBlocks, 0);
        QCOMPARE(target.outsideBlock, 0);
    }

    void cursorRecordsKeepTheWalkInStep() {
        TWalkFixture f;
        THostScreenCanvas c(W, H);
        QByteArray block = c.fullScreen(f.reference, 100, false);
        // Shape at (40, 50) with its bitmap; a move carrying an unexpected payload; then a tile
        // that is only drawn when both payloads were passed exactly.
        block += THostScreen::record(10, QRect(QPoint(3, 4), QPoint(39, 49)), 1, 0, 16,
                                     THostScreen::bmp(cursorShape(), 32));
        block += THostScreen::record(10, QRect(QPoint(0, 0), QPoint(99, 109)), 777, 0, 16,
                                     bmpRecord(f.reference, QRect(0, 0, 9, 9), 24));
        block += c.bmpTile(f.reference.mirrored(), QRect(200, 100, 30, 30), 24);
        QCOMPARE(f.walk(block), 0);
        QVERIFY(rgb(f.frame.hostImage()) == c.expected);
        QCOMPARE(f.frame.cursorImage().size(), QSize(16, 16));
        QCOMPARE(f.frame.cursorImage().pixel(0, 0), qRgba(255, 0, 0, 200));
        QCOMPARE(f.frame.cursorRect(), QRect(100, 110, 16, 16));

        QCOMPARE(f.walk(THostScreen::record(10, QRect(), 888, 0, 16, {})), 0);
        QVERIFY(f.frame.cursorImage().isNull());
        // Size 0 makes the record a no-op, payload still passed.
        QCOMPARE(f.walk(THostScreen::record(10, QRect(), 1, 0, 0, THostScreen::bmp(cursorShape(), 32)) +
                        c.bmpTile(f.reference, QRect(0, 0, 5, 5), 24)),
                 0);
        QVERIFY(f.frame.cursorImage().isNull());
    }

    // The walker's own bitmap decoder against the toolkit's reader on the same bytes: the
    // plain cases give the same picture, everything else is left to the reader.
    void decodesPlainBitmapsLikeTheReader_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("outcome"); // TFrameWalker::BitmapDecode

        QImage translucent = THostScreen::desktopImage(33, 17, 5).convertToFormat(QImage::Format_ARGB32);
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, 3, qRgba(x * 7, 200, 30, x * 5));
        const QImage picture = THostScreen::desktopImage(37, 21, 6);
        const QByteArray bmp24 = THostScreen::bmp(picture, 24);
        const auto patched32 = [&](int offset, qint32 value) {
            QByteArray b = bmp24;
            qToLittleEndian<qint32>(value, b.data() + offset);
            return b;
        };
        const auto patched16 = [&](int offset, quint16 value) {
            QByteArray b = bmp24;
            qToLittleEndian<quint16>(value, b.data() + offset);
            return b;
        };
        QByteArray gap = bmp24;
        gap.insert(54, QByteArray(10, '\x7f'));
        qToLittleEndian<quint32>(64, gap.data() + 10);

        const int decoded = TFrameWalker::Decoded, notPlain = TFrameWalker::NotPlain;
        QTest::newRow("24 bits, rows padded") << bmp24 << decoded;
        QTest::newRow("32 bits, fourth byte ignored") << THostScreen::bmp(translucent, 32) << decoded;
        QTest::newRow("one pixel wide") << THostScreen::bmp(picture.copy(0, 0, 1, 9), 24) << decoded;
        QTest::newRow("three pixels wide") << THostScreen::bmp(picture.copy(0, 0, 3, 2), 24) << decoded;
        QTest::newRow("top-down rows") << patched32(22, -21) << decoded;
        QTest::newRow("gap before the pixels") << gap << decoded;
        QTest::newRow("pixels inside the headers") << patched32(10, 40) << notPlain;
        QTest::newRow("last row short") << bmp24.left(bmp24.size() - 1) << notPlain;
        QTest::newRow("8 bits per pixel") << THostScreen::bmp(picture, 24).replace(28, 1, "\x08") << notPlain;
        QTest::newRow("bit fields") << patched32(30, 3) << notPlain;
        QTest::newRow("larger info header") << patched32(14, 108) << notPlain;
        QTest::newRow("two planes") << patched16(26, 2) << notPlain;
        QTest::newRow("width 0") << patched32(18, 0) << notPlain;
        QTest::newRow("not a bitmap") << QByteArray("GIF89a").leftJustified(80, '\0') << notPlain;
        QTest::newRow("headers cut short") << bmp24.left(53) << notPlain;
        QTest::newRow("more pixels than the bound") << patched32(18, 30000) << int(TFrameWalker::Refused);
    }

    void decodesPlainBitmapsLikeTheReader() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        QImage image(5, 5, QImage::Format_ARGB32); // replaced: another size and format
        QCOMPARE(int(TFrameWalker::decodePlainBitmap(bytes, 320 * 200 * 4, image)), outcome);
        if (outcome == TFrameWalker::Decoded) {
            const QImage reader = QImage::fromData(bytes, "BMP");
            QVERIFY(!reader.isNull());
            QCOMPARE(image.format(), QImage::Format_RGB32);
            QCOMPARE(image, reader.convertToFormat(QImage::Format_RGB32));
        }
    }

    // Whatever the cursor record, the walk goes on after its payload: the tile behind it is
    // drawn only when the payload was passed exactly.
    void cursorRecordPassesItsPayload_data() {
        QTest::addColumn<int>("subCode");
        QTest::addColumn<int>("cursorSize");
        QTest::addColumn<int>("extraLength"); // announced beyond the payload's size
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("tileDrawn");
        QTest::newRow("shape") << 1 << 16 << 0 << 0 << true;
        QTest::newRow("size 0 with payload") << 1 << 0 << 0 << 0 << true;
        QTest::newRow("move with payload") << 777 << 16 << 0 << 0 << true;
        QTest::newRow("hide with payload") << 888 << 16 << 0 << 0 << true;
        QTest::newRow("payload longer than the block") << 1 << 16 << 100000 << 0 << false;
        QTest::newRow("negative length") << 1 << 16 << -100000 << 6 << false;
    }

    void cursorRecordPassesItsPayload() {
        QFETCH(int, subCode);
        QFETCH(int, cursorSize);
        QFETCH(int, extraLength);
        QFETCH(int, result);
        QFETCH(bool, tileDrawn);
        TWalkFixture f;
        const QByteArray payload = THostScreen::bmp(cursorShape(), 32);
        QImage white(8, 8, QImage::Format_RGB32);
        white.fill(Qt::white);
        const QByteArray block = THostScreen::record(10, QRect(10, 10, 4, 4), quint16(subCode), 0, cursorSize,
                                                     payload, payload.size() + extraLength) +
                                 bmpRecord(white, QRect(0, 0, 8, 8), 24);

        QCOMPARE(f.walk(block), result);
        QCOMPARE(f.frame.hostImage().pixel(4, 4) == qRgb(255, 255, 255), tileDrawn);
    }

    // Streams of host messages through the loop, read from plain bytes until it stops.
    void readsHostMessages_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("echoWrites");
        QTest::addColumn<bool>("ended"); // by message 5; otherwise failed
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("readFailed");
        QTest::addColumn<QString>("counts"); // echoes sent, tiles, monitor lists, queued primary, secondary

        const QByteArray tile = bmpRecord(THostScreen::desktopImage(8, 8), QRect(0, 0, 8, 8), 24);
        const QByteArray frame = block(2, seal(tile));
        const QByteArray end = be32(5);
        const int current = 70250;
        QTest::newRow("frame block") << frame + end << current << true << true << 0 << false << "0 1 0 0 0";
        QTest::newRow("echo before each frame block up to 68001")
            << frame + frame + be32(12) + end << 68001 << true << true << 0 << false << "3 2 0 0 0";
        QTest::newRow("no echo before frame blocks after 68001")
            << frame + be32(12) + end << 68002 << true << true << 0 << false << "1 1 0 0 0";
        QTest::newRow("echo that cannot be written")
            << be32(12) << current << false << false << 6 << false << "0 0 0 0 0";
        QTest::newRow("zero-length frame block")
            << be32(2) + be32(0) << current << true << false << 8 << false << "0 0 0 0 0";
        QTest::newRow("frame block that does not open")
            << block(2, tile) << current << true << false << 8 << false << "0 0 0 0 0";
        QTest::newRow("negative frame length")
            << be32(2) + be32(-1) + tile << current << true << false << 6 << false << "0 0 0 0 0";
        QTest::newRow("frame length over the bound")
            << be32(2) + be32(104857601) << current << true << false << 6 << false << "0 0 0 0 0";
        QTest::newRow("frame block cut short")
            << be32(2) + be32(1000) + "sealed:" << current << true << false << 6 << true << "0 0 0 0 0";
        QTest::newRow("walker's code ends the loop")
            << block(2, seal(THostScreen::record(0, QRect(0, 0, 8, 8), W, H, 0, {}))) << current << true
            << false << 4 << false << "0 0 0 0 0";
        QTest::newRow("7 is dropped")
            << block(7, "xyz") + end << current << true << true << 0 << false << "0 0 0 0 0";
        QTest::newRow("monitors dropped before 69110")
            << block(11, "<monitors/>") + end << 69109 << true << true << 0 << false << "0 0 0 0 0";
        QTest::newRow("monitors from 69110")
            << block(11, seal("<monitors/>")) + end << 69110 << true << true << 0 << false << "0 0 1 0 0";
        QTest::newRow("monitors that do not open")
            << block(11, "<monitors/>") << 69110 << true << false << 8 << false << "0 0 0 0 0";
        QTest::newRow("negative monitors length")
            << be32(11) + be32(-5) << current << true << false << 6 << false << "0 0 0 0 0";
        QTest::newRow("13 plain before 69110")
            << block(13, message(1)) + end << 69109 << true << true << 0 << false << "0 0 0 1 0";
        QTest::newRow("13 encrypted from 69110")
            << block(13, seal(message(1))) + end << 69110 << true << true << 0 << false << "0 0 0 1 0";
        QTest::newRow("13 of length 0 reads nothing more")
            << be32(13) + be32(0) + end << current << true << true << 0 << false << "0 0 0 0 0";
        QTest::newRow("13 of negative length reads nothing more")
            << be32(13) + be32(-7) + end << current << true << true << 0 << false << "0 0 0 0 0";
        QTest::newRow("14 always encrypted")
            << block(14, seal(message(3))) + end << 69109 << true << true << 0 << false << "0 0 0 0 1";
        QTest::newRow("14 that does not open")
            << block(14, message(3)) << current << true << false << 8 << false << "0 0 0 0 0";
        QTest::newRow("unknown code reads nothing more")
            << be32(99) + be32(12) + end << current << true << true << 0 << false << "1 0 0 0 0";
        QTest::newRow("stream ends") << frame << current << true << false << 6 << true << "0 1 0 0 0";
    }

    void readsHostMessages() {
        QFETCH(QByteArray, stream);
        QFETCH(int, version);
        QFETCH(bool, echoWrites);
        QFETCH(bool, ended);
        QFETCH(int, result);
        QFETCH(bool, readFailed);
        QFETCH(QString, counts);
        TRecordingTarget target;
        TFrameWalker walker(&target);
        TMsgManager<TMyMessage> primary;
        TMsgManager<TMyMessage> secondary;
        TBufferWireSource source(stream);
        TWireReader reader(source, TByteOrder::BigEndian);
        int echoes = 0;
        TRenderInputLoop loop(
            reader, walker, version, unseal, [&] { return echoWrites && ++echoes; }, &primary, &secondary);

        TRenderInputLoop::Step step = TRenderInputLoop::Step::Next;
        for (int guard = 0; step == TRenderInputLoop::Step::Next && guard < 100; ++guard)
            step = loop.readMessage();

        QCOMPARE(step, ended ? TRenderInputLoop::Step::End : TRenderInputLoop::Step::Failed);
        if (!ended) {
            QCOMPARE(loop.result(), result);
            QCOMPARE(loop.readFailed(), readFailed);
        }
        const auto queued = [](TMsgManager<TMyMessage> &queue) { return queue.fReceiveQueue.size(); };
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(echoes)
                     .arg(target.tiles)
                     .arg(target.monitorLists)
                     .arg(queued(primary))
                     .arg(queued(secondary)),
                 counts);
    }

    void linkSpeedRule_data() {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("event");
        QTest::addColumn<int>("flags");
        QTest::newRow("0 ms") << qint64(0) << qint64(10) << true << 0;
        QTest::newRow("999 ms") << qint64(999) << qint64(10) << true << 0;
        QTest::newRow("50000 per second") << qint64(2000) << qint64(100000) << true << 1;
        QTest::newRow("200000 per second") << qint64(2000) << qint64(400000) << true << 0;
        QTest::newRow("just under the bound") << qint64(1000) << qint64(149999) << true << 1;
        QTest::newRow("at the bound") << qint64(1000) << qint64(150000) << true << 0;
        QTest::newRow("empty blob") << qint64(2000) << qint64(0) << false << -1;
    }

    void linkSpeedRule() {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, bytes);
        QFETCH(bool, event);
        QFETCH(int, flags);
        qint32 got = -1;
        QCOMPARE(TRenderThread::linkSpeedFlags(elapsed, bytes, got), event);
        QCOMPARE(got, flags);
    }

    void pingEchoAddsLinkSpeedEvent() {
        TRenderFrame frame;
        TConnectionManager connections;
        TTransportContextManager contexts;
        TRenderThread thread(QStringLiteral("x"), &frame, connections, contexts);
        TMyMessage echo;
        echo.fCode = 1;
        echo.fIntParam = TTickCount::getTickCount();
        echo.fData = QByteArray(10, 'e');
        QVERIFY(thread.processRspMsg(echo));
        TMyMessage empty;
        empty.fCode = 1;
        QVERIFY(thread.processRspMsg(empty));
        TMyMessage other;
        other.fCode = 4; // terminal sessions: handed to the frame, no event
        QVERIFY(thread.processRspMsg(other));

        QMutexLocker lock(&frame.fEventLock);
        const QVector<TMyInputEvent *> *events = frame.getInputEvents(frame.fActiveSlot);
        QVERIFY(events);
        QCOMPARE(events->size(), 1);
        QCOMPARE(*events->first(), TMyInputEvent(TMyInputEvent::TypeLinkSpeed, 0, 0, 0, 0));
    }

    void queuesKeepOrderAndOwnItems() {
        static int alive = 0;
        struct Item {
            int n;
            explicit Item(int v) : n(v) { ++alive; }
            ~Item() { --alive; }
        };
        {
            TMsgManager<Item> queues;
            for (int i = 0; i < 3; ++i) {
                queues.sendMessageAdd(new Item(i));
                queues.receiveMessageAdd(new Item(10 + i));
            }
            std::unique_ptr<Item> first(queues.sendMessageGet());
            QCOMPARE(first->n, 0);
            std::unique_ptr<Item> received(queues.receiveMessageGet());
            QCOMPARE(received->n, 10);
            QVERIFY(queues.isMessagesToReceive());
            QCOMPARE(alive, 6);
        }
        // The two taken here died with their unique_ptr; the queues deleted the rest.
        QCOMPARE(alive, 0);
        TMsgManager<Item> empty;
        QVERIFY(!empty.receiveMessageGet());
        QVERIFY(!empty.isMessagesToReceive());
    }
};

QTEST_MAIN(TestRenderWalker)
#include "tst_renderwalker.moc"
