// labels: gui
// The main window as the program runs it: start-up and shutdown against a data folder of
// its own (XDG_DATA_HOME in a temporary directory), the periodic passes with driven tick
// stamps, the sign-in indicator and automatic sign-in, the delete guards, the layout reset,
// and an exit that does not wait on stalled peers.
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "connections/manager/booksaver.h"
#include "app/mainwindow/mainwindow.h"
#include "app/options/opts.h"
#include "app/startup/globalviewerapp.h"
#include "app/startup/viewerapp.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/util/debuglog.h"
#include "foundation/util/programresources.h"
#include "foundation/util/safefile.h"
#include "foundation/util/workerthreads.h"
#include "dialogtest.h"
#include "englishtranslation.h"
#include "fakesync.h"
#include "mainwindowhome.h"
#include "modalanswer.h"
#include "peerserver.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/screenwindow/remotescreenform.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "syncserver.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QStatusBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// Presses the button of the next application-modal box that appears while it lives, after
// running `meanwhile` (what happens while the box is open).
class TBoxAnswer {
public:
    // Answers a box by polling: every 20 ms the timer scans the top-level widgets for a visible,
    // application-modal QMessageBox. It records the box's text and default button, runs
    // `meanwhile`, then clicks `button`. The timer only fires while an event loop runs, which here
    // is normally the box's own modal loop. So the object must be created before the action that
    // opens the box. Non-modal boxes, such as the "Address book error." ones, are never answered
    // by it.
    explicit TBoxAnswer(QMessageBox::StandardButton button, std::function<void()> meanwhile = {}) {
        // `button` and `meanwhile` are captured by value, and `this` by pointer. The lambda can
        // only run while fPoll, and therefore this object, is alive.
        QObject::connect(&fPoll, &QTimer::timeout, [this, button, meanwhile] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // Only application-modal boxes count. A non-modal error box that is already on
                // screen is skipped, so it cannot take the answer meant for a question.
                if (box && box->isVisible() && box->windowModality() == Qt::ApplicationModal) {
                    fText = box->text();
                    fDefault = box->standardButton(box->defaultButton());
                    // The poll stops before `meanwhile` runs. `meanwhile` may spin the event loop
                    // (deleteConnection, addToRemoved), and another timeout must not answer the
                    // same box twice or answer a later one.
                    fPoll.stop();
                    if (meanwhile)
                        meanwhile();
                    // The click ends the box's modal loop, and control goes back to the code that
                    // opened it. So the action that was triggered returns with this answer taken.
                    box->button(button)->click();
                    return;
                }
            }
        });
        // The interval is short enough to answer a box within a few event-loop turns. The first
        // check comes only after 20 ms, so a box that opens and closes faster than that is not
        // seen.
        fPoll.start(20);
    }
    // The text of the box answered; empty when none came.
    QString text() const { return fText; }
    // Its default button.
    QMessageBox::StandardButton defaultButton() const { return fDefault; }

private:
    // The timer is a member, so destroying the TBoxAnswer stops the polling. A box opened after
    // the object's scope ends is left alone.
    QTimer fPoll;
    // Tests compare this with QString() to prove that no modal box came at all, for example at the
    // exit or when Add is not asked about.
    QString fText;
    // This stays NoButton until a box is seen, so a test can tell "no box" apart from "a box whose
    // default is No".
    QMessageBox::StandardButton fDefault = QMessageBox::NoButton;
};

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
// Checks with `contains` then fail instead of crashing, and a byte comparison with a saved copy
// detects any rewrite.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every connection made here belongs to the built-in book. `parentId` only chooses where it sits
// inside that book, so it must be the book id or the runtime id of a folder of the built-in book.
// The return value of the manager's add is not checked here.
TConnection *addConnection(const QString &caption, bool loggedOn,
                           const QString &parentId = TAddressBook::GeneralAddressBookId) {
    auto *connection = new TConnection;
    connection->fCaption = caption;
    // The book id is fixed while the runtime parent follows `parentId`. fParentGroupId is not set,
    // so callers that place the connection in a folder and need that folder stored set it
    // themselves, as booksLoadWhileTheWindowIsUp does.
    connection->fAbId = TAddressBook::GeneralAddressBookId;
    connection->fRuntimeParentId = parentId;
    connection->fLoggedOn = loggedOn;
    // Later checks read ids such as fRuntimeId and counters such as fMissedKeepAlives through the
    // returned pointer after this add.
    GlobalViewer::ConnectionManager->addConnection(*connection);
    return connection;
}

// A synced book beside the built-in one, active, its server not connected; its root is
// "ab-synced".
TAddressBook *addSyncedBook(const TDataHome &home) {
    // setAddressBookList is given a list holding only the synced book. The built-in book is still
    // found afterwards, which the tests rely on when they add "local" connections beside it.
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBookList books;
    auto *synced = new TAddressBook;
    synced->fId = QStringLiteral("ab-synced");
    synced->fCaption = QStringLiteral("Synced");
    // The file lies inside the test's own data folder, so nothing outside the temporary directory
    // is touched when the book is saved.
    synced->fFileName = home.folder() + QStringLiteral("address_books/ab_sync_ab-synced.xml");
    synced->fActive = true;
    // Online sync is enabled but no server is connected. This is the state in which delete, add
    // and properties are refused with "The sync server is inaccessible or offline."
    synced->fEnableOnlineSync = true;
    books.fBooks.append(synced);
    manager.setAddressBookList(books);
    // fillRoots gives the new book its root group, which is what gotoGroup(synced->fId) and the
    // trees find afterwards.
    manager.fillRoots();
    // The book is looked up again by id instead of returning `synced`. The caller gets the object
    // the manager holds for that id.
    return manager.getAddressBookById(synced->fId);
}

// A folder at the top of the built-in book.
TGroup *addFolder(const QString &caption) {
    // Makes a top-level folder of the built-in book. Its runtime parent is the book id, and like
    // addConnection it does not check the result of the add.
    auto *folder = new TGroup;
    folder->fCaption = caption;
    folder->fAbId = TAddressBook::GeneralAddressBookId;
    folder->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
    GlobalViewer::ConnectionManager->addGroup(*folder);
    return folder;
}

// Selects the rows of the objects in a tree as a user's clicks would, the first one current.
void selectRows(MainWindow &window, QAbstractItemView *tree, const QList<TMyXmlBase *> &objects) {
    // Builds the selection through the view's own selection model, so the controller's
    // getSelected... calls and the actions see the rows as if the user had clicked them.
    QItemSelectionModel *selection = tree->selectionModel();
    // The selection is cleared first, so rows left over from an earlier selection never stay
    // selected.
    selection->clearSelection();
    for (int i = 0; i < objects.size(); ++i) {
        const QModelIndex index = window.controller()->getModelIndexByData(*tree->model(), objects[i]);
        // A failed QVERIFY2 records the failure and returns from this helper only. The calling
        // test goes on, but it has already failed.
        QVERIFY2(index.isValid(), "the object has no row in the tree");
        if (i == 0)
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The window's trees show what the store holds now.
void refreshTrees(MainWindow &window) {
    // Tests add records through the manager directly, bypassing the UI. Both trees are synced
    // afterwards so that getModelIndexByData, selectRows and rowPoint find rows for them.
    window.controller()->syncGroupsTree();
    window.controller()->syncItemsTree();
}

// The texts of the visible boxes with that title, closing them.
QStringList takeBoxes(const QString &title) {
    // Collects and closes the boxes by exact window title. Visible boxes of any modality match, so
    // a test can pick up the non-modal error boxes that TBoxAnswer skips.
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->windowTitle() == title) {
            texts << box->text();
            box->close();
        }
    }
    // Posted deferred deletions run now, so boxes that delete themselves on close are gone before
    // the next test step or the next scan.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}

// Every non-modal "Address book error." box's text, closing them.
QStringList takeErrorBoxes() {
    // Each call empties the set of error boxes. A second call right after returns an empty list,
    // which is how the "told once" tests prove that no new box came.
    return takeBoxes(QStringLiteral("Address book error."));
}

} // namespace

// QtTest runs the private slots in their declared order. initTestCase runs once before all of
// them, cleanup after each test function and after each data row of a data-driven test. Each test
// builds its own TDataHome, so no files carry over from one test to the next.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void firstStartUsesTheDataFolderAndWritesNothingUntilExit();
    void titleNamesVersionAndBeta();
    void booksLoadWhileTheWindowIsUp();
    void exitSavesWhatChangedInABookStillLoading();
    void closeAndExitSaveTheSameWay_data();
    void closeAndExitSaveTheSameWay();
    void eventLogIsHiddenAtEveryStart();
    void modeActionsAreExclusiveAndRestored();
    void resetPanelLayoutWritesTheEmptiedStateBeforeRestart();
    void keepAlivePassRunsEveryMinute();
    void keepAliveLogsOffAfterThreeMissedAndDropsTheKey();
    void saveTimerWritesChangedBooksInTheBackground();
    void failedOptionsSaveIsToldOnceAndRetried();
    void failedSaveAtExitIsTold();
    void unsaveableBookIsToldOnceAndAddAsksFirst();
    void unloadedBooksAreToldAtStartAndMarked();
    void signInIndicatorShowsOneState_data();
    void signInIndicatorShowsOneState();
    void clickOnSignInProgressStopsReconnection();
    void signInProgressOrSignOutStopsSignInUnderWay_data();
    void signInProgressOrSignOutStopsSignInUnderWay();
    void syncFailureIsToldInStatusBarAndToolTip();
    void autoSignInNeedsFlagPasswordAndServer_data();
    void autoSignInNeedsFlagPasswordAndServer();
    void signInCommandUsesTheDialogsChoices_data();
    void signInCommandUsesTheDialogsChoices();
    void newConnectionTakesIdOrHost_data();
    void newConnectionTakesIdOrHost();
    void deleteAsksAndRefusesReadOnly_data();
    void deleteAsksAndRefusesReadOnly();
    void deleteInOfflineSyncedBookIsRefusedBeforeAnythingGoes();
    void deleteQuestionNamesWhatGoesAndDefaultsToNo_data();
    void deleteQuestionNamesWhatGoesAndDefaultsToNo();
    void deleteNeverEmptiesABook_data();
    void deleteNeverEmptiesABook();
    void deleteActsOnWhatIsLeftAfterTheQuestion();
    void deletingALargeSelectionIsLinear();
    void exitStopsStalledWorkersQuickly();
    void exitClosesRemoteScreensWithTheirOwnWindows();
    void contextMenusFollowThePointer();
    void logonAndLogoffAreEnabledWhereTheyAct_data();
    void logonAndLogoffAreEnabledWhereTheyAct();
    void addIsRefusedInAnOfflineSyncedBook_data();
    void addIsRefusedInAnOfflineSyncedBook();
    void addToASyncedBookLastsOnlyWhenTheServerTookIt_data();
    void addToASyncedBookLastsOnlyWhenTheServerTookIt();
    void addFolderCreatesAndStartsTheRename();
    void addNewConnectionGoesIntoTheCurrentFolder();
    void newConnectionDialogOutlivingItsFolder_data();
    void newConnectionDialogOutlivingItsFolder();
    void addWorksAfterTheBookManagerReloaded();
    void deleteFromTheGroupsTreeLeavesTheItemsSelection();
    void propertiesListEachConnectionOnce();
    void propertiesOfAnOfflineSyncedBookAreRefused();
    void propertiesOnAFolderAreTitledAfterIt();
    void systemInfoPassAsksTheCurrentFolderOnly();
    void headerMenuHidesColumnsButNotTheFirst();
    void translationRebrandsTheAboutAction();
    void helpMenuOpensAboutAndLicence_data();
    void helpMenuOpensAboutAndLicence();
    void onlineHelpWithoutABrowserSaysSo_data();
    void onlineHelpWithoutABrowserSaysSo();
    void debugLinesAreOffByDefault();
    void dragAndDropLeaveTheTerminalQuiet();
};

void TestMainWindow::initTestCase() {
    // Qt's standard locations and settings use the application name, so it is set once before any
    // window starts and reads its data folder.
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
}

void TestMainWindow::cleanup() {
    // Clears the global pointer to the last main window, so code that runs later does not reach a
    // window the test has already destroyed.
    GlobalViewer::AppMainForm = nullptr;
    // A command that ended the event loop while none ran leaves Qt's quit flag set, which
    // would end every later modal loop at once; a run of the main loop clears it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // exec processes the queued quit and returns at once. This run of the main loop also delivers
    // events the test left posted.
    QApplication::exec();
    // Error boxes that a test left open are closed, so they do not show up in the next test's
    // takeErrorBoxes.
    takeErrorBoxes();
    // Every test must end with no worker thread running. A test that leaves a connection or load
    // thread behind fails here, even when its own checks passed.
    QCOMPARE(TWorkerThreads::runningCount(), 0);
}

void TestMainWindow::firstStartUsesTheDataFolderAndWritesNothingUntilExit() {
    TDataHome home;
    {
        // Leaving the inner scope destroys the window, and that runs the exit path. The checks
        // after the block see what the exit wrote.
        auto window = openWindow();
        QCOMPARE(GlobalViewer::ConfigPath, home.folder());
        QCOMPARE(TOptBase::fDefaultFileName, home.optionsFile());
        {
            QMutexLocker locker(GlobalViewer::Opt->fMutex);
            // On a first start the options list no books. The built-in book exists in the manager
            // (checked below) without being in this list.
            QVERIFY(GlobalViewer::Opt->fAddressBookList.fBooks.isEmpty());
            // The stored mode is 0, yet the window reports mode action 1. The unset value is shown
            // as the first mode action.
            QCOMPARE(GlobalViewer::Opt->fCheckedMode, 0);
        }
        QCOMPARE(window->getCheckedModeAction(), 1);
        // The built-in book is there, empty.
        QVERIFY(GlobalViewer::ConnectionManager->getAddressBookById(TAddressBook::GeneralAddressBookId));
        QVERIFY(GlobalViewer::ConnectionManager->connections().isEmpty());
        // A save pass with nothing changed writes nothing either.
        window->timerSaveOptionsHandler();
        window->bookSaver()->waitForWrites();
        QVERIFY(!QFileInfo::exists(home.folder()));
    }
    // Only the exit writes. Both the options file and the built-in book exist afterwards, although
    // nothing in them changed.
    QVERIFY(QFileInfo::exists(home.optionsFile()));
    QVERIFY(QFileInfo::exists(home.generalBook()));
}

// The window is up before the books are read; once they are in, it shows the folder the last
// session ended in. A program ended before its books came writes neither its book nor another
// last folder.
void TestMainWindow::booksLoadWhileTheWindowIsUp() {
    TDataHome home;
    QString deepId;
    {
        auto window = openWindow();
        TGroup *deep = addFolder(QStringLiteral("Deep"));
        // The connection gets both parents. fRuntimeParentId places it in this session's tree, and
        // fParentGroupId is what the book file stores, so the next session finds it inside "Deep".
        addConnection(QStringLiteral("inside"), false, deep->fRuntimeId)->fParentGroupId = deep->fInternalId;
        addConnection(QStringLiteral("at the top"), false);
        refreshTrees(*window);
        // Making "Deep" current is what the exit stores as the last folder. The folder is
        // identified by its internal id, which is checked in the options file below.
        QVERIFY(window->controller()->gotoGroup(deep->fRuntimeId));
        deepId = deep->fInternalId;
    }
    const QByteArray book = fileBytes(home.generalBook());
    QVERIFY(book.contains("inside"));
    QVERIFY(fileBytes(home.optionsFile()).contains(deepId.toUtf8()));
    {
        // A second run that ends before its books arrive. The window is shown and the app
        // destroyed while booksLoaded() is still false.
        TViewerApp app;
        app.openMainWindow().show();
        QVERIFY(!app.booksLoaded());
        QVERIFY(GlobalViewer::ConnectionManager->connections().isEmpty());
    }
    // The book file is byte for byte what the first run wrote, and the options still name "Deep".
    // Ending early rewrote neither.
    QCOMPARE(fileBytes(home.generalBook()), book);
    QVERIFY(fileBytes(home.optionsFile()).contains(deepId.toUtf8()));

    TViewerApp app;
    MainWindow &window = app.openMainWindow();
    window.show();
    QVERIFY(!app.booksLoaded());
    // The third run waits up to 20 s for the load that runs in the background, with the window
    // already shown.
    QTRY_VERIFY_WITH_TIMEOUT(app.booksLoaded(), 20000);
    TGroup *current = window.controller()->currentGroup();
    QVERIFY(current);
    // The current folder is matched by internal id, not by runtime id. Runtime ids are handed out
    // again at each load, and only the stored id survives between runs.
    QCOMPARE(current->fInternalId, deepId);
    QStringList shown;
    // The items tree lists only the current folder's contents. Finding "inside" but not "at the
    // top" proves it shows "Deep" and not the book's root.
    const QAbstractItemModel &items = *window.form()->tvConnections->model();
    for (int row = 0; row < items.rowCount(); ++row)
        shown << items.index(row, 0).data().toString();
    QVERIFY2(shown.contains(QStringLiteral("inside")), qPrintable(shown.join(',')));
    QVERIFY(!shown.contains(QStringLiteral("at the top")));
}

void TestMainWindow::titleNamesVersionAndBeta() {
    TDataHome home;
    auto window = openWindow();
    // Compares the whole window title. translationRebrandsTheAboutAction expects the same title
    // with a translation installed.
    QCOMPARE(window->windowTitle(), QStringLiteral("KVZ Viewer [1.0.17.q beta 17]"));
}

// The program ends while a large built-in book is still loading, after a login pinned a
// certificate on one of its records already in (an edit of the book is refused meanwhile):
// the load finishes before the last save, which writes the whole book with the certificate.
void TestMainWindow::exitSavesWhatChangedInABookStillLoading() {
    TDataHome home;
    // The book is large enough that its load on the worker lasts long enough for the test to act
    // while it is still under way.
    constexpr int Connections = 20000;
    {
        QList<TConnection *> many;
        for (int i = 0; i < Connections; ++i) {
            auto *c = new TConnection;
            c->fAbId = TAddressBook::GeneralAddressBookId;
            // Distinct internal ids c0 to c19999 keep every record separate in the file, so the
            // count at the end can reach exactly 20000.
            c->fInternalId = QStringLiteral("c%1").arg(i);
            c->fCaption = QStringLiteral("host %1").arg(i);
            many << c;
        }
        // The book's folder is created first, because the static save below writes to that path
        // with no window or data folder set up yet.
        QDir().mkpath(QFileInfo(home.generalBook()).absolutePath());
        QVERIFY(TConnectionManager::saveAddressBooksToFile(TAddressBook::GeneralAddressBookId, home.generalBook(),
                                                           many, {}));
        // The list was only written out. No manager holds these objects, so the test frees them
        // itself.
        qDeleteAll(many);
    }
    {
        TViewerApp app;
        app.openMainWindow();
        TConnectionManager &store = *GlobalViewer::ConnectionManager;
        // The file is read on a worker: generous for a busy machine.
        QDeadlineTimer deadline(180000);
        // Polls with short sleeps until the first records appear in the store. The loop ends in
        // the middle of the load, not after it, which the next checks confirm.
        while (store.connections().isEmpty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        QVERIFY(!store.connections().isEmpty());
        // Still loading here: both edits below happen while the rest of the book is being read.
        QVERIFY(store.isLoadingBooks());
        // The certificate is pinned on a record that is already in the store, as a login during
        // the load would do.
        store.connections().first()->setCertificate(QByteArrayLiteral("pinned while loading"));
        auto *typed = new TConnection;
        typed->fAbId = TAddressBook::GeneralAddressBookId;
        typed->fRuntimeParentId = typed->fAbId;
        // An add is refused while the book loads, and the manager returns false. The connection
        // therefore stays the test's to delete.
        QVERIFY(!store.addConnection(*typed));
        delete typed;
    }
    const QByteArray saved = fileBytes(home.generalBook());
    // The certificate is stored base64-encoded in the file, so its encoded form is what the test
    // looks for.
    QVERIFY(saved.contains(QByteArray("pinned while loading").toBase64()));
    // The count of opening connection tags must equal all 20000. The exit waited for the load to
    // finish before its last save, instead of writing only the part that was in.
    QCOMPARE(saved.count("<connection "), Connections);
}

void TestMainWindow::closeAndExitSaveTheSameWay_data() {
    QTest::addColumn<bool>("byExit");
    QTest::newRow("window closed") << false;
    QTest::newRow("File, Exit") << true;
}

void TestMainWindow::closeAndExitSaveTheSameWay() {
    QFETCH(bool, byExit);
    TDataHome home;
    int result = -1;
    {
        auto window = openWindow();
        window->show();
        // View-only is checked before the exit. Both exit paths must store it as checked_mode 2.
        window->form()->actCheckModeViewOnly->setChecked(true);
        TConnection *connection = addConnection(QStringLiteral("kept at exit"), false);
        Q_UNUSED(connection);
        // The close or exit is queued for when the main loop below is running. The way it ends the
        // application's loop is then what sets `result`.
        QTimer::singleShot(0, window.get(), [&] {
            if (byExit)
                window->form()->actExit->trigger();
            else
                window->close();
        });
        // QApplication::exec returns the exit code passed to quit or exit. 0 means the program
        // ended normally on both paths.
        result = QApplication::exec();
    }
    QCOMPARE(result, 0);
    const QByteArray options = fileBytes(home.optionsFile());
    QVERIFY(options.contains("<checked_mode>2</checked_mode>"));
    // An empty main-window state would mean the layout was reset. Both ordinary exits save a real
    // state.
    QVERIFY(!options.contains("<state_main_window></state_main_window>"));
    QVERIFY(fileBytes(home.generalBook()).contains("kept at exit"));
}

void TestMainWindow::eventLogIsHiddenAtEveryStart() {
    TDataHome home;
    {
        auto window = openWindow();
        window->show();
        // The event log dock is shown and stays visible until the exit. The next start must hide
        // it again anyway.
        window->form()->dwLog->show();
        QVERIFY(window->form()->dwLog->isVisible());
    }
    auto window = openWindow();
    window->show();
    QVERIFY(!window->form()->dwLog->isVisible());
    // The structure dock stays visible, so only the log is hidden at start, not every dock.
    QVERIFY(window->form()->dwStruct->isVisible());
}

void TestMainWindow::modeActionsAreExclusiveAndRestored() {
    TDataHome home;
    {
        auto window = openWindow();
        QCOMPARE(window->getCheckedModeAction(), 1);
        // trigger (not setChecked) acts as a user's click. The other mode action is unchecked by
        // it, so only one mode is ever checked.
        window->form()->actCheckModeViewOnly->trigger();
        QVERIFY(!window->form()->actCheckModeFullControl->isChecked());
        QCOMPARE(window->getCheckedModeAction(), 2);
    }
    auto window = openWindow();
    // The mode chosen in the first session is read back from the options at the next start.
    QCOMPARE(window->getCheckedModeAction(), 2);
}

void TestMainWindow::resetPanelLayoutWritesTheEmptiedStateBeforeRestart() {
    TDataHome home;
    {
        auto window = openWindow();
        window->show();
        window->form()->actCheckModeViewOnly->setChecked(true);
    }
    // An ordinary exit saves a non-empty geometry. This is the baseline that the reset below must
    // empty.
    QVERIFY(!fileBytes(home.optionsFile()).contains("<geometry_main_window></geometry_main_window>"));

    QByteArray atRestart;
    int restarts = 0;
    {
        auto window = openWindow();
        window->show();
        // This session switches to full control. The checks after the reset still find
        // checked_mode 2, so neither the reset nor this window's exit stores the live mode.
        window->form()->actCheckModeFullControl->setChecked(true);
        addConnection(QStringLiteral("written before restart"), false);
        // The restart hook is replaced, so no new process starts. It counts the calls, keeps a
        // copy of the options file at that moment, and checks that the book's new connection was
        // already written.
        window->fRestart = [&] {
            ++restarts;
            atRestart = fileBytes(home.optionsFile());
            QVERIFY(fileBytes(home.generalBook()).contains("written before restart"));
        };
        // Answers the confirmation with Yes. Without a box to answer, the action would wait in its
        // modal loop.
        TBoxAnswer confirm{QMessageBox::Yes};
        window->form()->actResetViewSettings->trigger();
        QCOMPARE(confirm.text(), QStringLiteral("Restart application to reset panel layout. Continue?"));
        QCOMPARE(restarts, 1);
    }
    // What the new instance reads: no layout, so the designed one; the items header and the
    // checked mode as the last ordinary exit saved them.
    for (const QByteArray &options : {atRestart, fileBytes(home.optionsFile())}) {
        // Either empty-element form is accepted, so the check does not depend on how the XML
        // writer closes an empty element.
        QVERIFY(options.contains("<state_main_window></state_main_window>") ||
                options.contains("<state_main_window/>"));
        QVERIFY(options.contains("<geometry_main_window></geometry_main_window>") ||
                options.contains("<geometry_main_window/>"));
        QVERIFY(options.contains("<checked_mode>2</checked_mode>"));
    }
}

void TestMainWindow::keepAlivePassRunsEveryMinute() {
    TDataHome home;
    auto window = openWindow();
    QList<QPair<QString, int>> sent;
    // The send hook collects the commands instead of sending them. The test sees each (runtime id,
    // code) that a pass would send.
    window->fSendCommand = [&](const QString &id, int code) { sent.append({id, code}); };
    // Both ticks start at 0, so the stamps passed to processorPass below are the elapsed times
    // since the last pass.
    window->fLastKeepAliveTick = 0;
    window->fLastSystemInfoTick = 0;

    // Nobody logged on: the pass runs and sends nothing.
    addConnection(QStringLiteral("offline"), false);
    // 60001 ms after tick 0, the pass runs and records its tick. It sends nothing, as no
    // connection is logged on.
    window->processorPass(60001);
    QVERIFY(sent.isEmpty());
    QCOMPARE(window->fLastKeepAliveTick, qint64(60001));

    TConnection *online = addConnection(QStringLiteral("online"), true);
    // 120001 minus 60001 is exactly 60000. That is not enough, because the period must be
    // exceeded, not just reached.
    window->processorPass(120001); // exactly 60000 later: not yet
    QVERIFY(sent.isEmpty());
    // 120002 minus 60001 is 60001. The pass runs and sends one keep-alive to the only logged-on
    // connection, and the offline one gets nothing.
    window->processorPass(120002);
    QCOMPARE(sent, (QList<QPair<QString, int>>{{online->fRuntimeId, TCommandProcessorThread::CommandKeepAlive}}));
    // Each keep-alive sent without an answer raises the connection's miss counter. It reaches 1
    // after this first send.
    QCOMPARE(int(online->fMissedKeepAlives), 1);
}

void TestMainWindow::keepAliveLogsOffAfterThreeMissedAndDropsTheKey() {
    TDataHome home;
    auto window = openWindow();
    QStringList sent;
    window->fSendCommand = [&](const QString &id, int code) {
        if (code == TCommandProcessorThread::CommandKeepAlive)
            sent << id;
    };
    TConnection *silent = addConnection(QStringLiteral("silent host"), true);
    TConnection *answering = addConnection(QStringLiteral("answering host"), true);
    // Registers a 32-byte session key and keeps its handle on the connection. The fourth pass must
    // release it.
    silent->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(QByteArray(32, 'k'));
    const quint32 key = silent->fSessionKeyHandle;
    // The spy records the signal's arguments, so the test can look for the silent connection's
    // runtime id among the row updates.
    QSignalSpy rowUpdates(GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated);

    qint64 t = window->fLastKeepAliveTick;
    for (int pass = 1; pass <= 3; ++pass) {
        // Each pass is one millisecond past the period, so every one of them runs.
        t += MainWindow::KeepAlivePeriod + 1;
        window->processorPass(t);
        // Clearing the counter plays the part of the host's answer. The answering connection
        // therefore never reaches the limit.
        answering->fMissedKeepAlives = 0; // its host answers every time
        QVERIFY(silent->fLoggedOn);
    }
    QCOMPARE(sent.count(silent->fRuntimeId), 3);
    // After passes 1, 2 and 3 the silent host's counter reads 1, 2 and 3, and it is still shown as
    // logged on.
    QCOMPARE(int(silent->fMissedKeepAlives), 3);

    // The fourth pass: shown as logged off, no keep-alive to it, its session key gone.
    sent.clear();
    t += MainWindow::KeepAlivePeriod + 1;
    // Pass 4 finds 3 misses. It logs the connection off instead of sending a fourth keep-alive,
    // resets the counter to 0, clears the handle and removes the key from the key store.
    window->processorPass(t);
    QVERIFY(!silent->fLoggedOn);
    QCOMPARE(int(silent->fMissedKeepAlives), 0);
    QCOMPARE(sent, QStringList{answering->fRuntimeId});
    QCOMPARE(silent->fSessionKeyHandle, 0u);
    QByteArray stillThere;
    // The key cannot be fetched any more by its old handle, so the session key does not outlive
    // the logoff.
    QVERIFY(!TMyEncryption::getOpenSSLKey(key, stillThere));
    QVERIFY(rowUpdates.contains(QVariantList{silent->fRuntimeId}));
    QVERIFY(answering->fLoggedOn);
}

void TestMainWindow::saveTimerWritesChangedBooksInTheBackground() {
    TDataHome home;
    auto window = openWindow();
    addConnection(QStringLiteral("saved by the timer"), false);
    // The timer pass starts the book's write in the background. waitForWrites blocks until it is
    // done, so the file check does not race the writer.
    window->timerSaveOptionsHandler();
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("saved by the timer"));
    // A successful write clears the book's changed flag. An unchanged book is not written again at
    // the next pass.
    QVERIFY(!GlobalViewer::ConnectionManager->isBookChanged(TAddressBook::GeneralAddressBookId));

    // A write that fails leaves the book changed, so the next pass tries again.
    QFile::remove(home.generalBook());
    // A folder at the file's path makes the next write fail without touching permissions.
    QVERIFY(QDir().mkpath(home.generalBook())); // a folder where the file goes
    addConnection(QStringLiteral("second"), false);
    QSignalSpy failed(window->bookSaver(), &TBookSaver::saveFailed);
    window->timerSaveOptionsHandler();
    window->bookSaver()->waitForWrites();
    QCOMPARE(failed.count(), 1);
    // A failed write leaves the book marked changed, so the next pass tries it again.
    QVERIFY(GlobalViewer::ConnectionManager->isBookChanged(TAddressBook::GeneralAddressBookId));
    // The failure is told in one non-modal error box.
    QCOMPARE(takeErrorBoxes().size(), 1);
    // The folder is removed so that the exit's own save can write the book.
    QVERIFY(QDir(home.generalBook()).removeRecursively());
}

// An options file that cannot be written: told once (which file, the system's reason), not
// again at every pass or at the exit, and written by the first pass that can.
void TestMainWindow::failedOptionsSaveIsToldOnceAndRetried() {
    TDataHome home;
    auto window = openWindow();
    TOpts &options = *GlobalViewer::Opt;
    // A folder at the options file's path makes every write of the options fail until it is
    // removed.
    QVERIFY(QDir().mkpath(home.optionsFile())); // a folder where the file goes
    options.save(false);
    const QString title = QStringLiteral("Options not saved");
    window->timerSaveOptionsHandler();
    // The first failing pass shows one box that names the file.
    QCOMPARE(takeBoxes(title),
             QStringList{QStringLiteral("The options could not be saved to \"%1\".").arg(home.optionsFile())});
    // Three more failing passes show no box, while the options stay marked modified. They are
    // retried, just not told again.
    for (int pass = 0; pass < 3; ++pass) {
        window->timerSaveOptionsHandler();
        QCOMPARE(takeBoxes(title), QStringList());
        QVERIFY(options.fModified); // still to be written
    }
    QVERIFY(QDir(home.optionsFile()).removeRecursively());
    // With the folder gone, the next pass writes the file and clears the modified flag.
    window->timerSaveOptionsHandler();
    QVERIFY(QFileInfo(home.optionsFile()).isFile());
    QVERIFY(!options.fModified);

    // After a good save a new failure is told again, and while its box is open no second
    // box comes.
    QVERIFY(QFile::remove(home.optionsFile()) && QDir().mkpath(home.optionsFile()));
    options.save(false);
    // Two failing passes in a row after a good save: the failure is told again, but only one box
    // is open at the end.
    window->timerSaveOptionsHandler();
    window->timerSaveOptionsHandler();
    QCOMPARE(takeBoxes(title).size(), 1);

    // The exit's save fails for the same cause: nothing more to tell.
    TBoxAnswer atExit{QMessageBox::Ok};
    // Destroying the window runs the exit's save, which fails for the same cause. No modal box
    // comes, as the exit has nothing new to tell.
    window.reset();
    QCOMPARE(atExit.text(), QString());
    // The folder is still there, so the exit did not replace it with a file.
    QVERIFY(QDir(home.optionsFile()).exists());
}

// A failure that first shows at the exit is told in one box before the program ends.
void TestMainWindow::failedSaveAtExitIsTold() {
    TDataHome home;
    auto window = openWindow();
    addConnection(QStringLiteral("cannot be kept"), false);
    QVERIFY(QDir().mkpath(home.optionsFile()));
    QVERIFY(QDir().mkpath(home.generalBook()));
    QString details;
    QTimer poll;
    // The poll reads the active modal box, joins its text with its informative text, and clicks Ok
    // so the exit can finish.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            details = box->text() + QLatin1Char('\n') + box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(20);
    // Both the options and the built-in book fail to save at the exit. Both are listed in one box,
    // not one box each.
    window.reset();
    QVERIFY2(details.startsWith(QStringLiteral("The program ends, but not everything could be saved:")),
             qPrintable(details));
    QVERIFY(details.contains(QStringLiteral("The options could not be saved to \"%1\".").arg(home.optionsFile())));
    QVERIFY(details.contains(
        QStringLiteral("The address book \"General\" could not be saved to \"%1\".").arg(home.generalBook())));
}

// A book that cannot be written is told once per cause, not at every pass, and adding to it
// asks first.
void TestMainWindow::unsaveableBookIsToldOnceAndAddAsksFirst() {
    TDataHome home;
    auto window = openWindow();
    // A folder at the book's path makes every write of this book fail.
    QVERIFY(QDir().mkpath(home.generalBook()));
    addConnection(QStringLiteral("unsaved"), false);
    for (int pass = 0; pass < 4; ++pass) {
        window->timerSaveOptionsHandler();
        window->bookSaver()->waitForWrites();
        // The first pass tells the failure in one box. The next three passes tell nothing, because
        // the cause has not changed.
        const QStringList told = takeErrorBoxes();
        if (pass == 0)
            QCOMPARE(told, QStringList{QStringLiteral("The address book \"General\" could not be saved to \"%1\".")
                                           .arg(home.generalBook())});
        else
            QCOMPARE(told, QStringList());
    }

    // Add asks before its dialog; No adds nothing.
    QVERIFY(window->controller()->gotoGroup(TAddressBook::GeneralAddressBookId));
    // Both add actions ask the same question before any dialog opens. With No, neither a
    // connection nor a folder is added.
    for (const QString &action : {QStringLiteral("actAddConnection"), QStringLiteral("actAddFolder")}) {
        const int connections = GlobalViewer::ConnectionManager->connections().size();
        const int groups = GlobalViewer::ConnectionManager->groups().size();
        // The TBoxAnswer is made inside the loop, so each action gets its own answer and its own
        // recorded text.
        TBoxAnswer decline{QMessageBox::No};
        window->findChild<QAction *>(action)->trigger();
        QCOMPARE(decline.text(), QStringLiteral("The address book \"General\" cannot be saved at the moment."));
        QCOMPARE(GlobalViewer::ConnectionManager->connections().size(), connections);
        QCOMPARE(GlobalViewer::ConnectionManager->groups().size(), groups);
    }

    // Once it is saved, Add asks nothing.
    QVERIFY(QDir(home.generalBook()).removeRecursively());
    window->timerSaveOptionsHandler();
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("unsaved"));
    window->show();
    // No box is expected here. If one came, it would be recorded and answered No, and the text
    // check would fail.
    TBoxAnswer none{QMessageBox::No};
    window->form()->actAddFolder->trigger();
    QCOMPARE(none.text(), QString());
    // groups() holds folders only, not book roots. The built-in root is not counted, so the single
    // added folder makes the count 1.
    QCOMPARE(GlobalViewer::ConnectionManager->groups().size(), 1);
}

// Books whose files cannot be loaded, and a damaged one set aside, are told in one box at
// start-up (which book, which file, why, where the kept copy lies), once; the roots of those
// that stay unloaded show a warning icon and say why.
void TestMainWindow::unloadedBooksAreToldAtStartAndMarked() {
    TDataHome home;
    const QString folder = home.folder();
    QVERIFY(QDir().mkpath(folder));
    // Well-formed XML that is not an address book. The link below points at it, so the book behind
    // the link is reported as holding none.
    const QString notABook = folder + QStringLiteral("settings.xml");
    QVERIFY(TSafeFile::write(notABook, "<?xml version='1.0'?><settings/>"));
    const QString link = folder + QStringLiteral("link.xml");
    // The book's file is a symbolic link. The load follows it and reports what the target holds.
    QVERIFY(QFile::link(notABook, link));
    const QString fifo = folder + QStringLiteral("fifo.xml");
    // A named pipe with a book's name. The load reports it as not a regular file, which matters
    // because reading from a pipe with no writer would wait instead of failing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString directory = folder + QStringLiteral("folder.xml");
    // A folder that ends in .xml is refused as a folder, not read as a file.
    QVERIFY(QDir().mkpath(directory));
    // An element nested beyond the bound in an otherwise valid book.
    const QString damaged = folder + QStringLiteral("deep.xml");
    // 2000 nested elements inside an otherwise valid book. The load treats the file as damaged,
    // keeps it with a ".bad" suffix, and starts the book empty.
    QVERIFY(TSafeFile::write(damaged,
                             "<?xml version='1.0'?><address_book version='70250'><groups/><connections/>" +
                                 QByteArray("<a>").repeated(2000) + QByteArray("</a>").repeated(2000) +
                                 "</address_book>"));
    {
        // The options are written in their own scope before the window starts, as a previous run
        // would have left them.
        TOpts options(home.optionsFile());
        const QList<QPair<QString, QString>> books{{QStringLiteral("Linked"), link},
                                                   {QStringLiteral("Pipe"), fifo},
                                                   {QStringLiteral("Folder"), directory},
                                                   {QStringLiteral("Deep"), damaged}};
        for (const auto &entry : books) {
            auto *book = new TAddressBook;
            // Ids are the captions in lower case, which keeps the four books apart.
            book->fId = entry.first.toLower();
            book->fCaption = entry.first;
            book->fFileName = entry.second;
            book->fActive = true;
            options.fAddressBookList.fBooks.append(book);
        }
        QVERIFY(options.save(true));
    }

    auto window = openWindow();
    const QStringList told = takeErrorBoxes();
    // All four problems are told in one box, not one box per book.
    QCOMPARE(told.size(), 1);
    const QString text = told.first();
    const QStringList expected{
        QStringLiteral("The address book \"Linked\" was not loaded: its file \"%1\" holds no address book.")
            .arg(link),
        QStringLiteral("The address book \"Pipe\" was not loaded: its file \"%1\" cannot be read: it is not "
                       "a regular file")
            .arg(fifo),
        QStringLiteral("The address book \"Folder\" was not loaded: its file \"%1\" cannot be read: it is a "
                       "folder")
            .arg(directory),
        QStringLiteral(
            "The address book \"Deep\" starts empty: its file \"%1\" is damaged (empty, broken or nested "
            "too deeply); what it held was kept as \"%2\".")
            .arg(damaged, damaged + QStringLiteral(".bad")),
    };
    QVERIFY2(
        text.startsWith(QStringLiteral("Some address books could not be loaded as their files have them:")),
        qPrintable(text));
    for (const QString &part : expected)
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral("\n---\n") + text));
    // The damaged file's content is kept beside it under the ".bad" name that the message gives.
    QVERIFY(QFileInfo::exists(damaged + QStringLiteral(".bad")));

    // Marked in the groups tree while they stay unloaded; the book set aside is loaded (empty).
    const QAbstractItemModel &groups = *window->form()->tvGroups->model();
    // Icons are compared as 16-pixel images, because two QIcon objects made from the same file do
    // not compare equal.
    const QImage warning = QIcon(QStringLiteral("://images/error-32.svg")).pixmap(16).toImage();
    QHash<QString, QModelIndex> roots;
    // The top-level rows of the groups tree are the book roots, indexed here by caption.
    for (int row = 0; row < groups.rowCount(); ++row)
        roots.insert(groups.index(row, 0).data().toString(), groups.index(row, 0));
    for (const QString &caption :
         {QStringLiteral("Linked"), QStringLiteral("Pipe"), QStringLiteral("Folder")}) {
        const QModelIndex root = roots.value(caption);
        QVERIFY2(root.isValid(), qPrintable(caption));
        QCOMPARE(root.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(), warning);
        QTextDocument tipShown;
        // The tooltip is rich text. It is converted to plain text before its start and end are
        // checked.
        tipShown.setHtml(root.data(Qt::ToolTipRole).toString());
        const QString tip = tipShown.toPlainText();
        QVERIFY2(tip.startsWith(QStringLiteral("Not loaded: its file \"")) &&
                     tip.endsWith(QStringLiteral("The book is not saved until its file can be read.")),
                 qPrintable(tip));
    }
    // "General" loaded normally, and "Deep" was set aside but loaded empty. Neither gets the
    // warning icon or a tooltip.
    for (const QString &caption : {QStringLiteral("General"), QStringLiteral("Deep")}) {
        const QModelIndex root = roots.value(caption);
        QVERIFY2(root.isValid(), qPrintable(caption));
        QVERIFY(root.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage() != warning);
        QVERIFY(root.data(Qt::ToolTipRole).toString().isEmpty());
    }

    // Told once.
    window->reportBookProblems();
    QCOMPARE(takeErrorBoxes(), QStringList());
}

void TestMainWindow::signInIndicatorShowsOneState_data() {
    // How many servers are configured, which state the first one is put in, and the text expected
    // on the widget of that state.
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("state"); // "out", "connecting", "in"
    QTest::addColumn<QString>("shown");
    QTest::newRow("no server") << 0 << "out"
                               << "Sign in";
    QTest::newRow("signed in, one server") << 1 << "in"
                                           << "operator";
    // With more than one server the user button adds the server's caption in brackets. With one it
    // shows the login alone.
    QTest::newRow("signed in, two servers") << 2 << "in"
                                            << "operator [first]";
    QTest::newRow("signing in") << 1 << "connecting"
                                << "Signing in to first";
}

void TestMainWindow::signInIndicatorShowsOneState() {
    QFETCH(int, servers);
    QFETCH(QString, state);
    QFETCH(QString, shown);
    TDataHome home;
    auto window = openWindow();
    window->show();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    // A server that accepts connections and never answers keeps a started sign-in in its
    // connecting state for as long as the test needs.
    TStandInSyncServer silent;
    silent.setFault(TStandInSyncServer::FaultSilent);
    QVERIFY(silent.startServer());
    for (int i = 0; i < servers; ++i) {
        auto *server = new TSyncServerConnect;
        server->fCaption = i == 0 ? QStringLiteral("first") : QStringLiteral("second");
        server->fHost = QStringLiteral("127.0.0.1");
        server->fPort = silent.serverPort();
        context.appendServer(server);
    }
    // "in" is faked by setting the login and authorized fields. "connecting" starts a real
    // connection to the silent server.
    if (state == QLatin1String("in")) {
        context.fServers.first()->fLogin = QStringLiteral("operator");
        context.fServers.first()->fAuthorized = true;
    } else if (state == QLatin1String("connecting")) {
        QVERIFY(context.fServers.first()->connectToServer(QStringLiteral("operator"), QStringLiteral("pw")));
    }
    // Refreshes the indicator from the context after the test changed the context directly.
    window->updateSignInInfo();

    Ui::MainWindow &ui = *window->form();
    // The toolbar shows and hides the widgets of its actions when it lays itself out.
    QTRY_COMPARE_WITH_TIMEOUT(ui.actSrvSignIn->isVisible(), state == QLatin1String("out"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(ui.actSrvSignInProcess->isVisible(), state == QLatin1String("connecting"),
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->userButton()->isVisible(), state == QLatin1String("in"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->signInLabel()->isVisible(), state == QLatin1String("connecting"),
                              20000);
    if (state == QLatin1String("in"))
        QCOMPARE(window->userButton()->text(), shown);
    else if (state == QLatin1String("connecting"))
        QCOMPARE(window->signInLabel()->text(), shown);
    else
        QCOMPARE(ui.actSrvSignIn->text(), shown);

    if (state == QLatin1String("connecting")) {
        // The connection is ended and the workers stopped within 5 s. cleanup requires that no
        // worker is still running.
        context.fServers.first()->disconnectAsync();
        TWorkerThreads::stopAll(5000);
    }
    context.clearServers();
}

void TestMainWindow::clickOnSignInProgressStopsReconnection() {
    TDataHome home;
    auto window = openWindow();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    context.fReconnectStopped = false;
    // A ten-minute timer is surely still running when the click comes, so only the click can stop
    // it.
    context.fReconnectTimer.start(600000);
    QTest::mouseClick(window->statusWidget(), Qt::LeftButton);
    QVERIFY(context.fReconnectStopped);
    QVERIFY(!context.fReconnectTimer.isActive());
}

void TestMainWindow::signInProgressOrSignOutStopsSignInUnderWay_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Signing in...") << "progress action";
    QTest::newRow("Sign out") << "sign out";
    QTest::newRow("click on the progress") << "click";
}

void TestMainWindow::signInProgressOrSignOutStopsSignInUnderWay() {
    QFETCH(QString, how);
    TDataHome home;
    auto window = openWindow();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    TStandInSyncServer silent;
    silent.setFault(TStandInSyncServer::FaultSilent);
    QVERIFY(silent.startServer());
    auto *server = new TSyncServerConnect;
    server->fCaption = QStringLiteral("silent");
    server->fHost = QStringLiteral("127.0.0.1");
    server->fPort = silent.serverPort();
    // A 60-second read timeout keeps the connection from ending by itself inside the 5-second wait
    // below. Only the user's action can end it.
    server->fReadTimeout = 60000;
    context.appendServer(server);
    QVERIFY(context.connectServer(server, QStringLiteral("operator"), QStringLiteral("pw")));
    // The server has taken the session, so a sign-in is under way when the action comes.
    QVERIFY(silent.waitForSessions(1));
    if (how == QLatin1String("progress action"))
        window->form()->actSrvSignInProcess->trigger();
    else if (how == QLatin1String("sign out"))
        window->form()->actSrvSignOut->trigger();
    else
        QTest::mouseClick(window->statusWidget(), Qt::LeftButton);
    // All three ways end the connection and stop reconnecting. The indicator goes back to the Sign
    // in action with no progress label.
    QTRY_VERIFY_WITH_TIMEOUT(!server->getConnected(), 5000);
    QVERIFY(context.fReconnectStopped);
    QTRY_VERIFY(window->form()->actSrvSignIn->isVisible());
    QVERIFY(!window->signInLabel()->isVisible());
    context.clearServers();
    // The window is destroyed before the server shuts down, so the window's exit finds no
    // connection still waiting on the server.
    window.reset();
    silent.shutdown();
}

void TestMainWindow::syncFailureIsToldInStatusBarAndToolTip() {
    TDataHome home;
    auto window = openWindow();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    auto *server = new TSyncServerConnect;
    server->fCaption = QStringLiteral("closed");
    server->fHost = QStringLiteral("127.0.0.1");
    // A port that nothing listens on, so the connection is refused at once.
    server->fPort = TStandInSyncServer::unusedPort();
    context.appendServer(server);
    context.fSelectedConnectId = server->fId;
    QVERIFY(context.connectServer(server, QStringLiteral("operator"), QStringLiteral("pw")));
    // The expected text names the server, its address and port, the cause, and the delay before
    // the next attempt, which is 1 s after this first failure.
    const QString told = QStringLiteral("Sync server \"closed\" (127.0.0.1:%1): the connection was refused. "
                                        "Next attempt in 1 s.")
                             .arg(server->fPort);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(), told, 15000);
    // The same text appears as the Sign in action's tooltip, so it can still be read after the
    // status bar changes.
    QCOMPARE(window->form()->actSrvSignIn->toolTip(), told);
    // The failure is told only in the status bar and the tooltip, never in a box.
    QVERIFY(takeErrorBoxes().isEmpty());
    // Signing out clears it.
    window->form()->actSrvSignOut->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!server->getConnected(), 5000);
    // Signing out clears the status bar message.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    context.clearServers();
}

void TestMainWindow::autoSignInNeedsFlagPasswordAndServer_data() {
    QTest::addColumn<bool>("autoSignIn");
    QTest::addColumn<QString>("savedPassword");
    QTest::addColumn<bool>("serverKnown");
    QTest::addColumn<bool>("signsIn");
    // Only the row with the flag on, a saved password and a known selected server signs in. Each
    // other row lacks exactly one of the three.
    QTest::newRow("all set") << true << "saved" << true << true;
    QTest::newRow("no saved password") << true << "" << true << false;
    QTest::newRow("automatic sign-in off") << false << "saved" << true << false;
    QTest::newRow("selected server gone") << true << "saved" << false << false;
}

void TestMainWindow::autoSignInNeedsFlagPasswordAndServer() {
    QFETCH(bool, autoSignIn);
    QFETCH(QString, savedPassword);
    QFETCH(bool, serverKnown);
    QFETCH(bool, signsIn);
    TDataHome home;
    TStandInSyncServer sync;
    sync.addUser(QStringLiteral("operator"), QStringLiteral("saved"));
    QVERIFY(sync.startServer());
    {
        // What a previous run saved.
        TOpts saved;
        TSyncServerConnectContextOfViewer &context = saved.fServerConnectContext;
        auto *server = new TSyncServerConnect;
        server->fId = QStringLiteral("srv-1");
        server->fCaption = QStringLiteral("stand-in");
        server->fHost = QStringLiteral("127.0.0.1");
        server->fPort = sync.serverPort();
        context.appendServer(server);
        // "srv-gone" matches no server in the list, so the selected server cannot be found.
        context.fSelectedConnectId = serverKnown ? QStringLiteral("srv-1") : QStringLiteral("srv-gone");
        context.fLogonUserName = QStringLiteral("operator");
        context.fLogonPassword = savedPassword;
        context.fAutoSignIn = autoSignIn;
        QVERIFY(QDir().mkpath(home.folder()));
        saved.fFileName = home.optionsFile();
        QVERIFY(saved.save(true));
    }
    auto window = openWindow();
    TSyncServerConnectContextOfViewer &live = *GlobalViewer::ServerConnectContext;
    QCOMPARE(live.fServers.size(), 1);
    TSyncServerConnect *server = live.fServers.first();
    // The automatic sign-in runs once, a second after start.
    QTest::qWait(MainWindow::AutoSignInDelay + 300);
    // Any sign of an attempt counts: a session on the server, a connected link, or the authorized
    // flag.
    QCOMPARE(sync.sessionCount() > 0 || server->getConnected() || server->fAuthorized, signsIn);
    if (signsIn) {
        // The saved password becomes the session's password.
        QCOMPARE(live.fSessionPassword, QStringLiteral("saved"));
        QTRY_VERIFY_WITH_TIMEOUT(server->fAuthorized, 15000);
        QCOMPARE(window->userButton()->text(), QStringLiteral("operator"));
    }
    window.reset();
    sync.shutdown();
}

void TestMainWindow::signInCommandUsesTheDialogsChoices_data() {
    QTest::addColumn<bool>("savePassword");
    QTest::addColumn<bool>("accept");
    QTest::newRow("password saved") << true << true;
    QTest::newRow("password for this session only") << false << true;
    QTest::newRow("cancelled") << true << false;
}

void TestMainWindow::signInCommandUsesTheDialogsChoices() {
    QFETCH(bool, savePassword);
    QFETCH(bool, accept);
    TDataHome home;
    TStandInSyncServer sync;
    sync.addUser(QStringLiteral("operator"), QStringLiteral("typed"));
    QVERIFY(sync.startServer());
    auto window = openWindow();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    // Two servers, so the user button shows the chosen server's caption in brackets. The selected
    // one is the second.
    for (const QString &caption : {QStringLiteral("other"), QStringLiteral("stand-in")}) {
        auto *server = new TSyncServerConnect;
        server->fId = caption;
        server->fCaption = caption;
        server->fHost = QStringLiteral("127.0.0.1");
        server->fPort = sync.serverPort();
        context.appendServer(server);
    }
    context.fSelectedConnectId = QStringLiteral("stand-in");
    context.fSessionPassword.clear();
    context.fReconnectStopped = false;

    // Fills the sign-in dialog through its widgets' object names and then accepts or rejects it.
    TModalAnswer answer([&](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(QStringLiteral("operator"));
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("lePassword"));
        password->setText(QStringLiteral("typed"));
        // setText does not emit textEdited, so the signal is sent by hand as typing would send it.
        emit password->textEdited(password->text());
        dialog->findChild<QCheckBox *>(QStringLiteral("cbSavePassword"))->setChecked(savePassword);
        if (accept)
            static_cast<QDialog *>(dialog)->accept();
        else
            static_cast<QDialog *>(dialog)->reject();
    });
    window->form()->actSrvSignIn->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(answer.fClassName, QStringLiteral("TSyncServerSignIn"));
    TSyncServerConnect *chosen = context.getServerConnectById(QStringLiteral("stand-in"));
    // A cancelled dialog still stops any reconnection. It sets no password and opens no
    // connection.
    if (!accept) {
        // Any reconnection is stopped all the same; nothing else changes.
        QVERIFY(context.fReconnectStopped);
        QVERIFY(context.fSessionPassword.isEmpty());
        QVERIFY(!chosen->getConnected());
        context.clearServers();
        return;
    }
    QCOMPARE(context.fSelectedConnectId, QStringLiteral("stand-in"));
    QCOMPARE(context.fLogonUserName, QStringLiteral("operator"));
    QCOMPARE(context.fSessionPassword, QStringLiteral("typed"));
    // The password is kept in the options only when "save password" was ticked. The session
    // password is set either way.
    QCOMPARE(context.fLogonPassword, savePassword ? QStringLiteral("typed") : QString());
    QTRY_VERIFY_WITH_TIMEOUT(chosen->fAuthorized, 15000);
    QCOMPARE(window->userButton()->text(), QStringLiteral("operator [stand-in]"));
    window.reset();
    sync.shutdown();
}

void TestMainWindow::newConnectionTakesIdOrHost_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("peerId");
    QTest::addColumn<QString>("peerHost");
    // Digits alone become an ID, grouped by threes with dashes, e.g. "123456789" gives
    // "123-456-789". Used as its own name, the caption is the grouped ID.
    QTest::newRow("ID as its own name") << "123456789"
                                        << "123456789"
                                        << "123-456-789"
                                        << "123-456-789"
                                        << "";
    // Spaces around and between digit groups are dropped before grouping, so " 123 456 789 012 "
    // gives "123-456-789-012".
    QTest::newRow("ID with a name") << "Front desk"
                                    << " 123 456 789 012 "
                                    << "Front desk"
                                    << "123-456-789-012"
                                    << "";
    // Anything that is not an ID goes to the host field, with no ID set.
    QTest::newRow("address") << "Printer"
                             << "192.168.10.7"
                             << "Printer"
                             << ""
                             << "192.168.10.7";
    QTest::newRow("host name as its own name") << "ws1.example"
                                               << "ws1.example"
                                               << "ws1.example"
                                               << ""
                                               << "ws1.example";
}

void TestMainWindow::newConnectionTakesIdOrHost() {
    QFETCH(QString, title);
    QFETCH(QString, address);
    QFETCH(QString, caption);
    QFETCH(QString, peerId);
    QFETCH(QString, peerHost);
    TDataHome home;
    auto window = openWindow();
    // The default connection's settings come along.
    {
        // The options' default connection, with port 6000, is written under the options mutex.
        // Every new connection must take its settings.
        TConnection defaults;
        defaults.fPort = 6000;
        QMutexLocker locker(GlobalViewer::Opt->fMutex);
        QVERIFY(defaults.serialize(GlobalViewer::Opt->fDefaultConnection));
    }
    auto *folder = new TGroup;
    folder->fAbId = TAddressBook::GeneralAddressBookId;
    folder->fRuntimeParentId = folder->fAbId;
    QVERIFY(GlobalViewer::ConnectionManager->addGroup(*folder));

    // newConnection is static and returns a connection that is not in the store. The unique_ptr
    // frees it at the end of the test.
    std::unique_ptr<TConnection> connection(MainWindow::newConnection(*folder, title, address));
    QCOMPARE(connection->fCaption, caption);
    QCOMPARE(connection->fPeerId, peerId);
    QCOMPARE(connection->fPeerHost, peerHost);
    // The flag named fUseOrvendelId is on exactly when an ID was recognised.
    QCOMPARE(connection->fUseOrvendelId, !peerId.isEmpty());
    QCOMPARE(connection->fPort, 6000);
    // The new connection's place comes from the folder: its runtime id as the live parent, its
    // internal id as the stored parent, and its book.
    QCOMPARE(connection->fRuntimeParentId, folder->fRuntimeId);
    QCOMPARE(connection->fParentGroupId, folder->fInternalId);
    QCOMPARE(connection->fAbId, folder->fAbId);
}

void TestMainWindow::deleteAsksAndRefusesReadOnly_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("confirmed") << false << int(QMessageBox::Yes) << true;
    QTest::newRow("declined") << false << int(QMessageBox::No) << false;
    // Yes is answered, but the read-only connection in the selection blocks the whole deletion.
    QTest::newRow("read-only in the selection") << true << int(QMessageBox::Yes) << false;
}

void TestMainWindow::deleteAsksAndRefusesReadOnly() {
    QFETCH(bool, readOnly);
    QFETCH(int, answer);
    QFETCH(bool, deleted);
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TConnection *plain = addConnection(QStringLiteral("plain"), false);
    TConnection *second = addConnection(QStringLiteral("second"), false);
    second->fReadOnly = readOnly;
    auto *folder = new TGroup;
    folder->fCaption = QStringLiteral("folder");
    folder->fAbId = TAddressBook::GeneralAddressBookId;
    folder->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
    QVERIFY(manager.addGroup(*folder));
    const QString plainId = plain->fRuntimeId;
    const QString folderId = folder->fRuntimeId;

    // "plain" appears twice in the list but is counted once. The question says 2 connections.
    QList<TConnection *> connections{plain, second, plain};
    QList<TGroup *> groups{folder};
    TBoxAnswer confirm{QMessageBox::StandardButton(answer)};
    window->doDeleteItems(connections, groups);
    // The question is asked in every row, read-only included. The refusal comes after the answer.
    QCOMPARE(confirm.text(), QStringLiteral("Are you sure you want to delete 2 connections and 1 folder, with "
                                            "everything in the folders?"));
    // The connection and the folder go together or not at all.
    QCOMPARE(manager.getConnectionById(plainId) == nullptr, deleted);
    QCOMPARE(manager.getGroupById(folderId, false) == nullptr, deleted);
    const QStringList errors = takeErrorBoxes();
    if (readOnly)
        QCOMPARE(errors, QStringList{QStringLiteral("Cannot perform action. Access denied.")});
    else
        QVERIFY(errors.isEmpty());
}

// Deleted while its server cannot be told, an item of a synchronised book would come back
// with the server's next content: nothing is deleted, and the user is told before.
void TestMainWindow::deleteInOfflineSyncedBookIsRefusedBeforeAnythingGoes() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBook *synced = addSyncedBook(home);
    auto *connection = new TConnection;
    connection->fCaption = QStringLiteral("remote");
    connection->fAbId = synced->fId;
    connection->fRuntimeParentId = synced->fId;
    manager.addConnection(*connection);
    TConnection *local = addConnection(QStringLiteral("local"), false);
    const QString id = connection->fRuntimeId;

    // The local connection is listed first, and it is kept as well. One offline synced record
    // stops the whole deletion, not just its own part.
    QList<TConnection *> connections{local, connection};
    QList<TGroup *> groups;
    TBoxAnswer confirm{QMessageBox::Yes};
    window->doDeleteItems(connections, groups);
    QVERIFY(manager.getConnectionById(id));
    QVERIFY(manager.getConnectionById(local->fRuntimeId));
    QCOMPARE(takeErrorBoxes(),
             QStringList{QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.")});
}

// The question says what goes, by name or by count, and a slip of Enter keeps everything.
void TestMainWindow::deleteQuestionNamesWhatGoesAndDefaultsToNo_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("question");
    // One item is named. Several items of one kind are counted, and a mix is counted by kind.
    QTest::newRow("one connection") << 1 << 0 << "Are you sure you want to delete the connection \"host 0\"?";
    QTest::newRow("one folder") << 0 << 1
                                << "Are you sure you want to delete the folder \"folder 0\" and everything in it?";
    QTest::newRow("connections") << 3 << 0 << "Are you sure you want to delete 3 selected connections?";
    QTest::newRow("folders") << 0 << 2
                             << "Are you sure you want to delete 2 selected folders and everything in them?";
    // The mixed wording uses the singular for one connection and the plural for three folders.
    QTest::newRow("both") << 1 << 3
                          << "Are you sure you want to delete 1 connection and 3 folders, with everything in the "
                             "folders?";
}

void TestMainWindow::deleteQuestionNamesWhatGoesAndDefaultsToNo() {
    QFETCH(int, connections);
    QFETCH(int, folders);
    QFETCH(QString, question);
    TDataHome home;
    auto window = openWindow();
    QList<TConnection *> selectedConnections;
    QList<TGroup *> selectedGroups;
    for (int i = 0; i < connections; ++i)
        selectedConnections << addConnection(QStringLiteral("host %1").arg(i), false);
    for (int i = 0; i < folders; ++i)
        selectedGroups << addFolder(QStringLiteral("folder %1").arg(i));
    refreshTrees(*window);
    // Selected as a user would, with the items tree's focus; Enter takes the default.
    QList<TMyXmlBase *> rows;
    for (TConnection *connection : qAsConst(selectedConnections))
        rows << connection;
    for (TGroup *group : qAsConst(selectedGroups))
        rows << group;
    // Connections are selected first, so the first connection (or the first folder when there are
    // none) is current in the items tree.
    selectRows(*window, window->form()->tvConnections, rows);
    TBoxAnswer enter{QMessageBox::No};
    window->form()->actDeleteItem->trigger();
    QCOMPARE(enter.text(), question);
    // No is the box's default button, so Enter would keep everything.
    QCOMPARE(enter.defaultButton(), QMessageBox::No);
    // Answering No keeps every connection and folder.
    QCOMPARE(GlobalViewer::ConnectionManager->connections().size(), connections);
    QCOMPARE(GlobalViewer::ConnectionManager->groups().size(), folders);
}

// A book root in the groups tree, or the up row alone, is never deleted by Delete: the root
// says where books are removed, and nothing is asked.
void TestMainWindow::deleteNeverEmptiesABook_data() {
    QTest::addColumn<bool>("fromGroupsTree");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("book root in the groups tree")
        << true
        << QStringList{"\"General\" is an address book, not a folder: Delete does not remove it. Address books "
                       "are removed in the address book manager (Manage, Address book manager...)."};
    QTest::newRow("up row in the items tree") << false << QStringList();
}

void TestMainWindow::deleteNeverEmptiesABook() {
    QFETCH(bool, fromGroupsTree);
    QFETCH(QStringList, told);
    TDataHome home;
    auto window = openWindow();
    window->show();
    // The window must be active for focus to move between the trees. Delete acts on the tree that
    // has the focus.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TGroup *folder = addFolder(QStringLiteral("folder"));
    auto *inside = new TConnection;
    inside->fCaption = QStringLiteral("inside");
    inside->fAbId = TAddressBook::GeneralAddressBookId;
    inside->fRuntimeParentId = folder->fRuntimeId;
    inside->fParentGroupId = folder->fInternalId;
    QVERIFY(manager.addConnection(*inside));
    addConnection(QStringLiteral("top"), false);
    refreshTrees(*window);
    // The book's root group, looked up by the book's id.
    TGroup *root = manager.getGroupById(TAddressBook::GeneralAddressBookId, true);
    if (fromGroupsTree) {
        window->form()->tvGroups->setFocus();
        window->controller()->selectGroupsObject(root);
        QTRY_VERIFY(window->form()->tvGroups->hasFocus());
    } else {
        QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));
        // Inside the folder, only the up row is selected. It stands for no record.
        selectRows(*window, window->form()->tvConnections, {&manager.upItem()});
    }
    TBoxAnswer confirm{QMessageBox::Yes};
    window->form()->actDeleteItem->trigger();
    // No question comes in either case, as there is nothing to delete.
    QCOMPARE(confirm.text(), QString());
    QCOMPARE(manager.connections().size(), 2);
    QCOMPARE(manager.groups().size(), 1);
    // Only the book root in the groups tree is explained in a box. The up row alone is ignored
    // without a word.
    QCOMPARE(takeErrorBoxes(), told);
}

// While the question is open, sync content may remove selected records and the removed
// queue free them: only what is still there afterwards is deleted, and nothing freed is read.
void TestMainWindow::deleteActsOnWhatIsLeftAfterTheQuestion() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TConnection *kept = addConnection(QStringLiteral("kept"), false);
    TConnection *first = addConnection(QStringLiteral("first"), false);
    TConnection *gone = addConnection(QStringLiteral("gone meanwhile"), false);
    TGroup *folder = addFolder(QStringLiteral("folder gone meanwhile"));
    TGroup *other = addFolder(QStringLiteral("other folder"));
    const QString firstId = first->fRuntimeId;
    const QString otherId = other->fRuntimeId;
    QList<TConnection *> connections{first, gone};
    QList<TGroup *> groups{folder, other};
    // While the question is open, "gone meanwhile" and its folder are removed through the manager.
    // Then one more new removal than MaxRemovedObjects is queued, which pushes both out of the
    // queue so they are freed before the answer is acted on.
    TBoxAnswer confirm{QMessageBox::Yes, [&] {
                           QVERIFY(manager.deleteConnection(gone->fRuntimeId));
                           QVERIFY(manager.deleteGroup(folder->fRuntimeId));
                           // Enough newer removals to push both out of the queue: they are freed.
                           for (int i = 0; i <= TConnectionManager::MaxRemovedObjects; ++i)
                               manager.addToRemoved(*new TConnection);
                       }};
    window->doDeleteItems(connections, groups);
    QVERIFY(!confirm.text().isEmpty());
    QVERIFY(!manager.getConnectionById(firstId));
    QVERIFY(!manager.getGroupById(otherId, false));
    // Only "kept" is left. The two selected records still in the store were deleted, and the freed
    // ones were skipped.
    QCOMPARE(manager.connections(), QList<TConnection *>{kept});
    QVERIFY(manager.groups().isEmpty());
}

// Deleting a large selection costs about its size: a pass per item over the store would take
// minutes here.
void TestMainWindow::deletingALargeSelectionIsLinear() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    // 60000 connections make a deletion that walks the store once per selected item far slower
    // than the 30-second bound.
    constexpr int Count = 60000;
    QList<TConnection *> connections;
    connections.reserve(Count);
    for (int i = 0; i < Count; ++i)
        connections << addConnection(QStringLiteral("host %1").arg(i), false);
    QList<TGroup *> groups;
    TBoxAnswer confirm{QMessageBox::Yes};
    QElapsedTimer elapsed;
    elapsed.start();
    window->doDeleteItems(connections, groups);
    const qint64 ms = elapsed.elapsed();
    QVERIFY(!confirm.text().isEmpty());
    QVERIFY(manager.connections().isEmpty());
    // The bound only separates a single pass from one pass per item. It does not measure a precise
    // cost.
    QVERIFY2(ms < 30000, qPrintable(QString::number(ms)));
}

void TestMainWindow::exitStopsStalledWorkersQuickly() {
    TDataHome home;
    // A sync server that takes the connection and never answers, and a host that does the
    // same with a login.
    TStandInSyncServer sync;
    sync.setFault(TStandInSyncServer::FaultSilent);
    QVERIFY(sync.startServer());
    TPeerServer host;
    // The host takes the connection and never answers the login, so the login worker stays
    // blocked.
    host.goSilent();
    QVERIFY(host.startListening());

    auto window = openWindow();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
    auto *server = new TSyncServerConnect;
    server->fCaption = QStringLiteral("stalled");
    server->fHost = QStringLiteral("127.0.0.1");
    server->fPort = sync.serverPort();
    context.appendServer(server);
    QVERIFY(context.connectServer(server, QStringLiteral("operator"), QStringLiteral("pw")));

    TConnection *connection = addConnection(QStringLiteral("stalled host"), false);
    connection->fPeerHost = QStringLiteral("127.0.0.1");
    connection->fPort = host.port();
    // A login to the stalled host. Its worker blocks on the silent peer alongside the sync
    // connection's worker.
    GlobalViewer::ConnectionManager->tryLogin(*connection, 100, true, false, nullptr);

    // Waits until both peers have been reached, so both workers are really waiting on the network
    // when the exit starts.
    QTRY_VERIFY_WITH_TIMEOUT(sync.sessionCount() == 1 && !host.received().isEmpty(), 10000);
    QVERIFY(TWorkerThreads::runningCount() >= 2);

    QElapsedTimer exit;
    exit.start();
    // The exit must finish in under 2 s with every worker gone, despite two peers that never
    // answer.
    window.reset();
    QVERIFY2(exit.elapsed() < 2000, qPrintable(QString::number(exit.elapsed())));
    QCOMPARE(TWorkerThreads::runningCount(), 0);
    // The options are still written at the exit, even though its workers had to be stopped.
    QVERIFY(QFileInfo::exists(home.optionsFile()));
    sync.shutdown();
}

void TestMainWindow::exitClosesRemoteScreensWithTheirOwnWindows() {
    TDataHome home;
    auto window = openWindow();
    TConnection *connection = addConnection(QStringLiteral("shown"), false);
    // A screen window with a window of its own open (as its settings dialog would be): both
    // are top-level, and the screen's deletion takes the other with it.
    QPointer<TRemoteScreenForm> screen = new TRemoteScreenForm(
        true, connection->fRuntimeId, *GlobalViewer::ConnectionManager, *GlobalViewer::ContextManager);
    screen->show();
    // A child widget with the Qt::Window flag is top-level but still owned by the screen form, so
    // deleting the screen deletes it.
    QPointer<QWidget> owned = new QWidget(screen, Qt::Window);
    owned->show();
    // The QPointers become null when their widgets are deleted. Both windows are gone once the
    // main window's exit returns.
    window.reset();
    QVERIFY(screen.isNull());
    QVERIFY(owned.isNull());
}

void TestMainWindow::translationRebrandsTheAboutAction() {
    TDataHome home;
    ProgramResources::init();
    QTranslator translator;
    // The program's resources are registered first, so the translation can be loaded from its
    // resource path.
    QVERIFY(translator.load(GlobalConst::TranslationResPath));
    QApplication::installTranslator(&translator);
    auto window = openWindow();
    // The translator is removed right after the window is built. Texts set while it was installed
    // stay.
    QApplication::removeTranslator(&translator);
    QCOMPARE(window->form()->actAbout->text(), QStringLiteral("&About KVZ..."));
    QCOMPARE(window->form()->actAbout->toolTip(), QStringLiteral("About KVZ"));
    // The form's own title gives way to the program's.
    QCOMPARE(window->windowTitle(), QStringLiteral("KVZ Viewer [1.0.17.q beta 17]"));
}

void TestMainWindow::helpMenuOpensAboutAndLicence_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("About") << "actAbout"
                           << "TAboutForm";
    QTest::newRow("License agreement") << "actLicAgreement"
                                       << "TLicAgreement";
}

void TestMainWindow::helpMenuOpensAboutAndLicence() {
    QFETCH(QString, action);
    QFETCH(QString, dialog);
    TDataHome home;
    auto window = openWindow();
    QString opened;
    QTimer poll;
    // Polls for the modal dialog, records its class name, checks that its parent is the main
    // window, and closes it so the action returns.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = QString::fromLatin1(modal->metaObject()->className());
            // A QCOMPARE inside the lambda only returns from the lambda. A wrong parent is
            // recorded as a failure, and the dialog stays open until a later poll closes it.
            QCOMPARE(modal->parentWidget(), window.get());
            modal->close();
        }
    });
    poll.start(20);
    window->findChild<QAction *>(action)->trigger();
    QCOMPARE(opened, dialog);
}

// Online help opens the help address; where no browser starts, a box says so and gives the
// address, instead of nothing happening.
void TestMainWindow::onlineHelpWithoutABrowserSaysSo_data() {
    QTest::addColumn<bool>("browser");
    QTest::newRow("browser started") << true;
    QTest::newRow("no browser") << false;
}

void TestMainWindow::onlineHelpWithoutABrowserSaysSo() {
    QFETCH(bool, browser);
    TDataHome home;
    auto window = openWindow();
    QList<QUrl> asked;
    // The hook records each address asked for and reports whether a browser started. No real
    // browser is launched in either row.
    window->fOpenUrl = [&](const QUrl &url) {
        asked << url;
        return browser;
    };
    window->form()->actOnlineHelp->trigger();
    // The help address is parsed in tolerant mode, the same way the expected value is built here.
    QCOMPARE(asked, QList<QUrl>{QUrl(GlobalConst::LinkOnlineHelp, QUrl::TolerantMode)});
    QMessageBox *box = nullptr;
    // Every visible message box is searched. The last one found is the one checked.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *shown = qobject_cast<QMessageBox *>(widget); shown && shown->isVisible())
            box = shown;
    }
    QCOMPARE(box != nullptr, !browser);
    if (box) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Online help"));
        QCOMPARE(box->text(), QStringLiteral("The online help could not be opened: no web browser could be started."));
        // When no browser starts, the box's informative text carries the address, so the user can
        // open it by hand.
        QVERIFY(box->informativeText().contains(asked.first().toString()));
        box->close();
    }
}

void TestMainWindow::debugLinesAreOffByDefault() {
    // Debug lines of this category are off by default and warnings are on. A run without filter
    // rules prints only warnings and above.
    QVERIFY(!lcKvzDebug().isDebugEnabled());
    QVERIFY(lcKvzDebug().isWarningEnabled());
}

namespace {

// What a right click at aPos on a tree's viewport opened: the menu (null for none) and its
// enabled entries by object name. The press goes first, as the platform sends it; the menu
// is closed once seen.
struct TShownMenu {
    // Null when no popup appeared while the click was handled.
    QMenu *menu = nullptr;
    // Object names of the menu's enabled, non-separator actions, in menu order.
    QStringList enabled;
};

// Sends the press and then the context-menu event, synchronously. A menu opened by exec runs its
// own loop, in which the 10-ms poll reads and closes it. If no menu opens, the event returns at
// once, the poll never fires, and `menu` stays null.
TShownMenu rightClick(QAbstractItemView *tree, const QPoint &aPos, Qt::KeyboardModifiers modifiers = {}) {
    TShownMenu shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&shown] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        shown.menu = menu;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator() && action->isEnabled())
                shown.enabled << action->objectName();
        }
        menu->close();
    });
    poll.start(10);
    QWidget *viewport = tree->viewport();
    // As under X11: the menu opens on the press and takes the release.
    QTest::mousePress(viewport, Qt::RightButton, modifiers, aPos);
    // The event carries both the viewport position and the global position. Handlers can place the
    // menu and find the row under the pointer from it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, aPos, viewport->mapToGlobal(aPos), modifiers);
    QApplication::sendEvent(viewport, &event);
    return shown;
}

// The centre of the row's visual rectangle, in viewport coordinates, which is what rightClick
// expects.
QPoint rowPoint(MainWindow &window, QAbstractItemView *tree, TMyXmlBase *object) {
    const QModelIndex index = window.controller()->getModelIndexByData(*tree->model(), object);
    return tree->visualRect(index).center();
}

// A point of the tree's viewport below its last row.
QPoint emptySpace(QAbstractItemView *tree) {
    // 10 px in from the left and 5 px above the bottom of the viewport. With the few rows these
    // tests make, that point lies below the last row.
    return QPoint(10, tree->viewport()->height() - 5);
}

} // namespace

// A right click opens the menu of what is under the pointer: the add actions over empty space
// of the items list, whatever is selected; the row's own menu over a row, also one outside the
// selection; nothing over empty space of the groups tree.
void TestMainWindow::contextMenusFollowThePointer() {
    TDataHome home;
    auto window = openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TAddressBookUiController &controller = *window->controller();
    TConnection *connection = addConnection(QStringLiteral("host"), false);
    TGroup *folder = addFolder(QStringLiteral("folder"));
    refreshTrees(*window);
    QAbstractItemView *items = window->form()->tvConnections;
    QAbstractItemView *groups = window->form()->tvGroups;
    // The tree is expanded so the folder under the book root has a visible row in the groups tree.
    window->form()->tvGroups->expandAll();

    selectRows(*window, items, {connection});
    // Over empty space the add menu opens, with only its two add actions enabled, whatever is
    // selected.
    TShownMenu shown = rightClick(items, emptySpace(items));
    QCOMPARE(shown.menu, window->menuItemsEmpty());
    QCOMPARE(shown.enabled, (QStringList{"actAddConnection", "actAddFolder"}));
    // The right click on empty space leaves the selection as it was.
    QCOMPARE(controller.getSelectedConnections(), QList<TConnection *>{connection});

    // A right click on an unselected folder moves the selection to it. No connection is selected
    // afterwards.
    QCOMPARE(rightClick(items, rowPoint(*window, items, folder)).menu, window->menuFolder());
    QCOMPARE(controller.getSelectedConnections(), QList<TConnection *>());
    // With Ctrl the press leaves the selection alone; the menu is the row's all the same.
    QCOMPARE(rightClick(items, rowPoint(*window, items, connection), Qt::ControlModifier).menu,
             window->menuConnection());
    QCOMPARE(controller.getSelectedConnections(), QList<TConnection *>{connection});
    QCOMPARE(controller.getSelectedGroups(), QList<TGroup *>());
    selectRows(*window, items, {folder, connection});
    // With a folder and a connection selected, the click on the folder opens the connection menu.
    // A mixed selection gets that menu.
    QCOMPARE(rightClick(items, rowPoint(*window, items, folder)).menu, window->menuConnection());

    // The groups tree: a book root, a folder, nothing.
    TGroup *root = GlobalViewer::ConnectionManager->getGroupById(TAddressBook::GeneralAddressBookId, true);
    QVERIFY(root);
    QCOMPARE(rightClick(groups, rowPoint(*window, groups, root)).menu, window->menuGroupsRoot());
    controller.selectGroupsObject(root);
    QCOMPARE(rightClick(groups, rowPoint(*window, groups, folder)).menu, window->menuGroupsFolder());
    // Empty space in the groups tree opens no menu at all.
    QCOMPARE(rightClick(groups, emptySpace(groups)).menu, static_cast<QMenu *>(nullptr));

    // The menus' entries, in order (null for a bar).
    auto names = [](QMenu *menu) {
        QStringList list;
        for (QAction *action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
        return list;
    };
    QCOMPARE(names(window->menuItemsEmpty()), (QStringList{"actAddConnection", "actAddFolder"}));
    QCOMPARE(names(window->menuFolder()),
             (QStringList{"actDeleteItem", "actRenameItem", "|", "actConnectionProperties"}));
    QCOMPARE(names(window->menuGroupsRoot()),
             (QStringList{"actAddConnection", "actAddFolder", "|", "actAddressBookList"}));
}

// Logon is offered for a selection with a connection that is not logged on, Logoff for one
// with a connection that is.
void TestMainWindow::logonAndLogoffAreEnabledWhereTheyAct_data() {
    QTest::addColumn<QList<bool>>("loggedOn");
    QTest::addColumn<bool>("logon");
    QTest::addColumn<bool>("logoff");
    // Logon is enabled when any selected connection is not logged on. Logoff is enabled when any
    // selected connection is.
    QTest::newRow("not logged on") << QList<bool>{false} << true << false;
    QTest::newRow("logged on") << QList<bool>{true} << false << true;
    QTest::newRow("one of each") << QList<bool>{true, false} << true << true;
    QTest::newRow("both logged on") << QList<bool>{true, true} << false << true;
}

void TestMainWindow::logonAndLogoffAreEnabledWhereTheyAct() {
    QFETCH(QList<bool>, loggedOn);
    QFETCH(bool, logon);
    QFETCH(bool, logoff);
    TDataHome home;
    auto window = openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QList<TMyXmlBase *> rows;
    for (int i = 0; i < loggedOn.size(); ++i)
        rows << addConnection(QStringLiteral("host %1").arg(i), loggedOn[i]);
    refreshTrees(*window);
    QAbstractItemView *items = window->form()->tvConnections;
    selectRows(*window, items, rows);
    // The click lands on the first selected row, so the selection made above is kept for the menu.
    const TShownMenu shown = rightClick(items, rowPoint(*window, items, rows.first()));
    QCOMPARE(shown.menu, window->menuConnection());
    QCOMPARE(shown.enabled.contains(QStringLiteral("actLogon")), logon);
    QCOMPARE(shown.enabled.contains(QStringLiteral("actLogoff")), logoff);
    // Full control is enabled in every row, whatever the logon state.
    QVERIFY(shown.enabled.contains(QStringLiteral("actModeFullControl")));
}

void TestMainWindow::addIsRefusedInAnOfflineSyncedBook_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("add connection") << "actAddConnection";
    QTest::newRow("add folder") << "actAddFolder";
}

void TestMainWindow::addIsRefusedInAnOfflineSyncedBook() {
    QFETCH(QString, action);
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBook *synced = addSyncedBook(home);
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(synced->fId));
    // The folder count is taken after the book's root exists, so a root is not mistaken for an
    // added folder.
    const int groups = manager.groups().size();

    // No dialog opens: the refusal comes first and nothing is added.
    window->findChild<QAction *>(action)->trigger();
    QCOMPARE(takeErrorBoxes(),
             QStringList{QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.")});
    QVERIFY(manager.connections().isEmpty());
    QCOMPARE(manager.groups().size(), groups);
}

// An add to a synchronised book lasts only when its server took it: a post the link no longer
// takes (it went between the check and the post) takes the item back, and the user is told.
void TestMainWindow::addToASyncedBookLastsOnlyWhenTheServerTookIt_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("connection taken") << "connection" << true;
    QTest::newRow("connection not taken") << "connection" << false;
    QTest::newRow("folder taken") << "folder" << true;
    QTest::newRow("folder not taken") << "folder" << false;
}

void TestMainWindow::addToASyncedBookLastsOnlyWhenTheServerTookIt() {
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    TDataHome home;
    // The fake is declared before the window, so it is destroyed after it. The window may still
    // use it during its exit.
    TFakeSync sync; // outlives the window, which may still ask it
    sync.postsGo = taken;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBook *synced = addSyncedBook(home);
    // The manager's sync bridge is swapped for the fake, and the original is put back at the end
    // of the test.
    TConnectionManagerSync *bridge = manager.syncBridge();
    manager.setSyncBridge(&sync);
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(synced->fId));
    const int groups = manager.groups().size();

    if (kind == QLatin1String("connection")) {
        // The add goes through placeOf for the current group, which here is the synced book's
        // root.
        window->addNewConnection(window->placeOf(*window->controller()->currentGroup()), QStringLiteral("remote"),
                                 QStringLiteral("127.0.0.1"), false);
        // When the post is not taken, the connection that was added is removed again. Either 1 or
        // 0 connections remain.
        QCOMPARE(manager.connections().size(), taken ? 1 : 0);
    } else {
        window->form()->actAddFolder->trigger();
        QCOMPARE(manager.groups().size(), groups + (taken ? 1 : 0));
    }
    // Each add posts exactly once, whether or not the post is taken.
    QCOMPARE(sync.posts.size(), 1);
    const QString told = kind == QLatin1String("connection")
                             ? QStringLiteral("The connection \"remote\" was not added: it could not be sent to the "
                                              "sync server of the address book \"Synced\".")
                             : QStringLiteral("The folder was not added: it could not be sent to the sync server of "
                                              "the address book \"Synced\".");
    QCOMPARE(takeErrorBoxes(), taken ? QStringList() : QStringList{told});
    manager.setSyncBridge(bridge);
}

void TestMainWindow::addFolderCreatesAndStartsTheRename() {
    TDataHome home;
    auto window = openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TGroup *parent = addFolder(QStringLiteral("parent"));
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(parent->fRuntimeId));

    window->form()->actAddFolder->trigger();
    // The new folder is looked up under its parent, so it must be the parent's only subfolder.
    const QList<TGroup *> made = manager.getGroupList(parent->fRuntimeId, false);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first()->fCaption, QStringLiteral("New folder"));
    QCOMPARE(made.first()->fParentGroupId, parent->fInternalId);
    QCOMPARE(made.first()->fAbId, parent->fAbId);
    QCOMPARE(window->controller()->getSelectedGroups(), made);
    // The rename editor is a line edit on the items tree's viewport, opened on the default name.
    auto *editor = window->form()->tvConnections->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->text(), QStringLiteral("New folder"));
    // Written in the background without waiting for the exit.
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("New folder"));
}

void TestMainWindow::addNewConnectionGoesIntoTheCurrentFolder() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TGroup *folder = addFolder(QStringLiteral("office"));
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));

    // The add names the place explicitly. The new connection lands in "office" and becomes the
    // selection.
    window->addNewConnection(window->placeOf(*folder), QStringLiteral("desk"), QStringLiteral("10.0.0.5"), false);
    const QList<TConnection *> made = manager.getConnectionList(folder->fRuntimeId, false);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first()->fPeerHost, QStringLiteral("10.0.0.5"));
    QCOMPARE(window->controller()->getSelectedConnections(), made);
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("desk"));
}

// What happens to the folder while the new-connection dialog is open: a folder (or book)
// that went is said, a folder the books' reload renewed is found again.
void TestMainWindow::newConnectionDialogOutlivingItsFolder_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("added");
    // Removing the folder, or its book, while the dialog is open stops the add with a message
    // naming what went. A reload that renews the folder finds it again.
    QTest::newRow("folder removed")
        << "folder" << QStringList{"The connection \"desk\" was not added: its folder \"office\" was removed from the "
                                   "address book \"Second\" while the dialog was open."}
        << false;
    QTest::newRow("book removed") << "book"
                                  << QStringList{"The connection \"desk\" was not added: the address book "
                                                 "\"Second\" was removed while the dialog was open."}
                                  << false;
    QTest::newRow("books loaded again") << "reload" << QStringList() << true;
}

void TestMainWindow::newConnectionDialogOutlivingItsFolder() {
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, told);
    QFETCH(bool, added);
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBookList books;
    auto *second = new TAddressBook;
    second->fId = QStringLiteral("ab-second");
    second->fCaption = QStringLiteral("Second");
    second->fFileName = home.folder() + QStringLiteral("second.xml");
    second->fActive = true;
    books.fBooks.append(second);
    // A second book with its own file in the data folder. The built-in book stays beside it.
    manager.setAddressBookList(books);
    manager.fillRoots();
    auto *folder = new TGroup;
    folder->fCaption = QStringLiteral("office");
    folder->fAbId = QStringLiteral("ab-second");
    folder->fRuntimeParentId = QStringLiteral("ab-second");
    QVERIFY(manager.addGroup(*folder));
    // The book is written now, so a reload while the dialog is open reads "office" back from the
    // file.
    QVERIFY(manager.saveAddressBooks());
    // The internal id is the folder's lasting identity. After a reload it finds the renewed folder
    // object.
    const QString storedId = folder->fInternalId;
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));

    QTimer poll;
    // Waits for the new-connection dialog, changes the store the chosen way while the dialog is
    // open, then types an address and a name and presses OK.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->inherits("TNewConnectionForm"))
            return;
        poll.stop();
        if (meanwhile == QLatin1String("folder")) {
            QVERIFY(manager.deleteGroup(folder->fRuntimeId));
        } else if (meanwhile == QLatin1String("book")) {
            // The book is taken out of the manager's list and freed, and the books are loaded
            // again without it.
            TAddressBook *book = manager.getAddressBookById(QStringLiteral("ab-second"));
            manager.addressBookList().fBooks.removeOne(book);
            delete book;
            manager.loadAddressBooks();
        } else {
            manager.loadAddressBooks();
        }
        refreshTrees(*window);
        // typeInto enters the text into the field, and pbOk is clicked only after both fields are
        // filled.
        DialogTest::typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("leAddress")), QStringLiteral("10.0.0.5"));
        DialogTest::typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("leName")), QStringLiteral("desk"));
        dialog->findChild<QAbstractButton *>(QStringLiteral("pbOk"))->click();
    });
    poll.start(20);
    window->form()->actAddConnection->trigger();
    QCOMPARE(takeErrorBoxes(), told);
    // Looks up the renewed folder by its stored id. The result is only used in the row where the
    // reload kept it.
    TGroup *now = manager.getXmlGroupById(storedId, QStringLiteral("ab-second"), false);
    QCOMPARE(manager.connections().size(), added ? 1 : 0);
    if (added)
        QCOMPARE(manager.connections().first()->fRuntimeParentId, now->fRuntimeId);
}

// A change in the book manager loads every book again (on the loader's thread), with new
// runtime ids: once the book is in, the current folder is found again and shown selected, and
// Add puts the new connection into it.
void TestMainWindow::addWorksAfterTheBookManagerReloaded() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    addSyncedBook(home); // a second book, to switch off and on again
    TGroup *folder = addFolder(QStringLiteral("office"));
    const QString storedId = folder->fInternalId;
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));

    // The user unticks the second book and closes the manager: a reload.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // The book manager's list is found among the top-level windows once it is visible. The
            // poll then stops, so the list is handled once.
            if (widget->inherits("TAddressBookListForm") && widget->isVisible()) {
                poll.stop();
                auto *list = widget->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                // Row 1 is the second book of the list, the synced one. Unticking it and closing
                // the manager starts a reload.
                list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
                widget->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                    ->button(QDialogButtonBox::Close)
                    ->click();
            }
        }
    });
    poll.start(20);
    window->form()->actAddressBookList->trigger();
    // The books are read again on the loader's thread while the window stays alive.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isLoadingBooks(), 20000);
    TGroup *again = manager.getXmlGroupById(storedId, TAddressBook::GeneralAddressBookId, false);
    // Same stored id but a new object, so the folder really was renewed by the reload.
    QVERIFY(again && again != folder);
    // The current folder is restored after the reload, not during it, so the check retries until
    // it holds.
    QTRY_COMPARE(window->controller()->currentGroup(), again);
    QCOMPARE(window->controller()->currentGroup(), again);
    QCOMPARE(window->controller()->getSelectedGroupGroups(), QList<TGroup *>{again});

    // Adding into the renewed folder works, and the connection is found under its new runtime id.
    window->addNewConnection(window->placeOf(*again), QStringLiteral("desk"), QStringLiteral("10.0.0.5"), false);
    const QList<TConnection *> added = manager.getConnectionList(again->fRuntimeId, false);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first()->fCaption, QStringLiteral("desk"));
}

void TestMainWindow::deleteFromTheGroupsTreeLeavesTheItemsSelection() {
    TDataHome home;
    auto window = openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TConnection *connection = addConnection(QStringLiteral("kept"), false);
    TGroup *folder = addFolder(QStringLiteral("deleted"));
    TGroup *other = addFolder(QStringLiteral("also kept"));
    refreshTrees(*window);
    // The book's root stays current (the items tree shows it, with a selection); the folder
    // is selected in the groups tree as Ctrl+Space does, without moving there.
    selectRows(*window, window->form()->tvConnections, {connection, other});
    window->form()->tvGroups->setFocus();
    QItemSelectionModel *groupsSelection = window->form()->tvGroups->selectionModel();
    // The folder is selected in the groups tree without becoming current, as Ctrl+Space does.
    groupsSelection->select(window->controller()->getModelIndexByData(*window->form()->tvGroups->model(), folder),
                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // getSelectedConnections returns only connections. The folder selected in the items tree is
    // not among them.
    QCOMPARE(window->controller()->getSelectedConnections(), QList<TConnection *>{connection});
    QCOMPARE(window->controller()->getSelectedGroupGroups(), QList<TGroup *>{folder});
    // Delete acts on the tree that has the focus, here the groups tree.
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->tvGroups->hasFocus(), 20000);
    const QString folderId = folder->fRuntimeId;

    TBoxAnswer confirm{QMessageBox::Yes};
    window->form()->actDeleteItem->trigger();
    // Only the folder selected in the groups tree goes. The items tree's connection and folder
    // stay.
    QVERIFY(!manager.getGroupById(folderId, false));
    QVERIFY(manager.getConnectionById(connection->fRuntimeId));
    QVERIFY(manager.getGroupById(other->fRuntimeId, false));
}

void TestMainWindow::propertiesListEachConnectionOnce() {
    TDataHome home;
    auto window = openWindow();
    TGroup *folder = addFolder(QStringLiteral("folder"));
    auto *inner = new TGroup;
    inner->fCaption = QStringLiteral("inner");
    inner->fAbId = folder->fAbId;
    inner->fRuntimeParentId = folder->fRuntimeId;
    inner->fParentGroupId = folder->fInternalId;
    QVERIFY(GlobalViewer::ConnectionManager->addGroup(*inner));
    TConnection *inFolder = addConnection(QStringLiteral("in folder"), false, folder->fRuntimeId);
    TConnection *deeper = addConnection(QStringLiteral("deeper"), false, inner->fRuntimeId);
    TConnection *top = addConnection(QStringLiteral("top"), false);
    refreshTrees(*window);
    // The top connection and the folder; the folder's own connections and those below it
    // follow, each once.
    selectRows(*window, window->form()->tvConnections, {top, folder});
    // The selected connection comes first, then the folder's own connection, then the one in its
    // subfolder. Each appears once.
    QCOMPARE(window->selectedConnectionsDeep(), (QList<TConnection *>{top, inFolder, deeper}));
    // Inside the folder: a connection and the subfolder; the up row, when selected too,
    // stands for nothing.
    QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));
    // The up row, a connection and the subfolder are selected.
    selectRows(*window, window->form()->tvConnections, {&GlobalViewer::ConnectionManager->upItem(), inFolder, inner});
    // The up row counts among the selected groups, which makes two with "inner".
    QCOMPARE(window->controller()->getSelectedGroups().size(), 2);
    // The up row adds nothing: only "in folder" and the subfolder's "deeper" are listed.
    QCOMPARE(window->selectedConnectionsDeep(), (QList<TConnection *>{inFolder, deeper}));
}

// The properties of a synchronised book's connection are not opened while its server is
// offline: nothing changed there would last.
void TestMainWindow::propertiesOfAnOfflineSyncedBookAreRefused() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBook *synced = addSyncedBook(home);
    auto *connection = new TConnection;
    connection->fCaption = QStringLiteral("remote");
    connection->fAbId = synced->fId;
    connection->fRuntimeParentId = synced->fId;
    QVERIFY(manager.addConnection(*connection));
    refreshTrees(*window);
    QVERIFY(window->controller()->gotoGroup(synced->fId));
    selectRows(*window, window->form()->tvConnections, {connection});
    // If a dialog opened, it would be recorded as answered and closed. The check below requires
    // that none did.
    TModalAnswer dialog([](QWidget *modal) { modal->close(); });
    window->form()->actConnectionProperties->trigger();
    QVERIFY(!dialog.answered());
    QCOMPARE(takeErrorBoxes(),
             QStringList{QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.")});
}

// Properties on a folder with one connection inside: the dialog edits that connection but
// is titled after the folder it was asked for.
void TestMainWindow::propertiesOnAFolderAreTitledAfterIt() {
    TDataHome home;
    // The English translation supplies the dialog's title text, and the test checks that it
    // loaded.
    TEnglishTranslation english;
    QVERIFY(english.loaded());
    auto window = openWindow();
    TGroup *folder = addFolder(QStringLiteral("Lab"));
    addConnection(QStringLiteral("only host"), false, folder->fRuntimeId);
    refreshTrees(*window);
    selectRows(*window, window->form()->tvConnections, {folder});
    QString title;
    TModalAnswer look([&](QWidget *modal) {
        title = modal->windowTitle();
        modal->close();
    });
    window->form()->actConnectionProperties->trigger();
    QVERIFY(look.answered());
    // The title names the folder the properties were asked for and counts its single connection.
    QCOMPARE(title, QStringLiteral("Properties: folder \"Lab\" - 1 connection"));
}

void TestMainWindow::systemInfoPassAsksTheCurrentFolderOnly() {
    TDataHome home;
    auto window = openWindow();
    TGroup *folder = addFolder(QStringLiteral("elsewhere"));
    TConnection *shown = addConnection(QStringLiteral("shown"), true);
    addConnection(QStringLiteral("shown but offline"), false);
    addConnection(QStringLiteral("not shown"), true, folder->fRuntimeId);
    // The current folder is the built-in root, which shows "shown" and "shown but offline". "not
    // shown" lies in another folder.
    refreshTrees(*window);
    QStringList asked;
    window->fSendCommand = [&](const QString &id, int code) {
        if (code == TCommandProcessorThread::CommandSystemInfo)
            asked << id;
    };
    // One millisecond past the system-info period, counted from its last tick.
    const qint64 t = window->fLastSystemInfoTick + MainWindow::SystemInfoPeriod + 1;
    // The keep-alive tick is set to the same stamp, so no time has passed for the keep-alive pass
    // and it sends nothing.
    window->fLastKeepAliveTick = t; // the keep-alive pass stays out of it
    window->processorPass(t);
    // Only the logged-on connection of the current folder is asked. The offline one and the one in
    // the other folder are not.
    QCOMPARE(asked, QStringList{shown->fRuntimeId});
    QCOMPARE(window->fLastSystemInfoTick, t);
}

void TestMainWindow::headerMenuHidesColumnsButNotTheFirst() {
    TDataHome home;
    auto window = openWindow();
    QHeaderView *header = window->form()->tvConnections->header();
    QMenu *menu = window->menuItemsHeader();
    // Finds the checkable menu entry whose data holds the column number. Other entries, such as
    // the reset, do not match.
    auto entry = [menu](int column) -> QAction * {
        for (QAction *action : menu->actions()) {
            bool ok = false;
            if (action->data().toInt(&ok) == column && ok && action->isCheckable())
                return action;
        }
        return nullptr;
    };
    QVERIFY(entry(0));
    // The first column's entry exists but is disabled, so the first column cannot be hidden.
    QVERIFY(!entry(0)->isEnabled());
    QVERIFY(entry(1)->isChecked());
    QCOMPARE(entry(1)->text(), QStringLiteral("&IP address/DNS"));
    // The designed width of column 1, kept to compare after the reset.
    const int width = header->sectionSize(1);

    entry(1)->trigger();
    QVERIFY(header->isSectionHidden(1));
    header->resizeSection(2, 333);
    // The checks follow the header at every opening.
    header->setSectionHidden(3, true);
    window->initContextMenuItemsHeader();
    QVERIFY(!entry(3)->isChecked());

    // Reset settings: every designed column back, with its width.
    QAction *reset = menu->actions().last();
    QCOMPARE(reset->text(), QStringLiteral("&Reset settings"));
    reset->trigger();
    QVERIFY(!header->isSectionHidden(1));
    QVERIFY(!header->isSectionHidden(3));
    // The reset shows every designed column again, gives column 1 its designed width back, and
    // undoes the 333-pixel resize.
    QCOMPARE(header->sectionSize(1), width);
    QVERIFY(header->sectionSize(2) != 333);
}

namespace {
// Only the message handler below writes to this list, and it is cleared before each use.
QStringList gDebugLines;
void collectDebugLines(QtMsgType type, const QMessageLogContext &, const QString &text) {
    // Only debug-level messages are kept. Warnings and other levels are dropped while the handler
    // is installed.
    if (type == QtDebugMsg)
        gDebugLines << text;
}
} // namespace

void TestMainWindow::dragAndDropLeaveTheTerminalQuiet() {
    TDataHome home;
    auto window = openWindow();
    TConnection *connection = addConnection(QStringLiteral("moved"), false);
    TGroup *folder = addFolder(QStringLiteral("target"));
    refreshTrees(*window);
    QAbstractItemModel *model = window->form()->tvConnections->model();
    const QModelIndex source = window->controller()->getModelIndexByData(*model, connection);
    const QModelIndex target = window->controller()->getModelIndexByData(*model, folder);
    QVERIFY(source.isValid() && target.isValid());

    // What a drag of the connection onto the folder does, with the default rules in force.
    gDebugLines.clear();
    // Rules set elsewhere are dropped, so only the default rules decide which debug lines are
    // printed.
    QLoggingCategory::setFilterRules(QString());
    // The previous handler is kept so it can be put back right after the drop.
    const QtMessageHandler previous = qInstallMessageHandler(collectDebugLines);
    std::unique_ptr<QMimeData> data(model->mimeData({source}));
    // Row and column -1 with the folder as the parent index drop the data onto the folder item,
    // the way a drag onto a row does.
    const bool dropped = data && model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, target);
    // The old handler is restored before any check, so QtTest's own messages are printed as usual.
    qInstallMessageHandler(previous);
    QVERIFY(dropped);
    // The move may land after the drop returns, so the check retries for up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(GlobalViewer::ConnectionManager->getConnectionList(folder->fRuntimeId, false),
                              QList<TConnection *>{connection}, 20000);
    // No debug line came during the drop itself.
    QCOMPARE(gDebugLines, QStringList());
}

// QTEST_MAIN builds the application object and runs every test slot. The .moc include is needed
// because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
