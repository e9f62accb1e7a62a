#include "remote/screen/framewalker.h"

#include "foundation/util/cpufeatures.h"
#include "foundation/util/graphicutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"
#include "remote/screen/sendrecord.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Room for the bitmap file and info headers, colour masks and a 256-entry palette.
constexpr qint64 TileHeaderRoom = 4096;

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time with byte shuffles: blue, green, red are already the bytes of a
// little-endian 0x00RRGGBB, so each pixel's three bytes move into a 32-bit lane whose top byte
// becomes the opaque alpha.
__attribute__((target("ssse3"))) int convertRow24Ssse3(const uchar *in, quint32 *out, int width) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 16 <= width; x += 16, in += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
        auto *o = reinterpret_cast<__m128i *>(out + x);
        _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), opaque));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), opaque));
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), opaque));
    }
    return x;
}
#endif

// One bitmap row of 24-bit pixels (blue, green, red) as opaque RGB32: the per-byte form costs
// more than inflating the row did, so whole groups of pixels go at once.
void convertRow24(const uchar *in, quint32 *out, int width) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuFeatures::hasSsse3()) {
        x = convertRow24Ssse3(in, out, width);
        in += 3 * x;
    }
#endif
    // Four pixels from three 32-bit words, then the last few one by one.
    for (; x + 4 <= width; x += 4, in += 12) {
        const quint32 w0 = qFromLittleEndian<quint32>(in);
        const quint32 w1 = qFromLittleEndian<quint32>(in + 4);
        const quint32 w2 = qFromLittleEndian<quint32>(in + 8);
        out[x] = 0xff000000u | (w0 & 0xffffffu);
        out[x + 1] = 0xff000000u | (w0 >> 24) | ((w1 & 0xffffu) << 8);
        out[x + 2] = 0xff000000u | (w1 >> 16) | ((w2 & 0xffu) << 16);
        out[x + 3] = 0xff000000u | (w2 >> 8);
    }
    for (; x < width; ++x, in += 3)
        out[x] = 0xff000000u | quint32(in[2]) << 16 | quint32(in[1]) << 8 | in[0];
}

// How far ahead of the row being converted the picture's memory is asked for.
constexpr qint64 RowsPrefetched = 2;

// One row of 32-bit pixels (blue, green, red, unused) as opaque RGB32.
void convertRow32(const uchar *in, quint32 *out, int width) {
    for (int x = 0; x < width; ++x, in += 4)
        out[x] = 0xff000000u | qFromLittleEndian<quint32>(in);
}

// A width x height picture of a 32-bit format over store's memory, which grows (and never
// shrinks) to hold it. Null when the memory could not be had. The picture stays valid until
// store changes.
QImage imageOver(QByteArray &store, int width, int height, QImage::Format format) {
    const qint64 bytes = qint64(width) * height * 4;
    if (width <= 0 || height <= 0 || bytes > INT_MAX - 64)
        return QImage();
    if (store.capacity() < bytes || !store.isDetached()) {
        store = QByteArray();
        store.reserve(int(bytes));
    }
    store.resize(int(bytes));
    if (store.size() != bytes)
        return QImage();
    return QImage(reinterpret_cast<uchar *>(store.data()), width, height, width * 4, format);
}

} // namespace

TFrameWalker::TFrameWalker(TRenderTarget *aTarget) : fTarget(aTarget) {}

qint64 TFrameWalker::maxTileBytes(qint64 aHostWidth, qint64 aHostHeight) {
    if (!TRenderProtocol::isHostSizeValid(aHostWidth, aHostHeight))
        return 0;
    return aHostWidth * aHostHeight * 4 + TileHeaderRoom;
}

int TFrameWalker::walk(const QByteArray &aBlock) {
    if (!fTarget)
        return walkRecords(aBlock);
    fTarget->beginBlock();
    const int code = walkRecords(aBlock);
    fTarget->endBlock();
    return code;
}

int TFrameWalker::walkRecords(const QByteArray &aBlock) {
    const char *data = aBlock.constData();
    const qint64 size = aBlock.size();
    qint64 pos = 0;
    while (pos < size) {
        const TSendRecord record = TSendRecord::fromBytes(data + pos, size - pos);
        if (record.dataLength < 0)
            return TRenderResult::Socket;
        const qint64 payloadStart = qMin(pos + TSendRecord::Size, size);
        const qint64 payloadEnd = qMin(payloadStart + qint64(record.dataLength), size);
        // A view of the payload inside the block, no copy.
        const QByteArray payload =
            QByteArray::fromRawData(data + payloadStart, int(payloadEnd - payloadStart));

        if (record.isImageTile()) {
            const int code = drawTile(record, payload);
            releaseLargeBuffers();
            if (code != TRenderResult::Normal)
                return code;
        } else if (record.recordType == TSendRecord::TypeCursor) {
            handOnCursor(record, payload);
        } else if (record.recordType == TSendRecord::TypeCopy) {
            if (fTarget)
                fTarget->moveRect(record.rect.toQRect(), QPoint(record.param1, record.param2));
        }
        pos = payloadEnd;
    }
    return applyPendingHostSize() ? TRenderResult::Normal : TRenderResult::Socket;
}

int TFrameWalker::drawTile(const TSendRecord &aRecord, const QByteArray &aPayload) {
    if (aPayload.isEmpty())
        return TRenderResult::EmptyTile;
    // A tile is drawn at its own size, clipped to the host image: it may be larger than its
    // rectangle, but nothing larger than the host image can show. The tile's host size bounds
    // its decoding, so it is checked first.
    const qint64 bound = maxTileBytes(aRecord.param1, aRecord.param2);
    if (bound <= 0)
        return TRenderResult::Socket;
    const QImage *image = nullptr;
    TPlainBitmap plain;
    if (!decodeTile(aRecord, aPayload, bound, image, plain))
        return TRenderResult::Compression;
    if (!announceHostSize(aRecord.param1, aRecord.param2))
        return TRenderResult::Socket;
    if (!fTarget)
        return TRenderResult::Normal;
    const QRect rect = aRecord.rect.toQRect();
    if (plain.pixels) {
        // Straight into the picture when the target lends it: one pass over the pixels.
        if (QImage *picture = fTarget->lendPicture()) {
            plain.drawInto(*picture, QPoint(aRecord.rect.left, aRecord.rect.top));
            fTarget->releasePicture(rect);
            return TRenderResult::Normal;
        }
        fTile = imageOver(fTilePixels, plain.width, plain.height, QImage::Format_RGB32);
        if (!fTile.isNull()) {
            plain.drawInto(fTile, QPoint(0, 0));
            image = &fTile;
        }
    }
    fTarget->renderIt(*image, rect);
    return TRenderResult::Normal;
}

bool TFrameWalker::decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, qint64 aBound,
                              const QImage *&aImage, TPlainBitmap &aPlain) {
    static const QImage NoImage;
    aImage = &NoImage;
    aPlain = TPlainBitmap();
    const QByteArray *encoded = &aPayload;
    const char *format = "JPG";
    if (aRecord.recordType != TSendRecord::TypeJpeg) {
        // Sized for the tile's own rectangle first; a larger tile grows the buffer.
        const qint64 width = qint64(aRecord.rect.right) - aRecord.rect.left;
        const qint64 height = qint64(aRecord.rect.bottom) - aRecord.rect.top;
        const qint64 expected = TRenderProtocol::isHostSizeValid(width, height)
                                    ? qMin(aBound, width * height * 4 + TileHeaderRoom)
                                    : 0;
        if (!fInflater.inflate(aPayload, fInflated, aBound, expected))
            return false;
        // A plain bitmap is only located here: drawTile converts its rows where they go.
        switch (parsePlainBitmap(fInflated, aBound, aPlain)) {
        case Decoded:
        case Refused:
            return true;
        case NotPlain:
            break;
        }
        encoded = &fInflated;
        format = "BMP";
    }
    // The image header names its own size; an image larger than the host image, or larger
    // than its bytes can describe, would allocate what the host chose, so it is not decoded
    // (the target gets a null image).
    QBuffer buffer;
    buffer.setData(*encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    const qint64 perByte = encoded == &aPayload ? MaxPixelsPerJpegByte : MaxPixelsPerBitmapByte;
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
    if (pixels <= 0 || pixels * 4 > aBound || pixels > qint64(encoded->size()) * perByte)
        return true;
    // Into the memory kept from the last tiles, when the reader's picture is one of 32 bits
    // per pixel (JPEG colour tiles are); others get memory of their own.
    const QImage::Format readerFormat = reader.imageFormat();
    if (readerFormat == QImage::Format_RGB32 || readerFormat == QImage::Format_ARGB32)
        fTile = imageOver(fTilePixels, size.width(), size.height(), readerFormat);
    if (reader.read(&fTile))
        aImage = &fTile;
    return true;
}

TFrameWalker::BitmapDecode TFrameWalker::parsePlainBitmap(const QByteArray &aBytes, qint64 aBound,
                                                          TPlainBitmap &aPlain) {
    aPlain = TPlainBitmap();
    // File header (14 bytes) and BITMAPINFOHEADER (40), all little-endian.
    constexpr qint64 HeadersSize = 54;
    const qint64 size = aBytes.size();
    if (size < HeadersSize)
        return NotPlain;
    const uchar *data = reinterpret_cast<const uchar *>(aBytes.constData());
    if (data[0] != 'B' || data[1] != 'M')
        return NotPlain;
    const qint64 pixelOffset = qFromLittleEndian<quint32>(data + 10);
    const qint32 infoSize = qFromLittleEndian<qint32>(data + 14);
    const qint64 width = qFromLittleEndian<qint32>(data + 18);
    const qint64 storedHeight = qFromLittleEndian<qint32>(data + 22);
    const quint16 planes = qFromLittleEndian<quint16>(data + 26);
    const quint16 bitsPerPixel = qFromLittleEndian<quint16>(data + 28);
    const quint32 compression = qFromLittleEndian<quint32>(data + 30);
    // Anything else (other headers, palettes, masks, run lengths, short data) is left to
    // the toolkit's reader.
    if (infoSize != 40 || planes != 1 || compression != 0 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        pixelOffset < HeadersSize || width <= 0 || storedHeight == 0 || storedHeight == INT_MIN)
        return NotPlain;
    const bool topDown = storedHeight < 0;
    const qint64 height = topDown ? -storedHeight : storedHeight;
    if (width * height * 4 > aBound)
        return Refused;
    const qint64 bytesPerPixel = bitsPerPixel / 8;
    const qint64 rowBytes = (width * bytesPerPixel + 3) & ~qint64(3);
    if (pixelOffset + rowBytes * height > size)
        return NotPlain;
    aPlain.pixels = data + pixelOffset;
    aPlain.width = int(width);
    aPlain.height = int(height);
    aPlain.bytesPerPixel = int(bytesPerPixel);
    aPlain.rowBytes = rowBytes;
    aPlain.topDown = topDown;
    return Decoded;
}

TFrameWalker::BitmapDecode TFrameWalker::decodePlainBitmap(const QByteArray &aBytes, qint64 aBound,
                                                           QImage &aImage, QByteArray *aStore) {
    TPlainBitmap plain;
    const BitmapDecode result = parsePlainBitmap(aBytes, aBound, plain);
    if (result != Decoded)
        return result;
    if (aStore)
        aImage = imageOver(*aStore, plain.width, plain.height, QImage::Format_RGB32);
    else if (aImage.size() != QSize(plain.width, plain.height) || aImage.format() != QImage::Format_RGB32)
        aImage = QImage(plain.width, plain.height, QImage::Format_RGB32);
    if (aImage.isNull())
        return Refused;
    plain.drawInto(aImage, QPoint(0, 0));
    return Decoded;
}

void TFrameWalker::TPlainBitmap::drawInto(QImage &aPicture, const QPoint &aAt) const {
    // The part of the tile that lies in the picture, on 64-bit corners as a host chose them.
    const qint64 left = std::max<qint64>(aAt.x(), 0);
    const qint64 top = std::max<qint64>(aAt.y(), 0);
    const qint64 right = std::min<qint64>(qint64(aAt.x()) + width, aPicture.width());
    const qint64 bottom = std::min<qint64>(qint64(aAt.y()) + height, aPicture.height());
    if (left >= right || top >= bottom || aPicture.depth() != 32)
        return;
    const int columns = int(right - left);
    const qint64 firstColumn = left - aAt.x();
    // One detach check for the tile, not one per row.
    uchar *const firstRow = aPicture.bits();
    const qint64 rowStride = aPicture.bytesPerLine();
    for (qint64 y = top; y < bottom; ++y) {
        const qint64 row = y - aAt.y();
        const uchar *in =
            pixels + (topDown ? row : height - 1 - row) * rowBytes + firstColumn * bytesPerPixel;
        quint32 *out = reinterpret_cast<quint32 *>(firstRow + y * rowStride) + left;
        // The picture's rows lie a screen width apart, each one a new stream for the
        // processor's prefetcher, which would wait for the first lines of every row: the row
        // two below is asked for while this one is converted.
        if (y + RowsPrefetched < bottom) {
            const char *ahead = reinterpret_cast<const char *>(out) + RowsPrefetched * rowStride;
            for (qint64 at = 0; at < qint64(columns) * 4; at += 64)
                __builtin_prefetch(ahead + at, 1, 3);
        }
        if (bytesPerPixel == 4)
            convertRow32(in, out, columns);
        else
            convertRow24(in, out, columns);
    }
}

qint64 TFrameWalker::keptBytes() const {
    return qint64(fInflated.capacity()) + fTilePixels.capacity();
}

void TFrameWalker::releaseLargeBuffers() {
    if (fInflated.capacity() > KeptBufferBytes)
        fInflated = QByteArray();
    if (fTilePixels.capacity() > KeptBufferBytes) {
        fTile = QImage();
        fTilePixels = QByteArray();
    }
}

bool TFrameWalker::announceHostSize(qint32 aWidth, qint32 aHeight) {
    fHostWidth = aWidth;
    fHostHeight = aHeight;
    if (!applyPendingHostSize())
        return false;
    // Held back: tiles drawn until it is applied are cut to the old size.
    fHeldBack = fHeldBack || hasPendingHostSize();
    return true;
}

void TFrameWalker::setTargetHostSize(qint32 aWidth, qint32 aHeight) {
    fTargetWidth = aWidth;
    fTargetHeight = aHeight;
}

bool TFrameWalker::hasPendingHostSize() const {
    return fHostWidth != fAppliedWidth || fHostHeight != fAppliedHeight;
}

int TFrameWalker::pendingHostSizeWaitMs() const {
    if (!fAppliedClock.isValid())
        return 0;
    return int(qMax<qint64>(0, HostSizeSettleMs - fAppliedClock.elapsed()));
}

bool TFrameWalker::applyPendingHostSize() {
    if (!hasPendingHostSize() || pendingHostSizeWaitMs() > 0)
        return true;
    // Applying the size the target already has (the first tile of a channel, of its
    // configured size) changes nothing and starts no settle time; any other size does.
    const bool unchanged = (fAppliedWidth != 0 || fAppliedHeight != 0)
                               ? fHostWidth == fAppliedWidth && fHostHeight == fAppliedHeight
                               : fHostWidth == fTargetWidth && fHostHeight == fTargetHeight;
    fAppliedWidth = fHostWidth;
    fAppliedHeight = fHostHeight;
    const bool heldBack = fHeldBack;
    fHeldBack = false;
    // False when the target could not take the size (its pixels could not be had).
    const bool taken = !fTarget || fTarget->changeHostSize(fAppliedWidth, fAppliedHeight);
    // Counted from when the change is done: a rescale that took long is no reason to take
    // the next one at once.
    if (!unchanged)
        fAppliedClock.start();
    if (!taken)
        return false;
    // Tiles that came while the size was held back were cut to the old picture: the host is
    // asked for its whole screen again, so nothing of them stays missing.
    if (heldBack && fTarget)
        fTarget->addEvent(TMyInputEvent(TMyInputEvent::TypeRefresh, 0, 0, 0, 0));
    return true;
}

void TFrameWalker::handOnCursor(const TSendRecord &aRecord, const QByteArray &aPayload) {
    if (aRecord.cursorSize <= 0 || !fTarget)
        return;
    TCursorUpdate cursor;
    cursor.hotSpot = QPoint(aRecord.rect.left, aRecord.rect.top);
    cursor.x = aRecord.rect.right;
    cursor.y = aRecord.rect.bottom;
    cursor.size = aRecord.cursorSize;
    if (aRecord.param1 == TSendRecord::CursorMove) {
        cursor.kind = TCursorUpdate::Move;
    } else if (aRecord.param1 == TSendRecord::CursorHide) {
        cursor.kind = TCursorUpdate::Hide;
    } else {
        cursor.kind = TCursorUpdate::Shape;
        cursor.shape = TGraphicUtils::loadBmp32FromData(aPayload);
    }
    fTarget->processCursorFrame(cursor);
}
