// labels: gui
// The new-connection dialog as the user meets it: the name that follows the address, when OK
// may be pressed, which addresses it takes, the keys, the focus, the help link and its looks.
#include "addressbook_ui/dialogs/newconnectionform.h"
#include "dialogchecks.h"
#include "dialogtest.h"
#include "foundation/globalconst.h"
#include "modalanswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

using DialogTest::typeInto;

// Pointers to the form's widgets, looked up by object name. Each is null if the form has no child
// of that name, so renaming a widget makes the tests crash on first use rather than fail a check.
struct TFormParts {
    QLineEdit *name;
    QLineEdit *address;
    QCheckBox *advanced;
    QPushButton *ok;
    QPushButton *cancel;
    QLabel *addressLabel;
};

// findChild searches all descendants, so the form's layout nesting does not matter here. Every
// test calls this after building its own form, and the form keeps owning the widgets.
TFormParts partsOf(TNewConnectionForm &form) {
    return {form.findChild<QLineEdit *>(QStringLiteral("leName")),
            form.findChild<QLineEdit *>(QStringLiteral("leAddress")),
            form.findChild<QCheckBox *>(QStringLiteral("cbAdvanced")),
            form.findChild<QPushButton *>(QStringLiteral("pbOk")),
            form.findChild<QPushButton *>(QStringLiteral("pbCancel")),
            form.findChild<QLabel *>(QStringLiteral("lbAddress"))};
}

// Shows the window as the active one, so that focus changes in it send their focus events.
bool showActive(QWidget &w) {
    w.show();
    QApplication::setActiveWindow(&w);
    // This returns false if the window is not active within QTest's default wait, and callers wrap
    // it in QVERIFY so the test stops there.
    return QTest::qWaitForWindowActive(&w);
}

} // namespace

// Receives the URLs the dialog hands to the desktop instead of a browser.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // URLs are kept in the order they arrive. linkOpensHelpPage compares the whole list, so a
    // second call to open would fail it.
    QList<QUrl> fUrls;
public slots:
    // The name must match the method name given to QDesktopServices::setUrlHandler, and it must
    // stay a slot so it can be invoked by that name.
    void open(const QUrl &url) { fUrls << url; }
};

// Each slot builds its own form, so no state passes between tests. A slot ending in _data feeds
// rows to the slot of the same name without that suffix.
class TestNewConnectionForm : public QObject {
    Q_OBJECT

private slots:
    void looksAsDesigned() {
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        QCOMPARE(form.windowTitle(), QStringLiteral("New connection"));
        // Only lower bounds are checked, so a form that grows with fonts or translation still
        // passes.
        QVERIFY(form.width() >= 462 && form.height() >= 212);
        // OK being the default button is what lets Return in the other fields press it;
        // keysActOnce relies on this.
        QVERIFY(p.ok->isDefault());
        QCOMPARE(p.address->echoMode(), QLineEdit::Normal);
        QVERIFY(p.addressLabel->text().contains(QStringLiteral("Orvendel-ID")));
        // The picture the form names is one of the program's resources.
        QVERIFY(QFile::exists(QStringLiteral(":/il/icon_lib/ab-connection-offline.svg")));
        // Clipping is measured only after showing, since layouts give widgets their sizes then. An
        // empty list means every text fits.
        QVERIFY(showActive(form));
        QCOMPARE(DialogChecks::clippedTexts(form), QStringList());
    }

    // The name copies each change of the address, deletions included, until the user edits the
    // name. From then on address edits leave it alone.
    void nameFollowsAddressUntilEdited() {
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        QTest::keyClicks(p.address, QStringLiteral("10.0.0.1"));
        QCOMPARE(p.name->text(), QStringLiteral("10.0.0.1"));
        QTest::keyClick(p.address, Qt::Key_Backspace);
        QCOMPARE(p.name->text(), QStringLiteral("10.0.0."));

        // typeInto counts as a user edit of the name, which ends the following.
        typeInto(p.name, QStringLiteral("Office"));
        QTest::keyClicks(p.address, QStringLiteral("5"));
        QCOMPARE(p.address->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(p.name->text(), QStringLiteral("Office"));
        // Even a name the user emptied stays his.
        typeInto(p.name, QString());
        QTest::keyClicks(p.address, QStringLiteral("0"));
        QCOMPARE(p.name->text(), QString());
    }

    // Whitespace alone counts as blank, but text with spaces around it counts as given. The
    // enabled column is the expected state of OK.
    void okNeedsBothTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("enabled");
        // clang-format off
        QTest::newRow("both empty") << "" << "" << false;
        QTest::newRow("name blank") << "   " << "host" << false;
        QTest::newRow("address blank") << "Office" << " \t " << false;
        QTest::newRow("both given") << "Office" << "host" << true;
        QTest::newRow("padded") << "  Office " << " host " << true;
        // clang-format on
    }
    void okNeedsBothTexts() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, enabled);
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        // OK starts disabled because both fields are empty.
        QVERIFY(!p.ok->isEnabled());
        // The address goes in first, because it also fills the name. Typing the name last then
        // overwrites that copy with the row's own name.
        typeInto(p.address, address);
        typeInto(p.name, name);
        QCOMPARE(p.ok->isEnabled(), enabled);
        // Whatever the state, OK accepts only non-blank texts.
        QSignalSpy accepted(&form, &QDialog::accepted);
        // The slot is invoked by name, not through the button, so its own check on the texts is
        // tested even while OK is disabled.
        QMetaObject::invokeMethod(&form, "on_pbOk_clicked");
        QCOMPARE(accepted.count(), enabled ? 1 : 0);
    }

    // The caller trims; the dialog hands the texts over as typed.
    void handsTextsOverAsTyped() {
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        // This ID has spaces around and inside it, and it must reach connectionAddress with all of
        // them.
        typeInto(p.address, QStringLiteral(" 123 456 789 "));
        typeInto(p.name, QStringLiteral("  Office  "));
        // The checked Advanced box is read back through showAdvanced after OK.
        p.advanced->click();
        p.ok->click();
        // result() is set by the accept even though exec was never called.
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.connectionAddress(), QStringLiteral(" 123 456 789 "));
        QCOMPARE(form.connectionTitle(), QStringLiteral("  Office  "));
        QVERIFY(form.showAdvanced());
    }

    // Accepted rows cover IPv4 and IPv6 literals; DNS names with a final dot, a single label or
    // non-ASCII letters; IDs of nine or twelve digits, plain or grouped; and the form starting
    // with "s". Refused rows cover ten digits, a short or out-of-range IPv4, a space, a scheme, a
    // port and malformed labels.
    void takesOnlyAddressesOfTheThreeKinds_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        QTest::newRow("IPv4") << "192.168.10.20" << true;
        QTest::newRow("IPv6") << "fe80::1" << true;
        QTest::newRow("DNS name") << "host-1.example.net" << true;
        QTest::newRow("DNS name with final dot") << "example.net." << true;
        QTest::newRow("single label") << "fileserver" << true;
        QTest::newRow("international name") << "bücher.example" << true;
        QTest::newRow("ID of nine digits") << "123456789" << true;
        QTest::newRow("ID in groups") << "123 456 789" << true;
        QTest::newRow("ID of twelve digits") << "123-456-789-012" << true;
        QTest::newRow("S form of an ID") << "s1234567890abcdef" << true;
        QTest::newRow("ten digits") << "1234567890" << false;
        QTest::newRow("short IPv4 form") << "10.1" << false;
        QTest::newRow("octet over 255") << "10.0.0.300" << false;
        QTest::newRow("space inside") << "file server" << false;
        QTest::newRow("URL") << "https://host" << false;
        QTest::newRow("host and port") << "host:5650" << false;
        QTest::newRow("label starting with a hyphen") << "-host.example.net" << false;
        QTest::newRow("empty label") << "host..example.net" << false;
        // Sixty-four letters are one more than the 63 a DNS label may hold.
        QTest::newRow("label too long") << QString(64, QLatin1Char('a')) + ".net" << false;
    }
    void takesOnlyAddressesOfTheThreeKinds() {
        QFETCH(QString, address);
        QFETCH(bool, taken);
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        // The form must be active so that focus can be checked once the message box has closed.
        QVERIFY(showActive(form));
        typeInto(p.address, address);
        // Every row has a non-blank address and the name follows it, so OK is enabled. Any refusal
        // must come from the address check on accept.
        QVERIFY(p.ok->isEnabled());
        QSignalSpy accepted(&form, &QDialog::accepted);
        // The lambda runs when a QMessageBox opens and closes it so its modal loop returns.
        // answered() reports whether it ran, and fTitle and fText are read below as the box's
        // title and text.
        TModalAnswer box([](QWidget *modal) { modal->close(); }, TModalAnswer::whenOpen("QMessageBox"));
        // Return goes through the default OK button, the path a user takes.
        QTest::keyClick(p.address, Qt::Key_Return);
        QCOMPARE(accepted.count(), taken ? 1 : 0);
        QCOMPARE(box.answered(), !taken);
        if (!taken) {
            QCOMPARE(box.fTitle, QStringLiteral("New connection"));
            // The message quotes the address trimmed. QVERIFY2 prints the actual text if the check
            // fails.
            QVERIFY2(box.fText.contains(address.trimmed()), qPrintable(box.fText));
            QVERIFY(box.fText.contains(QStringLiteral("IP address, Orvendel-ID or DNS name")));
            QVERIFY(form.isVisible());
            // After a refusal the focus is back in the address so the user can correct it.
            QCOMPARE(form.focusWidget(), p.address);
            // Nothing the user typed was changed.
            QCOMPARE(p.address->text(), address);
        }
    }

    // Each key ends the dialog at most once, from any field.
    void keysActOnce_data() {
        // Each expected count is 0 or 1, so a key that ends the dialog twice fails its row.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<int>("accepts");
        QTest::addColumn<int>("rejects");
        QTest::newRow("Return in the address") << int(Qt::Key_Return) << "leAddress" << true << 1 << 0;
        QTest::newRow("Enter in the name") << int(Qt::Key_Enter) << "leName" << true << 1 << 0;
        QTest::newRow("Return on Advanced") << int(Qt::Key_Return) << "cbAdvanced" << true << 1 << 0;
        QTest::newRow("Return on OK") << int(Qt::Key_Return) << "pbOk" << true << 1 << 0;
        // In a dialog a focused push button takes Return itself, so Return on Cancel rejects.
        QTest::newRow("Return on Cancel") << int(Qt::Key_Return) << "pbCancel" << true << 0 << 1;
        // With OK disabled, Return does nothing and the dialog stays open.
        QTest::newRow("Return with OK disabled") << int(Qt::Key_Return) << "leAddress" << false << 0 << 0;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << "leAddress" << true << 0 << 1;
        // Escape rejects whatever OK's state.
        QTest::newRow("Escape with OK disabled") << int(Qt::Key_Escape) << "leName" << false << 0 << 1;
    }
    void keysActOnce() {
        QFETCH(int, key);
        QFETCH(QString, field);
        QFETCH(bool, filled);
        QFETCH(int, accepts);
        QFETCH(int, rejects);
        TNewConnectionForm form;
        TFormParts p = partsOf(form);
        QVERIFY(showActive(form));
        // Unfilled rows leave both fields empty, so OK stays disabled.
        if (filled)
            typeInto(p.address, QStringLiteral("host.example.net"));
        QSignalSpy accepted(&form, &QDialog::accepted);
        QSignalSpy rejected(&form, &QDialog::rejected);
        // The data names the widget by object name, so one column can target widgets of different
        // types.
        QWidget *target = form.findChild<QWidget *>(field);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(accepted.count(), accepts);
        QCOMPARE(rejected.count(), rejects);
        // The form must be hidden exactly when it was accepted or rejected.
        QCOMPARE(form.isVisible(), accepts + rejects == 0);
    }

    void focusStartsInAddressAndTabsInOrder() {
        QWidget parent;
        parent.resize(900, 700);
        // With a parent the form is placed over it. The parent is sized and shown first so that
        // the centring can be measured.
        TNewConnectionForm form(&parent);
        TFormParts p = partsOf(form);
        parent.show();
        QVERIFY(showActive(form));
        QCOMPARE(form.focusWidget(), p.address);
        typeInto(p.address, QStringLiteral("host")); // OK enabled, so it takes the focus too
        // The name right after the address it follows, then the rest top to bottom: the help
        // link (one stop, the focus on the link itself), Advanced and the buttons.
        const QList<QWidget *> order{p.name, p.addressLabel, p.advanced, p.ok, p.cancel, p.address};
        // Each Tab goes to whichever widget holds the focus now. Comparing object names makes a
        // failure print readable names, and the last step back to the address shows the chain
        // wraps around.
        for (QWidget *expected : order) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            QCOMPARE(form.focusWidget()->objectName(), expected->objectName());
        }
        QVERIFY(DialogChecks::centredOver(form, parent));
    }

    // The link leads to the ID service's help page, whatever its target says.
    void linkOpensHelpPage() {
        // The https handler is set before the link fires and removed right after, so no browser
        // opens and later tests are unaffected.
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        TNewConnectionForm form;
        // Emitting linkActivated by name stands in for a click. Its "#" argument must not decide
        // which page opens.
        QMetaObject::invokeMethod(partsOf(form).addressLabel, "linkActivated",
                                  Q_ARG(QString, QStringLiteral("#")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.fUrls, QList<QUrl>{QUrl(GlobalConst::OrvendelIdHelpUrl)});
        // This pins the page's path, whatever host the constant names.
        QCOMPARE(catcher.fUrls.first().path(), QStringLiteral("/orvendel-id/"));
    }
};

QTEST_MAIN(TestNewConnectionForm)
#include "tst_newconnectionform.moc"
