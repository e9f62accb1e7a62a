// labels: gui peer
// The add-address-book wizard: which page follows which, the file dialog behind Finish for a
// local book, and the books a signed-in stand-in sync server offers for a remote one.
#include "../sync/syncfixture.h"
#include "addressbook_ui/dialogs/addressbookaddform.h"
#include "dialogchecks.h"
#include "dialogtest.h"
#include "modalanswer.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtTest>

namespace {

using DialogTest::child;

// Returns the first-column text of each top-level row in tree order, so one QCOMPARE checks both
// which books are offered and how they are sorted.
QStringList rows(QTreeWidget *tree) {
    QStringList result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << tree->topLevelItem(i)->text(0);
    return result;
}

// What the file dialog looked like when it opened.
struct TFileDialogSeen {
    // Filled in by the file-dialog answer while that dialog is up, and compared only after
    // wizard.exec() returns, when the dialog no longer exists; QVERIFY(files.answered()) makes
    // sure these starting values were overwritten.
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    // The text in the dialog's name field, read from its line edit named fileNameEdit.
    QString proposedName;
    QStringList nameFilters;
    QString defaultSuffix;
    QString windowTitle;
    // Kept as an absolute path, so the comparison with documentsFolder() does not depend on how
    // either path is spelled.
    QString directory;
};

// The user's documents folder, where the file dialogs for books open (the home folder when
// there is none).
QString documentsFolder() {
    // The documents location is used only if that folder exists; with no such folder, the expected
    // start directory is QDir::homePath().
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

// Each private slot is one test; QTEST_MAIN runs them in declaration order, with initTestCase
// first and the _data slots feeding their rows.
class TestAddressBookAddForm : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;

private slots:
    void initTestCase() {
        // Test mode keeps QStandardPaths away from the user's real locations; it is set here,
        // before any wizard is built.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(fDir.isValid());
    }

    // Each row says which kind radio button is checked and which page Next must lead to: local
    // goes to 20 ("Address book container") and remote goes to 30 ("Available address books").
    void pagesFollowTheKind_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<int>("second");
        QTest::newRow("local") << false << 20;
        QTest::newRow("remote") << true << 30;
    }
    void pagesFollowTheKind() {
        QFETCH(bool, remote);
        QFETCH(int, second);
        TAddressBookAddForm wizard;
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add new address book"));
        QCOMPARE(wizard.size(), QSize(575, 428));
        // Page ids and titles are fixed, so each row can name the page it expects by its number.
        QCOMPARE(wizard.pageIds(), (QList<int>{10, 20, 30}));
        QCOMPARE(wizard.page(10)->title(), QStringLiteral("Address book kind"));
        QCOMPARE(wizard.page(20)->title(), QStringLiteral("Address book container"));
        QCOMPARE(wizard.page(30)->title(), QStringLiteral("Available address books"));
        // A wizard that is never shown has no current page (currentId is -1) until restart() puts
        // it on the start page.
        wizard.restart();
        QCOMPARE(wizard.currentId(), 10);
        QVERIFY(child<QRadioButton>(wizard, "rbKindLocal")->isChecked());
        QVERIFY(child<QRadioButton>(wizard, "rbNewAb")->isChecked());
        child<QRadioButton>(wizard, remote ? "rbKindRemote" : "rbKindLocal")->setChecked(true);
        // nextId() follows the kind radio alone; for example, the remote row expects 30.
        QCOMPARE(wizard.nextId(), second);
        wizard.next();
        QCOMPARE(wizard.currentId(), second);
        // Both second pages are final pages: nextId() is -1, so Finish is the only way forward
        // from either of them.
        QCOMPARE(wizard.nextId(), -1);
        wizard.back();
        // After going back and flipping the kind, the branch flips too, which shows that nextId()
        // reads the radio on each call and does not keep the first choice.
        child<QRadioButton>(wizard, remote ? "rbKindLocal" : "rbKindRemote")->setChecked(true);
        QCOMPARE(wizard.nextId(), remote ? 20 : 30);
    }

    // Every page over a parent: placed over its centre, every text shown whole.
    void pagesShowTextsWholeOverParent() {
        QWidget parent;
        parent.resize(760, 560); // within the offscreen screen, so nothing is pushed back onto it
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        TAddressBookAddForm wizard(&parent);
        QList<int> seen;
        QStringList clipped;
        bool centred = false;
        // The checks run inside the answer, while exec() shows the wizard modally, because clipped
        // text and placement can only be measured on a window that is shown and laid out.
        TModalAnswer check([&](QWidget *modal) {
            auto *w = qobject_cast<QWizard *>(modal);
            // A QVERIFY here would only return from the lambda and skip the reject below, leaving
            // exec() waiting; a warning lets the remaining checks run.
            if (!QTest::qWaitForWindowExposed(w))
                qWarning("window not exposed");
            centred = DialogChecks::centredOver(*w, parent);
            const auto pageChecked = [&] {
                seen << w->currentId();
                clipped << DialogChecks::clippedTexts(*w);
            };
            // Visits page 10, then page 20 through the default local kind, back, then page 30
            // through the remote kind, so seen must end as {10, 20, 30}.
            pageChecked();
            // Clicking the button, rather than calling next(), goes through the same signal a
            // user's click does.
            w->button(QWizard::NextButton)->click();
            pageChecked();
            w->back();
            child<QRadioButton>(*w, "rbKindRemote")->setChecked(true);
            w->button(QWizard::NextButton)->click();
            pageChecked();
            w->reject();
        });
        wizard.exec();
        QVERIFY(centred);
        // clipped gathers the texts from all three pages, so an empty list means no page clipped
        // anything.
        QCOMPARE(clipped, QStringList());
        QCOMPARE(seen, (QList<int>{10, 20, 30}));
    }

    // Finish on page 20 asks for the file; only a chosen file ends the wizard.
    void localBookFileDialog_data() {
        QTest::addColumn<bool>("createNew");
        // Rows with an empty typed name cancel the file dialog and expect the wizard to stay open
        // on page 20.
        QTest::addColumn<QString>("typed"); // empty: the user cancels the file dialog
        QTest::addColumn<QString>("path");  // relative to the temporary folder
        // Only "office" is typed, and the dialog's default suffix "xml" turns it into office.xml.
        QTest::newRow("new, suffix added") << true << "office"
                                           << "office.xml";
        QTest::newRow("new, suffix given") << true << "home.xml"
                                           << "home.xml";
        QTest::newRow("new, cancelled") << true << ""
                                        << "";
        QTest::newRow("existing") << false << "existing.xml"
                                  << "existing.xml";
        QTest::newRow("existing, cancelled") << false << ""
                                             << "";
    }
    void localBookFileDialog() {
        QFETCH(bool, createNew);
        QFETCH(QString, typed);
        QFETCH(QString, path);
        // Written again for every row (WriteOnly truncates), so the open rows have a real file
        // that ExistingFile mode accepts.
        QFile existing(fDir.filePath(QStringLiteral("existing.xml")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();

        TAddressBookAddForm wizard;
        TFileDialogSeen seen;
        int pageAfterFinish = 0;
        bool openAfterFinish = false;
        const QString dir = fDir.path();
        // Matched by class name, so this answer catches only the wizard and leaves the nested
        // QFileDialog to the inner answer.
        TModalAnswer user("TAddressBookAddForm", [&](QWidget *modal) {
            auto *w = qobject_cast<QWizard *>(modal);
            // The wizard starts on page 10 with the local kind checked, so Next leads to page 20,
            // where the new-or-open choice is made.
            w->button(QWizard::NextButton)->click();
            child<QRadioButton>(*w, createNew ? "rbNewAb" : "rbOpenAb")->setChecked(true);
            // Armed before Finish, because the file dialog opens modally inside the Finish click,
            // and that click returns only once the dialog is closed.
            TModalAnswer files("QFileDialog", [&](QWidget *fileModal) {
                auto *dialog = qobject_cast<QFileDialog *>(fileModal);
                seen.acceptMode = dialog->acceptMode();
                seen.fileMode = dialog->fileMode();
                seen.proposedName = child<QLineEdit>(*dialog, "fileNameEdit")->text();
                seen.nameFilters = dialog->nameFilters();
                seen.defaultSuffix = dialog->defaultSuffix();
                seen.windowTitle = dialog->windowTitle();
                seen.directory = dialog->directory().absolutePath();
                if (typed.isEmpty()) {
                    dialog->reject();
                    return;
                }
                // A full path is typed, so the chosen file does not depend on the directory the
                // dialog starts in.
                DialogTest::enterFileName(*dialog, dir + QLatin1Char('/') + typed);
                // The meta-object system calls the accept slot by name, whatever its C++ access
                // is.
                QMetaObject::invokeMethod(dialog, "accept");
            });
            w->button(QWizard::FinishButton)->click();
            QVERIFY(files.answered());
            // Recorded inside the answer: in the cancelled rows the wizard is rejected right
            // below, and afterwards there would be nothing left to look at.
            pageAfterFinish = w->currentId();
            // The wizard is still visible only when the file dialog was cancelled; rejecting it
            // here lets exec() return.
            openAfterFinish = w->isVisible();
            if (openAfterFinish)
                w->reject();
        });
        const int result = wizard.exec();
        QVERIFY(user.answered());
        // Finish leaves the wizard on page 20 whether the file was chosen or not, because the file
        // dialog opens from that page.
        QCOMPARE(pageAfterFinish, 20);
        QCOMPARE(seen.acceptMode, createNew ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        QCOMPARE(seen.fileMode, createNew ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // A name is proposed only when saving a new book; the open mode leaves the field empty.
        QCOMPARE(seen.proposedName, createNew ? QStringLiteral("address-book") : QString());
        QCOMPARE(seen.nameFilters, QStringList{QStringLiteral("XML (*.xml)")});
        QCOMPARE(seen.defaultSuffix, QStringLiteral("xml"));
        // Not the folder the program was started from.
        QCOMPARE(seen.directory, QDir(documentsFolder()).absolutePath());
        if (path.isEmpty()) {
            QVERIFY(openAfterFinish);
            // The result is Rejected because the answer rejected the wizard that the cancelled
            // file dialog left open.
            QCOMPARE(result, int(QDialog::Rejected));
            return;
        }
        QVERIFY(!openAfterFinish);
        QCOMPARE(result, int(QDialog::Accepted));
        const TAddressBookParams params = wizard.params();
        // fDir.filePath(path) is the full expected path; for example, typing "office" gives
        // "<temporary folder>/office.xml".
        QCOMPARE(params.fPath, fDir.filePath(path));
        QCOMPARE(params.fCreateNew, createNew);
        QVERIFY(!params.fRemote);
        QVERIFY(params.fBookIds.isEmpty());
    }

    void remoteWithoutServerOffersNothing() {
        TConnectionManager manager;
        // The wizard reads the connection manager through this global; this manager has no
        // signed-in server, so page 30 has nothing to list.
        GlobalViewer::ConnectionManager = &manager;
        TAddressBookAddForm wizard;
        TModalAnswer user([](QWidget *modal) {
            auto *w = qobject_cast<QWizard *>(modal);
            child<QRadioButton>(*w, "rbKindRemote")->setChecked(true);
            w->button(QWizard::NextButton)->click();
            // Remote goes straight from page 10 to 30, skipping the container page.
            QCOMPARE(w->currentId(), 30);
            QCOMPARE(child<QTreeWidget>(*w, "treeWidget")->topLevelItemCount(), 0);
            // With no rows, the lbNoBooks label is shown and carries a non-empty explanation.
            QVERIFY(child<QLabel>(*w, "lbNoBooks")->isVisible());
            QVERIFY(!child<QLabel>(*w, "lbNoBooks")->text().isEmpty());
            // Finish is accepted even with nothing ticked: the answer is remote, with no book ids
            // and no path.
            w->button(QWizard::FinishButton)->click();
        });
        QCOMPARE(wizard.exec(), int(QDialog::Accepted));
        const TAddressBookParams params = wizard.params();
        QVERIFY(params.fRemote);
        QVERIFY(params.fBookIds.isEmpty());
        QVERIFY(params.fPath.isEmpty());
        // Cleared so that later tests do not reach this local manager, which is destroyed when the
        // function returns.
        GlobalViewer::ConnectionManager = nullptr;
    }

    // The books of the signed-in server that are not local yet, A to Z, none ticked; the ticked
    // ones are the answer.
    void remoteOffersServerBooks() {
        TSyncFixture f;
        f.context->fHooks.offerNewBooks = {}; // nobody answers the offer here
        // Four books on the server; "home" is also made a local synchronised book below, so the
        // wizard must leave it out.
        f.server.addBook(QStringLiteral("zulu"), QStringLiteral("zulu"), QStringLiteral("last"));
        f.server.addBook(QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("the office"));
        f.server.addBook(QStringLiteral("lab"), QStringLiteral("lab"));
        f.server.addBook(QStringLiteral("home"), QStringLiteral("Home"));
        f.addSyncBook(QStringLiteral("home"));
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        // Waits up to 20000 ms until the signed-in record holds all four server books, so the
        // wizard built next sees the complete list.
        QVERIFY(TSyncFixture::waitFor([&] { return f.record->fABList.fAddressBooks.size() == 4; }, 20000));

        // The tree is filled when the wizard is constructed, so it can be inspected before exec().
        TAddressBookAddForm wizard;
        auto *tree = child<QTreeWidget>(wizard, "treeWidget");
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Description"));
        // The order is A to Z regardless of case: "lab" comes before "Office", although a
        // case-sensitive sort would put the capital 'O' first.
        QCOMPARE(rows(tree), (QStringList{"lab", "Office", "zulu"}));
        QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("the office"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QCOMPARE(tree->topLevelItem(i)->checkState(0), Qt::Unchecked);
            QVERIFY(!(tree->topLevelItem(i)->flags() & Qt::ItemIsEditable));
        }
        // isVisibleTo(&wizard) is used because the wizard itself is not shown; the label is hidden
        // whenever books are listed.
        QVERIFY(!child<QLabel>(wizard, "lbNoBooks")->isVisibleTo(&wizard));

        TModalAnswer user([](QWidget *modal) {
            auto *w = qobject_cast<QWizard *>(modal);
            child<QRadioButton>(*w, "rbKindRemote")->setChecked(true);
            w->button(QWizard::NextButton)->click();
            auto *books = child<QTreeWidget>(*w, "treeWidget");
            // Ticked out of order (zulu, then lab), yet the answer is {"lab", "zulu"}: the ids
            // follow tree order, not the order of ticking.
            books->topLevelItem(2)->setCheckState(0, Qt::Checked);
            books->topLevelItem(0)->setCheckState(0, Qt::Checked);
            w->button(QWizard::FinishButton)->click();
        });
        QCOMPARE(wizard.exec(), int(QDialog::Accepted));
        const TAddressBookParams params = wizard.params();
        QVERIFY(params.fRemote);
        QCOMPARE(params.fBookIds, (QStringList{"lab", "zulu"}));
        QVERIFY(params.fPath.isEmpty());
    }
};

QTEST_MAIN(TestAddressBookAddForm)
#include "tst_addressbookaddform.moc"
