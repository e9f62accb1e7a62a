#pragma once

#include "foundation/util/vclrect.h"

#include <QByteArray>
#include <QtGlobal>

// The 36-byte header of one record inside a frame block, little-endian on the wire.
struct TSendRecord {
    qint32 reserved0 = 0;
    qint32 dataLength = 0; // payload bytes after the header
    // Target rectangle (right, bottom exclusive). Cursor records: hot-spot x, hot-spot y,
    // cursor x, cursor y.
    TVclRect rect;
    quint16 param1 = 0;    // tile: host width; copy: source x; cursor: sub-code
    quint16 param2 = 0;    // tile: host height; copy: source y
    qint32 cursorSize = 0; // cursor: side of the square area; 0 makes the record a no-op
    quint16 reserved1 = 0;
    quint8 recordType = 0; // RecordType
    quint8 reserved2 = 0;

    enum RecordType : quint8 {
        TypeZlibBmp = 0,
        TypeZlibBmp6 = 6,
        TypeZlibBmp7 = 7,
        TypeCursor = 10,
        TypeCopy = 12,
        TypeJpeg = 14
    };
    // Sub-codes of a cursor record (its param1); any other value brings a new shape.
    static constexpr quint16 CursorMove = 777;
    static constexpr quint16 CursorHide = 888;
    static constexpr int Size = 36;

    // Decodes the header from up to Size bytes at data; missing bytes read as zero.
    static TSendRecord fromBytes(const char *data, qint64 available);
    // The Size wire bytes of the header.
    QByteArray toBytes() const;
    bool isImageTile() const;
};
static_assert(sizeof(TSendRecord) == TSendRecord::Size, "TSendRecord must match the wire layout");
