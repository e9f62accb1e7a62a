/*
 * Implements the wire layer: TWireCodec turns integers into 4 or 8 bytes in either byte order and
 * back, the two sources give a reader exact byte counts from a socket or from memory, TWireReader
 * decodes integers and length-prefixed blocks from a source, and TWireWriter builds the same
 * shapes into one buffer for a single write. A reader failure is kept in fFailure, so a caller can
 * end with its own protocol's code. Every block length is checked before any block bytes are
 * taken.
 */
#include "foundation/net/wire.h"

#include "foundation/net/mysocketbase.h"
#include "foundation/net/peerbounds.h"
#include "foundation/util/commonutils.h"

#include <QtEndian>

namespace TWireCodec {

QByteArray encodeInt32(qint32 value, TByteOrder order) {
    char bytes[4];
    if (order == TByteOrder::BigEndian)
        qToBigEndian(value, bytes);
    else
        qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray encodeInt64(qint64 value, TByteOrder order) {
    char bytes[8];
    if (order == TByteOrder::BigEndian)
        qToBigEndian(value, bytes);
    else
        qToLittleEndian(value, bytes);
    return QByteArray(bytes, 8);
}

// data must hold at least 4 bytes; the reader calls this only after take has returned exactly 4.
qint32 decodeInt32(const char *data, TByteOrder order) {
    return order == TByteOrder::BigEndian ? qFromBigEndian<qint32>(data) : qFromLittleEndian<qint32>(data);
}

qint64 decodeInt64(const char *data, TByteOrder order) {
    return order == TByteOrder::BigEndian ? qFromBigEndian<qint64>(data) : qFromLittleEndian<qint64>(data);
}

} // namespace TWireCodec

bool TSocketWireSource::take(qint64 length, QByteArray &out) {
    return fSocket.readData(length, out);
}

bool TBufferWireSource::take(qint64 length, QByteArray &out) {
    out.clear();
    // out is already empty here, as take promises on failure: with 10 bytes left, a length of 12
    // returns false and fPos stays where it was.
    if (length < 0 || length > remaining())
        return false;
    out = fData.mid(int(fPos), int(length));
    fPos += length;
    return true;
}

// Records the reason and returns false, so each read can end with return fail(...).
bool TWireReader::fail(Failure why) {
    fFailure = why;
    return false;
}

bool TWireReader::readInt32(qint32 &value) {
    QByteArray bytes;
    if (!fSource.take(4, bytes))
        return fail(Failure::Read);
    value = TWireCodec::decodeInt32(bytes.constData(), fOrder);
    return true;
}

bool TWireReader::readInt64(qint64 &value) {
    QByteArray bytes;
    if (!fSource.take(8, bytes))
        return fail(Failure::Read);
    value = TWireCodec::decodeInt64(bytes.constData(), fOrder);
    return true;
}

bool TWireReader::checkedBlock(qint64 length, qint64 minLength, qint64 maxLength, QByteArray &out) {
    // Emptied, not freed: a caller that keeps its buffer reads the next block into it.
    out.resize(0);
    // Both the caller's range and PeerBounds::MaxBlock apply, and the check comes before take. A
    // length of 2^40 is therefore BadLength with nothing read or allocated, and so is a negative
    // int32 length widened by readBlock32.
    if (length < minLength || length > maxLength || length < 0 || length > PeerBounds::MaxBlock)
        return fail(Failure::BadLength);
    if (!fSource.take(length, out))
        return fail(Failure::Read);
    return true;
}

bool TWireReader::readBlock(qint64 length, QByteArray &out) {
    return checkedBlock(length, 0, PeerBounds::MaxBlock, out);
}

bool TWireReader::readBlock32(QByteArray &out, qint64 minLength, qint64 maxLength) {
    qint32 length = 0;
    // Emptied before the length is read, so a failed length read also leaves out empty.
    out.resize(0);
    if (!readInt32(length))
        return false;
    return checkedBlock(length, minLength, maxLength, out);
}

bool TWireReader::readBlock64(QByteArray &out, qint64 minLength, qint64 maxLength) {
    qint64 length = 0;
    out.resize(0);
    if (!readInt64(length))
        return false;
    return checkedBlock(length, minLength, maxLength, out);
}

bool TWireReader::readUtf16Text32(QString &text, qint64 maxBytes) {
    QByteArray bytes;
    if (!readBlock32(bytes, 0, maxBytes))
        return false;
    text = TCommonUtils::utf16ByteArrayToString(bytes);
    return true;
}

TWireWriter &TWireWriter::int32(qint32 value) {
    fData += TWireCodec::encodeInt32(value, fOrder);
    return *this;
}

TWireWriter &TWireWriter::int64(qint64 value) {
    fData += TWireCodec::encodeInt64(value, fOrder);
    return *this;
}

TWireWriter &TWireWriter::bytes(const QByteArray &data) {
    fData += data;
    return *this;
}

TWireWriter &TWireWriter::block32(const QByteArray &data) {
    return int32(qint32(data.size())).bytes(data);
}

TWireWriter &TWireWriter::block64(const QByteArray &data) {
    return int64(data.size()).bytes(data);
}

TWireWriter &TWireWriter::utf16Text32(const QString &text) {
    return block32(TCommonUtils::stringToUtf16ByteArray(text));
}

// Hands the whole buffer to writeData in one call; fData is not cleared, so the writer still holds
// what was sent.
bool TWireWriter::sendTo(TMySocketBase &socket) const {
    return socket.writeData(fData);
}
