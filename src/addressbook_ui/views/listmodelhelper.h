#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

class QIcon;
class TSlicedFree;
class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;
class TMyXmlBase;

// Switches a sort proxy's dynamic sorting off from the first change on (engage) until its end,
// then restores the setting it found, which sorts the proxy once. Many row changes then cost one
// sort instead of one move each, and a pass that changes nothing costs no sort at all. A null
// proxy, or one that is gone by the end, is left alone.
class TDynamicSortPause {
public:
    explicit TDynamicSortPause(QSortFilterProxyModel *aProxy);
    ~TDynamicSortPause();
    TDynamicSortPause(const TDynamicSortPause &) = delete;
    TDynamicSortPause &operator=(const TDynamicSortPause &) = delete;

    // Called before the model announces a change; the first call switches the sorting off.
    void engage();

private:
    QPointer<QSortFilterProxyModel> fProxy;
    bool fEngaged = false;
    bool fSavedDynamicSort = false;
};

// One sync pass of an address-book tree: finds rows by uid, creates the missing ones and, at the
// end, removes every row the pass did not ask for. Lives on the stack for exactly one pass; GUI
// thread only.
//
// Rows are matched by uid among the children of one parent through a hash, so a pass costs the
// same per row however many rows there are. New rows under a parent that is already in the model
// are built outside it and join it together, in one insertion per parent, when the pass ends (at
// clearRemovedItems or, failing that, the destructor): until then the items are the caller's to
// fill, and filling them costs no model signals. Rows under a new row join with it.
//
// Changes to rows already in the model are announced in few notices, and rows are removed in few
// removals, however they are spread: a sort proxy and a tree view walk every row a notice spans
// in their own order, where a run of adjacent rows can span the whole sorted list, so a notice
// per run would make a pass cost the square of the rows.
class TListModelHelper {
public:
    // With a proxy: its dynamic sorting is off from the pass's first change until the helper is
    // destroyed.
    TListModelHelper(QStandardItemModel &aModel, QSortFilterProxyModel *aProxy);
    // A pass whose changes pause the sorting that aSortPause (which must outlive the helper)
    // keeps off for longer: for a pass spread over turns of the event loop, whose rows are sorted
    // once at its very end.
    TListModelHelper(QStandardItemModel &aModel, TDynamicSortPause &aSortPause);
    // Inserts rows still waiting, then restores the proxy's dynamic sorting (which sorts it).
    virtual ~TListModelHelper();
    TListModelHelper(const TListModelHelper &) = delete;
    TListModelHelper &operator=(const TListModelHelper &) = delete;

    // The row of aParent's child whose column-0 uid equals aUid exactly (a row waiting to join
    // counts with the row it will get); -1 when there is none or the parent has no columns.
    int getRowByUid(QStandardItem &aParent, const QString &aUid);

    // The items of the row with that uid below aParent (null: the invisible root item), one per
    // column; a new row when there is none, with one item per column of the model (column 0
    // with the standard item's flags, the others only selectable and enabled), placed after the
    // parent's last row. Column 0 (a TAbRowItem) gets the text, the uid and, unless aObject is
    // null, the object. The row counts as seen.
    QList<QStandardItem *> addOrGetRow(const QString &aUid, const QString &aText, void *aObject,
                                       QStandardItem *aParent);
    // The same with a record as the object.
    QList<QStandardItem *> addOrGetRow(const QString &aUid, const QString &aText, TMyXmlBase *aObject,
                                       QStandardItem *aParent) {
        return addOrGetRow(aUid, aText, static_cast<void *>(aObject), aParent);
    }

    // The caller changed cells of the row of aItem (any item of a row in the model) without the
    // model announcing it; the pass announces it with the other changed rows at its end. Rows
    // waiting to join need no notice.
    void noteChangedRow(QStandardItem &aItem);
    // Sets the item's icon unless it shows that one already; a row in the model changes quietly
    // and is announced with the pass's other changes.
    void setIcon(QStandardItem &aItem, const QIcon &aIcon);
    // Whether the item shows that icon already.
    static bool showsIcon(const QStandardItem &aItem, const QIcon &aIcon);

    // Inserts the rows still waiting and announces the changed rows now, for a pass spread over
    // turns of the event loop: nothing waits between its turns.
    void flush();
    // What the pass keeps of each parent's rows goes to aSpent (which must outlive the helper)
    // instead of being freed at once, for a pass over a large tree that must not hold its turn.
    void freeInSlices(TSlicedFree &aSpent) { fSpent = &aSpent; }

    // Inserts the rows still waiting and announces the changed rows, then removes every row
    // that this pass did not return from addOrGetRow (rows inside a removed row go with it). A
    // removed row's object pointer is cleared first, so no item is left pointing at a record
    // that may be gone.
    void clearRemovedItems();
    // The same a part at a time, for a pass spread over turns of the event loop: goes over the
    // rows until aBudgetMs have passed (negative: to the end); true once the rows that go are
    // gone, all in the last call. Between calls no row may leave the model by other hands.
    bool clearRemovedItems(int aBudgetMs);

    // Removes, at once and without a sync pass, every row of the model (at any depth, with the
    // rows below it) whose object aLeaving picks; their object pointers are cleared first.
    // For records that leave the store in this turn. With a proxy, as the constructor.
    static void removeRowsOf(QStandardItemModel &aModel, QSortFilterProxyModel *aProxy,
                             const std::function<bool(const TMyXmlBase *)> &aLeaving);
    // Removes every row of the model. Rows over deep folder trees are taken apart from below:
    // the toolkit deletes an item's children by recursion, walking each child's rows again, which
    // for rows nested thousands deep overflows the stack and costs the square of the depth.
    static void removeAllRows(QStandardItemModel &aModel);
    // Removes those rows of aParent now, the same way (rows inside them go with them).
    static void removeRowsOf(QStandardItem &aParent, QVector<int> aRows);

private:
    // Removes the rows aKeep does not keep (null items included), in few removals per parent;
    // rows below a removed row are not visited.
    void removeRowsExcept(const std::function<bool(QStandardItem *)> &aKeep);
    // Removes those rows (by parent, each parent's in descending numbers), their objects cleared
    // first.
    void removeStaleRows(const QHash<QStandardItem *, QVector<int>> &aStale);
    struct TChildren {
        // The first child with each uid, waiting rows included: while there is one, kept as it
        // is (a chain of folders has one below each, and a hash for each would cost the pass
        // about as much as its rows), then in a hash.
        QString onlyUid;
        QStandardItem *only = nullptr;
        QHash<QString, QStandardItem *> byUid;

        QStandardItem *find(const QString &aUid) const {
            return byUid.isEmpty() ? (only && onlyUid == aUid ? only : nullptr) : byUid.value(aUid);
        }
        // Keeps the first child with the uid.
        void add(const QString &aUid, QStandardItem *aItem) {
            if (!only) {
                only = aItem;
                onlyUid = aUid;
                return;
            }
            if (byUid.isEmpty())
                byUid.insert(onlyUid, only);
            if (!byUid.contains(aUid))
                byUid.insert(aUid, aItem);
        }
        QList<QStandardItem *> waiting; // column 0 of new rows of a parent that is in the model
    };

    TChildren &childrenOf(QStandardItem &aParent);
    void insertWaitingRows();
    void announceChangedRows();
    // Removes the rows of aParent (descending numbers).
    static void removeRows(QStandardItem &aParent, const QVector<int> &aRows);
    // The same for rows whose folder trees are shallow enough for the toolkit's own removal.
    static void removeShallowRows(QStandardItem &aParent, const QVector<int> &aRows);

    QStandardItemModel &fModel;
    TDynamicSortPause fOwnSortPause;
    TDynamicSortPause &fSortPause; // fOwnSortPause, or the one of a longer pass
    // Column-0 items of the rows returned this pass; what clearRemovedItems keeps. (Rows are
    // kept as rows, not by uid: a folder the server moved elsewhere leaves no row behind at
    // its old place, although its uid was seen under the new one.)
    QVector<QStandardItem *> fSeenItems; // in no order, some more than once; sorted at the end
    QHash<QStandardItem *, TChildren> fChildren;
    QHash<QStandardItem *, QList<QStandardItem *>> fWaitingRows; // by column-0 item
    QVector<QStandardItem *> fParentsWaiting; // parents with waiting rows, in first-use order
    // clearRemovedItems under way: the parents still to go over, each with its next row (from the
    // bottom up), and the rows that go, by parent.
    TSlicedFree *fSpent = nullptr;
    bool fSweeping = false;
    QVector<QPair<QStandardItem *, int>> fSweepRows;
    QHash<QStandardItem *, QVector<int>> fStaleRows;
    QHash<QStandardItem *, QVector<int>> fChangedRows; // by parent item
};
