#include "addressbook_ui/views/listmodelhelper.h"

#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "addressbook_ui/views/viewroles.h"
#include "foundation/util/slicedfree.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <functional>

using AbViewRoles::ObjectRole;
using AbViewRoles::UidRole;

namespace {

// Up to this many runs of adjacent rows under one parent are announced (or removed) one by one;
// more are announced over their whole span, or gathered and removed at once. Each notice costs a
// proxy and a view a walk over what it spans, so this bounds a pass at a few walks.
constexpr int MaxRunsOneByOne = 8;

// Rows whose folder trees go deeper than this are removed one by one and taken apart from below;
// shallower ones are left to the toolkit, whose removal and sort go down by recursion.
constexpr int ShallowDepth = 32;

// Whether rows lie more than aLevels levels below the item. A walk with a stack of its own that
// ends as soon as it finds them.
bool deeperThan(const QStandardItem &aItem, int aLevels) {
    QVector<QPair<const QStandardItem *, int>> pending{{&aItem, 0}};
    while (!pending.isEmpty()) {
        const auto [item, depth] = pending.takeLast();
        if (!item->hasChildren())
            continue;
        if (depth >= aLevels)
            return true;
        for (int row = 0; row < item->rowCount(); ++row) {
            if (const QStandardItem *child = item->child(row, 0))
                pending.append({child, depth + 1});
        }
    }
    return false;
}

// Frees the items of a row that is in no model (taken out of one), children before parents, so
// that no item is deleted with rows below it: the toolkit's deletion goes down by recursion and
// walks every child's rows again on the way.
void freeTakenRow(const QList<QStandardItem *> &aRow) {
    QVector<QStandardItem *> items; // parents before their children
    for (QStandardItem *item : aRow) {
        if (item)
            items.append(item);
    }
    for (int i = 0; i < items.size(); ++i) {
        const QStandardItem *item = items.at(i);
        for (int row = 0; row < item->rowCount(); ++row) {
            for (int column = 0; column < item->columnCount(); ++column) {
                if (QStandardItem *child = item->child(row, column))
                    items.append(child);
            }
        }
    }
    // From the last: an item's children have lost their own rows before it loses them.
    for (int i = items.size() - 1; i >= 0; --i) {
        QStandardItem *item = items.at(i);
        while (item->rowCount() > 0)
            qDeleteAll(item->takeRow(item->rowCount() - 1));
    }
    qDeleteAll(aRow);
}

// The runs of adjacent numbers in sorted, distinct rows (ascending or descending), as index
// ranges [first, end) into aRows.
QVector<QPair<int, int>> runsOf(const QVector<int> &aRows) {
    QVector<QPair<int, int>> runs;
    for (int i = 0; i < aRows.size();) {
        int j = i + 1;
        while (j < aRows.size() && qAbs(aRows.at(j) - aRows.at(j - 1)) == 1)
            ++j;
        runs.append({i, j});
        i = j;
    }
    return runs;
}

} // namespace

TDynamicSortPause::TDynamicSortPause(QSortFilterProxyModel *aProxy) : fProxy(aProxy) {}

void TDynamicSortPause::engage() {
    if (fEngaged)
        return;
    fEngaged = true;
    if (fProxy) {
        fSavedDynamicSort = fProxy->dynamicSortFilter();
        fProxy->setDynamicSortFilter(false);
    }
}

TDynamicSortPause::~TDynamicSortPause() {
    if (!fEngaged || !fProxy)
        return;
    // Switched back on, the proxy sorts every row: ranked beforehand, all at once.
    if (auto *ranking = qobject_cast<TMyItemsTreeSortFilterProxyModel *>(fProxy.data());
        ranking && fSavedDynamicSort)
        ranking->prepareFullSort();
    fProxy->setDynamicSortFilter(fSavedDynamicSort);
}

TListModelHelper::TListModelHelper(QStandardItemModel &aModel, QSortFilterProxyModel *aProxy)
    : fModel(aModel), fOwnSortPause(aProxy), fSortPause(fOwnSortPause) {}

TListModelHelper::TListModelHelper(QStandardItemModel &aModel, TDynamicSortPause &aSortPause)
    : fModel(aModel), fOwnSortPause(nullptr), fSortPause(aSortPause) {}

TListModelHelper::~TListModelHelper() {
    flush();
    if (fSpent)
        fSpent->add(fChildren);
}

void TListModelHelper::flush() {
    insertWaitingRows();
    announceChangedRows();
}

TListModelHelper::TChildren &TListModelHelper::childrenOf(QStandardItem &aParent) {
    auto it = fChildren.find(&aParent);
    if (it != fChildren.end())
        return it.value();
    TChildren &children = fChildren[&aParent];
    const int rows = aParent.rowCount();
    if (rows > 1)
        children.byUid.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QStandardItem *item = aParent.child(row, 0);
        if (!item)
            continue;
        const QString uid = item->data(UidRole).toString();
        children.add(uid, item);
    }
    return children;
}

int TListModelHelper::getRowByUid(QStandardItem &aParent, const QString &aUid) {
    if (aParent.columnCount() == 0)
        return -1;
    TChildren &children = childrenOf(aParent);
    QStandardItem *item = children.find(aUid);
    if (!item)
        return -1;
    if (fWaitingRows.contains(item))
        return aParent.rowCount() + children.waiting.indexOf(item);
    return item->row();
}

QList<QStandardItem *> TListModelHelper::addOrGetRow(const QString &aUid, const QString &aText, void *aObject,
                                                     QStandardItem *aParent) {
    QStandardItem *parent = aParent ? aParent : fModel.invisibleRootItem();
    TChildren &children = childrenOf(*parent);
    QList<QStandardItem *> row;
    QStandardItem *first = children.find(aUid);
    const bool found = first != nullptr;
    if (first && fWaitingRows.contains(first)) {
        row = fWaitingRows.value(first);
    } else if (first) {
        const int r = first->row();
        for (int column = 0; column < parent->columnCount(); ++column)
            row.append(parent->child(r, column));
    } else {
        const int columns = qMax(1, fModel.columnCount());
        first = new TAbRowItem;
        row.append(first);
        for (int column = 1; column < columns; ++column) {
            auto *item = new QStandardItem;
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            row.append(item);
        }
        children.add(aUid, first);
        if (parent->model()) {
            // A parent in the model: the row joins it with the others at the end of the pass.
            if (children.waiting.isEmpty())
                fParentsWaiting.append(parent);
            children.waiting.append(first);
            fWaitingRows.insert(first, row);
        } else {
            // A parent that is itself new: nothing is watching it yet.
            parent->appendRow(row);
        }
    }

    // A row already in the model changes quietly and is announced with the others at the end.
    bool changed = false;
    {
        const QSignalBlocker quiet(first->model());
        if (first->text() != aText) {
            first->setText(aText);
            changed = true;
        }
        // A row found by its uid has it already.
        if (!found) {
            first->setData(aUid, UidRole);
            changed = true;
        }
        if (aObject && first->data(ObjectRole).value<void *>() != aObject) {
            first->setData(QVariant::fromValue(aObject), ObjectRole);
            changed = true;
        }
    }
    if (changed)
        noteChangedRow(*first);
    fSeenItems.append(first);
    return row;
}

void TListModelHelper::insertWaitingRows() {
    if (!fParentsWaiting.isEmpty())
        fSortPause.engage();
    for (QStandardItem *parent : qAsConst(fParentsWaiting)) {
        TChildren &children = fChildren[parent];
        const QList<QStandardItem *> waiting = children.waiting;
        children.waiting.clear();
        if (waiting.isEmpty())
            continue;
        int columns = parent->columnCount();
        for (QStandardItem *first : waiting)
            columns = qMax(columns, fWaitingRows.value(first).size());
        if (parent->columnCount() < columns)
            parent->setColumnCount(columns);
        const int firstRow = parent->rowCount();
        // One insertion of empty rows, the items put in while the model is quiet, then one
        // change notice for the whole block: proxies and views hear of the rows once instead
        // of once per row and cell.
        parent->insertRows(firstRow, waiting.size());
        {
            const QSignalBlocker quiet(&fModel);
            for (int i = 0; i < waiting.size(); ++i) {
                const QList<QStandardItem *> row = fWaitingRows.take(waiting.at(i));
                for (int column = 0; column < row.size(); ++column)
                    parent->setChild(firstRow + i, column, row.at(column));
            }
        }
        const QModelIndex parentIndex = parent == fModel.invisibleRootItem() ? QModelIndex() : parent->index();
        emit fModel.dataChanged(fModel.index(firstRow, 0, parentIndex),
                                fModel.index(firstRow + waiting.size() - 1, columns - 1, parentIndex));
    }
    fParentsWaiting.clear();
}

void TListModelHelper::noteChangedRow(QStandardItem &aItem) {
    // Rows waiting to join, and rows below them, are in no model yet.
    if (!aItem.model())
        return;
    QStandardItem *parent = aItem.parent() ? aItem.parent() : fModel.invisibleRootItem();
    fChangedRows[parent].append(aItem.row());
}

bool TListModelHelper::showsIcon(const QStandardItem &aItem, const QIcon &aIcon) {
    return aItem.data(Qt::DecorationRole).value<QIcon>().cacheKey() == aIcon.cacheKey();
}

void TListModelHelper::setIcon(QStandardItem &aItem, const QIcon &aIcon) {
    // An icon set again would announce a change for nothing.
    if (showsIcon(aItem, aIcon))
        return;
    {
        const QSignalBlocker quiet(aItem.model());
        aItem.setIcon(aIcon);
    }
    noteChangedRow(aItem);
}

void TListModelHelper::announceChangedRows() {
    if (!fChangedRows.isEmpty())
        fSortPause.engage();
    for (auto it = fChangedRows.begin(); it != fChangedRows.end(); ++it) {
        QStandardItem *parent = it.key();
        QVector<int> &rows = it.value();
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        const QModelIndex parentIndex = parent == fModel.invisibleRootItem() ? QModelIndex() : parent->index();
        const int lastColumn = parent->columnCount() - 1;
        auto announce = [&](int aFirst, int aLast) {
            emit fModel.dataChanged(fModel.index(aFirst, 0, parentIndex),
                                    fModel.index(aLast, lastColumn, parentIndex));
        };
        const QVector<QPair<int, int>> runs = runsOf(rows);
        if (runs.size() > MaxRunsOneByOne) {
            announce(rows.first(), rows.last());
            continue;
        }
        for (const auto &run : runs)
            announce(rows.at(run.first), rows.at(run.second - 1));
    }
    fChangedRows.clear();
}

void TListModelHelper::removeRows(QStandardItem &aParent, const QVector<int> &aRows) {
    // From the bottom up: a row over a deep folder tree is taken out on its own and taken apart,
    // after the shallow rows below it went together.
    QVector<int> shallow;
    for (int row : aRows) {
        const QStandardItem *item = aParent.child(row, 0);
        if (!item || !deeperThan(*item, ShallowDepth)) {
            shallow.append(row);
            continue;
        }
        removeShallowRows(aParent, shallow);
        shallow.clear();
        freeTakenRow(aParent.takeRow(row));
    }
    removeShallowRows(aParent, shallow);
}

void TListModelHelper::removeRowsOf(QStandardItem &aParent, QVector<int> aRows) {
    std::sort(aRows.begin(), aRows.end(), std::greater<int>());
    aRows.erase(std::unique(aRows.begin(), aRows.end()), aRows.end());
    removeRows(aParent, aRows);
}

void TListModelHelper::removeAllRows(QStandardItemModel &aModel) {
    QStandardItem *root = aModel.invisibleRootItem();
    while (root->rowCount() > 0)
        freeTakenRow(root->takeRow(root->rowCount() - 1));
}

void TListModelHelper::removeShallowRows(QStandardItem &aParent, const QVector<int> &aRows) {
    if (aRows.isEmpty())
        return;
    const QVector<QPair<int, int>> runs = runsOf(aRows);
    // Many runs: the leaving rows are gathered at the parent's end by one reordering of its
    // rows (a layout change, in which the other rows keep their order), then removed at once.
    // Only rows this helper made know how to sort that way, and the toolkit sorts the rows
    // below them too, by recursion: not over a deep folder tree.
    bool gather = runs.size() > MaxRunsOneByOne;
    for (int row = 0; gather && row < aParent.rowCount(); ++row) {
        const QStandardItem *item = aParent.child(row, 0);
        gather = !item || item->type() == TAbRowItem::Type;
    }
    gather = gather && !deeperThan(aParent, ShallowDepth);
    if (!gather) {
        for (const auto &run : runs) // from the bottom up
            aParent.removeRows(aRows.at(run.second - 1), run.second - run.first);
        return;
    }
    for (int row : aRows) {
        if (auto *item = static_cast<TAbRowItem *>(aParent.child(row, 0)))
            item->setLeaving(true);
    }
    aParent.sortChildren(0);
    aParent.removeRows(aParent.rowCount() - aRows.size(), aRows.size());
}

void TListModelHelper::clearRemovedItems() {
    clearRemovedItems(-1);
}

bool TListModelHelper::clearRemovedItems(int aBudgetMs) {
    QElapsedTimer clock;
    clock.start();
    if (!fSweeping) {
        insertWaitingRows();
        announceChangedRows();
        std::sort(fSeenItems.begin(), fSeenItems.end(), std::less<QStandardItem *>());
        fSweepRows = {{fModel.invisibleRootItem(), fModel.invisibleRootItem()->rowCount() - 1}};
        fStaleRows.clear();
        fSweeping = true;
    }
    const auto seen = [this](QStandardItem *aItem) {
        return std::binary_search(fSeenItems.cbegin(), fSeenItems.cend(), aItem,
                                  std::less<QStandardItem *>());
    };
    // Stale rows by parent, each parent's from the bottom up. Rows below a stale row are not
    // visited: they go with it. The clock is read every few rows.
    constexpr int RowsPerLook = 256;
    int count = 0;
    while (!fSweepRows.isEmpty()) {
        QPair<QStandardItem *, int> &next = fSweepRows.last();
        if (next.second < 0) {
            fSweepRows.removeLast();
            continue;
        }
        QStandardItem *parent = next.first;
        const int row = next.second--;
        QStandardItem *item = parent->child(row, 0);
        if (item && seen(item)) {
            if (item->hasChildren())
                fSweepRows.append({item, item->rowCount() - 1});
        } else {
            fStaleRows[parent].append(row);
        }
        if (aBudgetMs >= 0 && ++count % RowsPerLook == 0 && clock.elapsed() >= aBudgetMs)
            return false;
    }
    fSweeping = false;
    removeStaleRows(fStaleRows);
    fStaleRows.clear();
    if (fSpent)
        fSpent->add(fChildren);
    fChildren.clear();
    return true;
}

void TListModelHelper::removeRowsOf(QStandardItemModel &aModel, QSortFilterProxyModel *aProxy,
                                    const std::function<bool(const TMyXmlBase *)> &aLeaving) {
    TListModelHelper helper(aModel, aProxy);
    helper.removeRowsExcept(
        [&aLeaving](QStandardItem *aItem) { return !aItem || !aLeaving(AbViewRoles::objectOf(aItem)); });
}

void TListModelHelper::removeRowsExcept(const std::function<bool(QStandardItem *)> &aKeep) {
    // Stale rows by parent. Rows below a stale row are not visited: they go with it.
    QHash<QStandardItem *, QVector<int>> stale;
    QVector<QStandardItem *> parents{fModel.invisibleRootItem()};
    while (!parents.isEmpty()) {
        QStandardItem *parent = parents.takeLast();
        for (int row = parent->rowCount() - 1; row >= 0; --row) {
            QStandardItem *item = parent->child(row, 0);
            if (aKeep(item)) {
                if (item && item->hasChildren())
                    parents.append(item);
                continue;
            }
            stale[parent].append(row);
        }
    }
    removeStaleRows(stale);
}

void TListModelHelper::removeStaleRows(const QHash<QStandardItem *, QVector<int>> &aStale) {
    {
        // Rows about to go need not announce that they let go of their objects.
        const QSignalBlocker quiet(&fModel);
        for (auto it = aStale.cbegin(); it != aStale.cend(); ++it) {
            for (int row : it.value()) {
                if (QStandardItem *item = it.key()->child(row, 0))
                    item->setData(QVariant(), ObjectRole);
            }
        }
    }
    if (!aStale.isEmpty())
        fSortPause.engage();
    for (auto it = aStale.cbegin(); it != aStale.cend(); ++it)
        removeRows(*it.key(), it.value());
}
