// labels: gui
// The new-books dialog and the boxes of the sync context, as the user meets them.
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/records/myabentity.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncprompts.h"
#include "sync/dialogs/syncservernewlistform.h"
#include "englishtranslation.h"
#include "testcerts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Adds one book per caption, with id "id-" plus the lowercased caption and description "about "
// plus the caption. "Alpha" becomes "id-alpha", and "Local" becomes "id-local", which matches the
// book initTestCase puts in the manager.
void offered(TMyABList &list, const QStringList &captions) {
    for (const QString &caption : captions) {
        auto *book = new TMyABEntity;
        book->fId = QStringLiteral("id-") + caption.toLower();
        book->fCaption = caption;
        book->fDescription = QStringLiteral("about ") + caption;
        list.fAddressBooks.append(book);
    }
}

// Looks the tree up by object name, so renaming the widget in the form breaks every test that uses
// this.
QTreeWidget *treeOf(QDialog &dialog) {
    return dialog.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
}

} // namespace

class TestSyncDialogs : public QObject {
    Q_OBJECT

    TConnectionManager manager;

private slots:
    // Points the global manager at this test's member before any test runs. It holds one book,
    // "id-local", so the form can find an offered book that is already present locally.
    void initTestCase() {
        GlobalViewer::ConnectionManager = &manager;
        TAddressBookList list;
        auto *local = new TAddressBook;
        local->fId = QStringLiteral("id-local");
        list.fBooks.append(local);
        manager.setAddressBookList(list);
    }
    // Clears the global pointer so it does not outlive the member manager, which is destroyed with
    // this object.
    void cleanupTestCase() { GlobalViewer::ConnectionManager = nullptr; }

    // Offers four books, one of them already local, and expects three rows. Each row is checked,
    // not editable, and shows its description in column 1.
    void listsNewBooksSortedAndChecked() {
        TSyncServerNewListForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Address book list"));
        QCOMPARE(form.size(), QSize(453, 584));
        TMyABList list;
        offered(list, {QStringLiteral("beta"), QStringLiteral("Local"), QStringLiteral("Alpha"), QStringLiteral("gamma")});
        form.fillABList(list);
        QTreeWidget *tree = treeOf(form);
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Description"));
        QStringList rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            rows << item->text(0);
            QCOMPARE(item->checkState(0), Qt::Checked);
            QVERIFY(!(item->flags() & Qt::ItemIsEditable));
            QCOMPARE(item->text(1), QStringLiteral("about ") + item->text(0));
        }
        // Sorted by caption whatever the letter case; the book present locally is not offered.
        QCOMPARE(rows, (QStringList{"Alpha", "beta", "gamma"}));
        // fillABList sorts the caller's list in place: "beta" was offered first, but "Alpha" now
        // leads.
        QCOMPARE(list.fAddressBooks.first()->fCaption, QStringLiteral("Alpha"));
        // With short captions, the name column keeps its width of 150.
        QCOMPARE(tree->columnWidth(0), 150);

        // A long name is shown whole, not elided at the default width.
        const QString longName = QStringLiteral("Branch office Berlin, second building, ground floor");
        TMyABList longList;
        offered(longList, {longName});
        // Refilling the same form with one long caption widens the column past the caption's drawn
        // width.
        form.fillABList(longList);
        QVERIFY(tree->columnWidth(0) > tree->fontMetrics().horizontalAdvance(longName));
    }

    // Each row gives a way to close the dialog, then the exec result and the ids it must return.
    // Add returns 1 and Skip checked returns 100, each with the checked ids. Cancel and Escape
    // return 0 with no ids. The ids come in caption order, alpha before beta, though beta was
    // offered first.
    void endsWithResultAndCheckedIds_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("uncheckAll");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{"id-alpha", "id-beta"};
        QTest::newRow("Add") << "Add" << false << 1 << all;
        QTest::newRow("Add, nothing checked") << "Add" << true << 1 << QStringList();
        QTest::newRow("Skip checked") << "Skip checked" << false << 100 << all;
        QTest::newRow("Skip, nothing checked") << "Skip checked" << true << 100 << QStringList();
        QTest::newRow("Cancel") << "Cancel" << false << 0 << QStringList();
        QTest::newRow("Escape") << "Escape" << false << 0 << QStringList();
    }
    void endsWithResultAndCheckedIds() {
        QFETCH(QString, button);
        QFETCH(bool, uncheckAll);
        QFETCH(int, result);
        QFETCH(QStringList, ids);
        TSyncServerNewListForm form;
        TMyABList list;
        offered(list, {QStringLiteral("beta"), QStringLiteral("Alpha")});
        form.fillABList(list);
        if (uncheckAll) {
            QTreeWidget *tree = treeOf(form);
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        }
        // The click is queued with a zero-delay timer so it runs inside the event loop that exec
        // starts. A click made before exec would close the dialog too early, and exec would then
        // wait with no input.
        QTimer::singleShot(0, &form, [&] {
            if (button == QLatin1String("Escape")) {
                QTest::keyClick(&form, Qt::Key_Escape);
                return;
            }
            // Clicks every button whose text equals the row's, so each text must belong to one
            // button only.
            for (QAbstractButton *b : form.findChild<QDialogButtonBox *>()->buttons()) {
                if (b->text() == button)
                    b->click();
            }
        });
        QCOMPARE(form.exec(), result);
        QCOMPARE(form.params().fBookIds, ids);
    }

    void offerIsWordedForTheNumberOfBooks_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString question = QStringLiteral(" to you on the server. What would you like to do?");
        QTest::newRow("one") << 1 << QStringLiteral("A new address book is available")
                             << QStringLiteral("A new synced address book is available") + question;
        QTest::newRow("two") << 2 << QStringLiteral("2 new address books are available")
                             << QStringLiteral("2 new synced address books are available") + question;
    }
    void offerIsWordedForTheNumberOfBooks() {
        QFETCH(int, count);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The expected texts come from the English translation, so the test first checks that it
        // loaded.
        TEnglishTranslation english;
        QVERIFY(english.loaded());
        // The box has no parent; QScopedPointer deletes it when the test ends.
        QScopedPointer<QMessageBox> offer(TSyncPrompts::makeOfferBox(nullptr, count));
        QCOMPARE(offer->windowTitle(), title);
        QCOMPARE(offer->text(), text);
    }

    void boxesCarryTheirTextsAndDefaults() {
        QScopedPointer<QMessageBox> offer(TSyncPrompts::makeOfferBox(nullptr, 1));
        QCOMPARE(offer->icon(), QMessageBox::Question);
        QCOMPARE(offer->button(QMessageBox::Yes)->text(), QStringLiteral("Show address book list"));
        QCOMPARE(offer->button(QMessageBox::No)->text(), QStringLiteral("Skip"));
        QCOMPARE(offer->defaultButton(), offer->button(QMessageBox::Yes));

        // Two separate self-signed certificates give the cached and presented keys different
        // fingerprints, so each paragraph can be told apart.
        const TestCert pinned = TestCerts::makeSelfSigned(QStringLiteral("pinned"));
        const TestCert presented = TestCerts::makeSelfSigned(QStringLiteral("presented"));
        TChangedCertificate change;
        // The angle brackets in the caption test that it is shown as text rather than read as
        // markup.
        change.caption = QStringLiteral("Office <sync>");
        change.address = QStringLiteral("sync.example:5666");
        change.pinned = pinned.certificatePem;
        change.presented = presented.certificatePem;
        QScopedPointer<QMessageBox> certificate(TSyncPrompts::makeCertificateBox(nullptr, change));
        QCOMPARE(certificate->windowTitle(), QStringLiteral("Security alert"));
        QCOMPARE(certificate->text(), QStringLiteral("Certificate warning. Potential security breach."));
        // The detailed text carries only the presented certificate's SHA-1 digest, written in hex.
        QCOMPARE(certificate->detailedText(),
                 QStringLiteral("Fingerprint SHA-1: ") +
                     QString::fromLatin1(presented.certificate.digest(QCryptographicHash::Sha1).toHex()));
        // The server and both keys first, then the five paragraphs that end in the question.
        const QStringList paragraphs = certificate->informativeText().split(QStringLiteral("\n\n"));
        // Splitting on blank lines gives the three lines for the server and keys, plus five
        // explanatory paragraphs: eight in all.
        QCOMPARE(paragraphs.size(), 3 + 5);
        QCOMPARE(paragraphs.at(0), QStringLiteral("Server: Office <sync> (sync.example:5666)"));
        QCOMPARE(paragraphs.at(1),
                 QStringLiteral("Cached key (SHA-256):\n") + TestCerts::shownFingerprint(pinned));
        QCOMPARE(paragraphs.at(2),
                 QStringLiteral("Presented key (SHA-256):\n") + TestCerts::shownFingerprint(presented));
        QVERIFY(paragraphs.at(3).startsWith(QStringLiteral("The server's key does not match")));
        QCOMPARE(paragraphs.last(), QStringLiteral("Save the new key?"));
        // A caption is shown as typed, never as markup.
        auto *informative = certificate->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        // Cancel is the default button, so pressing Enter neither saves nor rejects the new key.
        QCOMPARE(certificate->defaultButton(), certificate->button(QMessageBox::Cancel));
        QVERIFY(certificate->button(QMessageBox::Yes) && certificate->button(QMessageBox::No));

        // A cached value that is no certificate at all still gets its line.
        change.pinned = "not a certificate";
        QScopedPointer<QMessageBox> unreadable(TSyncPrompts::makeCertificateBox(nullptr, change));
        QCOMPARE(unreadable->informativeText().split(QStringLiteral("\n\n")).at(1),
                 QStringLiteral("Cached key (SHA-256):\n(no readable certificate)"));

        // The error box deletes itself on close, so a QPointer tracks it instead of owning it. The
        // pointer turns null once the delayed deletion has run.
        QPointer<QMessageBox> error(TSyncPrompts::makeErrorBox(nullptr, QStringLiteral("Public key error.")));
        QCOMPARE(error->windowTitle(), QStringLiteral("Address book error."));
        QCOMPARE(error->icon(), QMessageBox::Warning);
        QVERIFY(error->testAttribute(Qt::WA_DeleteOnClose));
        error->open();
        error->button(QMessageBox::Ok)->click();
        // Deletion happens in a later turn of the event loop, so QTRY polls for up to 20 s rather
        // than checking once.
        QTRY_VERIFY_WITH_TIMEOUT(error.isNull(), 20000);
    }
};

// QTEST_MAIN creates a QApplication here, which the dialogs and message boxes need.
QTEST_MAIN(TestSyncDialogs)
#include "tst_syncdialogs.moc"
