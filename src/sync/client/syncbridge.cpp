/*
 * Connects the connection manager's address books to their sync server records: it decides whether
 * a book may send, and turns local adds, edits, deletes and moves into sync messages posted on
 * that book's server link. Whenever both locks are held, the manager's lock is taken before the
 * sync context's mutex. The post methods hold the manager's lock and then call isBookConnected and
 * syncSendMessage, which take it again, so that lock must allow the same thread to take it more
 * than once.
 */
#include "sync/client/syncbridge.h"

#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontext.h"

#include <QMutexLocker>

namespace {

// The server record of a synchronised book; the caller holds the sync context's lock.
TSyncServerConnect *serverOf(TSyncServerConnectContext &context, const TAddressBook &book) {
    return context.getServerConnectById(book.fServerConnectId);
}

} // namespace

TSyncBridge::TSyncBridge(TConnectionManager &manager, TSyncServerConnectContext &context)
    : fManager(manager), fContext(context) {}

// Clears the manager's pointer only while it still names this bridge, so a bridge registered in
// its place is left alone.
TSyncBridge::~TSyncBridge() {
    if (fManager.syncBridge() == this)
        fManager.setSyncBridge(nullptr);
}

// Besides answering, this rewrites aBook.fOnline from the server's state. A book whose fOnline is
// already false returns early and is never set back to true here.
bool TSyncBridge::isBookRecordConnected(TAddressBook &aBook) {
    QMutexLocker locker(fManager.lock());
    if (!aBook.fActive || !aBook.fEnableOnlineSync || !aBook.fOnline)
        return false;
    // Taken after the manager's lock, the same order as in syncSendMessage.
    QMutexLocker syncLocker(fContext.fMutex);
    TSyncServerConnect *server = serverOf(fContext, aBook);
    if (!server || !server->fABList.getAddressBookById(aBook.fId))
        return false;
    // Signed in on a link that still runs: a link that ended (or is ending) sends nothing
    // more, even while its sign-in flag waits for the dispatcher.
    aBook.fOnline = server->fAuthorized && server->linkRunning();
    return aBook.fOnline;
}

bool TSyncBridge::isBookConnected(const QString &aBookId) {
    QMutexLocker locker(fManager.lock());
    TAddressBook *book = fManager.getAddressBookById(aBookId);
    return book && isBookRecordConnected(*book);
}

// Both books must be synchronised and share a non-empty server id; the ids are compared without
// regard to case, so "SRV1" and "srv1" count as the same server.
bool TSyncBridge::isSameSyncServer(const QString &aBookId, const QString &aOtherBookId) {
    QMutexLocker locker(fManager.lock());
    TAddressBook *book = fManager.getAddressBookById(aBookId);
    TAddressBook *other = fManager.getAddressBookById(aOtherBookId);
    return book && other && book->fEnableOnlineSync && other->fEnableOnlineSync &&
           !book->fServerConnectId.isEmpty() &&
           book->fServerConnectId.compare(other->fServerConnectId, Qt::CaseInsensitive) == 0;
}

// A book that has gone offline since the last check is refused before the server is looked up.
bool TSyncBridge::syncSendMessage(const QString &aBookId, TMyMessage &aMessage) {
    QMutexLocker locker(fManager.lock());
    TAddressBook *book = fManager.getAddressBookById(aBookId);
    if (!book || !book->fActive || !book->fEnableOnlineSync || !isBookRecordConnected(*book))
        return false;
    QMutexLocker syncLocker(fContext.fMutex);
    TSyncServerConnect *server = serverOf(fContext, *book);
    // Refused when the link can no longer send it.
    return server && server->post(aMessage);
}

bool TSyncBridge::postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                                      const QList<TGroup *> &aGroups) {
    QMutexLocker locker(fManager.lock());
    // Connection is checked before the empty case, so an unconnected book returns false whatever
    // the lists hold.
    if (!fManager.getAddressBookById(aBookId) || !isBookConnected(aBookId))
        return false;
    if (aConnections.isEmpty() && aGroups.isEmpty())
        return false;
    // Serialize-all and content options put every listed connection and group, with its content,
    // into the one AddEditEntities message.
    TMyABEntity entity;
    entity.fId = aBookId;
    entity.fSerializeOptions.fSerializeAll = true;
    entity.fSerializeOptions.fSerializeContent = true;
    for (TConnection *c : aConnections) {
        auto *e = new TMyABConnectionEntity;
        c->assignToConnectionEntity(*e);
        entity.fConnections.append(e);
    }
    for (TGroup *g : aGroups) {
        auto *e = new TMyABGroupEntity;
        g->assignToGroupEntity(*e);
        entity.fGroups.append(e);
    }
    TMyMessage message;
    message.fCode = SyncProtocol::AddEditEntities;
    if (!entity.serialize(message.fData))
        return false;
    return syncSendMessage(aBookId, message);
}

bool TSyncBridge::postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                                     const QStringList &aGroupIds) {
    QMutexLocker locker(fManager.lock());
    if (!fManager.getAddressBookById(aBookId) || !isBookConnected(aBookId))
        return false;
    // Each kind of id goes in its own message, with the book id in fStringParam and the ids as a
    // UTF-16 string list.
    auto sendIds = [&](qint32 code, const QStringList &ids) {
        TMyMessage message;
        message.fCode = code;
        message.fStringParam = aBookId;
        message.fData = TCommonUtils::saveTextAsStringListUtf16(ids);
        return syncSendMessage(aBookId, message);
    };
    // Connections go first. If their message is refused, no group message is sent. If the group
    // message fails after the connections went out, the result is false even though part was sent.
    // With both lists empty, nothing is sent and the result is true.
    if (!aConnectionIds.isEmpty() && !sendIds(SyncProtocol::DeleteConnections, aConnectionIds))
        return false;
    if (!aGroupIds.isEmpty())
        return sendIds(SyncProtocol::DeleteGroups, aGroupIds);
    return true;
}

bool TSyncBridge::postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                                   const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                                   const QStringList &aGroupIds) {
    QMutexLocker locker(fManager.lock());
    // A move stays on one server, so both books must be connected to it. The message is posted
    // through the source book's link.
    if (!isBookConnected(aSourceBookId) || !isBookConnected(aTargetBookId) ||
        !isSameSyncServer(aSourceBookId, aTargetBookId))
        return false;
    TMyABOperationInfo operation;
    operation.fSourceAddressBookId = aSourceBookId;
    operation.fDestAddressBookId = aTargetBookId;
    operation.fDestGroupId = aTargetGroupXmlId;
    operation.fData1 = TCommonUtils::saveTextAsStringListUtf16(aConnectionIds);
    operation.fData2 = TCommonUtils::saveTextAsStringListUtf16(aGroupIds);
    TMyMessage message;
    message.fCode = SyncProtocol::MoveEntities;
    if (!operation.serialize(message.fData))
        return false;
    return syncSendMessage(aSourceBookId, message);
}

void TSyncBridge::updateSyncBooks(const QString &aServerId) {
    auto synchronised = [](const TAddressBook *book) {
        return book->fActive && book->fEnableOnlineSync && !book->fServerConnectId.isEmpty();
    };
    const QList<TAddressBook *> &books = fManager.addressBookList().fBooks;
    QStringList servers;
    // Without a server id, every server that has a synchronised book is asked once. For example,
    // books A and B on s1 and C on s2 give requestABList(s1, [A, B]) and requestABList(s2, [C]).
    if (!aServerId.isEmpty()) {
        servers.append(aServerId);
    } else {
        for (const TAddressBook *book : books) {
            if (synchronised(book) && !servers.contains(book->fServerConnectId))
                servers.append(book->fServerConnectId);
        }
    }
    for (const QString &server : qAsConst(servers)) {
        QList<QString> ids;
        for (const TAddressBook *book : books) {
            if (synchronised(book) && book->fServerConnectId == server)
                ids.append(book->fId);
        }
        // A named server with no synchronised book is not asked at all.
        if (!ids.isEmpty())
            fContext.requestABList(server, ids);
    }
}

void TSyncBridge::finishContentApplies() {
    fContext.finishContentApplies();
}
