#include "foundation/util/graphicutils.h"

#include <QtEndian>

namespace {
// Pixel buffers beyond this are refused whatever the data holds: a cursor is a few kilobytes.
constexpr qint64 MaxPixelBytes = 512LL * 1024 * 1024;

// The header fields sit at fixed offsets of the file image: 10 pixel-data offset, 18 width,
// 22 height, 28 bits per pixel with the low half of the compression field, 34 image size.
bool readInt32(const QByteArray &bytes, int offset, qint32 &value) {
    if (offset < 0 || qint64(offset) + 4 > bytes.size())
        return false;
    value = qFromLittleEndian<qint32>(bytes.constData() + offset);
    return true;
}
} // namespace

QImage TGraphicUtils::loadBmp32FromData(const QByteArray &bytes) {
    qint32 pixelOffset = 0, width = 0, height = 0, bitsAndCompression = 0, imageSize = 0;
    if (!readInt32(bytes, 10, pixelOffset) || !readInt32(bytes, 18, width) || !readInt32(bytes, 22, height) ||
        !readInt32(bytes, 28, bitsAndCompression) || !readInt32(bytes, 34, imageSize))
        return QImage();
    Q_UNUSED(imageSize);
    if (bitsAndCompression != 32 || width <= 0 || height <= 0)
        return QImage();
    if (pixelOffset < 0 || pixelOffset > bytes.size())
        return QImage();

    // Check the height against the row size before multiplying, so the product stays in range.
    const qint64 rowBytes = qint64(width) * 4;
    if (rowBytes > MaxPixelBytes || qint64(height) > MaxPixelBytes / rowBytes)
        return QImage();
    const qint64 pixelBytes = rowBytes * height;
    if (qint64(pixelOffset) + pixelBytes > bytes.size())
        return QImage();

    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    const char *pixels = bytes.constData() + pixelOffset;
    for (int row = 0; row < height; ++row) {
        // Rows are stored bottom-up; each pixel is blue, green, red, alpha, which is the
        // little-endian form of an ARGB32 value.
        const char *source = pixels + qint64(height - 1 - row) * rowBytes;
        qFromLittleEndian<quint32>(source, width, image.scanLine(row));
    }
    return image;
}
