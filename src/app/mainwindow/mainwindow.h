#pragma once

#include "addressbook_ui/views/addressbookuicontroller.h"
#include "connections/manager/booksaver.h"
#include "app/mainwindow/savefailurereport.h"
#include "app/startup/viewerservices.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class QAbstractItemView;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QUrl;
class TAddressBook;
class TConnection;
class TGroup;

namespace Ui {
class MainWindow;
}

// The application's one top-level window: the groups tree in a left dock, the items tree in
// the centre, menus, the toolbar with the mode switch and the sync sign-in indicator, and the
// status bar. It runs the program's periodic work (options save, keep-alive, online-state and
// system-information passes) over the services the application object (TViewerApp) hands it;
// that object starts and ends the program around it. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Timer intervals and pass periods, in ms.
    static constexpr int SaveOptionsInterval = 5000;
    static constexpr int ProcessorInterval = 1000;
    static constexpr qint64 KeepAlivePeriod = 60000;
    static constexpr qint64 SystemInfoPeriod = 300000;
    static constexpr int AutoSignInDelay = 1000;
    // After the start-up books are shown, the first online-state pass waits this long (ms).
    static constexpr int IdStateCheckDelay = 1;
    // A connection with more keep-alives unanswered than this is taken as logged off.
    static constexpr int MaxMissedKeepAlives = 2;

    // The window's form and icon over the services, which must outlive it; start() makes
    // it work.
    explicit MainWindow(const TViewerServices &services, QWidget *parent = nullptr);
    ~MainWindow() override;
    // What the address-book controller asks of the window.
    TAddressBookUiController::TShell shell();
    // The rest of the start-up, over the controller of the window's trees (which must
    // outlive the window's use of it): timers, menus, layout, the first ID-state check, the
    // sign-in indicator and the automatic sign-in.
    void start(TAddressBookUiController &controller);
    // Books of a load came into the store: the trees show them; with aAll, the load is over,
    // and after the start-up load the books that did not load as their files have them are
    // told (reportBookProblems), and the ID-state check and the automatic sign-in that wait for
    // the books follow (once: later loads are the address-book manager's reloads, which tell
    // their own).
    void showLoadedBooks(bool aAll);
    // One box naming each book of the last load that could not be loaded or was set aside as
    // damaged: which book, which file, why, and where a kept copy lies. Each book and cause is
    // told once.
    void reportBookProblems();
    // Stops the periodic work (the first step of the shutdown).
    void stopTimers();
    // The shutdown's saves, under the options lock (recursive): the books written (after
    // the queued writes), the book list and the layout into the options; then the sync
    // context into the options and the options written at once.
    void storeBooksAndLayout();
    void storeSyncAndSaveOptions();
    // From here on, saves that fail are gathered instead of shown, for showShutdownFailures.
    void beginShutdown();
    // One modal box with the failures gathered since beginShutdown that were not told before;
    // nothing when there are none. Call without the options lock.
    void showShutdownFailures();

    // The mode of the checked toolbar mode action (1 full control, 2 view only), 0 for none.
    int getCheckedModeAction() const;
    // Shows one of signed in (user button), signing in (progress) and signed out (Sign in).
    void updateSignInInfo();
    // How the sync sign-in stands (a failed server, why, what next): the status bar and the
    // sign-in indicator's tool tip; an empty text clears both.
    void showSyncStatus(const QString &text);
    // The window title: application name, version and beta number.
    void acceptLanguage();

    // One processor pass at tick t (ms since start): keep-alives and the ID-state check every
    // KeepAlivePeriod, system information every SystemInfoPeriod.
    void processorPass(qint64 t);
    // Sends one command to a connection by runtime id; the command channel by default.
    // Tests put a recorder in its place.
    std::function<void(const QString &runtimeId, int code)> fSendCommand;
    // Starts the new instance after "Reset panel layout"; a detached copy of the program by
    // default. Tests put a probe in its place.
    std::function<void()> fRestart;
    // Opens an address in the platform's browser; false when none could be started. Tests
    // put a probe in its place.
    std::function<bool(const QUrl &)> fOpenUrl;

    // Saves the changed books in the background (see TBookSaver); what the commands call.
    void saveAddressBooks();
    // Writes the options now when they changed; a failure is told once per cause (see
    // TSaveFailureReport) and the next pass tries again.
    void saveChangedOptions();
    // Why the book cannot be saved now (its file could not be read when loaded, or its last
    // write failed); empty when it can.
    QString unsaveableReason(const QString &aBookId) const;
    // The command behind Delete, on explicit lists: asks (naming what goes, default No),
    // then deletes what is still there after the question. Book roots and the up row are
    // never deleted; a read-only item, or a synchronised book whose server is offline,
    // stops it before anything changes.
    void doDeleteItems(QList<TConnection *> &connections, QList<TGroup *> &groups);
    // The delete question for what is selected: the item by name (aCaption) when it is the
    // only one, else the counts.
    static QString deleteQuestion(const QString &aCaption, int aConnections, int aFolders);
    // A connection in the folder (or book root) as the new-connection dialog describes it,
    // with the default connection's settings: an address that is an ID becomes the
    // connection's ID (and its name too when the name only repeats it), any other a host.
    // Not yet in the store; the caller owns it.
    static TConnection *newConnection(const TGroup &folder, const QString &title, const QString &address);
    // The automatic sign-in, run once shortly after start.
    void autoSignIn();
    // Where an add goes, kept by ids across a dialog (its event loop may remove the folder).
    struct TAddPlace {
        QString fFolderId;    // runtime id
        QString fFolderXmlId; // stored id, empty for a book root
        QString fBookId;
        QString fBookCaption;
        QString fFolderCaption;
    };
    TAddPlace placeOf(const TGroup &aFolder);
    // The folder of the place now (found again by its stored id after a reload), or null.
    TGroup *findPlace(const TAddPlace &aPlace);
    // The rest of Add connection once the dialog was accepted: the connection in the folder
    // of the place, posted to its server when synced, its properties when asked for, saved,
    // shown selected and its online state checked. When the folder or its book went while the
    // dialog was open, or its sync server went offline, the user is told and nothing is added.
    void addNewConnection(const TAddPlace &aPlace, const QString &title, const QString &address, bool advanced);
    // The selected connections and every connection below the selected folders, each once,
    // in the order of first appearance.
    QList<TConnection *> selectedConnectionsDeep();
    // The context menu a right click at aPos (the tree's viewport coordinates) opens on the
    // items tree or the groups tree (null: none). Over a row the selection is made to hold
    // that row first, so the menu acts on what is under the pointer; over empty space the
    // items tree offers the add actions and the groups tree nothing. The items tree's
    // connection menu enables Logon and Logoff only where they can act.
    QMenu *itemsContextMenu(const QPoint &aPos);
    QMenu *groupsContextMenu(const QPoint &aPos);
    // Builds the items header's menu once and sets its checks from the header; run before
    // every showing.
    void initContextMenuItemsHeader();

    TAddressBookUiController *controller() const { return fController; }
    QMenu *menuConnection() const { return fMenuConnection; }
    QMenu *menuFolder() const { return fMenuFolder; }
    QMenu *menuItemsEmpty() const { return fMenuItemsEmpty; }
    QMenu *menuGroupsFolder() const { return fMenuGroupsFolder; }
    QMenu *menuGroupsRoot() const { return fMenuGroupsRoot; }
    QMenu *menuItemsHeader() const { return fMenuItemsHeader; }
    Ui::MainWindow *form() const { return ui; }
    QToolButton *userButton() const { return fUserButton; }
    QLabel *signInLabel() const { return fSignInLabel; }
    QWidget *statusWidget() const { return fStatusWidget; }
    TBookSaver *bookSaver() const { return fBookSaver; }

    // Tick stamps of the last keep-alive and system-information passes.
    qint64 fLastKeepAliveTick = 0;
    qint64 fLastSystemInfoTick = 0;
    bool fResetViewSettings = false;

public slots:
    void timerSaveOptionsHandler();
    void timerProcessorHandler();

    void on_actAddConnection_triggered();
    void on_actAddFolder_triggered();
    void on_actDeleteItem_triggered();
    void on_actRenameItem_triggered();
    void on_actConnectionProperties_triggered();
    void on_actDefConnectionProperties_triggered();
    void on_actAddressBookList_triggered();
    void on_actAbServerManager_triggered();
    void on_actSrvSignIn_triggered();
    void on_actSrvSignOut_triggered();
    void on_actSrvSignInProcess_triggered();
    void on_actLogon_triggered();
    void on_actLogoff_triggered();
    void on_actModeFullControl_triggered();
    void on_actModeViewOnly_triggered();
    void on_actAbout_triggered();
    void on_actLicAgreement_triggered();
    void on_actOnlineHelp_triggered();
    void on_actResetViewSettings_triggered();
    void on_actShowNavigation_triggered();
    void on_actExit_triggered();

    void on_tvConnections_customContextMenuRequested(const QPoint &pos);
    void on_tvGroups_customContextMenuRequested(const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void initModeActions();
    void initContextMenu();
    void itemsHeaderContextMenuHandler(const QPoint &pos);
    // The row at aPos in the tree, selected alone (and made current) unless it is selected
    // already; invalid over empty space.
    QModelIndex rowUnderPointer(QAbstractItemView *aTree, const QPoint &aPos);
    // Logon for a selection with a connection that is not logged on, Logoff for one with a
    // connection that is.
    void updateLogonActions();
    void resetItemsHeader();
    void initStatusBar();
    void initSignInInfo();
    void loadMyState();
    void saveMyState();
    // The keep-alive and system-information passes of processorPass.
    void doKeepAlive();
    void doSystemInfoUpdate();
    // Starts one online-state check of the ID connections.
    void checkIdConnectionsState();
    // "Address book error." with the text, non-modal, deleted on close.
    void showError(const QString &text);
    // The current folder when items may be added to it now; otherwise null, with the reason
    // shown (a synced book whose server is offline, a read-only folder of a synced book), or
    // after the user declined to add to a book that cannot be saved.
    TGroup *editableCurrentFolder();
    // For a book that cannot be saved now: asks whether to add to it anyway (default No).
    // True for a book that can be saved.
    bool confirmAddToUnsaveableBook(const TAddressBook &aBook);
    void bookSaveFailed(const QString &aBookId, const QString &aFileName, TBookSaver::Failure aFailure,
                        const QString &aReason);
    void bookSaved(const QString &aBookId);
    // Writes the options now; false with the failure told. Takes the options lock.
    bool saveOptionsNow();

    TViewerServices fServices;
    Ui::MainWindow *ui;
    QTimer fSaveOptionsTimer;
    QTimer fProcessorTimer;
    QActionGroup *fModeActionGroup;
    QMenu *fMenuConnection;
    QMenu *fMenuItemsEmpty;
    QMenu *fMenuFolder;
    QMenu *fMenuGroupsFolder;
    QMenu *fMenuGroupsRoot;
    QMenu *fMenuItemsHeader;
    QToolButton *fUserButton = nullptr;
    QAction *fUserButtonAction = nullptr;
    QWidget *fStatusWidget = nullptr;
    QLabel *fSignInLabel = nullptr;
    QProgressBar *fSignInBusyBar = nullptr;
    bool fStatusBarReady = false;
    // The start-up load is over (showLoadedBooks).
    bool fStartupBooksShown = false;
    TAddressBookUiController *fController = nullptr;
    TBookSaver *fBookSaver = nullptr;
    TSaveFailureReport fSaveReports;
    // Books whose last write failed, with the reason.
    QHash<QString, QString> fBookWriteFailures;
    // Load problems told (book, file, cause, kept copy), so each is told once.
    QSet<QString> fToldBookProblems;
};
