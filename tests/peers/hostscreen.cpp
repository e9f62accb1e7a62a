#include "hostscreen.h"

#include "framedpeer.h"
#include "peerconstants.h"
#include "peerrecords.h"
#include "peerserver.h"
#include "peerwire.h"
#include "standinhost.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <zlib.h>

namespace {

// Upper bound on a viewer block's announced length, on inflated output and on the configuration
// answer's length.
constexpr qint64 MaxViewerBlock = 16 * 1024 * 1024;

// Host to viewer.
constexpr qint32 CodeFrameBlock = 2;
constexpr qint32 CodeEnd = 5;
constexpr qint32 CodeEcho = 12;
// Viewer to host.
constexpr qint32 CodeHeartbeat = 3;
constexpr qint32 CodeBatch = 4;
constexpr qint32 CodePrimary = 13;
constexpr qint32 CodeSecondary = 14;

using PeerConst::VersionEchoBeforeFrames;
using PeerConst::VersionEncryptedControl;

// Low byte first, so 0x1234 goes out as 34 12.
void putLe16(QByteArray &out, quint16 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void putLe32(QByteArray &out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// True only when inflate reaches Z_STREAM_END. Truncated input ends the loop with Z_BUF_ERROR, and
// corrupt data with its own error. Output past MaxViewerBlock is forced to fail.
bool inflateAll(const QByteArray &in, QByteArray &out) {
    out.clear();
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return false;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    s.avail_in = uInt(in.size());
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(chunk);
        s.avail_out = sizeof(chunk);
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(chunk, int(sizeof(chunk) - s.avail_out));
        // The check runs after the append, so out may pass the cap by up to one chunk before the
        // inflate is abandoned.
        if (out.size() > MaxViewerBlock)
            rc = Z_DATA_ERROR;
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

} // namespace

// Shared by THostScreen and every handler run through shared_ptr. lock guards both the script and
// the records. Each slot is written only by its own session's publish.
struct THostScreen::State {
    mutable QMutex lock;
    Script script;
    QList<Record> records;
};

// ---------------------------------------------------------------------------------------
// Session

THostScreen::Session::Session(TPeerConnection &connection, Record &record, const Script &script,
                              std::function<void(const Record &)> publish)
    : fConnection(connection), fRecord(record), fScript(script), fPublish(std::move(publish)) {
    // The start is a reading of the timer's reference clock, so elapsedMs can subtract a later
    // reading; heartbeat times count from session construction.
    QElapsedTimer t;
    t.start();
    fStartMs = t.msecsSinceReference();
}

qint64 THostScreen::Session::elapsedMs() const {
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference() - fStartMs;
}

bool THostScreen::Session::stopRequested() const {
    return fConnection.stopRequested();
}

bool THostScreen::Session::send(const QByteArray &bytes) {
    return fConnection.write(bytes);
}

// Sends a big-endian code, a big-endian payload length, then the payload. With encrypt the payload
// is plain in the envelope of the script key; if the envelope fails, nothing is sent.
bool THostScreen::Session::sendBlock(qint32 code, const QByteArray &plain, bool encrypt) {
    QByteArray payload = plain;
    if (encrypt && !TFramedPeer::envelope(fScript.key, plain, payload))
        return false;
    return send(PeerWire::int32(code, PeerWire::BigEndian) +
                PeerWire::int32(payload.size(), PeerWire::BigEndian) + payload);
}

bool THostScreen::Session::sendFrameBlock(const QByteArray &plainBlock) {
    // The count and publish come before the send, so a block whose send fails is still counted,
    // and fence will expect its echo.
    ++fRecord.frameBlocksSent; // an envelope is never empty
    publish();
    return sendBlock(CodeFrameBlock, plainBlock, true);
}

bool THostScreen::Session::sendMessage(qint32 code, qint32 messageCode, qint64 intParam,
                                       const QByteArray &data) {
    TPeerMessage message;
    message.code = messageCode;
    message.intParam = intParam;
    message.data = data;
    const QByteArray bytes = message.toXml();
    // 14 is always encrypted; 13 is encrypted only from VersionEncryptedControl on.
    const bool encrypt = code != CodePrimary || fScript.hostVersion >= VersionEncryptedControl;
    return sendBlock(code, bytes, encrypt);
}

bool THostScreen::Session::fence(int ms) {
    // The 12 goes out bare, with no length or payload.
    if (!send(PeerWire::int32(CodeEcho, PeerWire::BigEndian)))
        return false;
    ++fRecord.fencesDone;
    // An old host also gets a 12 before every non-empty frame block.
    const int owed =
        fRecord.fencesDone + (fScript.hostVersion <= VersionEchoBeforeFrames ? fRecord.frameBlocksSent : 0);
    return waitFor([owed](const Record &r) { return r.viewerEchoes >= owed; }, ms);
}

void THostScreen::Session::pump(int ms) {
    QTcpSocket &socket = fConnection.socket();
    QElapsedTimer timer;
    timer.start();
    // do-while, so pump(0) still does one round and parses whatever is already buffered.
    do {
        if (fConnection.stopRequested())
            return;
        if (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForReadyRead(qBound(1, int(ms - timer.elapsed()), 20));
        const QByteArray bytes = socket.readAll();
        if (!bytes.isEmpty()) {
            fInput += bytes;
            parseViewer();
        }
        // A close counts only once the buffered bytes are drained, so the viewer's last messages
        // are parsed before viewerClosed is set.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            fRecord.viewerClosed = true;
            publish();
            return;
        }
    } while (timer.elapsed() < ms);
}

// On a close, a stop or a timeout it returns pred's last value, so a final pump that satisfied
// pred still yields true. Callers pass an always-false pred to read until close or timeout.
bool THostScreen::Session::waitFor(const std::function<bool(const Record &)> &pred, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!pred(fRecord)) {
        if (closed() || fConnection.stopRequested() || timer.elapsed() >= ms)
            return pred(fRecord);
        pump(20);
    }
    return true;
}

namespace {
constexpr qint64 FloodStallMs = 20000;
}

bool THostScreen::Session::floodEchoes(qint64 bytes) {
    QTcpSocket &socket = fConnection.socket();
    // Nothing is taken from the system once these small buffers are full, so the viewer's
    // answers stay with the viewer.
    socket.setReadBufferSize(4096);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QByteArray chunk;
    // One chunk is 16384 four-byte codes, 65536 bytes. Whole chunks go out, so bytes = 100000
    // sends two chunks, 131072 bytes.
    for (int i = 0; i < 16384; ++i)
        chunk += PeerWire::int32(CodeEcho, PeerWire::BigEndian);
    bool stalled = false;
    for (qint64 sent = 0; sent < bytes && !stalled; sent += chunk.size()) {
        if (fConnection.stopRequested())
            return false;
        // A disconnect or a partial write ends the flood without a stall.
        if (socket.state() != QAbstractSocket::ConnectedState || socket.write(chunk) != chunk.size())
            break;
        // The viewer reads every request while its channel lives; requests that stop leaving
        // for long mean it has stopped reading (this side no longer reads, so it may not see
        // a close): the flood ends there. A loaded machine can hold a working viewer back for
        // seconds, so the wait is generous.
        QElapsedTimer progress;
        progress.start();
        // Any drop in unwritten bytes restarts the stall timer; FloodStallMs without progress
        // marks the flood stalled.
        qint64 left = socket.bytesToWrite();
        while (left > 0 && socket.state() == QAbstractSocket::ConnectedState && !fConnection.stopRequested()) {
            socket.waitForBytesWritten(50);
            if (socket.bytesToWrite() < left) {
                left = socket.bytesToWrite();
                progress.restart();
            } else if (progress.elapsed() > FloodStallMs) {
                stalled = true;
                break;
            }
        }
    }
    // True only when the socket is disconnected at the end; a stall with the socket still
    // connected returns false.
    fRecord.viewerClosed = socket.state() != QAbstractSocket::ConnectedState;
    publish();
    return fRecord.viewerClosed;
}

void THostScreen::Session::answerPing(qint64 tick) {
    // EndSilent suppresses answers regardless of answerPings.
    if (!fScript.answerPings || fScript.ending == EndSilent)
        return;
    // The answer is message code 1 on 13 carrying the same tick and pingEchoBytes bytes of 'e'.
    sendMessage(CodePrimary, 1, tick, QByteArray(fScript.pingEchoBytes, 'e'));
}

// Consumes only complete units from fInput and leaves a partial tail for the next pump. Codes 4,
// 13 and 14 carry a big-endian length and a payload. Every other code, known or not, is a bare
// 4-byte unit.
void THostScreen::Session::parseViewer() {
    for (;;) {
        qint32 code = 0;
        if (!PeerWire::toInt32(fInput, 0, PeerWire::BigEndian, code))
            break;
        if (code == CodeBatch || code == CodePrimary || code == CodeSecondary) {
            qint32 length = 0;
            if (!PeerWire::toInt32(fInput, 4, PeerWire::BigEndian, length))
                break;
            // The buffer is dropped with the bad length, so later bytes are parsed from wherever
            // they start.
            if (length < 0 || length > MaxViewerBlock) {
                fRecord.failure = QStringLiteral("viewer length %1").arg(length);
                fInput.clear();
                break;
            }
            if (fInput.size() < 8 + length)
                break;
            const QByteArray payload = fInput.mid(8, length);
            fInput.remove(0, 8 + length);
            fRecord.viewerChannelCodes.append(code);
            QByteArray packed, plain;
            // Each block payload is an envelope around zlib data; opened is false if either stage
            // fails.
            const bool opened =
                TFramedPeer::unenvelope(fScript.key, payload, packed) && inflateAll(packed, plain);
            if (code == CodeBatch) {
                // Counted even when it fails; badBatches counts the ones that did not open or
                // split.
                ++fRecord.batches;
                QList<Event> events;
                if (opened && splitEvents(plain, events))
                    fRecord.events += events;
                else
                    ++fRecord.badBatches;
            } else if (opened) {
                TPeerMessage message;
                if (TPeerMessage::fromXml(plain, message)) {
                    fRecord.viewerMessageCodes.append(message.code);
                    // A ping is message code 1 on 13. It is answered from inside parsing, so any
                    // pump or wait answers pings.
                    if (code == CodePrimary && message.code == 1) {
                        fRecord.pingTicks.append(message.intParam);
                        answerPing(message.intParam);
                    }
                }
            }
        } else {
            fInput.remove(0, 4);
            fRecord.viewerChannelCodes.append(code);
            if (code == CodeHeartbeat)
                fRecord.heartbeatMs.append(elapsedMs());
            else if (code == CodeEcho)
                ++fRecord.viewerEchoes;
        }
    }
    // One publish per parse call, covering all units taken in it.
    publish();
}

// ---------------------------------------------------------------------------------------
// THostScreen

THostScreen::THostScreen(TStandInHost &host) : fState(std::make_shared<State>()) {
    // The lambda holds the shared state, so the state outlives THostScreen; the raw host pointer
    // is only used while the host runs this handler.
    std::shared_ptr<State> state = fState;
    TStandInHost *owner = &host;
    host.setModeHandler(PeerConst::ModeScreen, [state, owner](TPeerConnection &connection,
                                                              THostChannel &channel) {
        Script script;
        int index = 0;
        {
            // The script snapshot and the slot are taken under one lock, so a later setScript does
            // not touch a running session. The index stays valid because slots are only appended.
            QMutexLocker lock(&state->lock);
            script = state->script;
            Record r;
            r.runtimeId = channel.runtimeId;
            state->records.append(r);
            index = state->records.size() - 1;
        }
        // An empty key falls back to the host's registered key for this runtime id.
        if (script.key.isEmpty())
            script.key = owner->registeredKey(channel.runtimeId);
        // The session works on this local copy; publish copies it into slot index under the lock.
        Record record;
        record.runtimeId = channel.runtimeId;
        auto publish = [state, index](const Record &r) {
            QMutexLocker lock(&state->lock);
            state->records[index] = r;
        };
        Session session(connection, record, script, publish);
        // Marks the record done, publishes it and passes ok through as the handler's result.
        auto finish = [&](bool ok) {
            record.done = true;
            publish(record);
            return ok;
        };

        // Opening: status, state, configuration record; then the viewer's answer.
        if (!session.send(PeerWire::int32(script.status, PeerWire::BigEndian))) {
            record.failure = QStringLiteral("status not sent");
            return finish(false);
        }
        // Any status but 1 sends nothing more, reads until the viewer closes or maxSessionMs
        // passes, and reports success.
        if (script.status != 1) {
            session.waitFor([](const Record &) { return false; }, script.maxSessionMs);
            return finish(true);
        }
        QByteArray config = script.configBytes;
        // The fixed fields (77, 99, 42, caching on, no cursor image) appear only in this built
        // record; configBytes replaces it whole.
        if (config.isEmpty()) {
            TPeerScreenConfig own;
            own.pixelFormat = script.pixelFormat;
            own.screenWidth = script.screenWidth;
            own.screenHeight = script.screenHeight;
            own.constTerminalSessionId = script.constTerminalSessionId;
            own.terminalSessionId = 77;
            own.fps = 99;
            own.cpuUsage = 42;
            own.useCaching = true;
            own.needCursorImage = false;
            config = own.toXml();
        }
        QByteArray opening = PeerWire::int32(script.hostState, PeerWire::BigEndian);
        // The announced length is little-endian. It is the real size unless configLength overrides
        // it; sendConfigLength false omits it, so the record follows the state directly.
        if (script.sendConfigLength)
            opening += PeerWire::int64(script.configLength != Script::RealLength ? script.configLength
                                                                                 : config.size(),
                                       PeerWire::LittleEndian);
        opening += config;
        if (!session.send(opening)) {
            record.failure = QStringLiteral("configuration not sent");
            return finish(false);
        }
        qint64 answerLength = 0;
        QByteArray answer;
        // An answer length outside 0..MaxViewerBlock fails before any read of the body.
        if (!connection.readInt64(false, answerLength) || answerLength < 0 || answerLength > MaxViewerBlock ||
            !connection.readExact(answerLength, answer)) {
            record.failure = QStringLiteral("no configuration answer");
            return finish(false);
        }
        record.configAnswer = answer;
        publish(record);

        // Steps run in order and stop at a close, a stop request or the first false step. A
        // failure text the step wrote itself is kept.
        for (const Step &step : script.steps) {
            if (session.closed() || connection.stopRequested())
                break;
            if (!step(session)) {
                if (record.failure.isEmpty())
                    record.failure = QStringLiteral("a step failed");
                break;
            }
        }

        // The ending runs even after a failed step. EndClose first parses what is already
        // buffered, then closes.
        switch (script.ending) {
        case EndClose:
            session.pump(0);
            connection.close();
            break;
        case EndSendEnd:
            session.send(PeerWire::int32(CodeEnd, PeerWire::BigEndian));
            session.waitFor([](const Record &) { return false; }, script.maxSessionMs);
            break;
        case EndWaitForClose:
        case EndSilent:
            session.waitFor([](const Record &) { return false; }, script.maxSessionMs);
            break;
        }
        // Also false when parseViewer recorded a bad viewer length during any step or wait.
        return finish(record.failure.isEmpty());
    });
}

THostScreen::~THostScreen() = default;

void THostScreen::setScript(const Script &script) {
    QMutexLocker lock(&fState->lock);
    fState->script = script;
}

QList<THostScreen::Record> THostScreen::records() const {
    QMutexLocker lock(&fState->lock);
    return fState->records;
}

THostScreen::Record THostScreen::lastRecord() const {
    QMutexLocker lock(&fState->lock);
    return fState->records.isEmpty() ? Record() : fState->records.last();
}

// Polls the newest record every 10 ms and checks at least once even with ms 0. pred runs under the
// lock, so it must not call records, lastRecord or waitFor, or it deadlocks.
bool THostScreen::waitFor(const std::function<bool(const Record &)> &pred, int ms) const {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        {
            QMutexLocker lock(&fState->lock);
            if (!fState->records.isEmpty() && pred(fState->records.last()))
                return true;
        }
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(10);
    }
}

// ---------------------------------------------------------------------------------------
// Builders

QByteArray THostScreen::record(quint8 type, const QRect &rect, quint16 param1, quint16 param2,
                               qint32 cursorSize, const QByteArray &payload, qint32 dataLength) {
    // 36 bytes of header: 4 + 4 + 16 + 2 + 2 + 4 + 2 + 1 + 1, then the payload.
    QByteArray out;
    putLe32(out, 0);
    // -1 announces the payload's size; every other value, other negatives included, is written as
    // given.
    putLe32(out, quint32(dataLength >= 0 || dataLength < -1 ? dataLength : payload.size()));
    // Right and bottom lie one past the last pixel.
    putLe32(out, quint32(rect.left()));
    putLe32(out, quint32(rect.top()));
    // Example: a rect at (10, 20) of 30 x 40 goes out as 10, 20, 40, 60.
    putLe32(out, quint32(rect.left() + rect.width()));
    putLe32(out, quint32(rect.top() + rect.height()));
    putLe16(out, param1);
    putLe16(out, param2);
    putLe32(out, quint32(cursorSize));
    putLe16(out, 0);
    out.append(char(type));
    out.append('\0');
    return out + payload;
}

QByteArray THostScreen::bmp(const QImage &image, int bitsPerPixel) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    const int w = src.width(), h = src.height();
    const int bytesPerPixel = bitsPerPixel / 8;
    // Rows round up to 4 bytes: width 5 at 24 bits is 15 bytes, padded to 16.
    const int stride = (w * bytesPerPixel + 3) & ~3;
    const quint32 offset = 14 + 40;
    QByteArray out;
    out.reserve(int(offset) + stride * h);
    out.append("BM", 2);
    putLe32(out, offset + quint32(stride * h));
    putLe32(out, 0);
    putLe32(out, offset);
    putLe32(out, 40);
    putLe32(out, quint32(w));
    putLe32(out, quint32(h)); // positive: bottom-up rows
    putLe16(out, 1);
    putLe16(out, quint16(bitsPerPixel));
    putLe32(out, 0); // no compression
    putLe32(out, quint32(stride * h));
    // 2835 pixels per metre, the usual 72 dpi resolution fields.
    putLe32(out, 2835);
    putLe32(out, 2835);
    putLe32(out, 0);
    putLe32(out, 0);
    // Rows go out last to first to match the positive height.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QByteArray row;
        row.reserve(stride);
        for (int x = 0; x < w; ++x) {
            row.append(char(qBlue(line[x])));
            row.append(char(qGreen(line[x])));
            row.append(char(qRed(line[x])));
            if (bytesPerPixel == 4)
                row.append(char(qAlpha(line[x])));
        }
        row.append(QByteArray(stride - row.size(), '\0'));
        out += row;
    }
    return out;
}

QByteArray THostScreen::zlib(const QByteArray &bytes) {
    // compressBound sizes the buffer for the worst case; any compress2 failure returns an empty
    // array.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(int(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(bytes.constData()), uLong(bytes.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(int(size));
    return out;
}

QByteArray THostScreen::jpeg(const QImage &image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // RGB32 drops alpha before encoding; if save fails, out stays empty.
    image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", quality);
    return out;
}

QImage THostScreen::desktopImage(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // The same size and seed always give the same picture.
    QRandomGenerator rng{quint32(seed)};
    QPainter p(&image);
    // Wallpaper gradient, then windows with title bars, edges and some noisy content.
    QLinearGradient wallpaper(0, 0, width, height);
    wallpaper.setColorAt(0, QColor(20, 60, 120));
    wallpaper.setColorAt(1, QColor(90, 160, 200));
    p.fillRect(image.rect(), wallpaper);
    // Example: 320 x 200 gives 3 + 0 = 3 windows; 1920 x 1080 gives 3 + 10 = 13.
    const int windows = 3 + (width * height) / 200000;
    for (int i = 0; i < windows; ++i) {
        // Sizes run from a sixth to about two thirds of the picture, with at least 8 pixels.
        const int w = qMax(8, int(rng.bounded(width / 2 + 1)) + width / 6);
        const int h = qMax(8, int(rng.bounded(height / 2 + 1)) + height / 6);
        // The bound keeps each window's left and top edges inside the picture.
        const int x = int(rng.bounded(qMax(1, width - w / 2)));
        const int y = int(rng.bounded(qMax(1, height - h / 2)));
        p.fillRect(x, y, w, h, QColor(240, 240, 236));
        // The modulo binds first: i = 12 gives 240 % 200 + 40 = 80.
        p.fillRect(x, y, w, qMax(4, h / 12), QColor(40 + i * 20 % 200, 80, 160));
        p.setPen(QColor(30, 30, 30));
        p.drawRect(x, y, w - 1, h - 1);
        for (int line = y + h / 6; line < y + h - 6; line += 9)
            p.fillRect(x + 8, line, int(rng.bounded(qMax(1, w - 16))), 3, QColor(60, 60, 60));
        // A noise square up to 64 x 64 sits 4 pixels in from the window's bottom-right corner;
        // pixels outside the picture are skipped.
        const int nw = qMin(w / 3, 64), nh = qMin(h / 3, 64);
        for (int ny = 0; ny < nh; ++ny)
            for (int nx = 0; nx < nw; ++nx)
                if (x + w - nw - 4 + nx < width && y + h - nh - 4 + ny < height && x + w - nw - 4 + nx >= 0 &&
                    y + h - nh - 4 + ny >= 0)
                    image.setPixel(x + w - nw - 4 + nx, y + h - nh - 4 + ny, rng.generate() | 0xff000000u);
    }
    p.end();
    return image;
}

bool THostScreen::splitEvents(const QByteArray &plain, QList<Event> &out) {
    // A batch must be a non-empty whole number of 20-byte events; otherwise nothing is appended.
    if (plain.isEmpty() || plain.size() % 20 != 0)
        return false;
    for (int offset = 0; offset < plain.size(); offset += 20) {
        Event e;
        // Five little-endian int32 per event, in the order type, code, x, y, flags.
        PeerWire::toInt32(plain, offset, PeerWire::LittleEndian, e.type);
        PeerWire::toInt32(plain, offset + 4, PeerWire::LittleEndian, e.code);
        PeerWire::toInt32(plain, offset + 8, PeerWire::LittleEndian, e.x);
        PeerWire::toInt32(plain, offset + 12, PeerWire::LittleEndian, e.y);
        PeerWire::toInt32(plain, offset + 16, PeerWire::LittleEndian, e.flags);
        out.append(e);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// THostScreenCanvas

THostScreenCanvas::THostScreenCanvas(int w, int h) {
    resize(w, h);
}

void THostScreenCanvas::resize(int w, int h) {
    width = w;
    height = h;
    // Every resize starts the expected picture black, so earlier tiles must be sent again.
    expected = QImage(w, h, QImage::Format_RGB32);
    expected.fill(Qt::black);
}

QByteArray THostScreenCanvas::bmpTile(const QImage &source, const QRect &r, int bitsPerPixel, quint8 type) {
    // BMP is lossless here, so the expected picture takes the tile exactly as RGB32.
    const QImage tile = source.copy(r).convertToFormat(QImage::Format_RGB32);
    QPainter p(&expected);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(r.topLeft(), tile);
    p.end();
    // param1 and param2 carry the canvas size; the payload is the BMP file of the tile,
    // zlib-compressed.
    return THostScreen::record(type, r, quint16(width), quint16(height), 0,
                               THostScreen::zlib(THostScreen::bmp(tile, bitsPerPixel)));
}

QByteArray THostScreenCanvas::jpegTile(const QImage &source, const QRect &r, int quality) {
    const QByteArray bytes = THostScreen::jpeg(source.copy(r), quality);
    // The expected picture takes the JPEG as decoded, so lossy changes match what a decoder shows.
    const QImage decoded = QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
    QPainter p(&expected);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(r.topLeft(), decoded);
    p.end();
    return THostScreen::record(14, r, quint16(width), quint16(height), 0, bytes);
}

QByteArray THostScreenCanvas::copy(const QRect &target, const QPoint &source) {
    // The source area is copied out before drawing, so overlapping source and target move
    // correctly.
    const QImage area = expected.copy(QRect(source, target.size()));
    QPainter p(&expected);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target.topLeft(), area);
    p.end();
    // Type 12 with the source point in param1 and param2 and no payload.
    return THostScreen::record(12, target, quint16(source.x()), quint16(source.y()), 0, {});
}

QByteArray THostScreenCanvas::fullScreen(const QImage &source, int tile, bool asJpeg, int bitsPerPixel) {
    QByteArray block;
    for (int y = 0; y < height; y += tile)
        for (int x = 0; x < width; x += tile) {
            // Edge tiles are clipped: at 320 x 200 with tile 64 there are 5 columns and 4 rows,
            // the last row 8 pixels high.
            const QRect r = QRect(x, y, tile, tile).intersected(QRect(0, 0, width, height));
            block += asJpeg ? jpegTile(source, r) : bmpTile(source, r, bitsPerPixel);
        }
    return block;
}
