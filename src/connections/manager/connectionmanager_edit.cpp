#include "connections/manager/connectionmanager.h"
#include "connections/manager/connectionmanager_index.h"

#include "connections/manager/treewalk.h"
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"

#include <QMutexLocker>

#include <type_traits>

// Editing: add, delete, the removed queue, fragments, move and copy.

namespace {

// A list of distinct objects in the order they came, for selections of any size.
template <class T> class TOnceList {
public:
    void append(T *item) {
        if (fListed.contains(item))
            return;
        fListed.insert(item);
        fItems.append(item);
    }
    const QList<T *> &items() const { return fItems; }

private:
    QSet<T *> fListed;
    QList<T *> fItems;
};

// What a fragment lists for an object: the object itself, marked as root or not, or a copy of
// it so marked.
template <class T> T *fragmentItem(T *object, bool root, bool copy) {
    T *item = object;
    if (copy) {
        item = new T;
        item->assign(*object);
    }
    item->fFragmentRoot = root;
    return item;
}

template <class T> QStringList captionsOf(const QList<T *> &items) {
    QStringList captions;
    for (const T *item : items)
        captions.append(item->fCaption);
    return captions;
}

} // namespace

bool TConnectionManager::addConnection(TConnection &aConnection) {
    QMutexLocker locker(fLock);
    // Runtime ids are made fresh and kept for life, so the index knows every one in use; a
    // lookup that missed would look through the whole store, which made adding many a pass
    // over the store each.
    if (!isBookReady(aConnection.fAbId) || holds(&aConnection) ||
        fConnectionIndex->indexedByRuntime(aConnection.fRuntimeId))
        return false;
    appendConnection(&aConnection);
    markBookChanged(aConnection.fAbId);
    return true;
}

bool TConnectionManager::addGroup(TGroup &aGroup) {
    QMutexLocker locker(fLock);
    if (aGroup.fKind != TGroup::KindNormal || !isBookReady(aGroup.fAbId) || holds(&aGroup) ||
        fGroupIndex->indexedByRuntime(aGroup.fRuntimeId))
        return false;
    for (const TGroup *root : qAsConst(fRoots)) {
        if (root->fRuntimeId == aGroup.fRuntimeId)
            return false;
    }
    appendGroup(&aGroup);
    markBookChanged(aGroup.fAbId);
    return true;
}

bool TConnectionManager::deleteConnection(const QString &aId) {
    QMutexLocker locker(fLock);
    // Every connection with that id, not only the first (the others are in the index's bucket).
    QList<TConnection *> taken;
    for (TConnection *c = getConnectionById(aId); c; c = fConnectionIndex->indexedByRuntime(aId)) {
        if (!isBookReady(c->fAbId))
            break;
        takeConnection(c);
        markBookChanged(c->fAbId);
        taken.append(c);
    }
    retire(taken, {});
    return !taken.isEmpty();
}

bool TConnectionManager::deleteGroup(const QString &aId) {
    QMutexLocker locker(fLock);
    if (aId.trimmed().isEmpty())
        return false;
    TGroup *group = getGroupById(aId, true);
    if (!group || !isBookReady(group->fAbId))
        return false;
    const QList<TConnection *> connections = getConnectionList(aId, true);
    const QList<TGroup *> groups = getGroupList(aId, true);
    markBookChanged(group->fAbId);
    // Taken out in one pass over the lists: one pass per item is slow for a large folder.
    const QSet<const TConnection *> goneConnections(connections.cbegin(), connections.cend());
    QSet<const TGroup *> goneGroups(groups.cbegin(), groups.cend());
    goneGroups.insert(group); // a book root is not in the lists: only its book's items go
    QList<TConnection *> takenConnections;
    QList<TGroup *> takenGroups;
    takeItemsWhere([&](const TConnection &c) { return goneConnections.contains(&c); },
                   [&](const TGroup &g) { return goneGroups.contains(&g); }, takenConnections, takenGroups);
    for (TConnection *c : qAsConst(takenConnections))
        markBookChanged(c->fAbId);
    // The folder itself goes last, after what lay below it.
    QList<TGroup *> retired;
    for (TGroup *g : qAsConst(takenGroups)) {
        if (g == group)
            continue;
        markBookChanged(g->fAbId);
        retired.append(g);
    }
    if (takenGroups.contains(group))
        retired.append(group);
    retire(takenConnections, retired);
    return true;
}

int TConnectionManager::deleteObjects(const QStringList &aConnectionIds, const QStringList &aGroupIds) {
    QMutexLocker locker(fLock);
    // The folders to go: those named (never a root) and every folder below them.
    QMultiHash<QString, TGroup *> childrenOf;
    for (TGroup *g : qAsConst(*fGroups))
        childrenOf.insert(g->fRuntimeParentId, g);
    QSet<QString> goneGroupIds;
    QVector<TGroup *> pending;
    for (const QString &id : aGroupIds) {
        if (TGroup *g = getGroupById(id, false))
            pending.append(g);
    }
    while (!pending.isEmpty()) {
        TGroup *g = pending.takeLast();
        if (goneGroupIds.contains(g->fRuntimeId))
            continue;
        goneGroupIds.insert(g->fRuntimeId);
        for (auto it = childrenOf.constFind(g->fRuntimeId); it != childrenOf.constEnd() && it.key() == g->fRuntimeId;
             ++it)
            pending.append(it.value());
    }
    const QSet<QString> goneConnectionIds(aConnectionIds.begin(), aConnectionIds.end());
    // A selection that reaches into a book that is not ready changes nothing.
    QSet<QString> touched;
    for (const QString &id : goneConnectionIds) {
        if (TConnection *c = getConnectionById(id))
            touched.insert(c->fAbId);
    }
    for (const QString &id : qAsConst(goneGroupIds)) {
        if (TGroup *g = getGroupById(id, false))
            touched.insert(g->fAbId);
    }
    if (!allReady(touched.values()))
        return 0;

    QList<TConnection *> takenConnections;
    QList<TGroup *> takenGroups;
    takeItemsWhere(
        [&](const TConnection &c) {
            return goneConnectionIds.contains(c.fRuntimeId) || goneGroupIds.contains(c.fRuntimeParentId);
        },
        [&](const TGroup &g) { return goneGroupIds.contains(g.fRuntimeId); }, takenConnections, takenGroups);

    QSet<QString> books;
    for (TConnection *c : qAsConst(takenConnections))
        books.insert(c->fAbId);
    for (TGroup *g : qAsConst(takenGroups))
        books.insert(g->fAbId);
    for (const QString &book : qAsConst(books))
        markBookChanged(book);
    retire(takenConnections, takenGroups);
    return takenConnections.size() + takenGroups.size();
}

void TConnectionManager::addToRemoved(TMyXmlBase &aObject) {
    QMutexLocker locker(fLock);
    // An object still in the store is owned by it; queueing it would free it twice.
    if (holds(&aObject) || fRemovedSet.contains(&aObject))
        return;
    fRemoved.enqueue(&aObject);
    fRemovedSet.insert(&aObject);
    // Past the bound the oldest objects nothing uses go. One in use stays where it is and is
    // looked at again by later removals, once its thread may have let go.
    for (int i = 0; fRemoved.size() > MaxRemovedObjects && i < fRemoved.size();) {
        TMyXmlBase *object = fRemoved.at(i);
        if (inUse(object)) {
            ++i;
            continue;
        }
        fRemoved.removeAt(i);
        fRemovedSet.remove(object);
        delete object;
    }
}

void TConnectionManager::resetFragmentRoot() {
    QMutexLocker locker(fLock);
    for (TConnection *c : *fConnections) {
        QMutexLocker recordLocker(c->fMutex);
        c->fFragmentRoot = false;
    }
    for (TGroup *g : *fGroups)
        g->fFragmentRoot = false;
}

void TConnectionManager::fillFragment(const QList<TConnection *> &aConnections,
                                      const QList<TGroup *> &aGroups, TAbFragment &aFragment, bool aCopy) {
    QMutexLocker locker(fLock);
    TOnceList<TGroup> rootGroups;
    for (TGroup *g : aGroups) {
        bool below = false;
        for (TGroup *other : aGroups) {
            if (other != g && isChildGroupOfParent(g->fRuntimeId, other->fRuntimeId)) {
                below = true;
                break;
            }
        }
        if (!below)
            rootGroups.append(g);
    }
    TOnceList<TConnection> rootConnections;
    for (TConnection *c : aConnections) {
        bool below = false;
        for (TGroup *g : aGroups) {
            if (isChildConnectionOfParent(c->fRuntimeId, g->fRuntimeId)) {
                below = true;
                break;
            }
        }
        if (!below)
            rootConnections.append(c);
    }

    if (aCopy)
        aFragment.fOwnsItems = true;
    for (TConnection *c : rootConnections.items())
        aFragment.fConnections.append(fragmentItem(c, true, aCopy));
    for (TGroup *g : rootGroups.items()) {
        aFragment.fGroups.append(fragmentItem(g, true, aCopy));
        enumGroups(
            [&](TGroup &sub, int) {
                aFragment.fGroups.append(fragmentItem(&sub, false, aCopy));
                return true;
            },
            g->fRuntimeId, g->fAbId, true);
        enumConnections(
            [&](TConnection &c) {
                aFragment.fConnections.append(fragmentItem(&c, false, aCopy));
                return true;
            },
            g->fRuntimeId, g->fAbId, true);
    }
}

// The target of a move or copy: a folder or a book root, found by runtime id or, for an empty
// id, as the book's root. Null when there is none, it is of another kind, it belongs to another
// book than the one named, or it is read-only and that counts.
TGroup *TConnectionManager::findTarget(const QString &aTargetId, const QString &aTargetBookId,
                                       bool aCheckReadOnly) {
    TGroup *target =
        aTargetId.isEmpty() ? getRootByAddressBookId(aTargetBookId) : getGroupById(aTargetId, true);
    if (!target)
        return nullptr;
    if (target->fKind != TGroup::KindNormal && target->fKind != TGroup::KindRoot)
        return nullptr;
    if (!aTargetBookId.isEmpty() && target->fAbId != aTargetBookId)
        return nullptr;
    if (aCheckReadOnly && target->fReadOnly)
        return nullptr;
    return target;
}

bool TConnectionManager::moveObjects(TAbFragment &aFragment, const QString &aTargetId,
                                     const QString &aTargetBookId, TAbFragment &aResult,
                                     bool aCheckReadOnly) {
    aResult.clearLists();
    if (!aFragment.isConsistent())
        return false;
    QMutexLocker locker(fLock);
    TGroup *target = findTarget(aTargetId, aTargetBookId, aCheckReadOnly);
    if (!target || !isBookReady(target->fAbId))
        return false;
    const QString bookId = target->fAbId;

    // Find and check every root before changing anything: a refusal moves nothing.
    TOnceList<TConnection> liveConnections;
    for (TConnection *item : aFragment.getRootConnections()) {
        TConnection *live = getXmlConnectionById(item->fInternalId, item->fAbId);
        if (!live || !isBookReady(live->fAbId) || (aCheckReadOnly && live->fReadOnly))
            return false;
        liveConnections.append(live);
    }
    TOnceList<TGroup> liveGroups;
    for (TGroup *item : aFragment.getRootGroups()) {
        TGroup *live = getXmlGroupById(item->fInternalId, item->fAbId, true);
        // Only folders move; a book root found through an empty stored id does not.
        if (!live || live->fKind != TGroup::KindNormal || !isBookReady(live->fAbId))
            return false;
        if (aCheckReadOnly && (live->fReadOnly || hasGroupReadOnlyObjects(live->fRuntimeId)))
            return false;
        if (live == target || isChildGroupOfParent(target->fRuntimeId, live->fRuntimeId))
            return false;
        liveGroups.append(live);
    }
    const QList<TConnection *> &connections = liveConnections.items();
    const QList<TGroup *> &groups = liveGroups.items();

    resetFragmentRoot();
    markBookChanged(bookId);
    for (TConnection *c : connections) {
        {
            QMutexLocker recordLocker(c->fMutex);
            c->fFragmentRoot = true;
        }
        markBookChanged(c->fAbId);
    }
    for (TGroup *g : groups) {
        g->fFragmentRoot = true;
        markBookChanged(g->fAbId);
    }

    // Every moved object, root or below one, takes the target's book.
    // Under each record's lock: threads may be using the connections meanwhile.
    auto rebook = [&](auto *item, auto &result) {
        {
            QMutexLocker recordLocker(item->fMutex);
            item->fAbId = bookId;
        }
        reindexMoved(item);
        result.append(item);
    };
    for (TConnection *c : connections) {
        {
            QMutexLocker recordLocker(c->fMutex);
            c->fRuntimeParentId = target->fRuntimeId;
            c->fParentGroupId = target->fInternalId;
        }
        rebook(c, aResult.fConnections);
    }
    for (TGroup *g : groups) {
        g->fRuntimeParentId = target->fRuntimeId;
        g->fParentGroupId = target->fInternalId;
        rebook(g, aResult.fGroups);
        for (TGroup *sub : getGroupList(g->fRuntimeId, true))
            rebook(sub, aResult.fGroups);
        for (TConnection *c : getConnectionList(g->fRuntimeId, true))
            rebook(c, aResult.fConnections);
    }
    return true;
}

QString TConnectionManager::uniqueCaption(const QString &aCaption, const QStringList &aTaken) const {
    if (!aTaken.contains(aCaption))
        return aCaption;
    for (int n = 1;; ++n) {
        const QString candidate = aCaption + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (!aTaken.contains(candidate))
            return candidate;
    }
}

bool TConnectionManager::copyObjects(TAbFragment &aFragment, const QString &aTargetId,
                                     const QString &aTargetBookId, bool aCheckReadOnly) {
    QMutexLocker locker(fLock);
    TGroup *target = findTarget(aTargetId, aTargetBookId, aCheckReadOnly);
    if (!target || !isBookReady(target->fAbId))
        return false;
    const QString bookId = target->fAbId;
    // The copies are the fragment's own objects; live objects of the store cannot be copied
    // this way (their ids would change under everybody who holds them).
    for (TConnection *c : aFragment.fConnections) {
        if (holds(c))
            return false;
    }
    for (TGroup *g : aFragment.fGroups) {
        if (holds(g))
            return false;
    }

    QMutexLocker fragmentLocker(aFragment.fMutex);
    renewAllIds(&aFragment.fConnections, &aFragment.fGroups);

    // What is copied: the roots and everything below a root folder inside the fragment.
    QHash<QString, QList<TGroup *>> groupsByParent;
    QHash<QString, QList<TConnection *>> connectionsByParent;
    for (TGroup *g : aFragment.fGroups)
        groupsByParent[g->fRuntimeParentId].append(g);
    for (TConnection *c : aFragment.fConnections)
        connectionsByParent[c->fRuntimeParentId].append(c);
    QList<TGroup *> rootGroups;
    QSet<TConnection *> copiedConnections;
    for (TGroup *g : aFragment.fGroups) {
        if (g->fFragmentRoot)
            rootGroups.append(g);
    }
    for (TConnection *c : aFragment.fConnections) {
        if (c->fFragmentRoot)
            copiedConnections.insert(c);
    }
    QSet<TGroup *> copiedGroups;
    walkTree(
        rootGroups, QSet<QString>(), [&](const QString &id) { return groupsByParent.value(id); },
        [](const TGroup *g) { return g->fRuntimeId; },
        [&](TGroup *g, TGroup *, int) {
            copiedGroups.insert(g);
            for (TConnection *c : connectionsByParent.value(g->fRuntimeId))
                copiedConnections.insert(c);
            return TWalkStep::Descend;
        });

    // Each object once, in fragment order, into `kept` or `left`; roots go below the target with
    // a caption that is unique among the target's children at that moment (earlier copies
    // included).
    auto sortOut = [&](const auto &items, const auto &copied, QStringList taken, auto &kept, auto &left) {
        std::remove_cv_t<std::remove_reference_t<decltype(copied)>> listed;
        for (auto *item : items) {
            if (listed.contains(item))
                continue;
            listed.insert(item);
            if (!copied.contains(item)) {
                left.append(item);
                continue;
            }
            if (item->fFragmentRoot) {
                item->fRuntimeParentId = target->fRuntimeId;
                item->fParentGroupId = target->fInternalId;
                item->fCaption = uniqueCaption(item->fCaption, taken);
                taken.append(item->fCaption);
            }
            item->fAbId = bookId;
            kept.append(item);
        }
    };
    QList<TConnection *> keptConnections, leftConnections;
    sortOut(aFragment.fConnections, copiedConnections,
            captionsOf(getConnectionList(target->fRuntimeId, false)), keptConnections, leftConnections);
    QList<TGroup *> keptGroups, leftGroups;
    sortOut(aFragment.fGroups, copiedGroups, captionsOf(getGroupList(target->fRuntimeId, false)), keptGroups,
            leftGroups);
    for (TGroup *g : keptGroups)
        g->fKind = TGroup::KindNormal;

    for (TConnection *c : keptConnections)
        appendConnection(c);
    for (TGroup *g : keptGroups)
        appendGroup(g);
    if (!keptConnections.isEmpty() || !keptGroups.isEmpty())
        markBookChanged(bookId);

    // The store owns the copies now; the fragment lists exactly them. Items that were not
    // copied are freed here when the fragment owned them.
    if (aFragment.fOwnsItems) {
        qDeleteAll(leftConnections);
        qDeleteAll(leftGroups);
    }
    aFragment.fOwnsItems = false;
    aFragment.fConnections = keptConnections;
    aFragment.fGroups = keptGroups;
    return true;
}

bool TConnectionManager::bookConnected(const QString &aBookId) {
    return fSync && fSync->isBookConnected(aBookId);
}

namespace {

// The fragment's book ids: those of the root connections, then of the root folders, each once.
QStringList sourceBookIds(TAbFragment &aFragment) {
    QStringList ids;
    for (TConnection *c : aFragment.getRootConnections()) {
        if (!ids.contains(c->fAbId))
            ids.append(c->fAbId);
    }
    for (TGroup *g : aFragment.getRootGroups()) {
        if (!ids.contains(g->fAbId))
            ids.append(g->fAbId);
    }
    return ids;
}

// Moves the items of one book from `from` into `to`; with `take`, `from` no longer lists them.
template <class T> void splitByBook(QList<T *> &from, const QString &bookId, QList<T *> &to, bool take) {
    for (int i = 0; i < from.size();) {
        if (from.at(i)->fAbId == bookId) {
            to.append(from.at(i));
            if (take) {
                from.removeAt(i);
                continue;
            }
        }
        ++i;
    }
}

void splitByBook(TAbFragment &from, const QString &bookId, TAbFragment &to, bool take) {
    splitByBook(from.fConnections, bookId, to.fConnections, take);
    splitByBook(from.fGroups, bookId, to.fGroups, take);
}

} // namespace

TGroup *TConnectionManager::findDropTarget(const QString &aTargetId, TAddressBook *&aBook) {
    aBook = nullptr;
    TGroup *target = getGroupById(aTargetId, true);
    if (!target || (target->fKind != TGroup::KindNormal && target->fKind != TGroup::KindRoot))
        return nullptr;
    aBook = getAddressBookById(target->fAbId);
    return aBook ? target : nullptr;
}

bool TConnectionManager::moveObjectsEx(TAbFragment &aFragment, const QString &aTargetId) {
    QMutexLocker locker(fLock);
    TAddressBook *targetBook = nullptr;
    TGroup *target = findDropTarget(aTargetId, targetBook);
    if (!target)
        return false;
    const QString targetBookId = targetBook->fId;
    const QString targetId = target->fRuntimeId;
    const QString targetXmlId = target->fInternalId;
    // One book that is not ready refuses the whole drop, before anything changes.
    if (!isBookReady(targetBookId) || !allReady(sourceBookIds(aFragment)))
        return false;

    for (const QString &bookId : sourceBookIds(aFragment)) {
        TAbFragment part;
        splitByBook(aFragment, bookId, part, false);
        TAddressBook *sourceBook = getAddressBookById(bookId);
        if (!sourceBook)
            continue;
        const bool sourceSync = sourceBook->fEnableOnlineSync;
        const bool targetSync = targetBook->fEnableOnlineSync;
        if (sourceSync && !bookConnected(bookId))
            return false;
        if (targetSync && !bookConnected(targetBookId))
            return false;
        // A server moves only between its own books: refuse before anything changes here.
        if (sourceSync && targetSync && !fSync->isSameSyncServer(bookId, targetBookId))
            return false;
        TAbFragment moved;
        if (!moveObjects(part, targetId, targetBookId, moved, true))
            return false;
        if (sourceSync && targetSync) {
            if (!fSync->postMoveEntities(bookId, targetBookId, targetXmlId, part.getRootConnectionXmlIds(),
                                         part.getRootGroupsXmlIds()))
                return false;
        } else if (targetSync) {
            if (!fSync->postAddEditEntities(targetBookId, moved.fConnections, moved.fGroups))
                return false;
        } else if (sourceSync) {
            if (!fSync->postDeleteEntities(bookId, part.getRootConnectionXmlIds(),
                                           part.getRootGroupsXmlIds()))
                return false;
        }
    }
    return true;
}

bool TConnectionManager::copyObjectsEx(TAbFragment &aFragment, const QString &aTargetId) {
    QMutexLocker locker(fLock);
    TAddressBook *targetBook = nullptr;
    TGroup *target = findDropTarget(aTargetId, targetBook);
    if (!target || !isBookReady(targetBook->fId))
        return false;
    const QString targetBookId = targetBook->fId;
    const QString targetId = target->fRuntimeId;

    // Each book's items move into a fragment of their own, which owns them when the dropped
    // fragment did; whatever is not copied dies with that fragment, the rest with the dropped one.
    for (const QString &bookId : sourceBookIds(aFragment)) {
        TAbFragment part;
        part.fOwnsItems = aFragment.fOwnsItems;
        splitByBook(aFragment, bookId, part, true);
        TAddressBook *sourceBook = getAddressBookById(bookId);
        if (!sourceBook)
            continue;
        const bool sourceSync = sourceBook->fEnableOnlineSync;
        const bool targetSync = targetBook->fEnableOnlineSync;
        if (sourceSync && targetSync && !bookConnected(bookId))
            return false;
        if (targetSync && !bookConnected(targetBookId))
            return false;
        if (!copyObjects(part, targetId, targetBookId, true))
            return false;
        // The copy stays here; a server that was not told would drop it with its next content,
        // so the caller learns of it.
        if (targetSync && !fSync->postAddEditEntities(targetBookId, part.fConnections, part.fGroups))
            return false;
    }
    return true;
}
