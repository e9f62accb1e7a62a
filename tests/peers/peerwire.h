#pragma once

// Byte helpers of the stand-in peers, written by hand (shifts, no library byte-order
// calls and none of the product's socket code), so a byte-order or framing fault in
// the product cannot hide behind the same fault here.

#include <QAbstractSocket>
#include <QByteArray>

namespace PeerWire {

enum ByteOrder { LittleEndian, BigEndian };

// --- Over bytes ---
QByteArray int32(qint32 value, ByteOrder order);
QByteArray int64(qint64 value, ByteOrder order);
// An int64 length (in the given order) followed by the bytes.
QByteArray block64(const QByteArray &data, ByteOrder order);

// Decoders of the first 4 or 8 bytes at offset; false (value untouched) when too short.
bool toInt32(const QByteArray &data, qsizetype offset, ByteOrder order, qint32 &value);
bool toInt64(const QByteArray &data, qsizetype offset, ByteOrder order, qint64 &value);

// Consume from the front of a buffer; false (buffer untouched) when too short.
bool takeInt32(QByteArray &buffer, ByteOrder order, qint32 &value);
bool takeInt64(QByteArray &buffer, ByteOrder order, qint64 &value);
bool takeBytes(QByteArray &buffer, qint64 length, QByteArray &out);

// --- Over a blocking socket (QTcpSocket or QSslSocket in the calling thread) ---
// Each waits at most timeoutMs in total; false on time-out, close or error.
bool readExact(QAbstractSocket &socket, qint64 length, QByteArray &out, int timeoutMs = 5000);
bool readInt32(QAbstractSocket &socket, ByteOrder order, qint32 &value, int timeoutMs = 5000);
bool readInt64(QAbstractSocket &socket, ByteOrder order, qint64 &value, int timeoutMs = 5000);
// An int64 length and that many bytes; false when the length is negative or above
// maxLength.
bool readBlock64(QAbstractSocket &socket, ByteOrder order, QByteArray &out, qint64 maxLength = 104857600,
                 int timeoutMs = 5000);
// Writes all bytes and waits until they have left the socket's buffer.
bool writeAll(QAbstractSocket &socket, const QByteArray &data, int timeoutMs = 5000);

} // namespace PeerWire
