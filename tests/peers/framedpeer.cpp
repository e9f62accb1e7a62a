/*
 * Runs the peer's side of the framed transport for tests. handleConnection runs on the server
 * thread: each pass it takes all queued actions and the key under fPeerLock, writes them, may send
 * a keep-alive, then reads what the client sent and hands it to parseInput. parseInput cuts frames
 * out of fInput, opens each payload with open (unenvelope, then inflate), and cuts records out of
 * fRecordBytes, which carries a partial record over to the next frame. seal and open, like
 * envelope and unenvelope, are static inverses. Test threads reach the key, actions and records
 * only through the lock.
 */
#include "framedpeer.h"

#include "peerconstants.h"
#include "peerwire.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <openssl/evp.h>
#include <zlib.h>

namespace {

// 100 MiB (100 × 1024 × 1024). parseInput treats any larger frame or record length as an error
// rather than waiting for that much data.
constexpr qint64 FrameLimit = 104857600;
constexpr qint32 EnvelopeTag = PeerConst::FormatVersion; // the envelope's tag
constexpr int IvSize = 16;
constexpr int PollMs = 10;

// AES-256-CBC in either direction through OpenSSL's EVP interface, with its default block padding.
// On a cipher failure out is left empty.
bool runCipher(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in,
               QByteArray &out) {
    // A wrong key or IV size returns false before out is touched.
    if (key.size() != 32 || iv.size() != IvSize)
        return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    // Padding adds at most one 16-byte block, so 32 spare bytes cover the final call's output.
    out = QByteArray(in.size() + 32, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const auto *i = reinterpret_cast<const unsigned char *>(in.constData());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, o, &written, i, in.size()) == 1 &&
              EVP_CipherFinal_ex(ctx, o + written, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? written + last : 0);
    return ok;
}

} // namespace

TFramedPeer::TFramedPeer(QObject *parent) : TPeerServer(parent) {}

TFramedPeer::~TFramedPeer() {
    // The server thread calls our handleConnection: end it before our members go.
    stop();
    wait();
}

void TFramedPeer::setKey(const QByteArray &key) {
    QMutexLocker lock(&fPeerLock);
    fKey = key;
}

void TFramedPeer::queue(const Action &action) {
    QMutexLocker lock(&fPeerLock);
    fActions.append(action);
}

void TFramedPeer::sendRecords(const RecordList &records) {
    QByteArray bytes;
    // All records go into one buffer, so they leave as a single frame.
    for (const auto &record : records)
        bytes += recordBytes(record.first, record.second);
    queue({Action::Records, bytes});
}

void TFramedPeer::sendRaw(const QByteArray &bytes) {
    queue({Action::Raw, bytes});
}

void TFramedPeer::closeConnection() {
    queue({Action::Close, QByteArray()});
}

QByteArray TFramedPeer::recordHeader(qint32 code, qint64 length) {
    return PeerWire::int32(code, PeerWire::LittleEndian) + PeerWire::int64(length, PeerWire::LittleEndian);
}

QByteArray TFramedPeer::recordBytes(qint32 code, const QByteArray &data) {
    return recordHeader(code, data.size()) + data;
}

QByteArray TFramedPeer::frameBytes(const QByteArray &payload) {
    return PeerWire::block64(payload, PeerWire::BigEndian);
}

QByteArray TFramedPeer::keepAlive() {
    return PeerWire::int64(0, PeerWire::BigEndian);
}

// Layout is the tag as int32 little-endian, 16 IV bytes, then the cipher text. A fresh random IV
// on each call makes two envelopes of the same plain text differ.
bool TFramedPeer::envelope(const QByteArray &key, const QByteArray &plain, QByteArray &out) {
    QByteArray iv(IvSize, Qt::Uninitialized);
    for (char &c : iv)
        c = char(QRandomGenerator::global()->bounded(256));
    QByteArray cipher;
    if (!runCipher(true, key, iv, plain, cipher))
        return false;
    out = PeerWire::int32(EnvelopeTag, PeerWire::LittleEndian) + iv + cipher;
    return true;
}

bool TFramedPeer::unenvelope(const QByteArray &key, const QByteArray &envelope, QByteArray &plain) {
    // Needs more than tag plus IV, so at least one cipher byte. The 4 tag bytes are skipped, not
    // compared.
    if (envelope.size() <= 4 + IvSize)
        return false;
    return runCipher(false, key, envelope.mid(4, IvSize), envelope.mid(4 + IvSize), plain);
}

QByteArray TFramedPeer::seal(const QByteArray &records, const QByteArray &key) {
    // compressBound sizes the buffer so that compress2 fits in one call. The resize then trims it
    // to the length compress2 wrote.
    uLongf size = compressBound(uLong(records.size()));
    QByteArray packed(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
              reinterpret_cast<const Bytef *>(records.constData()), uLong(records.size()),
              Z_DEFAULT_COMPRESSION);
    packed.resize(int(size));
    // With no key the bare zlib stream is the payload.
    if (key.isEmpty())
        return packed;
    QByteArray enveloped;
    envelope(key, packed, enveloped);
    return enveloped;
}

bool TFramedPeer::open(const QByteArray &payload, const QByteArray &key, QByteArray &records) {
    // A copy, because inflate takes a non-const next_in. Without a key, the payload is inflated as
    // it is.
    QByteArray packed = payload;
    if (!key.isEmpty() && !unenvelope(key, payload, packed))
        return false;
    records.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(packed.data());
    z.avail_in = uInt(packed.size());
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    int rc = Z_OK;
    // Inflates in 64 KiB chunks and appends each. Only Z_STREAM_END counts as success, and bytes
    // after the stream's end are ignored. On failure, records keeps whatever was inflated before
    // the error.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk.data());
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        records.append(chunk.constData(), chunk.size() - int(z.avail_out));
        // With no input left, Z_BUF_ERROR means the stream was cut short. Without this break the
        // loop would never see a stream end.
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break; // truncated
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

QByteArray TFramedPeer::storedStreamOfSize(qint64 size, qint32 code, qint64 &recordDataLength) {
    // zlib header, stored blocks of at most 65535 bytes with 5-byte headers, Adler-32.
    const qint64 maxBlock = 65535;
    // The block count depends on the content size, and the content size on the block count, so
    // this repeats until they agree. For example, size 100000: one block gives content 99989,
    // which needs 2 blocks; two blocks give content 99984, which still needs 2, so it stops there
    // and recordDataLength is 99972.
    qint64 blocks = 1;
    qint64 content = 0;
    for (;;) {
        content = size - 2 - 4 - 5 * blocks;
        const qint64 needed = (content + maxBlock - 1) / maxBlock;
        if (needed == blocks)
            break;
        blocks = needed;
    }
    // The content starts with the 12-byte record header (int32 code, int64 length); the rest stays
    // zero.
    recordDataLength = content - 12;
    QByteArray plain(int(content), '\0');
    const QByteArray header = recordHeader(code, recordDataLength);
    plain.replace(0, header.size(), header);

    QByteArray out;
    out.reserve(int(size));
    // These two header bytes form 0x7801 = 30721 = 31 × 991, meeting zlib's rule that the header
    // be a multiple of 31.
    out.append(char(0x78)).append(char(0x01));
    for (qint64 at = 0; at < content; at += maxBlock) {
        const qint64 len = qMin(maxBlock, content - at);
        // Stored-block header: bit 0 marks the last block and type bits 00 mean stored.
        out.append(char(at + len >= content ? 1 : 0));
        // LEN and its one's complement NLEN, each 16 bits little-endian, packed as one int32.
        out += PeerWire::int32(qint32(quint32(len) | (quint32(~len & 0xffff) << 16)), PeerWire::LittleEndian);
        out.append(plain.constData() + at, int(len));
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(plain.constData()),
                                uInt(plain.size()));
    // The trailer is the Adler-32 of the uncompressed content, big-endian.
    out += PeerWire::int32(qint32(adler), PeerWire::BigEndian);
    return out;
}

QList<TFramedPeer::Record> TFramedPeer::records() const {
    QMutexLocker lock(&fPeerLock);
    return fRecords;
}

// Polls every PollMs. When ms is 0, it returns false at once unless enough records are already
// there.
bool TFramedPeer::waitForRecords(int count, int ms) const {
    QElapsedTimer timer;
    timer.start();
    while (records().size() < count) {
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(PollMs);
    }
    return true;
}

bool TFramedPeer::handleConnection(TPeerConnection &connection) {
    QSslSocket &socket = connection.socket();
    fConnected = true;
    QElapsedTimer sinceKeepAlive;
    sinceKeepAlive.start();
    bool ok = true;
    while (ok && !connection.stopRequested() && socket.state() == QAbstractSocket::ConnectedState) {
        QList<Action> actions;
        QByteArray key;
        {
            QMutexLocker lock(&fPeerLock);
            // Swapping takes the whole queue at once, so the test can keep queueing while these
            // are written. The key is copied once, so every frame in this pass uses the same key.
            actions.swap(fActions);
            key = fKey;
        }
        for (const Action &action : qAsConst(actions)) {
            if (action.kind == Action::Close) {
                // Returns at once, so actions after the close in this batch are dropped.
                connection.close();
                addLog(QStringLiteral("closed"));
                fConnected = false;
                return true;
            }
            const QByteArray bytes =
                action.kind == Action::Raw ? action.bytes : frameBytes(seal(action.bytes, key));
            if (!connection.write(bytes)) {
                fConnected = false;
                // A failed write ends the connection but still counts as success.
                return true; // the client went away
            }
            addLog(QStringLiteral("sent %1").arg(bytes.size()));
        }
        const int keepAliveMs = fKeepAliveMs;
        // Checked only between passes, so the interval is kept roughly, to within one pass.
        if (keepAliveMs > 0 && sinceKeepAlive.elapsed() >= keepAliveMs) {
            connection.write(keepAlive());
            sinceKeepAlive.restart();
        }
        // Bytes already buffered are read without waiting. Otherwise it waits at most PollMs, so
        // queued actions are picked up soon.
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(PollMs)) {
            const QByteArray bytes = socket.readAll();
            appendReceived(bytes);
            fInput += bytes;
            ok = parseInput();
        }
    }
    fConnected = false;
    return ok;
}

bool TFramedPeer::parseInput() {
    QByteArray key;
    {
        QMutexLocker lock(&fPeerLock);
        key = fKey;
    }
    qint64 length = 0;
    // Takes frames as long as an 8-byte length can be read.
    while (PeerWire::toInt64(fInput, 0, PeerWire::BigEndian, length)) {
        if (length < 0 || length > FrameLimit) {
            fail(QStringLiteral("client sent frame length %1").arg(length));
            return false;
        }
        // An incomplete frame stays in fInput until more bytes arrive.
        if (fInput.size() - 8 < length)
            return true;
        const QByteArray payload = fInput.mid(8, int(length));
        fInput.remove(0, 8 + int(length));
        // A keep-alive is counted but does not advance fFrames, so Record::frame counts data
        // frames only.
        if (length == 0) {
            ++fKeepAlives;
            continue;
        }
        QByteArray opened;
        if (!open(payload, key, opened)) {
            fail(QStringLiteral("client frame %1 does not open").arg(int(fFrames)));
            return false;
        }
        // A record may span frames. Its tail from an earlier frame is joined here, and the record
        // is tagged with the frame that completes it.
        fRecordBytes += opened;
        const int frame = fFrames++;
        qint32 code = 0;
        qint64 n = 0;
        while (PeerWire::toInt32(fRecordBytes, 0, PeerWire::LittleEndian, code) &&
               PeerWire::toInt64(fRecordBytes, 4, PeerWire::LittleEndian, n)) {
            if (n < 0 || n > FrameLimit) {
                fail(QStringLiteral("client record length %1").arg(n));
                return false;
            }
            if (fRecordBytes.size() - 12 < n)
                break;
            Record record{code, fRecordBytes.mid(12, int(n)), frame};
            fRecordBytes.remove(0, 12 + int(n));
            // The lock is taken per record, so waitForRecords sees records as soon as each one is
            // parsed.
            QMutexLocker lock(&fPeerLock);
            fRecords.append(record);
        }
    }
    return true;
}
