/*
 * Writes one input event in its 20-byte little-endian wire form, either appended to a caller's
 * buffer or as a buffer of its own.
 */
#include "remote/screen/myinputevent.h"

#include <QtEndian>

void TMyInputEvent::appendTo(QByteArray &aOut) const {
    char bytes[WireSize];
    qToLittleEndian<qint32>(type, bytes);
    qToLittleEndian<qint32>(code, bytes + 4);
    qToLittleEndian<qint32>(x, bytes + 8);
    qToLittleEndian<qint32>(y, bytes + 12);
    qToLittleEndian<qint32>(flags, bytes + 16);
    aOut.append(bytes, WireSize);
}

QByteArray TMyInputEvent::toBytes() const {
    QByteArray bytes;
    // Reserving WireSize first lets appendTo fill the new buffer without growing it.
    bytes.reserve(WireSize);
    appendTo(bytes);
    return bytes;
}
