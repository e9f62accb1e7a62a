// labels: gui peer
// The address-book manager window and the book editor against the real connection manager and
// options: the rows, which commands are possible, reorders and (de)activation kept until the
// window closes, adding, editing and removing books with their reload, and the remote add
// against the stand-in sync server.
#include "../sync/syncfixture.h"
#include "addressbook_ui/dialogs/addressbookeditform.h"
#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "app/options/opts.h"
#include "connections/manager/bookloader.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "dialogchecks.h"
#include "foundation/util/safefile.h"
#include "dialogtest.h"
#include "modalanswer.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QWizard>
#include <QtTest>

namespace {

using DialogTest::child;

// Counts calls to the two refresh hooks, so tests can tell whether the form reloaded the books and
// refreshed the main trees without building the real windows.
struct TCountingTrees : TAddressBookTrees {
    int groups = 0;
    int items = 0;
    void syncGroupsTree() override { ++groups; }
    void syncItemsTree() override { ++items; }
};

// A configuration folder with options and a connection manager holding the built-in book and
// three more: "Alpha" (active, one connection in its file), "Beta" (inactive) and "Gamma"
// (active, its file missing). The globals point at them while the fixture lives.
struct TBooksFixture {
    // Members are constructed in this order and destroyed in reverse, so the temporary folder
    // outlives the manager that reads files from it.
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts *options = nullptr;
    TCountingTrees trees;

    TBooksFixture() {
        QStandardPaths::setTestModeEnabled(true);
        // Sets the program's configuration folder to the temporary one, with a trailing separator,
        // before the options and the book files are made.
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        // The options file lives in the temporary folder; movesKeepTheListUntilClosed relies on it
        // not existing until something is saved.
        TOptBase::fDefaultFileName = dir.filePath(QStringLiteral("config.xml"));
        options = new TOpts;
        GlobalViewer::Opt = options;
        GlobalViewer::ConnectionManager = &manager;
        // The built-in General book is not put in this list, yet captions() later shows it first
        // in the manager's list.
        TAddressBookList list;
        list.fBooks << book(QStringLiteral("alpha"), QStringLiteral("Alpha"), true, true)
                    << book(QStringLiteral("beta"), QStringLiteral("Beta"), false, true)
                    << book(QStringLiteral("gamma"), QStringLiteral("Gamma"), true, false);
        TConnection host;
        host.fAbId = QStringLiteral("alpha");
        host.fCaption = QStringLiteral("host in alpha");
        // Alpha's file is rewritten with a single connection, so connectionsOf("alpha") is 1 once
        // the books are loaded.
        TConnectionManager::saveAddressBooksToFile(QStringLiteral("alpha"), path(QStringLiteral("alpha")),
                                                   {&host}, {});
        TConnectionManager::createNewAddressBookFile(TConnectionManager::generalAddressBookFileName());
        manager.setAddressBookList(list);
        manager.loadAddressBooks();
        // Removed after the books are loaded, so Gamma is listed and active but has no file on
        // disk when a form is built; its row then shows "(file not found)".
        QFile::remove(path(QStringLiteral("gamma")));
    }
    // The globals are cleared before the options are deleted, so nothing can reach the freed TOpts
    // through GlobalViewer::Opt.
    ~TBooksFixture() {
        GlobalViewer::ConnectionManager = nullptr;
        GlobalViewer::Opt = nullptr;
        delete options;
    }
    // Not copyable: the globals point at this object's own members.
    TBooksFixture(const TBooksFixture &) = delete;
    TBooksFixture &operator=(const TBooksFixture &) = delete;

    QString path(const QString &id) const { return dir.filePath(id + QStringLiteral(".xml")); }

    // Returns a new book whose fFileName is always path(id), even when withFile is false and no
    // file is made.
    TAddressBook *book(const QString &id, const QString &caption, bool active, bool withFile) {
        auto *b = new TAddressBook;
        b->fId = id;
        b->fCaption = caption;
        b->fActive = active;
        b->fFileName = path(id);
        if (withFile)
            TConnectionManager::createNewAddressBookFile(b->fFileName);
        return b;
    }

    // The manager's list as it is in memory now; the form changes this order at once, while what
    // is saved changes only later.
    QStringList captions() {
        QStringList result;
        for (const TAddressBook *b : qAsConst(manager.addressBookList().fBooks))
            result << b->fCaption;
        return result;
    }
    // The list the options file holds now.
    QStringList storedCaptions() {
        // A fresh TOpts that loads the options file sees only what was saved. The stored list has
        // no General entry and marks inactive books, for example {"Alpha", "Gamma", "Beta (off)"}.
        TOpts stored;
        stored.load();
        QStringList result;
        for (const TAddressBook *b : qAsConst(stored.fAddressBookList.fBooks))
            result << b->fCaption + (b->fActive ? QString() : QStringLiteral(" (off)"));
        return result;
    }
    // Counts the loaded connections whose fAbId matches the id; each comparison adds 0 or 1.
    int connectionsOf(const QString &bookId) {
        int n = 0;
        for (const TConnection *c : manager.connections())
            n += c->fAbId == bookId;
        return n;
    }
};

QTreeWidget *treeOf(QWidget &form) {
    return child<QTreeWidget>(form, "treeWidget");
}

// A row of -1 clears the current item, which is the no-selection case.
void selectRow(QWidget &form, int row) {
    QTreeWidget *tree = treeOf(form);
    tree->setCurrentItem(row < 0 ? nullptr : tree->topLevelItem(row));
}

// Holds the answers that helpers arm; emptied after each test.
QObject *armedAnswers() {
    // A function-local static, so the holder lives as long as the program; answers parented to it
    // are deleted in cleanup(), and an unused answer cannot catch a dialog in a later test.
    static QObject holder;
    return &holder;
}

TModalAnswer *arm(TModalAnswer *answer) {
    answer->setParent(armedAnswers());
    return answer;
}

// Answers the add wizard with a local book: Next, new or existing file, Finish, and the file
// dialog with the path (an empty path cancels it, and then the wizard).
void answerAddLocal(const QString &path, bool createNew) {
    // path and createNew are captured by value, because this helper returns before the action
    // opens the wizard.
    arm(new TModalAnswer("TAddressBookAddForm", [path, createNew](QWidget *modal) {
        auto *wizard = qobject_cast<QWizard *>(modal);
        wizard->button(QWizard::NextButton)->click();
        child<QRadioButton>(*wizard, createNew ? "rbNewAb" : "rbOpenAb")->setChecked(true);
        // This inner answer exists only while the Finish click below runs, which is when the file
        // dialog is up.
        TModalAnswer files("QFileDialog", [path](QWidget *fileModal) {
            auto *dialog = qobject_cast<QFileDialog *>(fileModal);
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            DialogTest::enterFileName(*dialog, path);
            // Saving over an existing file is confirmed first.
            TModalAnswer replace("QMessageBox", [](QWidget *box) {
                qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
            });
            QMetaObject::invokeMethod(dialog, "accept");
        });
        wizard->button(QWizard::FinishButton)->click();
        // The wizard is still visible only when the file dialog was cancelled; rejecting it lets
        // the form's exec() return with nothing to add.
        if (wizard->isVisible())
            wizard->reject();
    }));
}

} // namespace

class TestAddressBookListForm : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and every data row.
    void cleanup() { qDeleteAll(armedAnswers()->children()); }

    void rowsShowTheBookList() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Address book manager"));
        QCOMPARE(form.size(), QSize(674, 296));
        // The manager window offers neither a minimise nor a maximise button.
        QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(child<QToolBar>(form, "toolBar")->windowTitle(), QStringLiteral("Tools"));
        for (const char *name :
             {"actAddAddressBook", "actEditAddressBook", "actDeleteAddressBook", "actMoveUp", "actMoveDown"})
            QVERIFY2(!DialogTest::action(form, name)->icon().pixmap(16).isNull(), name);
        QTreeWidget *tree = treeOf(form);
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Title"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Type"));
        QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Path"));
        // Four rows: General plus the fixture's Alpha, Beta and Gamma.
        QCOMPARE(tree->topLevelItemCount(), 4);

        struct Row {
            QString caption;
            Qt::CheckState check;
            bool userCheckable;
            QString path;
        };
        // General is checked and cannot be unchecked by the user; Gamma, whose file was removed,
        // gets the "(file not found) " prefix in both the text and the tooltip of its path.
        const QList<Row> expected{
            {QStringLiteral("General"), Qt::Checked, false, TConnectionManager::generalAddressBookFileName()},
            {QStringLiteral("Alpha"), Qt::Checked, true, f.path(QStringLiteral("alpha"))},
            {QStringLiteral("Beta"), Qt::Unchecked, true, f.path(QStringLiteral("beta"))},
            {QStringLiteral("Gamma"), Qt::Checked, true,
             QStringLiteral("(file not found) ") + f.path("gamma")},
        };
        for (int i = 0; i < expected.size(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            QCOMPARE(item->text(0), expected.at(i).caption);
            QCOMPARE(item->checkState(0), expected.at(i).check);
            QCOMPARE(bool(item->flags() & Qt::ItemIsUserCheckable), expected.at(i).userCheckable);
            QCOMPARE(item->text(1), QStringLiteral("local"));
            QCOMPARE(item->text(2), expected.at(i).path);
            QCOMPARE(item->toolTip(2), expected.at(i).path);
            // IdRole ties each row to the book at the same index of the manager's list.
            QCOMPARE(item->data(0, TAddressBookListForm::IdRole).toString(),
                     f.manager.addressBookList().fBooks.at(i)->fId);
        }

        // A synchronised book is a cloud book.
        f.manager.addressBookList().fBooks.at(2)->fEnableOnlineSync = true;
        // syncList() rebuilds the rows from the manager's list; row 2 is Beta, which now reads
        // "cloud".
        form.syncList();
        QCOMPARE(tree->topLevelItem(2)->text(1), QStringLiteral("cloud"));
    }

    // Both windows over a parent: placed over its centre, every text shown whole.
    void windowsShowTextsWholeOverParent() {
        TBooksFixture f;
        QWidget parent;
        parent.resize(760, 560); // within the offscreen screen, so nothing is pushed back onto it
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        TAddressBookListForm form(f.manager, f.trees, &parent);
        // Row 1 (Alpha) is selected so that the edit action is enabled when the window is shown.
        selectRow(form, 1);
        QStringList clipped;
        bool centred = false;
        QStringList editorClipped;
        bool editorCentred = false;
        // With no class name given, this answer takes the first modal window, here the manager
        // window that showModal() opens.
        TModalAnswer check([&](QWidget *modal) {
            if (!QTest::qWaitForWindowExposed(modal))
                qWarning("window not exposed");
            clipped = DialogChecks::clippedTexts(*modal);
            centred = DialogChecks::centredOver(*modal, parent);
            // Armed before the trigger, because the editor runs modally inside it.
            TModalAnswer editor("TAddressBookEditForm", [&](QWidget *dialog) {
                if (!QTest::qWaitForWindowExposed(dialog))
                    qWarning("window not exposed");
                editorClipped = DialogChecks::clippedTexts(*dialog);
                // The editor is placed over the manager window, not over the outer parent.
                editorCentred = DialogChecks::centredOver(*dialog, *modal);
                dialog->close();
            });
            DialogTest::action(*modal, "actEditAddressBook")->trigger();
            modal->close();
        });
        form.showModal();
        QVERIFY(check.answered());
        QCOMPARE(clipped, QStringList());
        QVERIFY(centred);
        QCOMPARE(editorClipped, QStringList());
        QVERIFY(editorCentred);
    }

    void commandsFollowTheCurrentBook_data() {
        // Counts include the built-in book; trimming to 2 leaves General and Alpha.
        QTest::addColumn<int>("books"); // in the list, the built-in one included
        QTest::addColumn<int>("row");   // -1: no current row
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        QTest::newRow("no current row") << 4 << -1 << false << false << false;
        QTest::newRow("built-in book") << 4 << 0 << false << false << false;
        // Row 1 cannot move up, because index 0 belongs to the built-in book.
        QTest::newRow("second: not above the built-in") << 4 << 1 << true << false << true;
        QTest::newRow("middle") << 4 << 2 << true << true << true;
        QTest::newRow("last") << 4 << 3 << true << true << false;
        // With only one book besides General, it can move neither up (General is above it) nor
        // down (there is nothing below).
        QTest::newRow("only one besides the built-in") << 2 << 1 << true << false << false;
    }
    void commandsFollowTheCurrentBook() {
        QFETCH(int, books);
        QFETCH(int, row);
        QFETCH(bool, edit);
        QFETCH(bool, up);
        QFETCH(bool, down);
        TBooksFixture f;
        // The list is cut down before the form is built, taking books from the end; for example,
        // books = 2 leaves General and Alpha.
        while (f.manager.addressBookList().fBooks.size() > books)
            delete f.manager.addressBookList().fBooks.takeLast();
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        selectRow(form, row);
        QCOMPARE(DialogTest::action(form, "actEditAddressBook")->isEnabled(), edit);
        QCOMPARE(DialogTest::action(form, "actDeleteAddressBook")->isEnabled(), edit);
        QCOMPARE(DialogTest::action(form, "actMoveUp")->isEnabled(), up);
        QCOMPARE(DialogTest::action(form, "actMoveDown")->isEnabled(), down);
    }

    // Moves change the order at once but save and reload nothing until the window closes.
    void movesKeepTheListUntilClosed() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        selectRow(form, 3);
        // Gamma moves from index 3 to 2, and the current row follows it.
        DialogTest::action(form, "actMoveUp")->trigger();
        QCOMPARE(f.captions(), (QStringList{"General", "Alpha", "Gamma", "Beta"}));
        QCOMPARE(treeOf(form)->currentItem()->text(0), QStringLiteral("Gamma"));
        DialogTest::action(form, "actMoveUp")->trigger();
        QCOMPARE(f.captions(), (QStringList{"General", "Gamma", "Alpha", "Beta"}));
        // Index 1 stays below the built-in book.
        QVERIFY(!DialogTest::action(form, "actMoveUp")->isEnabled());
        // With the action disabled, neither triggering it nor calling its slot directly moves
        // Gamma above General: the slot checks the position itself.
        DialogTest::action(form, "actMoveUp")->trigger();
        QMetaObject::invokeMethod(&form, "on_actMoveUp_triggered");
        QCOMPARE(f.captions(), (QStringList{"General", "Gamma", "Alpha", "Beta"}));
        DialogTest::action(form, "actMoveDown")->trigger();
        QCOMPARE(f.captions(), (QStringList{"General", "Alpha", "Gamma", "Beta"}));
        // The form is marked changed, yet no refresh has been made and no options file has been
        // written.
        QVERIFY(form.fChanged);
        QCOMPARE(f.trees.groups, 0);
        QVERIFY(!QFile::exists(TOptBase::fDefaultFileName));

        // Close saves the new order (Beta still inactive) and reloads once: each refresh hook is
        // called exactly once.
        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Close)->click();
        QCOMPARE(f.storedCaptions(), (QStringList{"Alpha", "Gamma", "Beta (off)"}));
        QCOMPARE(f.trees.groups, 1);
        QCOMPARE(f.trees.items, 1);
    }

    // A reorder asks nothing before the list changes: the reload at Close saves the books'
    // unsaved items first, so what was renamed is in the files the reload reads.
    void reorderSavesTheItemsBeforeTheReload() {
        TBooksFixture f;
        // The fixture loads a single connection, Alpha's host, so first() is that record.
        TConnection *host = f.manager.connections().first();
        const QString storedId = host->fInternalId;
        // The comment is changed only in memory; the reload at Close must read it back from
        // alpha.xml.
        QVERIFY(host->setStoredKey(&TConnection::fComment, QStringLiteral("typed before the reorder")));
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        selectRow(form, 3);
        DialogTest::action(form, "actMoveUp")->trigger();
        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Close)->click();
        // After the reload, a lookup by the stored internal id finds the record read back from the
        // file.
        TConnection *again = f.manager.getXmlConnectionById(storedId, QStringLiteral("alpha"));
        QVERIFY(again);
        QCOMPARE(again->fComment, QStringLiteral("typed before the reorder"));
    }

    // A book still loading when a change is made in the manager (here a large one, while a
    // login pinned a certificate on one of its records already in): the load finishes first, the
    // save writes the book whole, and the reload (on the loader's thread) reads it back with the
    // certificate. Unchecking a book to change the list.
    void aBookStillLoadingIsSavedWholeBeforeTheReload() {
        TBooksFixture f;
        QList<TConnection *> many;
        // 3000 records are enough for the load to run in many slices.
        for (int i = 0; i < 3000; ++i) {
            auto *c = new TConnection;
            c->fAbId = QStringLiteral("alpha");
            c->fInternalId = QStringLiteral("c%1").arg(i);
            c->fCaption = QStringLiteral("host %1").arg(i);
            many << c;
        }
        QVERIFY(TConnectionManager::saveAddressBooksToFile(QStringLiteral("alpha"), f.path("alpha"), many, {}));
        // The saved records are freed; the manager's records come from the loader.
        qDeleteAll(many);
        TBookLoader loader(f.manager);
        loader.fSliceBudgetMs = 0; // a slice of items per turn
        loader.start();
        // One turn at a time, until the first slice is in.
        QDeadlineTimer deadline(20000);
        // Events are processed on each turn so the load can advance; the 20-second deadline keeps
        // a stalled load from hanging the test.
        while (f.connectionsOf(QStringLiteral("alpha")) == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        QVERIFY(f.connectionsOf(QStringLiteral("alpha")) > 0);
        // The load is not finished yet, so the change below meets a book that is still loading.
        QVERIFY(f.manager.isLoadingBooks());
        TConnection *first = f.manager.getXmlConnectionById(QStringLiteral("c0"), QStringLiteral("alpha"));
        QVERIFY(first);
        first->setCertificate(QByteArrayLiteral("pinned while the book loads"));

        TAddressBookListForm form(f.manager, f.trees, nullptr);
        // Checking Beta changes the list; the form first finishes the load and saves Alpha, so
        // isLoadingBooks() is false right afterwards.
        treeOf(form)->topLevelItem(2)->setCheckState(0, Qt::Checked); // Beta on
        QVERIFY(form.fChanged);
        QVERIFY(!f.manager.isLoadingBooks());
        QByteArray onDisk;
        QVERIFY(TSafeFile::read(f.path("alpha"), onDisk));
        // The certificate is on disk in base64 form, and "host 2999", the last record, shows the
        // file was written whole.
        QVERIFY(onDisk.contains(QByteArray("pinned while the book loads").toBase64()));
        QVERIFY(onDisk.contains("host 2999"));

        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Close)->click();
        // The reload runs on the loader's thread, so the test waits for that thread to finish
        // before counting.
        QVERIFY(TSyncFixture::waitFor([&] { return loader.isFinished(); }, 20000));
        // All 3000 records are back, and c0 still carries the certificate set during the first
        // load.
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 3000);
        QCOMPARE(f.manager.getXmlConnectionById(QStringLiteral("c0"), QStringLiteral("alpha"))->certificate(),
                 QByteArrayLiteral("pinned while the book loads"));
    }

    // Unchecking a book keeps it loaded until the window closes; Close, Escape and the close
    // control all reload without it.
    void deactivationReloadsOnClose_data() {
        // Each row ends the window a different way; all three must lead to the same reload.
        QTest::addColumn<QString>("how");
        QTest::newRow("Close") << "Close";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close control") << "close";
    }
    void deactivationReloadsOnClose() {
        QFETCH(QString, how);
        TBooksFixture f;
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 1);
        QWidget parent;
        parent.resize(900, 600);
        parent.show();
        TAddressBookListForm form(f.manager, f.trees, &parent);
        QTreeWidget *tree = treeOf(form);
        // The built-in book cannot be switched off.
        tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        // The built-in book stays active and fChanged stays false: the uncheck is ignored.
        QVERIFY(f.manager.addressBookList().fBooks.at(0)->fActive);
        QVERIFY(!form.fChanged);
        tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QVERIFY(form.fChanged);
        // Alpha is unchecked but still loaded: the reload waits for the window to close.
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 1);

        TModalAnswer user([how](QWidget *modal) {
            if (how == QLatin1String("Close"))
                child<QDialogButtonBox>(*modal, "buttonBox")->button(QDialogButtonBox::Close)->click();
            else if (how == QLatin1String("Escape")) // where the focus is: the list
                QTest::keyClick(child<QTreeWidget>(*modal, "treeWidget"), Qt::Key_Escape);
            else
                modal->close();
        });
        form.showModal();
        // fClassName records which window was answered, here the manager window itself.
        QCOMPARE(user.fClassName, QStringLiteral("TAddressBookListForm"));
        QVERIFY(DialogChecks::centredOver(form, parent));
        // After closing, Alpha's connection is gone, one refresh was made, and the stored list
        // marks Alpha as off.
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 0);
        QCOMPARE(f.trees.groups, 1);
        QCOMPARE(f.storedCaptions(), (QStringList{"Alpha (off)", "Beta (off)", "Gamma"}));
    }

    void closingUnchangedReloadsNothing() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        TModalAnswer user([](QWidget *modal) { modal->close(); });
        form.showModal();
        QVERIFY(user.answered());
        QVERIFY(!form.fChanged);
        // No refresh, and Alpha's connection is still loaded, because nothing was changed.
        QCOMPARE(f.trees.groups, 0);
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 1);
    }

    // New local books are named "Book #n" with the lowest free n and loaded at once.
    void addsLocalBooks() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        // "first" has no extension; the default suffix makes the file first.xml, and the book is
        // named "Book #1".
        answerAddLocal(f.dir.filePath(QStringLiteral("first")), true);
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QCOMPARE(f.captions().last(), QStringLiteral("Book #1"));
        TAddressBook *first = f.manager.addressBookList().fBooks.last();
        QCOMPARE(first->fFileName, f.dir.filePath(QStringLiteral("first.xml")));
        QVERIFY(first->fActive);
        QVERIFY(!first->fEnableOnlineSync && !first->fDefaultBook);
        QVERIFY(QFile::exists(first->fFileName));
        // A root exists for the new book, which shows it was loaded at once rather than at the
        // next reload.
        QVERIFY(f.manager.getRootByAddressBookId(first->fId));
        QCOMPARE(f.trees.groups, 1);
        QCOMPARE(treeOf(form)->topLevelItemCount(), 5);

        // An existing file that no book uses yet is taken as it is.
        TConnectionManager::createNewAddressBookFile(f.dir.filePath(QStringLiteral("other.xml")));
        // Opening a file that exists and belongs to no book takes it as it is and names the book
        // "Book #2".
        answerAddLocal(f.dir.filePath(QStringLiteral("other.xml")), false);
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QCOMPARE(f.captions().mid(4), (QStringList{"Book #1", "Book #2"}));
        // mid(3) skips Alpha, "Beta (off)" and Gamma in the stored list.
        QCOMPARE(f.storedCaptions().mid(3), (QStringList{"Book #1", "Book #2"}));

        // After the first is removed, its number is free again.
        selectRow(form, 4);
        // Armed before the delete, because the confirmation box is modal inside the trigger.
        TModalAnswer yes("QMessageBox", [](QWidget *box) {
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
        });
        DialogTest::action(form, "actDeleteAddressBook")->trigger();
        // With Book #1 removed, 1 is the lowest free number again; the new book is appended,
        // giving {"Book #2", "Book #1"}.
        answerAddLocal(f.dir.filePath(QStringLiteral("third")), true);
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QCOMPARE(f.captions().mid(4), (QStringList{"Book #2", "Book #1"}));
    }

    // A file that is already a listed book is refused, whether it is to be created or opened.
    void refusesFileOfListedBook_data() {
        QTest::addColumn<bool>("createNew");
        QTest::newRow("open existing") << false;
        QTest::newRow("create new") << true;
    }
    void refusesFileOfListedBook() {
        QFETCH(bool, createNew);
        TBooksFixture f;
        TConnection host;
        host.fAbId = QStringLiteral("beta");
        // Beta's file gets one connection, so its bytes differ from an empty book's and any
        // overwrite would be noticed.
        TConnectionManager::saveAddressBooksToFile(QStringLiteral("beta"), f.path(QStringLiteral("beta")),
                                                   {&host}, {});
        const QByteArray before = [&] {
            QFile file(f.path(QStringLiteral("beta")));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        answerAddLocal(f.path(QStringLiteral("beta")), createNew);
        // The predicate matches only a box titled "Error", so the replace confirmation that
        // answerAddLocal answers in the create-new row is not taken by this answer.
        TModalAnswer error([](QWidget *box) { box->close(); },
                           [] {
                               auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                               return box && box->windowTitle() == QLatin1String("Error");
                           });
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QVERIFY(error.answered());
        QCOMPARE(error.fTitle, QStringLiteral("Error"));
        QCOMPARE(error.fText, QStringLiteral("An address book with the same path already exists."));
        QCOMPARE(f.captions(), (QStringList{"General", "Alpha", "Beta", "Gamma"}));
        QCOMPARE(f.trees.groups, 0);
        QFile file(f.path(QStringLiteral("beta")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file's bytes are unchanged, so even the create-new path did not truncate it.
        QCOMPARE(file.readAll(), before);
    }

    void addRefusesBookFileThatCannotBeCreated() {
        // A folder where no file can be made, even by a privileged user.
        const QString path = QStringLiteral("/proc/kvz-new-book.xml");
        // Skipped on systems that have no /proc folder.
        if (!QFileInfo(QStringLiteral("/proc")).isDir())
            QSKIP("needs /proc");
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        answerAddLocal(path, true);
        TModalAnswer error([](QWidget *box) { box->close(); },
                           [] {
                               auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                               return box && box->windowTitle() == QLatin1String("Error");
                           });
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QVERIFY(error.answered());
        // Only the start is compared, because more text follows it.
        QVERIFY(error.fText.startsWith(QStringLiteral("The address book file could not be created")));
        // The list keeps four books and no refresh is made.
        QCOMPARE(f.captions().size(), 4);
        QCOMPARE(f.trees.groups, 0);
    }

    void openingAFileThatIsNoBookSaysSo() {
        TBooksFixture f;
        QFile other(f.dir.filePath(QStringLiteral("settings.xml")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // Well-formed XML that is not an address book, so opening it must fail.
        other.write("<settings><a>1</a></settings>");
        other.close();
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        answerAddLocal(other.fileName(), false);
        // Takes any message box, since only the error is expected here.
        TModalAnswer error("QMessageBox", [](QWidget *box) { box->close(); });
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QVERIFY(error.answered());
        QVERIFY(error.fText.contains(other.fileName()));
        QVERIFY(other.open(QIODevice::ReadOnly));
        // The file is left byte for byte as it was.
        QCOMPARE(other.readAll(), QByteArray("<settings><a>1</a></settings>"));
    }

    void cancelledWizardChangesNothing() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        // An empty path cancels the file dialog, which also ends the wizard.
        answerAddLocal(QString(), true);
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QCOMPARE(f.captions().size(), 4);
        QCOMPARE(f.trees.groups, 0);
    }

    void editAppliesTheEditedCopy() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        // Row 2 is Beta, which is inactive.
        selectRow(form, 2);
        TModalAnswer user("TAddressBookEditForm", [&f](QWidget *modal) {
            QVERIFY(!child<QCheckBox>(*modal, "cbActive")->isChecked());
            QCOMPARE(child<QLineEdit>(*modal, "edName")->text(), QStringLiteral("Beta"));
            QCOMPARE(child<QLineEdit>(*modal, "edLocation")->text(), f.path(QStringLiteral("beta")));
            child<QCheckBox>(*modal, "cbActive")->setChecked(true);
            auto *name = child<QLineEdit>(*modal, "edName");
            name->selectAll();
            // Leading and trailing blanks are kept in the caption as typed, not trimmed.
            QTest::keyClicks(name, QStringLiteral(" Beta 2 "));
            // Return accepts the editor.
            QTest::keyClick(name, Qt::Key_Return);
        });
        // Activating a row opens the same editor as the edit action.
        emit treeOf(form)->itemActivated(treeOf(form)->topLevelItem(2), 0);
        QVERIFY(user.answered());
        TAddressBook *beta = f.manager.getAddressBookById(QStringLiteral("beta"));
        QCOMPARE(beta->fCaption, QStringLiteral(" Beta 2 "));
        QVERIFY(beta->fActive);
        // Beta, now active, was loaded at once: its root exists.
        QVERIFY(f.manager.getRootByAddressBookId(QStringLiteral("beta")));
        QCOMPARE(treeOf(form)->currentItem()->text(0), QStringLiteral(" Beta 2 "));
        QCOMPARE(f.storedCaptions(), (QStringList{"Alpha", " Beta 2 ", "Gamma"}));
        QCOMPARE(f.trees.groups, 1);

        // The built-in book is not edited.
        selectRow(form, 0);
        TModalAnswer nobody([](QWidget *modal) { modal->close(); });
        QMetaObject::invokeMethod(&form, "on_actEditAddressBook_triggered");
        QVERIFY(!nobody.answered());
    }

    void deleteAsksAndKeepsTheFile() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        selectRow(form, 1);
        // Return presses the default button, which is No, so nothing is removed.
        TModalAnswer no("QMessageBox", [](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
        DialogTest::action(form, "actDeleteAddressBook")->trigger();
        QCOMPARE(no.fTitle, QStringLiteral("Attention"));
        QCOMPARE(no.fText, QStringLiteral("Are you sure you want to remove \"Alpha\" from the list?"));
        QCOMPARE(no.fDefault, QMessageBox::No);
        QCOMPARE(f.captions().size(), 4);

        TModalAnswer yes("QMessageBox", [](QWidget *box) {
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
        });
        DialogTest::action(form, "actDeleteAddressBook")->trigger();
        QCOMPARE(f.captions(), (QStringList{"General", "Beta", "Gamma"}));
        QCOMPARE(f.connectionsOf(QStringLiteral("alpha")), 0);
        // Alpha is removed from the list and its connections are unloaded, but its file stays on
        // disk.
        QVERIFY(QFile::exists(f.path(QStringLiteral("alpha"))));
        QCOMPARE(f.storedCaptions(), (QStringList{"Beta (off)", "Gamma"}));
    }

    // Items changed since their last save are written before the list changes; when that fails
    // the user chooses between stopping and going on without them.
    void unsavedItemsAreSavedOrAskedFor_data() {
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("goOn");
        // Without a save failure, no question is asked and the delete goes on.
        QTest::newRow("saved first") << false << true;
        QTest::newRow("save fails, user stops") << true << false;
        QTest::newRow("save fails, user goes on") << true << true;
    }
    void unsavedItemsAreSavedOrAskedFor() {
        QFETCH(bool, saveFails);
        QFETCH(bool, goOn);
        TBooksFixture f;
        TConnection *host = f.manager.connections().first();
        host->fCaption = QStringLiteral("renamed");
        // The caption is changed in memory and Alpha is marked changed, so a save is due before
        // the list changes.
        f.manager.markBookChanged(QStringLiteral("alpha"));
        if (saveFails) {
            // The file's folder cannot be made: a plain file has its name.
            QFile blocker(f.dir.filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            f.manager.getAddressBookById(QStringLiteral("alpha"))->fFileName =
                f.dir.filePath("blocker/alpha.xml");
        }
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        // Row 3 is Gamma, the book being removed.
        selectRow(form, 3);
        TModalAnswer sure("QMessageBox", [](QWidget *box) {
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
        });
        // Matched by the start of its text, to tell the unsaved-changes question apart from the
        // delete confirmation.
        TModalAnswer unsaved(
            [goOn](QWidget *box) {
                qobject_cast<QMessageBox *>(box)->button(goOn ? QMessageBox::Yes : QMessageBox::No)->click();
            },
            [] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box && box->text().startsWith(QStringLiteral("Changes to the address books"));
            });
        DialogTest::action(form, "actDeleteAddressBook")->trigger();
        QVERIFY(sure.answered());
        // The question appears only when the save failed, and its default button is No.
        QCOMPARE(unsaved.answered(), saveFails);
        if (saveFails)
            QCOMPARE(unsaved.fDefault, QMessageBox::No);
        // Gamma is still listed only when the user stopped.
        QCOMPARE(f.captions().contains(QStringLiteral("Gamma")), !goOn);
        // After a successful save, Alpha's file holds the renamed connection.
        if (!saveFails) {
            QList<TConnection *> connections;
            QList<TGroup *> groups;
            QVERIFY(TConnectionManager::loadAddressBooksFromFile(QStringLiteral("alpha"), f.path("alpha"),
                                                                 connections, groups));
            QCOMPARE(connections.size(), 1);
            QCOMPARE(connections.first()->fCaption, QStringLiteral("renamed"));
            qDeleteAll(connections);
        }
    }

    void remoteAddWithoutServerChangesNothing() {
        TBooksFixture f;
        TAddressBookListForm form(f.manager, f.trees, nullptr);
        TModalAnswer user("TAddressBookAddForm", [](QWidget *modal) {
            auto *wizard = qobject_cast<QWizard *>(modal);
            child<QRadioButton>(*wizard, "rbKindRemote")->setChecked(true);
            wizard->button(QWizard::NextButton)->click();
            // Finish with no server and nothing ticked: no book is added, there is no refresh, and
            // no options file is written.
            wizard->button(QWizard::FinishButton)->click();
        });
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QCOMPARE(f.captions().size(), 4);
        QCOMPARE(f.trees.groups, 0);
        QVERIFY(!QFile::exists(TOptBase::fDefaultFileName));
    }

    // Ticked server books become synchronised books with their own file, are no longer skipped,
    // and their content is asked for.
    void remoteAddTakesServerBooks() {
        TSyncFixture f;
        // Nobody answers the offer here.
        f.context->fHooks.offerNewBooks = {};
        f.server.addBook(QStringLiteral("office"), QStringLiteral("Office"));
        f.server.addBook(QStringLiteral("lab"), QStringLiteral("Lab"));
        // The lab book has one connection on the server, which the content request must bring in.
        f.server.addConnection(QStringLiteral("lab"), QStringLiteral("c1"), QStringLiteral("lab host"));
        // lab is put on the skip list first; taking it must remove it from that list.
        TConnectionManager::addToSkipList(QStringLiteral("lab"));
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        // Waits up to 20000 ms until the record holds both server books.
        QVERIFY(TSyncFixture::waitFor([&] { return f.record->fABList.fAddressBooks.size() == 2; }, 20000));

        // Trees of its own, since this fixture provides none.
        TCountingTrees trees;
        TAddressBookListForm form(f.manager, trees, nullptr);
        TModalAnswer user("TAddressBookAddForm", [](QWidget *modal) {
            auto *wizard = qobject_cast<QWizard *>(modal);
            child<QRadioButton>(*wizard, "rbKindRemote")->setChecked(true);
            wizard->button(QWizard::NextButton)->click();
            auto *books = child<QTreeWidget>(*wizard, "treeWidget");
            books->topLevelItem(0)->setCheckState(0, Qt::Checked); // "Lab", first A to Z
            wizard->button(QWizard::FinishButton)->click();
        });
        DialogTest::action(form, "actAddAddressBook")->trigger();
        QVERIFY(user.answered());
        TAddressBook *lab = f.manager.getAddressBookById(QStringLiteral("lab"));
        QVERIFY(lab);
        QCOMPARE(lab->fCaption, QStringLiteral("Lab"));
        QVERIFY(lab->fActive && lab->fEnableOnlineSync && !lab->fDefaultBook);
        QCOMPARE(lab->fServerConnectId, f.record->fId);
        // The file goes under address_books/ as ab_sync_<id>.xml; for lab that is ab_sync_lab.xml.
        QCOMPARE(lab->fFileName,
                 QDir(f.dir.path()).filePath(QStringLiteral("address_books/ab_sync_lab.xml")));
        QVERIFY(QFile::exists(lab->fFileName));
        // Office, left unticked, is not added.
        QVERIFY(!f.manager.getAddressBookById(QStringLiteral("office")));
        QVERIFY(!TConnectionManager::isInSkipList(QStringLiteral("lab")));
        QCOMPARE(trees.groups, 1);
        QVERIFY(f.serverGot(0, StandInSync::ContentRequest));
        // The content arrives and fills the book.
        QVERIFY(TSyncFixture::waitFor([&] { return f.manager.connections().size() == 1; }, 20000));
        QCOMPARE(f.manager.connections().first()->fCaption, QStringLiteral("lab host"));
    }

    // ---- book editor ----

    void editorRoundTrip_data() {
        // Blank or empty captions disable OK; blanks around a name are kept.
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "Office" << true << true;
        QTest::newRow("inactive") << "Office" << false << true;
        QTest::newRow("blanks around kept") << "  Office  " << true << true;
        QTest::newRow("blank") << "   " << true << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void editorRoundTrip() {
        QFETCH(QString, caption);
        QFETCH(bool, active);
        QFETCH(bool, ok);
        TBooksFixture f;
        TAddressBook *beta = f.manager.getAddressBookById(QStringLiteral("beta"));
        beta->fCaption = caption;
        beta->fActive = active;
        beta->fEnableOnlineSync = true;
        beta->fServerConnectId = QStringLiteral("server-1");
        // The editor gets Beta and the whole list, which its location check compares against.
        TAddressBookEditForm editor(beta, nullptr, &f.manager.addressBookList());
        QCOMPARE(editor.windowTitle(), QStringLiteral("Edit address book"));
        QCOMPARE(editor.size(), QSize(406, 439));
        QVERIFY(child<QTabWidget>(editor, "tabWidget")->tabBarAutoHide());
        QCOMPARE(child<QTabWidget>(editor, "tabWidget")->tabText(0), QStringLiteral("General"));
        QCOMPARE(DialogTest::okButton(editor)->isEnabled(), ok);
        // Rows whose OK button is disabled end here.
        if (!ok)
            return;
        TModalAnswer user([](QWidget *modal) { DialogTest::okButton(*modal)->click(); });
        QCOMPARE(editor.exec(), int(QDialog::Accepted));
        // fBook is the editor's own copy; fields the dialog does not show, such as the sync
        // settings, are carried over.
        const TAddressBook &copy = editor.fBook;
        QCOMPARE(copy.fId, QStringLiteral("beta"));
        QCOMPARE(copy.fCaption, caption);
        QCOMPARE(copy.fActive, active);
        QCOMPARE(copy.fFileName, f.path(QStringLiteral("beta")));
        QVERIFY(copy.fEnableOnlineSync);
        QCOMPARE(copy.fServerConnectId, QStringLiteral("server-1"));
    }

    void editorChecksTheLocation_data() {
        QTest::addColumn<QString>("location"); // "%1" stands for the temporary folder
        QTest::addColumn<bool>("ok");
        QTest::newRow("own file") << "%1/beta.xml" << true;
        QTest::newRow("missing file") << "%1/elsewhere.xml" << true;
        // Another book's file is refused even when spelled with "./".
        QTest::newRow("another book's file") << "%1/alpha.xml" << false;
        QTest::newRow("another book's file, other spelling") << "%1/./alpha.xml" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "beta.xml" << false;
        QTest::newRow("a folder") << "%1" << false;
    }
    void editorChecksTheLocation() {
        QFETCH(QString, location);
        QFETCH(bool, ok);
        TBooksFixture f;
        TAddressBook *beta = f.manager.getAddressBookById(QStringLiteral("beta"));
        TAddressBookEditForm editor(beta, nullptr, &f.manager.addressBookList());
        auto *edit = child<QLineEdit>(editor, "edLocation");
        // Rows without "%1" are used as they are, for example the relative "beta.xml" and the
        // empty string.
        edit->setText(location.contains(QLatin1String("%1")) ? location.arg(f.dir.path()) : location);
        QCOMPARE(DialogTest::okButton(editor)->isEnabled(), ok);
        // isVisibleTo(&editor) is used because the editor is not shown; the problem label appears
        // exactly when OK is disabled.
        QCOMPARE(child<QLabel>(editor, "lbProblem")->isVisibleTo(&editor), !ok);
    }

    void editorBrowsesForExistingFile() {
        TBooksFixture f;
        TAddressBook *beta = f.manager.getAddressBookById(QStringLiteral("beta"));
        TAddressBookEditForm editor(beta, nullptr, &f.manager.addressBookList());
        const QString other = f.dir.filePath(QStringLiteral("moved.xml"));
        TConnectionManager::createNewAddressBookFile(other);
        // Starts as AnyFile, so reading ExistingFile afterwards shows the dialog's own mode was
        // read.
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QStringList filters;
        QString opensIn;
        TModalAnswer files("QFileDialog", [&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            mode = dialog->fileMode();
            filters = dialog->nameFilters();
            opensIn = dialog->directory().absolutePath();
            DialogTest::enterFileName(*dialog, other);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        child<QPushButton>(editor, "btnBrowse")->click();
        QVERIFY(files.answered());
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QCOMPARE(filters, QStringList{QStringLiteral("XML (*.xml)")});
        // Where the book's file lies now, not the folder the program was started from.
        QCOMPARE(opensIn, QFileInfo(beta->fFileName).absolutePath());
        QCOMPARE(child<QLineEdit>(editor, "edLocation")->text(), other);
        DialogTest::okButton(editor)->click();
        // OK copies the browsed location into the copy in fBook.
        QCOMPARE(editor.fBook.fFileName, other);
    }

    // Each row from DialogTest gives a key and the dialog result that key is expected to produce.
    void editorEndsOncePerKey_data() { DialogTest::keyRows(); }
    void editorEndsOncePerKey() {
        QFETCH(int, key);
        QFETCH(int, result);
        TBooksFixture f;
        TAddressBookEditForm editor(f.manager.getAddressBookById(QStringLiteral("beta")), nullptr);
        DialogTest::checkEndsOnce(editor, "edName", key, result);
    }
};

QTEST_MAIN(TestAddressBookListForm)
#include "tst_addressbooklistform.moc"
