/*
 * Keeps a fragment's connection and group lists and answers questions about them under the record
 * lock: which items are marked as roots, what their distinct stored ids are, and which live items
 * match them. Reading goes through clearLists, so the items read earlier are freed (when owned)
 * before the loaders append new ones. Connections are written before groups, under the names held
 * in the two list-name fields. The file-local templates accept any item type that has the stored
 * id, book id, runtime id, runtime parent and fragment-root fields, so connections and groups
 * share one code path.
 */
#include "connections/records/abfragment.h"

#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QHash>
#include <QMutexLocker>
#include <QPair>
#include <QSet>

namespace {

using StoredKey = QPair<QString, QString>; // stored id, book id

// Keeps list order; an empty list or a list with no flagged item gives an empty result.
template <class T> QList<T *> rootsOf(const QList<T *> &items) {
    QList<T *> roots;
    for (T *item : items) {
        if (item->fFragmentRoot)
            roots.append(item);
    }
    return roots;
}

// The linear contains check keeps first-seen order, so roots with ids a, b, a give [a, b].
template <class T> QStringList uniqueStoredIds(const QList<T *> &roots) {
    QStringList ids;
    for (const T *item : roots) {
        if (!ids.contains(item->fInternalId))
            ids.append(item->fInternalId);
    }
    return ids;
}

// Each fragment item takes the runtime ids of the live item with the same stored id and book id;
// the index keeps the last live match, as a full scan would.
template <class T> void syncIds(const QList<T *> &fragmentItems, const QList<T *> &liveItems) {
    QHash<StoredKey, const T *> index;
    index.reserve(liveItems.size());
    for (const T *live : liveItems)
        index.insert(StoredKey(live->fInternalId, live->fAbId), live);
    // Lookup needs both parts of the pair to match exactly: a fragment item whose book id differs
    // from the live item's is not matched, even when the stored ids agree.
    for (T *item : fragmentItems) {
        const T *live = index.value(StoredKey(item->fInternalId, item->fAbId), nullptr);
        if (live) {
            item->fRuntimeId = live->fRuntimeId;
            item->fRuntimeParentId = live->fRuntimeParentId;
        }
    }
}

} // namespace

TAbFragment::TAbFragment()
    : fConnectionsListName(QStringLiteral("connections")), fGroupsListName(QStringLiteral("groups")) {
    XmlRootName = QStringLiteral("ab_fragment");
}

TAbFragment::~TAbFragment() {
    clearLists();
}

void TAbFragment::clearLists() {
    QMutexLocker locker(fMutex);
    if (fOwnsItems) {
        // An object listed twice is still deleted once.
        const QSet<TConnection *> connections(fConnections.cbegin(), fConnections.cend());
        const QSet<TGroup *> groups(fGroups.cbegin(), fGroups.cend());
        qDeleteAll(connections);
        qDeleteAll(groups);
    }
    // The pointers are dropped even when they are not owned, so live objects stay with their
    // owner.
    fConnections.clear();
    fGroups.clear();
}

void TAbFragment::serializeToNode(QDomElement &element) {
    saveList(fConnectionsListName, fConnections, element);
    saveList(fGroupsListName, fGroups, element);
}

// The lock is held only inside clearLists; the two loads after it run without it.
void TAbFragment::unSerializeFromNode(QDomElement &element) {
    clearLists();
    loadList(fConnectionsListName, fConnections, element);
    loadList(fGroupsListName, fGroups, element);
}

bool TAbFragment::syncIdsWithLists(const QList<TConnection *> &connections, const QList<TGroup *> &groups) {
    QMutexLocker locker(fMutex);
    syncIds(fConnections, connections);
    syncIds(fGroups, groups);
    return true;
}

QList<TConnection *> TAbFragment::getRootConnections() {
    QMutexLocker locker(fMutex);
    return rootsOf(fConnections);
}

QList<TGroup *> TAbFragment::getRootGroups() {
    QMutexLocker locker(fMutex);
    return rootsOf(fGroups);
}

QStringList TAbFragment::getRootConnectionXmlIds() {
    QMutexLocker locker(fMutex);
    // The roots and their ids come from one snapshot taken under one lock.
    return uniqueStoredIds(rootsOf(fConnections));
}

QStringList TAbFragment::getRootGroupsXmlIds() {
    QMutexLocker locker(fMutex);
    return uniqueStoredIds(rootsOf(fGroups));
}
