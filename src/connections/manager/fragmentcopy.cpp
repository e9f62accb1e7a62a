#include "connections/manager/fragmentcopy.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

// The record's stored keys through its own serialiser and reader, element to element: what the
// drag data's bytes would carry, without writing and parsing them.
template <class T> T *storedCopy(T &aLive) {
    QDomDocument document;
    QDomElement holder = document.createElement(QStringLiteral("copy"));
    aLive.serializeToParentNode(holder);
    auto *copy = new T;
    copy->unSerializeFromParentNode(holder);
    return copy;
}

} // namespace

TFragmentCopy::TFragmentCopy(TConnectionManager &aManager, const QStringList &aConnectionIds,
                             const QStringList &aFolderIds, const QString &aTargetId)
    : fManager(aManager), fConnectionIds(aConnectionIds), fFolderIds(aFolderIds), fTargetId(aTargetId),
      fFragment(std::make_unique<TAbFragment>()) {
    fFragment->fOwnsItems = true;
}

TFragmentCopy::~TFragmentCopy() = default;

TConnection *TFragmentCopy::copyOf(TConnection &aLive, bool aRoot) {
    TConnection *copy = storedCopy(aLive);
    QMutexLocker locker(aLive.fMutex);
    copy->fRuntimeId = aLive.fRuntimeId;
    copy->fRuntimeParentId = aLive.fRuntimeParentId;
    copy->fFragmentRoot = aRoot;
    return copy;
}

TGroup *TFragmentCopy::copyOf(TGroup &aLive, bool aRoot) {
    TGroup *copy = storedCopy(aLive);
    copy->fRuntimeId = aLive.fRuntimeId;
    copy->fRuntimeParentId = aLive.fRuntimeParentId;
    copy->fFragmentRoot = aRoot;
    return copy;
}

void TFragmentCopy::listItems() {
    fListed = true;
    QList<TConnection *> connections;
    for (const QString &id : qAsConst(fConnectionIds)) {
        if (TConnection *connection = fManager.getConnectionById(id))
            connections.append(connection);
    }
    QList<TGroup *> folders;
    for (const QString &id : qAsConst(fFolderIds)) {
        TGroup *folder = fManager.getGroupById(id, false);
        if (folder && folder->fKind == TGroup::KindNormal)
            folders.append(folder);
    }
    if (connections.isEmpty() && folders.isEmpty())
        return;
    // The roots and what lies below the root folders, as a drag's fragment lists them.
    TAbFragment live;
    fManager.fillFragment(connections, folders, live, false);
    fItems.reserve(live.fConnections.size() + live.fGroups.size());
    for (const TGroup *folder : qAsConst(live.fGroups))
        fItems.append({folder->fRuntimeId, true, folder->fFragmentRoot});
    for (const TConnection *connection : qAsConst(live.fConnections))
        fItems.append({connection->fRuntimeId, false, connection->fFragmentRoot});
    fTotal = fItems.size();
}

bool TFragmentCopy::step(int aBudgetMs) {
    if (fDone)
        return true;
    QElapsedTimer clock;
    clock.start();
    if (!fListed)
        listItems();
    // The clock is read every few records: a record takes some microseconds.
    constexpr int Batch = 16;
    while (fNext < fItems.size()) {
        if (aBudgetMs >= 0 && fNext % Batch == 0 && clock.elapsed() >= aBudgetMs)
            return false;
        const TItem &item = fItems.at(fNext++);
        if (item.folder) {
            if (TGroup *folder = fManager.getGroupById(item.runtimeId, false))
                fFragment->fGroups.append(copyOf(*folder, item.root));
        } else if (TConnection *connection = fManager.getConnectionById(item.runtimeId)) {
            fFragment->fConnections.append(copyOf(*connection, item.root));
        }
    }
    fDone = true;
    fItems.clear();
    fItems.squeeze();
    // The store takes the copies of roots and of what lies below them; the rest die with the
    // fragment.
    fSucceeded = (!fFragment->fConnections.isEmpty() || !fFragment->fGroups.isEmpty()) &&
                 fManager.copyObjectsEx(*fFragment, fTargetId);
    fFragment.reset();
    return true;
}
