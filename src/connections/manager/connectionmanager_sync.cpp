#include "connections/manager/connectionmanager.h"

#include "connections/records/connection.h"
#include "foundation/records/myabentity.h"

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
//   Tree         4. the tree repaired and the items hung below their folders; then
//                1, 5, 6, 7. old objects out, new ones in, what is no longer listed to the
//                removed queue
// Every phase but the last stops after any item when the budget is spent.
struct TConnectionManager::TContentApply::State {
    enum class Phase { Collect, Groups, Connections, Tree, Done };

    TConnectionManager &manager;
    TMyABEntity &book;
    QString bookId;
    Phase phase = Phase::Collect;
    quint64 generation;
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

    State(TConnectionManager &aManager, TMyABEntity &aBook)
        : manager(aManager), book(aBook), bookId(aBook.fId), generation(aManager.fListsGeneration) {}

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
        phase = Phase::Collect;
        index = 0;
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
        if (!g) {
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
        if (!c) {
            c = new TConnection;
            c->resetDefault(); // every key at its read default; the runtime id stays fresh
            madeConnections.append(c);
        }
        c->syncWithConnectionEntity(*e);
        c->fAbId = bookId;
        newConnections.append(c);
        return true;
    }

    // A server's tree may be broken as a file's may: repair it the same way, then hang the
    // items below their folders. What names no folder of the book is shown at its top.
    void settleTree() {
        repairFolderTree(bookId, newConnections, newGroups);
        manager.correctGroupsHierarchy(QString(), bookId, newConnections, newGroups);
        QSet<QString> parents{bookId};
        parents.reserve(newGroups.size() + 1);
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
    }

    void swap() {
        QList<TConnection *> droppedConnections;
        QList<TGroup *> droppedGroups;
        manager.replaceBookItems(bookId, newGroups, madeGroups, droppedGroups);
        manager.replaceBookItems(bookId, newConnections, madeConnections, droppedConnections);
        madeGroups.clear();
        madeConnections.clear();
        for (TGroup *root : qAsConst(manager.fRoots)) {
            if (root->fAbId == bookId)
                root->fReadOnly = book.fReadOnly;
        }
        // What the server no longer lists may still be held by views and threads.
        for (TConnection *c : qAsConst(droppedConnections))
            manager.addToRemoved(*c);
        for (TGroup *g : qAsConst(droppedGroups))
            manager.addToRemoved(*g);
        // The replaced content is the book's from now on: the next save writes it.
        manager.markBookChanged(bookId);
    }
};

TConnectionManager::TContentApply::TContentApply(TConnectionManager &aManager, TMyABEntity &aBook)
    : d(std::make_unique<State>(aManager, aBook)) {}

TConnectionManager::TContentApply::~TContentApply() {
    if (d->phase != State::Phase::Done)
        d->restart();
}

const QString &TConnectionManager::TContentApply::bookId() const {
    return d->bookId;
}

bool TConnectionManager::TContentApply::step(int aBudgetMs) {
    using Phase = State::Phase;
    if (d->phase == Phase::Done)
        return true;
    QMutexLocker locker(d->manager.fLock);
    if (d->generation != d->manager.fListsGeneration)
        d->restart();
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
        d->seen.clear();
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
            continue;
        case Phase::Groups:
            if (!run(&State::groupOne, Phase::Connections))
                break;
            d->seen.reserve(d->book.fConnections.size());
            continue;
        case Phase::Connections:
            if (!run(&State::connectionOne, Phase::Tree))
                break;
            d->oldGroups.clear();
            d->oldConnections.clear();
            continue;
        case Phase::Tree:
            // The tree and the swap go together: between steps, no reused object may name a
            // folder the store does not hold yet.
            d->settleTree();
            d->swap();
            d->phase = Phase::Done;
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
