#include "remote/screen/framewalker.h"

#include "foundation/util/graphicutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"
#include "remote/screen/sendrecord.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <climits>

namespace {

// Room for the bitmap file and info headers, colour masks and a 256-entry palette.
constexpr qint64 TileHeaderRoom = 4096;

} // namespace

TFrameWalker::TFrameWalker(TRenderTarget *aTarget) : fTarget(aTarget) {}

qint64 TFrameWalker::maxTileBytes(qint64 aHostWidth, qint64 aHostHeight) {
    if (!TRenderProtocol::isHostSizeValid(aHostWidth, aHostHeight))
        return 0;
    return aHostWidth * aHostHeight * 4 + TileHeaderRoom;
}

int TFrameWalker::walk(const QByteArray &aBlock) {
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
    if (!decodeTile(aRecord, aPayload, bound, image))
        return TRenderResult::Compression;
    if (!announceHostSize(aRecord.param1, aRecord.param2))
        return TRenderResult::Socket;
    if (fTarget)
        fTarget->renderIt(*image, aRecord.rect.toQRect());
    return TRenderResult::Normal;
}

bool TFrameWalker::decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, qint64 aBound,
                              const QImage *&aImage) {
    static const QImage NoImage;
    aImage = &NoImage;
    const QByteArray *encoded = &aPayload;
    const char *format = "JPG";
    if (aRecord.recordType != TSendRecord::TypeJpeg) {
        // Sized for the tile's own rectangle first; a larger tile grows the buffer.
        const qint64 width = qint64(aRecord.rect.right) - aRecord.rect.left;
        const qint64 height = qint64(aRecord.rect.bottom) - aRecord.rect.top;
        const qint64 expected = TRenderProtocol::isHostSizeValid(width, height)
                                    ? qMin(aBound, width * height * 4 + TileHeaderRoom)
                                    : 0;
        if (!TMyZLibCompressor::gzipDecompress(aPayload, fInflated, aBound, expected))
            return false;
        switch (decodePlainBitmap(fInflated, aBound, fTile)) {
        case Decoded:
            aImage = &fTile;
            return true;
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
    // Into the image kept from the last tile: a tile of the same size reuses its pixels.
    if (reader.read(&fTile))
        aImage = &fTile;
    return true;
}

TFrameWalker::BitmapDecode TFrameWalker::decodePlainBitmap(const QByteArray &aBytes, qint64 aBound,
                                                           QImage &aImage) {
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

    if (aImage.size() != QSize(int(width), int(height)) || aImage.format() != QImage::Format_RGB32) {
        aImage = QImage(int(width), int(height), QImage::Format_RGB32);
        if (aImage.isNull())
            return Refused;
    }
    const uchar *pixels = data + pixelOffset;
    for (qint64 y = 0; y < height; ++y) {
        const uchar *in = pixels + (topDown ? y : height - 1 - y) * rowBytes;
        quint32 *out = reinterpret_cast<quint32 *>(aImage.scanLine(int(y)));
        // Blue, green, red (and an unused byte in 32 bits) per pixel.
        for (qint64 x = 0; x < width; ++x, in += bytesPerPixel)
            out[x] = 0xff000000u | quint32(in[2]) << 16 | quint32(in[1]) << 8 | in[0];
    }
    return Decoded;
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
    // The first size (the walk starts from 0 x 0) is no change anyone sees: it starts no
    // settle time.
    if (fAppliedWidth != 0 || fAppliedHeight != 0)
        fAppliedClock.start();
    fAppliedWidth = fHostWidth;
    fAppliedHeight = fHostHeight;
    const bool heldBack = fHeldBack;
    fHeldBack = false;
    // False when the target could not take the size (its pixels could not be had).
    if (fTarget && !fTarget->changeHostSize(fAppliedWidth, fAppliedHeight))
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
