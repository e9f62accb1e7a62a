#include "app/mainwindow/mainwindow.h"

#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "addressbook_ui/dialogs/newconnectionform.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/bookloadtexts.h"
#include "app/about/aboutform.h"
#include "app/about/licagreement.h"
#include "connections/manager/booksaver.h"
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
#include "foundation/widgets/mnemonics.h"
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
#include <QDir>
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
      fMenuItemsHeader(new QMenu(this)), fSaveReports([this] { return static_cast<QWidget *>(this); }) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/main-green-256.svg")));
    ui->lwConnections->hide();

    fBookSaver = new TBookSaver(fServices.store, this);
    connect(fBookSaver, &TBookSaver::saveFailed, this, &MainWindow::bookSaveFailed);
    connect(fBookSaver, &TBookSaver::saved, this, &MainWindow::bookSaved);

    fSendCommand = [this](const QString &runtimeId, int code) {
        TCommandProcessorThread::sendMessage(fServices.store, fServices.contexts, runtimeId, code, QString(),
                                             QString(), QString(), QString(), nullptr, nullptr);
    };
    fRestart = [] { QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList()); };
    fOpenUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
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

    // The sync link changes the books: not before their files are in.
    if (!fServices.store.isLoadingBooks()) {
        fStartupBooksShown = true;
        reportBookProblems();
        QTimer::singleShot(AutoSignInDelay, this, &MainWindow::autoSignIn);
    }

    acceptLanguage();
}

void MainWindow::showLoadedBooks(bool aAll) {
    fController->showLoadedBooks(aAll);
    if (!aAll || fStartupBooksShown)
        return;
    fStartupBooksShown = true;
    reportBookProblems();
    // In a turn of its own: with the rows of a large folder just shown, both at once would
    // hold the window twice as long. On a timer, not a posted call: posted calls run in the
    // same pass as the paint the new rows asked for, before the window takes input again.
    QTimer::singleShot(IdStateCheckDelay, this, &MainWindow::checkIdConnectionsState);
    QTimer::singleShot(AutoSignInDelay, this, &MainWindow::autoSignIn);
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
    // Writes still queued go first, so the copy written now is the last. Every changed book
    // is written now (and a book without a file gets one), its result handled as in the
    // background passes.
    fBookSaver->waitForWrites();
    // The last save: a book that could not be brought to ready is told (see TViewerApp).
    fBookSaver->saveChanged(true, true);
    fBookSaver->waitForWrites();
    fServices.store.getAddressBookList(options.fAddressBookList);
    saveMyState();
}

void MainWindow::storeSyncAndSaveOptions() {
    TOpts &options = fServices.options;
    QMutexLocker locker(options.fMutex);
    options.fServerConnectContext.assign(fServices.sync);
    saveOptionsNow();
}

void MainWindow::beginShutdown() {
    // No window can stay open once the program ends: failures wait for one box at the end.
    fSaveReports.setCollecting(true);
}

void MainWindow::showShutdownFailures() {
    const QStringList failures = fSaveReports.takeCollected();
    if (failures.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, tr("Not everything was saved"),
                    tr("The program ends, but not everything could be saved:"), QMessageBox::Ok, this);
    box.setInformativeText(failures.join(QStringLiteral("\n\n")));
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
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
        QAction *reset = fMenuItemsHeader->addAction(tr("&Reset settings"));
        connect(reset, &QAction::triggered, this, &MainWindow::resetItemsHeader);
        TMnemonics::assign(*fMenuItemsHeader);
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
    TAbItemsModel *model = fController->fItemsModel;
    model->clear();
    fController->initItemsTreeHeader();
    fController->syncItemsTree();
}

QModelIndex MainWindow::rowUnderPointer(QAbstractItemView *aTree, const QPoint &aPos) {
    const QModelIndex index = aTree->indexAt(aPos);
    if (!index.isValid())
        return index;
    // A right press with Ctrl or Shift leaves the selection as it was, even on a row outside
    // it; the menu is about the row under the pointer all the same.
    QItemSelectionModel *selection = aTree->selectionModel();
    if (!selection->isSelected(index)) {
        aTree->setCurrentIndex(index);
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    return index;
}

void MainWindow::updateLogonActions() {
    bool canLogOn = false;
    bool canLogOff = false;
    for (const TConnection *connection : fController->getSelectedConnections()) {
        // A connection whose login runs: Logon brings its login window forward.
        if (connection->fLoggedOn)
            canLogOff = true;
        else
            canLogOn = true;
    }
    ui->actLogon->setEnabled(canLogOn);
    ui->actLogoff->setEnabled(canLogOff);
}

QMenu *MainWindow::itemsContextMenu(const QPoint &aPos) {
    // Over empty space the selection stays as it was (so does the view's own press
    // handling): what is offered there is adding to the folder shown.
    if (!rowUnderPointer(ui->tvConnections, aPos).isValid())
        return fMenuItemsEmpty;
    if (!fController->getSelectedConnections().isEmpty()) {
        updateLogonActions();
        return fMenuConnection;
    }
    if (!fController->getSelectedGroups().isEmpty())
        return fMenuFolder;
    return fMenuItemsEmpty;
}

QMenu *MainWindow::groupsContextMenu(const QPoint &aPos) {
    if (!rowUnderPointer(ui->tvGroups, aPos).isValid())
        return nullptr;
    const QList<TGroup *> groups = fController->getSelectedGroupGroups();
    if (groups.isEmpty())
        return nullptr;
    return groups.first()->fKind == TGroup::KindRoot ? fMenuGroupsRoot : fMenuGroupsFolder;
}

void MainWindow::on_tvConnections_customContextMenuRequested(const QPoint &pos) {
    itemsContextMenu(pos)->exec(ui->tvConnections->viewport()->mapToGlobal(pos));
}

void MainWindow::on_tvGroups_customContextMenuRequested(const QPoint &pos) {
    if (QMenu *menu = groupsContextMenu(pos))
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
        // Clicking the sign-in progress stops the sign-in and the automatic reconnection.
        fServices.sync.signOut();
        updateSignInInfo();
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
        fSignInLabel->setText(tr("Signing in to %1").arg(connecting->fCaption));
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
    saveChangedOptions();
    // Books changed by edits that finish later (an in-place rename, a properties dialog)
    // reach their files here too; only changed books are written, and off this thread.
    fBookSaver->saveChanged();
}

void MainWindow::saveChangedOptions() {
    TOpts &options = fServices.options;
    {
        QMutexLocker locker(options.fMutex);
        if (!options.fDelayedSave || !options.fModified)
            return;
    }
    saveOptionsNow();
}

bool MainWindow::saveOptionsNow() {
    TOpts &options = fServices.options;
    QString file;
    QString reason;
    bool unreadable = false;
    {
        QMutexLocker locker(options.fMutex);
        if (options.save(true)) {
            fSaveReports.succeeded(options.fFileName);
            return true;
        }
        // A failed save keeps the options marked: the next pass tries again.
        file = options.fFileName;
        reason = options.fLastError;
        unreadable = options.fLoadFailed;
    }
    GlobalViewer::Log->log(QStringLiteral("Options save failed: ") + reason, 0);
    if (unreadable) {
        fSaveReports.report(file, QStringLiteral("unreadable"), tr("Options not saved"),
                            tr("The options are not saved: the file \"%1\" could not be read at start and is "
                               "left as it is.")
                                .arg(QDir::toNativeSeparators(file)),
                            tr("Changes to the options are lost when the program ends."));
    } else {
        fSaveReports.report(file, reason, tr("Options not saved"),
                            tr("The options could not be saved to \"%1\".").arg(QDir::toNativeSeparators(file)),
                            tr("Reason: %1\n\nThe program keeps trying to save them.").arg(reason));
    }
    return false;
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

void MainWindow::reportBookProblems() {
    QStringList paragraphs;
    const TConnectionManager &store = fServices.store;
    for (const TAddressBook *book : qAsConst(fServices.store.addressBookList().fBooks)) {
        TConnectionManager::TBookLoadProblem problem;
        if (!book->fActive || !store.bookLoadProblem(book->fId, problem))
            continue;
        const QString key = book->fId + QLatin1Char('\n') + problem.fFileName + QLatin1Char('\n') +
                            QString::number(int(problem.fRead)) + QLatin1Char('\n') + problem.fKeptCopy;
        if (fToldBookProblems.contains(key))
            continue;
        fToldBookProblems.insert(key);
        paragraphs << TBookLoadTexts::report(*book, problem);
    }
    if (!paragraphs.isEmpty())
        showError(TBookLoadTexts::reports(paragraphs));
}

void MainWindow::saveAddressBooks() {
    fBookSaver->saveChanged();
}

void MainWindow::bookSaveFailed(const QString &aBookId, const QString &aFileName, TBookSaver::Failure aFailure,
                                const QString &aReason) {
    TAddressBook *book = fServices.store.getAddressBookById(aBookId);
    const QString caption = book ? book->fCaption : aBookId;
    const QString file = QDir::toNativeSeparators(aFileName);
    // One file may hold a book under another id after a reload: the pair names the failure.
    const QString key = aBookId + QLatin1Char('\n') + aFileName;
    if (aFailure == TBookSaver::Failure::FileUnreadable) {
        fSaveReports.report(key, QStringLiteral("unreadable"), tr("Address book error."),
                            tr("The address book \"%1\" is not saved: its file \"%2\" could not be read as an "
                               "address book and is left as it is.")
                                .arg(caption, file),
                            tr("Changes to this book are lost when the program ends."));
        return;
    }
    if (aFailure == TBookSaver::Failure::BookBusy) {
        fSaveReports.report(key, QStringLiteral("busy"), tr("Address book error."),
                            tr("The address book \"%1\" was not saved to \"%2\".").arg(caption, file),
                            aReason + QStringLiteral("\n\n") +
                                tr("Its file is left as it is; the changes made to it since are lost."));
        return;
    }
    fBookWriteFailures.insert(aBookId, aReason);
    GlobalViewer::Log->log(QStringLiteral("Address book save failed: ") + aReason, 0);
    fSaveReports.report(key, aReason, tr("Address book error."),
                        tr("The address book \"%1\" could not be saved to \"%2\".").arg(caption, file),
                        tr("Reason: %1\n\nThe program keeps trying to save it.").arg(aReason));
}

void MainWindow::bookSaved(const QString &aBookId) {
    fBookWriteFailures.remove(aBookId);
    if (TAddressBook *book = fServices.store.getAddressBookById(aBookId))
        fSaveReports.succeeded(aBookId + QLatin1Char('\n') + book->fFileName);
}

QString MainWindow::unsaveableReason(const QString &aBookId) const {
    if (fServices.store.isBookLoadFailed(aBookId))
        return tr("Its file could not be read as an address book and is left as it is.");
    const auto failure = fBookWriteFailures.constFind(aBookId);
    return failure == fBookWriteFailures.constEnd() ? QString() : tr("Reason: %1").arg(*failure);
}

bool MainWindow::confirmAddToUnsaveableBook(const TAddressBook &aBook) {
    const QString reason = unsaveableReason(aBook.fId);
    if (reason.isEmpty())
        return true;
    QMessageBox ask(QMessageBox::Warning, tr("Address book not saved"),
                    tr("The address book \"%1\" cannot be saved at the moment.").arg(aBook.fCaption),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setInformativeText(reason + QStringLiteral("\n\n") +
                           tr("What you add to it now may be lost when the program ends. Add anyway?"));
    ask.setDefaultButton(QMessageBox::No);
    return ask.exec() == QMessageBox::Yes;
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
    if (!fController->checkEditable(*book, book->fEnableOnlineSync && folder->fReadOnly))
        return nullptr;
    const QString folderId = folder->fRuntimeId;
    if (!confirmAddToUnsaveableBook(*book))
        return nullptr;
    // The question ran an event loop: the folder is looked up again.
    folder = fController->currentGroup();
    return folder && folder->fRuntimeId == folderId ? folder : nullptr;
}

MainWindow::TAddPlace MainWindow::placeOf(const TGroup &aFolder) {
    TAddPlace place;
    place.fFolderId = aFolder.fRuntimeId;
    place.fFolderXmlId = aFolder.fInternalId;
    place.fBookId = aFolder.fAbId;
    if (TAddressBook *book = fServices.store.getAddressBookById(aFolder.fAbId))
        place.fBookCaption = book->fCaption;
    place.fFolderCaption = aFolder.fKind == TGroup::KindRoot ? place.fBookCaption : aFolder.fCaption;
    return place;
}

TGroup *MainWindow::findPlace(const TAddPlace &aPlace) {
    TConnectionManager &manager = fServices.store;
    TGroup *folder = manager.getGroupById(aPlace.fFolderId, true);
    // The books may have been loaded again meanwhile: then the same folder has a new runtime id.
    if (!folder)
        folder = manager.getXmlGroupById(aPlace.fFolderXmlId, aPlace.fBookId, true);
    return folder && folder->fAbId == aPlace.fBookId ? folder : nullptr;
}

void MainWindow::on_actAddConnection_triggered() {
    TGroup *folder = editableCurrentFolder();
    if (!folder)
        return;
    const TAddPlace place = placeOf(*folder);
    TNewConnectionForm dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    addNewConnection(place, dialog.connectionTitle(), dialog.connectionAddress(), dialog.showAdvanced());
}

void MainWindow::addNewConnection(const TAddPlace &aPlace, const QString &title, const QString &address,
                                  bool advanced) {
    TConnectionManager &manager = fServices.store;
    // The dialog ran its own event loop: the folder, or its whole book, may have gone
    // meanwhile, or its sync server gone offline.
    TGroup *folder = findPlace(aPlace);
    TAddressBook *book = manager.getAddressBookById(aPlace.fBookId);
    const QString caption = title.trimmed();
    if (!book) {
        showError(tr("The connection \"%1\" was not added: the address book \"%2\" was removed while the dialog "
                     "was open.")
                      .arg(caption, aPlace.fBookCaption));
        return;
    }
    if (!folder) {
        showError(tr("The connection \"%1\" was not added: its folder \"%2\" was removed from the address book "
                     "\"%3\" while the dialog was open.")
                      .arg(caption, aPlace.fFolderCaption, book->fCaption));
        return;
    }
    if (!fController->checkEditable(*book, book->fEnableOnlineSync && folder->fReadOnly))
        return;
    TConnection *connection = newConnection(*folder, title, address);
    if (!manager.addConnection(*connection)) {
        delete connection;
        return;
    }
    if (book->fEnableOnlineSync && !manager.postAddEditConnection(aPlace.fBookId, *connection)) {
        // The link went between the check and the post: the server's next content would take
        // the connection away again, so it is not kept.
        manager.deleteObjects({connection->fRuntimeId}, {});
        showError(tr("The connection \"%1\" was not added: it could not be sent to the sync server of the address "
                     "book \"%2\".")
                      .arg(caption, book->fCaption));
        return;
    }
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
    const bool synced = book && book->fEnableOnlineSync;
    if (synced && !manager.postAddEditGroup(group->fAbId, *group)) {
        // As for a connection: what the server was not told would not last.
        manager.deleteObjects({}, {group->fRuntimeId});
        showError(tr("The folder was not added: it could not be sent to the sync server of the address book "
                     "\"%1\".")
                      .arg(book->fCaption));
        return;
    }
    saveAddressBooks();
    fController->syncItemsTree();
    fController->syncGroupsTree();
    fController->selectItemsObjects({group});
    if (!synced)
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

QString MainWindow::deleteQuestion(const QString &aCaption, int aConnections, int aFolders) {
    // Says what goes: the item by name when there is one, else how many of each.
    if (aConnections == 1 && aFolders == 0)
        return tr("Are you sure you want to delete the connection \"%1\"?").arg(aCaption);
    if (aConnections == 0 && aFolders == 1)
        return tr("Are you sure you want to delete the folder \"%1\" and everything in it?").arg(aCaption);
    if (aFolders == 0)
        return tr("Are you sure you want to delete %n selected connections?", nullptr, aConnections);
    if (aConnections == 0)
        return tr("Are you sure you want to delete %n selected folders and everything in them?", nullptr, aFolders);
    const QString connections =
        aConnections == 1 ? tr("1 connection") : tr("%n connections", nullptr, aConnections);
    const QString folders = aFolders == 1 ? tr("1 folder") : tr("%n folders", nullptr, aFolders);
    return tr("Are you sure you want to delete %1 and %2, with everything in the folders?").arg(connections, folders);
}

void MainWindow::doDeleteItems(QList<TConnection *> &connections, QList<TGroup *> &groups) {
    // Runtime ids only: the question below runs an event loop in which a sync server's
    // content may replace the records, or the removed queue free them.
    QStringList connectionIds;
    QStringList groupIds;
    QSet<QString> seen;
    QString connectionCaption;
    QString groupCaption;
    QString rootCaption;
    for (TConnection *connection : qAsConst(connections)) {
        if (seen.contains(connection->fRuntimeId))
            continue;
        seen.insert(connection->fRuntimeId);
        connectionIds.append(connection->fRuntimeId);
        connectionCaption = connection->fCaption;
    }
    for (TGroup *group : qAsConst(groups)) {
        // A book root stands for the whole book, which is removed in the book manager; the
        // up row stands for the folder above. Neither is deleted here.
        if (group->fKind == TGroup::KindRoot && rootCaption.isEmpty())
            rootCaption = group->fCaption;
        if (group->fKind != TGroup::KindNormal || seen.contains(group->fRuntimeId))
            continue;
        seen.insert(group->fRuntimeId);
        groupIds.append(group->fRuntimeId);
        groupCaption = group->fCaption;
    }
    if (connectionIds.isEmpty() && groupIds.isEmpty()) {
        if (!rootCaption.isEmpty())
            showError(tr("\"%1\" is an address book, not a folder: Delete does not remove it. Address books are "
                         "removed in the address book manager (Manage, Address book manager...).")
                          .arg(rootCaption));
        return;
    }

    QMessageBox ask(QMessageBox::Question, tr("Confirm delete"),
                    deleteQuestion(groupIds.isEmpty() ? connectionCaption : groupCaption, connectionIds.size(),
                                   groupIds.size()),
                    QMessageBox::Yes | QMessageBox::No, this);
    // As when a book is removed: a slip of Enter deletes nothing.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;

    // What is still there now, and only that, is deleted.
    TConnectionManager &manager = fServices.store;
    QList<TConnection *> liveConnections;
    QList<TGroup *> liveGroups;
    for (const QString &id : qAsConst(connectionIds)) {
        if (TConnection *connection = manager.getConnectionById(id))
            liveConnections.append(connection);
    }
    for (const QString &id : qAsConst(groupIds)) {
        TGroup *group = manager.getGroupById(id, false);
        if (group && group->fKind == TGroup::KindNormal)
            liveGroups.append(group);
    }
    if (liveConnections.isEmpty() && liveGroups.isEmpty())
        return;

    // Stored ids per book, each once, in the order first seen; and whether anything may not
    // be deleted at all.
    QList<QString> connectionBooks;
    QHash<QString, QStringList> connectionsByBook;
    QList<QString> groupBooks;
    QHash<QString, QStringList> groupsByBook;
    QSet<QString> postedIds;
    bool readOnly = false;
    for (TConnection *connection : qAsConst(liveConnections)) {
        readOnly = readOnly || connection->fReadOnly;
        if (!connectionsByBook.contains(connection->fAbId))
            connectionBooks.append(connection->fAbId);
        const QString key = connection->fAbId + QLatin1Char('\n') + connection->internalId();
        if (!postedIds.contains(key)) {
            postedIds.insert(key);
            connectionsByBook[connection->fAbId].append(connection->internalId());
        }
    }
    for (TGroup *group : qAsConst(liveGroups)) {
        readOnly = readOnly || group->fReadOnly;
        if (!groupsByBook.contains(group->fAbId))
            groupBooks.append(group->fAbId);
        const QString key = QStringLiteral("g\n") + group->fAbId + QLatin1Char('\n') + group->fInternalId;
        if (!postedIds.contains(key)) {
            postedIds.insert(key);
            groupsByBook[group->fAbId].append(group->fInternalId);
        }
    }
    if (readOnly) {
        showError(tr("Cannot perform action. Access denied."));
        return;
    }
    // A book still loading or taking its server's content is not changed (nor its server told).
    if (!fController->checkBooksReady(connectionBooks + groupBooks))
        return;
    // A synchronised book whose server cannot be told would get the items back with its next
    // content: nothing is deleted then.
    auto synced = [&manager](const QString &bookId) {
        TAddressBook *book = manager.getAddressBookById(bookId);
        return book && book->fActive && book->fEnableOnlineSync;
    };
    for (const QList<QString> *books : {&connectionBooks, &groupBooks}) {
        for (const QString &bookId : *books) {
            if (synced(bookId) && !manager.isBookConnected(bookId)) {
                showError(tr("Cannot perform action. The sync server is inaccessible or offline."));
                return;
            }
        }
    }

    QStringList liveConnectionIds;
    QStringList liveGroupIds;
    for (TConnection *connection : qAsConst(liveConnections))
        liveConnectionIds.append(connection->fRuntimeId);
    for (TGroup *group : qAsConst(liveGroups))
        liveGroupIds.append(group->fRuntimeId);
    manager.deleteObjects(liveConnectionIds, liveGroupIds);
    saveAddressBooks();
    fController->syncItemsTree();
    if (!liveGroupIds.isEmpty())
        fController->syncGroupsTree();

    // A server that could not be told after all is reported afterwards.
    bool notified = true;
    for (const QString &bookId : qAsConst(connectionBooks)) {
        if (synced(bookId))
            notified = manager.postDeleteEntities(bookId, connectionsByBook.value(bookId), QStringList()) && notified;
    }
    for (const QString &bookId : qAsConst(groupBooks)) {
        if (synced(bookId))
            notified = manager.postDeleteEntities(bookId, QStringList(), groupsByBook.value(bookId)) && notified;
    }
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
    // A synchronised book takes its content from its server: its connections are edited only
    // while the server is there to be told, and not where it allows no change.
    for (TConnection *connection : qAsConst(connections)) {
        TAddressBook *book = fServices.store.getAddressBookById(connection->fAbId);
        if (book && !fController->checkEditable(*book, book->fEnableOnlineSync && connection->fReadOnly))
            return;
    }
    TConnectionPropertiesForm dialog(&connections, this, &fServices.store);
    // Folders chosen as such give the title, not one of the connections inside them.
    if (fController->getSelectedConnections().isEmpty()) {
        QStringList folders;
        for (TGroup *group : fController->getSelectedGroups()) {
            if (group->fKind != TGroup::KindUp)
                folders << group->fCaption;
        }
        dialog.setFolderTitle(folders);
    }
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

// After the books were loaded again: the current folder, found again by its stored id and
// book, is shown and selected; when its book went, the built-in book's root.
void showCurrentAgain(TAddressBookUiController &controller) {
    TGroup *current = controller.currentGroup();
    if (!current)
        current = controller.connectionManager().mainRoot();
    if (!current || !controller.gotoGroup(current->fRuntimeId))
        controller.syncItemsTree();
}

// The manager window rebuilds the main window's trees through the controller.
class TControllerTrees : public TAddressBookTrees {
public:
    explicit TControllerTrees(TAddressBookUiController &controller) : fController(controller) {}
    void syncGroupsTree() override { fController.syncGroupsTree(); }
    void syncItemsTree() override { showCurrentAgain(fController); }

private:
    TAddressBookUiController &fController;
};

} // namespace

void MainWindow::on_actAddressBookList_triggered() {
    // The manager saves unsaved edits itself before it reloads the books (a save of this
    // window's still under way is overtaken, or dropped as stale by the reload).
    TControllerTrees trees(*fController);
    TAddressBookListForm form(fServices.store, trees, this);
    form.showModal();
    if (form.fChanged) {
        fServices.store.fillRoots();
        fController->syncGroupsTree();
        showCurrentAgain(*fController);
    }
}

void MainWindow::on_actAbServerManager_triggered() {
    TSyncServerConnectContextOfViewer &context = fServices.sync;
    TSyncServerListForm form(context, this);
    form.showModal();
    if (form.fResult != 1)
        return;
    // The options take the merged list in their regular pass.
    context.mergeServerEdits(form.fContext);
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
    fServices.sync.signOut();
    updateSignInInfo();
}

void MainWindow::on_actSrvSignInProcess_triggered() {
    // Stops a sign-in under way too, not only the retries after it.
    fServices.sync.signOut();
    updateSignInInfo();
}

void MainWindow::showSyncStatus(const QString &text) {
    if (text.isEmpty())
        ui->statusBar->clearMessage();
    else
        ui->statusBar->showMessage(text);
    ui->actSrvSignIn->setToolTip(text.isEmpty() ? ui->actSrvSignIn->text() : text);
    if (fStatusWidget)
        fStatusWidget->setToolTip(text);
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
    const QUrl help(GlobalConst::LinkOnlineHelp, QUrl::TolerantMode);
    if (fOpenUrl(help))
        return;
    // Without a browser the command would otherwise do nothing visible: say so, with the
    // address to open elsewhere.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Online help"),
                                tr("The online help could not be opened: no web browser could be started."),
                                QMessageBox::Ok, this);
    box->setInformativeText(tr("The help is at %1").arg(help.toString()));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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
    // options before it starts, not only in the shutdown that follows (which tells what
    // failed).
    beginShutdown();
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
