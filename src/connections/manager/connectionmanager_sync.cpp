#include "connections/manager/connectionmanager.h"

#include "app/options/opts.h"
#include "connections/records/connection.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QMutexLocker>
#include <QUuid>

#include <functional>

// The sync bridge: whether a synchronised book can be changed now, the messages that tell its
// server about local changes, the replacement of a book's content by the server's, content
// requests, and the list of server books the user declined.

namespace {

const QChar SkipSeparator = QLatin1Char(';');

// The server record of a synchronised book; the caller holds the sync context's lock.
TSyncServerConnect *serverOf(TSyncServerConnectContextOfViewer &context, const TAddressBook &book) {
    return context.getServerConnectById(book.fServerConnectId);
}

// Reuses the old object with the entity's stored id (each at most once) or makes a new one.
template <class T> T *takeOrMake(QHash<QString, T *> &old, const QString &id, bool &made) {
    T *object = old.take(id);
    made = object == nullptr;
    return made ? new T : object;
}

// The old objects by stored id; the first of equal ids wins, as a lookup by stored id would.
template <class T> QHash<QString, T *> byStoredId(const QList<T *> &items) {
    QHash<QString, T *> map;
    map.reserve(items.size());
    for (T *item : items) {
        if (!map.contains(item->fInternalId))
            map.insert(item->fInternalId, item);
    }
    return map;
}

} // namespace

bool TConnectionManager::isBookConnected(TAddressBook &aBook) {
    QMutexLocker locker(fLock);
    if (!aBook.fActive || !aBook.fEnableOnlineSync || !aBook.fOnline)
        return false;
    TSyncServerConnectContextOfViewer *context = GlobalViewer::ServerConnectContext;
    if (!context)
        return false;
    QMutexLocker syncLocker(context->fMutex);
    TSyncServerConnect *server = serverOf(*context, aBook);
    if (!server || !server->fABList.getAddressBookById(aBook.fId))
        return false;
    aBook.fOnline = server->fAuthorized;
    return aBook.fOnline;
}

bool TConnectionManager::isBookConnected(const QString &aBookId) {
    QMutexLocker locker(fLock);
    TAddressBook *book = getAddressBookById(aBookId);
    return book && isBookConnected(*book);
}

bool TConnectionManager::isSameSyncServer(const QString &aBookId, const QString &aOtherBookId) {
    QMutexLocker locker(fLock);
    TAddressBook *book = getAddressBookById(aBookId);
    TAddressBook *other = getAddressBookById(aOtherBookId);
    return book && other && book->fEnableOnlineSync && other->fEnableOnlineSync &&
           !book->fServerConnectId.isEmpty() &&
           book->fServerConnectId.compare(other->fServerConnectId, Qt::CaseInsensitive) == 0;
}

bool TConnectionManager::syncSendMessage(const QString &aBookId, TMyMessage &aMessage) {
    QMutexLocker locker(fLock);
    TAddressBook *book = getAddressBookById(aBookId);
    if (!book || !book->fActive || !book->fEnableOnlineSync || !isBookConnected(*book))
        return false;
    TSyncServerConnectContextOfViewer *context = GlobalViewer::ServerConnectContext;
    QMutexLocker syncLocker(context->fMutex);
    TSyncServerConnect *server = serverOf(*context, *book);
    if (!server)
        return false;
    server->send(&aMessage);
    return true;
}

bool TConnectionManager::postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                                             const QList<TGroup *> &aGroups) {
    QMutexLocker locker(fLock);
    if (!getAddressBookById(aBookId) || !isBookConnected(aBookId))
        return false;
    if (aConnections.isEmpty() && aGroups.isEmpty())
        return false;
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

bool TConnectionManager::postAddEditConnection(const QString &aBookId, TConnection &aConnection) {
    return postAddEditEntities(aBookId, {&aConnection}, {});
}

bool TConnectionManager::postAddEditGroup(const QString &aBookId, TGroup &aGroup) {
    return postAddEditEntities(aBookId, {}, {&aGroup});
}

bool TConnectionManager::postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                                            const QStringList &aGroupIds) {
    QMutexLocker locker(fLock);
    if (!getAddressBookById(aBookId) || !isBookConnected(aBookId))
        return false;
    auto sendIds = [&](qint32 code, const QStringList &ids) {
        TMyMessage message;
        message.fCode = code;
        message.fStringParam = aBookId;
        message.fData = TCommonUtils::saveTextAsStringListUtf16(ids);
        return syncSendMessage(aBookId, message);
    };
    if (!aConnectionIds.isEmpty() && !sendIds(SyncProtocol::DeleteConnections, aConnectionIds))
        return false;
    if (!aGroupIds.isEmpty())
        return sendIds(SyncProtocol::DeleteGroups, aGroupIds);
    return true;
}

bool TConnectionManager::postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                                          const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                                          const QStringList &aGroupIds) {
    QMutexLocker locker(fLock);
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

void TConnectionManager::syncAddressBookContent(TMyABEntity &aBook) {
    QMutexLocker locker(fLock);
    const QString bookId = aBook.fId;

    // 1. The book's current objects leave the lists (in one pass each: books can be large).
    QList<TConnection *> oldConnections;
    QList<TGroup *> oldGroups;
    takeBookItems(bookId, oldConnections, oldGroups);

    // 2, 3. One object per stored id: an id the server sends twice is taken once, so no object
    // ever sits in the store twice. Folders without an id are dropped, as in book files.
    QHash<QString, TGroup *> groupsById = byStoredId(oldGroups);
    QHash<QString, TConnection *> connectionsById = byStoredId(oldConnections);
    QList<TGroup *> newGroups;
    QList<TConnection *> newConnections;
    // Sized once: growing large lists step by step costs the GUI thread noticeably.
    newGroups.reserve(aBook.fGroups.size());
    newConnections.reserve(aBook.fConnections.size());
    QSet<QString> seen;
    seen.reserve(qMax(aBook.fGroups.size(), aBook.fConnections.size()));
    for (TMyABGroupEntity *e : qAsConst(aBook.fGroups)) {
        if (e->fId.isEmpty() || seen.contains(e->fId))
            continue;
        seen.insert(e->fId);
        bool made = false;
        TGroup *g = takeOrMake(groupsById, e->fId, made);
        g->syncWithGroupEntity(*e);
        g->fAbId = bookId;
        newGroups.append(g);
    }
    seen.clear();
    for (TMyABConnectionEntity *e : qAsConst(aBook.fConnections)) {
        if (seen.contains(e->fId))
            continue;
        seen.insert(e->fId);
        bool made = false;
        TConnection *c = takeOrMake(connectionsById, e->fId, made);
        if (made)
            c->resetDefault(); // every key at its read default; the runtime id stays fresh
        c->syncWithConnectionEntity(*e);
        c->fAbId = bookId;
        newConnections.append(c);
    }

    // 4. A server's tree may be broken as a file's may: repair it the same way, then hang the
    // items below their folders. What names no folder of the book is shown at its top.
    repairFolderTree(bookId, newConnections, newGroups);
    correctGroupsHierarchy(QString(), bookId, newConnections, newGroups);
    QSet<QString> parents{bookId};
    for (TGroup *g : qAsConst(newGroups))
        parents.insert(g->fRuntimeId);
    for (TGroup *g : qAsConst(newGroups)) {
        if (!parents.contains(g->fRuntimeParentId))
            g->fRuntimeParentId = bookId;
    }
    for (TConnection *c : qAsConst(newConnections)) {
        if (!parents.contains(c->fRuntimeParentId))
            c->fRuntimeParentId = bookId;
    }

    // 5, 6.
    fGroups->reserve(fGroups->size() + newGroups.size());
    fConnections->reserve(fConnections->size() + newConnections.size());
    for (TGroup *g : qAsConst(newGroups))
        appendGroup(g);
    for (TConnection *c : qAsConst(newConnections))
        appendConnection(c);
    for (TGroup *root : qAsConst(fRoots)) {
        if (root->fAbId == bookId)
            root->fReadOnly = aBook.fReadOnly;
    }

    // 7. What the server no longer lists may still be held by views and threads.
    for (TConnection *c : oldConnections) {
        if (!holds(c))
            addToRemoved(*c);
    }
    for (TGroup *g : oldGroups) {
        if (!holds(g))
            addToRemoved(*g);
    }

    // The replaced content is the book's from now on: the next save writes it.
    markBookChanged(bookId);
}

void TConnectionManager::updateSyncBooks(const QString &aServerId) {
    TSyncServerConnectContextOfViewer *context = GlobalViewer::ServerConnectContext;
    if (!context)
        return;
    auto synchronised = [](const TAddressBook *book) {
        return book->fActive && book->fEnableOnlineSync && !book->fServerConnectId.isEmpty();
    };
    QStringList servers;
    if (!aServerId.isEmpty()) {
        servers.append(aServerId);
    } else {
        for (const TAddressBook *book : qAsConst(fAddressBookList.fBooks)) {
            if (synchronised(book) && !servers.contains(book->fServerConnectId))
                servers.append(book->fServerConnectId);
        }
    }
    for (const QString &server : qAsConst(servers)) {
        QList<QString> ids;
        for (const TAddressBook *book : qAsConst(fAddressBookList.fBooks)) {
            if (synchronised(book) && book->fServerConnectId == server)
                ids.append(book->fId);
        }
        if (!ids.isEmpty())
            context->requestABList(server, ids);
    }
}

namespace {

// Runs edit on the split skip list under the options' lock, then stores the list and saves
// the options lazily. An id that is blank after trimming changes nothing.
void editSkipList(const QString &aBookId, const std::function<void(QStringList &)> &edit) {
    TOpts *options = GlobalViewer::Opt;
    if (!options || aBookId.trimmed().isEmpty())
        return;
    QMutexLocker locker(options->fMutex);
    QStringList ids = options->fSkippedAbList.split(SkipSeparator, Qt::KeepEmptyParts);
    edit(ids);
    options->fSkippedAbList = ids.join(SkipSeparator);
    options->save(false);
}

} // namespace

void TConnectionManager::addToSkipList(const QString &aBookId) {
    if (isInSkipList(aBookId))
        return;
    editSkipList(aBookId, [&aBookId](QStringList &ids) { ids.append(aBookId); });
}

void TConnectionManager::removeFromSkipList(const QString &aBookId) {
    editSkipList(aBookId, [&aBookId](QStringList &ids) { ids.removeAll(aBookId); });
}

bool TConnectionManager::isInSkipList(const QString &aBookId) {
    TOpts *options = GlobalViewer::Opt;
    if (!options || aBookId.trimmed().isEmpty())
        return false;
    QMutexLocker locker(options->fMutex);
    return options->fSkippedAbList.split(SkipSeparator, Qt::KeepEmptyParts).contains(aBookId);
}
