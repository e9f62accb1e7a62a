#include "addressbook_ui/views/abstandarditemmodel.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/net/peerbounds.h"
#include "foundation/util/debuglog.h"


TAbMimeData::TAbMimeData() = default;
TAbMimeData::~TAbMimeData() = default;

TAbStandardItemModel::TAbStandardItemModel(TAddressBookUiController &aController, bool aIsGroupsModel,
                                           QObject *parent)
    : QStandardItemModel(parent), fController(&aController), fIsGroupsModel(aIsGroupsModel) {}

TAbStandardItemModel::~TAbStandardItemModel() = default;

bool TAbStandardItemModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole)
        return QStandardItemModel::setData(index, value, role);
    if (index.column() != 0)
        return false;
    const QString caption = value.toString();
    if (caption.trimmed().isEmpty())
        return false;
    const bool result = QStandardItemModel::setData(index, value, Qt::EditRole);
    TMyXmlBase *object = AbViewRoles::objectOf(index);
    if (TConnection *connection = TConnection::toConnection(object)) {
        // Under the record's lock, as every write of a shared record; the book is marked too.
        connection->editStoredKeys([&caption](TConnection &c) {
            c.fCaption = caption;
            return true;
        });
        emit itemRenamed(index);
    } else if (TGroup *group = TGroup::toGroup(object)) {
        group->fCaption = caption;
        emit itemRenamed(index);
    }
    return result;
}

QStringList TAbStandardItemModel::mimeTypes() const {
    return {TAddressBookUiController::MimeType};
}

QMimeData *TAbStandardItemModel::mimeData(const QModelIndexList &indexes) const {
    qCDebug(lcKvzDebug) << "mimeData";
    if (!fController)
        return nullptr;
    TAbFragment fragment;
    fController->fillFragment(indexes, fragment);
    if (fragment.fConnections.isEmpty() && fragment.fGroups.isEmpty())
        return nullptr;
    QByteArray bytes;
    if (!fragment.serialize(bytes))
        return nullptr;
    auto *data = new TAbMimeData;
    data->setData(TAddressBookUiController::MimeType, bytes);
    return data;
}

bool TAbStandardItemModel::getDropTargetIds(const QModelIndex &aTarget, QString &aBookId,
                                            QString &aGroupId) const {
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

bool TAbStandardItemModel::checkDrop(const QMimeData *aData, Qt::DropAction aAction, const QModelIndex &aParent,
                                     TAbFragment &aFragment, QString &aGroupId, const char *aCaller) const {
    if (!aData || !fController)
        return false;
    // Drag data may come from any program: bounded like every block from outside, and it
    // must read as a fragment, or nothing is dropped.
    const QByteArray bytes = aData->data(TAddressBookUiController::MimeType);
    if (bytes.isEmpty() || bytes.size() > PeerBounds::MaxBlock)
        return false;
    QString bookId;
    if (!getDropTargetIds(aParent, bookId, aGroupId))
        return false;
    aFragment.fOwnsItems = true;
    if (!aFragment.tryUnSerialize(bytes))
        return false;
    TConnectionManager &manager = fController->connectionManager();
    aFragment.syncIdsWithLists(manager.connections(), manager.groups());
    // A folder of the target's book may not land on itself, nor move below itself. Folders of
    // other books and connections are the manager's to check.
    for (TGroup *folder : qAsConst(aFragment.fGroups)) {
        if (folder->fAbId != bookId)
            continue;
        if (folder->fRuntimeId == aGroupId)
            return false;
        if (aAction == Qt::MoveAction && manager.isChildGroupOfParent(aGroupId, folder->fRuntimeId))
            return false;
        qCDebug(lcKvzDebug) << aCaller << folder->fCaption;
    }
    return true;
}

bool TAbStandardItemModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                           const QModelIndex &parent) const {
    TAbFragment fragment;
    QString groupId;
    return checkDrop(data, action, parent, fragment, groupId, "canDropMimeData ");
}

bool TAbStandardItemModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int column,
                                        const QModelIndex &parent) {
    if (column > 0)
        return false;
    TAbFragment fragment;
    QString groupId;
    if (!checkDrop(data, action, parent, fragment, groupId, "dropMimeData "))
        return false;
    // Drag data of another program is not trusted with secrets: a certificate would be trusted
    // for the host, a password sent to it.
    if (!qobject_cast<const TAbMimeData *>(data))
        forgetSecrets(fragment);

    TConnectionManager &manager = fController->connectionManager();
    bool done = false;
    if (action == Qt::CopyAction) {
        qCDebug(lcKvzDebug) << "dropMimeData" << "CopyAction";
        done = manager.copyObjectsEx(fragment, groupId);
    } else if (action == Qt::MoveAction) {
        qCDebug(lcKvzDebug) << "dropMimeData" << "MoveAction";
        done = manager.moveObjectsEx(fragment, groupId);
    } else {
        return false;
    }
    // Also after a refusal: a drop across several books may have moved some of them.
    fController->scheduleResync();
    return done;
}

bool TAbStandardItemModel::removeRows(int row, int count, const QModelIndex &parent) {
    qCDebug(lcKvzDebug) << "TAbStandardItemModel::removeRows";
    qCDebug(lcKvzDebug) << parent.data().toString();
    return QStandardItemModel::removeRows(row, count, parent);
}

void TAbStandardItemModel::forgetSecrets(TAbFragment &aFragment) {
    for (TConnection *connection : qAsConst(aFragment.fConnections)) {
        connection->fCertificate.clear();
        connection->setPassword(QString());
        connection->setMyUserPassword(QString());
        connection->fOrvIdPin.clear();
    }
}
