/*
 * Runs the viewer's side of a login dialogue over a TLS message transport. process() pulls host
 * items, passes each to processPeerMessage, and flushes the output queue every round.
 * processPeerMessage updates the atomic state under fLock and calls the virtual handlers. Handlers
 * and the window append outgoing messages to fOutputQueue under fOutputLock; in UI mode each host
 * message is also copied into the bounded fInputQueue, which the window polls with readMsgUI.
 * Credentials, window replies and session keys are refused until checkHostCertificate or
 * trustHostCertificate sets fCertificateTrusted. TMyViewerAuthQt binds connection lookup, method
 * choice, host version and session key registration to a connection manager's records.
 */
#include "remote/login/myviewerauth.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/debuglog.h"
#include "remote/login/loginconstants.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

namespace {

// Every log line of this file goes through here with the same prefix and level 0.
void logLine(const QString &text) {
    GlobalViewer::Log->log(QStringLiteral("Auth: ") + text, 0);
}

// What a queued copy of a message holds of the host's bytes.
qint64 windowCopySize(const TMyMessage &message) {
    // Strings count two bytes per UTF-16 unit, so 10 data bytes plus strings of 3 and 2 characters
    // give 10 + 2 * 5 = 20; the doubling itself is done in qint64.
    return message.fData.size() + 2 * qint64(message.fStringParam.size() + message.fStringParam2.size() +
                                             message.fStringParam3.size());
}

// The caller owns the returned message until queueOutput hands it to fOutputQueue.
TMyMessage *newMessage(int code) {
    auto *message = new TMyMessage;
    message->fCode = code;
    return message;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TMyViewerAuthCredentials

TMyViewerAuthCredentials::TMyViewerAuthCredentials() {
    XmlRootName = QStringLiteral("my_viewer_auth_credentials");
}

TMyViewerAuthCredentials::~TMyViewerAuthCredentials() = default;

// Each field goes under the node name that unSerializeFromNode reads back, so a renamed key must
// change in both places.
void TMyViewerAuthCredentials::serializeToNode(QDomElement &element) {
    writeBoolNodeValue(element, QStringLiteral("need_logon"), fNeedLogon);
    writeBoolNodeValue(element, QStringLiteral("allow_interact"), fAllowInteract);
    writeBoolNodeValue(element, QStringLiteral("need_my_user_name"), fNeedMyUserName);
    writeBoolNodeValue(element, QStringLiteral("show_notification"), fShowNotification);
    writeStringNodeValue(element, QStringLiteral("password"), fPassword);
    writeStringNodeValue(element, QStringLiteral("ntlm_user"), fNtlmUser);
    writeStringNodeValue(element, QStringLiteral("ntlm_password"), fNtlmPassword);
    writeStringNodeValue(element, QStringLiteral("ntlm_domain"), fNtlmDomain);
    writeStringNodeValue(element, QStringLiteral("my_user_name"), fMyUserName);
    writeStringNodeValue(element, QStringLiteral("my_user_password"), fMyUserPassword);
    writeStringNodeValue(element, QStringLiteral("uid"), fUid);
    writeInt32NodeValue(element, QStringLiteral("next_action"), fNextAction);
}

// A missing node falls back to false, an empty string or 0, so a partial document clears the other
// fields rather than keeping their old values.
void TMyViewerAuthCredentials::unSerializeFromNode(QDomElement &element) {
    fNeedLogon = readBoolNodeValue(element, QStringLiteral("need_logon"), false);
    fAllowInteract = readBoolNodeValue(element, QStringLiteral("allow_interact"), false);
    fNeedMyUserName = readBoolNodeValue(element, QStringLiteral("need_my_user_name"), false);
    fShowNotification = readBoolNodeValue(element, QStringLiteral("show_notification"), false);
    fPassword = readStringNodeValue(element, QStringLiteral("password"), QString());
    fNtlmUser = readStringNodeValue(element, QStringLiteral("ntlm_user"), QString());
    fNtlmPassword = readStringNodeValue(element, QStringLiteral("ntlm_password"), QString());
    fNtlmDomain = readStringNodeValue(element, QStringLiteral("ntlm_domain"), QString());
    fMyUserName = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    fMyUserPassword = readStringNodeValue(element, QStringLiteral("my_user_password"), QString());
    fUid = readStringNodeValue(element, QStringLiteral("uid"), QString());
    fNextAction = readInt32NodeValue(element, QStringLiteral("next_action"), 0);
}

// ---------------------------------------------------------------------------------------
// TMyViewerAuth

TMyViewerAuth::TMyViewerAuth(const QString &runtimeId, bool uiMode)
    : fUiMode(uiMode), fRuntimeId(runtimeId), fCredentials(new TMyViewerAuthCredentials) {}

// Both queues own their messages, so they are emptied and their messages deleted before
// fCredentials goes.
TMyViewerAuth::~TMyViewerAuth() {
    qCDebug(lcKvzDebug) << "TMyViewerAuth destroy";
    clearInputMessages();
    clearOutputMessages();
    delete fCredentials;
}

void TMyViewerAuth::process(TTCPSocket &socket) {
    // An unconnected socket returns at once with no state change.
    if (!socket.fConnected)
        return;
    QByteArray noCertificate;
    QByteArray noKey;
    // An empty certificate and key are passed; the host's certificate is read from the transport
    // once it reports fReady.
    TOpenSSLMsgTransportThread transport(socket, false, noCertificate, noKey);
    transport.fTlsTimeout = fTlsTimeout;
    transport.start();

    QThread *self = QThread::currentThread();
    bool ended = false;
    bool certificateTaken = false;
    // Drains every item the transport holds and stops early once a handler returns false; ended is
    // shared with the loop below.
    auto dispatchReceived = [&]() {
        QByteArray item;
        while (!ended && transport.readMsg(item)) {
            TMyMessage message;
            // A host item that is not a message document carries nothing we could act on.
            if (!message.tryUnSerialize(item)) {
                logLine(QStringLiteral("item that is not a message skipped"));
                continue;
            }
            if (!processPeerMessage(message))
                ended = true;
        }
    };

    // Each round sleeps, waits for TLS, takes the certificate once, dispatches received items,
    // then flushes the output queue, so replies queued by handlers in this round go out in the
    // same round.
    while (transport.isRunning() && !ended && !fStop && !self->isInterruptionRequested()) {
        QThread::msleep(RoundPauseMs);
        if (!transport.fReady)
            continue;
        // Taken before the first dispatch so that checkHostCertificate, reached from
        // msgAuthInitHandler, sees the host's certificate.
        if (!certificateTaken) {
            setHostCertificate(transport.realCertificate());
            certificateTaken = true;
        }
        dispatchReceived();
        QMutexLocker lock(&fOutputLock);
        for (TMyMessage *message : qAsConst(fOutputQueue)) {
            QByteArray bytes;
            // A message that fails to serialize is not sent, and it is deleted with the rest
            // below.
            if (message->serialize(bytes))
                transport.sendMsg(bytes);
        }
        // The queue owns its messages; deleting them right after sending means each is sent at
        // most once.
        qDeleteAll(fOutputQueue);
        fOutputQueue.clear();
    }
    // The host may end the transport right after its last items (a BYE in the turn after
    // them); those items were received and still count.
    if (!ended && !fStop && certificateTaken && !transport.isRunning())
        dispatchReceived();
    // The transport's destructor asks its thread to stop and joins it.
}

void TMyViewerAuth::setAuthCredentials(TMyViewerAuthCredentials &credentials) {
    fCredentials->assign(credentials);
}

bool TMyViewerAuth::beginAuth(TMyViewerAuthCredentials &record, int kind) {
    // Credentials go only to a host whose certificate check has passed.
    if (!fCertificateTrusted) {
        logLine(QStringLiteral("credentials held back: host certificate not checked"));
        return false;
    }
    fAuthKind = kind;
    fBusy = true;
    fState = StateCredentialsSent;
    TMyMessage *message = nullptr;
    {
        // The record's mutex is held only while its strings are copied; queueOutput takes
        // fOutputLock after it is released, so the two locks are never nested here.
        QMutexLocker lock(record.fMutex);
        if (kind == AuthPassword) {
            message = newMessage(MsgCredentials);
            message->fInt32Param = AuthPassword;
            message->fStringParam = record.fPassword;
        } else if (kind == AuthUserPassword) {
            // For method 2 the password goes in fStringParam and the user name in fStringParam2.
            message = newMessage(MsgCredentials);
            message->fInt32Param = AuthUserPassword;
            message->fStringParam = record.fMyUserPassword;
            message->fStringParam2 = record.fMyUserName;
        }
    }
    if (!message)
        return false;
    queueOutput(message);
    return true;
}

// Only the fields the kind needs are copied from fCredentials under its mutex, which is released
// before beginAuth locks the local record's mutex.
bool TMyViewerAuth::beginAuthNoUI(int kind) {
    TMyViewerAuthCredentials record;
    switch (kind) {
    case AuthPassword: {
        QMutexLocker lock(fCredentials->fMutex);
        record.fPassword = fCredentials->fPassword;
        break;
    }
    case AuthUserPassword: {
        QMutexLocker lock(fCredentials->fMutex);
        record.fMyUserName = fCredentials->fMyUserName;
        record.fMyUserPassword = fCredentials->fMyUserPassword;
        break;
    }
    case AuthOs:
    case AuthCustomServer:
        // Not carried out by this viewer: the exchange ends without a login.
        fAuthKind = kind;
        fBusy = true;
        fState = StateCredentialsSent;
        return false;
    // Unknown kinds, 0 included, change nothing.
    default:
        return false;
    }
    return beginAuth(record, kind);
}

// The caller keeps its message; the queue gets its own copy, which process() sends in its next
// round.
bool TMyViewerAuth::sendMsgUI(TMyMessage &message) {
    // What the window sends answers a person's question (a one-time password); nothing of
    // it goes to a host whose certificate check has not passed.
    if (!fCertificateTrusted) {
        logLine(QStringLiteral("window message held back: host certificate not checked"));
        return false;
    }
    auto *copy = new TMyMessage;
    copy->assign(message);
    queueOutput(copy);
    return true;
}

// Only the removal and the byte count run under fInputLock; the copy into message and the delete
// run after it is released.
bool TMyViewerAuth::readMsgUI(TMyMessage &message) {
    TMyMessage *first = nullptr;
    {
        QMutexLocker lock(&fInputLock);
        if (fInputQueue.isEmpty())
            return false;
        first = fInputQueue.takeFirst();
        // Subtracts exactly what queueForWindow added, so fInputBytes is back at 0 when the queue
        // empties.
        fInputBytes -= windowCopySize(*first);
    }
    message.assign(*first);
    delete first;
    return true;
}

// The byte count is reset with the queue so the window bound starts fresh.
void TMyViewerAuth::clearInputMessages() {
    QMutexLocker lock(&fInputLock);
    qDeleteAll(fInputQueue);
    fInputQueue.clear();
    fInputBytes = 0;
}

void TMyViewerAuth::clearOutputMessages() {
    QMutexLocker lock(&fOutputLock);
    qDeleteAll(fOutputQueue);
    fOutputQueue.clear();
}

// Ownership passes to the caller, and process() will not send these messages.
QList<TMyMessage *> TMyViewerAuth::takeOutputMessages() {
    QMutexLocker lock(&fOutputLock);
    QList<TMyMessage *> messages = fOutputQueue;
    fOutputQueue.clear();
    return messages;
}

void TMyViewerAuth::queueOutput(TMyMessage *message) {
    QMutexLocker lock(&fOutputLock);
    fOutputQueue.append(message);
}

// Handlers run under fLock; the window copy is made after fLock is released, so fLock and
// fInputLock are never held together. For example, in UI mode MsgMethods only records the offered
// bits and goes to the window, while without UI it also starts msgAuthInitHandler.
bool TMyViewerAuth::processPeerMessage(TMyMessage &message) {
    bool result = true;
    bool toWindow = true;
    {
        QMutexLocker lock(&fLock);
        switch (message.fCode) {
        // Sets fMethodsReceived, which MsgSessionKey requires below.
        case MsgMethods:
            fAuthKind = message.fInt32Param;
            fBusy = false;
            fMethodsReceived = true;
            if (!fUiMode)
                result = msgAuthInitHandler(message);
            break;
        case MsgError: {
            const bool handled = msgAuthErrorHandler(message);
            // Without a window nobody could react to the error: the attempt ends.
            result = fUiMode ? handled : false;
            break;
        }
        case MsgWaitUser:
            fState = StateWaitingRemoteUser;
            break;
        // Version requests and answers are handled here and never reach the window.
        case MsgNeedVersion:
            result = msgAuthNeedVersionHandler(message);
            toWindow = false;
            break;
        case MsgVersion:
            result = msgAuthVersionHandler(message);
            toWindow = false;
            break;
        case MsgSessionKey:
            // A key is only taken from a host that offered its methods and whose
            // certificate check passed; anything else is not a login.
            if (!fMethodsReceived || !fCertificateTrusted) {
                logLine(QStringLiteral("session key before the host certificate was checked: refused"));
                fBusy = false;
                fState = StateUnknownError;
                result = false;
            } else {
                result = msgAuthSessionKeyHandler(message);
            }
            break;
        case MsgNeedOtp:
            // A host asks for a one-time password after it had the credentials, which go
            // out only once its certificate is trusted. Asked earlier, the code would go to
            // a host nobody checked: the login ends with the certificate error instead.
            if (!fCertificateTrusted) {
                logLine(QStringLiteral("one-time password asked before the host certificate was checked"));
                fBusy = false;
                fState = StateCertificateChanged;
                result = false;
                toWindow = false;
            } else {
                result = msgAuthNeedOTPHandler(message);
            }
            break;
        case MsgNtlmData:
            result = msgAuthNTLMDataHandler(message);
            break;
        case MsgCustomCode:
            result = msgAuthCustomCodeHandler(message);
            break;
        // Unknown codes keep the exchange going and, in UI mode, still reach the window.
        default:
            break;
        }
    }
    // Runs even when a handler already returned false, so in UI mode the window still receives the
    // message that ended the login.
    if (fUiMode && toWindow && !queueForWindow(message)) {
        logLine(QStringLiteral("the window's queue is full: the host floods it"));
        fBusy = false;
        fState = StateUnknownError;
        result = false;
    }
    return result;
}

// With the defaults, the 257th queued message is refused, as is any message whose copy would lift
// fInputBytes past 4 MiB.
bool TMyViewerAuth::queueForWindow(TMyMessage &message) {
    QMutexLocker lock(&fInputLock);
    if (fInputQueue.size() >= fMaxWindowMessages || fInputBytes + windowCopySize(message) > fMaxWindowBytes)
        return false;
    auto *copy = new TMyMessage;
    copy->assign(message);
    fInputQueue.append(copy);
    // Counted as readMsgUI will count it when it goes.
    fInputBytes += windowCopySize(*copy);
    return true;
}

QByteArray TMyViewerAuth::hostCertificate() {
    // fLock is recursive because this is also reached through checkHostCertificate while
    // processPeerMessage holds it.
    QMutexLocker lock(&fLock);
    return fHostCertificate;
}

void TMyViewerAuth::setHostCertificate(const QByteArray &pem) {
    QMutexLocker lock(&fLock);
    fHostCertificate = pem;
}

TMyViewerAuth::CertificateCheck TMyViewerAuth::checkHostCertificate() {
    const QByteArray host = hostCertificate();
    TConnection *connection = getConnectionById(fRuntimeId);
    if (!connection)
        return CertificateCheck::NoConnection;
    // An empty certificate cannot be pinned; trusting it would skip the check altogether.
    if (host.isEmpty())
        return CertificateCheck::Missing;
    // Compared and pinned in one step under the record lock; a pin is a stored key, so the
    // connection's book is saved with it.
    CertificateCheck check = CertificateCheck::Changed;
    // The lambda returns true only on the path that wrote fCertificate; every other path leaves
    // the record unchanged.
    connection->editStoredKeys([&](TConnection &c) {
        if (c.fCertificate.isEmpty()) {
            c.fCertificate = host;
            check = CertificateCheck::FirstUse;
            return true;
        }
        // If neither branch matches, check stays Changed.
        if (c.fCertificate == host)
            check = CertificateCheck::Equal;
        return false;
    });
    // Changed leaves fCertificateTrusted as it was, so trust already granted by
    // trustHostCertificate is not withdrawn.
    if (check != CertificateCheck::Changed)
        fCertificateTrusted = true;
    return check;
}

void TMyViewerAuth::trustHostCertificate(bool store) {
    const QByteArray host = hostCertificate();
    if (store) {
        if (TConnection *connection = getConnectionById(fRuntimeId))
            connection->setCertificate(host);
    }
    // Trust depends only on a non-empty certificate, whether or not it was stored; with store
    // false nothing is written to the connection.
    fCertificateTrusted = !host.isEmpty();
}

// For example, 1003 with intParam 5 gives StateRejectedOnTimeout and with 0 gives
// StateRejectedByUser. 1006 while current is StateChannelOpen (10) gives StateAccessDenied, but at
// StateOpening (1) it gives StateSecurityContext. Unlisted codes give StateUnknownError.
int TMyViewerAuth::errorCodeToState(int hostCode, qint64 intParam, int current) {
    switch (hostCode) {
    case 1001:
        return StatePasswordNotSet;
    case 1002:
        return StateWrongPassword;
    case 1003:
        return intParam != 0 ? StateRejectedOnTimeout : StateRejectedByUser;
    case 1004:
        return StateWrongOtp;
    case 1005:
        return StateOsAuthError;
    case 1006:
        return current > StateOpening ? StateAccessDenied : StateSecurityContext;
    case 1007:
        return StateInvalidUserCredentials;
    case 1008:
        return StateCustomServerError;
    case 1009:
        return StateCustomAccessDenied;
    default:
        return StateUnknownError;
    }
}

// Without UI, the host's offer leads straight to credentials: it needs a connection and a non-zero
// offer, then a passing certificate check, then calcAuthKind picks one bit and beginAuthNoUI sends
// it. Each failure returns false, which ends the exchange.
bool TMyViewerAuth::msgAuthInitHandler(TMyMessage & /*message*/) {
    TConnection *connection = getConnectionById(fRuntimeId);
    if (fAuthKind == 0 || !connection)
        return false;
    const CertificateCheck check = checkHostCertificate();
    // Missing and NoConnection also end here, with StateCertificateChanged.
    if (check != CertificateCheck::FirstUse && check != CertificateCheck::Equal) {
        logLine(QStringLiteral("host certificate does not match the cached one"));
        fState = StateCertificateChanged;
        fBusy = false;
        return false;
    }
    const int choice = calcAuthKind(fAuthKind.load());
    if (choice == 0) {
        fState = StateMethodNotUsable;
        fBusy = false;
        return false;
    }
    return beginAuthNoUI(choice);
}

// If the local version cannot be serialized, the reply is deleted and the exchange ends.
bool TMyViewerAuth::msgAuthNeedVersionHandler(TMyMessage & /*message*/) {
    fBusy = true;
    auto *reply = newMessage(MsgVersion);
    if (!TVersion::current()->serialize(reply->fData)) {
        delete reply;
        return false;
    }
    queueOutput(reply);
    return true;
}

// The base answers any host version with an acknowledgement; TMyViewerAuthQt records the version
// before calling this.
bool TMyViewerAuth::msgAuthVersionHandler(TMyMessage & /*message*/) {
    fBusy = true;
    queueOutput(newMessage(MsgVersionAck));
    return true;
}

// Reached only after processPeerMessage's method and certificate checks, or from the derived
// handler after it registers the key.
bool TMyViewerAuth::msgAuthSessionKeyHandler(TMyMessage & /*message*/) {
    fState = StateLoggedIn;
    return true;
}

// fState is passed as current, so 1006 maps according to how far the login had come.
bool TMyViewerAuth::msgAuthErrorHandler(TMyMessage &message) {
    fBusy = false;
    fState = errorCodeToState(message.fInt32Param, message.fIntParam, fState);
    logLine(QStringLiteral("host reported error %1, state %2").arg(message.fInt32Param).arg(fState.load()));
    return true;
}

bool TMyViewerAuth::msgAuthNeedOTPHandler(TMyMessage & /*message*/) {
    // The window asks the user; without one the host decides when to give up.
    return true;
}

// Returning false ends the exchange whenever the host sends NTLM data.
bool TMyViewerAuth::msgAuthNTLMDataHandler(TMyMessage & /*message*/) {
    return false;
}

// Returning false ends the exchange whenever the host sends a custom code.
bool TMyViewerAuth::msgAuthCustomCodeHandler(TMyMessage & /*message*/) {
    return false;
}

// With no connection found, every handler here that needs one returns false unless a subclass
// overrides this lookup.
TConnection *TMyViewerAuth::getConnectionById(const QString & /*id*/) {
    return nullptr;
}

// 0 means no usable method; msgAuthInitHandler then ends with StateMethodNotUsable.
int TMyViewerAuth::calcAuthKind(const int & /*offered*/) {
    return 0;
}

// ---------------------------------------------------------------------------------------
// TMyViewerAuthQt

TMyViewerAuthQt::TMyViewerAuthQt(TConnectionManager &connections, const QString &runtimeId, bool uiMode)
    : TMyViewerAuth(runtimeId, uiMode), fConnections(connections) {}

TMyViewerAuthQt::~TMyViewerAuthQt() = default;

TConnection *TMyViewerAuthQt::getConnectionById(const QString &id) {
    return fConnections.getConnectionById(id);
}

// A preferred method stored on the connection wins, but only if it was offered. If it maps to bit
// 2, offered 3 gives 2 while offered 1 gives 0, with no fallback. Without a preference, user and
// password beats the single password: offered 3 gives 2 and offered 1 gives 1.
int TMyViewerAuthQt::calcAuthKind(const int &offered) {
    if (offered == 0)
        return 0;
    TConnection *connection = getConnectionById(fRuntimeId);
    if (!connection)
        return 0;
    qint32 preferred = 0;
    {
        QMutexLocker lock(connection->fMutex);
        preferred = connection->fPriorityAuthKind;
    }
    if (preferred != 0) {
        const int bit = TConnection::authMethodToAuthKind(preferred);
        return bit != 0 && (offered & bit) == bit ? bit : 0;
    }
    if (offered & AuthUserPassword)
        return AuthUserPassword;
    if (offered & AuthPassword)
        return AuthPassword;
    return 0;
}

bool TMyViewerAuthQt::msgAuthVersionHandler(TMyMessage &message) {
    TConnection *connection = getConnectionById(fRuntimeId);
    // No connection means nothing is recorded and the exchange ends.
    if (!connection)
        return false;
    // The host's record has a lock of its own; what the book keeps of it goes through the
    // record's setters, so a new version or MAC is saved with the book.
    TVersion &host = *connection->fHostVersion;
    // Unserialized directly into the connection's record; its fields are then read back under the
    // record's own lock for the last-version entry.
    host.unSerialize(message.fData);
    TConnection::TLastVersion learned;
    {
        QMutexLocker versionLock(host.fMutex);
        learned = {host.fVersion, host.fBetaVersion, host.fTextVersion};
    }
    connection->setMac(message.fStringParam);
    connection->setLastVersion(learned);
    return TMyViewerAuth::msgAuthVersionHandler(message);
}

bool TMyViewerAuthQt::msgAuthSessionKeyHandler(TMyMessage &message) {
    TConnection *connection = getConnectionById(fRuntimeId);
    // Only a key of exactly SessionKeyLength bytes is registered; any other size ends the exchange
    // without touching the connection.
    if (!connection || message.fData.size() != LoginConstants::SessionKeyLength) {
        logLine(QStringLiteral("session key refused (%1 bytes)").arg(message.fData.size()));
        return false;
    }
    const quint32 handle = TMyEncryption::addOpenSSLKey(message.fData);
    // Returns the handle of an earlier key from this login, or 0 when there was none.
    const quint32 previous = fSessionKeyHandle.exchange(handle);
    {
        QMutexLocker lock(connection->fMutex);
        connection->fSessionKeyHandle = handle;
        // A password typed for this login only is not kept past it.
        if (!connection->fSavePass)
            connection->setPassword(QString());
    }
    // A second key in the same exchange replaces the first, which nothing used yet.
    if (previous != 0 && previous != handle)
        TMyEncryption::removeOpenSSLKey(previous);
    // fSuccess is set before the proof is queued; the base handler then moves fState to
    // StateLoggedIn.
    fSuccess = true;

    // The proof is a fresh UUID string, sent as text in fStringParam and encrypted under the new
    // key handle in fData.
    auto *proof = newMessage(MsgKeyProof);
    proof->fStringParam = QUuid::createUuid().toString();
    TMyEncryption::encryptStrUtf16(handle, proof->fStringParam, proof->fData);
    queueOutput(proof);
    return TMyViewerAuth::msgAuthSessionKeyHandler(message);
}
