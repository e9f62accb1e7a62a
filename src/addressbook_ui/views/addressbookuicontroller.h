#pragma once

#include "addressbook_ui/views/abitemsmodel.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/viewroles.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/idrelay.h"

#include <QAbstractItemView>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QListView;
class QStandardItem;
class TAbFragment;
class TAbItemsModel;
class TAbStandardItemModel;
class TAddressBook;
class TCheckIDStateThread;
class TConnection;
class TConnectionManager;
class TGroup;
class TListModelHelper;
class TMyItemsTreeSortFilterProxyModel;
class TMyXmlBase;
class TOpts;
class TSyncServerConnectContextOfViewer;
class TTransportContextManager;

// The controller of the main window's two address-book trees. The groups tree shows one row per
// loaded book (its root) with the book's folders below; the items tree shows the current folder:
// an up row (inside folders), the subfolders and the connections, in 13 columns. The controller
// keeps both in step with the connection manager, gates in-place renames, runs the mode actions
// on the selected rows and shows the live state of connections and synced books. It owns no
// address-book data: every row points at a record the manager owns.
//
// GUI thread only. Worker threads reach it through the ID-state check's finished handler and
// the manager's signals, both delivered on the GUI thread.
class TAddressBookUiController : public QObject {
    Q_OBJECT
public:
    // What the controller needs from the main window, which it must not include.
    struct TShell {
        // The parent of the error boxes (the main window); may return null.
        std::function<QWidget *()> mainWindow;
        // The checked mode action (1 full control, 2 view only; 0 when none).
        std::function<int()> checkedModeAction;
    };
    // How a mode action reaches the manager and the screen windows; tests record instead.
    using LoginStarter = std::function<void(TConnection &aConnection, int aModeAction)>;
    using Logoff = std::function<void(TConnection &aConnection)>;
    using ScreenOpener = std::function<void(bool aFullControl, const QString &aRuntimeId)>;
    using LoginWindowRaiser = std::function<void(const QString &aRuntimeId)>;

    static const QString MimeType; // "application/kvz.text.list"
    static constexpr int UidRole = AbViewRoles::UidRole;
    static constexpr int ObjectRole = AbViewRoles::ObjectRole;
    static constexpr int ItemsColumnCount = ItemColumns::Count;
    // The synced books' icons are refreshed this often (ms).
    static constexpr int IconInterval = 3000;
    // Both trees are re-synced this long after a drop (ms).
    static constexpr int DropResyncDelay = 500;
    // The deepest rows the groups tree shows (the books' rows are depth 0, their top folders 1):
    // rows this deep are not expanded, and a folder further down is shown by its ancestor at
    // this depth. The tree view lays expanded rows out by recursion and at a cost of the square
    // of their depth, so a folder tree nested thousands deep must never be expanded to its end.
    static constexpr int MaxShownDepth = 100;
    // refreshGroupsTree fills a tree of at most this many folders at once (a few milliseconds).
    static constexpr int FillAtOnceFolders = 2000;

    // Creates the models and proxies over the trees (which must outlive the controller) and
    // picks the start folder: the options' last folder and book, else the built-in book's root.
    // aOptions may be null (no last folder is read or written). The trees are neither set up
    // nor filled: initItemsTreeHeader, the sync passes and gotoGroup follow.
    TAddressBookUiController(TConnectionManager &aManager, TTransportContextManager &aContexts, TOpts *aOptions,
                             QListView &aList, QMyTreeView &aItemsTree, QMyTreeView &aGroupsTree,
                             TShell aShell = TShell());
    // Keeps the current folder and book in the options (a delayed save).
    ~TAddressBookUiController() override;

    // ---- tree synchronisation ----

    // The groups tree from the manager's roots and folders, in one go; rows found again are kept.
    // Ends a refreshGroupsTree still under way.
    void syncGroupsTree();
    // The same spread over turns of the event loop, so that a large tree never holds the window
    // long (a small one is done at once): the books' rows in this call, their folders a slice at
    // a time from the next turn on, the rows sorted once at the end. Rows a slice adds point at
    // folders in the store in that turn; when the store's lists change (see listsGeneration), or
    // rows leave the tree by other hands, between two slices, the walk starts again from the top,
    // so no slice builds on rows or folders that may be gone. Called again while under way, it
    // starts again.
    void refreshGroupsTree();
    // Whether refreshGroupsTree has slices still to do.
    bool groupsRefreshPending() const;
    // The items tree from the current folder (the first book root when it is gone; no change
    // without roots).
    void syncItemsTree();
    // Adds the folders below aParentRuntimeId of the book, nested, below aParentItem.
    void fillGroupTree(TListModelHelper &aHelper, const QString &aBookId, const QString &aParentRuntimeId,
                       QStandardItem *aParentItem);
    // Texts and icon of the connection's row in the items tree, if it has one there (the row's
    // place in the order too).
    void updateConnectionItem(TConnection &aConnection);
    // The same for many connections, a slice at a time: the first slice at once, the rest
    // between other events, so a change of every row of a large folder does not freeze the
    // window. Rows still waiting from an earlier call are refreshed with these.
    void updateConnectionItems(const QList<TConnection *> &aConnections);
    // Rows that updateConnectionItems has still to refresh.
    bool rowRefreshPending() const { return !fRowsToRefresh.isEmpty(); }
    // The cloud icons of the synced books' roots, by whether their servers are connected.
    void updateGroupTreeIcons();
    // The items tree's 13 columns (texts, widths, hidden ones, a sortable header) and the groups
    // tree's one. The widths then follow the tree's width (fitItemsColumns) until the user
    // resizes a column.
    void initItemsTreeHeader();
    // While the columns follow the tree: the designed widths where they fit the shown tree,
    // else narrower ones that fit it, so the tree needs no horizontal scroll bar.
    void fitItemsColumns();
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;
    // Every cell text and the icon of a connection's row; rows of fewer than 13 items are left
    // alone.
    void updateTreeItemData(QList<QStandardItem *> &aRow, TConnection &aConnection);
    void updateTreeItemIcon(QStandardItem &aItem, TConnection &aConnection);
    // The icon a connection's row shows (a TIconLib::IconName): a login running, logged on,
    // online, offline.
    static int connectionIcon(const TConnection &aConnection);
    // The text of one cell of a connection's row.
    static QString cellText(const TConnection &aConnection, int aColumn);
    // The tool tip of a cell that says more than its text; empty for the others, which show
    // their whole text as a tip where the column cuts it.
    static QString cellToolTip(const TConnection &aConnection, int aColumn);

    // ---- navigation and lookup ----

    // Makes the folder or book root with that runtime id current and shows it; false when there
    // is none.
    bool gotoGroup(const QString &aRuntimeId);
    // The current folder or book root. After the books were loaded again (new runtime ids) it
    // is found again by its stored id and book, and fCurrentGroupId follows; null when it is
    // gone.
    TGroup *currentGroup();
    QString currentAddressBookId();
    TAddressBook *currentAddressBook();
    // The column-0 index of aModel (one of the proxies or models) whose row carries aObject;
    // invalid when there is none, and, in the groups tree's proxy, when the row lies deeper than
    // MaxShownDepth.
    QModelIndex getModelIndexByData(QAbstractItemModel &aModel, void *aObject);
    void selectGroupsObject(TMyXmlBase *aObject);
    void selectItemsObjects(const QList<TMyXmlBase *> &aObjects);
    QList<TConnection *> getSelectedConnections();
    // Groups of any kind selected in the items tree (the up row included).
    QList<TGroup *> getSelectedGroups();
    QList<TGroup *> getSelectedGroupGroups();
    // The connections of the items tree in the order shown.
    QList<TConnection *> getConnections();
    // The drag fragment of the rows of aIndexes (source indexes; column 0 only): connections and
    // plain folders, with what lies below the folders.
    void fillFragment(const QModelIndexList &aIndexes, TAbFragment &aFragment);
    // The records a drag of those rows takes: the connections and plain folders of column 0.
    void draggedRecords(const QModelIndexList &aIndexes, QList<TConnection *> &aConnections,
                        QList<TGroup *> &aFolders);

    // Books of a load came into the store: the trees show them, and the folder the options name
    // (at start), or the one shown before the store was reloaded, is shown once its book is in,
    // unless the user went elsewhere meanwhile (with aAll, the load is over).
    void showLoadedBooks(bool aAll);
    // The store's recordsLeaving: the rows of those records (with aAll, of every record) leave
    // both trees now, in the turn the records leave the store; what the trees show otherwise
    // waits for their next sync. Rows waiting for a refresh forget them.
    void recordsLeavingHandler(const QSet<const TMyXmlBase *> &aRecords, bool aAll);

    // ---- renaming ----

    void editSelectedItem();
    void editSelectedGroup();
    // The trees' edit vetoes: whether the in-place editor may open on the index (a view index).
    bool itemsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger);
    bool groupsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger);
    // False, with a box saying why, when aBook is still loading or taking its server's content,
    // when it is synced and its server is not connected, or when the object to change is
    // read-only (aReadOnly); true when the change may go ahead.
    bool checkEditable(TAddressBook &aBook, bool aReadOnly);
    // False, with a box saying why, when one of the books is still loading or taking its
    // server's content (the store refuses to change it then).
    bool checkBooksReady(const QStringList &aBookIds);

    // ---- mode actions (ModeAction; 0 none) ----

    // On the items tree's selection: a folder or the up row navigates and starts nothing;
    // otherwise the selected connections are started (of those that use the public ID service
    // and are not logged on, only the first).
    void doMainAction(int aMode);
    void startAction(const QList<TConnection *> &aConnections, int aMode);
    // Logs in first when needed; the login's success comes back through the manager's
    // startActionRequired. Logged on: modes 1 and 2 open a remote-screen window, 110 logs off.
    // While a login runs, any mode but 110 only brings its window forward.
    void startAction(const QString &aRuntimeId, int aMode);

    // ---- state from elsewhere ----

    // Applies the online states a finished ID-state check found (only when it got an answer),
    // then deletes the thread.
    void checkIdStateThreadFinishedHandler(TCheckIDStateThread *aThread);
    // Starts a check of the ID connections' online state whose results come back here; returns
    // the number of relay servers asked.
    int checkIdConnectionsState(const TIdRelayEndpoints &aEndpoints = TIdRelayEndpoints());
    // Re-syncs the items tree, then the groups tree, after DropResyncDelay; dropped when the
    // controller goes first.
    void scheduleResync();
    // A copying drop that went on between events did not go in at its end (its target, or its
    // book's server, refused it): the user is told, with the reason where the store knows it.
    void tellCopyFailed(const QString &aTargetId);

    TConnectionManager &connectionManager() { return fConnectionManager; }

public slots:
    void itemTreeActivated(const QModelIndex &aIndex);
    void itemsRenamedHandler(const QModelIndex &aIndex);
    void groupsRenamedHandler(const QModelIndex &aIndex);
    void groupsTreeCurrentRowChangedHandler(const QModelIndex &aCurrent, const QModelIndex &aPrevious);
    void itemsTreeSelectionChangedHandler();
    void closeItemsEditorHandler();

public:
    // ---- members ----
    QListView *fList; // kept, not used
    QPointer<QMyTreeView> fItemsTree;
    QPointer<QMyTreeView> fGroupsTree;
    TAbItemsModel *fItemsModel = nullptr;         // child of the items tree
    TAbStandardItemModel *fGroupsModel = nullptr; // child of the groups tree
    TMyItemsTreeSortFilterProxyModel *fItemsProxy = nullptr;
    TMyItemsTreeSortFilterProxyModel *fGroupsProxy = nullptr;
    TConnectionManager &fConnectionManager;
    QString fCurrentGroupId; // runtime id of the folder or root the items tree shows
    // The current folder's stored id (empty for a root) and book, to find it after a reload.
    QString fCurrentGroupXmlId;
    QString fCurrentBookId;
    // A folder (stored id, book id) to show once its book is loaded (showLoadedBooks): the
    // options' last folder at start, or the folder shown when the store was reloaded. Null
    // texts: none.
    QPair<QString, QString> fPendingFolder;
    QTimer fIconTimer;

    // Replaceable for tests; by default the manager's tryLogin (logon needed, interaction
    // allowed) and logoffConnection, a new TRemoteScreenForm, and the login window of the
    // connection raised when it is shown.
    LoginStarter fLoginStarter;
    Logoff fLogoff;
    ScreenOpener fScreenOpener;
    LoginWindowRaiser fLoginWindowRaiser;

private:
    class TGroupsFill;

    // Runs the groups tree's fill for a slice (a negative budget: to its end); when it is done,
    // the fill goes and the current folder is selected if it was asked for meanwhile.
    void runGroupsFill(int aBudgetMs);
    // Whether the groups tree has one row for each book root, each pointing at its root.
    bool bookRowsInStep();
    // The manager's book roots, as the rows keep them.
    QVector<const TMyXmlBase *> rootObjects();
    // The column-0 item of the groups model whose row carries the object, or null; made again on
    // demand after rows came, went or changed their object.
    QStandardItem *groupRowOf(const void *aObject);
    // The groups proxy's index of a row of the groups model that is no deeper than
    // MaxShownDepth; its ancestors are mapped from the top down, so the proxy never maps a row
    // by recursion over its ancestors.
    QModelIndex groupsViewIndex(QStandardItem &aItem);
    // How deep the groups tree's row of that proxy index lies, counted up to aAtMost.
    int groupsDepth(const QModelIndex &aIndex, int aAtMost) const;
    void setCurrent(const TGroup &aGroup);
    void showError(const QString &aText);
    QWidget *mainWindow() const;
    // The objects of a tree's selected rows, in selection order.
    QList<TMyXmlBase *> selectedObjects(QMyTreeView *aTree);
    // One slice of the rows updateConnectionItems queued.
    void refreshQueuedRows();
    void postRename(TMyXmlBase *aObject);
    // What refreshRow changed.
    struct TRowChange {
        bool icon = false;   // column 0's icon
        quint32 columns = 0; // bit n: column n's text or tip
        bool any() const { return icon || columns != 0; }
    };
    // Sets the row's icon and texts without announcing them (rows of standard items).
    TRowChange refreshRow(QList<QStandardItem *> &aRow, TConnection &aConnection);
    // Tells the items tree of the icon and status cells of these rows (of the items model)
    // without touching the order: cell by cell when they are few, else by painting the rows
    // shown again.
    void announceStates(const QVector<int> &aRows);
    // The groups-tree icon of a plain folder: opened for the current one, else closed.
    void setFolderIcon(TGroup *aFolder, bool aOpened);
    // Sets the icon unless the item shows it already.
    void setIconOf(QStandardItem &aItem, const QIcon &aIcon);
    // A book that stays unloaded (its file could not be read) shows a warning, whatever its kind.
    QIcon bookIcon(TAddressBook &aBook);

    TTransportContextManager &fContexts;
    TOpts *fOptions;
    TShell fShell;
    // Column-0 items of the groups model by object; made again on demand after rows came, went or
    // changed their object.
    QHash<const void *, QStandardItem *> fGroupRows;
    bool fGroupRowsValid = false;
    // The groups tree's fill under way (refreshGroupsTree), and the timer of its slices.
    std::unique_ptr<TGroupsFill> fGroupsFill;
    QTimer fGroupsFillTimer;
    // The current folder's row was asked for while the fill had not made it yet: it is
    // selected when the fill ends.
    bool fSelectWhenFilled = false;
    // The connections whose rows updateConnectionItems has still to refresh. A slice walks the
    // items tree's rows in the order shown, from fRefreshCursor on, and refreshes those whose
    // record is here. A record here is never followed itself, only through a row that still
    // carries it: it may have gone meanwhile.
    QSet<const void *> fRowsToRefresh;
    int fRefreshCursor = 0; // a row of the items proxy
    // Refreshed records whose rows may move (the sorted column changed): announced together
    // once the walk is over, so the proxy sorts them once, not once per slice (or, when they are
    // many, the proxy sorts the whole folder once).
    QSet<const void *> fRowsToSort;
    QTimer fRowRefreshTimer;
    // Per column: the designed width (widened for the font) and the width its header text
    // needs; set by initItemsTreeHeader.
    QVector<int> fDesignedWidths;
    QVector<int> fHeaderWidths;
    bool fColumnsFollowView = false;
    bool fFittingColumns = false;
    // While rows of leaving records go: a current row that moves meanwhile starts nothing.
    bool fDroppingRows = false;
    QIcon fCloudIcon;
    QIcon fCloudWarningIcon;
    QIcon fLocalBookIcon;
    QIcon fUnloadedBookIcon;
    QIcon fOpenedFolderIcon;
};

// Start-up: lets the sync context refresh both trees after book lists and contents arrived.
// The hook does nothing once the controller is gone.
void registerAddressBookViews(TSyncServerConnectContextOfViewer &aContext, TAddressBookUiController &aController);
