/*
 * Keeps a flat, childless list of address-book rows (connections, folders and an up row), each
 * holding its record pointer, ids, the icon and status last seen and the text it is sorted by.
 * syncRows reconciles the rows with a wanted list: it keeps matching rows, appends new ones and
 * removes stale ones one by one, or replaces them all in one reset when the changes are many. A
 * record-to-row hash is rebuilt lazily after any removal or reset. Each row's sort cache survives
 * its row's removal in fKeptKeys, so a row made again for the same record reuses it. Drag and drop
 * go to TAbDragDrop.
 */
#include "addressbook_ui/views/abitemsmodel.h"

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/debuglog.h"
#include "foundation/widgets/iconlib.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QItemSelectionModel>

#include <algorithm>
#include <memory>

namespace {

QIcon libraryIcon(int aName) {
    // When no icon library is set globally, the default library serves; the icon returned is
    // dereferenced, so getIcon must yield one.
    TIconLib *lib = GlobalViewer::IconLib ? GlobalViewer::IconLib : GlobalViewer::defaultIconLib();
    return *lib->getIcon(TIconLib::IconName(aName));
}

// Status cell choices (text and tip), in the order the status text is chosen.
enum TStatus : quint8 { LoggedOn, Reconnecting, Online, OfflineById, OfflineDirect };

// The runs of adjacent numbers in ascending, distinct rows, as index ranges [first, end).
QVector<QPair<int, int>> runsOf(const QVector<int> &aRows) {
    // Expects ascending, distinct rows; for example {2,3,4,7,9,10} gives the index ranges [0,3),
    // [3,4) and [4,6).
    QVector<QPair<int, int>> runs;
    for (int i = 0; i < aRows.size();) {
        int j = i + 1;
        while (j < aRows.size() && aRows.at(j) == aRows.at(j - 1) + 1)
            ++j;
        runs.append({i, j});
        i = j;
    }
    return runs;
}

// The case folding of QString::compare without regard to case: each code unit folded, a low
// surrogate together with the high one before it.
QVector<uint> foldForCompare(const QString &aText) {
    // The result has one entry per code unit: a high surrogate is folded on its own, then the
    // following low surrogate's entry is the whole code point folded.
    QVector<uint> folded;
    folded.reserve(aText.size());
    uint last = 0;
    for (const QChar c : aText) {
        uint ucs4 = c.unicode();
        if (QChar::isLowSurrogate(ucs4) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(ushort(last), ushort(ucs4));
        last = c.unicode();
        folded.append(QChar::toCaseFolded(ucs4));
    }
    return folded;
}

} // namespace

// fView is the parent only when that parent is a view, else null; false tells the drag-and-drop
// helper this is the items tree, whose empty area is a drop target.
TAbItemsModel::TAbItemsModel(TAddressBookUiController &aController, QObject *aParent)
    : QAbstractItemModel(aParent), fController(aController),
      fView(qobject_cast<QAbstractItemView *>(aParent)), fDragDrop(aController, false, *this) {}

TAbItemsModel::~TAbItemsModel() = default;

// ---- rows ----

quint8 TAbItemsModel::iconOf(const TConnection &aConnection) {
    // Narrowed to a byte so it can be stored in the row and compared in refreshRow.
    return quint8(TAddressBookUiController::connectionIcon(aConnection));
}

quint8 TAbItemsModel::statusOf(const TConnection &aConnection) {
    // Rank 0 is logged on, or reconnecting while any reconnecting window is counted; rank 1 is
    // online; any other rank is offline, by id or direct as the connection's flag says.
    switch (ItemColumns::statusRank(aConnection)) {
    case 0:
        return aConnection.fReconnectingWindows > 0 ? Reconnecting : LoggedOn;
    case 1:
        return Online;
    default:
        return aConnection.fUseOrvendelId ? OfflineById : OfflineDirect;
    }
}

QString TAbItemsModel::sortedTextOf(const TRow &aRow) const {
    // The up row sorts with empty text. Connections sort by the sorted column's cell and get empty
    // text while no column is sorted (fSortedColumn below 0).
    if (aRow.group)
        return aRow.up ? QString() : aRow.group->fCaption; // folders go by caption in every column
    if (aRow.connection && fSortedColumn >= 0)
        return TAddressBookUiController::cellText(*aRow.connection, fSortedColumn);
    return QString();
}

void TAbItemsModel::keepKeys(TRow &aRow) {
    // Only a row with both a cache and a record is kept. When the store reaches MaxKeptKeys it is
    // emptied first, which bounds its size at the cost of every kept cache.
    if (!aRow.cache || !aRow.object)
        return;
    if (fKeptKeys.size() >= MaxKeptKeys)
        fKeptKeys.clear();
    fKeptKeys[aRow.object] = std::move(aRow.cache);
}

TAbItemsModel::TRow TAbItemsModel::makeRow(const TRowSpec &aSpec) {
    // Reuses and takes out the sort cache kept for this record, if any.
    TRow row;
    const auto kept = fKeptKeys.find(aSpec.object);
    if (kept != fKeptKeys.end()) {
        row.cache = std::move(kept->second);
        fKeptKeys.erase(kept);
    }
    row.object = aSpec.object;
    if (aSpec.connection || aSpec.group) {
        row.connection = aSpec.connection;
        row.group = aSpec.group;
    } else {
        // Without an explicit connection or group, the record is tried as a connection, then as a
        // group; the up row never resolves to a connection.
        row.connection = aSpec.up ? nullptr : TConnection::toConnection(static_cast<void *>(aSpec.object));
        row.group = row.connection ? nullptr : TGroup::toGroup(static_cast<void *>(aSpec.object));
    }
    row.bookId = aSpec.bookId;
    row.runtimeId = aSpec.runtimeId;
    row.up = aSpec.up;
    if (row.connection) {
        row.icon = iconOf(*row.connection);
        row.status = statusOf(*row.connection);
    }
    row.sortedText = sortedTextOf(row);
    return row;
}

bool TAbItemsModel::sameRow(const TRow &aRow, const TRowSpec &aSpec) {
    // A row is kept by syncRows only when record, up flag, runtime id and book id all match; any
    // difference makes the old row stale and a new one is added.
    return aRow.object == aSpec.object && aRow.up == aSpec.up && aRow.runtimeId == aSpec.runtimeId &&
           aRow.bookId == aSpec.bookId;
}

void TAbItemsModel::indexRows() const {
    // Maps each record to its row number; the flag stays set until a removal or reset clears it.
    fRowOfObject.clear();
    fRowOfObject.reserve(int(fRows.size()));
    for (int row = 0; row < int(fRows.size()); ++row)
        fRowOfObject.insert(fRows[row].object, row);
    fRowIndexValid = true;
}

int TAbItemsModel::rowOf(const void *aObject) const {
    // A null record is never looked up; the hash is rebuilt here when a removal or reset
    // invalidated it.
    if (!aObject)
        return -1;
    if (!fRowIndexValid)
        indexRows();
    return fRowOfObject.value(aObject, -1);
}

QModelIndex TAbItemsModel::indexOf(const void *aObject, int aColumn) const {
    const int row = rowOf(aObject);
    return row < 0 ? QModelIndex() : index(row, aColumn);
}

TMyXmlBase *TAbItemsModel::objectAt(int aRow) const {
    return aRow >= 0 && aRow < int(fRows.size()) ? fRows[aRow].object : nullptr;
}

TConnection *TAbItemsModel::connectionAt(int aRow) const {
    return aRow >= 0 && aRow < int(fRows.size()) ? fRows[aRow].connection : nullptr;
}

TGroup *TAbItemsModel::groupAt(int aRow) const {
    return aRow >= 0 && aRow < int(fRows.size()) ? fRows[aRow].group : nullptr;
}

QString TAbItemsModel::uidAt(int aRow) const {
    // The up row's uid is "arrow_up_" plus its runtime id; others join book and runtime id, e.g.
    // book "b1" and id "42" give "b1_42".
    if (aRow < 0 || aRow >= int(fRows.size()))
        return QString();
    const TRow &row = fRows[aRow];
    return row.up ? QStringLiteral("arrow_up_") + row.runtimeId
                  : row.bookId + QLatin1Char('_') + row.runtimeId;
}

// Returns false when nothing changed. Moved rows are announced with dataChanged so a sorting proxy
// places them again; rows whose only change is icon or status are just appended to aRestyled, in
// their final row numbers, for the caller to repaint.
bool TAbItemsModel::syncRows(const QVector<TRowSpec> &aWanted, QVector<int> *aRestyled) {
    if (!fRowIndexValid)
        indexRows();
    const int count = int(fRows.size());
    QVector<bool> kept(count, false);
    QVector<int> keptRows;
    QVector<const TRowSpec *> added;
    QVector<int> moved;    // kept rows whose sorted text changed
    QVector<int> restyled; // kept rows whose icon or status changed
    for (const TRowSpec &spec : aWanted) {
        const int row = fRowOfObject.value(spec.object, -1);
        // A second spec for a record already claimed (kept.at(row)) is added as a new row, as is
        // any spec whose row differs.
        if (row < 0 || kept.at(row) || !sameRow(fRows[row], spec)) {
            added.append(&spec);
            continue;
        }
        kept[row] = true;
        keptRows.append(row);
        const TRowChange change = refreshRow(row);
        if (change.sorted)
            moved.append(row);
        else if (change.icon || change.status)
            restyled.append(row);
    }
    QVector<int> stale;
    for (int row = 0; row < count; ++row) {
        if (!kept.at(row))
            stale.append(row);
    }
    if (stale.isEmpty() && added.isEmpty() && moved.isEmpty() && restyled.isEmpty())
        return false;

    // Many changes: all rows at once, in one sort of the proxy; the rows that stay keep their
    // order, the new ones follow.
    if (keptRows.isEmpty() || stale.size() > MaxChangesOneByOne || added.size() > MaxChangesOneByOne ||
        moved.size() > MaxChangesOneByOne) {
        std::vector<TRow> rows;
        rows.reserve(size_t(keptRows.size() + added.size()));
        // Kept rows keep their old relative order even when aWanted lists them differently.
        std::sort(keptRows.begin(), keptRows.end());
        for (int row : qAsConst(keptRows))
            rows.push_back(std::move(fRows[row]));
        for (const TRowSpec *spec : qAsConst(added))
            rows.push_back(makeRow(*spec));
        resetRows(std::move(rows));
        return true;
    }

    // Few: one by one. Rows whose records went first (no record of theirs is looked at).
    removeRowNumbers(stale);
    if (!added.isEmpty()) {
        // New rows are appended after the kept ones; ordering is left to the proxy.
        const int first = int(fRows.size());
        beginInsertRows(QModelIndex(), first, first + added.size() - 1);
        for (const TRowSpec *spec : qAsConst(added)) {
            fRows.push_back(makeRow(*spec));
            // After a removal the hash is already marked invalid and is rebuilt at the next
            // lookup; without one these inserts keep it current.
            fRowOfObject.insert(spec->object, int(fRows.size()) - 1);
        }
        endInsertRows();
    }
    // Kept rows' numbers after the removals.
    auto shifted = [&stale](int aRow) {
        // Subtracts the stale rows below aRow; e.g. stale {1,4} turns old row 6 into 4.
        return aRow - int(std::lower_bound(stale.begin(), stale.end(), aRow) - stale.begin());
    };
    QVector<int> announced;
    for (int row : qAsConst(moved))
        announced.append(shifted(row));
    announceRows(announced);
    if (aRestyled) {
        for (int row : qAsConst(restyled))
            aRestyled->append(shifted(row));
    }
    return true;
}

// aRows must be ascending and distinct. Runs are removed from the last to the first so the numbers
// of the earlier runs still hold; {2,3,7} removes row 7, then rows 2 to 3.
void TAbItemsModel::removeRowNumbers(const QVector<int> &aRows) {
    if (aRows.isEmpty())
        return;
    const QVector<QPair<int, int>> runs = runsOf(aRows);
    for (int i = runs.size() - 1; i >= 0; --i) {
        const int first = aRows.at(runs.at(i).first);
        const int last = aRows.at(runs.at(i).second - 1);
        beginRemoveRows(QModelIndex(), first, last);
        for (int row = first; row <= last; ++row)
            keepKeys(fRows[size_t(row)]);
        fRows.erase(fRows.begin() + first, fRows.begin() + last + 1);
        fRowIndexValid = false;
        endRemoveRows();
    }
}

// Returns how many rows were removed.
int TAbItemsModel::removeRowsOf(const QSet<const void *> &aObjects) {
    return removeRowsWhere([&aObjects](const TMyXmlBase *aObject) { return aObjects.contains(aObject); });
}

// More than MaxChangesOneByOne leaving rows turn into one reset with the rest in their order;
// fewer are removed run by run. Returns the count removed.
int TAbItemsModel::removeRowsWhere(const std::function<bool(const TMyXmlBase *)> &aLeaving) {
    QVector<int> rows;
    for (int row = 0; row < int(fRows.size()); ++row) {
        if (aLeaving(fRows[row].object))
            rows.append(row);
    }
    if (rows.size() > MaxChangesOneByOne) {
        std::vector<TRow> left;
        left.reserve(fRows.size() - size_t(rows.size()));
        int next = 0;
        for (int row = 0; row < int(fRows.size()); ++row) {
            // rows is ascending, so one cursor walks it alongside the row numbers.
            if (next < rows.size() && rows.at(next) == row)
                ++next;
            else
                left.push_back(std::move(fRows[row]));
        }
        resetRows(std::move(left));
    } else {
        removeRowNumbers(rows);
    }
    return rows.size();
}

// Replaces every row in one model reset while keeping, by record, the view's selection and current
// row for records still present in aRows.
void TAbItemsModel::resetRows(std::vector<TRow> &&aRows) {
    // What the tree shows selected and current, by record, where the record keeps its row.
    QItemSelectionModel *selection = fView ? fView->selectionModel() : nullptr;
    // Nothing selected and no current row: nothing to restore.
    if (selection && !selection->hasSelection() && !selection->currentIndex().isValid())
        selection = nullptr;
    QSet<const void *> staying;
    if (selection) {
        for (const TRow &row : aRows)
            staying.insert(row.object);
    }
    auto *proxy = fView ? qobject_cast<QAbstractProxyModel *>(fView->model()) : nullptr;
    // Selection indexes belong to the proxy when the view shows this model through one, so they
    // are mapped back before row lookup.
    auto sourceOf = [&](const QModelIndex &aIndex) {
        return proxy && aIndex.model() == proxy ? proxy->mapToSource(aIndex) : aIndex;
    };
    QVector<const void *> selected;
    const void *current = nullptr;
    // Only a view showing this model, directly or as a proxy's source, has selections to carry
    // over.
    if (selection && (fView->model() == this || (proxy && proxy->sourceModel() == this))) {
        for (const QModelIndex &index : selection->selectedRows(0)) {
            const void *object = objectAt(sourceOf(index).row());
            if (staying.contains(object))
                selected.append(object);
        }
        current = objectAt(sourceOf(selection->currentIndex()).row());
        if (!staying.contains(current))
            current = nullptr;
    } else {
        selection = nullptr;
    }

    beginResetModel();
    for (TRow &row : fRows)
        keepKeys(row); // the rows that go (those that stay were moved out)
    fRows = std::move(aRows);
    fRowIndexValid = false;
    endResetModel();

    if (!selection || (selected.isEmpty() && !current))
        return;
    auto viewIndex = [&](const void *aObject) {
        const QModelIndex source = indexOf(aObject);
        return proxy ? proxy->mapFromSource(source) : source;
    };
    QItemSelection restored;
    for (const void *object : qAsConst(selected)) {
        const QModelIndex index = viewIndex(object);
        if (index.isValid())
            restored.select(index, index);
    }
    const QModelIndex currentIndex = current ? viewIndex(current) : QModelIndex();
    // NoUpdate keeps setting the current index from changing the selection; the rows are selected
    // in the next step.
    if (currentIndex.isValid())
        selection->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    selection->select(restored, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (currentIndex.isValid())
        fView->scrollTo(currentIndex, QAbstractItemView::EnsureVisible);
}

// Out-of-range rows report no change. Icon and status are looked at only for connections; sorted
// text for every row.
TAbItemsModel::TRowChange TAbItemsModel::refreshRow(int aRow) {
    TRowChange change;
    if (aRow < 0 || aRow >= int(fRows.size()))
        return change;
    TRow &row = fRows[aRow];
    if (row.connection) {
        const quint8 icon = iconOf(*row.connection);
        const quint8 status = statusOf(*row.connection);
        change.icon = icon != row.icon;
        change.status = status != row.status;
        row.icon = icon;
        row.status = status;
    }
    QString sorted = sortedTextOf(row);
    if (sorted != row.sortedText) {
        change.sorted = true;
        row.sortedText = std::move(sorted);
    }
    return change;
}

void TAbItemsModel::announceRows(const QVector<int> &aRows) {
    // With no columns there are no valid indexes to announce. Sorting and removing duplicates lets
    // each run of adjacent rows go out as one dataChanged across all columns.
    if (aRows.isEmpty() || fColumns == 0)
        return;
    QVector<int> rows = aRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const auto &run : runsOf(rows))
        emit dataChanged(index(rows.at(run.first), 0), index(rows.at(run.second - 1), fColumns - 1));
}

// ---- the order ----

void TAbItemsModel::setSortedColumn(int aColumn) {
    // Recomputes every row's sorted text without emitting anything; the caller decides how the
    // view re-sorts.
    if (aColumn == fSortedColumn)
        return;
    fSortedColumn = aColumn;
    for (TRow &row : fRows)
        row.sortedText = sortedTextOf(row);
}

TAbItemsModel::TSortCache &TAbItemsModel::cacheOf(int aRow) const {
    // aRow must be a valid row; it is not checked. The cache is created at first use.
    const TRow &row = fRows[size_t(aRow)];
    if (!row.cache)
        row.cache = std::make_unique<TSortCache>();
    return *row.cache;
}

namespace {

// The text a cache was made for: most often the very string it was made from (shared), which
// needs no comparison of characters.
bool sameText(const QString &aCached, const QString &aText) {
    // isSharedWith is a pointer test, so text taken from the same string skips the character
    // comparison.
    return aCached.isSharedWith(aText) || aCached == aText;
}

} // namespace

const QCollatorSortKey &TAbItemsModel::naturalKey(int aRow, int aField, const QString &aText) const {
    // Uses a default key maker.
    return naturalKey(aRow, aField, aText, TCommonUtils::TLogicalSortKeyMaker());
}

const QCollatorSortKey &TAbItemsModel::naturalKey(int aRow, int aField, const QString &aText,
                                                  const TCommonUtils::TLogicalSortKeyMaker &aMaker) const {
    // One key per row: a new key is made when none exists or the field or text differs, so
    // alternating fields for the same row remake it each time. The returned reference is replaced
    // by such a remake.
    TSortCache &cache = cacheOf(aRow);
    if (!cache.key || cache.naturalField != aField || !sameText(cache.naturalText, aText)) {
        cache.naturalField = aField;
        cache.naturalText = aText;
        cache.key.emplace(aMaker.key(aText));
    }
    return *cache.key;
}

const QVector<uint> &TAbItemsModel::foldedText(int aRow, int aField, const QString &aText) const {
    // Same per-row caching as naturalKey, keyed by field and text.
    TSortCache &cache = cacheOf(aRow);
    if (cache.foldedField != aField || !sameText(cache.foldedText, aText)) {
        cache.foldedField = aField;
        cache.foldedText = aText;
        cache.folded = foldForCompare(aText);
    }
    return cache.folded;
}

// ---- columns ----

void TAbItemsModel::setColumnCount(int aColumns) {
    // Negative counts act as zero. Resizing fHeaders keeps the roles of the columns that stay.
    aColumns = qMax(0, aColumns);
    if (aColumns > fColumns) {
        beginInsertColumns(QModelIndex(), fColumns, aColumns - 1);
        fColumns = aColumns;
        fHeaders.resize(aColumns);
        endInsertColumns();
    } else if (aColumns < fColumns) {
        beginRemoveColumns(QModelIndex(), aColumns, fColumns - 1);
        fColumns = aColumns;
        fHeaders.resize(aColumns);
        endRemoveColumns();
    }
}

void TAbItemsModel::clear() {
    // Rows and their caches go without keepKeys, so nothing of them is kept for later rows;
    // fKeptKeys itself is left as it is.
    beginResetModel();
    fRows.clear();
    fRowIndexValid = false;
    fColumns = 0;
    fHeaders.clear();
    endResetModel();
}

// ---- QAbstractItemModel ----

QModelIndex TAbItemsModel::index(int row, int column, const QModelIndex &parent) const {
    // Flat list: only top-level indexes within the rows and columns are valid.
    if (parent.isValid() || row < 0 || column < 0 || row >= int(fRows.size()) || column >= fColumns)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex TAbItemsModel::parent(const QModelIndex &) const {
    return QModelIndex();
}

QModelIndex TAbItemsModel::sibling(int row, int column, const QModelIndex &idx) const {
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int TAbItemsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(fRows.size());
}

int TAbItemsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : fColumns;
}

bool TAbItemsModel::hasChildren(const QModelIndex &parent) const {
    return !parent.isValid() && !fRows.empty() && fColumns > 0;
}

QVariant TAbItemsModel::data(const QModelIndex &index, int role) const {
    // Indexes of other models are refused. Column 0 answers uid, record and icon for every row;
    // connections give cell text and tip in every column; folders show their caption in column 0
    // only; the up row shows no text.
    if (!index.isValid() || index.model() != this || index.row() >= int(fRows.size()))
        return QVariant();
    const TRow &row = fRows[size_t(index.row())];
    const int column = index.column();
    if (column == 0) {
        switch (role) {
        case AbViewRoles::UidRole:
            return uidAt(index.row());
        case AbViewRoles::ObjectRole:
            return AbViewRoles::objectVariant(row.object);
        case Qt::DecorationRole:
            if (row.connection)
                return libraryIcon(iconOf(*row.connection));
            return libraryIcon(row.up ? TIconLib::IconArrowUp : TIconLib::IconFolder);
        default:
            break;
        }
    }
    if (row.connection) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return TAddressBookUiController::cellText(*row.connection, column);
        if (role == Qt::ToolTipRole) {
            const QString tip = TAddressBookUiController::cellToolTip(*row.connection, column);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        return QVariant();
    }
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
        return row.group && !row.up ? row.group->fCaption : QString();
    return QVariant();
}

bool TAbItemsModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    // Only an edit of column 0 with a caption that is not blank once trimmed is taken; the caption
    // itself is stored untrimmed.
    if (role != Qt::EditRole || !index.isValid() || index.model() != this)
        return false;
    if (index.column() != 0)
        return false;
    const QString caption = value.toString();
    if (caption.trimmed().isEmpty())
        return false;
    TRow &row = fRows[size_t(index.row())];
    // The editor may have been open while the book began to load again or to take its
    // server's content: the rename then waits for the user to try again.
    const QString bookId = row.connection         ? row.connection->fAbId
                           : row.group && !row.up ? row.group->fAbId
                                                  : QString();
    // A book that is loading or taking its server's content refuses the rename; booksReady shows
    // the user why.
    if (!bookId.isEmpty() && !fDragDrop.booksReady({bookId}))
        return false;
    if (row.connection) {
        // Under the record's lock, as every write of a shared record; the book is marked too.
        row.connection->editStoredKeys([&caption](TConnection &c) {
            c.fCaption = caption;
            return true;
        });
    } else if (row.group && !row.up) {
        row.group->fCaption = caption;
    } else {
        // The up row cannot be renamed.
        return false;
    }
    // The new caption may change the sort order, hence sorted text first and dataChanged across
    // the whole row.
    row.sortedText = sortedTextOf(row);
    emit dataChanged(index.sibling(index.row(), 0), index.sibling(index.row(), fColumns - 1));
    emit itemRenamed(index);
    return true;
}

Qt::ItemFlags TAbItemsModel::flags(const QModelIndex &index) const {
    // The empty area takes drops only; they land on the current folder.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled; // the empty area: the current folder
    if (index.model() != this || index.row() >= int(fRows.size()))
        return Qt::NoItemFlags;
    // Only column 0 carries the record for drag and drop and editing; other columns are just
    // selectable.
    if (index.column() > 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled |
                          Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
    // The up row may be dragged or dropped on, but never edited.
    if (!fRows[size_t(index.row())].up)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant TAbItemsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections out of range fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= fColumns)
        return QAbstractItemModel::headerData(section, orientation, role);
    // Display and edit are one text, as in a standard item.
    const int key = role == Qt::EditRole ? Qt::DisplayRole : role;
    const QMap<int, QVariant> &roles = fHeaders.at(section);
    if (roles.contains(key))
        return roles.value(key);
    return QAbstractItemModel::headerData(section, orientation, role);
}

bool TAbItemsModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= fColumns)
        return false;
    // Display and edit are one text, as in a standard item.
    fHeaders[section][role == Qt::EditRole ? Qt::DisplayRole : role] = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}

// Both copy and move drops are offered; TAbDragDrop decides per drop.
Qt::DropActions TAbItemsModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList TAbItemsModel::mimeTypes() const {
    return {TAddressBookUiController::MimeType};
}

QMimeData *TAbItemsModel::mimeData(const QModelIndexList &indexes) const {
    return fDragDrop.mimeData(indexes);
}

// The row argument is ignored: the target is the parent index, as getDropTargetIds reads it.
bool TAbItemsModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                    const QModelIndex &parent) const {
    return fDragDrop.canDropMimeData(data, action, parent);
}

bool TAbItemsModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int column,
                                 const QModelIndex &parent) {
    return fDragDrop.dropMimeData(data, action, column, parent);
}

bool TAbItemsModel::getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const {
    return fDragDrop.getDropTargetIds(aTarget, aBookId, aGroupId);
}

// Removes one contiguous range of top-level rows, keeping their sort caches for records that come
// back.
bool TAbItemsModel::removeRows(int row, int count, const QModelIndex &parent) {
    qCDebug(lcKvzDebug) << "TAbStandardItemModel::removeRows";
    qCDebug(lcKvzDebug) << parent.data().toString();
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(fRows.size()))
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    for (int i = row; i < row + count; ++i)
        keepKeys(fRows[size_t(i)]);
    fRows.erase(fRows.begin() + row, fRows.begin() + row + count);
    fRowIndexValid = false;
    endRemoveRows();
    return true;
}
