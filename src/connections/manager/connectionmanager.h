#pragma once

#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/records/myxmlbase.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class TConnection;
class TAbFragment;
class TMyABEntity;
class TMyMessage;
class TMyXmlBase;
class TMyViewerAuthCredentials;
class TViewerAuthThread;
class TSlicedFree;
class TXmlListSplit;
class TXmlRecordStream;

// The sync side of the store: whether a synchronised book can be changed now, the messages
// that tell its server about a change, and the content requests. The sync client implements
// it (TSyncBridge); start-up hands it to the store, tests put a fake in its place. Without
// one, no book is connected and nothing is sent. GUI thread.
class TConnectionManagerSync {
public:
    virtual ~TConnectionManagerSync();
    virtual bool isBookConnected(const QString &aBookId) = 0;
    // The same for a book record (whose fOnline it may lower).
    virtual bool isBookRecordConnected(TAddressBook &aBook) { return isBookConnected(aBook.fId); }
    // Queues a copy of the message to the book's server.
    virtual bool syncSendMessage(const QString &, TMyMessage &) { return false; }
    virtual bool postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                                     const QList<TGroup *> &aGroups) = 0;
    virtual bool postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                                    const QStringList &aGroupIds) = 0;
    virtual bool postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                                  const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                                  const QStringList &aGroupIds) = 0;
    // Whether one server keeps both synchronised books, so it can move items between them.
    virtual bool isSameSyncServer(const QString &, const QString &) { return true; }
    // Asks the servers (one, or all when empty) for the content of their active synced books.
    virtual void updateSyncBooks(const QString &) {}
    // Puts every server content that is waiting or going in a slice at a time into the store
    // now (TConnectionManager::settleBooks), so that no book is left applying.
    virtual void finishContentApplies() {}
};

class TBookLoader;
class QTimer;

// The login side of the store: the login thread, its window and what follows its end live
// above the store (the channels to hosts); the store's login calls hand their work to this.
// Start-up hands the program's in (TLoginOrchestration), and so do tests that need logins.
// Without one, no login starts. GUI thread.
class TConnectionManagerLogin {
public:
    virtual ~TConnectionManagerLogin();
    virtual void tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon, bool aAllowInteract,
                          TMyViewerAuthCredentials *aCredentials) = 0;
    virtual TViewerAuthThread *createAndInitAuthThread(const QString &aRuntimeId,
                                                       TMyViewerAuthCredentials *aCredentials) = 0;
    virtual void authThreadFinishedHandler(TViewerAuthThread &aThread) = 0;
};

struct TConnectionHoldTable;

// Keeps a connection from being freed while a worker thread uses it: a record taken out of the
// store waits in the removed queue, and the queue frees no record that is held (nor one that is
// logged on or has a login running). Taken with TConnectionManager::holdConnectionById; move
// only; released by release() or the destructor, on any thread, without the manager lock. A
// hold may outlive its manager.
class TConnectionHold {
public:
    TConnectionHold() = default;
    ~TConnectionHold();
    TConnectionHold(TConnectionHold &&aOther) noexcept;
    TConnectionHold &operator=(TConnectionHold &&aOther) noexcept;
    TConnectionHold(const TConnectionHold &) = delete;
    TConnectionHold &operator=(const TConnectionHold &) = delete;

    // The held record, or null for an empty hold.
    TConnection *get() const { return fConnection; }
    explicit operator bool() const { return fConnection != nullptr; }
    void release();

private:
    friend class TConnectionManager;
    std::shared_ptr<TConnectionHoldTable> fTable;
    TConnection *fConnection = nullptr;
};

// The in-memory store of every connection and folder of the active books, the book roots, the
// manager's copy of the book list, the views' "up" item and the queue of removed objects.
//
// Two ids per object: the runtime id (fRuntimeId, never stored) is what running code refers to;
// the stored id (fInternalId) is unique only within one book, so stored lookups take the book id
// too. A book root's runtime id is the book's id. Both lookups go through a hash index that every
// list change keeps in step and that checks itself against the records, so ids changed by
// others are found too. They return the first match in list order (when ids changed by others
// make two records match, one of them).
//
// Threads: everything runs on the GUI thread except getConnectionById and holdConnectionById,
// which worker threads call, and the change marks (markBookChanged, storedKeysChanged), which
// any thread may raise. The lists change only under the manager lock (recursive). Objects
// that editing removes are not freed at once: they wait in the removed queue, since threads
// may still hold them. The queue keeps at most MaxRemovedObjects, except that it never frees a
// record in use: logged on, with a login running, or held (TConnectionHold). Views hold no
// record that left the store: recordsLeaving tells them, in the turn the records leave and
// before any of them can be freed, and they drop those rows at once.
//
// A book's life in the store. At any time each active book is in one state (TBookState):
//  - Loading:  its file is being read and its items join the store a slice at a time
//              (beginLoadingAddressBooks .. takeReadBook, driven by TBookLoader);
//  - Applying: a server's content is going in a slice at a time (TContentApply, from its first
//              step to its commit);
//  - Ready:    otherwise.
// Every other operation on a book either waits until it is ready or is refused:
//  - edits (add, delete, move, copy) of a book that is not ready are refused: false, and
//    bookBusyText tells the user why; the views ask (checkEditable) before they start one;
//  - a save writes only ready books: it passes over a busy one, which keeps its marks, and
//    then does not report success (changedBooks); a document streamed over several turns is
//    dropped when its book stopped being ready meanwhile (TBookStream);
//  - a server's content waits until no book is loading, then makes its book Applying;
//  - a reload of the store, and the end of the program, first bring every book to ready
//    (settleBooks): the load under way finishes and the contents under way go in;
//  - what worker threads change on a record of a busy book (a pinned certificate, versions
//    learned at login, a saved password) is noted and saved once the book is ready.
// Per book, a newer save always wins: every write of a book file goes through writeBookFile,
// which drops a document older than the one the file already holds. Debug builds assert where
// the rule forbids an overlap.
class TConnectionManager : public QObject, public TConnectionOwner {
    Q_OBJECT
public:
    using ConnectionVisitor = std::function<bool(TConnection &)>;
    using GroupVisitor = std::function<bool(TGroup &, int)>;

    static const QString XmlTagNameAddressBook;      // "address_book"
    static const QString XmlTagNameConnections;      // "connections"
    static const QString XmlTagNameGroups;           // "groups"
    static const QString AddressBookSubfolder;       // "address_books"
    static const QString GeneralAddressBookFileName; // "general_ab.xml"
    static constexpr int MaxRemovedObjects = 1000;

    explicit TConnectionManager(QObject *parent = nullptr);
    // Frees every object it holds, the removed queue and the roots included.
    ~TConnectionManager() override;

    // ---- store ----

    // The manager lock. Other code (the ID-state check) holds it while it walks the lists.
    QRecursiveMutex *lock() const { return fLock; }
    // The live lists, read-only. Off the GUI thread, hold lock() while using them.
    const QList<TConnection *> &connections() const { return *fConnections; }
    const QList<TGroup *> &groups() const { return *fGroups; }
    // The single kind-8 item of the views.
    TGroup &upItem() { return fUpItem; }
    // Objects removed but not yet freed, oldest first.
    const QQueue<TMyXmlBase *> &removedQueue() const { return fRemoved; }
    // Counts every change to the lists and the index (records in or out, runtime parents moved,
    // a reload): work that holds records across turns of the event loop knows from it whether
    // they may be gone. GUI thread.
    quint64 listsGeneration() const { return fListsGeneration; }

    // Empties both lists under the lock. A connection in use (logged on, a login running, held)
    // goes to the removed queue; the rest are freed a slice at a time between the window's
    // events (a large store takes a noticeable time to free), nobody holding them any more.
    void clearLists();

    // Lookups notice on their own when a live object's runtime id, stored id or book id was
    // changed outside the manager; calling this after such a change spares the next lookup a
    // rebuild of the index.
    void reindexObject(TMyXmlBase &aObject);

    // ---- lookups ----

    // Any thread. Null for an empty id. Takes the lock.
    TConnection *getConnectionById(const QString &aId);
    // Any thread. getConnectionById and a hold on the record in one step under the lock, so the
    // record cannot be freed in between. An empty hold when there is no such connection. A
    // thread that keeps a record past the call that found it holds it this way.
    TConnectionHold holdConnectionById(const QString &aId);
    // GUI thread, no lock. The up item is never found.
    TGroup *getGroupById(const QString &aId, bool aWithRoots);
    TGroup *getRootByAddressBookId(const QString &aBookId);
    // The first root (the built-in book's), or null.
    TGroup *mainRoot();
    QList<TGroup *> getRoots();
    // The book of the manager's list with that id (the last when several match), or null.
    TAddressBook *getAddressBookById(const QString &aBookId);
    // The same for every book at once, by id: for a pass over thousands of books.
    QHash<QString, TAddressBook *> addressBooksById();
    // Null when both texts are empty.
    TConnection *getXmlConnectionById(const QString &aXmlId, const QString &aBookId);
    // With roots, an empty stored id and a book id find the book's root.
    TGroup *getXmlGroupById(const QString &aXmlId, const QString &aBookId, bool aWithRoots);

    // ---- tree queries (under the lock; every walk terminates, also on broken trees) ----

    // Folders whose runtime parent is aParentId, in list order; recursive: depth first, pre-order.
    QList<TGroup *> getGroupList(const QString &aParentId, bool aRecursive);
    // Direct connections first, then (recursive) those of each subfolder in folder order.
    QList<TConnection *> getConnectionList(const QString &aParentId, bool aRecursive);
    // Whether aGroupId lies somewhere below aParentId; false for equal ids.
    bool isChildGroupOfParent(const QString &aGroupId, const QString &aParentId);
    bool isChildConnectionOfParent(const QString &aConnectionId, const QString &aGroupId);
    // Whether anything below the folder (not the folder itself) is read-only.
    bool hasGroupReadOnlyObjects(const QString &aGroupId);

    // The visitor runs with the lock held for the whole walk; it may call the manager.
    // A false result ends the current level: its subfolders are not visited.
    void enumConnections(const ConnectionVisitor &aVisitor, const QString &aParentId, const QString &aBookId,
                         bool aRecursive);
    // Recursive with an empty parent: every folder (book filter applied) once at depth 0.
    void enumGroups(const GroupVisitor &aVisitor, const QString &aParentId, const QString &aBookId,
                    bool aRecursive);

    // ---- identifiers ----

    // Fresh runtime ids for the folders; runtime parents that pointed to them follow. No lock:
    // pass private lists, never the live ones.
    static void renewGroupsIds(QList<TConnection *> *aConnections, QList<TGroup *> *aGroups);
    // Fresh runtime and stored ids for everything (a copy); links inside the set follow, links
    // to outside stay. No lock: pass private lists.
    static void renewAllIds(QList<TConnection *> *aConnections, QList<TGroup *> *aGroups);
    // Rebuilds runtime parents from stored parents; aTopXmlId is the stored id meaning "top of the
    // book", aTopRuntimeId the runtime id to use for it. Under the lock.
    void correctGroupsHierarchy(const QString &aTopXmlId, const QString &aTopRuntimeId,
                                QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);

    // Rebuild the kind-3 roots: one per active book with a non-blank id, in book-list order.
    void fillRoots();
    void fillNormalRoots();

    // Resets c to the options' default connection (see TConnection::resetConnectionOptions).
    static void resetConnectionOptions(TConnection &c);
    // Emits connectionViewUpdated. GUI thread.
    void doConnectionViewUpdate(const QString &aConnectionId);

    // ---- book files ----

    // The manager's own book list (built-in book first). GUI thread.
    TAddressBookList &addressBookList() { return fAddressBookList; }
    // Replaces the manager's list by a copy of aList and puts the built-in book first. The roots
    // are not rebuilt: call loadAddressBooks or fillRoots.
    void setAddressBookList(TAddressBookList &aList);
    // A copy of the manager's list without the built-in book.
    void getAddressBookList(TAddressBookList &aList);
    // The built-in book's file: ConfigPath + "address_books/general_ab.xml".
    static QString generalAddressBookFileName();

    // Reloads the store from the files of the active books. A missing file is no failure. A
    // damaged book (an empty file, or one that begins as an address book and breaks later) is
    // kept beside the book ("<file>.bad") and the book starts empty. Where that copy cannot be
    // made, or the file cannot be read (it is no regular file, or larger than
    // TSafeFile::MaxReadSize), or it holds anything but an address book, the file is left alone
    // and the book is never written (isBookLoadFailed). Each of these is logged once and makes
    // the result false, while the other books still load.
    bool loadAddressBooks();
    // A load whose files are read elsewhere (on a worker thread), so that nobody waits for a
    // large book: the store is emptied and its roots rebuilt as loadAddressBooks does, and the
    // books to read are returned. Each stays loading until its read is handed to takeReadBook:
    // a loading book is never written (a save then would lose what its file holds), and changes
    // made to it meanwhile stay marked for the next save.
    struct TBookToRead {
        QString fBookId;
        QString fFileName;
    };
    QList<TBookToRead> beginLoadingAddressBooks();
    // Whether books of the last load are still loading. GUI thread.
    bool isLoadingBooks() const { return !fLoadingBooks.isEmpty(); }

    // ---- a book's state (see the class comment; GUI thread) ----

    enum class TBookState { Ready, Loading, Applying };
    TBookState bookState(const QString &aBookId) const;
    bool isBookReady(const QString &aBookId) const { return bookState(aBookId) == TBookState::Ready; }
    // Whether any book is loading or taking a server's content.
    bool hasBusyBooks() const { return !fLoadingBooks.isEmpty() || !fApplyingBooks.isEmpty(); }
    // Why the book cannot be changed now, for the user; empty when it is ready.
    QString bookBusyText(const QString &aBookId) const;
    // Brings every book to ready: the load under way (see setLoader) finishes, its reads taken
    // whole, and the server contents waiting or going in are put in whole (the sync side's
    // finishContentApplies). aWhileWaiting, when given, runs about every 50 ms while the load's
    // files are still being read (to keep a window that tells the user alive). False when the
    // load did not end within aDeadlineMs: its books then stay loading, and are not saved.
    bool settleBooks(int aDeadlineMs, const std::function<void()> &aWhileWaiting = {});
    // How long a reload waits for the load under way when its caller did not settle the books.
    static constexpr int SettleDeadlineMs = 30000;
    // The loader that loads the store's books (for settleBooks); null: none. Not owned.
    void setLoader(TBookLoader *aLoader) { fLoader = aLoader; }
    TBookLoader *loader() const { return fLoader; }
    // How reading one book file ended.
    enum class TBookRead {
        Loaded,     // the items are in the lists as the file has them
        Repaired,   // the items are in the lists; the folder tree had to be repaired
        Unreadable, // the file cannot be opened or read
        Damaged,    // empty, or an address book that is not well-formed or nests too deep
        NotABook,   // anything else: well-formed with another root, or never an address book
    };
    // A large book's connections are read in pieces of at least this many records, on several
    // threads at once; a smaller book is read on one thread.
    static constexpr int MinPieceRecords = 500;
    // Reads a book file's bytes into the given lists (appended). Broken folder trees are
    // repaired so that every folder stays reachable from the book root. The document is read
    // as a stream, record by record, and through the DOM only where the stream cannot read it
    // as the DOM would (TXmlRecordStream). The connections list of a large book is cut into
    // pieces (TXmlListSplit) read by streams of their own on the global pool's threads and this
    // one; where the cut or any piece does not read well, the whole book is read on one thread
    // as above, which alone then gives the verdict: the result is always the one-thread read's.
    // aMinPieceRecords: the fewest records of a piece (INT_MAX: one thread only). *aInPieces,
    // when given, tells whether the pieces gave the result.
    static TBookRead readAddressBookBytes(const QString &aBookId, const QByteArray &aBytes,
                                          QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                          int aMinPieceRecords = MinPieceRecords, bool *aInPieces = nullptr);
    // The same from a file (only a regular file, see TSafeFile::openForReading), with the reason
    // of an Unreadable in aErrorText. The file is read whole (up to TSafeFile::MaxReadSize) for
    // the cut; the pieces then read their parts of it again, so that the bytes are let go before
    // the records are made. aStopped, when given, is asked as the file is read and parsed (from
    // the pool's threads too, one call at a time): once it says so, the read ends early as
    // Unreadable, its items dropped.
    static TBookRead readAddressBookFile(const QString &aBookId, const QString &aFileName,
                                         QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                         QString *aErrorText = nullptr,
                                         const std::function<bool()> &aStopped = {});
    // One book of beginLoadingAddressBooks, read by readAddressBookFile: its items (which the
    // store takes) join the store as loadAddressBooks adds them, with the same repairs, logs and
    // failures, and the book is loaded. When the store was reloaded since aGeneration (see
    // loadGeneration), the items are dropped. False when the book did not load.
    bool takeReadBook(quint64 aGeneration, const TBookToRead &aBook, TBookRead aRead,
                      const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups,
                      const QString &aErrorText);
    // Part of a book of that load read well (Loaded or Repaired), its items (which the store
    // takes) added ahead of takeReadBook, so that a large book joins in slices. The book stays
    // loading. False, the items dropped, where takeReadBook would drop them.
    bool addReadItems(quint64 aGeneration, const TBookToRead &aBook, const QList<TConnection *> &aConnections,
                      const QList<TGroup *> &aGroups);
    // The same from a file, and from bytes: true when the items were read.
    static bool loadAddressBooksFromFile(const QString &aBookId, const QString &aFileName,
                                         QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);
    static bool loadAddressBookFromBytes(const QString &aBookId, const QByteArray &aBytes,
                                         QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);
    // Writes every active book that changed since its last good save; the others are left as
    // they are. A book whose file failed to load is not written over (its file may still hold
    // what the user had): with changes it counts as a failure. A book whose save failed stays
    // changed, so the next save tries again. True only when all went well.
    bool saveAddressBooks();
    // A book to be written, its file, and which change of the book it is.
    struct TBookFile {
        QString fBookId;
        QString fFileName;
        quint64 fChange = 0;
    };
    // The books saveAddressBooks writes, without the writing, so that it can be done in
    // steps or elsewhere: every active book changed since its last good save (and, with
    // aCreateMissing, every active book without a file). Their marks stay until the writer
    // reports a good write with markBookSaved. Books whose file failed to load are left out
    // and make the result false (lastSaveError says why); so are changed books that are not
    // ready (loading, or taking a server's content): their ids go to aBusy, when given, for a
    // caller that saves again once they are ready.
    bool changedBooks(QList<TBookFile> &aBooks, bool aCreateMissing, QStringList *aBusy = nullptr);
    // A good write of aBook: its changed mark goes, unless the book changed again since it
    // was listed.
    void markBookSaved(const TBookFile &aBook);
    // How a write of a book's document ended.
    enum class TWriteResult {
        Written,    // the file holds the document
        Superseded, // a newer document of the book is in the file already: this one was dropped
        Stale,      // the store was reloaded since the document was made: dropped
        Failed      // the file could not be written (aErrorText says why); it is as it was
    };
    // The one way a book file is written (any thread; writes of the store's files take turns):
    // the document aPieces (in order) of aBook, made from the store of load aGeneration. A
    // document older than the last one written for the book (an older change serial) is never
    // written over it, so per book a newer save always wins, whichever thread finishes first.
    TWriteResult writeBookFile(const TBookFile &aBook, quint64 aGeneration, const QByteArrayList &aPieces,
                               QString *aErrorText = nullptr);
    // Counts the reloads of the store (loadAddressBooks, clearLists). A document begun before a
    // reload describes records that are gone, and must not be written. Any thread.
    quint64 loadGeneration() const { return fLoadGeneration; }

    // One book's document written a slice at a time (TMyXmlBase::TDocumentStream), for a
    // save that must not hold the GUI thread long. The book's folders and connections are
    // listed by runtime id at the start and looked up again when written: one deleted
    // meanwhile is left out, and one added or changed meanwhile goes into the next save,
    // since the change marked the book again. GUI thread.
    class TBookStream {
    public:
        TBookStream(TConnectionManager &aManager, const QString &aBookId);
        // Writes items until aBudgetMs have passed (at least one); true once complete, also
        // when the store was reloaded meanwhile (then isStale and no bytes).
        bool writeSome(int aBudgetMs);
        bool isComplete() const { return fComplete; }
        // The store was reloaded, or the book stopped being ready, since the stream began: no
        // bytes, and nothing of it may be written (the book keeps its marks).
        bool isStale() const { return fManager.loadGeneration() != fGeneration || fAbandoned; }
        quint64 generation() const { return fGeneration; }
        // Once complete: addressBookBytes's bytes for the items written, in pieces, in order
        // (the last step does no work in proportion to the document); none when the document
        // could not be streamed (addressBookBytes then writes it in one go).
        QByteArrayList pieces() const { return fPieces; }

    private:
        TConnectionManager &fManager;
        QString fBookId;
        quint64 fGeneration = 0;
        quint64 fBookEpoch = 0; // the book's epoch (bookEpoch) when the stream began
        bool fAbandoned = false;
        QStringList fGroupIds;
        QStringList fConnectionIds;
        int fNext = 0; // index into the groups, then the connections
        bool fConnectionsOpen = false;
        bool fComplete = false;
        QByteArrayList fPieces;
        std::unique_ptr<TMyXmlBase::TDocumentStream> fStream;
    };
    // Marks a book as changed since its last good save, with a new serial (see markBookSaved).
    // The manager's own edits, the repairs of a load and a file kept aside mark their books;
    // so do a properties dialog, an in-place rename and a content replacement from a sync
    // server. Any thread; takes the manager lock.
    void markBookChanged(const QString &aBookId);
    // Whether the book has changes its file does not have yet (marked, or noted on one of its
    // records by storedKeysChanged).
    bool isBookChanged(const QString &aBookId) const;
    // A stored key of a live record changed through TConnection::editStoredKeys (a pinned
    // certificate, versions learned at login, a password saved from the login window). Any
    // thread, also with the record's lock held: the record is only noted, under a leaf lock;
    // its book is marked changed before the next save looks at the marks (changedBooks).
    void storedKeysChanged(TConnection &aConnection) override;
    // Replaces the book file atomically with the book's items from the given lists. On failure
    // the old file stays as it was and aErrorText says why. Passwords the user chose not to keep
    // are cleared on the live records first, so they are neither written nor kept in memory.
    static bool saveAddressBooksToFile(const QString &aBookId, const QString &aFileName,
                                       const QList<TConnection *> &aConnections,
                                       const QList<TGroup *> &aGroups, QString *aErrorText = nullptr);
    // The document bytes saveAddressBooksToFile writes (same side effects on passwords).
    static QByteArray addressBookBytes(const QString &aBookId, const QList<TConnection *> &aConnections,
                                       const QList<TGroup *> &aGroups);
    // An empty book file at the path, made only where nothing is there yet (a file at the path
    // is never written over; on a file system that ignores letter case that includes a file
    // whose name differs only in case). False when something is there or it cannot be made.
    static bool createNewAddressBookFile(const QString &aFilePath);
    bool isBookLoadFailed(const QString &aBookId) const;
    // Why a book of the last load did not load as its file has it. GUI thread.
    struct TBookLoadProblem {
        TBookRead fRead = TBookRead::Loaded; // Unreadable, Damaged or NotABook
        QString fFileName;
        QString fReason;   // why the file could not be read or kept aside; may be empty
        QString fKeptCopy; // a damaged book set aside: where its copy lies (it then starts empty)
    };
    // False when the book loaded as its file has it (or is not of the last load).
    bool bookLoadProblem(const QString &aBookId, TBookLoadProblem &aProblem) const;
    // Why the last failed save failed; empty after a good one.
    QString lastSaveError() const { return fLastSaveError; }

    // ---- editing (GUI thread) ----
    // Every edit below refuses (false, 0, nothing changed) a book that is not ready: the one the
    // items belong to and the target of a move or copy (bookBusyText says why). What it takes
    // out of the store is told to the views (recordsLeaving) before it goes to the removed queue.

    // Takes ownership. False when the object, or one with its runtime id, is already held.
    bool addConnection(TConnection &aConnection);
    // Takes ownership of a kind-0 folder. False when the object or its runtime id is held.
    bool addGroup(TGroup &aGroup);
    // Removes every connection with that runtime id; they go to the removed queue.
    bool deleteConnection(const QString &aId);
    // Removes a folder and everything below it (to the removed queue). A book root is not
    // removed: its book's items are.
    bool deleteGroup(const QString &aId);
    // Removes the connections and the plain folders with those runtime ids, and everything
    // below those folders, in one pass over the lists, so a large selection costs no more
    // than its size (they go to the removed queue). Book roots, the up item and unknown ids
    // are skipped. Returns how many objects went.
    int deleteObjects(const QStringList &aConnectionIds, const QStringList &aGroupIds);
    // Keeps an object taken out of the store alive. Past MaxRemovedObjects the oldest objects
    // not in use are freed; an object still in the store or already queued is left alone. The
    // views must have been told (recordsLeaving) that it left.
    void addToRemoved(TMyXmlBase &aObject);
    void resetFragmentRoot();

    // Fills a fragment from a selection: root connections first, then each root folder followed
    // by the folders and connections below it. With aCopy false it lists the live objects.
    void fillFragment(const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups,
                      TAbFragment &aFragment, bool aCopy);
    // Moves the live items the fragment's roots stand for into the target (a folder or a book
    // root; an empty aTargetId means aTargetBookId's root). Every refusal leaves everything as it
    // was. aResult receives the moved items.
    bool moveObjects(TAbFragment &aFragment, const QString &aTargetId, const QString &aTargetBookId,
                     TAbFragment &aResult, bool aCheckReadOnly);
    // Copies the fragment's own objects (read from drop data) into the target; the store takes
    // them over with new ids. Items neither roots nor below a root folder stay with the fragment.
    bool copyObjects(TAbFragment &aFragment, const QString &aTargetId, const QString &aTargetBookId,
                     bool aCheckReadOnly);
    // The drop entry points: split by source book, act locally, tell the sync servers.
    bool moveObjectsEx(TAbFragment &aFragment, const QString &aTargetId);
    bool copyObjectsEx(TAbFragment &aFragment, const QString &aTargetId);

    // The sync side (see TConnectionManagerSync); null: none. Not owned; it must outlive its
    // use here (start-up and tests unset it before it goes).
    void setSyncBridge(TConnectionManagerSync *aBridge) { fSync = aBridge; }
    TConnectionManagerSync *syncBridge() const { return fSync; }

    // ---- sync bridge (GUI thread; lock order: the manager's lock, then the sync context's) ----
    // The calls below hand their work to the sync side; without one, they are false and send
    // nothing.

    // Whether a synchronised book can be changed now: active, synchronised, online, listed by
    // its server, whose sign-in then decides (and becomes the book's fOnline).
    bool isBookConnected(TAddressBook &aBook);
    bool isBookConnected(const QString &aBookId);
    // Queues a copy of the message to the book's server; false when the book is not connected.
    bool syncSendMessage(const QString &aBookId, TMyMessage &aMessage);
    // 530 with the items (false when both lists are empty), 540/550, 560 (same server only).
    bool postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                             const QList<TGroup *> &aGroups);
    bool postAddEditConnection(const QString &aBookId, TConnection &aConnection);
    bool postAddEditGroup(const QString &aBookId, TGroup &aGroup);
    bool postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                            const QStringList &aGroupIds);
    bool postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                          const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                          const QStringList &aGroupIds);
    // Asks the servers (one, or all when empty) for the content of their active synced books.
    void updateSyncBooks(const QString &aServerId);
    // Replaces the book's connections and folders by the server's (the book id is the entity's
    // id), all at once. Objects still listed keep their runtime ids and state; the others go
    // to the removed queue. A stored id the server sends twice is taken once; folder loops
    // are repaired.
    void syncAddressBookContent(TMyABEntity &aBook);

    // Longest a slice of work on a large book may hold the GUI thread, in ms (the content
    // apply's slices and the book saver's).
    static constexpr int SliceBudgetMs = 8;

    // syncAddressBookContent a slice at a time, so that a server's content of a large book
    // never holds the GUI thread for long. GUI thread. The entity must outlive the job; the
    // store's lists and tree take the new content at once, in one of the steps (reused objects
    // take the server's values as the steps reach them), and the steps after it hand what the
    // server no longer lists to the removed queue.
    class TContentApply {
    public:
        TContentApply(TConnectionManager &aManager, TMyABEntity &aBook);
        // Frees what the steps made and did not hand to the store. Work that changed records of
        // the book already is finished first (unless the store was reloaded meanwhile).
        ~TContentApply();
        TContentApply(const TContentApply &) = delete;
        TContentApply &operator=(const TContentApply &) = delete;

        // Works, under the manager lock, until aBudgetMs have passed (a negative budget: to the
        // end); true once the content is in the store. Does nothing while isWaiting. From the
        // first step that works to the commit the book is Applying (see the class comment of
        // the store); what it reads of the store's lists is read again when they changed.
        bool step(int aBudgetMs);
        // Whether the work waits for the store's books to load (the store's booksReady ends it).
        bool isWaiting() const;
        const QString &bookId() const;

    private:
        struct State;
        std::unique_ptr<State> d;
    };

    // The list of server books the user declined (case-sensitive ids), kept by its owner (the
    // options' "skipped_ab_list", ids joined by ';'): the access runs the function on the
    // stored text under the owner's lock; when the function returns true, the owner keeps the
    // text and saves it lazily. Start-up sets it; without one nothing is skipped or kept.
    using SkipListAccess = std::function<void(const std::function<bool(QString &)> &)>;
    static void setSkipListAccess(SkipListAccess aAccess);
    static void addToSkipList(const QString &aBookId);
    static void removeFromSkipList(const QString &aBookId);
    static bool isInSkipList(const QString &aBookId);
    // The same for many ids in one pass over the list (a server may offer thousands of books),
    // saved at most once.
    static void addToSkipList(const QStringList &aBookIds);
    static void removeFromSkipList(const QStringList &aBookIds);
    // Every id in the list, for many lookups.
    static QSet<QString> skipListIds();
    // The list keeps the ids declined last, at most as many as one server's book list may
    // hold: a server that offers new ids at every list cannot make the options grow without end.
    static constexpr int MaxSkippedBooks = 10000;

    // ---- login (GUI thread) ----

    // The login side (see TConnectionManagerLogin); null: none. Not owned; it must outlive its
    // use here.
    void setLoginOrchestration(TConnectionManagerLogin *aLogin) { fLogin = aLogin; }
    TConnectionManagerLogin *loginOrchestration() const { return fLogin; }

    // Starts a login for the connection unless one is running. The need-logon, allow-interact
    // and mode arguments always win over those of aCredentials (copied; may be null, then the
    // connection's stored passwords are used). Mode actions: ModeAction; 0 or less: none.
    void tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon, bool aAllowInteract,
                  TMyViewerAuthCredentials *aCredentials);
    // A login thread (not started) whose end runs authThreadFinishedHandler on the GUI thread
    // and then deletes the thread. The manager keeps no other reference to it. Null without a
    // login side.
    TViewerAuthThread *createAndInitAuthThread(const QString &aRuntimeId,
                                               TMyViewerAuthCredentials *aCredentials);
    // Takes a finished login's results into its connection; authThreadFinished is emitted
    // on every path, after the record has been updated.
    void authThreadFinishedHandler(TViewerAuthThread &aThread);
    // Ends the connection's session: not logged on, no learned addresses, session key
    // removed from the registry. The host stays known as online.
    void logoffConnection(TConnection &aConnection);
    // Forgets the connection's session key (removed from the registry). Takes the record
    // lock. True when it had one.
    static bool dropSessionKey(TConnection &aConnection);

signals:
    // Records leave the store (GUI thread): deleted, no longer listed by their server's content,
    // roots of books that went, or, with aAll, everything at a reload (aRecords is empty then).
    // Sent after they left the lists and before any of them can be freed: a view drops its
    // rows of them here, in this turn, so no row ever points at a freed record.
    void recordsLeaving(const QSet<const TMyXmlBase *> &aRecords, bool aAll);
    // No book is loading or taking a server's content any more (the last became ready).
    void booksReady();
    // A login thread has finished and its results have been applied.
    void authThreadFinished(TViewerAuthThread &aThread);
    // A login that carried a mode action succeeded; the receiver performs the action.
    void startActionRequired(QString aConnectionId, int aModeAction);
    void connectionViewUpdated(QString aConnectionId);

private:
    template <class T> class TIndex;

    // Empties the store for a load of the active books and rebuilds the roots.
    void beginLoad();
    // One book of loadAddressBooks; false when its file could not be read as a book.
    bool loadAddressBook(const TAddressBook &aBook);
    // The listed book a read of the load aGeneration is for, while it is loading; else null,
    // and the items are deleted.
    const TAddressBook *loadingBook(quint64 aGeneration, const TBookToRead &aBook,
                                    const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups);
    // The items read from aBook's file join the store, or the failure is logged and kept.
    bool applyBookRead(const TAddressBook &aBook, TBookRead aRead, const QList<TConnection *> &aConnections,
                       const QList<TGroup *> &aGroups, const QString &aErrorText);
    // A book document read through the stream; when the stream declines (see declined()), the
    // result means nothing and the lists are unchanged.
    static TBookRead readAddressBookStream(const QString &aBookId, TXmlRecordStream &aStream,
                                           QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);
    // Cuts a book's connections list into pieces for readAddressBookInPieces: false where it is
    // not to be read in pieces.
    static bool cutBook(const QByteArray &aBytes, int aMinPieceRecords, TXmlListSplit &aSplit);
    // The pieces of aSplit and the rest of the document beside them read at once: true, with the
    // read in aRead and the items appended, when every part read well; otherwise false with the
    // lists unchanged. The parts read their bytes from aBytes, or, when it is null, from the open
    // file aHandle of aSize bytes (positioned reads, so a large file need not stay in memory
    // beside its records).
    static bool readAddressBookInPieces(const QString &aBookId, const TXmlListSplit &aSplit,
                                        const QByteArray &aBytes, int aHandle, qint64 aSize,
                                        QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                        const std::function<bool()> &aStopped, TBookRead &aRead);
    // The same through a DOM of the whole document.
    static TBookRead readAddressBookDom(const QString &aBookId, const QByteArray &aBytes,
                                        QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);
    // What every read does to the records it read (connections, groups; taken over): folders
    // without an id dropped, the tree repaired, book ids, ports and runtime parents set, fresh
    // runtime ids; then appended to aConnections and aGroups.
    static TBookRead settleReadItems(const QString &aBookId, QList<TConnection *> &connections,
                                     QList<TGroup *> &groups, QList<TConnection *> &aConnections,
                                     QList<TGroup *> &aGroups);
    bool bookConnected(const QString &aBookId);
    // Makes a book's folder tree sound: unique stored ids, no loops (see the .cpp). True when
    // anything had to change.
    static bool repairFolderTree(const QString &aBookId, QList<TConnection *> &aConnections,
                                 QList<TGroup *> &aGroups);
    // Its parts: the folders, and one connection (one whose stored parent is the book's id is at
    // the top).
    static bool repairFolders(const QString &aBookId, QList<TGroup *> &aGroups);
    static bool repairConnectionParent(const QString &aBookId, TConnection &aConnection);
    TGroup *findTarget(const QString &aTargetId, const QString &aTargetBookId, bool aCheckReadOnly);
    // The folder or book root (by runtime id) a drop between books lands on, with its book in
    // aBook; null when either is missing.
    TGroup *findDropTarget(const QString &aTargetId, TAddressBook *&aBook);
    QString uniqueCaption(const QString &aCaption, const QStringList &aTaken) const;
    // List and index changes; the caller holds the lock.
    void appendConnection(TConnection *aConnection);
    void appendGroup(TGroup *aGroup);
    void takeConnection(TConnection *aConnection);
    void takeGroup(TGroup *aGroup);
    // Takes every connection and folder of the book out of the lists (appended to the lists given).
    void takeBookItems(const QString &aBookId, QList<TConnection *> &aConnections, QList<TGroup *> &aGroups);
    // Takes the connections and folders the predicates pick out of the lists in one pass each
    // (appended to the lists given).
    void takeItemsWhere(const std::function<bool(const TConnection &)> &aConnection,
                        const std::function<bool(const TGroup &)> &aGroup, QList<TConnection *> &aConnections,
                        QList<TGroup *> &aGroups);
    // Where correctGroupsHierarchy hangs each folder: aHang(folder, its runtime parent id) for
    // every folder reached from the top; the others are not told.
    static void hangFolders(const QString &aTopXmlId, const QString &aTopRuntimeId, const QList<TGroup *> &aGroups,
                            const std::function<void(TGroup *, const QString &)> &aHang);
    void reindexMoved(TConnection *aConnection);
    void reindexMoved(TGroup *aGroup);
    bool holds(TMyXmlBase *aObject) const;
    // Which items a book file holds: the book's kind-0 folders and its connections.
    static bool isBookItem(const TGroup &aGroup, const QString &aBookId);
    static bool isBookItem(const TConnection &aConnection, const QString &aBookId);
    // Clears the passwords the user chose not to keep before a record is written, so they
    // leave memory too, not only the file.
    static void dropUnkeptPasswords(TConnection &aConnection);
    // Marks the books of the records storedKeysChanged noted (those still in the store).
    void markNotedBooks();
    // Whether a noted record still in the store belongs to the book.
    bool hasNotedChange(const QString &aBookId) const;
    // Whether a record taken out of the store may still be in use by a thread. Holds the lock.
    bool inUse(TMyXmlBase *aObject) const;
    // Frees records of fDying and entries of the indexes a reload emptied, for at most
    // SliceBudgetMs.
    void freeSomeRecords();
    // Records that left the lists: the views are told, then they go to the removed queue.
    void retire(const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups);
    void tellLeaving(const QSet<const TMyXmlBase *> &aRecords, bool aAll);
    // Whether every book named is ready; false when one is not (an edit is then refused).
    bool allReady(const QStringList &aBookIds) const;
    // A book's state changes; the last to become ready sends booksReady.
    void beginApplying(const QString &aBookId);
    void endApplying(const QString &aBookId);
    void endLoading(const QString &aBookId);
    // Counts the book's changes of state away from ready (a stream made before is dropped).
    quint64 bookEpoch(const QString &aBookId) const { return fBookEpochs.value(aBookId); }

    QRecursiveMutex *fLock;
    QList<TConnection *> *fConnections; // owned, with the objects
    QList<TGroup *> *fGroups;           // owned, with the objects
    TAddressBookList fAddressBookList;
    TGroup fUpItem;
    QQueue<TMyXmlBase *> fRemoved;
    QSet<TMyXmlBase *> fRemovedSet; // what fRemoved holds
    QList<TGroup *> fRoots;         // owned
    std::shared_ptr<TConnectionHoldTable> fHolds;

    TIndex<TConnection> *fConnectionIndex;
    TIndex<TGroup> *fGroupIndex;
    // (book id, file name) of books whose file could not be read at the last load.
    QSet<QPair<QString, QString>> fLoadFailed;
    // By book id: books of the last load that failed to load or were set aside.
    QHash<QString, TBookLoadProblem> fLoadProblems;
    // Books changed since their last good save, each with the serial of its last change.
    QHash<QString, quint64> fChangedBooks;
    // Books of the last load whose items have not joined the store yet (beginLoadingAddressBooks).
    QSet<QString> fLoadingBooks;
    // Books whose server content is going in (TContentApply).
    QSet<QString> fApplyingBooks;
    QHash<QString, quint64> fBookEpochs;
    // While the store itself adds a loading book's items (addReadItems, takeReadBook).
    bool fTakingRead = false;
    // Book files are written one at a time (writeBookFile); the change serial of the document
    // each file holds, by book id. Any thread.
    QMutex fWriteLock;
    QHash<QString, quint64> fWrittenSerials;
    TBookLoader *fLoader = nullptr;
    // Records of a reload that nothing uses, freed a slice at a time (freeSomeRecords).
    QList<TMyXmlBase *> fDying;
    // The indexes' entries of those records (hashes of a large book take tens of milliseconds
    // to free at once).
    std::unique_ptr<TSlicedFree> fDyingIndex;
    QTimer *fDyingTimer = nullptr;
    quint64 fChangeSerial = 0;
    // Records whose stored keys changed on any thread, not yet turned into book marks. Only
    // compared with the store's records, never followed: one may be gone. fNotedLock is a
    // leaf: nothing else is locked while it is held.
    mutable QMutex fNotedLock;
    QSet<TConnection *> fNoted;
    std::atomic<quint64> fLoadGeneration{0};
    // Counts every change to the lists and the index (under the lock): a job that holds
    // objects across event-loop turns knows from it whether they may be gone.
    quint64 fListsGeneration = 0;
    QString fLastSaveError;
    TConnectionManagerSync *fSync = nullptr;
    TConnectionManagerLogin *fLogin = nullptr;
};

namespace GlobalViewer {
// The program's connection manager, owned by the application object; set while it lives.
extern TConnectionManager *ConnectionManager;
// The per-user application data folder (with a trailing separator); set at start-up.
extern QString ConfigPath;
} // namespace GlobalViewer
