/*
 * Keeps a row item's typed pointers in step with its ObjectRole, and reads a row's object back
 * along the cheapest path the model allows. A TAbItemsModel is asked directly, a TAbRowItem gives
 * its cached pointer, and any other model falls back to the variant of ObjectRole.
 */
#include "addressbook_ui/views/viewroles.h"

#include "addressbook_ui/views/abitemsmodel.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QStandardItemModel>

void TAbRowItem::setData(const QVariant &value, int role) {
    if (role == AbViewRoles::ObjectRole) {
        fObject = static_cast<TMyXmlBase *>(value.value<void *>());
        fConnection = TConnection::toConnection(static_cast<void *>(fObject));
        // A record found to be a connection is not also looked up as a group, so at most one of
        // the two typed pointers is set.
        fGroup = fConnection ? nullptr : TGroup::toGroup(static_cast<void *>(fObject));
    }
    QStandardItem::setData(value, role);
}

bool TAbRowItem::operator<(const QStandardItem &other) const {
    // A leaving row is never less than anything. A staying row is less only than a leaving
    // TAbRowItem, so two staying rows compare equal both ways.
    return !fLeaving && other.type() == Type && static_cast<const TAbRowItem &>(other).fLeaving;
}

const TAbRowItem *TAbRowItem::of(const QModelIndex &aIndex) {
    if (!aIndex.isValid() || !qobject_cast<const QStandardItemModel *>(aIndex.model()))
        return nullptr;
    // A standard item model's index carries its parent item. (Not itemFromIndex: it would make
    // an item for an empty cell, behind the model's back.)
    const auto *parent = static_cast<const QStandardItem *>(aIndex.internalPointer());
    const QStandardItem *item = parent ? parent->child(aIndex.row(), aIndex.column()) : nullptr;
    return item && item->type() == Type ? static_cast<const TAbRowItem *>(item) : nullptr;
}

namespace AbViewRoles {

TMyXmlBase *objectOf(const QModelIndex &aIndex) {
    if (!aIndex.isValid())
        return nullptr;
    if (const auto *items = qobject_cast<const TAbItemsModel *>(aIndex.model()))
        return aIndex.column() == 0 ? items->objectAt(aIndex.row()) : nullptr;
    if (const TAbRowItem *item = TAbRowItem::of(aIndex))
        return item->object();
    return static_cast<TMyXmlBase *>(aIndex.data(ObjectRole).value<void *>());
}

TMyXmlBase *objectOf(const QStandardItem *aItem) {
    if (!aItem)
        return nullptr;
    if (aItem->type() == TAbRowItem::Type)
        return static_cast<const TAbRowItem *>(aItem)->object();
    return static_cast<TMyXmlBase *>(aItem->data(ObjectRole).value<void *>());
}

} // namespace AbViewRoles
