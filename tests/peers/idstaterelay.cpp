/*
 * Plays the relay side of an ID state query for tests, building and reading every byte by hand.
 * handleConnection checks the plain hello and hands the socket to serveIdStateQuery.
 * serveIdStateQuery replies to the hello, collects the viewer's code-10 record from key-less
 * frames, answers from the script's states and then drains until the viewer closes. Each wait for
 * the viewer or for a delay polls the optional stop predicate, so a stop ends the conversation
 * within one poll. IdStateRelayScript is filled in before serving and records what each step saw
 * under its mutex, so a test thread can read it while the relay thread runs.
 */
#include "idstaterelay.h"

#include "framedpeer.h"
#include "peerconstants.h"
#include "peerwait.h"
#include "peerwire.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

namespace {

// Step for every blocking wait; it bounds how late a stop request or a closed socket is noticed.
constexpr int PollMs = 50;
constexpr qint64 MaxHelloLength = PeerConst::MaxHelloReply;
// Bounds both a frame's length and a record's size before either is read or allocated.
constexpr qint64 MaxFrameLength = 104857600;
// Record code of both the query and the answer; the answer message's own code comes from the
// script.
constexpr qint32 QueryCode = 10;

bool mustStop(const std::function<bool()> &stopRequested) {
    return stopRequested && stopRequested();
}

// Exactly length bytes; false on close, stop or a wait of more than timeoutMs.
bool readBytes(QTcpSocket &socket, qint64 length, QByteArray &out, const std::function<bool()> &stopRequested,
               int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    // The timer is checked before each wait, so a slow stream may overrun timeoutMs by up to one
    // poll. Bytes already buffered are read even after a disconnect, since the state is only
    // checked while too few are available.
    while (socket.bytesAvailable() < length) {
        if (mustStop(stopRequested) || timer.elapsed() > timeoutMs ||
            socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForReadyRead(PollMs);
    }
    out = socket.read(length);
    return out.size() == length;
}

// Reads and drops everything until the viewer closes or the relay is stopped.
void drain(QTcpSocket &socket, const std::function<bool()> &stopRequested) {
    while (!mustStop(stopRequested) && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(PollMs);
        socket.readAll();
    }
}

bool sleepUnlessStopped(QTcpSocket &socket, int ms, const std::function<bool()> &stopRequested) {
    QElapsedTimer timer;
    timer.start();
    // Checks every 10 ms, so a 25 ms delay ends after about 30 ms; false as soon as a stop is
    // asked or the viewer disconnects.
    while (timer.elapsed() < ms) {
        if (mustStop(stopRequested) || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Frames from the viewer until one record with the query code is complete. Keep-alives and
// other records are skipped; records may span frames.
bool readQueryRecord(QTcpSocket &socket, QByteArray &recordData, const std::function<bool()> &stopRequested) {
    QByteArray records;
    for (;;) {
        QByteArray header;
        // Frame header: an 8-byte big-endian payload length, unlike the little-endian records
        // inside.
        if (!readBytes(socket, 8, header, stopRequested))
            return false;
        qint64 length = 0;
        PeerWire::toInt64(header, 0, PeerWire::BigEndian, length);
        if (length < 0 || length > MaxFrameLength)
            return false;
        if (length == 0)
            continue;
        QByteArray payload;
        QByteArray opened;
        // The payload is opened with an empty key; a failed open ends the query as malformed.
        if (!readBytes(socket, length, payload, stopRequested) || !TFramedPeer::open(payload, {}, opened))
            return false;
        records += opened;
        for (;;) {
            qint32 code = 0;
            qint64 size = 0;
            // Record layout: int32 little-endian code, int64 little-endian size, then size bytes,
            // a 12-byte header in all. A header that cannot yet be read breaks out to fetch the
            // next frame.
            if (!PeerWire::toInt32(records, 0, PeerWire::LittleEndian, code) ||
                !PeerWire::toInt64(records, 4, PeerWire::LittleEndian, size))
                break;
            if (size < 0 || size > MaxFrameLength)
                return false;
            // E.g. code 10 with size 3 needs 15 buffered bytes; with only 14 the loop waits for
            // another frame.
            if (records.size() < 12 + size)
                break;
            const QByteArray data = records.mid(12, size);
            // Each complete record is removed whatever its code, so skipped records never pile up
            // ahead of the query.
            records.remove(0, int(12 + size));
            if (code == QueryCode) {
                recordData = data;
                return true;
            }
        }
    }
}

} // namespace

// E.g. {"A"} gives FF FE 41 00 0D 00 0A 00. Characters outside the basic plane go out as their two
// surrogate units, since a QString is walked by UTF-16 unit.
QByteArray idStateTextList(const QStringList &items) {
    QByteArray bytes;
    bytes.append(char(0xFF)).append(char(0xFE));
    auto unit = [&bytes](ushort u) { bytes.append(char(u & 0xFF)).append(char(u >> 8)); };
    for (const QString &item : items) {
        for (const QChar ch : item)
            unit(ch.unicode());
        unit('\r');
        unit('\n');
    }
    return bytes;
}

bool parseIdStateTextList(const QByteArray &bytes, QStringList &items) {
    items.clear();
    // Empty data counts as an empty list; a bare FF FE also parses, to no items.
    if (bytes.isEmpty())
        return true;
    if (bytes.size() < 2 || uchar(bytes[0]) != 0xFF || uchar(bytes[1]) != 0xFE || bytes.size() % 2 != 0)
        return false;
    QString current;
    // Each item ends at LF, and a CR just before it is dropped, so both CR LF and a bare LF end an
    // item. Empty lines stay as empty items, e.g. "A\r\n\r\n" gives "A" and "".
    for (int i = 2; i < bytes.size(); i += 2) {
        const ushort u = ushort(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8));
        if (u == '\n') {
            if (current.endsWith(QLatin1Char('\r')))
                current.chop(1);
            items.append(current);
            current.clear();
        } else {
            current.append(QChar(u));
        }
    }
    // A last item without LF is kept, but a list ending in LF adds no trailing empty item.
    if (!current.isEmpty())
        items.append(current);
    return true;
}

// --- IdStateRelayScript ---

IdStateRelayScript::Seen IdStateRelayScript::seen() const {
    QMutexLocker locker(&fLock);
    return fSeen;
}

bool IdStateRelayScript::waitForQueries(int count, int ms) const {
    // Each poll takes a fresh locked snapshot through seen(), so it sees queries noted from the
    // relay thread.
    return PeerWait::until([&] { return seen().queries >= count; }, ms);
}

void IdStateRelayScript::noteHello(const TPeerMessage &hello) {
    // Parsed before locking; fromXml resets version, so viewerId is empty when the hello carries
    // no version record.
    TPeerVersion version;
    TPeerVersion::fromXml(hello.data, version);
    QMutexLocker locker(&fLock);
    ++fSeen.hellos;
    fSeen.helloCode = hello.code;
    fSeen.helloIntParam = hello.intParam;
    fSeen.viewerId = version.id;
}

// Called before the relay checks the query, so malformed queries are counted too, with an empty ID
// list when the list did not parse.
void IdStateRelayScript::noteQuery(const TPeerMessage &query, const QStringList &ids, bool marked) {
    QMutexLocker locker(&fLock);
    ++fSeen.queries;
    fSeen.queryMessageCode = query.code;
    fSeen.askedIds = ids;
    fSeen.queryListMarked = marked;
}

void IdStateRelayScript::noteAnswer() {
    QMutexLocker locker(&fLock);
    ++fSeen.answers;
}

// --- the conversation ---

bool serveIdStateQuery(QTcpSocket &socket, const TPeerMessage &hello, IdStateRelayScript &script,
                       const std::function<bool()> &stopRequested) {
    script.noteHello(hello);

    QByteArray helloReply;
    // E.g. fHelloReplyLength 5 sends an 8-byte little-endian 5, then 5 zeros. A length of 2000000
    // still declares 2000000 but sends only MaxHelloLength + 1 zeros.
    if (script.fHelloReplyLength >= 0) {
        // The viewer does not look at the reply, only at its length.
        helloReply = PeerWire::int64(script.fHelloReplyLength, PeerWire::LittleEndian) +
                     QByteArray(int(qMin<qint64>(script.fHelloReplyLength, MaxHelloLength + 1)), '\0');
    } else {
        TPeerMessage reply;
        reply.code = 1;
        helloReply = PeerWire::block64(reply.toXml(), PeerWire::LittleEndian);
    }
    if (script.fHelloReplyTrickleMs > 0) {
        for (int i = 0; i < helloReply.size(); ++i) {
            if (!PeerWire::writeAll(socket, helloReply.mid(i, 1)))
                return false;
            // Waits the interval in 10 ms steps, rounded up, and checks for a stop between steps;
            // e.g. 25 ms waits 30 ms per byte.
            for (int slept = 0; slept < script.fHelloReplyTrickleMs; slept += 10) {
                if (stopRequested && stopRequested())
                    return false;
                QThread::msleep(10);
            }
        }
    } else if (!PeerWire::writeAll(socket, helloReply)) {
        return false;
    }

    QByteArray recordData;
    if (!readQueryRecord(socket, recordData, stopRequested))
        return false;
    TPeerMessage query;
    const bool parsed = TPeerMessage::fromXml(recordData, query);
    QStringList ids;
    const bool listOk = parseIdStateTextList(query.data, ids);
    // marked reflects the FF FE mark on the raw data, whether or not the list parsed.
    script.noteQuery(query, ids, query.data.startsWith("\xFF\xFE"));
    if (!parsed || !listOk)
        return false;

    if (script.fSilent) {
        // The viewer stays connected but gets no answer, so answers stays unchanged.
        drain(socket, stopRequested);
        return true;
    }
    if (script.fAnswerDelayMs > 0 && !sleepUnlessStopped(socket, script.fAnswerDelayMs, stopRequested))
        return false;

    QStringList items;
    // Answers follow the asked order. Unknown IDs are left out, and an ID asked twice is answered
    // twice.
    for (const QString &id : qAsConst(ids)) {
        if (script.fStates.contains(id))
            items.append(id + QLatin1Char('=') + script.fStates.value(id));
    }
    items += script.fExtraItems;
    TPeerMessage answer;
    answer.code = script.fAnswerMessageCode;
    answer.data = idStateTextList(items);
    const QByteArray frame =
        TFramedPeer::frameBytes(TFramedPeer::seal(TFramedPeer::recordBytes(QueryCode, answer.toXml()), {}));
    if (!PeerWire::writeAll(socket, frame))
        return false;
    script.noteAnswer();
    // The viewer ends the conversation; closing first could cut the answer off its transport.
    drain(socket, stopRequested);
    return true;
}

// --- TIdStateRelay ---

bool TIdStateRelay::handleConnection(TPeerConnection &connection) {
    qint64 length = 0;
    if (!connection.readInt64(false, length)) {
        fail(QStringLiteral("no hello"));
        return false;
    }
    // Zero, negative or oversized lengths are refused before any body is read.
    if (length < 1 || length > MaxHelloLength) {
        fail(QStringLiteral("hello length %1 out of bounds").arg(length));
        return false;
    }
    QByteArray bytes;
    TPeerMessage hello;
    if (!connection.readExact(length, bytes) || !TPeerMessage::fromXml(bytes, hello)) {
        fail(QStringLiteral("hello is not a message"));
        return false;
    }
    if (hello.code != 1 || hello.intParam != 2) {
        fail(QStringLiteral("hello code %1, int_param %2: not a state query")
                 .arg(hello.code)
                 .arg(hello.intParam));
        return false;
    }
    addLog(QStringLiteral("state query hello"));
    if (!serveIdStateQuery(connection.socket(), hello, fScript,
                           [&connection] { return connection.stopRequested(); })) {
        fail(QStringLiteral("state query not served"));
        return false;
    }
    return true;
}
