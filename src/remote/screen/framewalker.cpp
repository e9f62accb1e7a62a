#include "remote/screen/framewalker.h"

#include "foundation/util/graphicutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"
#include "remote/screen/sendrecord.h"

#include <QBuffer>
#include <QImageReader>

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
        const QByteArray payload = QByteArray::fromRawData(data + payloadStart, int(payloadEnd - payloadStart));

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
    return TRenderResult::Normal;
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
    QImage image;
    if (!decodeTile(aRecord, aPayload, bound, image))
        return TRenderResult::Compression;
    if (!announceHostSize(aRecord.param1, aRecord.param2))
        return TRenderResult::Socket;
    if (fTarget)
        fTarget->renderIt(image, aRecord.rect.toQRect());
    return TRenderResult::Normal;
}

bool TFrameWalker::decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, qint64 aBound,
                              QImage &aImage) {
    aImage = QImage();
    const QByteArray *encoded = &aPayload;
    const char *format = "JPG";
    if (aRecord.recordType != TSendRecord::TypeJpeg) {
        if (!TMyZLibCompressor::gzipDecompress(aPayload, fInflated, aBound, aBound))
            return false;
        encoded = &fInflated;
        format = "BMP";
    }
    // The image header names its own size; an image larger than the host image would
    // allocate what the host chose, so it is not decoded (the target gets a null image).
    QBuffer buffer;
    buffer.setData(*encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > aBound)
        return true;
    aImage = reader.read();
    return true;
}

bool TFrameWalker::announceHostSize(qint32 aWidth, qint32 aHeight) {
    if (aWidth == fHostWidth && aHeight == fHostHeight)
        return true;
    fHostWidth = aWidth;
    fHostHeight = aHeight;
    // False when the target could not take the size (its pixels could not be had).
    return !fTarget || fTarget->changeHostSize(aWidth, aHeight);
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
