#include "connections/manager/connectionmanager.h"

#include "connections/records/connection.h"
#include "foundation/records/myabentity.h"

#include <QMutexLocker>

#include <functional>

// The store's side of the sync bridge: the calls that tell a book's server about local
// changes hand their work to the sync side start-up gave the store (TConnectionManagerSync);
// the replacement of a book's content by the server's, and the list of server books the user
// declined, are the store's own.

namespace {

const QChar SkipSeparator = QLatin1Char(';');

TConnectionManager::SkipListAccess &skipListAccess() {
    static TConnectionManager::SkipListAccess access;
    return access;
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
    return fSync && fSync->isBookRecordConnected(aBook);
}

bool TConnectionManager::isBookConnected(const QString &aBookId) {
    return fSync && fSync->isBookConnected(aBookId);
}

bool TConnectionManager::syncSendMessage(const QString &aBookId, TMyMessage &aMessage) {
    return fSync && fSync->syncSendMessage(aBookId, aMessage);
}

bool TConnectionManager::postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                                             const QList<TGroup *> &aGroups) {
    return fSync && fSync->postAddEditEntities(aBookId, aConnections, aGroups);
}

bool TConnectionManager::postAddEditConnection(const QString &aBookId, TConnection &aConnection) {
    return postAddEditEntities(aBookId, {&aConnection}, {});
}

bool TConnectionManager::postAddEditGroup(const QString &aBookId, TGroup &aGroup) {
    return postAddEditEntities(aBookId, {}, {&aGroup});
}

bool TConnectionManager::postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                                            const QStringList &aGroupIds) {
    return fSync && fSync->postDeleteEntities(aBookId, aConnectionIds, aGroupIds);
}

bool TConnectionManager::postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                                          const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                                          const QStringList &aGroupIds) {
    return fSync &&
           fSync->postMoveEntities(aSourceBookId, aTargetBookId, aTargetGroupXmlId, aConnectionIds, aGroupIds);
}

void TConnectionManager::updateSyncBooks(const QString &aServerId) {
    if (fSync)
        fSync->updateSyncBooks(aServerId);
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

namespace {

// Runs edit on the split skip list under its owner's lock; when edit returns true, the owner
// keeps the joined list and saves it lazily. An id that is blank after trimming changes
// nothing.
void editSkipList(const QString &aBookId, const std::function<bool(QStringList &)> &edit) {
    const TConnectionManager::SkipListAccess &access = skipListAccess();
    if (!access || aBookId.trimmed().isEmpty())
        return;
    access([&edit](QString &text) {
        QStringList ids = text.split(SkipSeparator, Qt::KeepEmptyParts);
        if (!edit(ids))
            return false;
        text = ids.join(SkipSeparator);
        return true;
    });
}

} // namespace

void TConnectionManager::setSkipListAccess(SkipListAccess aAccess) {
    skipListAccess() = std::move(aAccess);
}

void TConnectionManager::addToSkipList(const QString &aBookId) {
    editSkipList(aBookId, [&aBookId](QStringList &ids) {
        if (ids.contains(aBookId))
            return false;
        ids.append(aBookId);
        return true;
    });
}

void TConnectionManager::removeFromSkipList(const QString &aBookId) {
    editSkipList(aBookId, [&aBookId](QStringList &ids) {
        ids.removeAll(aBookId);
        return true;
    });
}

bool TConnectionManager::isInSkipList(const QString &aBookId) {
    bool found = false;
    editSkipList(aBookId, [&](QStringList &ids) {
        found = ids.contains(aBookId);
        return false;
    });
    return found;
}
