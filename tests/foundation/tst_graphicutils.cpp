// labels: unit
#include <QtTest>

#include "foundation/util/graphicutils.h"

namespace {
// The byte image of a bitmap file: 14-byte file header, 40-byte info header, then the pixels.
// Each pixel is given as 0xAARRGGBB and stored as blue, green, red, alpha; rows bottom-up.
struct Bmp {
    // The defaults describe a valid 2×2, 32-bit, uncompressed image whose pixels start right after
    // the headers, at byte 54.
    qint32 width = 2;
    qint32 height = 2;
    quint16 bitsPerPixel = 32;
    // Written as 16 bits at offset 30, the low half of the compression field; the high half stays
    // 0.
    quint16 compressionLow = 0;
    qint32 pixelOffset = 54;
    // Listed top row first; bytes() writes the bottom row first.
    QVector<quint32> topDownPixels{0xFF0000FF, 0x8000FF00, 0x40FF0000, 0x00102030};

    QByteArray bytes() const {
        // Starts from 54 zero bytes, so any header field not set below reads as 0.
        QByteArray b(54, '\0');
        b[0] = 'B';
        b[1] = 'M';
        put32(b, 10, pixelOffset);
        put32(b, 14, 40);
        put32(b, 18, width);
        put32(b, 22, height);
        // The plane count, always 1 here.
        qToLittleEndian<quint16>(1, b.data() + 26);
        qToLittleEndian<quint16>(bitsPerPixel, b.data() + 28);
        qToLittleEndian<quint16>(compressionLow, b.data() + 30);
        // Image size (offset 34) is left 0: the decoder must not rely on it.
        const int w = qMax(width, 0), h = qMax(height, 0);
        // Computed in 64 bits so the huge sizes of the hostile rows do not overflow. Any row whose
        // pixel list does not match width × height gets no pixel bytes at all.
        if (qint64(topDownPixels.size()) == qint64(w) * h) {
            // The bottom row, h - 1, is written first.
            for (int row = h - 1; row >= 0; --row)
                for (int x = 0; x < w; ++x) {
                    char px[4];
                    qToLittleEndian<quint32>(topDownPixels[row * w + x], px);
                    b.append(px, 4);
                }
        }
        // The file size is written last, once every pixel byte has been appended.
        put32(b, 2, b.size());
        return b;
    }
    static void put32(QByteArray &b, int offset, qint32 v) { qToLittleEndian<qint32>(v, b.data() + offset); }
};
} // namespace

class TestGraphicUtils : public QObject {
    Q_OBJECT
private slots:
    void decodesBottomUpRows() {
        const QImage image = TGraphicUtils::loadBmp32FromData(Bmp().bytes());
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(2, 2));
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        // The file stores the bottom row first; it must come out at the bottom.
        QCOMPARE(image.pixel(0, 0), QRgb(0xFF0000FF));
        QCOMPARE(image.pixel(1, 0), QRgb(0x8000FF00));
        QCOMPARE(image.pixel(0, 1), QRgb(0x40FF0000));
        QCOMPARE(image.pixel(1, 1), QRgb(0x00102030)); // alpha 0 kept as is, not premultiplied
    }

    void decodesNonSquareAndExactFit() {
        Bmp bmp;
        bmp.width = 3;
        bmp.height = 1;
        bmp.topDownPixels = {1, 2, 3};
        const QByteArray data = bmp.bytes(); // pixels end exactly at the end of the data
        const QImage image = TGraphicUtils::loadBmp32FromData(data);
        QCOMPARE(image.size(), QSize(3, 1));
        QCOMPARE(image.pixel(2, 0), QRgb(3));
    }

    void honoursPixelOffset() {
        Bmp bmp;
        bmp.width = bmp.height = 1;
        bmp.topDownPixels = {0xAABBCCDD};
        bmp.pixelOffset = 58;
        QByteArray data = bmp.bytes();
        // Four filler bytes inserted at 54 push the pixels to 58, matching pixelOffset; the
        // decoder must skip them.
        data.insert(54, "\x01\x02\x03\x04", 4);
        QCOMPARE(TGraphicUtils::loadBmp32FromData(data).pixel(0, 0), QRgb(0xAABBCCDD));
    }

    void refusesHostileHeaders_data() {
        QTest::addColumn<QByteArray>("data");
        auto with = [](auto change) {
            Bmp bmp;
            change(bmp);
            return bmp.bytes();
        };
        const QByteArray good = Bmp().bytes();
        QTest::newRow("empty") << QByteArray();
        // 37 bytes end inside the info header, before its size fields are complete.
        QTest::newRow("header cut before image size") << good.left(37);
        QTest::newRow("24 bits per pixel") << with([](Bmp &b) { b.bitsPerPixel = 24; });
        QTest::newRow("bit-field compression") << with([](Bmp &b) { b.compressionLow = 3; });
        QTest::newRow("width 0") << with([](Bmp &b) { b.width = 0; });
        QTest::newRow("negative width") << with([](Bmp &b) { b.width = -2; });
        QTest::newRow("height 0") << with([](Bmp &b) { b.height = 0; });
        QTest::newRow("top-down (negative height)") << with([](Bmp &b) { b.height = -2; });
        QTest::newRow("negative pixel offset") << with([](Bmp &b) { b.pixelOffset = -4; });
        QTest::newRow("pixel offset past the end") << with([](Bmp &b) { b.pixelOffset = 1 << 20; });
        // With 2×2 pixels of 4 bytes, this offset plus the 16 pixel bytes passes 0x7FFFFFFF, so a
        // 32-bit sum would overflow.
        QTest::newRow("pixel offset near int max") << with([](Bmp &b) { b.pixelOffset = 0x7FFFFFF0; });
        // Drops the final byte, which is the alpha of the top-right pixel, since the top row is
        // stored last.
        QTest::newRow("last row one byte short") << good.left(good.size() - 1);
        QTest::newRow("pixel data missing") << good.left(54);
        // 0x40000000 * 4 * 4 wraps to 0 in 32 bits.
        QTest::newRow("byte count wraps in 32 bits") << with([](Bmp &b) {
            b.width = 0x40000000;
            b.height = 4;
        });
        // These sizes call for far more pixel bytes than the data holds; bytes() also writes none
        // for them.
        QTest::newRow("huge height") << with([](Bmp &b) { b.height = 0x7FFFFFFF; });
        QTest::newRow("huge both") << with([](Bmp &b) { b.width = b.height = 0x7FFFFFFF; });
    }
    void refusesHostileHeaders() {
        QFETCH(QByteArray, data);
        // Every row must give a null image.
        QVERIFY(TGraphicUtils::loadBmp32FromData(data).isNull());
    }
};

QTEST_GUILESS_MAIN(TestGraphicUtils)
#include "tst_graphicutils.moc"
