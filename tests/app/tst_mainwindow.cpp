// labels: gui
// The main window as the program runs it: start-up and shutdown against a data folder of
// its own (XDG_DATA_HOME in a temporary directory), the periodic passes with driven tick
// stamps, the sign-in indicator and automatic sign-in, the delete guards, the layout reset,
// and an exit that does not wait on stalled peers.
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/mainwindow/booksaver.h"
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
#include "foundation/util/workerthreads.h"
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
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// A data folder of the test's own: XDG_DATA_HOME points into a temporary directory, so the
// window's folder is "<tmp>/KVZ Viewer/". Each window comes with an application object of
// its own, so its options and live sync context are fresh, as a new process would have them.
struct TDataHome {
    QTemporaryDir dir;
    QByteArray oldHome = qgetenv("XDG_DATA_HOME");

    TDataHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    ~TDataHome() { qputenv("XDG_DATA_HOME", oldHome); }

    QString folder() const { return dir.path() + QStringLiteral("/KVZ Viewer/"); }
    QString optionsFile() const { return folder() + QStringLiteral("config.xml"); }
    QString generalBook() const { return folder() + QStringLiteral("address_books/general_ab.xml"); }
};

// The window as main() holds it: the application object, which opened it, ends with it.
class TOpenWindow {
public:
    TOpenWindow() : fApp(std::make_unique<TViewerApp>()), fWindow(&fApp->openMainWindow()) {}
    MainWindow *operator->() const { return fWindow; }
    MainWindow &operator*() const { return *fWindow; }
    MainWindow *get() const { return fWindow; }
    // The program's end: the application object's shutdown.
    void reset() {
        fWindow = nullptr;
        fApp.reset();
    }

private:
    std::unique_ptr<TViewerApp> fApp;
    MainWindow *fWindow;
};

TOpenWindow openWindow() {
    return TOpenWindow();
}

// Presses the button of the next application-modal box that appears while it lives.
class TBoxAnswer {
public:
    explicit TBoxAnswer(QMessageBox::StandardButton button) {
        QObject::connect(&fPoll, &QTimer::timeout, [this, button] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->windowModality() == Qt::ApplicationModal) {
                    fText = box->text();
                    fPoll.stop();
                    box->button(button)->click();
                    return;
                }
            }
        });
        fPoll.start(20);
    }
    // The text of the box answered; empty when none came.
    QString text() const { return fText; }

private:
    QTimer fPoll;
    QString fText;
};

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TConnection *addConnection(const QString &caption, bool loggedOn,
                           const QString &parentId = TAddressBook::GeneralAddressBookId) {
    auto *connection = new TConnection;
    connection->fCaption = caption;
    connection->fAbId = TAddressBook::GeneralAddressBookId;
    connection->fRuntimeParentId = parentId;
    connection->fLoggedOn = loggedOn;
    GlobalViewer::ConnectionManager->addConnection(*connection);
    return connection;
}

// A synced book beside the built-in one, active, its server not connected; its root is
// "ab-synced".
TAddressBook *addSyncedBook(const TDataHome &home) {
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBookList books;
    auto *synced = new TAddressBook;
    synced->fId = QStringLiteral("ab-synced");
    synced->fCaption = QStringLiteral("Synced");
    synced->fFileName = home.folder() + QStringLiteral("address_books/ab_sync_ab-synced.xml");
    synced->fActive = true;
    synced->fEnableOnlineSync = true;
    books.fBooks.append(synced);
    manager.setAddressBookList(books);
    manager.fillRoots();
    return manager.getAddressBookById(synced->fId);
}

// A folder at the top of the built-in book.
TGroup *addFolder(const QString &caption) {
    auto *folder = new TGroup;
    folder->fCaption = caption;
    folder->fAbId = TAddressBook::GeneralAddressBookId;
    folder->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
    GlobalViewer::ConnectionManager->addGroup(*folder);
    return folder;
}

// Selects the rows of the objects in a tree as a user's clicks would, the first one current.
void selectRows(MainWindow &window, QAbstractItemView *tree, const QList<TMyXmlBase *> &objects) {
    QItemSelectionModel *selection = tree->selectionModel();
    selection->clearSelection();
    for (int i = 0; i < objects.size(); ++i) {
        const QModelIndex index = window.controller()->getModelIndexByData(*tree->model(), objects[i]);
        QVERIFY2(index.isValid(), "the object has no row in the tree");
        if (i == 0)
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The window's trees show what the store holds now.
void refreshTrees(MainWindow &window) {
    window.controller()->syncGroupsTree();
    window.controller()->syncItemsTree();
}

// Every non-modal "Address book error." box's text, closing them.
QStringList takeErrorBoxes() {
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->windowTitle() == QStringLiteral("Address book error.")) {
            texts << box->text();
            box->close();
        }
    }
    return texts;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void firstStartUsesTheDataFolderAndWritesNothingUntilExit();
    void titleNamesVersionAndBeta();
    void closeAndExitSaveTheSameWay_data();
    void closeAndExitSaveTheSameWay();
    void eventLogIsHiddenAtEveryStart();
    void modeActionsAreExclusiveAndRestored();
    void resetPanelLayoutWritesTheEmptiedStateBeforeRestart();
    void keepAlivePassRunsEveryMinute();
    void keepAliveLogsOffAfterThreeMissedAndDropsTheKey();
    void saveTimerWritesChangedBooksInTheBackground();
    void signInIndicatorShowsOneState_data();
    void signInIndicatorShowsOneState();
    void clickOnSignInProgressStopsReconnection();
    void autoSignInNeedsFlagPasswordAndServer_data();
    void autoSignInNeedsFlagPasswordAndServer();
    void signInCommandUsesTheDialogsChoices_data();
    void signInCommandUsesTheDialogsChoices();
    void newConnectionTakesIdOrHost_data();
    void newConnectionTakesIdOrHost();
    void deleteAsksAndRefusesReadOnly_data();
    void deleteAsksAndRefusesReadOnly();
    void deleteInUnreachableSyncBookStandsAndIsReported();
    void exitStopsStalledWorkersQuickly();
    void exitClosesRemoteScreensWithTheirOwnWindows();
    void contextMenusFollowTheSelection();
    void addIsRefusedInAnOfflineSyncedBook_data();
    void addIsRefusedInAnOfflineSyncedBook();
    void addFolderCreatesAndStartsTheRename();
    void addNewConnectionGoesIntoTheCurrentFolder();
    void deleteFromTheGroupsTreeLeavesTheItemsSelection();
    void propertiesListEachConnectionOnce();
    void systemInfoPassAsksTheCurrentFolderOnly();
    void headerMenuHidesColumnsButNotTheFirst();
    void translationRebrandsTheAboutAction();
    void helpMenuOpensAboutAndLicence_data();
    void helpMenuOpensAboutAndLicence();
    void debugLinesAreOffByDefault();
    void dragAndDropLeaveTheTerminalQuiet();
};

void TestMainWindow::initTestCase() {
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
}

void TestMainWindow::cleanup() {
    GlobalViewer::AppMainForm = nullptr;
    // A command that ended the event loop while none ran leaves Qt's quit flag set, which
    // would end every later modal loop at once; a run of the main loop clears it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    takeErrorBoxes();
    QCOMPARE(TWorkerThreads::runningCount(), 0);
}

void TestMainWindow::firstStartUsesTheDataFolderAndWritesNothingUntilExit() {
    TDataHome home;
    {
        auto window = openWindow();
        QCOMPARE(GlobalViewer::ConfigPath, home.folder());
        QCOMPARE(TOptBase::fDefaultFileName, home.optionsFile());
        {
            QMutexLocker locker(GlobalViewer::Opt->fMutex);
            QVERIFY(GlobalViewer::Opt->fAddressBookList.fBooks.isEmpty());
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
    QVERIFY(QFileInfo::exists(home.optionsFile()));
    QVERIFY(QFileInfo::exists(home.generalBook()));
}

void TestMainWindow::titleNamesVersionAndBeta() {
    TDataHome home;
    auto window = openWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("KVZ Viewer [1.0.17.q beta 17]"));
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
        window->form()->actCheckModeViewOnly->setChecked(true);
        TConnection *connection = addConnection(QStringLiteral("kept at exit"), false);
        Q_UNUSED(connection);
        QTimer::singleShot(0, window.get(), [&] {
            if (byExit)
                window->form()->actExit->trigger();
            else
                window->close();
        });
        result = QApplication::exec();
    }
    QCOMPARE(result, 0);
    const QByteArray options = fileBytes(home.optionsFile());
    QVERIFY(options.contains("<checked_mode>2</checked_mode>"));
    QVERIFY(!options.contains("<state_main_window></state_main_window>"));
    QVERIFY(fileBytes(home.generalBook()).contains("kept at exit"));
}

void TestMainWindow::eventLogIsHiddenAtEveryStart() {
    TDataHome home;
    {
        auto window = openWindow();
        window->show();
        window->form()->dwLog->show();
        QVERIFY(window->form()->dwLog->isVisible());
    }
    auto window = openWindow();
    window->show();
    QVERIFY(!window->form()->dwLog->isVisible());
    QVERIFY(window->form()->dwStruct->isVisible());
}

void TestMainWindow::modeActionsAreExclusiveAndRestored() {
    TDataHome home;
    {
        auto window = openWindow();
        QCOMPARE(window->getCheckedModeAction(), 1);
        window->form()->actCheckModeViewOnly->trigger();
        QVERIFY(!window->form()->actCheckModeFullControl->isChecked());
        QCOMPARE(window->getCheckedModeAction(), 2);
    }
    auto window = openWindow();
    QCOMPARE(window->getCheckedModeAction(), 2);
}

void TestMainWindow::resetPanelLayoutWritesTheEmptiedStateBeforeRestart() {
    TDataHome home;
    {
        auto window = openWindow();
        window->show();
        window->form()->actCheckModeViewOnly->setChecked(true);
    }
    QVERIFY(!fileBytes(home.optionsFile()).contains("<geometry_main_window></geometry_main_window>"));

    QByteArray atRestart;
    int restarts = 0;
    {
        auto window = openWindow();
        window->show();
        window->form()->actCheckModeFullControl->setChecked(true);
        addConnection(QStringLiteral("written before restart"), false);
        window->fRestart = [&] {
            ++restarts;
            atRestart = fileBytes(home.optionsFile());
            QVERIFY(fileBytes(home.generalBook()).contains("written before restart"));
        };
        TBoxAnswer confirm{QMessageBox::Yes};
        window->form()->actResetViewSettings->trigger();
        QCOMPARE(confirm.text(), QStringLiteral("Restart application to reset panel layout. Continue?"));
        QCOMPARE(restarts, 1);
    }
    // What the new instance reads: no layout, so the designed one; the items header and the
    // checked mode as the last ordinary exit saved them.
    for (const QByteArray &options : {atRestart, fileBytes(home.optionsFile())}) {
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
    window->fSendCommand = [&](const QString &id, int code) { sent.append({id, code}); };
    window->fLastKeepAliveTick = 0;
    window->fLastSystemInfoTick = 0;

    // Nobody logged on: the pass runs and sends nothing.
    addConnection(QStringLiteral("offline"), false);
    window->processorPass(60001);
    QVERIFY(sent.isEmpty());
    QCOMPARE(window->fLastKeepAliveTick, qint64(60001));

    TConnection *online = addConnection(QStringLiteral("online"), true);
    window->processorPass(120001); // exactly 60000 later: not yet
    QVERIFY(sent.isEmpty());
    window->processorPass(120002);
    QCOMPARE(sent, (QList<QPair<QString, int>>{{online->fRuntimeId, TCommandProcessorThread::CommandKeepAlive}}));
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
    silent->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(QByteArray(32, 'k'));
    const quint32 key = silent->fSessionKeyHandle;
    QSignalSpy rowUpdates(GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated);

    qint64 t = window->fLastKeepAliveTick;
    for (int pass = 1; pass <= 3; ++pass) {
        t += MainWindow::KeepAlivePeriod + 1;
        window->processorPass(t);
        answering->fMissedKeepAlives = 0; // its host answers every time
        QVERIFY(silent->fLoggedOn);
    }
    QCOMPARE(sent.count(silent->fRuntimeId), 3);
    QCOMPARE(int(silent->fMissedKeepAlives), 3);

    // The fourth pass: shown as logged off, no keep-alive to it, its session key gone.
    sent.clear();
    t += MainWindow::KeepAlivePeriod + 1;
    window->processorPass(t);
    QVERIFY(!silent->fLoggedOn);
    QCOMPARE(int(silent->fMissedKeepAlives), 0);
    QCOMPARE(sent, QStringList{answering->fRuntimeId});
    QCOMPARE(silent->fSessionKeyHandle, 0u);
    QByteArray stillThere;
    QVERIFY(!TMyEncryption::getOpenSSLKey(key, stillThere));
    QVERIFY(rowUpdates.contains(QVariantList{silent->fRuntimeId}));
    QVERIFY(answering->fLoggedOn);
}

void TestMainWindow::saveTimerWritesChangedBooksInTheBackground() {
    TDataHome home;
    auto window = openWindow();
    addConnection(QStringLiteral("saved by the timer"), false);
    window->timerSaveOptionsHandler();
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("saved by the timer"));
    QVERIFY(!GlobalViewer::ConnectionManager->isBookChanged(TAddressBook::GeneralAddressBookId));

    // A write that fails leaves the book changed, so the next pass tries again.
    QFile::remove(home.generalBook());
    QVERIFY(QDir().mkpath(home.generalBook())); // a folder where the file goes
    addConnection(QStringLiteral("second"), false);
    QSignalSpy failed(window->bookSaver(), &TBookSaver::saveFailed);
    window->timerSaveOptionsHandler();
    window->bookSaver()->waitForWrites();
    QCOMPARE(failed.count(), 1);
    QVERIFY(GlobalViewer::ConnectionManager->isBookChanged(TAddressBook::GeneralAddressBookId));
    QCOMPARE(takeErrorBoxes().size(), 1);
    QVERIFY(QDir(home.generalBook()).removeRecursively());
}

void TestMainWindow::signInIndicatorShowsOneState_data() {
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("state"); // "out", "connecting", "in"
    QTest::addColumn<QString>("shown");
    QTest::newRow("no server") << 0 << "out"
                               << "Sign in";
    QTest::newRow("signed in, one server") << 1 << "in"
                                           << "operator";
    QTest::newRow("signed in, two servers") << 2 << "in"
                                            << "operator [first]";
    QTest::newRow("signing in") << 1 << "connecting"
                                << "Signing in on first";
}

void TestMainWindow::signInIndicatorShowsOneState() {
    QFETCH(int, servers);
    QFETCH(QString, state);
    QFETCH(QString, shown);
    TDataHome home;
    auto window = openWindow();
    window->show();
    TSyncServerConnectContextOfViewer &context = *GlobalViewer::ServerConnectContext;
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
    if (state == QLatin1String("in")) {
        context.fServers.first()->fLogin = QStringLiteral("operator");
        context.fServers.first()->fAuthorized = true;
    } else if (state == QLatin1String("connecting")) {
        QVERIFY(context.fServers.first()->connectToServer(QStringLiteral("operator"), QStringLiteral("pw")));
    }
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
    context.fReconnectTimer.start(600000);
    QTest::mouseClick(window->statusWidget(), Qt::LeftButton);
    QVERIFY(context.fReconnectStopped);
    QVERIFY(!context.fReconnectTimer.isActive());
}

void TestMainWindow::autoSignInNeedsFlagPasswordAndServer_data() {
    QTest::addColumn<bool>("autoSignIn");
    QTest::addColumn<QString>("savedPassword");
    QTest::addColumn<bool>("serverKnown");
    QTest::addColumn<bool>("signsIn");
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
    QCOMPARE(sync.sessionCount() > 0 || server->getConnected() || server->fAuthorized, signsIn);
    if (signsIn) {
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

    TModalAnswer answer([&](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(QStringLiteral("operator"));
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("lePassword"));
        password->setText(QStringLiteral("typed"));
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
    QTest::newRow("ID as its own name") << "123456789"
                                        << "123456789"
                                        << "123-456-789"
                                        << "123-456-789"
                                        << "";
    QTest::newRow("ID with a name") << "Front desk"
                                    << " 123 456 789 012 "
                                    << "Front desk"
                                    << "123-456-789-012"
                                    << "";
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
        TConnection defaults;
        defaults.fPort = 6000;
        QMutexLocker locker(GlobalViewer::Opt->fMutex);
        QVERIFY(defaults.serialize(GlobalViewer::Opt->fDefaultConnection));
    }
    auto *folder = new TGroup;
    folder->fAbId = TAddressBook::GeneralAddressBookId;
    folder->fRuntimeParentId = folder->fAbId;
    QVERIFY(GlobalViewer::ConnectionManager->addGroup(*folder));

    std::unique_ptr<TConnection> connection(MainWindow::newConnection(*folder, title, address));
    QCOMPARE(connection->fCaption, caption);
    QCOMPARE(connection->fPeerId, peerId);
    QCOMPARE(connection->fPeerHost, peerHost);
    QCOMPARE(connection->fUseOrvendelId, !peerId.isEmpty());
    QCOMPARE(connection->fPort, 6000);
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

    QList<TConnection *> connections{plain, second, plain};
    QList<TGroup *> groups{folder};
    TBoxAnswer confirm{QMessageBox::StandardButton(answer)};
    window->doDeleteItems(connections, groups);
    QCOMPARE(confirm.text(), QStringLiteral("Are you sure you want to delete selected item(s)?"));
    QCOMPARE(manager.getConnectionById(plainId) == nullptr, deleted);
    QCOMPARE(manager.getGroupById(folderId, false) == nullptr, deleted);
    const QStringList errors = takeErrorBoxes();
    if (readOnly)
        QCOMPARE(errors, QStringList{QStringLiteral("Cannot perform action. Access denied.")});
    else
        QVERIFY(errors.isEmpty());
}

void TestMainWindow::deleteInUnreachableSyncBookStandsAndIsReported() {
    TDataHome home;
    auto window = openWindow();
    TConnectionManager &manager = *GlobalViewer::ConnectionManager;
    TAddressBook *synced = addSyncedBook(home);
    auto *connection = new TConnection;
    connection->fCaption = QStringLiteral("remote");
    connection->fAbId = synced->fId;
    connection->fRuntimeParentId = synced->fId;
    manager.addConnection(*connection);
    const QString id = connection->fRuntimeId;

    QList<TConnection *> connections{connection};
    QList<TGroup *> groups;
    TBoxAnswer confirm{QMessageBox::Yes};
    window->doDeleteItems(connections, groups);
    QVERIFY(!manager.getConnectionById(id));
    QCOMPARE(takeErrorBoxes(),
             QStringList{QStringLiteral("The sync server is inaccessible, offline or access denied.")});
}

void TestMainWindow::exitStopsStalledWorkersQuickly() {
    TDataHome home;
    // A sync server that takes the connection and never answers, and a host that does the
    // same with a login.
    TStandInSyncServer sync;
    sync.setFault(TStandInSyncServer::FaultSilent);
    QVERIFY(sync.startServer());
    TPeerServer host;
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
    GlobalViewer::ConnectionManager->tryLogin(*connection, 100, true, false, nullptr);

    QTRY_VERIFY_WITH_TIMEOUT(sync.sessionCount() == 1 && !host.received().isEmpty(), 10000);
    QVERIFY(TWorkerThreads::runningCount() >= 2);

    QElapsedTimer exit;
    exit.start();
    window.reset();
    QVERIFY2(exit.elapsed() < 2000, qPrintable(QString::number(exit.elapsed())));
    QCOMPARE(TWorkerThreads::runningCount(), 0);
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
    QPointer<QWidget> owned = new QWidget(screen, Qt::Window);
    owned->show();
    window.reset();
    QVERIFY(screen.isNull());
    QVERIFY(owned.isNull());
}

void TestMainWindow::translationRebrandsTheAboutAction() {
    TDataHome home;
    ProgramResources::init();
    QTranslator translator;
    QVERIFY(translator.load(GlobalConst::TranslationResPath));
    QApplication::installTranslator(&translator);
    auto window = openWindow();
    QApplication::removeTranslator(&translator);
    QCOMPARE(window->form()->actAbout->text(), QStringLiteral("About KVZ..."));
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
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = QString::fromLatin1(modal->metaObject()->className());
            QCOMPARE(modal->parentWidget(), window.get());
            modal->close();
        }
    });
    poll.start(20);
    window->findChild<QAction *>(action)->trigger();
    QCOMPARE(opened, dialog);
}

void TestMainWindow::debugLinesAreOffByDefault() {
    QVERIFY(!lcKvzDebug().isDebugEnabled());
    QVERIFY(lcKvzDebug().isWarningEnabled());
}

void TestMainWindow::contextMenusFollowTheSelection() {
    TDataHome home;
    auto window = openWindow();
    TAddressBookUiController &controller = *window->controller();
    TConnection *connection = addConnection(QStringLiteral("host"), false);
    TGroup *folder = addFolder(QStringLiteral("folder"));
    refreshTrees(*window);

    controller.selectItemsObjects({});
    QCOMPARE(window->itemsContextMenu(), window->menuItemsEmpty());
    controller.selectItemsObjects({folder});
    QCOMPARE(window->itemsContextMenu(), window->menuFolder());
    selectRows(*window, window->form()->tvConnections, {folder, connection});
    QCOMPARE(window->itemsContextMenu(), window->menuConnection());

    // The groups tree: a book root, a folder, nothing.
    TGroup *root = GlobalViewer::ConnectionManager->getGroupById(TAddressBook::GeneralAddressBookId, true);
    QVERIFY(root);
    controller.selectGroupsObject(root);
    QCOMPARE(window->groupsContextMenu(), window->menuGroupsRoot());
    controller.selectGroupsObject(folder);
    QCOMPARE(window->groupsContextMenu(), window->menuGroupsFolder());
    window->form()->tvGroups->selectionModel()->clearSelection();
    QCOMPARE(window->groupsContextMenu(), static_cast<QMenu *>(nullptr));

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
    const int groups = manager.groups().size();

    // No dialog opens: the refusal comes first and nothing is added.
    window->findChild<QAction *>(action)->trigger();
    QCOMPARE(takeErrorBoxes(),
             QStringList{QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.")});
    QVERIFY(manager.connections().isEmpty());
    QCOMPARE(manager.groups().size(), groups);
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
    const QList<TGroup *> made = manager.getGroupList(parent->fRuntimeId, false);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first()->fCaption, QStringLiteral("New folder"));
    QCOMPARE(made.first()->fParentGroupId, parent->fInternalId);
    QCOMPARE(made.first()->fAbId, parent->fAbId);
    QCOMPARE(window->controller()->getSelectedGroups(), made);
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

    window->addNewConnection(TAddressBook::GeneralAddressBookId, QStringLiteral("desk"),
                             QStringLiteral("10.0.0.5"), false);
    const QList<TConnection *> made = manager.getConnectionList(folder->fRuntimeId, false);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first()->fPeerHost, QStringLiteral("10.0.0.5"));
    QCOMPARE(window->controller()->getSelectedConnections(), made);
    window->bookSaver()->waitForWrites();
    QVERIFY(fileBytes(home.generalBook()).contains("desk"));

    // The current folder went while the dialog was open: nothing is added anywhere.
    QVERIFY(window->controller()->gotoGroup(TAddressBook::GeneralAddressBookId));
    window->addNewConnection(QStringLiteral("no-such-book"), QStringLiteral("lost"), QStringLiteral("10.0.0.6"),
                             false);
    QCOMPARE(manager.connections().size(), 1);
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
    groupsSelection->select(window->controller()->getModelIndexByData(*window->form()->tvGroups->model(), folder),
                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(window->controller()->getSelectedConnections(), QList<TConnection *>{connection});
    QCOMPARE(window->controller()->getSelectedGroupGroups(), QList<TGroup *>{folder});
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->tvGroups->hasFocus(), 20000);
    const QString folderId = folder->fRuntimeId;

    TBoxAnswer confirm{QMessageBox::Yes};
    window->form()->actDeleteItem->trigger();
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
    QCOMPARE(window->selectedConnectionsDeep(), (QList<TConnection *>{top, inFolder, deeper}));
    // Inside the folder: a connection and the subfolder; the up row, when selected too,
    // stands for nothing.
    QVERIFY(window->controller()->gotoGroup(folder->fRuntimeId));
    selectRows(*window, window->form()->tvConnections, {&GlobalViewer::ConnectionManager->upItem(), inFolder, inner});
    QCOMPARE(window->controller()->getSelectedGroups().size(), 2);
    QCOMPARE(window->selectedConnectionsDeep(), (QList<TConnection *>{inFolder, deeper}));
}

void TestMainWindow::systemInfoPassAsksTheCurrentFolderOnly() {
    TDataHome home;
    auto window = openWindow();
    TGroup *folder = addFolder(QStringLiteral("elsewhere"));
    TConnection *shown = addConnection(QStringLiteral("shown"), true);
    addConnection(QStringLiteral("shown but offline"), false);
    addConnection(QStringLiteral("not shown"), true, folder->fRuntimeId);
    refreshTrees(*window);
    QStringList asked;
    window->fSendCommand = [&](const QString &id, int code) {
        if (code == TCommandProcessorThread::CommandSystemInfo)
            asked << id;
    };
    const qint64 t = window->fLastSystemInfoTick + MainWindow::SystemInfoPeriod + 1;
    window->fLastKeepAliveTick = t; // the keep-alive pass stays out of it
    window->processorPass(t);
    QCOMPARE(asked, QStringList{shown->fRuntimeId});
    QCOMPARE(window->fLastSystemInfoTick, t);
}

void TestMainWindow::headerMenuHidesColumnsButNotTheFirst() {
    TDataHome home;
    auto window = openWindow();
    QHeaderView *header = window->form()->tvConnections->header();
    QMenu *menu = window->menuItemsHeader();
    auto entry = [menu](int column) -> QAction * {
        for (QAction *action : menu->actions()) {
            bool ok = false;
            if (action->data().toInt(&ok) == column && ok && action->isCheckable())
                return action;
        }
        return nullptr;
    };
    QVERIFY(entry(0));
    QVERIFY(!entry(0)->isEnabled());
    QVERIFY(entry(1)->isChecked());
    QCOMPARE(entry(1)->text(), QStringLiteral("IP address/DNS"));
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
    QCOMPARE(reset->text(), QStringLiteral("Reset settings"));
    reset->trigger();
    QVERIFY(!header->isSectionHidden(1));
    QVERIFY(!header->isSectionHidden(3));
    QCOMPARE(header->sectionSize(1), width);
    QVERIFY(header->sectionSize(2) != 333);
}

namespace {
QStringList gDebugLines;
void collectDebugLines(QtMsgType type, const QMessageLogContext &, const QString &text) {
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
    QLoggingCategory::setFilterRules(QString());
    const QtMessageHandler previous = qInstallMessageHandler(collectDebugLines);
    std::unique_ptr<QMimeData> data(model->mimeData({source}));
    const bool dropped = data && model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, target);
    qInstallMessageHandler(previous);
    QVERIFY(dropped);
    QTRY_COMPARE_WITH_TIMEOUT(GlobalViewer::ConnectionManager->getConnectionList(folder->fRuntimeId, false),
                              QList<TConnection *>{connection}, 20000);
    QCOMPARE(gDebugLines, QStringList());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
