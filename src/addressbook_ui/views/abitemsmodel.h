#pragma once

#include "addressbook_ui/views/abdragdrop.h"
#include "foundation/util/commonutils.h"

#include <QAbstractItemModel>
#include <QCollatorSortKey>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QAbstractItemView;
class TAddressBookUiController;
class TConnection;
class TGroup;
class TMyXmlBase;

// The model of the items tree: the current folder's up row, subfolders and connections, one flat
// row each, in the 13 columns of the items tree. A row keeps only what it stands for (the record
// and its uid); every cell reads its text and icon from the record when the tree asks for it, so a
// row costs a few dozen bytes however many columns it has, and a folder of tens of thousands of
// connections is shown without making tens of thousands of texts first. The tree shows it through
// a sort proxy (TMyItemsTreeSortFilterProxyModel), which reads the records for its order.
//
// A row never refers to a record that may have been freed while it is shown: the rows of records
// that leave the store are taken out in the same turn (removeRowsOf, the one place that finds a
// record's row), and a sync pass decides which rows stay by comparing pointers and the uid the row
// keeps, never by following a pointer of a row that goes. Texts are made from records only while
// their rows are in the model.
//
// Rows come and go in few notices: a pass that changes few rows inserts, removes and re-sorts
// them one by one; one that changes many (a folder changed, a server's content) resets the model,
// and the rows that stay keep the selection and the current row. GUI thread only.
class TAbItemsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // A row a sync pass wants.
    struct TRowSpec {
        TMyXmlBase *object = nullptr; // a TConnection, a plain TGroup, or the manager's up item
        QString bookId;               // the record's book; empty for the up row
        QString runtimeId;            // the record's runtime id; the current folder's for the up row
        bool up = false;
        // The record typed, when the caller knows it (else it is found from the object).
        TConnection *connection = nullptr;
        TGroup *group = nullptr;
    };

    // The state of a row that its icon and status cell show, and the text of the sorted column as
    // the proxy last ordered the row by: what a refresh compares to tell what changed.
    struct TRowChange {
        bool icon = false;   // column 0's icon
        bool status = false; // the status cell (text or tip)
        bool sorted = false; // the sorted column's text: the row may move
    };

    // More changes than this in one pass reset the model instead of going one by one: each
    // single change costs the proxy and the tree a walk over the folder.
    static constexpr int MaxChangesOneByOne = 64;

    // aParent: the items tree (its selection is kept across a reset) or null.
    TAbItemsModel(TAddressBookUiController &aController, QObject *aParent);
    ~TAbItemsModel() override;

    // ---- rows ----

    // Makes the rows those of aWanted, in that order for new rows (rows that stay keep their
    // place). A row stays when its record and uid are the same; rows of records that go are
    // removed without their records being looked at. Rows that stay and may have moved in the
    // order are announced; aRestyled gets those (of a pass that went row by row) whose icon or
    // status changed without the order changing. Returns whether the rows changed.
    bool syncRows(const QVector<TRowSpec> &aWanted, QVector<int> *aRestyled = nullptr);
    // The row of the record, or -1. O(1).
    int rowOf(const void *aObject) const;
    QModelIndex indexOf(const void *aObject, int aColumn = 0) const;
    // The record of a row (null for a row out of range).
    TMyXmlBase *objectAt(int aRow) const;
    TConnection *connectionAt(int aRow) const;
    TGroup *groupAt(int aRow) const;
    // The uid of a row: book id, "_" and runtime id; "arrow_up_" and the folder's id for the up row.
    QString uidAt(int aRow) const;
    // Removes the rows of these records at once (records leaving the store); returns how many.
    int removeRowsOf(const QSet<const void *> &aObjects);
    // The same for the rows whose record the predicate picks (it is given the pointer only,
    // which it must not follow: the record may be on its way out).
    int removeRowsWhere(const std::function<bool(const TMyXmlBase *)> &aLeaving);

    // Takes the row's record as it is now into what the row remembers of it; says what changed.
    TRowChange refreshRow(int aRow);
    // Tells the proxy and the tree that these rows changed in every column (their order too).
    void announceRows(const QVector<int> &aRows);

    // ---- the order (for the sort proxy) ----

    // The column the proxy sorts by (-1: none): rows remember that column's text from now on.
    void setSortedColumn(int aColumn);
    int sortedColumn() const { return fSortedColumn; }
    // The natural-order key of a text of a row, and a text folded for comparison without regard to
    // case the way QString::compare folds it; one of each is kept per row (the field its last sort
    // asked for), with the text it was made of. Both only touch that row's own keys: a sort of
    // many rows may ask for different rows on several threads at once (aMaker then being the
    // calling thread's).
    const QCollatorSortKey &naturalKey(int aRow, int aField, const QString &aText) const;
    const QCollatorSortKey &naturalKey(int aRow, int aField, const QString &aText,
                                       const TCommonUtils::TLogicalSortKeyMaker &aMaker) const;
    const QVector<uint> &foldedText(int aRow, int aField, const QString &aText) const;

    // ---- columns ----

    // Columns come and go as in a standard item model; the header texts are kept per column.
    void setColumnCount(int aColumns);
    // No rows, no columns, no header texts (the main window's column reset).
    void clear();

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Edit role on column 0 only: a caption that is blank after trimming is refused; otherwise
    // the text becomes the caption of the row's connection or folder as typed, and itemRenamed
    // follows.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    // The view removes the rows of a move's source itself.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // The drop target of an index (see TAbDragDrop::getDropTargetIds).
    bool getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const;
    TAbDragDrop &dragDrop() { return fDragDrop; }

signals:
    void itemRenamed(QModelIndex aIndex);

private:
    // One key of each kind per row: a sort that goes back and forth between the title and another
    // column makes no key twice.
    struct TSortCache {
        int naturalField = -1;
        QString naturalText;
        std::optional<QCollatorSortKey> key;
        int foldedField = -1;
        QString foldedText;
        QVector<uint> folded;
    };
    struct TRow {
        TMyXmlBase *object = nullptr;
        TConnection *connection = nullptr;
        TGroup *group = nullptr;
        QString bookId;
        QString runtimeId;
        bool up = false;
        quint8 icon = 0;
        quint8 status = 0;
        QString sortedText;
        mutable std::unique_ptr<TSortCache> cache;
    };

    TRow makeRow(const TRowSpec &aSpec);
    // A row that goes leaves its keys for a row of the same record later (a folder shown again):
    // kept by the record's address, never followed; a key is used only for the very text it was
    // made of, so a record that takes a freed one's address makes its own.
    void keepKeys(TRow &aRow);
    static bool sameRow(const TRow &aRow, const TRowSpec &aSpec);
    // The icon and status a connection's row shows now.
    static quint8 iconOf(const TConnection &aConnection);
    static quint8 statusOf(const TConnection &aConnection);
    QString sortedTextOf(const TRow &aRow) const;
    TSortCache &cacheOf(int aRow) const;
    void indexRows() const;
    // Removes rows (ascending numbers) by runs, from the bottom up.
    void removeRowNumbers(const QVector<int> &aRows);
    // Replaces every row at once, keeping the tree's selection and current row where their
    // records stay.
    void resetRows(std::vector<TRow> &&aRows);

    TAddressBookUiController &fController;
    QPointer<QAbstractItemView> fView;
    TAbDragDrop fDragDrop;
    std::vector<TRow> fRows;
    mutable QHash<const void *, int> fRowOfObject;
    mutable bool fRowIndexValid = false;
    int fColumns = 0;
    QVector<QMap<int, QVariant>> fHeaders;
    int fSortedColumn = -1;
    std::unordered_map<const void *, std::unique_ptr<TSortCache>> fKeptKeys;
    // Past this many the kept keys are let go.
    static constexpr size_t MaxKeptKeys = 100000;
};
