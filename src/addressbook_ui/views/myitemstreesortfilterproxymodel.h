#pragma once

#include "foundation/util/commonutils.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QPair>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVector>

class TAbItemsModel;
class TConnection;
class TGroup;
class TMyXmlBase;

// The sort proxy between each address-book model and its tree. Nothing is filtered. The order:
// the up row and folders above connections, book roots in book order with the built-in book
// first, folders by caption in natural order, and connections by the sorted column. The rules
// that must hold in both directions read the proxy's sort order to compensate for the toolkit
// asking lessThan(b, a) when it sorts descending.
//
// lessThan is a strict weak order in both directions (equal rows never compare less either
// way), as the toolkit's sort requires. A sort compares each row some dozens of times: over the
// items tree's own model (TAbItemsModel) lessThan reads the rows straight from it, and the keys
// of texts compared in natural order or without regard to case are made once per row and kept
// with the row. GUI thread only.
class TMyItemsTreeSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TMyItemsTreeSortFilterProxyModel(QObject *parent = nullptr);
    ~TMyItemsTreeSortFilterProxyModel() override;

    void setSourceModel(QAbstractItemModel *sourceModel) override;
    // The items model hears of the column first: its rows keep that column's text from then on.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Sorts every row again, in one pass (after changes to many rows' sorted column).
    void resort();
    // Ranks every row for a full sort about to follow (dynamic sorting switched back on after
    // a large fill): the sort then compares ranks.
    void prepareFullSort();

    // Whether connection aLeft sorts before aRight by the column (the table of the items tree's
    // columns); aOrder only matters to the columns that keep empty values last in both orders.
    bool connectionLessThan(const TConnection &aLeft, const TConnection &aRight, int aColumn,
                            Qt::SortOrder aOrder) const;

    // The cells of these source indexes changed in a way that changes neither the order (not
    // the sorted column's text; an icon) nor what is shown (nothing is filtered): the proxy
    // tells its watchers itself, a notice per cell, in the order the rows are shown. Through
    // the source model a change of many rows would come as one notice over their span, which
    // the toolkit's proxy passes on over the span of their rows as sorted (the tree repaints
    // all of its rows for it, seen or not), and which it takes as a possible change of order
    // when it spans the sorted column (it re-sorts every row spanned, moving each one in its
    // lists: a cost of the rows times the folder). A notice per cell costs the tree a repaint
    // of that cell, and only when it is seen; in the order shown, each finds its row next to
    // the last one's.
    void announceCellsChanged(const QVector<QModelIndex> &aSourceCells);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const override;

private:
    // One side of a comparison: a row's record, and where its keys are kept (the items model's
    // row, or the cache below by record).
    struct TSide {
        TMyXmlBase *object = nullptr;
        TConnection *connection = nullptr;
        TGroup *group = nullptr;
        int row = -1; // of fItems, or -1
        // The keys of the texts the sorted column compares, looked up beforehand (a full sort).
        const QCollatorSortKey *natural = nullptr;
        const QVector<uint> *folded = nullptr;
    };
    // The text the rules compare in natural order for the side in aColumn (a plain folder's
    // caption; a connection's title, address or last IP), with its key field; null for none.
    static const QString *naturalText(const TSide &aSide, int aColumn, int &aField);
    // Rows whose sides and keys one thread prepares at a time in a full sort.
    static constexpr int KeyChunkSize = 512;
    // aMaker: the calling thread's (preparedSide runs on several threads at once, a row each).
    TSide preparedSide(int aRow, int aColumn, const TCommonUtils::TLogicalSortKeyMaker &aMaker) const;
    // A full sort of the items model's rows: each row is ranked once, its records and keys read
    // once, and the toolkit's sort then compares ranks. The ranks hold until the model changes.
    void rankRows(int aColumn, Qt::SortOrder aOrder) const;
    // The same for a tree of standard items (the groups tree): the rows of each parent ranked
    // once, the keys of all of them made on several cores. A parent with a row that is not a
    // record's row is left to the rules, all of its rows.
    void rankTree(int aColumn, Qt::SortOrder aOrder) const;
    // The ranks of rows that compare by sidesLessThan alone, given their keys beforehand.
    QVector<int> ranksOf(const QVector<TSide> &aSides, int aColumn, Qt::SortOrder aOrder) const;
    TSide sideOf(const QModelIndex &aIndex) const;
    bool sidesLessThan(const TSide &aLeft, const TSide &aRight, int aColumn, Qt::SortOrder aOrder) const;
    bool groupLessThan(const TSide &aLeft, const TSide &aRight, int aColumn, Qt::SortOrder aOrder) const;
    bool connectionLessThan(const TSide &aLeft, const TSide &aRight, int aColumn, Qt::SortOrder aOrder) const;
    // TCommonUtils::strLogicalCompare through cached collation keys: a sort compares each text
    // many times, and a key compares far faster than the collator. Keys are kept with the items
    // model's rows, else by the record and field they belong to, with the text they were made of.
    enum TKeyField { KeyCaption, KeyPeerHost, KeyPeerIp, KeyPeerId, KeyUser, KeyComment };
    int logicalCompare(const TSide &aLeft, int aField, const QString &aLeftText, const TSide &aRight,
                       const QString &aRightText) const;
    // QString::compare without regard to case < 0, through folded texts kept with the items
    // model's rows.
    bool caseInsensitiveLess(const TSide &aLeft, int aField, const QString &aLeftText, const TSide &aRight,
                             const QString &aRightText) const;
    // The key stays valid until the cache is emptied (entries are never moved).
    const QCollatorSortKey &sortKey(const void *aOwner, int aField, const QString &aText) const;

    using TKeyOwner = QPair<const void *, int>;
    struct TTextKey {
        QString text;
        QCollatorSortKey key;
    };
    // Emptied when it grows past MaxSortKeys. It assumes the default locale stays as it was at
    // start-up.
    static constexpr int MaxSortKeys = 200000;
    mutable QHash<TKeyOwner, TTextKey> fSortKeys;
    TAbItemsModel *fItems = nullptr; // the source model, when it is the items model
    QVector<QMetaObject::Connection> fSourceConnections; // this proxy's own, to the source model
    mutable QVector<int> fRanks;     // by row of fItems
    mutable bool fRanksValid = false;
    mutable int fRankColumn = -1;
    mutable Qt::SortOrder fRankOrder = Qt::AscendingOrder;
    // The ranks of a tree, by parent item, each parent's by row; a sort compares one parent's
    // rows at a time, so the last parent's are kept at hand.
    mutable QHash<const void *, QVector<int>> fTreeRanks;
    mutable bool fTreeRanksValid = false;
    mutable const void *fLastRankedParent = nullptr;
    mutable const QVector<int> *fLastRanks = nullptr;
    mutable int fTreeRankColumn = -1;
    mutable Qt::SortOrder fTreeRankOrder = Qt::AscendingOrder;
};
