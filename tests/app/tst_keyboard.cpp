// labels: gui peer
// The program worked from the keyboard: the main window's menus and commands have their
// mnemonics and keys, the menu bar is reached with Alt and F10, the trees keep the keys
// they need, and every dialog's Tab order follows its layout, top to bottom and left to
// right, with no stop the user cannot see.
#include "addressbook_ui/dialogs/addressbookaddform.h"
#include "addressbook_ui/dialogs/addressbookeditform.h"
#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "addressbook_ui/dialogs/newconnectionform.h"
#include "addressbook_ui/dialogs/orvendelidsettingsform.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "app/about/aboutform.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "app/startup/globalviewerapp.h"
#include "foundation/globalconst.h"
#include "foundation/records/orvendelidsettings.h"
#include "hostfixture.h"
#include "hostlogin.h"
#include "keywalk.h"
#include "mainwindowhome.h"
#include "modalanswer.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/authform.h"
#include "remote/loginwindow/otprequestform.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncserveraddedit.h"
#include "sync/dialogs/syncserverlistform.h"
#include "sync/dialogs/syncservernewlistform.h"
#include "sync/dialogs/syncserversignin.h"
#include "ui_mainwindow.h"
#include "ui_remotescreenform.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWizard>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The trees of the main window, which the book manager rebuilds; here nothing to rebuild.
struct TNoTrees : TAddressBookTrees {
    void syncGroupsTree() override {}
    void syncItemsTree() override {}
};

// What every dialog of the table needs: a store with one connection, a sync context with one
// server, and the dialog itself, made by the row's factory.
struct TWalkFixture {
    TConnectionManager manager;
    TNoTrees trees;
    TSyncServerConnectContextOfViewer context;
    TOrvendelIdSettings idSettings;
    TAddressBook book;
    TSyncServerConnect *server = new TSyncServerConnect; // owned by the context
    TConnection *connection = new TConnection;           // owned by the manager
    QList<TConnection *> connections;

    TConnectionManager *previousManager = GlobalViewer::ConnectionManager;

    TWalkFixture() {
        GlobalViewer::ConnectionManager = &manager;
        connection->fCaption = QStringLiteral("Host");
        connection->fPeerHost = QStringLiteral("host.example.com");
        manager.addConnection(*connection);
        connections << connection;
        server->fCaption = QStringLiteral("Office");
        server->fHost = QStringLiteral("sync.example.com");
        context.appendServer(server);
        context.fLogonUserName = QStringLiteral("operator");
        book.fCaption = QStringLiteral("Book");
        book.fFileName = QStringLiteral("/tmp/book.xml");
    }
    ~TWalkFixture() { GlobalViewer::ConnectionManager = previousManager; }
};

using TFactory = std::function<QWidget *(TWalkFixture &)>;

// The menus a user opens in the main window: the menu bar's, the trees' and the items
// header's context menus and the signed-in user's.
QList<QMenu *> userMenus(MainWindow &window) {
    QList<QMenu *> menus;
    for (QAction *action : window.menuBar()->actions()) {
        if (action->menu())
            menus << action->menu();
    }
    menus << window.menuConnection() << window.menuFolder() << window.menuItemsEmpty()
          << window.menuGroupsFolder() << window.menuGroupsRoot() << window.userButton()->menu()
          << window.menuItemsHeader();
    return menus;
}

// The letter after the mnemonic mark, lower case; empty when the text has none.
QString mnemonicOf(const QString &text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (text.at(i + 1) != QLatin1Char('&'))
                return text.at(i + 1).toLower();
            ++i;
        }
    }
    return QString();
}

// A connection at the top of the built-in book, shown in the window's items tree.
TConnection *addShownConnection(MainWindow &window, const QString &caption) {
    auto *connection = new TConnection;
    connection->fCaption = caption;
    connection->fAbId = TAddressBook::GeneralAddressBookId;
    connection->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
    GlobalViewer::ConnectionManager->addConnection(*connection);
    window.controller()->syncGroupsTree();
    window.controller()->syncItemsTree();
    return connection;
}

// Sends Alt pressed and released alone, as a keyboard does it.
void tapAlt(QWidget *to) {
    QTest::sendKeyEvent(QTest::Press, to, Qt::Key_Alt, QString(), Qt::AltModifier);
    QTest::sendKeyEvent(QTest::Release, to, Qt::Key_Alt, QString(), Qt::NoModifier);
}

} // namespace

Q_DECLARE_METATYPE(TFactory)

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
        QStandardPaths::setTestModeEnabled(true);
    }
    void cleanup() { GlobalViewer::AppMainForm = nullptr; }

    // The commands of the main window: each has its mnemonic in its menus and the keys of the
    // platform (the standard key where the toolkit has one).
    void commandsHaveMnemonicsAndKeys_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QKeySequence>("keys");
        // clang-format off
        QTest::newRow("Add connection") << "actAddConnection" << "c" << QKeySequence(QKeySequence::New);
        QTest::newRow("Add folder") << "actAddFolder" << "f" << QKeySequence(QStringLiteral("Ctrl+Shift+N"));
        QTest::newRow("Delete") << "actDeleteItem" << "d" << QKeySequence(QKeySequence::Delete);
        QTest::newRow("Rename") << "actRenameItem" << "r" << QKeySequence(Qt::Key_F2);
        QTest::newRow("Properties") << "actConnectionProperties" << "p" << QKeySequence(QStringLiteral("Alt+Return"));
        // The quit key of the desktops the program runs on; some platforms name none.
        QTest::newRow("Exit") << "actExit" << "x" << QKeySequence(QStringLiteral("Ctrl+Q"));
        QTest::newRow("Online help") << "actOnlineHelp" << "h" << QKeySequence(QKeySequence::HelpContents);
        QTest::newRow("Full control") << "actModeFullControl" << "f" << QKeySequence();
        QTest::newRow("View only") << "actModeViewOnly" << "v" << QKeySequence();
        QTest::newRow("Logon") << "actLogon" << "l" << QKeySequence();
        QTest::newRow("Logoff") << "actLogoff" << "o" << QKeySequence();
        QTest::newRow("Show navigation") << "actShowNavigation" << "s" << QKeySequence();
        QTest::newRow("Reset panel layout") << "actResetViewSettings" << "r" << QKeySequence();
        QTest::newRow("Default properties") << "actDefConnectionProperties" << "d" << QKeySequence();
        QTest::newRow("Book manager") << "actAddressBookList" << "a" << QKeySequence();
        QTest::newRow("Server manager") << "actAbServerManager" << "s" << QKeySequence();
        QTest::newRow("License agreement") << "actLicAgreement" << "l" << QKeySequence();
        QTest::newRow("About") << "actAbout" << "a" << QKeySequence();
        QTest::newRow("Sign out") << "actSrvSignOut" << "o" << QKeySequence();
        // clang-format on
    }
    void commandsHaveMnemonicsAndKeys() {
        QFETCH(QString, action);
        QFETCH(QString, mnemonic);
        QFETCH(QKeySequence, keys);
        TDataHome home;
        auto window = openWindow();
        auto *command = window->findChild<QAction *>(action);
        QVERIFY(command);
        QCOMPARE(mnemonicOf(command->text()), mnemonic);
        QCOMPARE(command->shortcut(), keys);
    }

    // In every menu each entry has a mnemonic of its own, and so has each menu of the bar.
    void menuMnemonicsAreUnique() {
        TDataHome home;
        auto window = openWindow();
        QList<QMenu *> menus = userMenus(*window);
        QStringList bar;
        for (QAction *action : window->menuBar()->actions())
            bar << mnemonicOf(action->text());
        QCOMPARE(bar, (QStringList{"f", "v", "m", "h"}));
        for (QMenu *menu : menus) {
            QStringList seen;
            for (QAction *action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                const QString letter = mnemonicOf(action->text());
                QVERIFY2(!letter.isEmpty(), qPrintable(action->text()));
                QVERIFY2(!seen.contains(letter), qPrintable(action->text()));
                seen << letter;
            }
        }
    }

    // No two commands share a key, and none takes a key the trees and their in-place editor
    // live on.
    void keysAreDistinctAndLeaveTheTreesTheirs() {
        TDataHome home;
        auto window = openWindow();
        const QList<QKeySequence> treeKeys{QKeySequence(Qt::Key_Return),
                                           QKeySequence(Qt::Key_Enter),
                                           QKeySequence(Qt::Key_Space),
                                           QKeySequence(Qt::Key_Escape),
                                           QKeySequence(Qt::Key_Up),
                                           QKeySequence(Qt::Key_Down),
                                           QKeySequence(Qt::Key_Left),
                                           QKeySequence(Qt::Key_Right),
                                           QKeySequence(Qt::Key_Home),
                                           QKeySequence(Qt::Key_End),
                                           QKeySequence(QKeySequence::SelectAll),
                                           QKeySequence(QKeySequence::Copy),
                                           QKeySequence(QKeySequence::Paste),
                                           QKeySequence(QKeySequence::Cut),
                                           QKeySequence(QKeySequence::Undo)};
        QMap<QKeySequence, QString> owners;
        for (QAction *action : window->findChildren<QAction *>()) {
            for (const QKeySequence &keys : action->shortcuts()) {
                QVERIFY2(!treeKeys.contains(keys), qPrintable(action->objectName()));
                QVERIFY2(!owners.contains(keys) || owners.value(keys) == action->objectName(),
                         qPrintable(owners.value(keys) + QStringLiteral(" / ") + action->objectName()));
                owners.insert(keys, action->objectName());
            }
        }
    }

    // Alt alone highlights the first menu; Alt with a menu's letter and F10 open a menu.
    void menuBarAnswersTheKeyboard_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("opened"); // empty: none opens, the bar is highlighted
        QTest::newRow("Alt") << "Alt"
                             << "";
        QTest::newRow("Alt+F") << "Alt+F"
                               << "menuFile";
        QTest::newRow("Alt+M") << "Alt+M"
                               << "menuManage";
        QTest::newRow("Alt+H") << "Alt+H"
                               << "menuHelp";
        QTest::newRow("F10") << "F10"
                             << "menuFile";
    }
    void menuBarAnswersTheKeyboard() {
        QFETCH(QString, keys);
        QFETCH(QString, opened);
        TDataHome home;
        auto window = openWindow();
        QVERIFY(KeyWalk::showActive(*window));
        window->form()->tvConnections->setFocus();
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QMenuBar *bar = window->menuBar();
        const QRect fileItem = bar->actionGeometry(window->form()->menuFile->menuAction());
        const QImage plain = bar->grab(fileItem).toImage();
        if (keys == QLatin1String("Alt")) {
            tapAlt(focus);
        } else {
            const QKeySequence sequence(keys);
            QTest::keyClick(focus, Qt::Key(sequence[0] & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask));
        }
        if (opened.isEmpty()) {
            // Highlighted where the user can see it, not opened.
            QCOMPARE(bar->activeAction(), window->form()->menuFile->menuAction());
            QVERIFY(!window->form()->menuFile->isVisible());
            QVERIFY(bar->grab(fileItem).toImage() != plain);
            QTest::keyClick(bar, Qt::Key_Escape);
            return;
        }
        auto *menu = window->findChild<QMenu *>(opened);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }

    // Delete and F2 act in the tree with the focus; typing in the in-place editor is the
    // editor's: Delete there removes a letter, not the connection.
    void treeKeysActOnTheTreeNotTheEditor() {
        TDataHome home;
        auto window = openWindow();
        QVERIFY(KeyWalk::showActive(*window));
        TConnection *connection = addShownConnection(*window, QStringLiteral("host"));
        const QString id = connection->fRuntimeId;
        window->controller()->selectItemsObjects({connection});
        QTreeView *tree = window->form()->tvConnections;
        tree->setFocus();

        QTest::keyClick(tree, Qt::Key_F2);
        auto *editor = tree->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor && editor->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        editor->setCursorPosition(0);
        {
            TModalAnswer unexpected([](QWidget *modal) { modal->close(); });
            QTest::keyClick(editor, Qt::Key_Delete);
            QCOMPARE(editor->text(), QStringLiteral("ost"));
            QTest::qWait(50);
            QVERIFY(!unexpected.answered());
        }
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(GlobalViewer::ConnectionManager->getConnectionById(id));

        // In the tree itself Delete asks to delete; the answer here is No.
        tree->setFocus();
        TModalAnswer ask([](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::No)->click();
            else
                modal->close();
        });
        QTest::keyClick(tree, Qt::Key_Delete);
        QTRY_VERIFY(ask.answered());
        QCOMPARE(ask.fClassName, QStringLiteral("QMessageBox"));
        QVERIFY(GlobalViewer::ConnectionManager->getConnectionById(id));
    }

    // The keys of the dialog commands open their dialogs from the items tree.
    void keysOpenTheirDialogs_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Add connection") << QKeySequence(QKeySequence::New) << "TNewConnectionForm";
        QTest::newRow("Properties") << QKeySequence(QStringLiteral("Alt+Return"))
                                    << "TConnectionPropertiesForm";
    }
    void keysOpenTheirDialogs() {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, dialog);
        TDataHome home;
        auto window = openWindow();
        QVERIFY(KeyWalk::showActive(*window));
        TConnection *connection = addShownConnection(*window, QStringLiteral("host"));
        window->controller()->selectItemsObjects({connection});
        QTreeView *tree = window->form()->tvConnections;
        tree->setFocus();
        TModalAnswer user([](QWidget *modal) { modal->close(); });
        QTest::keyClick(tree, Qt::Key(keys[0] & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(keys[0] & Qt::KeyboardModifierMask));
        QTRY_VERIFY(user.answered());
        QCOMPARE(user.fClassName, dialog);
    }

    // The commands of the other windows: the book manager's keys (the server manager has the
    // same ones) and the mnemonics of the remote screen's menu.
    void otherWindowsCommands_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QKeySequence>("keys");
        // clang-format off
        QTest::newRow("add book") << "book manager" << "actAddAddressBook" << "" << QKeySequence(QKeySequence::New);
        QTest::newRow("edit book") << "book manager" << "actEditAddressBook" << "" << QKeySequence(QStringLiteral("Ctrl+E"));
        QTest::newRow("delete book") << "book manager" << "actDeleteAddressBook" << "" << QKeySequence(QKeySequence::Delete);
        QTest::newRow("move up") << "book manager" << "actMoveUp" << "" << QKeySequence(QStringLiteral("Alt+Up"));
        QTest::newRow("move down") << "book manager" << "actMoveDown" << "" << QKeySequence(QStringLiteral("Alt+Down"));
        QTest::newRow("normal view") << "remote screen" << "actRmNormal" << "n" << QKeySequence();
        QTest::newRow("stretch view") << "remote screen" << "actRmStretch" << "s" << QKeySequence();
        QTest::newRow("Alt-Ctrl-Del") << "remote screen" << "actSendAltCtrlDel" << "a" << QKeySequence(QStringLiteral("Ctrl+Alt+F12"));
        // clang-format on
    }
    void otherWindowsCommands() {
        QFETCH(QString, window);
        QFETCH(QString, action);
        QFETCH(QString, mnemonic);
        QFETCH(QKeySequence, keys);
        TWalkFixture fixture;
        std::unique_ptr<QMainWindow> shown;
        Ui::TRemoteScreenForm screen;
        if (window == QLatin1String("book manager")) {
            shown.reset(new TAddressBookListForm(fixture.manager, fixture.trees));
        } else {
            shown.reset(new QMainWindow);
            screen.setupUi(shown.get());
        }
        auto *command = shown->findChild<QAction *>(action);
        QVERIFY(command);
        QCOMPARE(mnemonicOf(command->text()), mnemonic);
        QCOMPARE(command->shortcut(), keys);
    }

    // The book manager's add key opens the add wizard.
    void bookManagerAddKeyOpensTheWizard() {
        TWalkFixture fixture;
        TAddressBookListForm manager(fixture.manager, fixture.trees);
        QVERIFY(KeyWalk::showActive(manager));
        TModalAnswer user([](QWidget *modal) { modal->close(); });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(user.answered());
        QCOMPARE(user.fClassName, QStringLiteral("TAddressBookAddForm"));
    }

    // Each dialog opens with the focus where the user starts and Tab visits its fields in
    // the order they are laid out, then the buttons, and comes back.
    void dialogTabOrderFollowsLayout_data() {
        QTest::addColumn<TFactory>("make");
        QTest::addColumn<QStringList>("stops");
        // clang-format off
        // The address comes first, the name it fills right after it; OK waits for an address.
        QTest::newRow("new connection")
            << TFactory([](TWalkFixture &) { return new TNewConnectionForm; })
            << QStringList{"leAddress", "leName", "lbAddress", "cbAdvanced", "pbCancel"};
        QTest::newRow("ID settings, default server")
            << TFactory([](TWalkFixture &f) { return new TOrvendelIdSettingsForm(f.idSettings); })
            << QStringList{"cbUseDefault", "OK", "Cancel"};
        QTest::newRow("ID settings, custom server")
            << TFactory([](TWalkFixture &f) {
                   f.idSettings.fUseCustomOrvServer = true;
                   f.idSettings.fOrvIdUsePin = true;
                   return new TOrvendelIdSettingsForm(f.idSettings);
               })
            << QStringList{"cbUseDefault", "cbUseIPv6", "leServerAddress", "sbPort", "cbUsePin", "lePin", "OK",
                           "Cancel"};
        QTest::newRow("book manager")
            << TFactory([](TWalkFixture &f) { return new TAddressBookListForm(f.manager, f.trees); })
            << QStringList{"treeWidget", "Close"};
        QTest::newRow("book editor")
            << TFactory([](TWalkFixture &f) { return new TAddressBookEditForm(&f.book); })
            << QStringList{"cbActive", "edName", "edLocation", "btnBrowse", "OK", "Cancel"};
        QTest::newRow("server manager")
            << TFactory([](TWalkFixture &f) { return new TSyncServerListForm(f.context); })
            << QStringList{"twServers", "OK", "Cancel"};
        // The address comes first, the name it fills right after it, then the rest top to bottom.
        QTest::newRow("server editor")
            << TFactory([](TWalkFixture &f) { return new TSyncServerAddEdit(f.server); })
            << QStringList{"leAddress", "leName", "sbPort", "pbReset", "cbUseIPv6", "leFingerprint", "OK",
                           "Cancel"};
        // A known user name: the password is where the user starts.
        QTest::newRow("sign in")
            << TFactory([](TWalkFixture &f) { return new TSyncServerSignIn(nullptr, f.context, QString()); })
            << QStringList{"lePassword", "cbSavePassword", "comboBox", "pbServers", "Cancel", "leUsername"};
        QTest::newRow("new server books")
            << TFactory([](TWalkFixture &) { return new TSyncServerNewListForm; })
            << QStringList{"treeWidget", "Skip checked", "Add", "Cancel"};
        QTest::newRow("one-time password")
            << TFactory([](TWalkFixture &) { return new TOTPRequestForm; })
            << QStringList{"edOtpText", "btnOk", "btnCancel"};
        QTest::newRow("about")
            << TFactory([](TWalkFixture &) { return new TAboutForm; })
            << QStringList{"lbVersion", "lbFeedback", "pbLicAgreement"};
        // clang-format on
    }
    void dialogTabOrderFollowsLayout() {
        QFETCH(TFactory, make);
        QFETCH(QStringList, stops);
        TWalkFixture fixture;
        std::unique_ptr<QWidget> dialog(make(fixture));
        QVERIFY(KeyWalk::showActive(*dialog));
        QCOMPARE(KeyWalk::tabStops(*dialog), stops);
    }

    // The properties dialog, page by page: from the page list into the page's fields in
    // their order, then the buttons.
    void propertiesPagesTabInLayoutOrder_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("fields");
        // clang-format off
        QTest::newRow("General") << "General" << QStringList{"leCaption", "rbDirectConnection", "leIpAddress"};
        QTest::newRow("Security") << "Security" << QStringList{"leSinglePassword", "cbSaveSinglePassword",
                                                               "leUsrPwdUsername", "leUsrPwdPassword",
                                                               "cbSaveUsrPwdPass"};
        QTest::newRow("Authentication") << "Authentication" << QStringList{"cbAuthMethod", "cbAutoLogon",
                                                                           "cbAutoCheckOnlineStatus"};
        QTest::newRow("Network") << "Network" << QStringList{"sbHostPort", "pbResetPort", "cbUseIPv6", "pbProxy"};
        QTest::newRow("Remote screen mode") << "Remote screen mode" << QStringList{"rbNormal", "cbAdvMouseScroll",
                                                                                   "cbConstProportions"};
        QTest::newRow("Quality") << "Quality" << QStringList{"rbColor24", "cbEnableFpsLimit"};
        QTest::newRow("Additional properties") << "Additional properties"
            << QStringList{"cbBlankScreen", "cbLockControl", "cbDisableAero", "cbRemoveWallpaper", "cbCaptureAlpha",
                           "cbLockOnDisconnect", "cbLogoffDisconnect", "leComment", "sbSortOrder"};
        QTest::newRow("Cursor") << "Cursor" << QStringList{"rbLocalCurRemoteShape", "rbRemoteCurViewOnly"};
        QTest::newRow("Keyboard") << "Keyboard" << QStringList{"rbKbdInputScanCode"};
        // clang-format on
    }
    void propertiesPagesTabInLayoutOrder() {
        QFETCH(QString, page);
        QFETCH(QStringList, fields);
        TWalkFixture fixture;
        TConnectionPropertiesForm dialog(&fixture.connections, nullptr, &fixture.manager);
        QVERIFY(KeyWalk::showActive(dialog));
        auto *pages = dialog.findChild<QListWidget *>(QStringLiteral("lwNavigation"));
        const QList<QListWidgetItem *> entries = pages->findItems(QLatin1Char(' ') + page, Qt::MatchExactly);
        QCOMPARE(entries.size(), 1);
        pages->setCurrentItem(entries.first());
        pages->setFocus(Qt::TabFocusReason);
        const QStringList stops =
            QStringList{"lwNavigation"} + fields + QStringList{"cbSetDefault", "OK", "Cancel"};
        QCOMPARE(KeyWalk::tabStops(dialog), stops);
    }

    // The add-book wizard on each of its pages: the choice, then the wizard's buttons.
    void wizardPagesTabInLayoutOrder_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<int>("nexts");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("kind") << false << 0 << QStringList{"rbKindLocal", "Next >", "Cancel"};
        QTest::newRow("local file") << false << 1 << QStringList{"rbNewAb", "< Back", "Finish", "Cancel"};
        QTest::newRow("server books") << true << 1 << QStringList{"treeWidget", "< Back", "Finish", "Cancel"};
    }
    void wizardPagesTabInLayoutOrder() {
        QFETCH(bool, remote);
        QFETCH(int, nexts);
        QFETCH(QStringList, stops);
        TWalkFixture fixture;
        TAddressBookAddForm wizard;
        wizard.findChild<QRadioButton *>(QStringLiteral("rbKindRemote"))->setChecked(remote);
        QVERIFY(KeyWalk::showActive(wizard));
        for (int i = 0; i < nexts; ++i)
            wizard.next();
        QCOMPARE(KeyWalk::tabStops(wizard), stops);
    }

    // The login window asks for the password: the fields of its credential frame, then its
    // buttons.
    void loginWindowTabsThroughTheFrameFirst() {
        THostFixture host;
        THostLogin login{host.host};
        TAuthForm::registerWith(host.logins);
        host.manager.tryLogin(*host.connection, 0, true, true, nullptr);
        TAuthForm *form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = [&]() -> TAuthForm * {
                                     for (QWidget *w : QApplication::topLevelWidgets()) {
                                         auto *f = qobject_cast<TAuthForm *>(w);
                                         if (f && f->isVisible() && f->currentFrame())
                                             return f;
                                     }
                                     return nullptr;
                                 }()),
                                 15000);
        QVERIFY(KeyWalk::showActive(*form));
        QCOMPARE(KeyWalk::tabStops(*form), (QStringList{"edPassword", "cbSavePassword", "OK", "Cancel"}));
        form->close();
        host.waitForManagerThreads();
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
