#include "app/mainwindow/mainwindow.h"

#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "addressbook_ui/dialogs/newconnectionform.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/about/aboutform.h"
#include "app/about/licagreement.h"
#include "app/mainwindow/booksaver.h"
#include "app/options/opts.h"
#include "app/startup/globalviewerapp.h"
#include "connections/manager/connectionmanager.h"
#include "connections/manager/modeaction.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/tickcount.h"
#include "remote/command/commandprocessorthread.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncprompts.h"
#include "sync/dialogs/syncserverlistform.h"
#include "sync/dialogs/syncserversignin.h"

#include "ui_mainwindow.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QProcess>
#include <QProgressBar>
#include <QSet>
#include <QSizePolicy>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>

// ---------------------------------------------------------------------------------------
// Start-up and shutdown

MainWindow::MainWindow(const TViewerServices &services, QWidget *parent)
    : QMainWindow(parent), fServices(services), ui(new Ui::MainWindow), fModeActionGroup(new QActionGroup(this)),
      fMenuConnection(new QMenu(this)), fMenuItemsEmpty(new QMenu(this)), fMenuFolder(new QMenu(this)),
      fMenuGroupsFolder(new QMenu(this)), fMenuGroupsRoot(new QMenu(this)),
      fMenuItemsHeader(new QMenu(this)) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/main-green-256.svg")));
    ui->lwConnections->hide();

    fBookSaver = new TBookSaver(fServices.store, this);
    connect(fBookSaver, &TBookSaver::saveFailed, this, [this](const QString &error) {
        GlobalViewer::Log->log(QStringLiteral("Address book save failed: ") + error, 0);
        showError(error);
    });

    fSendCommand = [this](const QString &runtimeId, int code) {
        TCommandProcessorThread::sendMessage(fServices.store, fServices.contexts, runtimeId, code, QString(),
                                             QString(), QString(), QString(), nullptr, nullptr);
    };
    fRestart = [] { QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList()); };
}

TAddressBookUiController::TShell MainWindow::shell() {
    TAddressBookUiController::TShell shell;
    shell.mainWindow = [this] { return static_cast<QWidget *>(this); };
    shell.checkedModeAction = [this] { return getCheckedModeAction(); };
    return shell;
}

void MainWindow::start(TAddressBookUiController &controller) {
    fController = &controller;
    fController->initItemsTreeHeader();

    fSaveOptionsTimer.setInterval(SaveOptionsInterval);
    fProcessorTimer.setInterval(ProcessorInterval);
    connect(&fSaveOptionsTimer, &QTimer::timeout, this, &MainWindow::timerSaveOptionsHandler);
    connect(&fProcessorTimer, &QTimer::timeout, this, &MainWindow::timerProcessorHandler);
    fSaveOptionsTimer.start();
    fProcessorTimer.start();

    initContextMenu();
    initStatusBar();
    initSignInInfo();

    fController->syncGroupsTree();
    fController->gotoGroup(fController->fCurrentGroupId);

    initModeActions();
    loadMyState();
    // The event log is empty in this edition: hidden at every start, whatever was saved.
    ui->dwLog->hide();

    ui->tvConnections->addAction(ui->actRenameItem);
    ui->tvConnections->addAction(ui->actDeleteItem);
    ui->tvGroups->addAction(ui->actRenameItem);
    ui->tvGroups->addAction(ui->actDeleteItem);

    checkIdConnectionsState();

    fServices.sync.fStateCallback = [this](TSyncServerConnect &) { updateSignInInfo(); };
    updateSignInInfo();

    QTimer::singleShot(AutoSignInDelay, this, &MainWindow::autoSignIn);

    acceptLanguage();
}

MainWindow::~MainWindow() {
    stopTimers();
    if (GlobalViewer::AppMainForm == this)
        GlobalViewer::AppMainForm = nullptr;
    delete ui;
}

void MainWindow::stopTimers() {
    fSaveOptionsTimer.stop();
    fProcessorTimer.stop();
}

void MainWindow::storeBooksAndLayout() {
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    // Writes still queued go first, so the copy written now is the last.
    fBookSaver->waitForWrites();
    fServices.store.saveAddressBooks();
    fServices.store.getAddressBookList(options.fAddressBookList);
    saveMyState();
}

void MainWindow::storeSyncAndSaveOptions() {
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    options.fServerConnectContext.assign(fServices.sync);
    options.save(true);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    QCoreApplication::exit(0);
}

void MainWindow::acceptLanguage() {
    setWindowTitle(GlobalConst::AppNameViewer + QStringLiteral(" [") + GlobalConst::VersionText +
                   QStringLiteral(" beta ") + QString::number(GlobalConst::BetaNumber) + QStringLiteral("]"));
}

// ---------------------------------------------------------------------------------------
// Mode actions, menus, indicator, layout

void MainWindow::initModeActions() {
    fModeActionGroup->setExclusive(true);
    ui->actCheckModeFullControl->setData(ModeAction::FullControl);
    ui->actCheckModeViewOnly->setData(ModeAction::ViewOnly);
    fModeActionGroup->addAction(ui->actCheckModeFullControl);
    fModeActionGroup->addAction(ui->actCheckModeViewOnly);
    ui->actCheckModeFullControl->setChecked(true);
}

int MainWindow::getCheckedModeAction() const {
    QAction *checked = fModeActionGroup->checkedAction();
    if (!checked || !checked->data().isValid())
        return 0;
    return checked->data().toInt();
}

void MainWindow::initContextMenu() {
    fMenuConnection->addAction(ui->actModeFullControl);
    fMenuConnection->addAction(ui->actModeViewOnly);
    fMenuConnection->addSeparator();
    fMenuConnection->addAction(ui->actLogon);
    fMenuConnection->addAction(ui->actLogoff);
    fMenuConnection->addSeparator();
    fMenuConnection->addAction(ui->actDeleteItem);
    fMenuConnection->addAction(ui->actRenameItem);
    fMenuConnection->addSeparator();
    fMenuConnection->addAction(ui->actConnectionProperties);

    fMenuFolder->addAction(ui->actDeleteItem);
    fMenuFolder->addAction(ui->actRenameItem);
    fMenuFolder->addSeparator();
    fMenuFolder->addAction(ui->actConnectionProperties);

    fMenuItemsEmpty->addAction(ui->actAddConnection);
    fMenuItemsEmpty->addAction(ui->actAddFolder);

    fMenuGroupsRoot->addAction(ui->actAddConnection);
    fMenuGroupsRoot->addAction(ui->actAddFolder);
    fMenuGroupsRoot->addSeparator();
    fMenuGroupsRoot->addAction(ui->actAddressBookList);

    fMenuGroupsFolder->addAction(ui->actAddConnection);
    fMenuGroupsFolder->addAction(ui->actAddFolder);
    fMenuGroupsFolder->addSeparator();
    fMenuGroupsFolder->addAction(ui->actDeleteItem);
    fMenuGroupsFolder->addAction(ui->actRenameItem);
    fMenuGroupsFolder->addSeparator();
    fMenuGroupsFolder->addAction(ui->actAddressBookList);

    initContextMenuItemsHeader();
    QHeaderView *header = ui->tvConnections->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            &MainWindow::itemsHeaderContextMenuHandler);
}

void MainWindow::initContextMenuItemsHeader() {
    QAbstractItemModel *model = ui->tvConnections->model();
    QHeaderView *header = ui->tvConnections->header();
    if (fMenuItemsHeader->actions().isEmpty() && model && model->columnCount() > 0) {
        for (int column = 0; column < model->columnCount(); ++column) {
            QAction *entry = fMenuItemsHeader->addAction(
                model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
            entry->setData(column);
            entry->setCheckable(true);
            entry->setChecked(true);
            if (column == 0) {
                entry->setEnabled(false);
                continue;
            }
            connect(entry, &QAction::toggled, this,
                    [this, column](bool on) { ui->tvConnections->header()->setSectionHidden(column, !on); });
        }
        fMenuItemsHeader->addSeparator();
        QAction *reset = fMenuItemsHeader->addAction(tr("Reset settings"));
        connect(reset, &QAction::triggered, this, &MainWindow::resetItemsHeader);
    }
    for (QAction *entry : fMenuItemsHeader->actions()) {
        bool isColumn = false;
        const int column = entry->data().toInt(&isColumn);
        if (!isColumn || column <= 0 || column >= header->count())
            continue;
        const QSignalBlocker blocker(entry);
        entry->setChecked(!header->isSectionHidden(column));
    }
}

void MainWindow::itemsHeaderContextMenuHandler(const QPoint &pos) {
    initContextMenuItemsHeader();
    if (!fMenuItemsHeader->actions().isEmpty())
        fMenuItemsHeader->exec(ui->tvConnections->header()->mapToGlobal(pos));
}

void MainWindow::resetItemsHeader() {
    // Columns come back in their designed order and widths.
    QStandardItemModel *model = fController->fItemsModel;
    model->clear();
    fController->initItemsTreeHeader();
    fController->syncItemsTree();
}

QMenu *MainWindow::itemsContextMenu() {
    if (!fController->getSelectedConnections().isEmpty())
        return fMenuConnection;
    if (!fController->getSelectedGroups().isEmpty())
        return fMenuFolder;
    return fMenuItemsEmpty;
}

QMenu *MainWindow::groupsContextMenu() {
    const QList<TGroup *> groups = fController->getSelectedGroupGroups();
    if (groups.isEmpty())
        return nullptr;
    return groups.first()->fKind == TGroup::KindRoot ? fMenuGroupsRoot : fMenuGroupsFolder;
}

void MainWindow::on_tvConnections_customContextMenuRequested(const QPoint &pos) {
    itemsContextMenu()->exec(ui->tvConnections->viewport()->mapToGlobal(pos));
}

void MainWindow::on_tvGroups_customContextMenuRequested(const QPoint &pos) {
    if (QMenu *menu = groupsContextMenu())
        menu->exec(ui->tvGroups->viewport()->mapToGlobal(pos));
}

void MainWindow::initStatusBar() {
    if (fStatusBarReady)
        return;
    fStatusBarReady = true;
    fStatusWidget = new QWidget(this);
    auto *layout = new QHBoxLayout(fStatusWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    fSignInLabel = new QLabel(fStatusWidget);
    fSignInLabel->hide();
    fSignInBusyBar = new QProgressBar(fStatusWidget);
    fSignInBusyBar->setRange(0, 0);
    fSignInBusyBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { margin: 0px; }"));
    fSignInBusyBar->setMinimumWidth(200);
    fSignInBusyBar->setFocusPolicy(Qt::NoFocus);
    fSignInBusyBar->setTextVisible(false);
    fSignInBusyBar->hide();
    layout->addWidget(fSignInLabel);
    layout->addWidget(fSignInBusyBar, 0, Qt::AlignRight);
    ui->statusBar->addPermanentWidget(fStatusWidget);
    fStatusWidget->show();
    fStatusWidget->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fStatusWidget && event->type() == QEvent::MouseButtonPress) {
        // Clicking the sign-in progress stops the automatic reconnection.
        fServices.sync.stopReConnection();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::initSignInInfo() {
    if (fUserButton)
        return;
    auto *spacer = new QWidget(ui->mainToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui->mainToolBar->addWidget(spacer);
    ui->mainToolBar->addAction(ui->actSrvSignIn);
    ui->actSrvSignIn->setVisible(false);
    fUserButton = new QToolButton(ui->mainToolBar);
    fUserButton->setText(tr("Username"));
    fUserButton->setPopupMode(QToolButton::InstantPopup);
    fUserButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fUserButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(fUserButton);
    menu->addAction(ui->actSrvSignOut);
    fUserButton->setMenu(menu);
    fUserButtonAction = ui->mainToolBar->addWidget(fUserButton);
    fUserButtonAction->setVisible(false);
    ui->mainToolBar->addAction(ui->actSrvSignInProcess);
    ui->actSrvSignInProcess->setVisible(false);
    // Text actions in an icons-only toolbar: show their texts.
    for (QAction *action : {ui->actSrvSignIn, ui->actSrvSignInProcess}) {
        if (auto *button = qobject_cast<QToolButton *>(ui->mainToolBar->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
}

void MainWindow::updateSignInInfo() {
    if (!fUserButton)
        return;
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    if (TSyncServerConnect *server = context.getLoggedOnServer()) {
        QString text = server->fLogin;
        if (context.fServers.size() >= 2)
            text += QStringLiteral(" [") + server->fCaption + QStringLiteral("]");
        fUserButtonAction->setText(text);
        fUserButton->setText(text);
        ui->actSrvSignInProcess->setVisible(false);
        ui->actSrvSignIn->setVisible(false);
        fUserButtonAction->setVisible(true);
        fSignInLabel->hide();
        fSignInBusyBar->hide();
    } else if (TSyncServerConnect *connecting = context.getConnectedServer()) {
        fUserButtonAction->setVisible(false);
        ui->actSrvSignIn->setVisible(false);
        ui->actSrvSignInProcess->setVisible(true);
        fSignInLabel->setText(tr("Signing in on %1").arg(connecting->fCaption));
        fSignInLabel->show();
        fSignInBusyBar->show();
    } else {
        fUserButtonAction->setVisible(false);
        ui->actSrvSignInProcess->setVisible(false);
        ui->actSrvSignIn->setVisible(true);
        fSignInLabel->hide();
        fSignInBusyBar->hide();
    }
}

void MainWindow::loadMyState() {
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    // Empty or broken data leaves the designed layout.
    restoreGeometry(options.fGeometryMainWindow);
    restoreState(options.fStateMainWindow, 0);
    ui->tvConnections->header()->restoreState(options.fStateItemsHeader);
    for (QAction *action : fModeActionGroup->actions()) {
        if (action->data().toInt() == options.fCheckedMode && options.fCheckedMode != 0)
            action->setChecked(true);
    }
}

void MainWindow::saveMyState() {
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    if (fResetViewSettings) {
        options.fStateMainWindow.clear();
        options.fGeometryMainWindow.clear();
        return;
    }
    options.fStateMainWindow = saveState(0);
    options.fGeometryMainWindow = saveGeometry();
    options.fStateItemsHeader = ui->tvConnections->header()->saveState();
    options.fCheckedMode = getCheckedModeAction();
}

// ---------------------------------------------------------------------------------------
// Periodic work

void MainWindow::timerSaveOptionsHandler() {
    TOpts &options = fServices.options;
    {
        QMutexLocker locker(options.fMutex);
        if (options.fDelayedSave && options.fModified)
            options.save(true);
    }
    // Books changed by edits that finish later (an in-place rename, a properties dialog)
    // reach their files here too; only changed books are written, and off this thread.
    fBookSaver->saveChanged();
}

void MainWindow::timerProcessorHandler() {
    processorPass(TTickCount::getTickCount());
}

void MainWindow::processorPass(qint64 t) {
    if (t - fLastKeepAliveTick > KeepAlivePeriod) {
        fLastKeepAliveTick = t;
        doKeepAlive();
        checkIdConnectionsState();
    }
    if (t - fLastSystemInfoTick > SystemInfoPeriod) {
        fLastSystemInfoTick = t;
        doSystemInfoUpdate();
    }
}

void MainWindow::doKeepAlive() {
    TConnectionManager &manager = fServices.store;
    const QList<TConnection *> connections = manager.connections();
    for (TConnection *connection : connections) {
        if (connection->fMissedKeepAlives > MaxMissedKeepAlives) {
            // The host answered none of the last keep-alives: the session is over, and its
            // key goes with it.
            connection->fMissedKeepAlives = 0;
            manager.logoffConnection(*connection);
        }
        if (connection->fLoggedOn) {
            ++connection->fMissedKeepAlives;
            fSendCommand(connection->fRuntimeId, TCommandProcessorThread::CommandKeepAlive);
        }
    }
}

void MainWindow::doSystemInfoUpdate() {
    // The current folder only: what the user looks at.
    const QList<TConnection *> connections = fController->getConnections();
    for (TConnection *connection : connections) {
        if (connection->fLoggedOn)
            fSendCommand(connection->fRuntimeId, TCommandProcessorThread::CommandSystemInfo);
    }
}

void MainWindow::checkIdConnectionsState() {
    fController->checkIdConnectionsState();
}

// ---------------------------------------------------------------------------------------
// Commands

void MainWindow::showError(const QString &text) {
    TSyncPrompts::makeErrorBox(this, text)->open();
}

void MainWindow::saveAddressBooks() {
    fBookSaver->saveChanged();
}

TConnection *MainWindow::newConnection(const TGroup &folder, const QString &title, const QString &address) {
    auto *connection = new TConnection;
    TConnectionManager::resetConnectionOptions(*connection);
    connection->fRuntimeParentId = folder.fRuntimeId;
    connection->fParentGroupId = folder.fInternalId; // empty for a book's root
    connection->fAbId = folder.fAbId;
    const QString caption = title.trimmed();
    const QString target = address.trimmed();
    connection->fCaption = caption;
    if (TCommonUtils::isStringOrvendelId(target)) {
        connection->fPeerId = TCommonUtils::decorateOrvendelId(target);
        connection->fUseOrvendelId = true;
        // A name that only repeats the ID shows the ID in its usual form.
        if (caption == target)
            connection->fCaption = connection->fPeerId;
    } else {
        connection->fPeerHost = target;
        connection->fUseOrvendelId = false;
    }
    return connection;
}

TGroup *MainWindow::editableCurrentFolder() {
    TGroup *folder = fController->currentGroup();
    TAddressBook *book = fController->currentAddressBook();
    if (!folder || !book)
        return nullptr;
    // Only a synced book's folders can be read-only.
    return fController->checkEditable(*book, book->fEnableOnlineSync && folder->fReadOnly) ? folder : nullptr;
}

void MainWindow::on_actAddConnection_triggered() {
    TGroup *folder = editableCurrentFolder();
    if (!folder)
        return;
    const QString bookId = folder->fAbId;
    TNewConnectionForm dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    addNewConnection(bookId, dialog.connectionTitle(), dialog.connectionAddress(), dialog.showAdvanced());
}

void MainWindow::addNewConnection(const QString &bookId, const QString &title, const QString &address,
                                  bool advanced) {
    TConnectionManager &manager = fServices.store;
    // The dialog ran its own event loop: the folder may have gone meanwhile.
    TGroup *folder = fController->currentGroup();
    TAddressBook *book = manager.getAddressBookById(bookId);
    if (!folder || !book || folder->fAbId != bookId)
        return;
    TConnection *connection = newConnection(*folder, title, address);
    if (!manager.addConnection(*connection)) {
        delete connection;
        return;
    }
    if (book->fEnableOnlineSync)
        manager.postAddEditConnection(bookId, *connection);
    if (advanced) {
        QList<TConnection *> list{connection};
        TConnectionPropertiesForm properties(&list, nullptr, &manager);
        properties.exec();
    }
    saveAddressBooks();
    fController->syncItemsTree();
    fController->selectItemsObjects({connection});
    checkIdConnectionsState();
}

void MainWindow::on_actAddFolder_triggered() {
    TGroup *folder = editableCurrentFolder();
    if (!folder)
        return;
    TConnectionManager &manager = fServices.store;
    TAddressBook *book = fController->currentAddressBook();
    auto *group = new TGroup;
    group->fRuntimeParentId = folder->fRuntimeId;
    group->fParentGroupId = folder->fInternalId; // empty at the top of a book
    group->fAbId = folder->fAbId;
    group->fCaption = tr("New folder");
    if (!manager.addGroup(*group)) {
        delete group;
        return;
    }
    saveAddressBooks();
    fController->syncItemsTree();
    fController->syncGroupsTree();
    fController->selectItemsObjects({group});
    if (book && book->fEnableOnlineSync)
        manager.postAddEditGroup(group->fAbId, *group);
    else
        fController->editSelectedItem();
}

void MainWindow::on_actDeleteItem_triggered() {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    // The groups tree deletes its folders only, never what the items tree has selected.
    if (ui->tvGroups->hasFocus()) {
        groups = fController->getSelectedGroupGroups();
    } else {
        connections = fController->getSelectedConnections();
        groups = fController->getSelectedGroups();
    }
    doDeleteItems(connections, groups);
}

void MainWindow::doDeleteItems(QList<TConnection *> &connections, QList<TGroup *> &groups) {
    QStringList connectionIds;
    QStringList groupIds;
    for (TConnection *connection : qAsConst(connections))
        connectionIds.append(connection->fRuntimeId);
    for (TGroup *group : qAsConst(groups))
        groupIds.append(group->fRuntimeId);
    if (connectionIds.isEmpty() && groupIds.isEmpty())
        return;

    QMessageBox ask(QMessageBox::Question, tr("Confirm delete"),
                    tr("Are you sure you want to delete selected item(s)?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() != QMessageBox::Yes)
        return;

    // Stored ids per book, each once, in the order first seen.
    QList<QString> connectionBooks;
    QHash<QString, QStringList> connectionsByBook;
    QList<QString> groupBooks;
    QHash<QString, QStringList> groupsByBook;
    bool readOnly = false;
    for (TConnection *connection : qAsConst(connections)) {
        readOnly = readOnly || connection->fReadOnly;
        if (!connectionsByBook.contains(connection->fAbId))
            connectionBooks.append(connection->fAbId);
        QStringList &ids = connectionsByBook[connection->fAbId];
        if (!ids.contains(connection->internalId()))
            ids.append(connection->internalId());
    }
    for (TGroup *group : qAsConst(groups)) {
        readOnly = readOnly || group->fReadOnly;
        if (!groupsByBook.contains(group->fAbId))
            groupBooks.append(group->fAbId);
        QStringList &ids = groupsByBook[group->fAbId];
        if (!ids.contains(group->fInternalId))
            ids.append(group->fInternalId);
    }
    if (readOnly) {
        showError(tr("Cannot perform action. Access denied."));
        return;
    }

    TConnectionManager &manager = fServices.store;
    for (const QString &id : qAsConst(connectionIds))
        manager.deleteConnection(id);
    for (const QString &id : qAsConst(groupIds))
        manager.deleteGroup(id);
    saveAddressBooks();
    fController->syncItemsTree();
    if (!groupIds.isEmpty())
        fController->syncGroupsTree();

    // The local deletion stands; a server that could not be told is reported afterwards.
    bool notified = true;
    auto post = [&](const QString &bookId, const QStringList &connectionIds, const QStringList &groupIds) {
        TAddressBook *book = manager.getAddressBookById(bookId);
        if (!book || !book->fActive || !book->fEnableOnlineSync)
            return;
        if (manager.isBookConnected(*book))
            manager.postDeleteEntities(bookId, connectionIds, groupIds);
        else
            notified = false;
    };
    for (const QString &bookId : qAsConst(connectionBooks))
        post(bookId, connectionsByBook.value(bookId), QStringList());
    for (const QString &bookId : qAsConst(groupBooks))
        post(bookId, QStringList(), groupsByBook.value(bookId));
    if (!notified)
        showError(tr("The sync server is inaccessible, offline or access denied."));
}

void MainWindow::on_actRenameItem_triggered() {
    if (ui->tvGroups->hasFocus())
        fController->editSelectedGroup();
    else
        fController->editSelectedItem();
    // The in-place rename ends later; its change is written by the next save.
    saveAddressBooks();
}

QList<TConnection *> MainWindow::selectedConnectionsDeep() {
    QList<TConnection *> connections = fController->getSelectedConnections();
    QSet<TConnection *> seen(connections.begin(), connections.end());
    const QList<TGroup *> groups = fController->getSelectedGroups();
    for (TGroup *group : groups) {
        // The up row stands for the folder above: not a selection of its contents.
        if (group->fKind == TGroup::KindUp)
            continue;
        fServices.store.enumConnections(
            [&](TConnection &connection) {
                if (!seen.contains(&connection)) {
                    seen.insert(&connection);
                    connections.append(&connection);
                }
                return true;
            },
            group->fRuntimeId, group->fAbId, true);
    }
    return connections;
}

void MainWindow::on_actConnectionProperties_triggered() {
    QList<TConnection *> connections = selectedConnectionsDeep();
    if (connections.isEmpty())
        return;
    TConnectionPropertiesForm dialog(&connections, this, &fServices.store);
    if (dialog.exec() != QDialog::Accepted)
        return;
    checkIdConnectionsState();
    saveAddressBooks();
    fController->syncItemsTree();
}

void MainWindow::on_actDefConnectionProperties_triggered() {
    // Default mode: the dialog stores the default connection itself.
    TConnectionPropertiesForm dialog(nullptr, this, &fServices.store);
    dialog.exec();
}

namespace {
// The manager window rebuilds the main window's trees through the controller.
class TControllerTrees : public TAddressBookTrees {
public:
    explicit TControllerTrees(TAddressBookUiController &controller) : fController(controller) {}
    void syncGroupsTree() override { fController.syncGroupsTree(); }
    void syncItemsTree() override { fController.syncItemsTree(); }

private:
    TAddressBookUiController &fController;
};
} // namespace

void MainWindow::on_actAddressBookList_triggered() {
    // Unsaved edits go to their files first: the window may reload every book from disk.
    fBookSaver->waitForWrites();
    TControllerTrees trees(*fController);
    TAddressBookListForm form(fServices.store, trees, this);
    form.showModal();
    if (form.fChanged) {
        fServices.store.fillRoots();
        fController->syncGroupsTree();
    }
}

void MainWindow::on_actAbServerManager_triggered() {
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    TSyncServerListForm form(context, this);
    form.showModal();
    if (form.fResult != 1)
        return;
    context.assignServers(form.fContext);
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    options.fServerConnectContext.assign(context);
    options.save(false);
}

void MainWindow::on_actSrvSignIn_triggered() {
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    context.stopReConnection();
    TSyncServerSignIn dialog(this, context, context.fSelectedConnectId);
    if (dialog.exec() == QDialog::Accepted && dialog.fSelectedServer) {
        dialog.applyToContext();
        context.connectServer(dialog.fSelectedServer, context.fLogonUserName, context.fSessionPassword);
    }
    updateSignInInfo();
}

void MainWindow::autoSignIn() {
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    if (!context.fAutoSignIn || context.fLogonPassword.isEmpty())
        return;
    TSyncServerConnect *server = context.getServerConnectById(context.fSelectedConnectId);
    if (!server)
        return;
    context.fSessionPassword = context.fLogonPassword;
    context.connectServer(server, context.fLogonUserName, context.fLogonPassword);
    updateSignInInfo();
}

void MainWindow::on_actSrvSignOut_triggered() {
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    if (TSyncServerConnect *server = context.getLoggedOnServer()) {
        server->disconnectAsync();
        context.stopReConnection();
    }
    updateSignInInfo();
}

void MainWindow::on_actSrvSignInProcess_triggered() {
    fServices.sync.stopReConnection();
}

void MainWindow::on_actLogon_triggered() {
    fController->doMainAction(ModeAction::LogOn);
}

void MainWindow::on_actLogoff_triggered() {
    fController->doMainAction(ModeAction::LogOff);
}

void MainWindow::on_actModeFullControl_triggered() {
    fController->doMainAction(ModeAction::FullControl);
}

void MainWindow::on_actModeViewOnly_triggered() {
    fController->doMainAction(ModeAction::ViewOnly);
}

void MainWindow::on_actAbout_triggered() {
    TAboutForm about(this);
    about.exec();
}

void MainWindow::on_actLicAgreement_triggered() {
    TLicAgreement licence(this);
    licence.exec();
}

void MainWindow::on_actOnlineHelp_triggered() {
    QDesktopServices::openUrl(QUrl(GlobalConst::LinkOnlineHelp, QUrl::TolerantMode));
}

void MainWindow::on_actShowNavigation_triggered() {
    ui->dwStruct->show();
}

void MainWindow::on_actResetViewSettings_triggered() {
    QMessageBox ask(QMessageBox::Question, tr("Confirm restart"),
                    tr("Restart application to reset panel layout. Continue?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() != QMessageBox::Yes)
        return;
    fResetViewSettings = true;
    // The new instance reads the files at once: write the emptied layout, the books and the
    // options before it starts, not only in the shutdown that follows.
    {
        QMutexLocker locker(fServices.options.fMutex);
        storeBooksAndLayout();
        storeSyncAndSaveOptions();
    }
    fRestart();
    QCoreApplication::exit(0);
}

void MainWindow::on_actExit_triggered() {
    QCoreApplication::exit(0);
}
