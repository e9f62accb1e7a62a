#include "addressbook_ui/views/listmodelhelper.h"

#include "addressbook_ui/views/viewroles.h"

#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>


using AbViewRoles::ObjectRole;
using AbViewRoles::UidRole;

TDynamicSortPause::TDynamicSortPause(QSortFilterProxyModel *aProxy) : fProxy(aProxy) {
    if (fProxy) {
        fSavedDynamicSort = fProxy->dynamicSortFilter();
        fProxy->setDynamicSortFilter(false);
    }
}

TDynamicSortPause::~TDynamicSortPause() {
    if (fProxy)
        fProxy->setDynamicSortFilter(fSavedDynamicSort);
}

TListModelHelper::TListModelHelper(QStandardItemModel &aModel, QSortFilterProxyModel *aProxy)
    : fModel(aModel), fSortPause(aProxy) {}

TListModelHelper::~TListModelHelper() {
    insertWaitingRows();
    announceChangedRows();
}

TListModelHelper::TChildren &TListModelHelper::childrenOf(QStandardItem &aParent) {
    auto it = fChildren.find(&aParent);
    if (it != fChildren.end())
        return it.value();
    TChildren &children = fChildren[&aParent];
    const int rows = aParent.rowCount();
    children.byUid.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QStandardItem *item = aParent.child(row, 0);
        if (!item)
            continue;
        const QString uid = item->data(UidRole).toString();
        if (!children.byUid.contains(uid))
            children.byUid.insert(uid, item);
    }
    return children;
}

int TListModelHelper::getRowByUid(QStandardItem &aParent, const QString &aUid) {
    if (aParent.columnCount() == 0)
        return -1;
    TChildren &children = childrenOf(aParent);
    QStandardItem *item = children.byUid.value(aUid);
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
    QStandardItem *first = children.byUid.value(aUid);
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
        children.byUid.insert(aUid, first);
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

    first->setText(aText);
    first->setData(aUid, UidRole);
    if (aObject && first->data(ObjectRole).value<void *>() != aObject)
        first->setData(QVariant::fromValue(aObject), ObjectRole);
    fSeenItems.insert(first);
    return row;
}

void TListModelHelper::insertWaitingRows() {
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

void TListModelHelper::noteChangedRow(QStandardItem &aFirst) {
    if (fWaitingRows.contains(&aFirst) || !aFirst.model())
        return;
    QStandardItem *parent = aFirst.parent() ? aFirst.parent() : fModel.invisibleRootItem();
    fChangedRows[parent].append(aFirst.row());
}

void TListModelHelper::announceChangedRows() {
    for (auto it = fChangedRows.begin(); it != fChangedRows.end(); ++it) {
        QStandardItem *parent = it.key();
        QVector<int> &rows = it.value();
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        const QModelIndex parentIndex = parent == fModel.invisibleRootItem() ? QModelIndex() : parent->index();
        const int lastColumn = parent->columnCount() - 1;
        for (int i = 0; i < rows.size();) {
            int j = i + 1;
            while (j < rows.size() && rows.at(j) == rows.at(j - 1) + 1)
                ++j;
            emit fModel.dataChanged(fModel.index(rows.at(i), 0, parentIndex),
                                    fModel.index(rows.at(j - 1), lastColumn, parentIndex));
            i = j;
        }
    }
    fChangedRows.clear();
}

void TListModelHelper::clearRemovedItems() {
    insertWaitingRows();
    announceChangedRows();

    // Stale rows by parent. Rows below a stale row are not visited: they go with it.
    QHash<QStandardItem *, QVector<int>> stale;
    QVector<QStandardItem *> parents{fModel.invisibleRootItem()};
    {
        // Rows about to go need not announce that they let go of their objects.
        const QSignalBlocker quiet(&fModel);
        while (!parents.isEmpty()) {
            QStandardItem *parent = parents.takeLast();
            for (int row = parent->rowCount() - 1; row >= 0; --row) {
                QStandardItem *item = parent->child(row, 0);
                if (item && fSeenItems.contains(item)) {
                    if (item->hasChildren())
                        parents.append(item);
                    continue;
                }
                if (item)
                    item->setData(QVariant(), ObjectRole);
                stale[parent].append(row);
            }
        }
    }

    // From the bottom up, one removal per run of adjacent rows.
    for (auto it = stale.begin(); it != stale.end(); ++it) {
        QStandardItem *parent = it.key();
        const QVector<int> &rows = it.value(); // descending
        int i = 0;
        while (i < rows.size()) {
            int low = rows.at(i);
            int j = i + 1;
            while (j < rows.size() && rows.at(j) == low - 1)
                low = rows.at(j++);
            parent->removeRows(low, rows.at(i) - low + 1);
            i = j;
        }
    }
    fChildren.clear();
}
