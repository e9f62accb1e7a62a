/*
 * The groups tree's item model: on top of a standard item model, an edit of column 0 renames the
 * connection or folder behind the row, and drags, drops and their mime types are handed to a
 * TAbDragDrop built with the controller, the groups flag and this model. A rename passes the
 * blank-caption and book-ready checks, then the base model stores the text, the record takes the
 * caption, and itemRenamed lets the controller post the change and sync the other tree.
 */
#include "addressbook_ui/views/abstandarditemmodel.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/util/debuglog.h"

TAbStandardItemModel::TAbStandardItemModel(TAddressBookUiController &aController, bool aIsGroupsModel,
                                           QObject *parent)
    : QStandardItemModel(parent), fDragDrop(aController, aIsGroupsModel, *this) {}

TAbStandardItemModel::~TAbStandardItemModel() = default;

bool TAbStandardItemModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    // Roles other than edit reach the base model without any of the checks below.
    if (role != Qt::EditRole)
        return QStandardItemModel::setData(index, value, role);
    if (index.column() != 0)
        return false;
    const QString caption = value.toString();
    if (caption.trimmed().isEmpty())
        return false;
    TMyXmlBase *object = AbViewRoles::objectOf(index);
    // The editor may have been open while the book began to load again or to take its
    // server's content: the rename then waits for the user to try again.
    const TConnection *renamed = TConnection::toConnection(object);
    const TGroup *renamedGroup = TGroup::toGroup(object);
    // A row that is neither a connection nor a folder gets an empty id: no readiness check, the
    // base still stores the text, but no record is renamed and nothing is emitted.
    const QString bookId = renamed ? renamed->fAbId : renamedGroup ? renamedGroup->fAbId : QString();
    if (!bookId.isEmpty() && !fDragDrop.booksReady({bookId}))
        return false;
    // The record takes the caption whatever the base model returns; that return value is what the
    // caller gets.
    const bool result = QStandardItemModel::setData(index, value, Qt::EditRole);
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
    return fDragDrop.mimeData(indexes);
}

bool TAbStandardItemModel::getDropTargetIds(const QModelIndex &aTarget, QString &aBookId,
                                            QString &aGroupId) const {
    return fDragDrop.getDropTargetIds(aTarget, aBookId, aGroupId);
}

// Where in the target a drop lands (row, column) plays no part in whether it is accepted.
bool TAbStandardItemModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                           const QModelIndex &parent) const {
    return fDragDrop.canDropMimeData(data, action, parent);
}

// Only the column of the drop is passed on; the row is dropped.
bool TAbStandardItemModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int column,
                                        const QModelIndex &parent) {
    return fDragDrop.dropMimeData(data, action, column, parent);
}

bool TAbStandardItemModel::removeRows(int row, int count, const QModelIndex &parent) {
    // Logs the parent's display text before the base model removes the rows.
    qCDebug(lcKvzDebug) << "TAbStandardItemModel::removeRows";
    qCDebug(lcKvzDebug) << parent.data().toString();
    return QStandardItemModel::removeRows(row, count, parent);
}
