#include "addressbook_ui/views/addressbookuicontroller.h"

#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/bookloadtexts.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/listmodelhelper.h"
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/manager/modeaction.h"
#include "connections/manager/treewalk.h"
#include "connections/records/abfragment.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/slicedfree.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/idstate/checkidstatethread.h"
#include "remote/loginwindow/authform.h"
#include "remote/screenwindow/remotescreenform.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncprompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStyle>

#include <algorithm>
#include <limits>

using AbViewRoles::objectOf;

const QString TAddressBookUiController::MimeType = QStringLiteral("application/kvz.text.list");

namespace {

QIcon libraryIcon(TIconLib::IconName aName) {
    TIconLib *lib = GlobalViewer::IconLib ? GlobalViewer::IconLib : GlobalViewer::defaultIconLib();
    return *lib->getIcon(aName);
}

QString uidOf(const QString &aBookId, const QString &aRuntimeId) {
    return aBookId + QLatin1Char('_') + aRuntimeId;
}

// Header texts and widths of the items tree, by column.
struct TColumnSpec {
    const char *header;
    int width;
    bool hidden;
};
const TColumnSpec ItemsColumns[TAddressBookUiController::ItemsColumnCount] = {
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Title"), 180, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "IP address/DNS"), 80, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Orvendel-ID"), 70, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Connection type"), 90, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Status"), 90, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Ping"), 40, true},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Sort order"), 70, true},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Auto-logon"), 70, true},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Last IP"), 90, true},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "User"), 100, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Version"), 100, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Update required"), 100, false},
    {QT_TRANSLATE_NOOP("TAddressBookUiController", "Comment"), 100, false},
};

} // namespace

// One fill of the groups tree (refreshGroupsTree), a walk over the store's folders spread over
// turns of the event loop. Held across turns: the store's folder list as it was when the walk
// began and an index of it, the walk's place, and the rows made so far. All of it is thrown away
// and the walk begins again when the store's lists changed meanwhile (a folder may be gone) or
// rows left the tree by other hands (a row the walk hangs rows below may be gone); the books'
// rows are found again at every beginning. The rows made stay in the tree: each points at a
// folder that was in the store when it was made, and leaves the tree with it. Once the fill
// changes a row, the proxy's sorting stays off until it ends.
class TAddressBookUiController::TGroupsFill {
public:
    explicit TGroupsFill(TAddressBookUiController &aController)
        : fController(aController), fSortPause(aController.fGroupsProxy) {}

    // Works until aBudgetMs have passed (at least one folder; negative: to the end); true once
    // every folder has its row and the rows of nothing are gone.
    bool step(int aBudgetMs);
    // Begins again: the books' rows now (a rebuild of the roots frees the objects they point
    // at), the walk at the next step.
    void showBooks();
    // The next step begins again.
    void restart() { fBegun = false; }
    // Whether the fill itself is removing rows (its last step).
    bool removing() const { return fRemoving; }

private:
    struct TBook {
        QString id;
        QStandardItem *row; // the book's row
    };

    // The books' rows, with a new pass of the helper.
    void beginBooks();
    // After the walk: the rows it did not come to go; true when nothing is left to do.
    bool finish(int aBudgetMs);
    // The walk over the store's folders as they are now.
    void beginWalk();

    TAddressBookUiController &fController;
    TDynamicSortPause fSortPause;
    // The large containers the fill is done with, freed a slice at a time (after the helper).
    TSlicedFree fSpent;
    std::unique_ptr<TListModelHelper> fHelper;
    bool fBegun = false;     // the books' rows are made
    bool fWalkBegun = false; // the folders are listed
    bool fWalkDone = false;  // every folder has its row
    bool fRemoving = false;
    quint64 fGeneration = 0;
    QList<TGroup *> fFolders;   // the store's folders when the walk began
    TChildIndex<TGroup> fIndex; // made a part at a time, before the walk
    QVector<bool> fExpanded;
    QVector<QStandardItem *> fRows; // by position in fFolders: the folder's row, once made
    QVector<TBook> fBooks;
    int fNextBook = 0;
    std::unique_ptr<TTreeWalk<TGroup>> fWalk; // below fBooks[fNextBook - 1]
    QIcon fFolderIcon = libraryIcon(TIconLib::IconFolder);
};

void TAddressBookUiController::TGroupsFill::beginBooks() {
    TConnectionManager &manager = fController.fConnectionManager;
    fWalk.reset();
    fHelper = std::make_unique<TListModelHelper>(*fController.fGroupsModel, fSortPause);
    fHelper->freeInSlices(fSpent);
    fGeneration = manager.listsGeneration();
    fBooks.clear();
    fNextBook = 0;
    const QHash<QString, TAddressBook *> books = manager.addressBooksById();
    for (TGroup *root : manager.getRoots()) {
        TAddressBook *book = books.value(root->fAbId);
        if (!book)
            continue;
        QList<QStandardItem *> row =
            fHelper->addOrGetRow(uidOf(root->fAbId, root->fRuntimeId), root->fCaption, root, nullptr);
        fHelper->setIcon(*row.first(), fController.bookIcon(*book));
        // Why a book whose file could not be read stays empty.
        TConnectionManager::TBookLoadProblem problem;
        const QString tip = manager.isBookLoadFailed(book->fId) && manager.bookLoadProblem(book->fId, problem)
                                ? TBookLoadTexts::unloadedToolTip(problem)
                                : QString();
        if (row.first()->toolTip() != tip)
            row.first()->setToolTip(tip);
        row.first()->setEditable(false);
        fBooks.append({book->fId, row.first()});
    }
    fBegun = true;
    fWalkBegun = false;
}

void TAddressBookUiController::TGroupsFill::beginWalk() {
    fFolders = fController.fConnectionManager.groups();
    fIndex.start(fFolders);
    fExpanded.clear();
    fRows = QVector<QStandardItem *>(fFolders.size(), nullptr);
    fNextBook = 0;
    fWalk.reset();
    fWalkBegun = true;
    fWalkDone = false;
}

void TAddressBookUiController::TGroupsFill::showBooks() {
    // The rows of books that went point at roots that are gone: they go now. (Their objects are
    // only compared, never followed.)
    const QVector<const TMyXmlBase *> roots = fController.rootObjects();
    QStandardItem *top = fController.fGroupsModel->invisibleRootItem();
    QVector<int> gone;
    for (int row = 0; row < top->rowCount(); ++row) {
        if (!roots.contains(objectOf(top->child(row, 0))))
            gone.append(row);
    }
    TListModelHelper::removeRowsOf(*top, gone);
    beginBooks();
    fHelper->flush();
}

bool TAddressBookUiController::TGroupsFill::step(int aBudgetMs) {
    if (!fBegun || fGeneration != fController.fConnectionManager.listsGeneration())
        beginBooks();
    if (!fWalkBegun)
        beginWalk();
    if (fWalkDone)
        return finish(aBudgetMs);
    QElapsedTimer clock;
    clock.start();
    // The clock is read every few folders: reading it costs about as much as a folder.
    constexpr int FoldersPerLook = 32;
    auto spent = [&] { return aBudgetMs >= 0 && clock.elapsed() >= aBudgetMs; };
    while (!fIndex.addSome([](const TGroup *g) -> const QString & { return g->fRuntimeParentId; },
                           [](const TGroup *g) -> const QString & { return g->fRuntimeId; },
                           aBudgetMs < 0 ? -1 : 16 * FoldersPerLook)) {
        if (spent())
            return false;
    }
    const TGroup *current = fController.currentGroup();
    int count = 0;
    int position = -1;
    int parent = -1;
    int depth = 0;
    for (;;) {
        if (!fWalk) {
            if (fNextBook >= fBooks.size())
                break;
            fWalk = std::make_unique<TTreeWalk<TGroup>>(fIndex, fBooks.at(fNextBook++).id, fExpanded);
        }
        if (!fWalk->next(position, parent, depth)) {
            fWalk.reset();
            continue;
        }
        const TBook &book = fBooks.at(fNextBook - 1);
        TGroup *folder = fIndex.item(position);
        // A folder that names another book's folder as its parent is not shown there.
        if (folder->fAbId != book.id) {
            fWalk->skipBelow();
            continue;
        }
        QList<QStandardItem *> row =
            fHelper->addOrGetRow(uidOf(folder->fAbId, folder->fRuntimeId), folder->fCaption, folder,
                                 parent < 0 ? book.row : fRows.at(parent));
        fHelper->setIcon(*row.first(), folder == current ? fController.fOpenedFolderIcon : fFolderIcon);
        fRows[position] = row.first();
        if (++count % FoldersPerLook == 0 && spent()) {
            // Nothing waits between turns: the slice's rows are in the tree.
            fHelper->flush();
            return false;
        }
    }
    fHelper->flush();
    fWalkDone = true;
    fIndex.freeInto(fSpent);
    return aBudgetMs < 0 && finish(aBudgetMs);
}

bool TAddressBookUiController::TGroupsFill::finish(int aBudgetMs) {
    // The rows the walk did not come to go over turns of their own (their search goes over the
    // rows of the whole tree), what the walk kept is freed over others, and the rows are sorted
    // (when the fill ends) in a turn of its own.
    if (fHelper) {
        fRemoving = true;
        const bool cleared = fHelper->clearRemovedItems(aBudgetMs);
        fRemoving = false;
        if (!cleared)
            return false;
        fHelper.reset();
        if (aBudgetMs >= 0)
            return false;
    }
    // The containers of the walk and the helper, a slice at a time.
    constexpr int EntriesPerSlice = 20000;
    while (!fSpent.freeSome(aBudgetMs < 0 ? std::numeric_limits<int>::max() : EntriesPerSlice)) {
        if (aBudgetMs >= 0)
            return false;
    }
    return true;
}

TAddressBookUiController::TAddressBookUiController(TConnectionManager &aManager, TTransportContextManager &aContexts,
                                                   TOpts *aOptions, QListView &aList, QMyTreeView &aItemsTree,
                                                   QMyTreeView &aGroupsTree, TShell aShell)
    : fList(&aList), fItemsTree(&aItemsTree), fGroupsTree(&aGroupsTree), fConnectionManager(aManager),
      fContexts(aContexts), fOptions(aOptions), fShell(std::move(aShell)),
      fCloudIcon(QStringLiteral("://images/ab-cloud.svg")),
      fCloudWarningIcon(QStringLiteral("://images/ab-cloud_warning.svg")),
      fLocalBookIcon(QStringLiteral("://images/filled-circle.svg")),
      fUnloadedBookIcon(QStringLiteral("://images/error-32.svg")),
      fOpenedFolderIcon(QStringLiteral("://images/opened-folder.svg")) {
    fLoginStarter = [this](TConnection &aConnection, int aMode) {
        fConnectionManager.tryLogin(aConnection, aMode, true, true, nullptr);
    };
    fLogoff = [this](TConnection &aConnection) { fConnectionManager.logoffConnection(aConnection); };
    fScreenOpener = [this](bool aFullControl, const QString &aRuntimeId) {
        auto *window = new TRemoteScreenForm(aFullControl, aRuntimeId, fConnectionManager, fContexts, mainWindow());
        window->show();
    };
    fLoginWindowRaiser = [](const QString &aRuntimeId) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *login = qobject_cast<TAuthForm *>(window);
            if (login && login->isVisible() && login->runtimeId() == aRuntimeId) {
                login->raise();
                login->activateWindow();
            }
        }
    };

    aItemsTree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every row is one line with a small icon. With uniform heights a change to many rows
    // does not cost the view a text layout of each of them.
    aItemsTree.setUniformRowHeights(true);
    // The same in the groups tree, whose levels a large book fills with thousands of rows.
    aGroupsTree.setUniformRowHeights(true);
    fItemsModel = new TAbItemsModel(*this, &aItemsTree);
    fGroupsModel = new TAbStandardItemModel(*this, true, &aGroupsTree);

    const QAbstractItemView::EditTriggers triggers =
        QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed;
    aItemsTree.setEditTriggers(triggers);
    aGroupsTree.setEditTriggers(triggers);
    aItemsTree.fEditingHandler = [this](const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger) {
        return itemsEditingHandler(aIndex, aTrigger);
    };
    aGroupsTree.fEditingHandler = [this](const QModelIndex &aIndex, QAbstractItemView::EditTrigger aTrigger) {
        return groupsEditingHandler(aIndex, aTrigger);
    };

    connect(&aItemsTree, &QAbstractItemView::activated, this, &TAddressBookUiController::itemTreeActivated);
    // The designed column widths follow the view's width until the user sets a width of his
    // own; the last column takes what is left, so its changes are the view's, not the user's.
    aItemsTree.viewport()->installEventFilter(this);
    connect(aItemsTree.header(), &QHeaderView::sectionResized, this, [this](int aSection) {
        if (fFittingColumns || !fItemsTree)
            return;
        QHeaderView *header = fItemsTree->header();
        int last = header->count() - 1;
        while (last >= 0 && header->isSectionHidden(header->logicalIndex(last)))
            --last;
        if (last >= 0 && aSection != header->logicalIndex(last))
            fColumnsFollowView = false;
    });

    fItemsProxy = new TMyItemsTreeSortFilterProxyModel(&aItemsTree);
    fItemsProxy->setSourceModel(fItemsModel);
    aItemsTree.setModel(fItemsProxy);
    fGroupsProxy = new TMyItemsTreeSortFilterProxyModel(&aGroupsTree);
    fGroupsProxy->setSourceModel(fGroupsModel);
    aGroupsTree.setModel(fGroupsProxy);

    connect(aItemsTree.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TAddressBookUiController::itemsTreeSelectionChangedHandler);
    connect(aGroupsTree.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TAddressBookUiController::groupsTreeCurrentRowChangedHandler);
    connect(aItemsTree.itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            &TAddressBookUiController::closeItemsEditorHandler);
    connect(fItemsModel, &TAbItemsModel::itemRenamed, this, &TAddressBookUiController::itemsRenamedHandler);
    connect(fGroupsModel, &TAbStandardItemModel::itemRenamed, this,
            &TAddressBookUiController::groupsRenamedHandler);
    // In the turn records leave the store, before any of them can be freed.
    connect(&fConnectionManager, &TConnectionManager::recordsLeaving, this,
            &TAddressBookUiController::recordsLeavingHandler, Qt::DirectConnection);
    // The groups tree's rows by object are made again when next asked after rows came or went,
    // or a row's object changed. Rows the fill does not remove itself may be rows it hangs rows
    // below: it begins again.
    auto dropGroupRows = [this] {
        fGroupRows.clear();
        fGroupRowsValid = false;
    };
    auto rowsLeaveGroups = [this, dropGroupRows] {
        dropGroupRows();
        if (fGroupsFill && !fGroupsFill->removing())
            fGroupsFill->restart();
    };
    connect(fGroupsModel, &QAbstractItemModel::rowsInserted, this, dropGroupRows);
    connect(fGroupsModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, rowsLeaveGroups);
    connect(fGroupsModel, &QAbstractItemModel::modelAboutToBeReset, this, rowsLeaveGroups);
    connect(fGroupsModel, &QAbstractItemModel::dataChanged, this,
            [dropGroupRows](const QModelIndex &, const QModelIndex &, const QVector<int> &aRoles) {
                if (aRoles.isEmpty() || aRoles.contains(ObjectRole))
                    dropGroupRows();
            });
    fGroupsFillTimer.setSingleShot(true);
    fGroupsFillTimer.setInterval(0);
    connect(&fGroupsFillTimer, &QTimer::timeout, this,
            [this] { runGroupsFill(TConnectionManager::SliceBudgetMs); });
    connect(&aGroupsTree, &QObject::destroyed, &fGroupsFillTimer, &QTimer::stop);
    // Rows deeper than the tree shows are not expanded (by a click, by the tree's own expansion
    // of every row below one, by a scroll to a row).
    connect(&aGroupsTree, &QTreeView::expanded, this, [this](const QModelIndex &aIndex) {
        if (fGroupsTree && groupsDepth(aIndex, MaxShownDepth) >= MaxShownDepth)
            fGroupsTree->collapse(aIndex);
    });
    // The manager emits on the GUI thread; the pending action runs inside its emission.
    connect(
        &fConnectionManager, &TConnectionManager::startActionRequired, this,
        [this](QString aConnectionId, int aMode) {
            if (fConnectionManager.getConnectionById(aConnectionId))
                startAction(aConnectionId, aMode);
        },
        Qt::DirectConnection);
    connect(&fConnectionManager, &TConnectionManager::connectionViewUpdated, this, [this](QString aConnectionId) {
        if (TConnection *connection = fConnectionManager.getConnectionById(aConnectionId))
            updateConnectionItem(*connection);
    });

    TGroup *start = nullptr;
    if (fOptions) {
        QMutexLocker locker(fOptions->fMutex);
        start = fConnectionManager.getXmlGroupById(fOptions->fLastXmlGroupId, fOptions->fLastAddressBookId, true);
    }
    if (!start) {
        start = fConnectionManager.mainRoot();
        // The folder may be in a book that is still loading.
        if (fOptions && fConnectionManager.isLoadingBooks()) {
            QMutexLocker locker(fOptions->fMutex);
            fPendingFolder = {fOptions->fLastXmlGroupId, fOptions->fLastAddressBookId};
        }
    }
    if (start)
        setCurrent(*start);

    fIconTimer.setInterval(IconInterval);
    connect(&fIconTimer, &QTimer::timeout, this, &TAddressBookUiController::updateGroupTreeIcons);
    // The groups model goes with its tree.
    connect(&aGroupsTree, &QObject::destroyed, &fIconTimer, &QTimer::stop);
    fIconTimer.start();

    fRowRefreshTimer.setSingleShot(true);
    fRowRefreshTimer.setInterval(0);
    connect(&fRowRefreshTimer, &QTimer::timeout, this, &TAddressBookUiController::refreshQueuedRows);
    // The items model goes with its tree.
    connect(&aItemsTree, &QObject::destroyed, &fRowRefreshTimer, &QTimer::stop);
}

TAddressBookUiController::~TAddressBookUiController() {
    fIconTimer.stop();
    fGroupsFillTimer.stop();
    fGroupsFill.reset();
    // The rows would point at folders nobody keeps them in step with any more; and the model's
    // own end would free rows nested deep by recursion.
    if (fGroupsTree)
        TListModelHelper::removeAllRows(*fGroupsModel);
    // The trees outlive the controller; their vetoes must not call it any more.
    if (fItemsTree)
        fItemsTree->fEditingHandler = nullptr;
    if (fGroupsTree)
        fGroupsTree->fEditingHandler = nullptr;
    // Before the books are in, the folder shown is no choice of the user's.
    if (!fOptions || fConnectionManager.isLoadingBooks())
        return;
    QMutexLocker locker(fOptions->fMutex);
    if (TGroup *group = currentGroup()) {
        fOptions->fLastXmlGroupId = group->fInternalId;
        fOptions->fLastAddressBookId = group->fAbId;
        fOptions->save(false);
    }
}

// ---- tree synchronisation ----

void TAddressBookUiController::showLoadedBooks(bool aAll) {
    refreshGroupsTree();
    TGroup *start = nullptr;
    // The last session's folder, or the one shown before a reload, unless the user went
    // elsewhere meanwhile (the built-in book's root is where the load left him).
    const TGroup *root = fConnectionManager.mainRoot();
    if (!fPendingFolder.first.isNull() || !fPendingFolder.second.isNull()) {
        if (root && fCurrentGroupId == root->fRuntimeId)
            start = fConnectionManager.getXmlGroupById(fPendingFolder.first, fPendingFolder.second, true);
        else
            aAll = true;
    }
    if (start || aAll)
        fPendingFolder = {};
    if (!start || !gotoGroup(start->fRuntimeId))
        syncItemsTree();
}

void TAddressBookUiController::recordsLeavingHandler(const QSet<const TMyXmlBase *> &aRecords, bool aAll) {
    const TMyXmlBase *up = &fConnectionManager.upItem();
    auto leaving = [&](const TMyXmlBase *aObject) {
        return aObject && aObject != up && (aAll || aRecords.contains(aObject));
    };
    // A freed record's address may be taken by a new one: it must not be refreshed for it.
    if (aAll) {
        fRowsToRefresh.clear();
        fRowsToSort.clear();
    } else {
        for (const TMyXmlBase *record : aRecords) {
            fRowsToRefresh.remove(record);
            fRowsToSort.remove(record);
        }
    }
    // A reload: the folder shown is shown again once its book is in (showLoadedBooks).
    const TGroup *root = fConnectionManager.mainRoot();
    if (aAll && !fCurrentBookId.isEmpty() && !(root && fCurrentGroupId == root->fRuntimeId))
        fPendingFolder = {fCurrentGroupXmlId, fCurrentBookId};
    const bool wasDropping = fDroppingRows;
    fDroppingRows = true;
    fItemsModel->removeRowsWhere(leaving);
    TListModelHelper::removeRowsOf(*fGroupsModel, fGroupsProxy, leaving);
    fDroppingRows = wasDropping;
}

QIcon TAddressBookUiController::bookIcon(TAddressBook &aBook) {
    if (fConnectionManager.isBookLoadFailed(aBook.fId))
        return fUnloadedBookIcon;
    if (!aBook.fEnableOnlineSync)
        return fLocalBookIcon;
    return fConnectionManager.isBookConnected(aBook) ? fCloudIcon : fCloudWarningIcon;
}

void TAddressBookUiController::setIconOf(QStandardItem &aItem, const QIcon &aIcon) {
    // An icon set again would announce a change to the proxy and the view for nothing.
    if (!TListModelHelper::showsIcon(aItem, aIcon))
        aItem.setIcon(aIcon);
}

void TAddressBookUiController::syncGroupsTree() {
    if (!fGroupsTree)
        return;
    if (!fGroupsFill)
        fGroupsFill = std::make_unique<TGroupsFill>(*this);
    else
        fGroupsFill->restart();
    runGroupsFill(-1);
}

void TAddressBookUiController::refreshGroupsTree() {
    if (!fGroupsTree)
        return;
    if (!fGroupsFill)
        fGroupsFill = std::make_unique<TGroupsFill>(*this);
    // A small tree is done at once, so that it never shows half its folders.
    if (fConnectionManager.groups().size() <= FillAtOnceFolders) {
        fGroupsFill->restart();
        runGroupsFill(-1);
        return;
    }
    // The folders from the next turn on: this one may be the end of a large change of the store,
    // whose freed memory the allocator puts in order at the next requests. The books' rows now,
    // unless each still points at its book's root (which a rebuild of the roots keeps).
    if (bookRowsInStep())
        fGroupsFill->restart();
    else
        fGroupsFill->showBooks();
    fGroupsFillTimer.start();
}

QVector<const TMyXmlBase *> TAddressBookUiController::rootObjects() {
    QVector<const TMyXmlBase *> roots;
    for (const TGroup *root : fConnectionManager.getRoots())
        roots.append(root);
    return roots;
}

bool TAddressBookUiController::bookRowsInStep() {
    const QVector<const TMyXmlBase *> roots = rootObjects();
    QStandardItem *top = fGroupsModel->invisibleRootItem();
    if (top->rowCount() != roots.size())
        return false;
    for (int row = 0; row < top->rowCount(); ++row) {
        if (!roots.contains(objectOf(top->child(row, 0))))
            return false;
    }
    return true;
}

bool TAddressBookUiController::groupsRefreshPending() const {
    return fGroupsFill != nullptr;
}

void TAddressBookUiController::runGroupsFill(int aBudgetMs) {
    fGroupsFillTimer.stop();
    if (!fGroupsFill)
        return;
    if (!fGroupsTree) {
        fGroupsFill.reset();
        return;
    }
    if (!fGroupsFill->step(aBudgetMs)) {
        fGroupsFillTimer.start();
        return;
    }
    // Sorts the rows, once.
    fGroupsFill.reset();
    if (fSelectWhenFilled)
        selectGroupsObject(currentGroup());
}

void TAddressBookUiController::fillGroupTree(TListModelHelper &aHelper, const QString &aBookId,
                                             const QString &aParentRuntimeId, QStandardItem *aParentItem) {
    const TGroup *current = currentGroup();
    const QIcon folderIcon = libraryIcon(TIconLib::IconFolder);
    // One walk over the folders below the parent, depth first: each folder's row goes below the
    // row of the folder one level up.
    const QList<TGroup *> folders = fConnectionManager.groups();
    const TChildIndex<TGroup> index(
        folders, [](const TGroup *g) -> const QString & { return g->fRuntimeParentId; },
        [](const TGroup *g) -> const QString & { return g->fRuntimeId; });
    QHash<const TGroup *, QStandardItem *> rows;
    walkTree(index, aParentRuntimeId, [&](TGroup *aFolder, TGroup *aParent, int) {
        if (!aBookId.isEmpty() && aFolder->fAbId != aBookId)
            return TWalkStep::Skip;
        QList<QStandardItem *> row =
            aHelper.addOrGetRow(uidOf(aFolder->fAbId, aFolder->fRuntimeId), aFolder->fCaption, aFolder,
                                aParent ? rows.value(aParent) : aParentItem);
        aHelper.setIcon(*row.first(), aFolder == current ? fOpenedFolderIcon : folderIcon);
        rows.insert(aFolder, row.first());
        return TWalkStep::Descend;
    });
}

void TAddressBookUiController::syncItemsTree() {
    TGroup *group = currentGroup();
    if (!group) {
        const QList<TGroup *> roots = fConnectionManager.getRoots();
        if (roots.isEmpty())
            return;
        group = roots.first();
    }
    QList<TGroup *> folders;
    QList<TConnection *> connections;
    fConnectionManager.enumGroups(
        [&folders](TGroup &aFolder, int) {
            folders.append(&aFolder);
            return true;
        },
        group->fRuntimeId, group->fAbId, false);
    fConnectionManager.enumConnections(
        [&connections](TConnection &aConnection) {
            connections.append(&aConnection);
            return true;
        },
        group->fRuntimeId, group->fAbId, false);

    QVector<TAbItemsModel::TRowSpec> wanted;
    wanted.reserve(folders.size() + connections.size() + 1);
    if (!group->fRuntimeId.isEmpty() && group->fKind == TGroup::KindNormal)
        wanted.append({&fConnectionManager.upItem(), QString(), group->fRuntimeId, true, nullptr,
                       &fConnectionManager.upItem()});
    for (TGroup *folder : qAsConst(folders))
        wanted.append({folder, folder->fAbId, folder->fRuntimeId, false, nullptr, folder});
    for (TConnection *connection : qAsConst(connections))
        wanted.append({connection, connection->fAbId, connection->fRuntimeId, false, connection, nullptr});
    QVector<int> restyled;
    const bool kept = fItemsModel->rowCount() > 0;
    fItemsModel->syncRows(wanted, &restyled);
    announceStates(restyled);
    // Cells read their records when shown: the rows shown again show what changed in them.
    if (kept && fItemsTree)
        fItemsTree->viewport()->update();
}

void TAddressBookUiController::announceStates(const QVector<int> &aRows) {
    if (aRows.isEmpty())
        return;
    if (aRows.size() > TAbItemsModel::MaxChangesOneByOne) {
        // Many: the rows shown are painted again, which reads every cell anew.
        if (fItemsTree)
            fItemsTree->viewport()->update();
        return;
    }
    QVector<QModelIndex> cells;
    for (int row : aRows) {
        cells.append(fItemsModel->index(row, 0));
        cells.append(fItemsModel->index(row, ItemColumns::Status));
    }
    fItemsProxy->announceCellsChanged(cells);
}

void TAddressBookUiController::updateConnectionItem(TConnection &aConnection) {
    const int row = fItemsModel->rowOf(static_cast<TMyXmlBase *>(&aConnection));
    if (row < 0)
        return;
    fItemsModel->refreshRow(row);
    // Any cell may have changed, the sorted one too: the proxy places the row again.
    fItemsModel->announceRows({row});
}

void TAddressBookUiController::updateConnectionItems(const QList<TConnection *> &aConnections) {
    if (!fItemsTree)
        return;
    for (TConnection *connection : aConnections)
        fRowsToRefresh.insert(static_cast<TMyXmlBase *>(connection));
    // From the top: rows of the new ones may lie above where an earlier walk had come to.
    fRefreshCursor = 0;
    fRowRefreshTimer.stop();
    refreshQueuedRows();
}

void TAddressBookUiController::refreshQueuedRows() {
    // Half of a slice refreshes rows; the rest is left for the proxy and the tree, which take
    // in the notices of the changed rows at its end at a cost per row.
    constexpr int RefreshBudgetMs = TConnectionManager::SliceBudgetMs / 2;
    QElapsedTimer clock;
    clock.start();
    if (!fItemsTree) {
        fRowsToRefresh.clear();
        fRowsToSort.clear();
        return;
    }
    // A change of the sorted column's text may move the row: the source model announces it
    // at the end, so the proxy sorts. The icon and the status (a state changes those, not the
    // title the folder is usually sorted by) are announced by the proxy, a cell at a time in
    // the order shown.
    QVector<QModelIndex> cells;
    bool refreshed = false;
    const int shown = fItemsProxy->rowCount();
    while (!fRowsToRefresh.isEmpty() && clock.elapsed() < RefreshBudgetMs) {
        int row = -1;
        if (fRefreshCursor < shown) {
            // The rows in the order shown: the states show from the top, and the cells a
            // slice announces lie together in the tree.
            row = fItemsProxy->mapToSource(fItemsProxy->index(fRefreshCursor++, 0)).row();
            if (row < 0 || !fRowsToRefresh.remove(fItemsModel->objectAt(row)))
                continue;
        } else {
            // The walk is over: what is left moved above it (a sort while it ran) or has no
            // row. A record here is only compared, never followed: it may be gone.
            const auto first = fRowsToRefresh.begin();
            row = fItemsModel->rowOf(*first);
            fRowsToRefresh.erase(first);
        }
        if (!fItemsModel->connectionAt(row))
            continue;
        refreshed = true;
        const TAbItemsModel::TRowChange change = fItemsModel->refreshRow(row);
        if (change.sorted) {
            fRowsToSort.insert(fItemsModel->objectAt(row));
            continue;
        }
        if (change.icon)
            cells.append(fItemsModel->index(row, 0));
        if (change.status)
            cells.append(fItemsModel->index(row, ItemColumns::Status));
    }
    fItemsProxy->announceCellsChanged(cells);
    // Cells the states do not decide (a caller may have changed more) are read anew when shown.
    if (refreshed)
        fItemsTree->viewport()->update();
    if (!fRowsToRefresh.isEmpty()) {
        fRowRefreshTimer.start();
        return;
    }
    fRowsToRefresh.squeeze();
    fRefreshCursor = 0;
    // The rows that may move (rows that went meanwhile are found in no row and left out): one
    // by one when they are few, else one sort of the whole folder.
    QVector<int> rows;
    for (const void *object : qAsConst(fRowsToSort)) {
        const int row = fItemsModel->rowOf(object);
        if (row >= 0)
            rows.append(row);
    }
    fRowsToSort.clear();
    fRowsToSort.squeeze();
    if (rows.size() <= TAbItemsModel::MaxChangesOneByOne) {
        fItemsModel->announceRows(rows);
    } else {
        fItemsProxy->resort();
    }
}

void TAddressBookUiController::updateGroupTreeIcons() {
    // A row may still point at a root that a rebuild of the roots has freed: only pointers found
    // among the live roots are followed.
    QHash<const TMyXmlBase *, TGroup *> roots;
    for (TGroup *root : fConnectionManager.getRoots())
        roots.insert(root, root);
    // The icons change quietly and are announced together.
    TListModelHelper notices(*fGroupsModel, nullptr);
    const QHash<QString, TAddressBook *> books = fConnectionManager.addressBooksById();
    for (int row = 0; row < fGroupsModel->rowCount(); ++row) {
        QStandardItem *item = fGroupsModel->item(row, 0);
        TGroup *root = roots.value(objectOf(item));
        if (!root || root->fKind != TGroup::KindRoot)
            continue;
        TAddressBook *book = books.value(root->fAbId);
        if (book && book->fEnableOnlineSync)
            notices.setIcon(*item, bookIcon(*book));
    }
}

void TAddressBookUiController::initItemsTreeHeader() {
    QHeaderView *header = fItemsTree->header();
    // Columns inserted before the sort indicator's section move it along (section 0 would become
    // 13, a column that sorts nothing): a tree that had no columns yet is sorted by title
    // afterwards, one that had them keeps the order its user chose.
    const bool itemsFirstSetUp = fItemsModel->columnCount() == 0;
    const int sortSection = header->sortIndicatorSection();
    const Qt::SortOrder sortOrder = header->sortIndicatorOrder();
    const bool groupsFirstSetUp = fGroupsModel->columnCount() == 0;
    for (int column = 0; column < fItemsModel->columnCount(); ++column)
        header->setSectionHidden(column, false);
    fItemsModel->setColumnCount(ItemsColumnCount);
    // The designed widths suit a compact interface font; where the font is wider, a column is
    // widened until its header text shows whole (room for the margins and the sort mark), and
    // the status column until its longest text does.
    const QFontMetrics metrics(header->font());
    const int room = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                     header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 4;
    const QFontMetrics cellMetrics(fItemsTree->font());
    const int cellRoom = 2 * (fItemsTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, fItemsTree) + 1);
    int longestStatus = 0;
    for (const QString &status : {tr("Logged on"), tr("Online"), tr("Offline/Unknown"), tr("Reconnecting...")})
        longestStatus = qMax(longestStatus, cellMetrics.horizontalAdvance(status) + cellRoom);
    fHeaderWidths.resize(ItemsColumnCount);
    fDesignedWidths.resize(ItemsColumnCount);
    fFittingColumns = true;
    for (int column = 0; column < ItemsColumnCount; ++column) {
        const QString text = tr(ItemsColumns[column].header);
        fItemsModel->setHeaderData(column, Qt::Horizontal, text, Qt::EditRole);
        fHeaderWidths[column] = metrics.horizontalAdvance(text) + room;
        fDesignedWidths[column] = qMax(ItemsColumns[column].width, fHeaderWidths[column]);
        if (column == ItemColumns::Status)
            fDesignedWidths[column] = qMax(fDesignedWidths[column], longestStatus);
        header->resizeSection(column, fDesignedWidths[column]);
        if (ItemsColumns[column].hidden)
            header->setSectionHidden(column, true);
    }
    fFittingColumns = false;
    fColumnsFollowView = true;
    fitItemsColumns();
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    fGroupsModel->setColumnCount(1);
    fGroupsModel->setHeaderData(0, Qt::Horizontal, tr(ItemsColumns[0].header), Qt::EditRole);
    if (itemsFirstSetUp || sortSection < 0 || sortSection >= ItemsColumnCount)
        fItemsTree->sortByColumn(0, Qt::AscendingOrder);
    else
        fItemsTree->sortByColumn(sortSection, sortOrder);
    if (groupsFirstSetUp)
        fGroupsTree->sortByColumn(0, Qt::AscendingOrder);
}

void TAddressBookUiController::fitItemsColumns() {
    if (!fColumnsFollowView || !fItemsTree || !fItemsTree->isVisible() ||
        fDesignedWidths.size() != ItemsColumnCount)
        return;
    QHeaderView *header = fItemsTree->header();
    const int available = fItemsTree->viewport()->width();
    // The title names the row: it keeps its designed width; the other columns keep at least
    // what their header texts need while that fits.
    auto floorOf = [this](int aColumn) {
        return aColumn == ItemColumns::Title ? fDesignedWidths.at(aColumn) : fHeaderWidths.at(aColumn);
    };
    QList<int> shown;
    int designed = 0;
    int needed = 0;
    for (int column = 0; column < ItemsColumnCount && column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        shown << column;
        designed += fDesignedWidths.at(column);
        needed += floorOf(column);
    }
    if (shown.isEmpty() || available <= 0)
        return;
    // The designed widths where they fit. Where they do not, each column gives up part of
    // what it has beyond its header text, in proportion; when even the header texts do not
    // fit, those widths shrink in proportion (the headers are cut, the cells show their
    // text as a tip).
    QVector<int> widths(ItemsColumnCount);
    if (designed <= available) {
        for (int column : qAsConst(shown))
            widths[column] = fDesignedWidths.at(column);
    } else if (needed <= available) {
        const double keep = double(available - needed) / double(designed - needed);
        for (int column : qAsConst(shown))
            widths[column] = floorOf(column) + int((fDesignedWidths.at(column) - floorOf(column)) * keep);
    } else {
        // Every column keeps the header's minimum; what is left goes to each in proportion to
        // what it would keep beyond that minimum.
        const int minimum = header->minimumSectionSize();
        const int spare = available - minimum * shown.size();
        int beyond = 0;
        for (int column : qAsConst(shown))
            beyond += qMax(0, floorOf(column) - minimum);
        for (int column : qAsConst(shown)) {
            const int wants = qMax(0, floorOf(column) - minimum);
            widths[column] = minimum + (spare > 0 && beyond > 0 ? int(double(wants) * spare / beyond) : 0);
        }
    }
    fFittingColumns = true;
    for (int column : qAsConst(shown))
        header->resizeSection(column, widths.at(column));
    fFittingColumns = false;
}

bool TAddressBookUiController::eventFilter(QObject *aWatched, QEvent *aEvent) {
    if (fItemsTree && aWatched == fItemsTree->viewport() &&
        (aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::Show))
        fitItemsColumns();
    return QObject::eventFilter(aWatched, aEvent);
}

QString TAddressBookUiController::cellToolTip(const TConnection &aConnection, int aColumn) {
    using namespace ItemColumns;
    switch (aColumn) {
    case Status:
        // Only connections through the ID service have their online state checked.
        if (statusRank(aConnection) == 2 && !aConnection.fUseOrvendelId)
            return tr("%1: the online state of direct connections is not checked.")
                .arg(cellText(aConnection, aColumn));
        return QString();
    case UpdateRequired: {
        if (aConnection.fLastVersion <= 0)
            return QString();
        // The build numbers alone look alike where only the beta numbers differ.
        TVersion *own = TVersion::current();
        QMutexLocker lock(own->fMutex);
        return tr("Host: %1, beta %2. This viewer: %3, beta %4.")
            .arg(aConnection.fLastVersion)
            .arg(aConnection.fLastBetaVersion)
            .arg(own->fVersion)
            .arg(own->fBetaVersion);
    }
    default:
        return QString();
    }
}

QString TAddressBookUiController::cellText(const TConnection &aConnection, int aColumn) {
    using namespace ItemColumns;
    switch (aColumn) {
    case Title:
        return aConnection.fCaption;
    case Address:
        // A direct host on another port than the usual one is reached only with it.
        if (aConnection.fUseOrvendelId || aConnection.fPeerHost.isEmpty() ||
            aConnection.fPort == TConnection::DefaultPort)
            return aConnection.fPeerHost;
        return QString::fromLatin1(aConnection.fPeerHost.contains(QLatin1Char(':')) ? "[%1]:%2" : "%1:%2")
            .arg(aConnection.fPeerHost)
            .arg(aConnection.fPort);
    case OrvendelId:
        return aConnection.fPeerId;
    case ConnectionType:
        switch (connectionTypeRank(aConnection)) {
        case 0:
            return tr("Direct");
        case 2:
            return tr("Orvendel-ID: %1").arg(aConnection.fOrvServer);
        default:
            return tr("Orvendel-ID: public");
        }
    case Status:
        switch (statusRank(aConnection)) {
        case 0:
            // A remote-screen window lost its channel and is trying again.
            return aConnection.fReconnectingWindows > 0 ? tr("Reconnecting...") : tr("Logged on");
        case 1:
            return tr("Online");
        default:
            return tr("Offline/Unknown");
        }
    case Ping:
        return aConnection.fUsePing ? QStringLiteral("-") : QString();
    case SortOrder:
        return aConnection.fSortOrder == 0 ? QString() : QString::number(aConnection.fSortOrder);
    case AutoLogon:
        return aConnection.fAutoLogin ? QStringLiteral("+") : QString();
    case LastIp:
        return aConnection.fPeerIP;
    case User:
        return aConnection.fHostSystemInfo.fCurrentUserName;
    case Version: {
        // The login thread writes the versions: read under the record's lock.
        const TConnection::TLastVersion last = aConnection.lastVersion();
        if (last.version <= 0)
            return QString();
        if (last.text.isEmpty())
            return QString::number(last.version);
        return QStringLiteral("%1 (%2)").arg(last.text).arg(last.version);
    }
    case UpdateRequired:
        if (aConnection.lastVersion().version <= 0)
            return QStringLiteral("-");
        return needsUpdate(aConnection) ? tr("Yes") : tr("No");
    case Comment:
        return aConnection.fComment;
    default:
        return QString();
    }
}

void TAddressBookUiController::updateTreeItemData(QList<QStandardItem *> &aRow, TConnection &aConnection) {
    if (aRow.size() < ItemsColumnCount)
        return;
    QStandardItemModel *model = aRow.first() ? aRow.first()->model() : nullptr;
    if (!model) {
        refreshRow(aRow, aConnection);
        return;
    }
    // The cells change quietly and the row is announced once, not once per cell.
    bool changed = false;
    {
        const QSignalBlocker quiet(model);
        changed = refreshRow(aRow, aConnection).any();
    }
    if (changed)
        emit model->dataChanged(aRow.first()->index(), aRow.at(ItemsColumnCount - 1)->index());
}

TAddressBookUiController::TRowChange TAddressBookUiController::refreshRow(QList<QStandardItem *> &aRow,
                                                                        TConnection &aConnection) {
    TRowChange change;
    if (aRow.size() < ItemsColumnCount || !aRow.first() || !aRow.at(ItemsColumnCount - 1))
        return change;
    const qint64 icon = aRow.first()->data(Qt::DecorationRole).value<QIcon>().cacheKey();
    updateTreeItemIcon(*aRow.first(), aConnection);
    change.icon = icon != aRow.first()->data(Qt::DecorationRole).value<QIcon>().cacheKey();
    for (int column = 0; column < ItemsColumnCount; ++column) {
        QStandardItem *item = aRow.at(column);
        if (!item)
            continue;
        bool changed = false;
        const QString text = cellText(aConnection, column);
        if (item->text() != text) {
            item->setText(text);
            changed = true;
        }
        const QString tip = cellToolTip(aConnection, column);
        if (item->toolTip() != tip) {
            item->setToolTip(tip);
            changed = true;
        }
        if (changed)
            change.columns |= 1u << column;
    }
    return change;
}

int TAddressBookUiController::connectionIcon(const TConnection &aConnection) {
    if (aConnection.fLoginInProgress)
        return TIconLib::IconSandClock;
    if (aConnection.fLoggedOn)
        return TIconLib::IconConnectionOnline;
    if (aConnection.fOnline)
        return TIconLib::IconConnectionAvailable;
    return TIconLib::IconConnectionOffline;
}

void TAddressBookUiController::updateTreeItemIcon(QStandardItem &aItem, TConnection &aConnection) {
    setIconOf(aItem, libraryIcon(TIconLib::IconName(connectionIcon(aConnection))));
}

// ---- navigation and lookup ----

bool TAddressBookUiController::gotoGroup(const QString &aRuntimeId) {
    if (aRuntimeId.isEmpty())
        return false;
    TGroup *group = fConnectionManager.getGroupById(aRuntimeId, true);
    if (!group)
        return false;
    TGroup *previous = currentGroup();
    setCurrent(*group);
    syncItemsTree();
    // The groups tree shows the current folder opened also when it became current from
    // elsewhere than a click in that tree (a folder or the up row activated in the items tree).
    if (previous != group) {
        setFolderIcon(previous, false);
        setFolderIcon(group, true);
    }
    selectGroupsObject(group);
    return true;
}

void TAddressBookUiController::setFolderIcon(TGroup *aFolder, bool aOpened) {
    if (!aFolder || aFolder->fKind != TGroup::KindNormal)
        return;
    if (QStandardItem *item = fGroupsModel->itemFromIndex(getModelIndexByData(*fGroupsModel, aFolder)))
        setIconOf(*item, aOpened ? fOpenedFolderIcon : libraryIcon(TIconLib::IconFolder));
}

void TAddressBookUiController::setCurrent(const TGroup &aGroup) {
    fCurrentGroupId = aGroup.fRuntimeId;
    fCurrentGroupXmlId = aGroup.fInternalId;
    fCurrentBookId = aGroup.fAbId;
}

TGroup *TAddressBookUiController::currentGroup() {
    if (fCurrentGroupId.isEmpty())
        return nullptr;
    if (TGroup *group = fConnectionManager.getGroupById(fCurrentGroupId, true))
        return group;
    // A reload gives every folder a new runtime id: the same folder is found again by its
    // stored id in its book (a root by its book alone).
    if (fCurrentBookId.isEmpty())
        return nullptr;
    TGroup *again = fConnectionManager.getXmlGroupById(fCurrentGroupXmlId, fCurrentBookId, true);
    if (again)
        fCurrentGroupId = again->fRuntimeId;
    return again;
}

QString TAddressBookUiController::currentAddressBookId() {
    TGroup *group = currentGroup();
    if (!group)
        return QString();
    TAddressBook *book = fConnectionManager.getAddressBookById(group->fAbId);
    return book ? book->fId : QString();
}

TAddressBook *TAddressBookUiController::currentAddressBook() {
    const QString id = currentAddressBookId();
    return id.isEmpty() ? nullptr : fConnectionManager.getAddressBookById(id);
}

QStandardItem *TAddressBookUiController::groupRowOf(const void *aObject) {
    if (!fGroupRowsValid) {
        fGroupRows.clear();
        // Every row, with a stack of its own: folder trees may be nested deep.
        QVector<QStandardItem *> parents{fGroupsModel->invisibleRootItem()};
        while (!parents.isEmpty()) {
            QStandardItem *parent = parents.takeLast();
            for (int row = 0; row < parent->rowCount(); ++row) {
                QStandardItem *item = parent->child(row, 0);
                if (!item)
                    continue;
                if (TMyXmlBase *object = objectOf(item)) {
                    if (!fGroupRows.contains(object))
                        fGroupRows.insert(object, item);
                }
                if (item->hasChildren())
                    parents.append(item);
            }
        }
        fGroupRowsValid = true;
    }
    QStandardItem *item = fGroupRows.value(aObject);
    return item && objectOf(item) == aObject ? item : nullptr;
}

QModelIndex TAddressBookUiController::groupsViewIndex(QStandardItem &aItem) {
    QVector<QStandardItem *> chain;
    for (QStandardItem *item = &aItem; item; item = item->parent()) {
        chain.append(item);
        if (chain.size() > MaxShownDepth + 1)
            return QModelIndex();
    }
    QModelIndex index;
    for (int i = chain.size() - 1; i >= 0; --i)
        index = fGroupsProxy->mapFromSource(chain.at(i)->index());
    return index;
}

int TAddressBookUiController::groupsDepth(const QModelIndex &aIndex, int aAtMost) const {
    int depth = 0;
    for (QModelIndex parent = aIndex.parent(); parent.isValid() && depth < aAtMost; parent = parent.parent())
        ++depth;
    return depth;
}

QModelIndex TAddressBookUiController::getModelIndexByData(QAbstractItemModel &aModel, void *aObject) {
    if (!aObject)
        return QModelIndex();
    // The items tree's rows are indexed by object.
    if (&aModel == fItemsProxy)
        return fItemsProxy->mapFromSource(fItemsModel->indexOf(aObject));
    if (&aModel == fItemsModel)
        return fItemsModel->indexOf(aObject);
    // So are the groups tree's, which are never searched through the proxy: that would have it
    // map (and sort) every level of the tree.
    if (&aModel == fGroupsProxy || &aModel == fGroupsModel) {
        QStandardItem *item = groupRowOf(aObject);
        if (!item)
            return QModelIndex();
        return &aModel == fGroupsModel ? item->index() : groupsViewIndex(*item);
    }
    // Depth first from the top, column 0.
    QVector<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        const int rows = aModel.rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = aModel.index(row, 0, parent);
            if (objectOf(index) == aObject)
                return index;
            if (aModel.hasChildren(index))
                pending.append(index);
        }
    }
    return QModelIndex();
}

void TAddressBookUiController::selectGroupsObject(TMyXmlBase *aObject) {
    if (!aObject || !fGroupsTree)
        return;
    QStandardItem *item = groupRowOf(aObject);
    if (!item) {
        // The fill under way may not have come to it yet.
        fSelectWhenFilled = fGroupsFill != nullptr;
        return;
    }
    fSelectWhenFilled = false;
    // A folder deeper than the tree shows is shown by its ancestor at the deepest level shown.
    int depth = 0;
    for (const QStandardItem *parent = item->parent(); parent; parent = parent->parent())
        ++depth;
    for (; depth > MaxShownDepth; --depth)
        item = item->parent();
    const QModelIndex index = groupsViewIndex(*item);
    if (!index.isValid())
        return;
    fGroupsTree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fGroupsTree->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (depth < MaxShownDepth)
        fGroupsTree->expand(index);
}

void TAddressBookUiController::selectItemsObjects(const QList<TMyXmlBase *> &aObjects) {
    QItemSelectionModel *selection = fItemsTree->selectionModel();
    selection->clearSelection();
    // Without the Current flag: each Current selection would replace the one before it, and
    // only the last object would stay selected.
    const QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    bool first = true;
    for (TMyXmlBase *object : aObjects) {
        const QModelIndex index = getModelIndexByData(*fItemsProxy, object);
        if (!index.isValid())
            continue;
        if (first) {
            selection->setCurrentIndex(index, flags);
            first = false;
        }
        selection->select(index, flags);
        fItemsTree->scrollTo(index, QAbstractItemView::EnsureVisible);
    }
}

QList<TMyXmlBase *> TAddressBookUiController::selectedObjects(QMyTreeView *aTree) {
    QList<TMyXmlBase *> objects;
    if (!aTree || !aTree->selectionModel())
        return objects;
    for (const QModelIndex &index : aTree->selectionModel()->selectedRows(0)) {
        if (TMyXmlBase *object = objectOf(index))
            objects.append(object);
    }
    return objects;
}

QList<TConnection *> TAddressBookUiController::getSelectedConnections() {
    QList<TConnection *> connections;
    for (TMyXmlBase *object : selectedObjects(fItemsTree)) {
        if (TConnection *connection = TConnection::toConnection(object))
            connections.append(connection);
    }
    return connections;
}

QList<TGroup *> TAddressBookUiController::getSelectedGroups() {
    QList<TGroup *> groups;
    for (TMyXmlBase *object : selectedObjects(fItemsTree)) {
        if (TGroup *group = TGroup::toGroup(object))
            groups.append(group);
    }
    return groups;
}

QList<TGroup *> TAddressBookUiController::getSelectedGroupGroups() {
    QList<TGroup *> groups;
    for (TMyXmlBase *object : selectedObjects(fGroupsTree)) {
        if (TGroup *group = TGroup::toGroup(object))
            groups.append(group);
    }
    return groups;
}

QList<TConnection *> TAddressBookUiController::getConnections() {
    QList<TConnection *> connections;
    for (int row = 0; row < fItemsProxy->rowCount(); ++row) {
        if (TConnection *connection =
                fItemsModel->connectionAt(fItemsProxy->mapToSource(fItemsProxy->index(row, 0)).row()))
            connections.append(connection);
    }
    return connections;
}

void TAddressBookUiController::draggedRecords(const QModelIndexList &aIndexes, QList<TConnection *> &aConnections,
                                              QList<TGroup *> &aFolders) {
    for (const QModelIndex &index : aIndexes) {
        if (index.column() != 0)
            continue;
        TMyXmlBase *object = objectOf(index);
        if (TConnection *connection = TConnection::toConnection(object)) {
            aConnections.append(connection);
        } else if (TGroup *group = TGroup::toGroup(object)) {
            if (group->fKind == TGroup::KindNormal)
                aFolders.append(group);
        }
    }
}

void TAddressBookUiController::fillFragment(const QModelIndexList &aIndexes, TAbFragment &aFragment) {
    QList<TConnection *> connections;
    QList<TGroup *> folders;
    draggedRecords(aIndexes, connections, folders);
    fConnectionManager.fillFragment(connections, folders, aFragment, false);
}

// ---- renaming ----

void TAddressBookUiController::editSelectedItem() {
    QModelIndex index = fItemsTree->currentIndex();
    if (!index.isValid())
        return;
    index = index.sibling(index.row(), 0);
    fItemsTree->repaint();
    TMyXmlBase *object = objectOf(index);
    TGroup *group = TGroup::toGroup(object);
    if (TConnection::toConnection(object) || (group && group->fKind == TGroup::KindNormal))
        fItemsTree->edit(index);
}

void TAddressBookUiController::editSelectedGroup() {
    QModelIndex index = fGroupsTree->currentIndex();
    if (!index.isValid())
        return;
    index = index.sibling(index.row(), 0);
    fGroupsTree->repaint();
    TGroup *group = TGroup::toGroup(objectOf(index));
    if (group && group->fKind == TGroup::KindNormal && currentAddressBook())
        fGroupsTree->edit(index);
}

bool TAddressBookUiController::itemsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger) {
    if (aIndex.column() != 0)
        return false;
    TMyXmlBase *object = objectOf(aIndex);
    TConnection *connection = TConnection::toConnection(object);
    TGroup *group = TGroup::toGroup(object);
    if (group && group->fKind != TGroup::KindNormal)
        return false;
    TAddressBook *book = currentAddressBook();
    if (!book || !(connection || group))
        return false;
    return checkEditable(*book, connection ? connection->fReadOnly : group->fReadOnly);
}

bool TAddressBookUiController::groupsEditingHandler(const QModelIndex &aIndex, QAbstractItemView::EditTrigger) {
    if (aIndex.column() != 0)
        return false;
    TGroup *group = TGroup::toGroup(objectOf(aIndex));
    if (!group || group->fKind != TGroup::KindNormal)
        return false;
    // The folder's own book decides: the tree shows folders of every book, not only the
    // current one.
    TAddressBook *book = fConnectionManager.getAddressBookById(group->fAbId);
    if (!book)
        return false;
    // Only a synced book's folders can be read-only.
    return checkEditable(*book, book->fEnableOnlineSync && group->fReadOnly);
}

bool TAddressBookUiController::checkBooksReady(const QStringList &aBookIds) {
    for (const QString &id : aBookIds) {
        const QString busy = fConnectionManager.bookBusyText(id);
        if (!busy.isEmpty()) {
            showError(busy);
            return false;
        }
    }
    return true;
}

bool TAddressBookUiController::checkEditable(TAddressBook &aBook, bool aReadOnly) {
    if (!checkBooksReady({aBook.fId}))
        return false;
    if (aBook.fEnableOnlineSync && !fConnectionManager.isBookConnected(aBook)) {
        showError(tr("Cannot perform action. The sync server is inaccessible or offline."));
        return false;
    }
    if (aReadOnly) {
        showError(tr("Access denied."));
        return false;
    }
    return true;
}

void TAddressBookUiController::itemsRenamedHandler(const QModelIndex &aIndex) {
    postRename(objectOf(aIndex));
    syncGroupsTree();
}

void TAddressBookUiController::groupsRenamedHandler(const QModelIndex &aIndex) {
    postRename(objectOf(aIndex));
    syncItemsTree();
}

void TAddressBookUiController::postRename(TMyXmlBase *aObject) {
    // The caption is stored by the model already; the book is written with its next save.
    if (TConnection *connection = TConnection::toConnection(aObject)) {
        fConnectionManager.markBookChanged(connection->fAbId);
        fConnectionManager.postAddEditConnection(connection->fAbId, *connection);
    } else if (TGroup *group = TGroup::toGroup(aObject)) {
        fConnectionManager.markBookChanged(group->fAbId);
        fConnectionManager.postAddEditGroup(group->fAbId, *group);
    }
}

void TAddressBookUiController::showError(const QString &aText) {
    TSyncPrompts::makeErrorBox(mainWindow(), aText)->open();
}

QWidget *TAddressBookUiController::mainWindow() const {
    return fShell.mainWindow ? fShell.mainWindow() : nullptr;
}

// ---- mode actions ----

void TAddressBookUiController::itemTreeActivated(const QModelIndex &) {
    doMainAction(fShell.checkedModeAction ? fShell.checkedModeAction() : 0);
}

void TAddressBookUiController::doMainAction(int aMode) {
    QList<TConnection *> connections;
    bool publicIdTaken = false;
    for (TMyXmlBase *object : selectedObjects(fItemsTree)) {
        if (TGroup *group = TGroup::toGroup(object)) {
            // A folder or the up row in the selection navigates and starts nothing.
            if (group->fKind == TGroup::KindNormal) {
                gotoGroup(group->fRuntimeId);
            } else if (group->fKind == TGroup::KindUp) {
                if (TGroup *current = currentGroup()) {
                    const QString parentId =
                        current->fRuntimeParentId.isEmpty() ? current->fAbId : current->fRuntimeParentId;
                    if (TGroup *parent = fConnectionManager.getGroupById(parentId, true))
                        gotoGroup(parent->fRuntimeId);
                }
            }
            return;
        }
        TConnection *connection = TConnection::toConnection(object);
        if (!connection)
            continue;
        // The public ID service is asked for one host at a time.
        const bool publicIdLogin =
            !connection->fLoggedOn && connection->fUseOrvendelId && !connection->fUseCustomOrvServer;
        if (publicIdLogin) {
            if (publicIdTaken)
                continue;
            publicIdTaken = true;
        }
        connections.append(connection);
    }
    startAction(connections, aMode);
}

void TAddressBookUiController::startAction(const QList<TConnection *> &aConnections, int aMode) {
    QStringList ids;
    for (const TConnection *connection : aConnections)
        ids.append(connection->fRuntimeId);
    for (const QString &id : qAsConst(ids))
        startAction(id, aMode);
}

void TAddressBookUiController::startAction(const QString &aRuntimeId, int aMode) {
    TConnection *connection = fConnectionManager.getConnectionById(aRuntimeId);
    if (!connection)
        return;
    if (aMode != ModeAction::LogOff && connection->fLoginInProgress) {
        // Activated again while its login runs: a log-off now would drop the relay's
        // redirect, the learned address and the session key that login is setting up.
        fLoginWindowRaiser(aRuntimeId);
        return;
    }
    if (aMode != ModeAction::LogOff && !connection->fLoggedOn) {
        fLogoff(*connection);
        fLoginStarter(*connection, aMode);
    } else if (aMode == ModeAction::FullControl || aMode == ModeAction::ViewOnly) {
        // Every call opens a window of its own, also for a connection that shows one already.
        fScreenOpener(aMode == ModeAction::FullControl, aRuntimeId);
    } else if (aMode == ModeAction::LogOff) {
        fLogoff(*connection);
    }
}

// ---- state from elsewhere ----

void TAddressBookUiController::checkIdStateThreadFinishedHandler(TCheckIDStateThread *aThread) {
    if (!aThread)
        return;
    if (aThread->fEnd.endedNormally()) {
        QList<TConnection *> changed;
        QMutexLocker locker(fConnectionManager.lock());
        for (TConnection *connection : fConnectionManager.connections()) {
            if (!connection->fUseOrvendelId || connection->fLoggedOn || connection->fLoginInProgress)
                continue;
            if (connection->fUseCustomOrvServer) {
                if (aThread->fPublicServer ||
                    connection->fOrvServer.compare(aThread->fServer, Qt::CaseInsensitive) != 0)
                    continue;
            } else if (!aThread->fPublicServer) {
                continue;
            }
            const QString id = TCommonUtils::normalizeOrvendelId(connection->fPeerId);
            if (id.isEmpty())
                continue;
            const QString state = aThread->fIdStates.value(id);
            if (state.isEmpty())
                continue;
            const bool online = state == QLatin1String("1");
            if (online != connection->fOnline) {
                connection->fOnline = online;
                changed.append(connection);
            }
        }
        locker.unlock();
        updateConnectionItems(changed);
    }
    TCheckIDStateThread::dispose(aThread);
}

int TAddressBookUiController::checkIdConnectionsState(const TIdRelayEndpoints &aEndpoints) {
    return TCheckIDStateThread::checkIdConnectionsState(
        fConnectionManager, *this, [this](TCheckIDStateThread *aThread) { checkIdStateThreadFinishedHandler(aThread); },
        true, aEndpoints);
}

void TAddressBookUiController::tellCopyFailed(const QString &aTargetId) {
    const TGroup *target = fConnectionManager.getGroupById(aTargetId, true);
    QString reason = target ? fConnectionManager.bookBusyText(target->fAbId) : QString();
    if (!target)
        reason = tr("The folder it was dropped on is gone.");
    showError(tr("The copy was not made.") + (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
}

void TAddressBookUiController::scheduleResync() {
    QTimer::singleShot(DropResyncDelay, this, [this] {
        syncItemsTree();
        syncGroupsTree();
    });
}

void TAddressBookUiController::groupsTreeCurrentRowChangedHandler(const QModelIndex &aCurrent,
                                                                  const QModelIndex &aPrevious) {
    // The current row went with its record: the trees' next sync shows where the user is.
    if (fDroppingRows)
        return;
    if (QStandardItem *item = fGroupsModel->itemFromIndex(fGroupsProxy->mapToSource(aPrevious))) {
        TGroup *previous = TGroup::toGroup(objectOf(item));
        if (previous && previous->fKind == TGroup::KindNormal)
            setIconOf(*item, libraryIcon(TIconLib::IconFolder));
    }
    QStandardItem *item = fGroupsModel->itemFromIndex(fGroupsProxy->mapToSource(aCurrent));
    TGroup *group = item ? TGroup::toGroup(objectOf(item)) : nullptr;
    if (!group)
        return;
    if (group->fKind == TGroup::KindNormal)
        setIconOf(*item, fOpenedFolderIcon);
    gotoGroup(group->fRuntimeId);
}

void TAddressBookUiController::itemsTreeSelectionChangedHandler() {}

void TAddressBookUiController::closeItemsEditorHandler() {}

void registerAddressBookViews(TSyncServerConnectContextOfViewer &aContext, TAddressBookUiController &aController) {
    QPointer<TAddressBookUiController> controller(&aController);
    auto itemsPending = std::make_shared<bool>(false);
    aContext.fHooks.refreshTrees = [controller, itemsPending] {
        if (!controller)
            return;
        // A server's content of a large book must not hold the window: the groups tree follows
        // it a slice at a time (the books' rows, when their roots changed, at once), the items
        // tree in the next turn, not on top of the content's last slice. Rows whose records left
        // the store left the trees already.
        controller->refreshGroupsTree();
        if (*itemsPending)
            return;
        *itemsPending = true;
        QTimer::singleShot(0, controller.data(), [controller, itemsPending] {
            *itemsPending = false;
            if (controller)
                controller->syncItemsTree();
        });
    };
}
