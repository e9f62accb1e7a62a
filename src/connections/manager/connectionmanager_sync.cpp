#include "connections/manager/connectionmanager.h"
#include "connections/manager/connectionmanager_index.h"

#include "connections/records/connection.h"
#include "foundation/records/myabentity.h"
#include "foundation/util/slicedfree.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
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
    TContentApply(*this, aBook).step(-1);
}

// The work of a content replacement, in phases a step can stop between (the numbers of the
// steps of the replacement):
//   Collect      the book's current objects by stored id (read, nothing taken yet)
//   Groups       2. each folder entity: its old object, or a new one
//   Connections  3. each connection entity likewise
//   Repair       the tree repaired as a file's would be
//   Hang         4. where each folder and connection hangs, kept aside
//   Scan         the store's lists as they will be: the other books' items, then the new ones;
//                what the book no longer lists set aside (1, 5)
//   Index        a lookup index of those lists
//   Commit       the new lists, index and tree taken over at once, the roots' read-only flag (6)
//   Drop         7. what the server no longer lists to the removed queue
//   Free         what the steps kept aside, freed
// Every phase but Repair and Commit stops after any item when the budget is spent. Until the
// commit the store's lists, index and tree stay as they were, so whatever runs between steps
// sees the old content (reused objects already carry the server's values). An object freshly
// made is the apply's own until the commit.
//
// Between steps. The work waits while any book loads (the book's own items may be on their
// way, and each slice of another book's load would change the lists it reads). From its first
// step to its commit the book is Applying: nothing else changes its items (the store refuses
// edits of it), so what Groups .. Hang hold of them stays good. Other books may change between
// steps: Collect, Scan and Index read the store's lists, and start their phase again when
// those changed. A reload (which the store makes wait for the apply) would free what it holds:
// then it starts from the beginning. At the commit the views are told which records leave,
// and the book is ready again. Once begun, the work is never left half done: an apply that is
// given up after its first change of a record finishes first (see the destructor), so no
// record keeps a part of a content that did not go in.
struct TConnectionManager::TContentApply::State {
    enum class Phase { Collect, Groups, Connections, Repair, Hang, Scan, Index, Commit, Drop, Free, Done };

    TConnectionManager &manager;
    TMyABEntity &book;
    QString bookId;
    Phase phase = Phase::Collect;
    quint64 generation;
    quint64 loadGeneration;
    int index = 0; // of the item the phase goes on with

    // Old objects by stored id; the first of equal ids wins, as a lookup by stored id would.
    // Each is taken at most once, so no object ever sits in the store twice.
    QHash<QString, TGroup *> oldGroups;
    QHash<QString, TConnection *> oldConnections;
    QSet<QString> seen; // stored ids the phase has placed
    QList<TGroup *> newGroups;
    QList<TConnection *> newConnections;
    QList<TGroup *> madeGroups; // new objects not yet in the store
    QList<TConnection *> madeConnections;
    QSet<const TMyXmlBase *> reused; // old objects that stay

    // Where each new item hangs (runtime parent ids, by position in newGroups/newConnections).
    QVector<QString> groupParents;
    QVector<QString> connectionParents;
    QHash<QString, TGroup *> groupByStoredId; // the last folder with each stored id
    QSet<QString> parents;                    // the book's id and its folders' runtime ids

    // The store's lists and index as they will be, and what leaves them.
    QList<TGroup *> allGroups;
    QList<TConnection *> allConnections;
    std::unique_ptr<TIndex<TGroup>> groupIndex;
    std::unique_ptr<TIndex<TConnection>> connectionIndex;
    QList<TMyXmlBase *> dropped;
    // Large containers the steps are done with, freed a slice at a time.
    TSlicedFree trash;

    State(TConnectionManager &aManager, TMyABEntity &aBook)
        : manager(aManager), book(aBook), bookId(aBook.fId), generation(aManager.fListsGeneration),
          loadGeneration(aManager.loadGeneration()) {}

    // Whether records of the book have been changed by this work (it has left Collect).
    bool begun() const { return phase > Phase::Collect && phase < Phase::Drop; }

    // Other books' items changed since the last step: the phases that read the store's lists
    // read them again.
    void restartPhase() {
        if (phase == Phase::Collect) {
            oldGroups.clear();
            oldConnections.clear();
            index = 0;
        } else if (phase == Phase::Scan || phase == Phase::Index) {
            allGroups.clear();
            allConnections.clear();
            groupIndex.reset();
            connectionIndex.reset();
            dropped.clear();
            phase = Phase::Scan;
            index = 0;
            allConnections.reserve(manager.fConnections->size() + newConnections.size());
            allGroups.reserve(manager.fGroups->size() + newGroups.size());
        }
    }

    void restart() {
        qDeleteAll(madeGroups);
        qDeleteAll(madeConnections);
        madeGroups.clear();
        madeConnections.clear();
        oldGroups.clear();
        oldConnections.clear();
        seen.clear();
        newGroups.clear();
        newConnections.clear();
        reused.clear();
        groupParents.clear();
        connectionParents.clear();
        groupByStoredId.clear();
        parents.clear();
        allGroups.clear();
        allConnections.clear();
        groupIndex.reset();
        connectionIndex.reset();
        dropped.clear();
        phase = Phase::Collect;
        index = 0;
        loadGeneration = manager.loadGeneration();
    }

    // One item of the current phase; false when the phase has no more.
    bool collectOne() {
        const int connections = manager.fConnections->size();
        if (index < connections) {
            TConnection *c = manager.fConnections->at(index++);
            if (c->fAbId == bookId && !oldConnections.contains(c->fInternalId))
                oldConnections.insert(c->fInternalId, c);
            return true;
        }
        if (index - connections < manager.fGroups->size()) {
            TGroup *g = manager.fGroups->at(index++ - connections);
            if (g->fAbId == bookId && !oldGroups.contains(g->fInternalId))
                oldGroups.insert(g->fInternalId, g);
            return true;
        }
        return false;
    }

    bool groupOne() {
        if (index >= book.fGroups.size())
            return false;
        TMyABGroupEntity *e = book.fGroups.at(index++);
        // Folders without an id are dropped, as in book files.
        if (e->fId.isEmpty() || seen.contains(e->fId))
            return true;
        seen.insert(e->fId);
        TGroup *g = oldGroups.take(e->fId);
        if (g) {
            reused.insert(g);
        } else {
            g = new TGroup;
            madeGroups.append(g);
        }
        g->syncWithGroupEntity(*e);
        g->fAbId = bookId;
        newGroups.append(g);
        return true;
    }

    bool connectionOne() {
        if (index >= book.fConnections.size())
            return false;
        TMyABConnectionEntity *e = book.fConnections.at(index++);
        if (seen.contains(e->fId))
            return true;
        seen.insert(e->fId);
        TConnection *c = oldConnections.take(e->fId);
        if (c) {
            reused.insert(c);
        } else {
            c = new TConnection;
            c->resetDefault(); // every key at its read default; the runtime id stays fresh
            madeConnections.append(c);
        }
        c->syncWithConnectionEntity(*e);
        c->fAbId = bookId;
        newConnections.append(c);
        return true;
    }

    // The folders' places (a few per connection at most), as correctGroupsHierarchy gives them;
    // a folder it leaves alone keeps its place when that is one of the book's folders. What
    // names no folder of the book is shown at its top.
    void hangGroups() {
        groupParents.resize(newGroups.size());
        QHash<TGroup *, int> position;
        position.reserve(newGroups.size());
        parents.reserve(newGroups.size() + 1);
        parents.insert(bookId);
        for (int i = 0; i < newGroups.size(); ++i) {
            TGroup *g = newGroups.at(i);
            position.insert(g, i);
            groupParents[i] = g->fRuntimeParentId;
            groupByStoredId.insert(g->fInternalId, g);
            parents.insert(g->fRuntimeId);
        }
        hangFolders(QString(), bookId, newGroups,
                    [&](TGroup *g, const QString &parent) { groupParents[position.value(g)] = parent; });
        for (QString &parent : groupParents) {
            if (!parents.contains(parent))
                parent = bookId;
        }
        connectionParents.resize(newConnections.size());
    }

    bool hangOne() {
        if (index >= newConnections.size())
            return false;
        TConnection *c = newConnections.at(index);
        repairConnectionParent(bookId, *c);
        QString parent = c->fRuntimeParentId;
        if (c->fParentGroupId.isEmpty())
            parent = bookId;
        else if (const TGroup *g = groupByStoredId.value(c->fParentGroupId, nullptr))
            parent = g->fRuntimeId;
        connectionParents[index++] = parents.contains(parent) ? parent : bookId;
        return true;
    }

    // The other books' items stay where they are; the book's follow them in the server's order.
    bool scanOne() {
        const int connections = manager.fConnections->size();
        if (index < connections) {
            keepOrDrop(manager.fConnections->at(index++), allConnections);
            return true;
        }
        if (index - connections < manager.fGroups->size()) {
            keepOrDrop(manager.fGroups->at(index++ - connections), allGroups);
            return true;
        }
        allConnections.append(newConnections);
        allGroups.append(newGroups);
        return false;
    }

    template <class T> void keepOrDrop(T *item, QList<T *> &kept) {
        if (item->fAbId != bookId)
            kept.append(item);
        else if (!reused.contains(item))
            dropped.append(item);
    }

    bool indexOne() {
        if (index < allConnections.size()) {
            connectionIndex->insert(allConnections.at(index++));
            return true;
        }
        if (index - allConnections.size() < allGroups.size()) {
            groupIndex->insert(allGroups.at(index++ - allConnections.size()));
            return true;
        }
        return false;
    }

    void commit() {
        for (int i = 0; i < newGroups.size(); ++i)
            newGroups.at(i)->fRuntimeParentId = groupParents.at(i);
        for (int i = 0; i < newConnections.size(); ++i)
            newConnections.at(i)->fRuntimeParentId = connectionParents.at(i);
        for (TConnection *c : qAsConst(madeConnections))
            c->setOwner(&manager);
        manager.fConnections->swap(allConnections);
        manager.fGroups->swap(allGroups);
        TIndex<TConnection> *oldConnectionIndex = manager.fConnectionIndex;
        TIndex<TGroup> *oldGroupIndex = manager.fGroupIndex;
        manager.fConnectionIndex = connectionIndex.release();
        manager.fGroupIndex = groupIndex.release();
        ++manager.fListsGeneration;
        madeGroups.clear();
        madeConnections.clear();
        // Freeing the index of a large store at once would hold the GUI thread noticeably.
        oldConnectionIndex->freeInto(trash);
        oldGroupIndex->freeInto(trash);
        delete oldConnectionIndex;
        delete oldGroupIndex;
        QList<TConnection *>().swap(allConnections);
        QList<TGroup *>().swap(allGroups);
        for (TGroup *root : qAsConst(manager.fRoots)) {
            if (root->fAbId == bookId)
                root->fReadOnly = book.fReadOnly;
        }
        // The replaced content is the book's from now on: the next save writes it.
        manager.markBookChanged(bookId);
        // What the server no longer lists left the store with this turn: the views let go of
        // it now, before any of it reaches the removed queue (which may free it).
        QSet<const TMyXmlBase *> leaving;
        leaving.reserve(dropped.size());
        for (const TMyXmlBase *item : qAsConst(dropped))
            leaving.insert(item);
        manager.endApplying(bookId);
        manager.tellLeaving(leaving, false);
        trash.add(leaving);
    }

    // What the server no longer lists may still be held by views and threads.
    bool dropOne() {
        if (index >= dropped.size())
            return false;
        manager.addToRemoved(*dropped.at(index++));
        return true;
    }

    bool freeOne() { return !trash.freeSome(1); }
};

TConnectionManager::TContentApply::TContentApply(TConnectionManager &aManager, TMyABEntity &aBook)
    : d(std::make_unique<State>(aManager, aBook)) {}

TConnectionManager::TContentApply::~TContentApply() {
    using Phase = State::Phase;
    TConnectionManager &manager = d->manager;
    // Given up after it changed records of the book, which is still there: it goes in whole
    // rather than leave those records with a part of the server's values.
    if (d->begun() && d->loadGeneration == manager.loadGeneration() && !manager.isLoadingBooks())
        step(-1);
    if (d->phase >= Phase::Drop) {
        // The content is in; what it replaced must still reach the removed queue.
        QMutexLocker locker(manager.fLock);
        while (d->dropOne()) {
        }
    } else if (d->phase != Phase::Done) {
        d->restart();
        manager.endApplying(d->bookId);
    }
}

bool TConnectionManager::TContentApply::isWaiting() const {
    return d->phase < State::Phase::Drop && d->manager.isLoadingBooks();
}

const QString &TConnectionManager::TContentApply::bookId() const {
    return d->bookId;
}

bool TConnectionManager::TContentApply::step(int aBudgetMs) {
    using Phase = State::Phase;
    if (d->phase == Phase::Done)
        return true;
    TConnectionManager &manager = d->manager;
    if (isWaiting())
        return false;
    QMutexLocker locker(manager.fLock);
    // Once committed, the content is the store's; what is left only frees.
    if (d->phase < Phase::Drop) {
        if (d->loadGeneration != manager.loadGeneration())
            d->restart(); // a reload freed what the work held
        else if (d->generation != manager.fListsGeneration)
            d->restartPhase();
        manager.beginApplying(d->bookId);
    }
    QElapsedTimer clock;
    clock.start();
    // The clock is read every few items: reading it costs about as much as an item.
    constexpr int ItemsPerLook = 64;
    auto spent = [&](int &count) {
        return aBudgetMs >= 0 && ++count % ItemsPerLook == 0 && clock.elapsed() >= aBudgetMs;
    };
    auto run = [&](bool (State::*one)(), Phase next) {
        int count = 0;
        while ((d.get()->*one)()) {
            if (spent(count))
                return false;
        }
        d->phase = next;
        d->index = 0;
        d->trash.add(d->seen);
        return true;
    };
    bool done = false;
    while (!done) {
        switch (d->phase) {
        case Phase::Collect:
            if (d->index == 0) {
                d->oldConnections.reserve(d->book.fConnections.size());
                d->oldGroups.reserve(d->book.fGroups.size());
            }
            if (!run(&State::collectOne, Phase::Groups))
                break;
            // Sized once: growing large lists step by step costs the GUI thread noticeably.
            d->newGroups.reserve(d->book.fGroups.size());
            d->newConnections.reserve(d->book.fConnections.size());
            d->seen.reserve(d->book.fGroups.size());
            d->reused.reserve(d->oldGroups.size() + d->oldConnections.size());
            continue;
        case Phase::Groups:
            if (!run(&State::groupOne, Phase::Connections))
                break;
            d->seen.reserve(d->book.fConnections.size());
            continue;
        case Phase::Connections:
            if (!run(&State::connectionOne, Phase::Repair))
                break;
            d->trash.add(d->oldGroups);
            d->trash.add(d->oldConnections);
            continue;
        case Phase::Repair:
            // A server's tree may be broken as a file's may: repaired the same way (the
            // connections' part as they are hung).
            repairFolders(d->bookId, d->newGroups);
            d->hangGroups();
            d->phase = Phase::Hang;
            d->index = 0;
            if (aBudgetMs >= 0 && clock.elapsed() >= aBudgetMs)
                break;
            continue;
        case Phase::Hang:
            if (!run(&State::hangOne, Phase::Scan))
                break;
            d->trash.add(d->groupByStoredId);
            d->trash.add(d->parents);
            d->allConnections.reserve(d->manager.fConnections->size() + d->newConnections.size());
            d->allGroups.reserve(d->manager.fGroups->size() + d->newGroups.size());
            continue;
        case Phase::Scan:
            if (!run(&State::scanOne, Phase::Index))
                break;
            d->connectionIndex = std::make_unique<TIndex<TConnection>>();
            d->groupIndex = std::make_unique<TIndex<TGroup>>();
            d->connectionIndex->reserve(d->allConnections.size());
            d->groupIndex->reserve(d->allGroups.size());
            continue;
        case Phase::Index:
            if (!run(&State::indexOne, Phase::Commit))
                break;
            d->trash.add(d->reused);
            continue;
        case Phase::Commit:
            d->commit();
            d->groupParents.clear(); // the ids are shared with the objects: nothing to free
            d->connectionParents.clear();
            d->phase = Phase::Drop;
            d->index = 0;
            continue;
        case Phase::Drop:
            if (!run(&State::dropOne, Phase::Free))
                break;
            d->dropped.clear();
            continue;
        case Phase::Free:
            if (!run(&State::freeOne, Phase::Done))
                break;
            continue;
        case Phase::Done:
            done = true;
            continue;
        }
        break; // the budget is spent
    }
    d->generation = d->manager.fListsGeneration;
    return done;
}

namespace {

// Runs edit on the split skip list under its owner's lock; when edit returns true, the owner
// keeps the joined list and saves it lazily.
void editSkipList(const std::function<bool(QStringList &)> &edit) {
    const TConnectionManager::SkipListAccess &access = skipListAccess();
    if (!access)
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
    addToSkipList(QStringList{aBookId});
}

void TConnectionManager::addToSkipList(const QStringList &aBookIds) {
    editSkipList([&aBookIds](QStringList &ids) {
        QSet<QString> known(ids.cbegin(), ids.cend());
        const int before = ids.size();
        for (const QString &id : aBookIds) {
            if (id.trimmed().isEmpty() || known.contains(id))
                continue;
            known.insert(id);
            ids.append(id);
        }
        if (ids.size() == before)
            return false;
        // The oldest go first; an empty part left by an empty text counts as one of them.
        if (ids.size() > MaxSkippedBooks)
            ids.erase(ids.begin(), ids.begin() + (ids.size() - MaxSkippedBooks));
        return true;
    });
}

void TConnectionManager::removeFromSkipList(const QString &aBookId) {
    if (!aBookId.trimmed().isEmpty())
        removeFromSkipList(QStringList{aBookId});
}

void TConnectionManager::removeFromSkipList(const QStringList &aBookIds) {
    QSet<QString> gone;
    for (const QString &id : aBookIds) {
        if (!id.trimmed().isEmpty())
            gone.insert(id);
    }
    if (gone.isEmpty())
        return;
    editSkipList([&gone](QStringList &ids) {
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&gone](const QString &id) { return gone.contains(id); }),
                  ids.end());
        return true;
    });
}

bool TConnectionManager::isInSkipList(const QString &aBookId) {
    return !aBookId.trimmed().isEmpty() && skipListIds().contains(aBookId);
}

QSet<QString> TConnectionManager::skipListIds() {
    QSet<QString> found;
    editSkipList([&found](QStringList &ids) {
        found = QSet<QString>(ids.cbegin(), ids.cend());
        found.remove(QString());
        return false;
    });
    return found;
}
