#pragma once

#include <QByteArray>
#include <QString>

class TMySocketBase;

// Byte order of one exchange's integers. Each protocol names its own: host channels use
// big-endian int32, the lengths before a plain serialised message are little-endian int64,
// the TLS turns are little-endian throughout.
enum class TByteOrder { LittleEndian, BigEndian };

// The one place that turns integers into wire bytes and back.
namespace TWireCodec {
QByteArray encodeInt32(qint32 value, TByteOrder order);
QByteArray encodeInt64(qint64 value, TByteOrder order);
// Read the first 4 or 8 bytes of data, which must hold at least that many.
qint32 decodeInt32(const char *data, TByteOrder order);
qint64 decodeInt64(const char *data, TByteOrder order);
} // namespace TWireCodec

// Where a TWireReader takes its bytes from.
class TWireSource {
public:
    virtual ~TWireSource() = default;
    // Exactly length (>= 0) bytes into out, or false with out empty. A socket source waits
    // up to its socket's read time-out; a buffer source fails when the bytes are not there.
    virtual bool take(qint64 length, QByteArray &out) = 0;
};

// Reads from a connected socket (TMySocketBase::readData and its waiting rules).
class TSocketWireSource : public TWireSource {
public:
    explicit TSocketWireSource(TMySocketBase &socket) : fSocket(socket) {}
    bool take(qint64 length, QByteArray &out) override;

private:
    TMySocketBase &fSocket;
};

// Reads from bytes already in memory: the same parsers run on plain bytes in tests and
// fuzz targets.
class TBufferWireSource : public TWireSource {
public:
    explicit TBufferWireSource(QByteArray data) : fData(std::move(data)) {}
    bool take(qint64 length, QByteArray &out) override;
    qint64 remaining() const { return fData.size() - fPos; }
    bool atEnd() const { return fPos >= fData.size(); }

private:
    QByteArray fData;
    qint64 fPos = 0;
};

// Reads the integers and length-prefixed blocks of one exchange in its byte order.
// Every read either succeeds whole or fails; after a failure failure() tells why, so a
// channel can end with the code its protocol gives a bad length or a broken read.
class TWireReader {
public:
    enum class Failure {
        None,
        Read,     // the source had no more bytes (time-out, close, end of buffer)
        BadLength // a length outside the caller's bounds; nothing was allocated for it
    };

    TWireReader(TWireSource &source, TByteOrder order) : fSource(source), fOrder(order) {}

    bool readInt32(qint32 &value);
    bool readInt64(qint64 &value);
    // Exactly length bytes; a length outside 0..PeerBounds::MaxBlock is BadLength.
    bool readBlock(qint64 length, QByteArray &out);
    // A length (int32 or int64 in this reader's order), checked to lie in
    // minLength..maxLength before anything is allocated, then the block it announces.
    bool readBlock32(QByteArray &out, qint64 minLength, qint64 maxLength);
    bool readBlock64(QByteArray &out, qint64 minLength, qint64 maxLength);
    // readBlock32 of UTF-16LE text without a byte-order mark.
    bool readUtf16Text32(QString &text, qint64 maxBytes);

    Failure failure() const { return fFailure; }
    TByteOrder order() const { return fOrder; }

private:
    bool fail(Failure why);
    bool checkedBlock(qint64 length, qint64 minLength, qint64 maxLength, QByteArray &out);

    TWireSource &fSource;
    TByteOrder fOrder;
    Failure fFailure = Failure::None;
};

// Builds the bytes of one message in an exchange's byte order, so a step goes out in one
// write: TWireWriter(BigEndian).int32(mode).block32(id).sendTo(socket).
class TWireWriter {
public:
    explicit TWireWriter(TByteOrder order) : fOrder(order) {}

    TWireWriter &int32(qint32 value);
    TWireWriter &int64(qint64 value);
    TWireWriter &bytes(const QByteArray &data);
    // int32 (or int64) length in this writer's order, then the bytes.
    TWireWriter &block32(const QByteArray &data);
    TWireWriter &block64(const QByteArray &data);
    // block32 of the text as UTF-16LE without a byte-order mark.
    TWireWriter &utf16Text32(const QString &text);

    const QByteArray &data() const { return fData; }
    // Posts what was built to the socket in one write (TMySocketBase::writeData).
    bool sendTo(TMySocketBase &socket) const;

private:
    TByteOrder fOrder;
    QByteArray fData;
};
