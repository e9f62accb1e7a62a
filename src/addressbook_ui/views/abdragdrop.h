#pragma once

#include <QHash>
#include <QMimeData>
#include <QModelIndexList>
#include <QPointer>
#include <QSet>
#include <QStringList>

class QAbstractItemModel;
class TAbFragment;
class TAddressBookUiController;
class TConnectionManager;

// The drag data of the address-book trees: an "ab_fragment" document under
// TAddressBookUiController::MimeType.
//
// A drag of this program's own rows carries the dragged records by runtime id and writes the
// document only when something asks for its bytes (another program), from the records as they
// are then: a drag start costs no more than the ids, however much lies below the dragged folders.
// The checks at each mouse move and the drops (a move, and a copy, which copies the records
// themselves a slice at a time) use the ids. Within one program the toolkit hands the drop the
// very object the drag made, so a drop can also tell its own program's drags from those of other
// programs by this class. Data only set with setData is read as bytes, like another program's.
class TAbMimeData : public QMimeData {
    Q_OBJECT
public:
    TAbMimeData();
    // A drag of the manager's connections and folders with these runtime ids.
    TAbMimeData(TConnectionManager &aManager, const QStringList &aConnectionIds,
                const QStringList &aFolderIds);
    ~TAbMimeData() override;

    // Whether the data carries the dragged records (else it is bytes only).
    bool carriesRecords() const { return fCarriesRecords; }
    const QStringList &connectionIds() const { return fConnectionIds; }
    const QStringList &folderIds() const { return fFolderIds; }
    // The runtime ids of the dragged folders by their book, as at the drag's start.
    const QHash<QString, QSet<QString>> &foldersByBook() const { return fFoldersByBook; }
    // The fragment of the dragged records that are still there, as the drag would have carried
    // them: the live records (not owned), roots marked, everything below a dragged folder
    // included. False when none of them is left (or the data carries none).
    bool fillFragment(TAbFragment &aFragment) const;

    QStringList formats() const override;
    bool hasFormat(const QString &aMimeType) const override;

protected:
    // The document of a drag of records, written when first asked for; empty when none of the
    // records is left.
    QVariant retrieveData(const QString &aMimeType, QVariant::Type aType) const override;

private:
    bool fCarriesRecords = false;
    QPointer<TConnectionManager> fManager;
    QStringList fConnectionIds;
    QStringList fFolderIds;
    QHash<QString, QSet<QString>> fFoldersByBook;
    mutable bool fWritten = false;
    mutable QByteArray fDocument;
};

// What the two address-book models share of drag and drop: rows drag out as an address-book
// fragment; fragments dropped on a folder or book root are copied or moved there through the
// connection manager, refusing drops that would break the folder tree. Each model owns one and
// hands it its indexes (of the model itself, column 0 carrying the record). GUI thread only.
class TAbDragDrop {
public:
    // aIsGroupsModel: drops on the empty area are refused. aModel: the model that owns this;
    // when its parent is a view, the drags entering and leaving that view are watched.
    TAbDragDrop(TAddressBookUiController &aController, bool aIsGroupsModel, QAbstractItemModel &aModel);
    ~TAbDragDrop();
    TAbDragDrop(const TAbDragDrop &) = delete;
    TAbDragDrop &operator=(const TAbDragDrop &) = delete;

    // A drag of the column-0 connections and folders among the indexes (a TAbMimeData of their
    // ids); null (no drag) when there are none, as for the up row or a book root alone.
    QMimeData *mimeData(const QModelIndexList &aIndexes) const;
    // The check at each mouse move of a drag. Drag data of this program's own rows is checked by
    // its ids; bytes (another program's drag) are read once per drag, when first needed: a new
    // drag over the view, or another data object, reads them again.
    bool canDropMimeData(const QMimeData *aData, Qt::DropAction aAction, const QModelIndex &aParent) const;
    // Copies or moves the dropped fragment into the target through the manager and re-syncs both
    // trees 500 ms later. False when the drop is refused or the manager refused it, so a move
    // the manager refused leaves the dragged rows where they were. A fragment from another
    // program brings no host certificate, saved password or PIN into a book. A move of this
    // program's own rows needs no bytes: the manager finds the records by the dragged roots. A
    // copy of them copies the records themselves: at once when they are few (the result is the
    // copy's), else a slice at a time between the window's events (true: the copy is under way;
    // the trees follow when it is in).
    bool dropMimeData(const QMimeData *aData, Qt::DropAction aAction, int aColumn,
                      const QModelIndex &aParent);

    // The book and folder (runtime id) a drop on aTarget lands on. The empty area of the items
    // tree is the current folder; of the groups tree nothing. Only folders and book roots are
    // targets, and only through their column 0.
    bool getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const;

    // Clears what a fragment from outside must not bring along: host certificates, saved
    // passwords and ID PINs.
    static void forgetSecrets(TAbFragment &aFragment);

    // Whether the books may be changed now (none loading or taking its server's content); a box
    // tells the user why not.
    bool booksReady(QStringList aBookIds) const;

    // Forgets what the checks read of the last drag's bytes (a new drag begins).
    void forgetDragFacts() const;

    // A copying drop of the program's own rows of at most this many records is done within the
    // drop; a larger one goes on a slice at a time.
    static constexpr int CopyAtOnceRecords = 200;
    // Copying drops still under way.
    int copiesUnderWay() const;

private:
    // What the checks at the mouse moves of one drag need of its data, read once.
    struct TDragFacts {
        QPointer<QMimeData> data; // the data they were read from
        quint64 serial = 0;       // which drag's facts these are
        // Bytes within the bound that read as a fragment; while a large fragment is still
        // being read (reading), bytes that begin as one.
        bool readable = false;
        bool reading = false;
        QHash<QString, QSet<QString>> folders; // runtime ids of the fragment's folders, by book
    };
    // Drag data up to this size is read at the first check; a larger fragment is read on a
    // worker while the mouse moves on (reading a few megabytes takes seconds).
    static constexpr int ReadAtOnceBytes = 256 * 1024;

    // Reads drag data given as bytes into aFragment (which then owns its items), matched to the
    // live records; false when the bytes are missing, over the bound or not a fragment.
    bool readFragment(const QMimeData &aData, TAbFragment &aFragment) const;
    bool readFragment(const QByteArray &aBytes, TAbFragment &aFragment) const;
    // Its parts: the bytes read into aFragment (any thread), and the fragment's items given the
    // runtime ids of the live records they stand for.
    static bool parseFragment(const QByteArray &aBytes, TAbFragment &aFragment);
    void matchToStore(TAbFragment &aFragment) const;
    // The drag's facts, read at the first check of a drag; those of a large fragment arrive
    // later (takeDragFacts) and the checks go by its first element until then.
    const TDragFacts &dragFacts(const QMimeData &aData) const;
    void takeDragFacts(quint64 aSerial, TAbFragment &aFragment, bool aReadable) const;
    void collectFolders(const TAbFragment &aFragment) const;
    // Whether dragged folders (runtime ids, of the target's book) may land on the folder or book
    // root aGroupId: never on one of themselves, and with aBelowToo not below one of them either.
    bool foldersMayLand(const QSet<QString> &aFolders, const QString &aGroupId, bool aBelowToo) const;
    // The drop data read and checked as bytes, into aFragment; false when the drop is refused.
    bool checkDrop(const QMimeData &aData, Qt::DropAction aAction, const QModelIndex &aParent,
                   TAbFragment &aFragment, QString &aGroupId) const;
    // A drop of this program's own rows, checked; false when refused.
    bool checkOwnDrop(const TAbMimeData &aData, const QModelIndex &aParent, QString &aGroupId) const;
    // A move of this program's own rows: aFragment gets the roots the manager moves.
    bool ownMoveFragment(const TAbMimeData &aData, const QString &aBookId, TAbFragment &aFragment) const;
    // A copy of this program's own rows into the folder or root aGroupId.
    bool copyOwnRows(const TAbMimeData &aData, const QString &aGroupId);

    QPointer<TAddressBookUiController> fController;
    bool fIsGroupsModel;
    QAbstractItemModel &fModel;
    mutable TDragFacts fDragFacts;
    mutable quint64 fDragSerial = 0;
};
