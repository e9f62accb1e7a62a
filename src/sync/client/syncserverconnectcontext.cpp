/*
 * Runs the sync servers on the GUI thread. It owns the server records and a 300 ms timer whose
 * passes drain each record's input queue through processor. processor routes each message. A
 * session end stops the link. A certificate check or a sign-in goes to processAuth. Any other code
 * needs fSecureChecked and then fAuthorized. processAuth pins a first-seen certificate or asks
 * about a changed one, and only then sends the credentials. Removed records are retired: they are
 * deleted at once only when they have no thread and no pass is running, otherwise later by
 * freeRetired.
 */
#include "sync/client/syncserverconnectcontext.h"

#include "foundation/globalviewer.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"

#include <QMutexLocker>

namespace {

// Interval between dispatch passes, in ms.
constexpr int DispatchIntervalMs = 300;
const QString LogPrefix = QStringLiteral("Sync server connection. ");

} // namespace

// fServersTag is the element the server list is saved and loaded under.
TSyncServerConnectContext::TSyncServerConnectContext() : fServersTag(QStringLiteral("kvz_servers")) {
    XmlRootName = QStringLiteral("server_connect_context");
    // The direct connection runs the handler in the thread that owns the timer, the GUI thread
    // here.
    QObject::connect(&fProcessTimer, &QTimer::timeout, &fProcessTimer, [this]() { processTimerHandler(); },
                     Qt::DirectConnection);
}

TSyncServerConnectContext::~TSyncServerConnectContext() {
    // The timer is stopped first, so no pass can run on records being deleted.
    fProcessTimer.stop();
    // A record's destructor ends and joins its thread first.
    qDeleteAll(fServers);
    fServers.clear();
    // Retired records may still have a thread; their destructors end and join it too.
    qDeleteAll(fRetired);
    fRetired.clear();
}

void TSyncServerConnectContext::serializeToNode(QDomElement &element) {
    saveList(fServersTag, fServers, element);
}

void TSyncServerConnectContext::unSerializeFromNode(QDomElement &element) {
    // Existing records are retired first, so a reload replaces the list rather than appending to
    // it.
    clearServers();
    loadList(fServersTag, fServers, element);
}

void TSyncServerConnectContext::startProcessing() {
    // The guard keeps the running interval: start() on an active timer would restart it.
    if (!fProcessTimer.isActive())
        fProcessTimer.start(DispatchIntervalMs);
}

// Returns true when the queue ran empty and false when PassBudgetMs ran out with messages still
// waiting. The caller then leaves fDisconnectNotice set, so a later pass finishes the queue before
// handling the end.
bool TSyncServerConnectContext::drain(TSyncServerConnect &server, const QElapsedTimer &pass) {
    TMyMessage *message = nullptr;
    while (pass.elapsed() < PassBudgetMs) {
        if (!server.read(message))
            return true;
        processor(server, *message);
        // read handed the message over, so it is deleted after handling.
        delete message;
    }
    return false;
}

void TSyncServerConnectContext::processTimerHandler() {
    // A handler may open a question box, whose loop lets this timer fire again: no second
    // pass runs inside the first, so no record is handled twice at once.
    if (fDispatching > 0)
        return;
    ++fDispatching;
    // One budget serves the whole pass, so records late in fServers may get no time in a busy pass
    // and are served on the next one.
    QElapsedTimer pass;
    pass.start();
    // The list is copied because handlers may remove or add records while it is walked.
    const QList<TSyncServerConnect *> servers = fServers;
    for (TSyncServerConnect *server : servers) {
        if (!fServers.contains(server))
            continue; // removed by a handler meanwhile; it waits in fRetired
        if (server->fDisconnectNotice) {
            // The last messages before the end (a refusal before the server's BYE, say) are
            // handled before the end itself.
            if (!drain(*server, pass))
                continue;
            server->fDisconnectNotice = false;
            disconnectServerHandler(*server);
        }
        // Checked again because the disconnect handler may have removed the record or started a
        // new link.
        if (fServers.contains(server) && server->getConnected()) {
            drain(*server, pass);
            // Checked after the drain, so a sign-in result handled just now stops the time-out.
            endSignInPastItsTime(*server);
        }
    }
    --fDispatching;
    // Retired records are freed only once fDispatching is back to 0, when no copied list still
    // holds them.
    freeRetired();
}

void TSyncServerConnectContext::processor(TSyncServerConnect &server, TMyMessage &message) {
    // The code is converted to unsigned before matching; any code outside the cases below falls
    // through to the checks after the switch.
    const quint32 code = quint32(message.fCode);
    switch (code) {
    case SyncProtocol::EndSession10:
    case SyncProtocol::EndSession20:
    case SyncProtocol::EndSession30:
    case SyncProtocol::EndSession40:
        // No error is set, so the link ends as one asked for by the server.
        server.disconnectAsync();
        return;
    case SyncProtocol::CertificateCheck:
    case SyncProtocol::SignIn:
        if (!processAuth(server, message))
            server.disconnectAsync();
        return;
    default:
        break;
    }
    // Any other code arriving before the certificate check has passed ends the link.
    if (!server.fSecureChecked) {
        server.disconnectAsync();
        return;
    }
    // AccessCheck is handled before the sign-in check, so it may arrive before the sign-in.
    if (code == SyncProtocol::AccessCheck && !processABCheckSIDAccess(server, message)) {
        server.disconnectAsync();
        return;
    }
    if (!server.fAuthorized) {
        server.disconnectAsync();
        return;
    }
    // A code after sign-in that matches none of the branches below is ignored, and the link stays
    // up.
    bool ok = true;
    if (code == SyncProtocol::BookContent)
        ok = processSetABContent(server, message);
    else if (code == SyncProtocol::ChangeNotice)
        ok = processABChangedNotify(server, message);
    else if (code == SyncProtocol::BookList)
        ok = processGetABList(server, message);
    if (!ok)
        server.disconnectAsync();
}

bool TSyncServerConnectContext::signInResultFits(const TMyMessage &message) {
    // The text bounds count characters of the strings; the access record bound counts bytes of
    // fData.
    return message.fStringParam.size() <= SyncProtocol::MaxTextLength &&
           message.fStringParam2.size() <= SyncProtocol::MaxTextLength &&
           message.fData.size() <= SyncProtocol::MaxAccessRecordBytes;
}

void TSyncServerConnectContext::endSignInPastItsTime(TSyncServerConnect &server) {
    // A link is ended only when it is not signed in, no end is pending, the clock runs, and the
    // elapsed time has reached the limit. With fSignInTimeout 30000, 30000 ms elapsed ends the
    // link, while 29999 ms waits for another pass.
    if (server.fAuthorized || server.fDisconnectRequested || !server.fSignInClock.isValid() ||
        server.fSignInClock.elapsed() < server.fSignInTimeout)
        return;
    GlobalViewer::Log->log(LogPrefix + QStringLiteral("No sign-in within %1 ms, connection ended: %2")
                                           .arg(server.fSignInTimeout)
                                           .arg(server.fHost),
                           0);
    // Set before the stop, so the thread's end by request keeps them: a failure to retry.
    server.fFailure = SyncProtocol::FailSignInTimeout;
    server.fLastError = SyncProtocol::ErrProtocol;
    server.disconnectAsync();
}

bool TSyncServerConnectContext::processAuth(TSyncServerConnect &server, TMyMessage &message) {
    if (message.fCode == SyncProtocol::CertificateCheck) {
        // Every certificate check clears both flags, so a repeated check runs the whole pin
        // comparison and the sign-in again.
        server.fSecureChecked = false;
        server.fAuthorized = false;
        QByteArray presented;
        {
            QMutexLocker locker(server.fMutex);
            presented = server.fServerCertificate;
        }
        // fServerCertificate is filled by the connection thread; an empty value means the server
        // showed no certificate.
        if (presented.isEmpty()) {
            server.fLastError = SyncProtocol::ErrNoCertificate;
            return false;
        }
        if (server.fPinnedCertificate.isEmpty()) {
            {
                QMutexLocker locker(server.fMutex);
                // The first certificate seen is pinned without asking.
                server.fPinnedCertificate = presented;
            }
            // A pin lives only as long as it is on disk: a crash before the exit's save
            // would leave the next start to trust whatever it is shown.
            storedChanged();
        } else if (!TCommonUtils::isByteArrayEqual(server.fPinnedCertificate, presented)) {
            // While the question is open, fSecureChecked stays false, so messages that need it end
            // the link.
            const bool accepted = invalidPublicKeyHandler(server);
            // The time the question was open was the user's, not the server's.
            server.fSignInClock.start();
            if (!accepted) {
                server.fFailure = SyncProtocol::FailCertificateRefused;
                return false;
            }
        }
        server.fSecureChecked = true;
        // Credentials go only to a server whose certificate check has passed.
        if (processAccessGranted(server)) {
            TMyMessage signIn;
            signIn.fCode = SyncProtocol::SignIn;
            signIn.fStringParam = server.fLogin;
            signIn.fStringParam2 = server.password();
            // The credentials are queued with send, which does not depend on the link state; the
            // password is decoded only here.
            server.send(&signIn);
        }
        return true;
    }
    if (message.fCode == SyncProtocol::SignIn) {
        // A sign-in result arriving before the certificate check has passed is refused.
        if (!server.fSecureChecked)
            return false;
        // The flag is cleared before the result is checked, so a bad or refused result leaves it
        // false.
        server.fAuthorized = false;
        if (!signInResultFits(message)) {
            GlobalViewer::Log->log(
                LogPrefix + QStringLiteral("Sign-in result beyond the bounds refused: %1").arg(server.fHost), 0);
            server.fFailure = SyncProtocol::FailBroken;
            server.fLastError = SyncProtocol::ErrProtocol;
            return false;
        }
        if (!processAuthResult(server, message)) {
            server.fLastError = SyncProtocol::ErrSignInRefused;
            return false;
        }
        return true;
    }
    // Only the two codes routed here from processor reach this point.
    return false;
}

void TSyncServerConnectContext::clearServers() {
    QMutexLocker locker(fMutex);
    const QList<TSyncServerConnect *> servers = fServers;
    for (TSyncServerConnect *server : servers)
        removeServer(server);
}

TSyncServerConnect *TSyncServerConnectContext::getServerConnectById(const QString &id) {
    QMutexLocker locker(fMutex);
    // Ids are compared case-insensitively by lowering both sides.
    const QString wanted = id.toLower();
    for (TSyncServerConnect *server : qAsConst(fServers)) {
        if (server->fId.toLower() == wanted)
            return server;
    }
    return nullptr;
}

void TSyncServerConnectContext::assignServers(TSyncServerConnectContext &source) {
    // A full assign: stored keys, login, password and the keeping choice are taken from source.
    mergeServers(source, false);
}

void TSyncServerConnectContext::mergeServerEdits(TSyncServerConnectContext &edited) {
    mergeServers(edited, true);
    // Edits change stored fields, so they are marked for saving.
    storedChanged();
}

void TSyncServerConnectContext::mergeServers(TSyncServerConnectContext &source, bool editsOnly) {
    for (TSyncServerConnect *from : qAsConst(source.fServers)) {
        bool matched = false;
        for (TSyncServerConnect *to : qAsConst(fServers)) {
            // The inner loop does not stop at the first match, so every record with this id
            // receives the update.
            if (to->fId == from->fId) {
                if (editsOnly)
                    to->assignEdited(*from);
                else
                    to->assign(*from);
                matched = true;
            }
        }
        if (!matched) {
            auto *server = new TSyncServerConnect;
            // A new record gets the full assign even when only edits are merged.
            server->assign(*from);
            fServers.append(server);
        }
    }
    // The list is walked backwards, so removing an entry does not skip the next one.
    for (int i = fServers.size() - 1; i >= 0; --i) {
        TSyncServerConnect *server = fServers.at(i);
        bool present = false;
        for (TSyncServerConnect *from : qAsConst(source.fServers))
            present = present || from->fId == server->fId;
        if (!present)
            removeServer(server);
    }
}

void TSyncServerConnectContext::removeServer(TSyncServerConnect *server) {
    // A pointer that is not in the list is ignored, so removing a record twice deletes it only
    // once.
    if (!fServers.removeOne(server))
        return;
    retire(server);
}

void TSyncServerConnectContext::retire(TSyncServerConnect *server) {
    // Immediate deletion is allowed only when the record has no thread and no pass is running,
    // since a running pass may still hold the pointer in its copied list.
    if (!server->getConnected() && fDispatching == 0) {
        delete server;
        return;
    }
    // The record is asked to end and kept until freeRetired finds its thread gone.
    server->disconnectAsync();
    fRetired.append(server);
}

void TSyncServerConnectContext::freeRetired() {
    for (int i = fRetired.size() - 1; i >= 0; --i) {
        // getConnected turns false only after threadFinishedHandler has run, so the record's
        // destructor no longer has a thread to join.
        if (!fRetired.at(i)->getConnected())
            delete fRetired.takeAt(i);
    }
}

bool TSyncServerConnectContext::processABCheckSIDAccess(TSyncServerConnect &, TMyMessage &) {
    return true;
}

bool TSyncServerConnectContext::processAccessGranted(TSyncServerConnect &) {
    return true;
}

bool TSyncServerConnectContext::processAuthResult(TSyncServerConnect &server, TMyMessage &message) {
    // Only int_param 1 counts as signed in; any other value is a refusal.
    server.fAuthorized = message.fIntParam == 1;
    if (server.fAuthorized) {
        // A save is asked for only when the session id changed, so a repeated sign-in with the
        // same sid writes nothing.
        if (server.fSid != message.fStringParam) {
            server.fSid = message.fStringParam;
            storedChanged();
        }
        {
            QMutexLocker locker(server.fMutex);
            server.fAuthParam2 = message.fStringParam2;
        }
        // An empty access record keeps the previous fUserAccessUser.
        if (!message.fData.isEmpty())
            server.fUserAccessUser.unSerialize(message.fData);
    }
    return server.fAuthorized;
}

bool TSyncServerConnectContext::processGetABList(TSyncServerConnect &server, TMyMessage &message) {
    TMyABList list;
    TSyncBookList::Result result = TSyncBookList::Result::NotParsed;
    auto *received = dynamic_cast<TSyncReceivedMessage *>(&message);
    // A list the connection thread has already parsed is taken over; otherwise fData is parsed
    // here.
    if (received && received->fBooks) {
        list.fId = received->fBooks->fId;
        list.fAddressBooks.swap(received->fBooks->fAddressBooks);
        result = received->fBooksResult;
    } else {
        result = TSyncBookList::read(message.fData, list);
    }
    // Only OutOfBounds ends the link. Any other result goes on with whatever list holds, and that
    // replaces the server's list.
    if (result == TSyncBookList::Result::OutOfBounds) {
        GlobalViewer::Log->log(LogPrefix + QStringLiteral("Book list beyond the bounds refused: %1").arg(server.fHost),
                               0);
        server.fLastError = SyncProtocol::ErrProtocol;
        return false;
    }
    // Books whose ids fail isSafeBookId are dropped from the list; the rest are kept and only the
    // count is logged.
    const QStringList unsafe = TSyncBookList::dropUnsafeBooks(list);
    if (!unsafe.isEmpty())
        GlobalViewer::Log->log(LogPrefix + QStringLiteral("Books with ids unfit for a file name refused: %1")
                                               .arg(unsafe.size()),
                               0);
    // Lock order: the record lock, then the list's own lock.
    QMutexLocker locker(server.fMutex);
    QMutexLocker listLocker(server.fABList.fMutex);
    server.fABList.clearAddressBookList();
    server.fABList.fId = list.fId;
    server.fABList.fAddressBooks.swap(list.fAddressBooks);
    return true;
}

bool TSyncServerConnectContext::processSetABContent(TSyncServerConnect &, TMyMessage &) {
    return true;
}

bool TSyncServerConnectContext::processABChangedNotify(TSyncServerConnect &, TMyMessage &) {
    return true;
}

void TSyncServerConnectContext::disconnectServerHandler(TSyncServerConnect &server) {
    // Clearing both flags makes the next link start again from the certificate check.
    server.fSecureChecked = false;
    server.fAuthorized = false;
}

bool TSyncServerConnectContext::invalidPublicKeyHandler(TSyncServerConnect &) {
    // Here a changed certificate is always refused.
    return false;
}

void TSyncServerConnectContext::requestABList(const QString &serverId, const QList<QString> &bookIds) {
    QMutexLocker locker(fMutex);
    TSyncServerConnect *server = getServerConnectById(serverId);
    if (!server)
        return;
    TMyMessage request;
    request.fCode = SyncProtocol::ContentRequest;
    // ContentRequest carries its book ids as a UTF-16 text list in fData.
    request.fData = TCommonUtils::saveTextAsStringListUtf16(bookIds);
    // send queues even without a running link; such a message is dropped when the next
    // connectToServer clears the queues.
    server->send(&request);
}

void TSyncServerConnectContext::requestABList(const QString &serverId, const QString &bookId) {
    // A single book id is sent as a one-item list.
    requestABList(serverId, QList<QString>{bookId});
}

void TSyncServerConnectContext::sendCode(TSyncServerConnect &server, qint32 code) {
    TMyMessage message;
    message.fCode = code;
    // The message carries only its code; all other fields keep their defaults.
    server.send(&message);
}
