/*
 * Orders the rows of an address-book view's source model, filtering none: records are compared by
 * rules that keep folders, the up row and book roots above connections and sort connections by the
 * chosen column. A full sort first ranks every row, through rankRows for the flat items model or
 * rankTree for a tree of standard items. Each row's keys are made on several cores, ranksOf sorts
 * the rows once, and lessThan then only compares ranks. Signals from the source model clear the
 * ranks, and lessThan falls back to sideOf and sidesLessThan. Text keys are cached per row in the
 * items model, or else in fSortKeys by record and field.
 */
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"

#include "addressbook_ui/views/abitemsmodel.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/parallelsort.h"

#include <QStandardItemModel>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// A root counts as the built-in one when its address book id is the general book's; groupLessThan
// puts that root first in both orders.
bool isBuiltInRoot(const TGroup &aGroup) {
    return aGroup.fAbId == TAddressBook::GeneralAddressBookId;
}

// Ascending: a before b. Descending: what must still come first in the list is "less" the
// other way round, since the toolkit then asks lessThan(b, a).
bool firstInBothOrders(bool aLeftFirst, bool aRightFirst, Qt::SortOrder aOrder) {
    // Example: L must be first. Ascending, the toolkit asks lessThan(L, R) and gets aLeftFirst,
    // true. Descending, it asks lessThan(R, L): R is the left side, so the result is aRightFirst,
    // true, and the reversed sort still puts L first.
    return aOrder == Qt::AscendingOrder ? aLeftFirst : aRightFirst;
}

// Sorts the rows with a value before the rows without one (zero), in both orders; rows with
// values by the value.
template <class T> bool valuesFirst(T aLeft, T aRight, Qt::SortOrder aOrder, bool aLeftLess) {
    // Zero counts as no value. Example, ascending, 0 against 5: the result is
    // firstInBothOrders(false, true) = false, so 5 goes first. Descending, it returns true, and
    // the toolkit's reversal again puts 5 first. Two zeros are equal both ways.
    const bool left = aLeft != 0;
    const bool right = aRight != 0;
    if (left && right)
        return aLeftLess;
    if (!left && !right)
        return false;
    return firstInBothOrders(left, right, aOrder);
}

} // namespace

TMyItemsTreeSortFilterProxyModel::TMyItemsTreeSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent) {}

TMyItemsTreeSortFilterProxyModel::~TMyItemsTreeSortFilterProxyModel() = default;

void TMyItemsTreeSortFilterProxyModel::announceCellsChanged(const QVector<QModelIndex> &aSourceCells) {
    QVector<QModelIndex> cells;
    cells.reserve(aSourceCells.size());
    for (const QModelIndex &source : aSourceCells) {
        // A source cell the proxy has no row for maps to an invalid index and is skipped.
        const QModelIndex proxy = mapFromSource(source);
        if (proxy.isValid())
            cells.append(proxy);
    }
    // The rows of one parent share the proxy's internal id.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex &aLeft, const QModelIndex &aRight) {
        if (aLeft.internalId() != aRight.internalId())
            return aLeft.internalId() < aRight.internalId();
        // Within one parent, cells are then ordered by row and column, which is the order the rows
        // are shown in.
        if (aLeft.row() != aRight.row())
            return aLeft.row() < aRight.row();
        return aLeft.column() < aRight.column();
    });
    // Each notice covers a single cell, its top-left and bottom-right being the same index.
    for (const QModelIndex &cell : qAsConst(cells))
        emit dataChanged(cell, cell);
}

// Every source row is accepted.
bool TMyItemsTreeSortFilterProxyModel::filterAcceptsRow(int, const QModelIndex &) const {
    return true;
}

void TMyItemsTreeSortFilterProxyModel::setSourceModel(QAbstractItemModel *sourceModel) {
    // The previous source model's signals must stop clearing this proxy's ranks.
    for (const QMetaObject::Connection &connection : qAsConst(fSourceConnections))
        disconnect(connection);
    fSourceConnections.clear();
    // Null when the source is not the items model; sort and prepareFullSort then take the tree
    // path.
    fItems = qobject_cast<TAbItemsModel *>(sourceModel);
    // Ranks made over the previous source describe rows that are gone.
    fRanksValid = false;
    fTreeRanksValid = false;
    if (sourceModel) {
        // Connected before the base class's own handlers, so they run first: ranks go with any
        // change, and a reset of the items model (a folder shown) brings new ones for the sort
        // that follows it.
        auto forget = [this] {
            fRanksValid = false;
            fTreeRanksValid = false;
        };
        fSourceConnections = {connect(sourceModel, &QAbstractItemModel::rowsAboutToBeInserted, this, forget),
                              connect(sourceModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget),
                              connect(sourceModel, &QAbstractItemModel::rowsAboutToBeMoved, this, forget),
                              connect(sourceModel, &QAbstractItemModel::layoutAboutToBeChanged, this, forget),
                              connect(sourceModel, &QAbstractItemModel::modelAboutToBeReset, this, forget),
                              connect(sourceModel, &QAbstractItemModel::dataChanged, this, forget)};
    }
    // After a reset of the items model, its rows are ranked again for the current column and
    // order. If the proxy is unsorted, sortColumn() is negative and rankRows leaves the ranks
    // invalid.
    if (fItems)
        fSourceConnections.append(connect(fItems, &QAbstractItemModel::modelReset, this,
                                          [this] { rankRows(sortColumn(), sortOrder()); }));
    QSortFilterProxyModel::setSourceModel(sourceModel);
}

void TMyItemsTreeSortFilterProxyModel::sort(int column, Qt::SortOrder order) {
    // No items model: the tree ranks are built first, so the base sort's lessThan calls can read
    // them.
    if (!fItems) {
        rankTree(column, order);
        QSortFilterProxyModel::sort(column, order);
        return;
    }
    // Same column and order under dynamic sorting: the items model is not told again, no ranks are
    // rebuilt, and the call goes straight to the base class.
    if (dynamicSortFilter() && column == sortColumn() && order == sortOrder()) {
        QSortFilterProxyModel::sort(column, order);
        return;
    }
    fItems->setSortedColumn(column);
    // The ranks must exist before the base sort starts calling lessThan.
    rankRows(column, order);
    QSortFilterProxyModel::sort(column, order);
}

void TMyItemsTreeSortFilterProxyModel::resort() {
    // The ranks come first, then invalidate() has the base class redo its mapping and sort over
    // them.
    prepareFullSort();
    invalidate();
}

void TMyItemsTreeSortFilterProxyModel::prepareFullSort() {
    // The same choice between the flat path and the tree path as in sort.
    if (fItems)
        rankRows(sortColumn(), sortOrder());
    else
        rankTree(sortColumn(), sortOrder());
}

void TMyItemsTreeSortFilterProxyModel::rankRows(int aColumn, Qt::SortOrder aOrder) const {
    // Cleared first, so that any early return, a negative column included, leaves lessThan on the
    // rules.
    fRanksValid = false;
    if (!fItems || aColumn < 0)
        return;
    const int rows = fItems->rowCount();
    // Each row's record and keys looked up once, made where missing, on several cores (a key
    // takes about a microsecond, and a folder of 50,000 shown or sorted by a text needs one per
    // row; each row's keys are its own); then the rows sorted as lessThan would, and rows that
    // compare equal given equal ranks.
    QVector<TSide> sides(rows);
    // The rows are split into chunks of KeyChunkSize, and each chunk gets its own key maker. Every
    // thread writes only the sides of its own rows, which were sized beforehand.
    ParallelSort::forEachRange(rows, KeyChunkSize, [&](int aBegin, int aEnd) {
        const TCommonUtils::TLogicalSortKeyMaker maker;
        for (int row = aBegin; row < aEnd; ++row)
            sides[row] = preparedSide(row, aColumn, maker);
    });
    // The column and order are stored with the ranks, because lessThan uses them only when both
    // match the current sort.
    fRanks = ranksOf(sides, aColumn, aOrder);
    fRankColumn = aColumn;
    fRankOrder = aOrder;
    fRanksValid = true;
}

QVector<int> TMyItemsTreeSortFilterProxyModel::ranksOf(const QVector<TSide> &sides, int aColumn,
                                                       Qt::SortOrder aOrder) const {
    const int rows = sides.size();
    // Plain folders by caption: A to Z by title, else in the order asked for (groupLessThan).
    const bool foldersReversed = aColumn != ItemColumns::Title && aOrder == Qt::DescendingOrder;
    auto foldersLess = [&sides, foldersReversed](int a, int b) {
        const int c = sides.at(a).natural->compare(*sides.at(b).natural);
        return foldersReversed ? c > 0 : c < 0;
    };
    // Texts compared by key, the most common sorts, compared at once; the rest by the rules.
    auto less = [&](int a, int b) {
        const TSide &l = sides.at(a);
        const TSide &r = sides.at(b);
        // Two connections with keys of the same kind compare by that key alone; mixed kinds fall
        // through to the rules.
        if (l.connection && r.connection) {
            if (l.natural && r.natural)
                return l.natural->compare(*r.natural) < 0;
            if (l.folded && r.folded)
                return std::lexicographical_compare(l.folded->begin(), l.folded->end(), r.folded->begin(),
                                                    r.folded->end());
        }
        if (l.group && r.group && l.natural && r.natural)
            return foldersLess(a, b);
        return sidesLessThan(l, r, aColumn, aOrder);
    };
    // Rows that both have a key of the same kind compare by it alone, which only reads: those
    // are sorted on several cores (a folder of 50,000 connections, 50,000 folders side by side),
    // the other rows (the up row, roots, rows without a key) by the rules here, and the runs then
    // merged by the same order.
    QVector<int> byNatural;
    QVector<int> byFolded;
    QVector<int> folders;
    QVector<int> byRules;
    byNatural.reserve(rows);
    // Each row goes into exactly one of the four lists, chosen by which key it has.
    for (int row = 0; row < rows; ++row) {
        const TSide &side = sides.at(row);
        if (side.connection && side.natural)
            byNatural.append(row);
        else if (side.connection && side.folded)
            byFolded.append(row);
        else if (side.group && side.natural)
            folders.append(row);
        else
            byRules.append(row);
    }
    ParallelSort::sort(
        byNatural, [&sides](int a, int b) { return sides.at(a).natural->compare(*sides.at(b).natural) < 0; });
    ParallelSort::sort(byFolded, [&sides](int a, int b) {
        const QVector<uint> &l = *sides.at(a).folded;
        const QVector<uint> &r = *sides.at(b).folded;
        return std::lexicographical_compare(l.begin(), l.end(), r.begin(), r.end());
    });
    ParallelSort::sort(folders, foldersLess);
    // The rule-sorted rows may touch the model's records, so they are sorted on this thread.
    std::sort(byRules.begin(), byRules.end(), less);
    QVector<int> keyed(byNatural.size() + byFolded.size());
    // std::merge needs both inputs sorted by the same less. Inside each keyed list, less reduces
    // to the key comparison those lists were sorted by.
    std::merge(byNatural.cbegin(), byNatural.cend(), byFolded.cbegin(), byFolded.cend(), keyed.begin(), less);
    QVector<int> rest(folders.size() + byRules.size());
    std::merge(folders.cbegin(), folders.cend(), byRules.cbegin(), byRules.cend(), rest.begin(), less);
    QVector<int> order(rows);
    std::merge(keyed.cbegin(), keyed.cend(), rest.cbegin(), rest.cend(), order.begin(), less);
    QVector<int> ranks(rows);
    int rank = 0;
    // A rank grows only when the previous row is strictly less than the current one, so equal rows
    // share a rank. Example: captions a, a, b give ranks 0, 0, 1. Ranks are stored by the rows'
    // positions in sides.
    for (int i = 0; i < rows; ++i) {
        if (i > 0 && less(order.at(i - 1), order.at(i)))
            ++rank;
        ranks[order.at(i)] = rank;
    }
    return ranks;
}

void TMyItemsTreeSortFilterProxyModel::rankTree(int aColumn, Qt::SortOrder aOrder) const {
    // The cached parent lookup is cleared with the map, so that fLastRanks never points into
    // cleared ranks.
    fTreeRanksValid = false;
    fTreeRanks.clear();
    fLastRankedParent = nullptr;
    fLastRanks = nullptr;
    const auto *model = qobject_cast<const QStandardItemModel *>(sourceModel());
    // Only a QStandardItemModel source is ranked; for other sources lessThan uses the rules.
    if (!model || aColumn < 0)
        return;
    // Every parent's rows, a parent's together (from first[i] to first[i + 1]).
    QVector<const QStandardItem *> items;
    QVector<TSide> sides;
    QVector<int> first;
    QVector<const QStandardItem *> rankedParents;
    items.reserve(model->rowCount());
    sides.reserve(model->rowCount());
    // Depth-first walk with an explicit stack, starting at the invisible root.
    std::vector<const QStandardItem *> parents{model->invisibleRootItem()};
    while (!parents.empty()) {
        const QStandardItem *parent = parents.back();
        parents.pop_back();
        const int count = parent->rowCount();
        const int start = items.size();
        // With fewer than two rows there is nothing to order, but the children are still walked.
        bool ranked = count > 1;
        for (int row = 0; row < count; ++row) {
            const QStandardItem *child = parent->child(row, 0);
            // Children are pushed before the ranking checks, so an unranked parent's subfolders
            // are still ranked.
            if (child && child->hasChildren())
                parents.push_back(child);
            if (!ranked)
                continue;
            // One row that is not a record's row makes the whole parent unranked: its collected
            // rows are dropped below.
            if (!child || child->type() != TAbRowItem::Type) {
                ranked = false;
                continue;
            }
            const auto *item = static_cast<const TAbRowItem *>(child);
            TSide side;
            side.object = item->object();
            side.connection = item->connection();
            side.group = item->group();
            if (!side.object || !(side.connection || side.group)) {
                ranked = false;
                continue;
            }
            items.append(child);
            sides.append(side);
        }
        if (ranked) {
            // A ranked parent appended every row in order, so a row's offset from first[p] equals
            // its row number, which lessThan reads ranks by.
            first.append(start);
            rankedParents.append(parent);
        } else {
            items.resize(start);
            sides.resize(start);
        }
    }
    // A closing offset, so that first.at(p + 1) exists for the last parent.
    first.append(items.size());
    // The natural-order keys the rules compare, made at once on several cores.
    std::vector<std::optional<QCollatorSortKey>> keys(size_t(sides.size()));
    TSide *sideData = sides.data(); // detached here, on this thread
    // Each thread writes only the keys and sides at its own indexes.
    ParallelSort::forEachRange(sides.size(), KeyChunkSize, [&](int aBegin, int aEnd) {
        const TCommonUtils::TLogicalSortKeyMaker maker;
        int field = 0;
        for (int i = aBegin; i < aEnd; ++i) {
            if (const QString *text = naturalText(sideData[i], aColumn, field)) {
                keys[size_t(i)].emplace(maker.key(*text));
                sideData[i].natural = &*keys[size_t(i)];
            }
        }
    });
    fTreeRanks.reserve(rankedParents.size());
    for (int p = 0; p < rankedParents.size(); ++p)
        fTreeRanks.insert(rankedParents.at(p),
                          ranksOf(sides.mid(first.at(p), first.at(p + 1) - first.at(p)), aColumn, aOrder));
    fTreeRankColumn = aColumn;
    fTreeRankOrder = aOrder;
    fTreeRanksValid = true;
}

const QString *TMyItemsTreeSortFilterProxyModel::naturalText(const TSide &aSide, int aColumn, int &aField) {
    using namespace ItemColumns;
    aField = KeyCaption;
    // Only a plain folder has a text here. Roots and the up row get none and are compared by the
    // rules.
    if (aSide.group)
        return aSide.group->fKind == TGroup::KindNormal ? &aSide.group->fCaption : nullptr;
    if (!aSide.connection)
        return nullptr;
    // Of a connection's columns, only the title, address and last IP compare in natural order; the
    // others return null.
    switch (aColumn) {
    case Title:
        return &aSide.connection->fCaption;
    case Address:
        aField = KeyPeerHost;
        return &aSide.connection->fPeerHost;
    case LastIp:
        aField = KeyPeerIp;
        return &aSide.connection->fPeerIP;
    default:
        return nullptr;
    }
}

// Runs on worker threads, one row at a time, with that thread's key maker.
TMyItemsTreeSortFilterProxyModel::TSide
TMyItemsTreeSortFilterProxyModel::preparedSide(int aRow, int aColumn,
                                               const TCommonUtils::TLogicalSortKeyMaker &aMaker) const {
    using namespace ItemColumns;
    TSide side;
    side.row = aRow;
    side.object = fItems->objectAt(aRow);
    side.connection = fItems->connectionAt(aRow);
    side.group = fItems->groupAt(aRow);
    int field = 0;
    if (const QString *text = naturalText(side, aColumn, field)) {
        side.natural = &fItems->naturalKey(aRow, field, *text, aMaker);
    } else if (const TConnection *c = side.connection) {
        switch (aColumn) {
        case OrvendelId:
            side.folded = &fItems->foldedText(aRow, KeyPeerId, c->fPeerId);
            break;
        case User:
            side.folded = &fItems->foldedText(aRow, KeyUser, c->fHostSystemInfo.fCurrentUserName);
            break;
        case Comment:
            side.folded = &fItems->foldedText(aRow, KeyComment, c->fComment);
            break;
        default:
            break;
        }
    }
    return side;
}

TMyItemsTreeSortFilterProxyModel::TSide
TMyItemsTreeSortFilterProxyModel::sideOf(const QModelIndex &aIndex) const {
    TSide side;
    // From the items model, the row number is enough to read the records.
    if (fItems && aIndex.model() == fItems) {
        side.row = aIndex.row();
        side.object = fItems->objectAt(side.row);
        side.connection = fItems->connectionAt(side.row);
        side.group = fItems->groupAt(side.row);
        return side;
    }
    // For a tree item, the records come from the item itself. row stays -1 here and below, so the
    // key lookups use fSortKeys.
    if (const TAbRowItem *item = TAbRowItem::of(aIndex)) {
        side.object = item->object();
        side.connection = item->connection();
        side.group = item->group();
        return side;
    }
    side.object = AbViewRoles::objectOf(aIndex);
    side.connection = TConnection::toConnection(static_cast<void *>(side.object));
    // The object is tried as a connection first, then as a group.
    side.group = side.connection ? nullptr : TGroup::toGroup(static_cast<void *>(side.object));
    return side;
}

bool TMyItemsTreeSortFilterProxyModel::lessThan(const QModelIndex &source_left,
                                                const QModelIndex &source_right) const {
    // Cells of different columns are never ordered against each other.
    if (source_left.column() != source_right.column())
        return false;
    const int column = source_left.column();
    if (fItems && source_left.model() == fItems && source_right.model() == fItems) {
        // The items model's rows are flat: the row number finds the record.
        if (source_left.row() < 0 || source_right.row() < 0)
            return true;
        const int l = source_left.row();
        const int r = source_right.row();
        // A full sort goes by the ranks made for it.
        if (fRanksValid && column == fRankColumn && sortOrder() == fRankOrder && l < fRanks.size() &&
            r < fRanks.size())
            return fRanks.at(l) < fRanks.at(r);
        return sidesLessThan(sideOf(source_left), sideOf(source_right), column, sortOrder());
    }
    // The records sit on column 0, so both indexes are moved to that column of their rows.
    const QModelIndex left = source_left.sibling(source_left.row(), 0);
    const QModelIndex right = source_right.sibling(source_right.row(), 0);
    if (left.row() < 0 || left.column() < 0 || right.row() < 0 || right.column() < 0)
        return true;
    if (!left.model() || !right.model())
        return true;
    // A full sort of a tree goes by the ranks made for it (a tree of standard items: an index
    // carries its parent item).
    if (fTreeRanksValid && column == fTreeRankColumn && sortOrder() == fTreeRankOrder &&
        left.internalPointer() == right.internalPointer()) {
        const void *parent = left.internalPointer();
        // A sort compares one parent's rows at a time, so the lookup is repeated only when the
        // parent changes. fLastRanks is null for a parent that was not ranked.
        if (parent != fLastRankedParent) {
            const auto found = fTreeRanks.constFind(parent);
            fLastRankedParent = parent;
            fLastRanks = found == fTreeRanks.constEnd() ? nullptr : &found.value();
        }
        auto rankOf = [this](const QModelIndex &aIndex) {
            // A row beyond the stored ranks gets -1, which sends the pair to the rules.
            return aIndex.row() < fLastRanks->size() ? fLastRanks->at(aIndex.row()) : -1;
        };
        if (fLastRanks) {
            const int l = rankOf(left);
            const int r = rankOf(right);
            if (l >= 0 && r >= 0)
                return l < r;
        }
    }
    const TSide l = sideOf(left);
    const TSide r = sideOf(right);
    // An object that is neither a connection nor a folder: the base class's order.
    if (l.object && r.object && (!(l.connection || l.group) || !(r.connection || r.group)))
        return QSortFilterProxyModel::lessThan(source_left, source_right);
    return sidesLessThan(l, r, column, sortOrder());
}

bool TMyItemsTreeSortFilterProxyModel::sidesLessThan(const TSide &l, const TSide &r, int column,
                                                     Qt::SortOrder order) const {
    // A side without a record never sorts before anything; a record sorts before a side without
    // one.
    if (!l.object)
        return false;
    if (!r.object)
        return true;

    // Folders, the up row and roots stay above connections in both orders.
    if (l.connection && r.group)
        return firstInBothOrders(false, true, order);
    if (l.group && r.connection)
        return firstInBothOrders(true, false, order);
    if (l.group && r.group)
        return groupLessThan(l, r, column, order);
    if (l.connection && r.connection)
        return connectionLessThan(l, r, column, order);
    // Records that are neither connections nor folders compare equal.
    return false;
}

bool TMyItemsTreeSortFilterProxyModel::groupLessThan(const TSide &aLeftSide, const TSide &aRightSide,
                                                     int aColumn, Qt::SortOrder order) const {
    const TGroup &aLeft = *aLeftSide.group;
    const TGroup &aRight = *aRightSide.group;
    const bool leftPlain = aLeft.fKind == TGroup::KindNormal;
    const bool rightPlain = aRight.fKind == TGroup::KindNormal;

    if (aLeft.fKind == TGroup::KindRoot && aRight.fKind == TGroup::KindRoot) {
        // The built-in book first in both orders; the others in book order, reversed when
        // descending.
        const bool leftBuiltIn = isBuiltInRoot(aLeft);
        const bool rightBuiltIn = isBuiltInRoot(aRight);
        if (leftBuiltIn != rightBuiltIn)
            return firstInBothOrders(leftBuiltIn, rightBuiltIn, order);
        // Book position is compared as ascending; a descending sort reverses it through the
        // toolkit.
        return aLeft.fPosition < aRight.fPosition;
    }
    if (!leftPlain || !rightPlain) {
        // The up row (and a root) above folders in both orders. Two of them are equal.
        if (!leftPlain && !rightPlain)
            return false;
        return firstInBothOrders(!leftPlain, !rightPlain, order);
    }

    const int c = logicalCompare(aLeftSide, KeyCaption, aLeft.fCaption, aRightSide, aRight.fCaption);
    // By title folders follow the order asked for; by any other column they stay A to Z.
    if (aColumn == ItemColumns::Title)
        return c < 0;
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
}

// Wraps the records in sides with row -1 and no keys, so natural-order comparisons go through the
// fSortKeys cache by record address.
bool TMyItemsTreeSortFilterProxyModel::connectionLessThan(const TConnection &aLeft, const TConnection &aRight,
                                                          int aColumn, Qt::SortOrder aOrder) const {
    TSide left;
    left.object = const_cast<TConnection *>(&aLeft);
    left.connection = const_cast<TConnection *>(&aLeft);
    TSide right;
    right.object = const_cast<TConnection *>(&aRight);
    right.connection = const_cast<TConnection *>(&aRight);
    return connectionLessThan(left, right, aColumn, aOrder);
}

bool TMyItemsTreeSortFilterProxyModel::connectionLessThan(const TSide &l, const TSide &r, int aColumn,
                                                          Qt::SortOrder aOrder) const {
    using namespace ItemColumns;
    const TConnection &aLeft = *l.connection;
    const TConnection &aRight = *r.connection;
    switch (aColumn) {
    case Title:
        return logicalCompare(l, KeyCaption, aLeft.fCaption, r, aRight.fCaption) < 0;
    case Address:
        return logicalCompare(l, KeyPeerHost, aLeft.fPeerHost, r, aRight.fPeerHost) < 0;
    case OrvendelId:
        return caseInsensitiveLess(l, KeyPeerId, aLeft.fPeerId, r, aRight.fPeerId);
    case ConnectionType:
        return connectionTypeRank(aLeft) < connectionTypeRank(aRight);
    case Status:
        return statusRank(aLeft) < statusRank(aRight);
    case SortOrder:
        // Example: 3 against 0, ascending: only the left has a value, so firstInBothOrders(true,
        // false) returns true and 3 comes first.
        return valuesFirst(aLeft.fSortOrder, aRight.fSortOrder, aOrder, aLeft.fSortOrder < aRight.fSortOrder);
    case AutoLogon:
        // Only auto-logon before no auto-logon is less, so two equal flags compare equal both
        // ways.
        return aLeft.fAutoLogin && !aRight.fAutoLogin;
    case LastIp:
        return logicalCompare(l, KeyPeerIp, aLeft.fPeerIP, r, aRight.fPeerIP) < 0;
    case User:
        return caseInsensitiveLess(l, KeyUser, aLeft.fHostSystemInfo.fCurrentUserName, r,
                                   aRight.fHostSystemInfo.fCurrentUserName);
    case Version: {
        // The login thread writes the versions: read under each record's lock.
        const TConnection::TLastVersion left = aLeft.lastVersion();
        const TConnection::TLastVersion right = aRight.lastVersion();
        if (left.version != right.version)
            return left.version < right.version;
        return left.betaVersion < right.betaVersion;
    }
    case UpdateRequired:
        // Connections with a version come before those without one. Among those with a version,
        // the ones needing an update count as less.
        return valuesFirst(aLeft.lastVersion().version, aRight.lastVersion().version, aOrder,
                           needsUpdate(aLeft) && !needsUpdate(aRight));
    case Comment:
        return caseInsensitiveLess(l, KeyComment, aLeft.fComment, r, aRight.fComment);
    default: // Ping and unknown columns: no order
        return false;
    }
}

int TMyItemsTreeSortFilterProxyModel::logicalCompare(const TSide &aLeft, int aField, const QString &aLeftText,
                                                     const TSide &aRight, const QString &aRightText) const {
    // Keys prepared for a full sort first, then the items model's per-row keys, then the cache by
    // record.
    if (aLeft.natural && aRight.natural)
        return aLeft.natural->compare(*aRight.natural);
    if (aLeft.row >= 0 && aRight.row >= 0)
        return fItems->naturalKey(aLeft.row, aField, aLeftText)
            .compare(fItems->naturalKey(aRight.row, aField, aRightText));
    // Room for both keys first, so that making the second cannot drop the first.
    if (fSortKeys.size() >= MaxSortKeys - 1)
        fSortKeys.clear();
    const QCollatorSortKey &left = sortKey(aLeft.object, aField, aLeftText);
    return left.compare(sortKey(aRight.object, aField, aRightText));
}

bool TMyItemsTreeSortFilterProxyModel::caseInsensitiveLess(const TSide &aLeft, int aField,
                                                           const QString &aLeftText, const TSide &aRight,
                                                           const QString &aRightText) const {
    // Without an items-model row, both texts are compared directly.
    if (aLeft.row < 0 || aRight.row < 0)
        return QString::compare(aLeftText, aRightText, Qt::CaseInsensitive) < 0;
    const QVector<uint> &left =
        aLeft.folded ? *aLeft.folded : fItems->foldedText(aLeft.row, aField, aLeftText);
    const QVector<uint> &right =
        aRight.folded ? *aRight.folded : fItems->foldedText(aRight.row, aField, aRightText);
    // The folded texts are compared code by code, and a shorter prefix sorts first: ab before abc.
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

const QCollatorSortKey &TMyItemsTreeSortFilterProxyModel::sortKey(const void *aOwner, int aField,
                                                                 const QString &aText) const {
    // Cached by the owner's address and the field, so one record keeps a separate key per column.
    auto it = fSortKeys.find(TKeyOwner(aOwner, aField));
    if (it == fSortKeys.end())
        it = fSortKeys.insert(TKeyOwner(aOwner, aField), TTextKey{aText, TCommonUtils::strLogicalSortKey(aText)});
    else if (it->text != aText) // a new caption, or another record at a freed one's address
        *it = TTextKey{aText, TCommonUtils::strLogicalSortKey(aText)};
    // The stored text makes a changed caption, or another record at a reused address, get a new
    // key instead of a stale one.
    return it->key;
}
