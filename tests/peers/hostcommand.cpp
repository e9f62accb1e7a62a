/*
 * Plays the host side of one command channel per connection: a Conversation reads the sealed
 * request and opens it with the key the host holds for the runtime id. It then sends ready flags,
 * answers as the script says, and reads what the viewer sends afterwards. Each step writes into a
 * Record that is published into the shared State as it goes, so tests can watch progress and wait
 * for finished channels. THostCommand owns that State through a shared pointer that the host's
 * mode handler also captures. Its static helpers build, split and choose the plain request and
 * reply bytes.
 */
#include "hostcommand.h"

#include "framedpeer.h"
#include "peerconstants.h"
#include "peerrecords.h"
#include "peerserver.h"
#include "peerwire.h"
#include "scriptedrecords.h"
#include "standinhost.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <climits>

namespace {

// Request lengths outside 1..MaxRequest end the channel before any body is read, so one bad int32
// cannot start a huge read.
constexpr qint32 MaxRequest = 1048576;
// The longest the host keeps a channel up on its own (never-ready, waiting for the close).
constexpr int MaxChannelMs = 60000;
// Poll step used only while collecting what an older host receives after its answer.
constexpr int PollMs = 20;

} // namespace

// Holds the scripts and records shared by every Conversation and by THostCommand's accessors.
struct THostCommand::State : TScriptedRecords<Script, Record> {};

namespace {

// One command channel after the key proof.
class Conversation {
public:
    // keyKnown only records whether a key was found; with an empty key the request never opens.
    // The index returned by open names this channel's record in every later publish.
    Conversation(THostCommand::State &state, TPeerConnection &connection, const QString &runtimeId,
                 const QByteArray &key)
        : fState(state), fConnection(connection), fKey(key) {
        fRecord.runtimeId = runtimeId;
        fRecord.keyKnown = !key.isEmpty();
        fIndex = state.open(fRecord, fScript);
    }

    bool run() {
        // The && chain stops at the first failing step, so later steps never run on a broken
        // channel. done is still set and published, so waiters count failed channels too.
        const bool ok = readRequest() && sendReady() && answer() && readAfterAnswer();
        fRecord.done = true;
        publish();
        return ok;
    }

private:
    void publish() { fState.publish(fIndex, fRecord); }
    void log(const QString &line) { fConnection.log(QStringLiteral("command: ") + line); }
    bool sendInt(qint32 value) { return fConnection.write(PeerWire::int32(value, PeerWire::BigEndian)); }

    bool readRequest() {
        if (!fConnection.readInt32(true, fRecord.requestLength))
            return false;
        publish();
        // The length is checked after publishing, so the record still shows a rejected value.
        if (fRecord.requestLength < 1 || fRecord.requestLength > MaxRequest) {
            log(QStringLiteral("request length %1").arg(fRecord.requestLength));
            return false;
        }
        QByteArray sealed;
        if (!fConnection.readExact(fRecord.requestLength, sealed))
            return false;
        // Opening is skipped when the key is empty. code stays 0 when the list does not parse or
        // is empty, and toInt also gives 0 for a non-numeric last item.
        fRecord.requestOpened = !fKey.isEmpty() && TFramedPeer::open(sealed, fKey, fRecord.request);
        if (fRecord.requestOpened &&
            THostCommand::parseCommandBytes(fRecord.request, fRecord.commandList, fRecord.extraData) &&
            !fRecord.commandList.isEmpty())
            fRecord.code = fRecord.commandList.last().toInt();
        publish();
        if (!fRecord.requestOpened)
            log(QStringLiteral("request does not open"));
        return fRecord.requestOpened;
    }

    bool sendReady() {
        QDeadlineTimer limit(MaxChannelMs);
        // With neverReady the bound is out of reach, so the loop ends only on the deadline, a stop
        // request or the socket leaving the connected state. Example: readyZeros 2 sends 0, waits,
        // sends 0, waits, then sends 1.
        const int zeros = fScript.neverReady ? INT_MAX : fScript.readyZeros;
        while (fRecord.readyZerosSent < zeros) {
            if (limit.hasExpired() || !sendInt(0))
                return false;
            ++fRecord.readyZerosSent;
            publish();
            // Waiting for bytes also notices the viewer's close.
            fConnection.waitForBytes(fScript.readyIntervalMs);
            if (fConnection.stopRequested() ||
                fConnection.socket().state() != QAbstractSocket::ConnectedState)
                return false;
        }
        return sendInt(1);
    }

    bool answer() {
        // A non-empty rawReply wins over both noReply and the code; noReply only suppresses the
        // reply computed from the code.
        QByteArray reply = fScript.rawReply;
        if (reply.isEmpty() && !fScript.noReply)
            reply = THostCommand::replyFor(fRecord.code, fScript.currentUserName);
        // forceReplyLength takes the status-0 path even when the reply is empty.
        if (reply.isEmpty() && !fScript.forceReplyLength) {
            fRecord.status = PeerConst::StatusNoReply;
            publish();
            return sendInt(PeerConst::StatusNoReply);
        }
        fRecord.status = 0;
        fRecord.replySent = reply;
        publish();
        if (fScript.forceReplyLength)
            return sendInt(0) && sendInt(fScript.forcedReplyLength);
        QByteArray key = fKey;
        // Seals under a fixed 32-byte key instead of the session key, so the viewer's open is
        // expected to fail.
        if (fScript.wrongReplyKey)
            key = QByteArray(32, '\x5a');
        const QByteArray sealed = TFramedPeer::seal(reply, key);
        return sendInt(0) && sendInt(qint32(sealed.size())) && fConnection.write(sealed);
    }

    bool readAfterAnswer() {
        if (fScript.forceReplyLength)
            return true;
        // From VersionClosingZero on, exactly four bytes are read and recorded as afterAnswer; a
        // short read fails the channel.
        if (fScript.hostVersion >= PeerConst::VersionClosingZero) {
            // The closing 0; the host closes after it.
            QByteArray bytes;
            const bool ok = fConnection.readExact(4, bytes);
            fRecord.afterAnswer = bytes;
            return ok;
        }
        // An older host reads nothing more: whatever comes is recorded until the viewer closes.
        QSslSocket &socket = fConnection.socket();
        QDeadlineTimer limit(MaxChannelMs);
        // Polls until a stop request, the deadline or a disconnect; the final readAll picks up
        // bytes that arrived together with the close.
        while (!fConnection.stopRequested() && !limit.hasExpired() &&
               socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(PollMs);
            fRecord.afterAnswer += socket.readAll();
        }
        fRecord.afterAnswer += socket.readAll();
        return true;
    }

    THostCommand::State &fState;
    TPeerConnection &fConnection;
    const QByteArray fKey;
    THostCommand::Script fScript;
    THostCommand::Record fRecord;
    int fIndex = 0;
};

} // namespace

THostCommand::THostCommand(TStandInHost &host) : fState(std::make_shared<State>()) {
    std::shared_ptr<State> state = fState;
    TStandInHost *owner = &host;
    // The lambda holds the State by shared pointer and the host by raw pointer. The key is looked
    // up as each channel starts, so keys registered after construction, such as ones issued by a
    // login channel, are used.
    host.setModeHandler(PeerConst::ModeCommand, [state, owner](TPeerConnection &connection,
                                                               THostChannel &channel) {
        return Conversation(*state, connection, channel.runtimeId, owner->registeredKey(channel.runtimeId))
            .run();
    });
}

THostCommand::~THostCommand() = default;

void THostCommand::setScript(const Script &script) {
    fState->setScript(script);
}

THostCommand::Script THostCommand::script() const {
    return fState->currentScript();
}

QList<THostCommand::Record> THostCommand::records() const {
    return fState->allRecords();
}

bool THostCommand::waitForCommands(int count, int ms) const {
    return fState->waitForDone(count, ms);
}

THostCommand::Record THostCommand::lastRecord(int ms) const {
    return fState->lastRecord(ms);
}

QByteArray THostCommand::commandBytes(const QStringList &items, const QByteArray &data) {
    QByteArray list;
    if (!items.isEmpty()) {
        list += "\xFF\xFE";
        for (const QString &item : items)
            list += TStandInHost::utf16(item + QStringLiteral("\r\n"));
    }
    // Example: items {"5"} give FF FE plus the six UTF-16 bytes of "5\r\n", an 8-byte list. The
    // result is the little-endian int32 8, those 8 bytes, then data. With no items the length is 0
    // and no list follows.
    return PeerWire::int32(qint32(list.size()), PeerWire::LittleEndian) + list + data;
}

bool THostCommand::parseCommandBytes(const QByteArray &bytes, QStringList &items, QByteArray &data) {
    items.clear();
    data.clear();
    qint32 length = 0;
    // The list length must fit in what follows the four-byte prefix; a negative or oversized value
    // rejects the bytes and leaves items and data empty.
    if (!PeerWire::toInt32(bytes, 0, PeerWire::LittleEndian, length) || length < 0 ||
        length > bytes.size() - 4)
        return false;
    const QByteArray list = bytes.mid(4, length);
    data = bytes.mid(4 + length);
    if (list.isEmpty())
        return true;
    if (list.size() < 2 || quint8(list[0]) != 0xFF || quint8(list[1]) != 0xFE)
        return false;
    // Items end at CR LF, two code units each.
    int start = 2;
    // Scans positions aligned to code units. On a CR LF match it takes the item before the
    // terminator and moves start past the four bytes; i skips them together with the loop's own
    // step. Example: FF FE 35 00 0D 00 0A 00 matches at i = 4, yields "5" and leaves start = 8,
    // the size.
    for (int i = 2; i + 3 < list.size(); i += 2) {
        if (list[i] == '\r' && list[i + 1] == 0 && list[i + 2] == '\n' && list[i + 3] == 0) {
            items.append(TStandInHost::fromUtf16(list.mid(start, i - start)));
            start = i + 4;
            i += 2;
        }
    }
    // Bytes after the last CR LF leave start short of the end, so a list whose final item lacks
    // its terminator is rejected.
    return start == list.size();
}

QByteArray THostCommand::replyFor(qint32 code, const QString &currentUserName) {
    // Only codes 5 and 26 get a reply. Both carry the code back as the sole list item, and 26 adds
    // the system-information XML as data.
    switch (code) {
    case 5:
        return commandBytes({QStringLiteral("5")}, QByteArray());
    case 26: {
        TPeerSystemInformation info;
        info.currentUserName = currentUserName;
        return commandBytes({QStringLiteral("26")}, info.toXml());
    }
    default:
        return QByteArray();
    }
}

bool THostCommand::serve(TPeerConnection &connection, const QString &runtimeId, const QByteArray &key) {
    // Runs the same conversation as the mode handler, but the caller supplies the key instead of
    // the host's registry.
    return Conversation(*fState, connection, runtimeId, key).run();
}
