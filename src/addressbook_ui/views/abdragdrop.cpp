#include "addressbook_ui/views/abdragdrop.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/manager/connectionmanager.h"
#include "connections/manager/fragmentcopy.h"
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/net/peerbounds.h"
#include "foundation/util/debuglog.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QThreadPool>
#include <QTimer>
#include <QXmlStreamReader>

#include <memory>

namespace {

// What a moving drop hands the manager for a dragged root: the manager finds the live record by
// its stored id and book and moves that, with what lies below it.
template <class T> T *rootStandIn(const T &aLive) {
    auto *item = new T;
    item->fInternalId = aLive.fInternalId;
    item->fAbId = aLive.fAbId;
    item->fRuntimeId = aLive.fRuntimeId;
    item->fRuntimeParentId = aLive.fRuntimeParentId;
    item->fCaption = aLive.fCaption;
    item->fFragmentRoot = true;
    return item;
}

// Tells the drag rules of a tree's model when a drag enters or leaves the tree, so that what they
// read of one drag's data is not taken for the next one's (another program's drags may come in
// the same data object).
class TDragWatch : public QObject {
public:
    TDragWatch(const TAbDragDrop &aRules, QObject *aParent) : QObject(aParent), fRules(aRules) {}

protected:
    bool eventFilter(QObject *, QEvent *aEvent) override {
        if (aEvent->type() == QEvent::DragEnter || aEvent->type() == QEvent::DragLeave)
            fRules.forgetDragFacts();
        return false;
    }

private:
    const TAbDragDrop &fRules;
};

// A copying drop of the program's own rows under way: a slice of the copy at each turn of the
// event loop, then the trees follow. A child of the model, so it ends with the trees.
class TCopyRun : public QObject {
public:
    TCopyRun(std::unique_ptr<TFragmentCopy> aCopy, QPointer<TAddressBookUiController> aController,
             QObject *aParent)
        : QObject(aParent), fCopy(std::move(aCopy)), fController(std::move(aController)) {
        setObjectName(QStringLiteral("kvz-copy-run"));
        fTimer.setSingleShot(true);
        fTimer.setInterval(0);
        connect(&fTimer, &QTimer::timeout, this, &TCopyRun::step);
        fTimer.start();
    }

private:
    void step() {
        if (!fCopy->step(TConnectionManager::SliceBudgetMs)) {
            fTimer.start();
            return;
        }
        if (fController) {
            // The drop was taken when it began: a refusal at its end is told here.
            if (!fCopy->succeeded() && fCopy->size() > 0)
                fController->tellCopyFailed(fCopy->targetId());
            fController->scheduleResync();
        }
        deleteLater();
    }

    std::unique_ptr<TFragmentCopy> fCopy;
    QPointer<TAddressBookUiController> fController;
    QTimer fTimer;
};

// Whether the bytes begin as a document whose root element is a fragment's. Only their
// start is looked at: a reader given all of them decodes all of them first.
bool beginsAsFragment(const QByteArray &aBytes) {
    constexpr int StartBytes = 64 * 1024;
    QXmlStreamReader reader(aBytes.left(StartBytes));
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.name() == TAbFragment().XmlRootName;
    }
    return false;
}

} // namespace

// ---- TAbMimeData ----

TAbMimeData::TAbMimeData() = default;

TAbMimeData::TAbMimeData(TConnectionManager &aManager, const QStringList &aConnectionIds,
                         const QStringList &aFolderIds)
    : fCarriesRecords(true), fManager(&aManager), fConnectionIds(aConnectionIds), fFolderIds(aFolderIds) {
    for (const QString &id : aFolderIds) {
        if (TGroup *folder = aManager.getGroupById(id, false))
            fFoldersByBook[folder->fAbId].insert(id);
    }
}

TAbMimeData::~TAbMimeData() = default;

bool TAbMimeData::fillFragment(TAbFragment &aFragment) const {
    if (!fManager)
        return false;
    // Records deleted since the drag started are left out.
    QList<TConnection *> connections;
    for (const QString &id : fConnectionIds) {
        if (TConnection *connection = fManager->getConnectionById(id))
            connections.append(connection);
    }
    QList<TGroup *> folders;
    for (const QString &id : fFolderIds) {
        TGroup *folder = fManager->getGroupById(id, false);
        if (folder && folder->fKind == TGroup::KindNormal)
            folders.append(folder);
    }
    if (connections.isEmpty() && folders.isEmpty())
        return false;
    fManager->fillFragment(connections, folders, aFragment, false);
    return true;
}

QStringList TAbMimeData::formats() const {
    QStringList list = QMimeData::formats();
    if (fCarriesRecords && !list.contains(TAddressBookUiController::MimeType))
        list.append(TAddressBookUiController::MimeType);
    return list;
}

bool TAbMimeData::hasFormat(const QString &aMimeType) const {
    return formats().contains(aMimeType);
}

QVariant TAbMimeData::retrieveData(const QString &aMimeType, QVariant::Type aType) const {
    if (!fCarriesRecords || aMimeType != TAddressBookUiController::MimeType)
        return QMimeData::retrieveData(aMimeType, aType);
    if (!fWritten) {
        fWritten = true;
        TAbFragment fragment;
        if (fillFragment(fragment)) {
            // The document serialize() writes, streamed rather than built as a tree first.
            fDocument = TMyXmlBase::writeDocument(fragment.XmlRootName, [&fragment](QDomElement &aRoot) {
                QMutexLocker locker(fragment.fMutex);
                fragment.serializeToNode(aRoot);
            });
        }
    }
    return fDocument;
}

// ---- TAbDragDrop ----

TAbDragDrop::TAbDragDrop(TAddressBookUiController &aController, bool aIsGroupsModel,
                         QAbstractItemModel &aModel)
    : fController(&aController), fIsGroupsModel(aIsGroupsModel), fModel(aModel) {
    if (auto *view = qobject_cast<QAbstractItemView *>(aModel.QObject::parent()))
        view->viewport()->installEventFilter(new TDragWatch(*this, &aModel));
}

TAbDragDrop::~TAbDragDrop() = default;

QMimeData *TAbDragDrop::mimeData(const QModelIndexList &aIndexes) const {
    qCDebug(lcKvzDebug) << "mimeData";
    if (!fController)
        return nullptr;
    QList<TConnection *> connections;
    QList<TGroup *> folders;
    fController->draggedRecords(aIndexes, connections, folders);
    if (connections.isEmpty() && folders.isEmpty())
        return nullptr;
    QStringList connectionIds;
    for (const TConnection *connection : qAsConst(connections))
        connectionIds.append(connection->fRuntimeId);
    QStringList folderIds;
    for (const TGroup *folder : qAsConst(folders))
        folderIds.append(folder->fRuntimeId);
    return new TAbMimeData(fController->connectionManager(), connectionIds, folderIds);
}

bool TAbDragDrop::getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const {
    aBookId.clear();
    aGroupId.clear();
    if (!aTarget.isValid()) {
        if (fIsGroupsModel || !fController)
            return false;
        aBookId = fController->currentAddressBookId();
        aGroupId = fController->fCurrentGroupId;
        return !aBookId.isEmpty() && !aGroupId.isEmpty();
    }
    TMyXmlBase *object = AbViewRoles::objectOf(aTarget);
    if (TConnection::toConnection(object))
        return false;
    TGroup *group = TGroup::toGroup(object);
    if (!group || (group->fKind != TGroup::KindNormal && group->fKind != TGroup::KindRoot))
        return false;
    aBookId = group->fAbId;
    aGroupId = group->fRuntimeId;
    return !aBookId.isEmpty();
}

bool TAbDragDrop::readFragment(const QMimeData &aData, TAbFragment &aFragment) const {
    return readFragment(aData.data(TAddressBookUiController::MimeType), aFragment);
}

bool TAbDragDrop::readFragment(const QByteArray &aBytes, TAbFragment &aFragment) const {
    if (!parseFragment(aBytes, aFragment))
        return false;
    matchToStore(aFragment);
    return true;
}

bool TAbDragDrop::parseFragment(const QByteArray &aBytes, TAbFragment &aFragment) {
    // Drag data may come from any program: bounded like every block from outside, and it
    // must read as a fragment, or nothing is dropped.
    if (aBytes.isEmpty() || aBytes.size() > PeerBounds::MaxBlock)
        return false;
    aFragment.fOwnsItems = true;
    return aFragment.tryUnSerialize(aBytes);
}

void TAbDragDrop::matchToStore(TAbFragment &aFragment) const {
    TConnectionManager &manager = fController->connectionManager();
    aFragment.syncIdsWithLists(manager.connections(), manager.groups());
}

const TAbDragDrop::TDragFacts &TAbDragDrop::dragFacts(const QMimeData &aData) const {
    if (fDragFacts.data == &aData)
        return fDragFacts;
    fDragFacts = TDragFacts();
    fDragFacts.data = const_cast<QMimeData *>(&aData);
    fDragFacts.serial = ++fDragSerial;
    const QByteArray bytes = aData.data(TAddressBookUiController::MimeType);
    if (bytes.size() <= ReadAtOnceBytes || !QCoreApplication::instance()) {
        TAbFragment fragment;
        fDragFacts.readable = readFragment(bytes, fragment);
        collectFolders(fragment);
        return fDragFacts;
    }
    if (bytes.size() > PeerBounds::MaxBlock || !beginsAsFragment(bytes))
        return fDragFacts;
    // The drop reads and checks the whole fragment again in any case: until the worker is
    // done, the mouse moves go by the first element.
    fDragFacts.readable = true;
    fDragFacts.reading = true;
    const quint64 serial = fDragFacts.serial;
    // The rules live as long as their model.
    const QPointer<QAbstractItemModel> model(&fModel);
    const TAbDragDrop *self = this;
    QThreadPool::globalInstance()->start([bytes, serial, model, self]() {
        auto fragment = std::make_shared<TAbFragment>();
        const bool readable = parseFragment(bytes, *fragment);
        // Handed to the GUI thread, where the model is looked at and may be gone.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [serial, model, self, fragment, readable]() mutable {
                    if (model)
                        self->takeDragFacts(serial, *fragment, readable);
                    // Freed back on a worker, near where it was made: thousands of records
                    // freed here hold the window for hundreds of milliseconds.
                    QThreadPool::globalInstance()->start(
                        [done = std::move(fragment)]() mutable { done.reset(); });
                },
                Qt::QueuedConnection);
        }
    });
    return fDragFacts;
}

void TAbDragDrop::takeDragFacts(quint64 aSerial, TAbFragment &aFragment, bool aReadable) const {
    if (aSerial != fDragFacts.serial || !fController)
        return; // a later drag began meanwhile
    fDragFacts.reading = false;
    fDragFacts.readable = aReadable;
    if (!aReadable)
        return;
    matchToStore(aFragment);
    collectFolders(aFragment);
}

void TAbDragDrop::collectFolders(const TAbFragment &aFragment) const {
    fDragFacts.folders.clear();
    for (const TGroup *folder : aFragment.fGroups)
        fDragFacts.folders[folder->fAbId].insert(folder->fRuntimeId);
}

void TAbDragDrop::forgetDragFacts() const {
    fDragFacts = TDragFacts();
}

bool TAbDragDrop::foldersMayLand(const QSet<QString> &aFolders, const QString &aGroupId,
                                 bool aBelowToo) const {
    if (aFolders.isEmpty())
        return true;
    if (aFolders.contains(aGroupId))
        return false;
    if (!aBelowToo)
        return true;
    // Up from the target: below a dragged folder when one of its ancestors is one.
    TConnectionManager &manager = fController->connectionManager();
    QSet<const TGroup *> seen;
    for (const TGroup *g = manager.getGroupById(aGroupId, true); g && !seen.contains(g);
         g = manager.getGroupById(g->fRuntimeParentId, true)) {
        if (aFolders.contains(g->fRuntimeParentId))
            return false;
        seen.insert(g);
    }
    return true;
}

bool TAbDragDrop::checkDrop(const QMimeData &aData, Qt::DropAction aAction, const QModelIndex &aParent,
                            TAbFragment &aFragment, QString &aGroupId) const {
    QString bookId;
    if (!getDropTargetIds(aParent, bookId, aGroupId) || !readFragment(aData, aFragment))
        return false;
    // A folder of the target's book may not land on itself, nor move below itself. Folders of
    // other books and connections are the manager's to check.
    QSet<QString> folders;
    for (const TGroup *folder : qAsConst(aFragment.fGroups)) {
        if (folder->fAbId == bookId)
            folders.insert(folder->fRuntimeId);
    }
    if (!foldersMayLand(folders, aGroupId, aAction == Qt::MoveAction))
        return false;
    for (const TGroup *folder : qAsConst(aFragment.fGroups)) {
        if (folder->fAbId == bookId)
            qCDebug(lcKvzDebug) << "dropMimeData " << folder->fCaption;
    }
    return true;
}

bool TAbDragDrop::checkOwnDrop(const TAbMimeData &aData, const QModelIndex &aParent,
                               QString &aGroupId) const {
    QString bookId;
    // The program's own drag carries its folders with everything below them, so no target below
    // one of them is in order, for a copy either.
    return getDropTargetIds(aParent, bookId, aGroupId) &&
           foldersMayLand(aData.foldersByBook().value(bookId), aGroupId, true);
}

bool TAbDragDrop::ownMoveFragment(const TAbMimeData &aData, const QString &aBookId,
                                  TAbFragment &aFragment) const {
    TAbFragment live;
    if (!aData.fillFragment(live))
        return false;
    aFragment.fOwnsItems = true;
    for (const TConnection *connection : live.getRootConnections())
        aFragment.fConnections.append(rootStandIn(*connection));
    for (const TGroup *folder : live.getRootGroups()) {
        aFragment.fGroups.append(rootStandIn(*folder));
        if (folder->fAbId == aBookId)
            qCDebug(lcKvzDebug) << "dropMimeData " << folder->fCaption;
    }
    return true;
}

bool TAbDragDrop::copyOwnRows(const TAbMimeData &aData, const QString &aGroupId) {
    // A book still loading or taking its server's content is not changed: the user is told. (The
    // store checks again when the copy goes in.)
    if (const TGroup *target = fController->connectionManager().getGroupById(aGroupId, true)) {
        if (!booksReady({target->fAbId}))
            return false;
    }
    auto copy = std::make_unique<TFragmentCopy>(fController->connectionManager(), aData.connectionIds(),
                                                aData.folderIds(), aGroupId);
    // The first step lists what the copy takes; a small copy is done in the same call.
    copy->step(0);
    if (copy->size() <= CopyAtOnceRecords) {
        copy->step(-1);
        fController->scheduleResync();
        return copy->succeeded();
    }
    new TCopyRun(std::move(copy), fController, &fModel);
    return true;
}

int TAbDragDrop::copiesUnderWay() const {
    int runs = 0;
    for (const QObject *child : fModel.children()) {
        if (child->objectName() == QLatin1String("kvz-copy-run"))
            ++runs;
    }
    return runs;
}

bool TAbDragDrop::canDropMimeData(const QMimeData *aData, Qt::DropAction aAction,
                                  const QModelIndex &aParent) const {
    if (!aData || !fController)
        return false;
    QString bookId;
    QString groupId;
    if (!getDropTargetIds(aParent, bookId, groupId))
        return false;
    qCDebug(lcKvzDebug) << "canDropMimeData " << groupId;
    const auto *own = qobject_cast<const TAbMimeData *>(aData);
    if (own && own->carriesRecords())
        return foldersMayLand(own->foldersByBook().value(bookId), groupId, true);
    const TDragFacts &facts = dragFacts(*aData);
    return facts.readable && foldersMayLand(facts.folders.value(bookId), groupId, aAction == Qt::MoveAction);
}

bool TAbDragDrop::dropMimeData(const QMimeData *aData, Qt::DropAction aAction, int aColumn,
                               const QModelIndex &aParent) {
    forgetDragFacts();
    if (aColumn > 0 || !aData || !fController)
        return false;
    if (aAction != Qt::CopyAction && aAction != Qt::MoveAction)
        return false;
    const auto *own = qobject_cast<const TAbMimeData *>(aData);
    const bool ownRecords = own && own->carriesRecords();
    TAbFragment fragment;
    QString groupId;
    if (ownRecords) {
        if (!checkOwnDrop(*own, aParent, groupId))
            return false;
        if (aAction == Qt::CopyAction) {
            qCDebug(lcKvzDebug) << "dropMimeData"
                                << "CopyAction";
            return copyOwnRows(*own, groupId);
        }
        QString bookId;
        getDropTargetIds(aParent, bookId, groupId);
        if (!ownMoveFragment(*own, bookId, fragment))
            return false;
    } else if (!checkDrop(*aData, aAction, aParent, fragment, groupId)) {
        return false;
    }
    // Drag data of another program is not trusted with secrets: a certificate would be trusted
    // for the host, a password sent to it.
    if (!own)
        forgetSecrets(fragment);

    TConnectionManager &manager = fController->connectionManager();
    // A book still loading or taking its server's content is not changed: the user is told.
    QStringList books;
    if (const TGroup *target = manager.getGroupById(groupId, true))
        books << target->fAbId;
    if (aAction == Qt::MoveAction) {
        for (const TConnection *c : fragment.getRootConnections())
            books << c->fAbId;
        for (const TGroup *g : fragment.getRootGroups())
            books << g->fAbId;
    }
    if (!booksReady(books))
        return false;
    bool done = false;
    if (aAction == Qt::CopyAction) {
        qCDebug(lcKvzDebug) << "dropMimeData"
                            << "CopyAction";
        done = manager.copyObjectsEx(fragment, groupId);
    } else {
        qCDebug(lcKvzDebug) << "dropMimeData"
                            << "MoveAction";
        done = manager.moveObjectsEx(fragment, groupId);
    }
    // Also after a refusal: a drop across several books may have moved some of them.
    fController->scheduleResync();
    return done;
}

bool TAbDragDrop::booksReady(QStringList aBookIds) const {
    aBookIds.removeDuplicates();
    return !fController || fController->checkBooksReady(aBookIds);
}

void TAbDragDrop::forgetSecrets(TAbFragment &aFragment) {
    for (TConnection *connection : qAsConst(aFragment.fConnections)) {
        connection->fCertificate.clear();
        connection->setPassword(QString());
        connection->setMyUserPassword(QString());
        connection->fOrvIdPin.clear();
    }
}
