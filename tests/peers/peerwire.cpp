/*
 * Encodes and decodes 32- and 64-bit integers in either byte order with plain shifts, frames byte
 * blocks behind a 64-bit length, and consumes such values from the front of a buffer. The socket
 * helpers build on these. readExact() waits until the whole length is buffered before reading,
 * readInt32, readInt64 and readBlock64 decode what it returns, and writeAll() waits until the
 * socket has sent everything. Each socket wait runs against a deadline, spent in slices of at most
 * 50 ms.
 */
#include "peerwire.h"

#include <QElapsedTimer>

namespace PeerWire {

namespace {

// Byte i of value goes to position i for little-endian and to width-1-i for big-endian; e.g.
// 0x01020304 at width 4 gives 04 03 02 01 or 01 02 03 04.
QByteArray encode(quint64 value, int width, ByteOrder order) {
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i) {
        const char byte = char((value >> (8 * i)) & 0xFF); // i-th least significant byte
        bytes[order == LittleEndian ? i : width - 1 - i] = byte;
    }
    return bytes;
}

// The inverse of encode; callers have checked that width bytes exist at offset, and each byte is
// widened through quint8 so a byte such as 0xFF does not sign-extend into higher bits.
quint64 decode(const QByteArray &data, qsizetype offset, int width, ByteOrder order) {
    quint64 value = 0;
    for (int i = 0; i < width; ++i) {
        const int index = int(offset) + (order == LittleEndian ? i : width - 1 - i);
        value |= quint64(quint8(data[index])) << (8 * i);
    }
    return value;
}

// Milliseconds left of timeoutMs, never negative, so 0 means the deadline has passed.
int remaining(const QElapsedTimer &timer, int timeoutMs) {
    return int(qMax<qint64>(0, timeoutMs - timer.elapsed()));
}

} // namespace

// Through quint32 so a negative value encodes as its two's-complement bytes, e.g. -1 as four 0xFF.
QByteArray int32(qint32 value, ByteOrder order) {
    return encode(quint32(value), 4, order);
}

QByteArray int64(qint64 value, ByteOrder order) {
    return encode(quint64(value), 8, order);
}

// The prefix is the block's size in the same order, so an empty block is eight zero bytes.
QByteArray block64(const QByteArray &data, ByteOrder order) {
    return int64(data.size(), order) + data;
}

bool toInt32(const QByteArray &data, qsizetype offset, ByteOrder order, qint32 &value) {
    // Size minus offset rather than offset plus 4, so a very large offset cannot overflow the
    // check.
    if (offset < 0 || data.size() - offset < 4)
        return false;
    // Narrowing through quint32 restores the sign: FF FF FF FF reads as -1.
    value = qint32(quint32(decode(data, offset, 4, order)));
    return true;
}

bool toInt64(const QByteArray &data, qsizetype offset, ByteOrder order, qint64 &value) {
    if (offset < 0 || data.size() - offset < 8)
        return false;
    value = qint64(decode(data, offset, 8, order));
    return true;
}

bool takeInt32(QByteArray &buffer, ByteOrder order, qint32 &value) {
    if (!toInt32(buffer, 0, order, value))
        return false;
    // Removed only after a successful decode, which leaves the buffer whole when it is too short.
    buffer.remove(0, 4);
    return true;
}

bool takeInt64(QByteArray &buffer, ByteOrder order, qint64 &value) {
    if (!toInt64(buffer, 0, order, value))
        return false;
    buffer.remove(0, 8);
    return true;
}

bool takeBytes(QByteArray &buffer, qint64 length, QByteArray &out) {
    // A length within the buffer's size also fits the int casts below.
    if (length < 0 || length > buffer.size())
        return false;
    out = buffer.left(int(length));
    buffer.remove(0, int(length));
    return true;
}

bool readExact(QAbstractSocket &socket, qint64 length, QByteArray &out, int timeoutMs) {
    out.clear();
    if (length < 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    // Reads nothing until length bytes are buffered, so a false result leaves any partial bytes in
    // the socket; bytes buffered before a close still count.
    while (socket.bytesAvailable() < length) {
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() < length)
            return false;
        const int left = remaining(timer, timeoutMs);
        if (left == 0)
            return false;
        // Waits at most 50 ms at a time, so a close is noticed within one slice even under a long
        // timeout.
        socket.waitForReadyRead(qMin(left, 50));
    }
    out = socket.read(length);
    return out.size() == length;
}

bool readInt32(QAbstractSocket &socket, ByteOrder order, qint32 &value, int timeoutMs) {
    QByteArray bytes;
    return readExact(socket, 4, bytes, timeoutMs) && toInt32(bytes, 0, order, value);
}

bool readInt64(QAbstractSocket &socket, ByteOrder order, qint64 &value, int timeoutMs) {
    QByteArray bytes;
    return readExact(socket, 8, bytes, timeoutMs) && toInt64(bytes, 0, order, value);
}

bool readBlock64(QAbstractSocket &socket, ByteOrder order, QByteArray &out, qint64 maxLength, int timeoutMs) {
    qint64 length = 0;
    if (!readInt64(socket, order, length, timeoutMs))
        return false;
    // The length is checked before any payload is read, so an out-of-range length fails at once
    // instead of waiting for bytes that never come.
    if (length < 0 || length > maxLength)
        return false;
    return readExact(socket, length, out, timeoutMs);
}

bool writeAll(QAbstractSocket &socket, const QByteArray &data, int timeoutMs) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    // A short write into the socket's buffer fails at once; the loop below only waits for the
    // buffer to drain.
    if (socket.write(data) != data.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesToWrite() > 0) {
        const int left = remaining(timer, timeoutMs);
        if (left == 0 || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForBytesWritten(qMin(left, 50));
    }
    return true;
}

} // namespace PeerWire
