#pragma once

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
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QAbstractItemModel;
class QListView;
class QStandardItem;
class TAbFragment;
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

    static const QString MimeType; // "application/kvz.text.list"
    static constexpr int UidRole = AbViewRoles::UidRole;
    static constexpr int ObjectRole = AbViewRoles::ObjectRole;
    static constexpr int ItemsColumnCount = ItemColumns::Count;
    // The synced books' icons are refreshed this often (ms).
    static constexpr int IconInterval = 3000;
    // Both trees are re-synced this long after a drop (ms).
    static constexpr int DropResyncDelay = 500;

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

    // The groups tree from the manager's roots and folders; rows found again are kept.
    void syncGroupsTree();
    // The items tree from the current folder (the first book root when it is gone; no change
    // without roots).
    void syncItemsTree();
    // Adds the folders below aParentRuntimeId of the book, nested, below aParentItem.
    void fillGroupTree(TListModelHelper &aHelper, const QString &aBookId, const QString &aParentRuntimeId,
                       QStandardItem *aParentItem);
    // Texts and icon of the connection's row in the items tree, if it has one there.
    void updateConnectionItem(TConnection &aConnection);
    void updateConnectionItems(const QList<TConnection *> &aConnections);
    // The cloud icons of the synced books' roots, by whether their servers are connected.
    void updateGroupTreeIcons();
    // The items tree's 13 columns (texts, widths, hidden ones, a sortable header) and the groups
    // tree's one.
    void initItemsTreeHeader();
    // Every cell text and the icon of a connection's row; rows of fewer than 13 items are left
    // alone.
    void updateTreeItemData(QList<QStandardItem *> &aRow, TConnection &aConnection);
    void updateTreeItemIcon(QStandardItem &aItem, TConnection &aConnection);
    // The text of one cell of a connection's row.
    static QString cellText(const TConnection &aConnection, int aColumn);

    // ---- navigation and lookup ----

    // Makes the folder or book root with that runtime id current and shows it; false when there
    // is none.
    bool gotoGroup(const QString &aRuntimeId);
    TGroup *currentGroup();
    QString currentAddressBookId();
    TAddressBook *currentAddressBook();
    // The column-0 index of aModel (one of the proxies or models) whose row carries aObject;
    // invalid when there is none.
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

    // ---- renaming ----

    void editSelectedItem();
    void editSelectedGroup();
    // The trees' edit vetoes: whether the in-place editor may open on the index (a view index).
    bool itemsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger);
    bool groupsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger);
    // False, with a box saying why, when aBook is synced and its server is not connected, or
    // when the object to change is read-only (aReadOnly); true when the change may go ahead.
    bool checkEditable(TAddressBook &aBook, bool aReadOnly);

    // ---- mode actions (ModeAction; 0 none) ----

    // On the items tree's selection: a folder or the up row navigates and starts nothing;
    // otherwise the selected connections are started (of those that use the public ID service
    // and are not logged on, only the first).
    void doMainAction(int aMode);
    void startAction(const QList<TConnection *> &aConnections, int aMode);
    // Logs in first when needed; the login's success comes back through the manager's
    // startActionRequired. Logged on: modes 1 and 2 open a remote-screen window, 110 logs off.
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
    TAbStandardItemModel *fItemsModel = nullptr;  // child of the items tree
    TAbStandardItemModel *fGroupsModel = nullptr; // child of the groups tree
    TMyItemsTreeSortFilterProxyModel *fItemsProxy = nullptr;
    TMyItemsTreeSortFilterProxyModel *fGroupsProxy = nullptr;
    TConnectionManager &fConnectionManager;
    QString fCurrentGroupId; // runtime id of the folder or root the items tree shows
    QTimer fIconTimer;

    // Replaceable for tests; by default the manager's tryLogin (logon needed, interaction
    // allowed) and logoffConnection, and a new TRemoteScreenForm.
    LoginStarter fLoginStarter;
    Logoff fLogoff;
    ScreenOpener fScreenOpener;

private:
    void showError(const QString &aText);
    QWidget *mainWindow() const;
    // The objects of a tree's selected rows, in selection order.
    QList<TMyXmlBase *> selectedObjects(QMyTreeView *aTree);
    // The column-0 item of the items model whose row carries the object, or null. O(1).
    QStandardItem *itemRowOf(const void *aObject);
    void indexItemRows();
    void postRename(TMyXmlBase *aObject);
    // Sets the row's icon and texts without announcing them; true when any of them changed.
    bool refreshRow(QList<QStandardItem *> &aRow, TConnection &aConnection);
    // The groups-tree icon of a plain folder: opened for the current one, else closed.
    void setFolderIcon(TGroup *aFolder, bool aOpened);
    // Sets the icon unless the item shows it already.
    void setIconOf(QStandardItem &aItem, const QIcon &aIcon);
    QIcon bookIcon(TAddressBook &aBook);

    TTransportContextManager &fContexts;
    TOpts *fOptions;
    TShell fShell;
    // Column-0 items of the items model by object; made again on demand after rows went.
    QHash<const void *, QStandardItem *> fItemRows;
    bool fItemRowsValid = false;
    QIcon fCloudIcon;
    QIcon fCloudWarningIcon;
    QIcon fLocalBookIcon;
    QIcon fOpenedFolderIcon;
};

// Start-up: lets the sync context refresh both trees after book lists and contents arrived.
// The hook does nothing once the controller is gone.
void registerAddressBookViews(TSyncServerConnectContextOfViewer &aContext, TAddressBookUiController &aController);
