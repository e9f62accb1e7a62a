#include "connections/manager/connectionmanager.h"

#include "connections/manager/connectionmanager_index.h"
#include "connections/manager/treewalk.h"
#include "connections/records/connection.h"

#include <QMutex>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>
#include <QUuid>

// The store itself: lists, index, lookups, tree queries, enumerations and id maintenance.
// Book files are in connectionmanager_books.cpp, editing in connectionmanager_edit.cpp.

namespace GlobalViewer {
TConnectionManager *ConnectionManager = nullptr;
QString ConfigPath;
} // namespace GlobalViewer

const QString TConnectionManager::XmlTagNameAddressBook = QStringLiteral("address_book");
const QString TConnectionManager::XmlTagNameConnections = QStringLiteral("connections");
const QString TConnectionManager::XmlTagNameGroups = QStringLiteral("groups");
const QString TConnectionManager::AddressBookSubfolder = QStringLiteral("address_books");
const QString TConnectionManager::GeneralAddressBookFileName = QStringLiteral("general_ab.xml");

TConnectionManagerSync::~TConnectionManagerSync() = default;

// How many holds each record has. Shared by the manager and its holds, so that a hold released
// after the manager went does no harm; the records are only keys here, never touched.
struct TConnectionHoldTable {
    QMutex mutex;
    QHash<const TMyXmlBase *, int> counts;

    void add(const TMyXmlBase *record) {
        QMutexLocker locker(&mutex);
        ++counts[record];
    }
    void remove(const TMyXmlBase *record) {
        QMutexLocker locker(&mutex);
        const auto it = counts.find(record);
        if (it != counts.end() && --it.value() <= 0)
            counts.erase(it);
    }
    bool isHeld(const TMyXmlBase *record) {
        QMutexLocker locker(&mutex);
        return counts.contains(record);
    }
};

TConnectionHold::~TConnectionHold() {
    release();
}

TConnectionHold::TConnectionHold(TConnectionHold &&aOther) noexcept
    : fTable(std::move(aOther.fTable)), fConnection(aOther.fConnection) {
    aOther.fConnection = nullptr;
}

TConnectionHold &TConnectionHold::operator=(TConnectionHold &&aOther) noexcept {
    if (this != &aOther) {
        release();
        fTable = std::move(aOther.fTable);
        fConnection = aOther.fConnection;
        aOther.fConnection = nullptr;
    }
    return *this;
}

void TConnectionHold::release() {
    if (fTable && fConnection)
        fTable->remove(fConnection);
    fTable.reset();
    fConnection = nullptr;
}

namespace {

QString newUuidText() {
    return QUuid::createUuid().toString();
}

// Folders by runtime parent (each level in list order), for the walks below a folder.
TChildIndex<TGroup> foldersByRuntimeParent(const QList<TGroup *> &aGroups) {
    return TChildIndex<TGroup>(
        aGroups, [](const TGroup *g) -> const QString & { return g->fRuntimeParentId; },
        [](const TGroup *g) -> const QString & { return g->fRuntimeId; });
}

// The folders below aParentId (not the folder itself) in pre-order, each once.
QList<TGroup *> foldersBelow(const QList<TGroup *> &aGroups, const QString &aParentId) {
    QList<TGroup *> below;
    walkTree(foldersByRuntimeParent(aGroups), aParentId, [&](TGroup *g, TGroup *, int) {
        below.append(g);
        return TWalkStep::Descend;
    });
    return below;
}

// The connections whose runtime parent is aParentId or one of aFolders (folders below it, in
// pre-order): those of the parent first, then those of each folder in folder order, each level
// in list order. One pass over the connections, whatever the number of folders.
QVector<QList<TConnection *>> connectionsByLevel(const QList<TConnection *> &aConnections,
                                                 const QString &aParentId, const QList<TGroup *> &aFolders) {
    // Level 0 is the parent's own; a folder id listed twice (a broken tree) keeps its first level.
    QHash<QString, int> levels;
    levels.reserve(aFolders.size() + 1);
    levels.insert(aParentId, 0);
    for (const TGroup *g : aFolders) {
        if (!levels.contains(g->fRuntimeId))
            levels.insert(g->fRuntimeId, levels.size());
    }
    QVector<QList<TConnection *>> byLevel(levels.size());
    for (TConnection *c : aConnections) {
        const auto it = levels.constFind(c->fRuntimeParentId);
        if (it != levels.constEnd())
            byLevel[it.value()].append(c);
    }
    return byLevel;
}

} // namespace

TConnectionManager::TConnectionManager(QObject *parent)
    : QObject(parent), fLock(new QRecursiveMutex), fConnections(new QList<TConnection *>),
      fGroups(new QList<TGroup *>), fHolds(std::make_shared<TConnectionHoldTable>()),
      fConnectionIndex(new TIndex<TConnection>), fGroupIndex(new TIndex<TGroup>),
      fDyingIndex(std::make_unique<TSlicedFree>()) {
    fUpItem.fKind = TGroup::KindUp;
    fDyingTimer = new QTimer(this);
    fDyingTimer->setInterval(0);
    connect(fDyingTimer, &QTimer::timeout, this, &TConnectionManager::freeSomeRecords);
}

TConnectionManager::~TConnectionManager() {
    {
        QMutexLocker locker(fLock);
        qDeleteAll(*fConnections);
        fConnections->clear();
        qDeleteAll(*fGroups);
        fGroups->clear();
        qDeleteAll(fRoots);
        fRoots.clear();
        qDeleteAll(fRemoved);
        fRemoved.clear();
        fRemovedSet.clear();
        qDeleteAll(fDying);
        fDying.clear();
    }
    delete fConnectionIndex;
    delete fGroupIndex;
    delete fConnections;
    delete fGroups;
    delete fLock;
}

void TConnectionManager::clearLists() {
    QMutexLocker locker(fLock);
    ++fLoadGeneration;
    ++fListsGeneration;
    const QList<TConnection *> connections = *fConnections;
    const QList<TGroup *> groups = *fGroups;
    fConnections->clear();
    fGroups->clear();
    fConnectionIndex->freeInto(*fDyingIndex);
    fGroupIndex->freeInto(*fDyingIndex);
    // The views let go of every record before they are freed below.
    tellLeaving({}, true);
    {
        // What was noted on these records is gone with them.
        QMutexLocker notedLocker(&fNotedLock);
        fNoted.clear();
    }
    fDying.reserve(fDying.size() + connections.size() + groups.size());
    for (TConnection *c : connections) {
        if (inUse(c))
            addToRemoved(*c);
        else
            fDying.append(c);
    }
    for (TGroup *g : groups)
        fDying.append(g);
    if (!fDying.isEmpty() || !fDyingIndex->empty())
        fDyingTimer->start();
}

void TConnectionManager::freeSomeRecords() {
    QElapsedTimer clock;
    clock.start();
    // The clock is read every few records: reading it costs about as much as freeing one.
    constexpr int RecordsPerLook = 64;
    while (!fDyingIndex->freeSome(RecordsPerLook)) {
        if (clock.elapsed() >= SliceBudgetMs)
            return;
    }
    int freed = 0;
    while (!fDying.isEmpty()) {
        delete fDying.takeLast();
        if (++freed % RecordsPerLook == 0 && clock.elapsed() >= SliceBudgetMs)
            return;
    }
    fDyingTimer->stop();
}

bool TConnectionManager::inUse(TMyXmlBase *aObject) const {
    QMutexLocker locker(fLock);
    if (fHolds->isHeld(aObject))
        return true;
    const auto *c = dynamic_cast<const TConnection *>(aObject);
    return c && (c->fLoggedOn || c->fLoginInProgress);
}

void TConnectionManager::reindexObject(TMyXmlBase &aObject) {
    QMutexLocker locker(fLock);
    if (auto *c = dynamic_cast<TConnection *>(&aObject))
        fConnectionIndex->update(c);
    else if (auto *g = dynamic_cast<TGroup *>(&aObject))
        fGroupIndex->update(g);
}

// Caller holds the lock.
void TConnectionManager::takeConnection(TConnection *aConnection) {
    ++fListsGeneration;
    fConnections->removeAll(aConnection);
    fConnectionIndex->remove(aConnection);
}

void TConnectionManager::takeGroup(TGroup *aGroup) {
    ++fListsGeneration;
    fGroups->removeAll(aGroup);
    fGroupIndex->remove(aGroup);
}

void TConnectionManager::takeBookItems(const QString &aBookId, QList<TConnection *> &aConnections,
                                       QList<TGroup *> &aGroups) {
    ++fListsGeneration;
    // One pass per list (books from sync servers can be large); only the taken items leave
    // the index, so the rest of the store keeps its entries.
    auto split = [&aBookId](auto &items, auto &taken, auto &index) {
        std::remove_reference_t<decltype(items)> kept;
        kept.reserve(items.size());
        for (auto *item : qAsConst(items)) {
            if (item->fAbId == aBookId) {
                taken.append(item);
                index.remove(item);
            } else {
                kept.append(item);
            }
        }
        items.swap(kept);
    };
    split(*fConnections, aConnections, *fConnectionIndex);
    split(*fGroups, aGroups, *fGroupIndex);
}

namespace {

// Whether the store may change a book's items now: only a ready book is edited, and a loading
// book's items come from the store's own read of its file.
bool listChangeAllowed(TConnectionManager::TBookState aState, bool aTakingRead) {
    return aState == TConnectionManager::TBookState::Ready ||
           (aState == TConnectionManager::TBookState::Loading && aTakingRead);
}

} // namespace

void TConnectionManager::appendConnection(TConnection *aConnection) {
    Q_ASSERT_X(listChangeAllowed(bookState(aConnection->fAbId), fTakingRead), "TConnectionManager",
               "a book that is not ready is changed");
    ++fListsGeneration;
    fConnections->append(aConnection);
    fConnectionIndex->insert(aConnection);
    aConnection->setOwner(this);
}

void TConnectionManager::appendGroup(TGroup *aGroup) {
    Q_ASSERT_X(listChangeAllowed(bookState(aGroup->fAbId), fTakingRead), "TConnectionManager",
               "a book that is not ready is changed");
    ++fListsGeneration;
    fGroups->append(aGroup);
    fGroupIndex->insert(aGroup);
}

void TConnectionManager::takeItemsWhere(const std::function<bool(const TConnection &)> &aConnection,
                                        const std::function<bool(const TGroup &)> &aGroup,
                                        QList<TConnection *> &aConnections, QList<TGroup *> &aGroups) {
    ++fListsGeneration;
    auto split = [](auto &items, const auto &picked, auto &taken, auto &index) {
        std::remove_reference_t<decltype(items)> kept;
        kept.reserve(items.size());
        for (auto *item : qAsConst(items)) {
            if (picked(*item)) {
                taken.append(item);
                index.remove(item);
            } else {
                kept.append(item);
            }
        }
        items.swap(kept);
    };
    split(*fConnections, aConnection, aConnections, *fConnectionIndex);
    split(*fGroups, aGroup, aGroups, *fGroupIndex);
#ifndef QT_NO_DEBUG
    for (const TConnection *c : qAsConst(aConnections))
        Q_ASSERT_X(isBookReady(c->fAbId), "TConnectionManager", "a book that is not ready is changed");
    for (const TGroup *g : qAsConst(aGroups))
        Q_ASSERT_X(isBookReady(g->fAbId), "TConnectionManager", "a book that is not ready is changed");
#endif
}

void TConnectionManager::tellLeaving(const QSet<const TMyXmlBase *> &aRecords, bool aAll) {
    if (aAll || !aRecords.isEmpty())
        emit recordsLeaving(aRecords, aAll);
}

void TConnectionManager::retire(const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups) {
    QSet<const TMyXmlBase *> leaving;
    leaving.reserve(aConnections.size() + aGroups.size());
    for (const TConnection *c : aConnections)
        leaving.insert(c);
    for (const TGroup *g : aGroups)
        leaving.insert(g);
    // First the views drop their rows; only then can the removed queue free any of them.
    tellLeaving(leaving, false);
    for (TConnection *c : aConnections)
        addToRemoved(*c);
    for (TGroup *g : aGroups)
        addToRemoved(*g);
}

bool TConnectionManager::holds(TMyXmlBase *aObject) const {
    if (auto *c = dynamic_cast<TConnection *>(aObject))
        return fConnectionIndex->contains(c);
    if (auto *g = dynamic_cast<TGroup *>(aObject))
        return fGroupIndex->contains(g);
    return false;
}

void TConnectionManager::reindexMoved(TConnection *aConnection) {
    ++fListsGeneration;
    fConnectionIndex->update(aConnection);
}

void TConnectionManager::reindexMoved(TGroup *aGroup) {
    ++fListsGeneration;
    fGroupIndex->update(aGroup);
}

// ---- lookups ----

TConnection *TConnectionManager::getConnectionById(const QString &aId) {
    if (aId.isEmpty())
        return nullptr;
    QMutexLocker locker(fLock);
    return fConnectionIndex->byRuntime(aId, *fConnections);
}

TConnectionHold TConnectionManager::holdConnectionById(const QString &aId) {
    TConnectionHold hold;
    QMutexLocker locker(fLock);
    if (TConnection *c = getConnectionById(aId)) {
        fHolds->add(c);
        hold.fTable = fHolds;
        hold.fConnection = c;
    }
    return hold;
}

TGroup *TConnectionManager::getGroupById(const QString &aId, bool aWithRoots) {
    if (aId.isEmpty())
        return nullptr;
    if (TGroup *g = fGroupIndex->indexedByRuntime(aId))
        return g;
    // Roots are asked for all the time (every walk up a tree ends at one): they are found
    // before the scan of the folders that the index's miss would otherwise cost.
    if (aWithRoots) {
        for (TGroup *root : fRoots) {
            if (root->fRuntimeId == aId)
                return root;
        }
    }
    return fGroupIndex->byRuntime(aId, *fGroups);
}

TGroup *TConnectionManager::getRootByAddressBookId(const QString &aBookId) {
    QMutexLocker locker(fLock);
    for (TGroup *root : fRoots) {
        if (root->fAbId == aBookId)
            return root;
    }
    return nullptr;
}

TGroup *TConnectionManager::mainRoot() {
    return fRoots.isEmpty() ? nullptr : fRoots.first();
}

QList<TGroup *> TConnectionManager::getRoots() {
    QMutexLocker locker(fLock);
    return fRoots;
}

TAddressBook *TConnectionManager::getAddressBookById(const QString &aBookId) {
    QMutexLocker locker(fLock);
    TAddressBook *found = nullptr;
    for (TAddressBook *book : fAddressBookList.fBooks) {
        if (book->fId == aBookId)
            found = book;
    }
    return found;
}

QHash<QString, TAddressBook *> TConnectionManager::addressBooksById() {
    QMutexLocker locker(fLock);
    QHash<QString, TAddressBook *> books;
    books.reserve(fAddressBookList.fBooks.size());
    for (TAddressBook *book : fAddressBookList.fBooks)
        books.insert(book->fId, book);
    return books;
}

TConnection *TConnectionManager::getXmlConnectionById(const QString &aXmlId, const QString &aBookId) {
    if (aXmlId.isEmpty() && aBookId.isEmpty())
        return nullptr;
    QMutexLocker locker(fLock);
    return fConnectionIndex->byStored(aXmlId, aBookId, *fConnections);
}

TGroup *TConnectionManager::getXmlGroupById(const QString &aXmlId, const QString &aBookId, bool aWithRoots) {
    if (aXmlId.isEmpty() && aBookId.isEmpty())
        return nullptr;
    QMutexLocker locker(fLock);
    if (TGroup *g = fGroupIndex->indexedByStored(aXmlId, aBookId))
        return g;
    if (aWithRoots) {
        for (TGroup *root : fRoots) {
            if (root->fInternalId == aXmlId && root->fAbId == aBookId)
                return root;
        }
    }
    return fGroupIndex->byStored(aXmlId, aBookId, *fGroups);
}

// ---- tree queries ----

QList<TGroup *> TConnectionManager::getGroupList(const QString &aParentId, bool aRecursive) {
    QMutexLocker locker(fLock);
    if (aRecursive)
        return foldersBelow(*fGroups, aParentId);
    QList<TGroup *> result;
    for (TGroup *g : qAsConst(*fGroups)) {
        if (g->fRuntimeParentId == aParentId)
            result.append(g);
    }
    return result;
}

QList<TConnection *> TConnectionManager::getConnectionList(const QString &aParentId, bool aRecursive) {
    QMutexLocker locker(fLock);
    QList<TConnection *> result;
    if (!aRecursive) {
        for (TConnection *c : qAsConst(*fConnections)) {
            if (c->fRuntimeParentId == aParentId)
                result.append(c);
        }
        return result;
    }
    // The connections of the parent, then those of each folder below it in pre-order. Two
    // folders with one runtime id share one level, so no connection is listed twice.
    const QVector<QList<TConnection *>> byLevel =
        connectionsByLevel(*fConnections, aParentId, foldersBelow(*fGroups, aParentId));
    for (const QList<TConnection *> &level : byLevel)
        result.append(level);
    return result;
}

bool TConnectionManager::isChildGroupOfParent(const QString &aGroupId, const QString &aParentId) {
    if (aGroupId == aParentId)
        return false;
    QMutexLocker locker(fLock);
    // A walk up longer than the folders and roots there are has run into a loop.
    const int longest = fGroups->size() + fRoots.size();
    int steps = 0;
    for (TGroup *g = getGroupById(aGroupId, true); g && steps <= longest;
         g = getGroupById(g->fRuntimeParentId, true), ++steps) {
        if (g->fRuntimeParentId == aParentId)
            return true;
    }
    return false;
}

bool TConnectionManager::isChildConnectionOfParent(const QString &aConnectionId, const QString &aGroupId) {
    QMutexLocker locker(fLock);
    TConnection *c = getConnectionById(aConnectionId);
    if (!c)
        return false;
    // Directly in the folder, or in a folder somewhere below it.
    return c->fRuntimeParentId == aGroupId || isChildGroupOfParent(c->fRuntimeParentId, aGroupId);
}

bool TConnectionManager::hasGroupReadOnlyObjects(const QString &aGroupId) {
    QMutexLocker locker(fLock);
    const QList<TGroup *> below = foldersBelow(*fGroups, aGroupId);
    for (TGroup *g : below) {
        if (g->fReadOnly)
            return true;
    }
    for (const QList<TConnection *> &level : connectionsByLevel(*fConnections, aGroupId, below)) {
        for (TConnection *c : level) {
            if (c->fReadOnly)
                return true;
        }
    }
    return false;
}

// ---- enumerations ----

void TConnectionManager::enumConnections(const ConnectionVisitor &aVisitor, const QString &aParentId,
                                         const QString &aBookId, bool aRecursive) {
    QMutexLocker locker(fLock);
    auto visit = [&](TConnection *c) { return (!aBookId.isEmpty() && c->fAbId != aBookId) || aVisitor(*c); };
    if (!aRecursive) {
        // One level: a pass over the list, in list order (a copy: the visitor may change it).
        const QList<TConnection *> all = *fConnections;
        for (TConnection *c : all) {
            if (c->fRuntimeParentId == aParentId && !visit(c))
                return;
        }
        return;
    }
    // The connections of every level below first, grouped by level in one pass; then the walk,
    // in which a false result ends a level: the folders below it are left out, its siblings
    // are not. Two folders with one runtime id share a level, which is visited once.
    const TChildIndex<TGroup> folders = foldersByRuntimeParent(*fGroups);
    QList<TGroup *> below;
    walkTree(folders, aParentId, [&](TGroup *g, TGroup *, int) {
        below.append(g);
        return TWalkStep::Descend;
    });
    const QVector<QList<TConnection *>> byLevel = connectionsByLevel(*fConnections, aParentId, below);
    QHash<QString, int> levelOf;
    levelOf.reserve(byLevel.size());
    levelOf.insert(aParentId, 0);
    for (const TGroup *g : qAsConst(below)) {
        if (!levelOf.contains(g->fRuntimeId))
            levelOf.insert(g->fRuntimeId, levelOf.size());
    }
    QVector<bool> visitedLevels(byLevel.size(), false);
    auto visitLevel = [&](int level) {
        if (visitedLevels.at(level))
            return false;
        visitedLevels[level] = true;
        for (TConnection *c : byLevel.at(level)) {
            if (!visit(c))
                return false;
        }
        return true;
    };
    if (!visitLevel(0))
        return;
    walkTree(folders, aParentId, [&](TGroup *g, TGroup *, int) {
        return visitLevel(levelOf.value(g->fRuntimeId)) ? TWalkStep::Descend : TWalkStep::Skip;
    });
}

void TConnectionManager::enumGroups(const GroupVisitor &aVisitor, const QString &aParentId,
                                    const QString &aBookId, bool aRecursive) {
    QMutexLocker locker(fLock);
    auto excluded = [&](const TGroup *g) { return !aBookId.isEmpty() && g->fAbId != aBookId; };

    // The visitor may change the lists: the walks go over a copy.
    const QList<TGroup *> all = *fGroups;
    if (aRecursive && aParentId.isEmpty()) {
        for (TGroup *g : all) {
            if (!excluded(g) && !aVisitor(*g, 0))
                return;
        }
        return;
    }
    if (!aRecursive) {
        for (TGroup *g : all) {
            if (g->fRuntimeParentId == aParentId && !excluded(g) && !aVisitor(*g, 0))
                return;
        }
        return;
    }
    walkTree(foldersByRuntimeParent(all), aParentId, [&](TGroup *g, TGroup *, int depth) {
        if (excluded(g))
            return TWalkStep::Skip;
        if (!aVisitor(*g, depth))
            return TWalkStep::EndLevel; // the outer level goes on
        return TWalkStep::Descend;
    });
}

// ---- identifiers ----

void TConnectionManager::renewGroupsIds(QList<TConnection *> *aConnections, QList<TGroup *> *aGroups) {
    if (!aGroups)
        return;
    // Old runtime id -> the first folder that had it (a later folder with the same id finds
    // nothing left pointing to it, as in a folder-by-folder pass).
    QHash<QString, TGroup *> renewed;
    renewed.reserve(aGroups->size());
    for (TGroup *g : *aGroups) {
        const QString old = g->fRuntimeId;
        g->fRuntimeId = newUuidText();
        if (!renewed.contains(old))
            renewed.insert(old, g);
    }
    for (TGroup *g : *aGroups) {
        if (TGroup *parent = renewed.value(g->fRuntimeParentId, nullptr))
            g->fRuntimeParentId = parent->fRuntimeId;
    }
    if (aConnections) {
        for (TConnection *c : *aConnections) {
            if (TGroup *parent = renewed.value(c->fRuntimeParentId, nullptr))
                c->fRuntimeParentId = parent->fRuntimeId;
        }
    }
}

void TConnectionManager::renewAllIds(QList<TConnection *> *aConnections, QList<TGroup *> *aGroups) {
    if (aConnections) {
        for (TConnection *c : *aConnections) {
            c->fRuntimeId = newUuidText();
            c->fInternalId = newUuidText();
        }
    }
    if (!aGroups)
        return;
    QHash<QString, TGroup *> renewed;
    renewed.reserve(aGroups->size());
    for (TGroup *g : *aGroups) {
        const QString old = g->fRuntimeId;
        g->fRuntimeId = newUuidText();
        g->fInternalId = newUuidText();
        if (!renewed.contains(old))
            renewed.insert(old, g);
    }
    for (TGroup *g : *aGroups) {
        TGroup *parent = renewed.value(g->fRuntimeParentId, nullptr);
        if (parent && parent != g) {
            g->fRuntimeParentId = parent->fRuntimeId;
            g->fParentGroupId = parent->fInternalId;
        }
    }
    if (aConnections) {
        for (TConnection *c : *aConnections) {
            if (TGroup *parent = renewed.value(c->fRuntimeParentId, nullptr)) {
                c->fRuntimeParentId = parent->fRuntimeId;
                c->fParentGroupId = parent->fInternalId;
            }
        }
    }
}

void TConnectionManager::correctGroupsHierarchy(const QString &aTopXmlId, const QString &aTopRuntimeId,
                                                QList<TConnection *> &aConnections,
                                                QList<TGroup *> &aGroups) {
    QMutexLocker locker(fLock);
    hangFolders(aTopXmlId, aTopRuntimeId, aGroups,
                [](TGroup *g, const QString &parent) { g->fRuntimeParentId = parent; });
    QHash<QString, TGroup *> lastByStoredId;
    for (TGroup *g : aGroups)
        lastByStoredId.insert(g->fInternalId, g);
    for (TConnection *c : aConnections) {
        if (c->fParentGroupId == aTopXmlId)
            c->fRuntimeParentId = aTopRuntimeId;
        else if (TGroup *g = lastByStoredId.value(c->fParentGroupId, nullptr))
            c->fRuntimeParentId = g->fRuntimeId;
    }
}

void TConnectionManager::hangFolders(const QString &aTopXmlId, const QString &aTopRuntimeId,
                                     const QList<TGroup *> &aGroups,
                                     const std::function<void(TGroup *, const QString &)> &aHang) {
    const TChildIndex<TGroup> byStoredParent(
        aGroups, [](const TGroup *g) -> const QString & { return g->fParentGroupId; },
        [](const TGroup *g) -> const QString & { return g->fInternalId; });
    // Top folders hang below the top, every other folder below the folder it was reached from.
    walkTree(byStoredParent, aTopXmlId, [&](TGroup *g, TGroup *parent, int) {
        aHang(g, parent ? parent->fRuntimeId : aTopRuntimeId);
        return TWalkStep::Descend;
    });
}

void TConnectionManager::fillRoots() {
    QMutexLocker locker(fLock);
    fillNormalRoots();
}

void TConnectionManager::fillNormalRoots() {
    QMutexLocker locker(fLock);
    // A book still listed keeps its root object (the views' rows and its read-only flag stay
    // with it); the roots of books that went leave, the views told first.
    QHash<QString, TGroup *> kept;
    QList<TGroup *> gone;
    for (TGroup *root : qAsConst(fRoots)) {
        if (kept.contains(root->fAbId))
            gone.append(root);
        else
            kept.insert(root->fAbId, root);
    }
    QList<TGroup *> roots;
    int position = 0;
    for (TAddressBook *book : fAddressBookList.fBooks) {
        ++position;
        if (!book->fActive || book->fId.trimmed().isEmpty())
            continue;
        TGroup *root = kept.take(book->fId);
        if (!root) {
            root = new TGroup;
            root->fKind = TGroup::KindRoot;
            root->fRuntimeId = book->fId;
            root->fInternalId.clear();
            root->fAbId = book->fId;
        }
        root->fCaption = book->fCaption;
        root->fPosition = position;
        roots.append(root);
    }
    fRoots = roots;
    gone.append(kept.values());
    if (gone.isEmpty())
        return;
    QSet<const TMyXmlBase *> leaving;
    for (const TGroup *root : qAsConst(gone))
        leaving.insert(root);
    tellLeaving(leaving, false);
    qDeleteAll(gone);
}

// ---- changes made outside the manager ----

void TConnectionManager::storedKeysChanged(TConnection &aConnection) {
    QMutexLocker locker(&fNotedLock);
    fNoted.insert(&aConnection);
}

void TConnectionManager::markNotedBooks() {
    QSet<TConnection *> noted;
    {
        QMutexLocker notedLocker(&fNotedLock);
        noted.swap(fNoted);
    }
    if (noted.isEmpty())
        return;
    QMutexLocker locker(fLock);
    // A record that left the store meanwhile is in no book's file any more (and may be gone).
    for (TConnection *c : qAsConst(noted)) {
        if (fConnectionIndex->contains(c))
            markBookChanged(c->fAbId);
    }
}

bool TConnectionManager::hasNotedChange(const QString &aBookId) const {
    QSet<TConnection *> noted;
    {
        QMutexLocker notedLocker(&fNotedLock);
        noted = fNoted;
    }
    QMutexLocker locker(fLock);
    for (TConnection *c : qAsConst(noted)) {
        if (fConnectionIndex->contains(c) && c->fAbId == aBookId)
            return true;
    }
    return false;
}

void TConnectionManager::resetConnectionOptions(TConnection &c) {
    TConnection::resetConnectionOptions(c);
}

void TConnectionManager::doConnectionViewUpdate(const QString &aConnectionId) {
    emit connectionViewUpdated(aConnectionId);
}
