/*
 * Converts the 36-byte record header between wire bytes and TSendRecord, with each field at a
 * fixed little-endian offset, and tells image-tile record types apart. fromBytes and toBytes use
 * the same offsets, so a header written by toBytes reads back with the same field values.
 */
#include "remote/screen/sendrecord.h"

#include <QtEndian>

#include <cstring>

TSendRecord TSendRecord::fromBytes(const char *data, qint64 available) {
    // Zero-filled so that short input leaves the later fields zero: with available 20, the rect's
    // bottom and everything after it read as zero.
    char raw[Size] = {};
    // Null data or a non-positive count yields an all-zero header, and the copy never exceeds Size
    // bytes.
    if (data && available > 0)
        std::memcpy(raw, data, size_t(qMin<qint64>(available, Size)));
    TSendRecord r;
    r.reserved0 = qFromLittleEndian<qint32>(raw);
    r.dataLength = qFromLittleEndian<qint32>(raw + 4);
    r.rect.left = qFromLittleEndian<qint32>(raw + 8);
    r.rect.top = qFromLittleEndian<qint32>(raw + 12);
    r.rect.right = qFromLittleEndian<qint32>(raw + 16);
    r.rect.bottom = qFromLittleEndian<qint32>(raw + 20);
    r.param1 = qFromLittleEndian<quint16>(raw + 24);
    r.param2 = qFromLittleEndian<quint16>(raw + 26);
    r.cursorSize = qFromLittleEndian<qint32>(raw + 28);
    r.reserved1 = qFromLittleEndian<quint16>(raw + 32);
    // Single bytes, so byte order does not apply.
    r.recordType = quint8(raw[34]);
    r.reserved2 = quint8(raw[35]);
    return r;
}

QByteArray TSendRecord::toBytes() const {
    QByteArray out(Size, '\0');
    char *p = out.data();
    qToLittleEndian<qint32>(reserved0, p);
    qToLittleEndian<qint32>(dataLength, p + 4);
    qToLittleEndian<qint32>(rect.left, p + 8);
    qToLittleEndian<qint32>(rect.top, p + 12);
    qToLittleEndian<qint32>(rect.right, p + 16);
    qToLittleEndian<qint32>(rect.bottom, p + 20);
    qToLittleEndian<quint16>(param1, p + 24);
    qToLittleEndian<quint16>(param2, p + 26);
    qToLittleEndian<qint32>(cursorSize, p + 28);
    qToLittleEndian<quint16>(reserved1, p + 32);
    p[34] = char(recordType);
    p[35] = char(reserved2);
    return out;
}

bool TSendRecord::isImageTile() const {
    // Only types 0, 6, 7 and 14 count as tiles; cursor (10) and copy (12) records do not.
    return recordType == TypeZlibBmp || recordType == TypeZlibBmp6 || recordType == TypeZlibBmp7 ||
           recordType == TypeJpeg;
}
