/*
 * Plays the host side of a login channel: a Conversation runs the plain big-endian handshake, then
 * starts TLS as server and exchanges turns carrying login messages until one side ends. The script
 * in force when the channel opens picks every branch. Every byte the host writes and every message
 * in either direction lands in a Record that is published into the shared State. Messages for the
 * host's next turn collect in fPending and those for the turn after in fDeferred; fFinished makes
 * the host send BYE once nothing is pending. Issued session keys are stored per runtime id in
 * State and registered with the attached host, so its command channels can check key proofs.
 */
#include "hostlogin.h"

#include "peerconstants.h"
#include "peerrecords.h"
#include "peerserver.h"
#include "peerwire.h"
#include "scriptedrecords.h"
#include "standinhost.h"
#include "tlsturnpeer.h"

#include <QMutexLocker>

#include <openssl/rand.h>

namespace {

using PeerConst::TurnBye;
using PeerConst::TurnData;
// Identification blob lengths outside 0..MaxBlob end the channel before the blob is read.
constexpr qint32 MaxBlob = 4096;

// Message codes as the host knows them.
enum Code {
    Methods = 2,
    Credentials = 3,
    Error = 4,
    WaitUser = 5,
    NeedVersion = 6,
    KeyProof = 7,
    Version = 8,
    VersionAck = 9,
    SessionKey = 10,
    NeedOtp = 11,
    Otp = 12,
    FillerCode = 99 // no meaning in the dialogue
};

// Sets only the code and the two numeric parameters; callers add data or strings afterwards.
THostLogin::Message message(qint32 code, qint32 int32Param = 0, qint64 intParam = 0) {
    THostLogin::Message m;
    m.code = code;
    m.int32Param = int32Param;
    m.intParam = intParam;
    return m;
}

} // namespace

// keys and host are guarded by the inherited lock, which issueKey and issuedKey take.
struct THostLogin::State : TScriptedRecords<Script, Record> {
    // Under lock.
    QHash<QString, QByteArray> keys;
    TStandInHost *host = nullptr; // set while attached
};

namespace {

// One login conversation: the handshake, then the scripted dialogue.
class Conversation {
public:
    Conversation(THostLogin::State &state, TPeerConnection &connection, const QString &runtimeId)
        : fState(state), fConnection(connection) {
        fRecord.runtimeId = runtimeId;
        fIndex = state.open(fRecord, fScript);
    }

    bool run() {
        // A handshake stopped by the script counts as success; only a real failure returns false.
        // done is published in every case.
        const bool ok = handshake() ? dialogue() : fPlannedStop;
        fRecord.done = true;
        publish();
        return ok;
    }

private:
    void publish() { fState.publish(fIndex, fRecord); }
    // Every byte the host writes goes through here, so the record holds them in order.
    bool send(const QByteArray &bytes) {
        // The bytes are appended before the write, so the record also shows bytes whose write
        // failed.
        fRecord.hostBytes += bytes;
        return fConnection.write(bytes);
    }
    void log(const QString &line) { fConnection.log(QStringLiteral("login: ") + line); }

    // True when the dialogue follows; false when the handshake failed or the script ends
    // the channel here (fPlannedStop).
    bool handshake() {
        if (!send(PeerWire::int32(fScript.firstInteger, PeerWire::BigEndian)))
            return false;
        // Stops right after the first int32; goSilent leaves the viewer waiting, and the stop
        // counts as planned.
        if (fScript.silentInHandshake) {
            log(QStringLiteral("silent in the handshake"));
            fConnection.goSilent();
            fPlannedStop = true;
            return false;
        }
        // Only AskIdentification as the first int32 makes the host read a length and a blob before
        // the echo.
        if (fScript.firstInteger == PeerConst::AskIdentification) {
            if (!fConnection.readInt32(true, fRecord.blobLength))
                return false;
            if (fRecord.blobLength < 0 || fRecord.blobLength > MaxBlob) {
                log(QStringLiteral("blob length %1").arg(fRecord.blobLength));
                return false;
            }
            if (!fConnection.readExact(fRecord.blobLength, fRecord.blob))
                return false;
        }
        if (!fConnection.readInt32(true, fRecord.echo))
            return false;
        // echoMismatch returns the viewer's value plus one, for example 41 for 40, which the
        // viewer is expected to reject.
        const qint32 echo = fScript.echoMismatch ? fRecord.echo + 1 : fRecord.echo;
        QByteArray reply = PeerWire::int32(echo, PeerWire::BigEndian);
        reply += PeerWire::int32(fScript.protocolVersion, PeerWire::BigEndian);
        reply += PeerWire::int32(0, PeerWire::BigEndian);
        reply += PeerWire::int32(fScript.noLoginFlag, PeerWire::BigEndian);
        if (!send(reply))
            return false;
        if (fScript.echoMismatch) {
            // The viewer stops reading here; whatever it still sends is kept.
            fConnection.goSilent();
            fPlannedStop = true;
            return false;
        }
        // The rest of the handshake is strictly alternating: viewer 0, host 0, viewer format
        // version.
        if (!fConnection.readInt32(true, fRecord.viewerZero) ||
            !send(PeerWire::int32(0, PeerWire::BigEndian)) ||
            !fConnection.readInt32(true, fRecord.viewerFormatVersion))
            return false;
        fRecord.handshakeDone = true;
        publish();
        // A protocol version below MinProtocolVersion or a granted no-login flag ends the channel
        // after the handshake, with no TLS.
        if (fScript.protocolVersion < PeerConst::MinProtocolVersion ||
            fScript.noLoginFlag == PeerConst::NoLoginGranted) {
            log(QStringLiteral("no login exchange follows"));
            fConnection.goSilent();
            fPlannedStop = true;
            return false;
        }
        return true;
    }

    bool dialogue() {
        // Bytes already buffered here were read as plain data and are lost to TLS: the
        // viewer started its handshake before pausing, which a host cannot cope with.
        if (fConnection.socket().bytesAvailable() > 0) {
            log(QStringLiteral("viewer started TLS without pausing after the handshake"));
            return false;
        }
        // A null script certificate falls back to the shared test certificate.
        if (!fConnection.startTls(fScript.certificate.isNull() ? TestCerts::shared() : fScript.certificate)) {
            log(QStringLiteral("TLS as server failed"));
            return false;
        }
        fRecord.tlsStarted = true;
        QByteArray version;
        // The version exchange is little-endian: the viewer's int32 first, then the host's
        // FormatVersion.
        if (!fConnection.readExact(4, version) ||
            !PeerWire::toInt32(version, 0, PeerWire::LittleEndian, fRecord.transportVersion) ||
            !send(PeerWire::int32(PeerConst::FormatVersion, PeerWire::LittleEndian)))
            return false;
        publish();

        // Picks the host's first turn: a session key at once, a request for the viewer's version,
        // or what follows a known viewer version (the host's own version or the offered methods).
        if (fScript.keyBeforeMethods)
            issueKey();
        else if (fScript.askViewerVersion)
            fPending.append(message(NeedVersion));
        else
            afterViewerVersion();

        // Each round reads one viewer turn, reacts to its items, then writes one host turn. A
        // viewer BYE, a failed read or write, or a host BYE ends the loop, and each counts as
        // success. Messages deferred in this round become the next round's pending list.
        for (;;) {
            QList<QByteArray> items;
            qint32 command = 0;
            if (!readViewerTurn(command, items)) {
                log(QStringLiteral("viewer turn not read"));
                return true; // the viewer ended the channel
            }
            for (const QByteArray &item : items)
                react(item);
            publish();
            if (command == TurnBye)
                return true;
            if (!writeOwnTurn())
                return true;
            if (fRecord.byeSent) {
                publish();
                fConnection.goSilent();
                return true;
            }
            fPending = fDeferred;
            fDeferred.clear();
        }
    }

    bool readViewerTurn(qint32 &command, QList<QByteArray> &items) {
        if (!fConnection.readInt32(false, command))
            return false;
        QString error;
        // Only data turns carry items; any other command is accepted with an empty list.
        if (command != TurnData || TTlsTurnPeer::readDataItems(fConnection, items, &error))
            return true;
        if (!error.isEmpty())
            log(QStringLiteral("viewer ") + error);
        return false;
    }

    bool writeOwnTurn() {
        // From the offer of methods until credentials arrive, every host turn gains fillerPerTurn
        // messages, each carrying fillerBytes bytes of 'f'.
        if (fMethodsOffered && !fCredentialsSeen) {
            for (int i = 0; i < fScript.fillerPerTurn; ++i) {
                THostLogin::Message filler = message(FillerCode);
                filler.data = QByteArray(fScript.fillerBytes, 'f');
                fPending.append(filler);
            }
        }
        // BYE goes out only when the channel is finished and nothing is queued, so a queued error
        // always goes out one turn before it.
        if (fFinished && fPending.isEmpty()) {
            fRecord.byeSent = true;
            return send(TTlsTurnPeer::commandTurn(TurnBye));
        }
        // An empty turn keeps the alternation going when the host has nothing to say.
        if (fPending.isEmpty())
            return send(TTlsTurnPeer::commandTurn(PeerConst::TurnNothing));
        QList<QByteArray> items;
        for (const THostLogin::Message &m : qAsConst(fPending)) {
            items.append(m.toXml());
            fRecord.sent.append(m);
        }
        fPending.clear();
        return send(TTlsTurnPeer::dataTurn(items));
    }

    void react(const QByteArray &item) {
        THostLogin::Message m;
        // Items that are not messages are logged and skipped without ending the channel.
        if (!TPeerMessage::fromXml(item, m)) {
            log(QStringLiteral("viewer item is not a message"));
            return;
        }
        fRecord.received.append(m);
        switch (m.code) {
        case Version:
            afterViewerVersion();
            break;
        case VersionAck:
            offerMethods();
            break;
        case Credentials:
            fCredentialsSeen = true;
            checkCredentials(m);
            break;
        case Otp:
            // A matching code issues the key; a wrong one gets error 1004 and finishes the
            // channel.
            if (m.stringParam == fScript.otp) {
                issueKey();
            } else {
                fPending.append(message(Error, 1004));
                fFinished = true;
            }
            break;
        case KeyProof: {
            QString text;
            // The proof holds only when a key was issued, the envelope opens under it, and the
            // opened text is non-empty and equal to stringParam. Either way the channel finishes,
            // so the next host turn is BYE if nothing else is pending.
            fRecord.keyProofValid = !fRecord.issuedKey.isEmpty() &&
                                    TStandInHost::openEnvelope(fRecord.issuedKey, m.data, text) &&
                                    text == m.stringParam && !text.isEmpty();
            fFinished = true;
            break;
        }
        default:
            break;
        }
    }

    void afterViewerVersion() {
        // With sendOwnVersion the methods wait for the viewer's VersionAck; otherwise they are
        // offered at once.
        if (fScript.sendOwnVersion) {
            TPeerVersion own;
            own.product = QStringLiteral("KVZ Host");
            own.version = fScript.hostVersion;
            own.betaVersion = 1;
            own.textVersion = QStringLiteral("host-%1").arg(fScript.hostVersion);
            THostLogin::Message m = message(Version);
            m.data = own.toXml();
            m.stringParam = fScript.hostMac;
            fPending.append(m);
        } else {
            offerMethods();
        }
    }

    void offerMethods() {
        // otpBeforeMethods puts NeedOtp in the same turn, ahead of the methods.
        if (fScript.otpBeforeMethods)
            fPending.append(message(NeedOtp));
        fPending.append(message(Methods, fScript.offeredMethods));
        fMethodsOffered = true;
    }

    void checkCredentials(const THostLogin::Message &m) {
        ++fAttempts;
        qint32 error = 0;
        // The checks run in order and the first hit sets the error. Example: offeredMethods 1 with
        // method 2 gives 1 & 2 = 0, so 1006; method 3 passes the mask but is neither 1 nor 2, so
        // it also gets 1006. Method 1 gets 1001 when the script password is empty and 1002 when
        // the password is wrong. Method 2 gets 1007 unless both user name and password match.
        if ((fScript.offeredMethods & m.int32Param) == 0 || (m.int32Param != 1 && m.int32Param != 2))
            error = 1006;
        else if (m.int32Param == 1 && fScript.password.isEmpty())
            error = 1001;
        else if (m.int32Param == 1 && m.stringParam != fScript.password)
            error = 1002;
        else if (m.int32Param == 2 &&
                 (m.stringParam2 != fScript.userName || m.stringParam != fScript.userPassword))
            error = 1007;
        else if (fScript.forcedError != 0)
            error = fScript.forcedError;
        // Any error whose value equals forcedError carries forcedErrorIntParam. Once fAttempts
        // reaches maxCredentialAttempts the channel finishes, so BYE follows the error turn.
        if (error != 0) {
            fPending.append(
                message(Error, error, error == fScript.forcedError ? fScript.forcedErrorIntParam : 0));
            if (fAttempts >= fScript.maxCredentialAttempts)
                fFinished = true;
            return;
        }
        // With a remote user, WaitUser goes in this turn and the outcome in the next. Acceptance
        // then sends the key or NeedOtp; otherwise error 1003 follows (int_param 1 for a timeout,
        // else 0), then BYE.
        switch (fScript.remoteUser) {
        case THostLogin::NoRemoteUser:
            afterRemoteUser(fPending);
            break;
        case THostLogin::RemoteUserAccepts:
            fPending.append(message(WaitUser));
            afterRemoteUser(fDeferred);
            break;
        case THostLogin::RemoteUserRejects:
        case THostLogin::RemoteUserTimesOut:
            fPending.append(message(WaitUser));
            fDeferred.append(
                message(Error, 1003, fScript.remoteUser == THostLogin::RemoteUserTimesOut ? 1 : 0));
            fFinished = true;
            break;
        }
    }

    void afterRemoteUser(QList<THostLogin::Message> &into) {
        // With requireOtp the key is held back until an Otp message with the scripted code
        // arrives.
        if (fScript.requireOtp)
            into.append(message(NeedOtp));
        else
            issueKey(&into);
    }

    void issueKey(QList<THostLogin::Message> *into = nullptr) {
        // Negative lengths clamp to 0; an empty key is still stored and sent, but it makes any
        // later key proof fail.
        QByteArray key(qMax(0, fScript.sessionKeyLength), '\0');
        if (!key.isEmpty())
            RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), key.size());
        fRecord.issuedKey = key;
        {
            // Stored under the shared lock so issuedKey and other channels see it. A later key for
            // the same runtime id replaces the earlier one, and the attached host gets it for its
            // command channels' key proofs.
            QMutexLocker locker(&fState.lock);
            fState.keys.insert(fRecord.runtimeId, key);
            if (fState.host)
                fState.host->registerKey(fRecord.runtimeId, key);
        }
        THostLogin::Message m = message(SessionKey);
        m.data = key;
        (into ? *into : fPending).append(m);
        // A viewer that refuses the key ends the channel; one that takes it proves it.
    }

    THostLogin::State &fState;
    TPeerConnection &fConnection;
    THostLogin::Script fScript;
    THostLogin::Record fRecord;
    int fIndex = 0;
    QList<THostLogin::Message> fPending;  // the next own turn
    QList<THostLogin::Message> fDeferred; // the turn after it
    int fAttempts = 0;
    bool fFinished = false;    // BYE once the pending messages are out
    bool fPlannedStop = false; // the script ends the channel before TLS
    bool fMethodsOffered = false;
    bool fCredentialsSeen = false;
};

} // namespace

// host is set before the handler is installed, so issueKey can register keys from the first
// channel on.
THostLogin::THostLogin(TStandInHost &host) : fState(std::make_shared<State>()) {
    fState->host = &host;
    std::shared_ptr<State> state = fState;
    host.setModeHandler(PeerConst::ModeLogin, [state](TPeerConnection &connection, THostChannel &channel) {
        return Conversation(*state, connection, channel.runtimeId).run();
    });
}

THostLogin::~THostLogin() = default;

void THostLogin::setScript(const Script &script) {
    fState->setScript(script);
}

THostLogin::Script THostLogin::script() const {
    return fState->currentScript();
}

QList<THostLogin::Record> THostLogin::records() const {
    return fState->allRecords();
}

QByteArray THostLogin::issuedKey(const QString &runtimeId) const {
    // An unknown runtime id yields an empty array.
    QMutexLocker locker(&fState->lock);
    return fState->keys.value(runtimeId);
}

bool THostLogin::waitForLogins(int count, int ms) const {
    return fState->waitForDone(count, ms);
}

THostLogin::Record THostLogin::lastRecord(int ms) const {
    return fState->lastRecord(ms);
}

bool THostLogin::serve(TPeerConnection &connection, const QString &runtimeId) {
    // Runs the same conversation as the mode handler, for callers that drive the channel
    // themselves.
    return Conversation(*fState, connection, runtimeId).run();
}
