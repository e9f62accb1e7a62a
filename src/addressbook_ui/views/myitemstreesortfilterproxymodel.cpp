#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"

#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/util/commonutils.h"

#include <algorithm>

namespace {

bool isBuiltInRoot(const TGroup &aGroup) {
    return aGroup.fAbId == TAddressBook::GeneralAddressBookId;
}

// Ascending: a before b. Descending: what must still come first in the list is "less" the
// other way round, since the toolkit then asks lessThan(b, a).
bool firstInBothOrders(bool aLeftFirst, bool aRightFirst, Qt::SortOrder aOrder) {
    return aOrder == Qt::AscendingOrder ? aLeftFirst : aRightFirst;
}

// Sorts the rows with a value before the rows without one (zero), in both orders; rows with
// values by the value.
template <class T> bool valuesFirst(T aLeft, T aRight, Qt::SortOrder aOrder, bool aLeftLess) {
    const bool left = aLeft != 0;
    const bool right = aRight != 0;
    if (left && right)
        return aLeftLess;
    if (!left && !right)
        return false;
    return firstInBothOrders(left, right, aOrder);
}

bool caseInsensitiveLess(const QString &aLeft, const QString &aRight) {
    return QString::compare(aLeft, aRight, Qt::CaseInsensitive) < 0;
}

struct TRowObject {
    TMyXmlBase *object = nullptr;
    TConnection *connection = nullptr;
    TGroup *group = nullptr;
};

// The object of a column-0 index, typed; straight from the row item where the model has one.
TRowObject rowObject(const QModelIndex &aIndex) {
    if (const TAbRowItem *item = TAbRowItem::of(aIndex))
        return {item->object(), item->connection(), item->group()};
    TRowObject row;
    row.object = AbViewRoles::objectOf(aIndex);
    row.connection = TConnection::toConnection(static_cast<void *>(row.object));
    row.group = row.connection ? nullptr : TGroup::toGroup(static_cast<void *>(row.object));
    return row;
}

} // namespace

TMyItemsTreeSortFilterProxyModel::TMyItemsTreeSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent) {}

TMyItemsTreeSortFilterProxyModel::~TMyItemsTreeSortFilterProxyModel() = default;

void TMyItemsTreeSortFilterProxyModel::announceCellsChanged(const QVector<QModelIndex> &aSourceCells) {
    QVector<QModelIndex> cells;
    cells.reserve(aSourceCells.size());
    for (const QModelIndex &source : aSourceCells) {
        const QModelIndex proxy = mapFromSource(source);
        if (proxy.isValid())
            cells.append(proxy);
    }
    // The rows of one parent share the proxy's internal id.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex &aLeft, const QModelIndex &aRight) {
        if (aLeft.internalId() != aRight.internalId())
            return aLeft.internalId() < aRight.internalId();
        if (aLeft.row() != aRight.row())
            return aLeft.row() < aRight.row();
        return aLeft.column() < aRight.column();
    });
    for (const QModelIndex &cell : qAsConst(cells))
        emit dataChanged(cell, cell);
}

bool TMyItemsTreeSortFilterProxyModel::filterAcceptsRow(int, const QModelIndex &) const {
    return true;
}

bool TMyItemsTreeSortFilterProxyModel::lessThan(const QModelIndex &source_left,
                                                const QModelIndex &source_right) const {
    if (source_left.column() != source_right.column())
        return false;
    const int column = source_left.column();
    const QModelIndex left = source_left.sibling(source_left.row(), 0);
    const QModelIndex right = source_right.sibling(source_right.row(), 0);
    if (left.row() < 0 || left.column() < 0 || right.row() < 0 || right.column() < 0)
        return true;
    if (!left.model() || !right.model())
        return true;

    const TRowObject l = rowObject(left);
    const TRowObject r = rowObject(right);
    if (!l.object)
        return false;
    if (!r.object)
        return true;

    const Qt::SortOrder order = sortOrder();
    TConnection *leftConnection = l.connection;
    TConnection *rightConnection = r.connection;
    TGroup *leftGroup = l.group;
    TGroup *rightGroup = r.group;

    // Folders, the up row and roots stay above connections in both orders.
    if (leftConnection && rightGroup)
        return firstInBothOrders(false, true, order);
    if (leftGroup && rightConnection)
        return firstInBothOrders(true, false, order);
    if (leftGroup && rightGroup)
        return groupLessThan(*leftGroup, *rightGroup, column);
    if (leftConnection && rightConnection)
        return connectionLessThan(*leftConnection, *rightConnection, column, order);
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}

bool TMyItemsTreeSortFilterProxyModel::groupLessThan(const TGroup &aLeft, const TGroup &aRight,
                                                     int aColumn) const {
    const Qt::SortOrder order = sortOrder();
    const bool leftPlain = aLeft.fKind == TGroup::KindNormal;
    const bool rightPlain = aRight.fKind == TGroup::KindNormal;

    if (aLeft.fKind == TGroup::KindRoot && aRight.fKind == TGroup::KindRoot) {
        // The built-in book first in both orders; the others in book order, reversed when
        // descending.
        const bool leftBuiltIn = isBuiltInRoot(aLeft);
        const bool rightBuiltIn = isBuiltInRoot(aRight);
        if (leftBuiltIn != rightBuiltIn)
            return firstInBothOrders(leftBuiltIn, rightBuiltIn, order);
        return aLeft.fPosition < aRight.fPosition;
    }
    if (!leftPlain || !rightPlain) {
        // The up row (and a root) above folders in both orders. Two of them are equal.
        if (!leftPlain && !rightPlain)
            return false;
        return firstInBothOrders(!leftPlain, !rightPlain, order);
    }

    const int c = logicalCompare(&aLeft, KeyCaption, aLeft.fCaption, &aRight, aRight.fCaption);
    // By title folders follow the order asked for; by any other column they stay A to Z.
    if (aColumn == ItemColumns::Title)
        return c < 0;
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
}

bool TMyItemsTreeSortFilterProxyModel::connectionLessThan(const TConnection &aLeft, const TConnection &aRight,
                                                          int aColumn, Qt::SortOrder aOrder) const {
    using namespace ItemColumns;
    switch (aColumn) {
    case Title:
        return logicalCompare(&aLeft, KeyCaption, aLeft.fCaption, &aRight, aRight.fCaption) < 0;
    case Address:
        return logicalCompare(&aLeft, KeyPeerHost, aLeft.fPeerHost, &aRight, aRight.fPeerHost) < 0;
    case OrvendelId:
        return caseInsensitiveLess(aLeft.fPeerId, aRight.fPeerId);
    case ConnectionType:
        return connectionTypeRank(aLeft) < connectionTypeRank(aRight);
    case Status:
        return statusRank(aLeft) < statusRank(aRight);
    case SortOrder:
        return valuesFirst(aLeft.fSortOrder, aRight.fSortOrder, aOrder, aLeft.fSortOrder < aRight.fSortOrder);
    case AutoLogon:
        return aLeft.fAutoLogin && !aRight.fAutoLogin;
    case LastIp:
        return logicalCompare(&aLeft, KeyPeerIp, aLeft.fPeerIP, &aRight, aRight.fPeerIP) < 0;
    case User:
        return caseInsensitiveLess(aLeft.fHostSystemInfo.fCurrentUserName, aRight.fHostSystemInfo.fCurrentUserName);
    case Version: {
        // The login thread writes the versions: read under each record's lock.
        const TConnection::TLastVersion left = aLeft.lastVersion();
        const TConnection::TLastVersion right = aRight.lastVersion();
        if (left.version != right.version)
            return left.version < right.version;
        return left.betaVersion < right.betaVersion;
    }
    case UpdateRequired:
        return valuesFirst(aLeft.lastVersion().version, aRight.lastVersion().version, aOrder,
                           needsUpdate(aLeft) && !needsUpdate(aRight));
    case Comment:
        return caseInsensitiveLess(aLeft.fComment, aRight.fComment);
    default: // Ping and unknown columns: no order
        return false;
    }
}

int TMyItemsTreeSortFilterProxyModel::logicalCompare(const void *aLeft, int aField, const QString &aLeftText,
                                                     const void *aRight, const QString &aRightText) const {
    // Room for both keys first, so that making the second cannot drop the first.
    if (fSortKeys.size() >= MaxSortKeys - 1)
        fSortKeys.clear();
    const QCollatorSortKey &left = sortKey(aLeft, aField, aLeftText);
    return left.compare(sortKey(aRight, aField, aRightText));
}

const QCollatorSortKey &TMyItemsTreeSortFilterProxyModel::sortKey(const void *aOwner, int aField,
                                                                 const QString &aText) const {
    auto it = fSortKeys.find(TKeyOwner(aOwner, aField));
    if (it == fSortKeys.end())
        it = fSortKeys.insert(TKeyOwner(aOwner, aField), TTextKey{aText, TCommonUtils::strLogicalSortKey(aText)});
    else if (it->text != aText) // a new caption, or another record at a freed one's address
        *it = TTextKey{aText, TCommonUtils::strLogicalSortKey(aText)};
    return it->key;
}
