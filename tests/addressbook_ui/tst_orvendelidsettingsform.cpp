// labels: gui
// The ID-service settings dialog: what it loads and writes back, which fields it enables,
// the values it refuses, and its keys and looks.
#include "addressbook_ui/dialogs/orvendelidsettingsform.h"
#include "dialogchecks.h"
#include "dialogtest.h"
#include "foundation/records/orvendelidsettings.h"
#include "modalanswer.h"
#include "xmltesthelpers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

namespace {

using DialogTest::typeInto;

// OK is taken from the button box, so it needs no object name.
struct TFormParts {
    QCheckBox *useDefault;
    QCheckBox *useIpv6;
    QLineEdit *server;
    QSpinBox *port;
    QCheckBox *usePin;
    QLineEdit *pin;
    QPushButton *ok;
};

// findChild without a name returns a QDialogButtonBox child, and OK is then fetched by its
// standard role.
TFormParts partsOf(TOrvendelIdSettingsForm &form) {
    return {form.findChild<QCheckBox *>(QStringLiteral("cbUseDefault")),
            form.findChild<QCheckBox *>(QStringLiteral("cbUseIPv6")),
            form.findChild<QLineEdit *>(QStringLiteral("leServerAddress")),
            form.findChild<QSpinBox *>(QStringLiteral("sbPort")),
            form.findChild<QCheckBox *>(QStringLiteral("cbUsePin")),
            form.findChild<QLineEdit *>(QStringLiteral("lePin")),
            form.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)};
}

// Builds a heap record with a fixed ID, the connection flag on and the given server fields. The
// caller owns it: data rows carry it as a raw pointer, and the test slots wrap it in
// QScopedPointer.
TOrvendelIdSettings *settingsOf(bool custom, const QString &server, int port, bool ipv6, bool usePin,
                                const QString &pin) {
    auto *s = new TOrvendelIdSettings;
    s->fOrvendelId = QStringLiteral("123-456-789");
    s->fUseOrvConnection = true;
    s->fUseCustomOrvServer = custom;
    s->fOrvServer = server;
    s->fOrvIdPort = port;
    s->fUseOrvIdIpv6 = ipv6;
    s->fOrvIdUsePin = usePin;
    s->fOrvIdPin = pin;
    return s;
}

} // namespace

// Registers the pointer type so addColumn and QFETCH can carry records through data rows.
Q_DECLARE_METATYPE(TOrvendelIdSettings *)

class TestOrvendelIdSettingsForm : public QObject {
    Q_OBJECT

private slots:
    void looksAsDesigned() {
        TOrvendelIdSettings settings;
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        TOrvendelIdSettingsForm form(settings, &parent);
        TFormParts p = partsOf(form);
        QCOMPARE(form.windowTitle(), QStringLiteral("Select Orvendel-ID Server"));
        // Only lower bounds are checked, so a larger form passes.
        QVERIFY(form.width() >= 295 && form.height() >= 225);
        QCOMPARE(p.pin->echoMode(), QLineEdit::Password);
        QCOMPARE(p.port->minimum(), 1);
        // 1 to 65535 is the range of TCP and UDP ports.
        QCOMPARE(p.port->maximum(), 65535);
        // A port outside the range stays as typed but is no value of the box (OK refuses it).
        p.useDefault->click();
        typeInto(p.port, QStringLiteral("70000"));
        QCOMPARE(p.port->text(), QStringLiteral("70000"));
        QVERIFY(!p.port->hasAcceptableInput());

        // The checks run inside exec, once the dialog is shown modally with its final size and
        // place. reject() ends the loop.
        TModalAnswer look([&](QWidget *modal) {
            QVERIFY(DialogChecks::centredOver(*modal, parent));
            QCOMPARE(DialogChecks::clippedTexts(*modal), QStringList());
            qobject_cast<QDialog *>(modal)->reject();
        });
        form.exec();
        // This fails if the dialog never opened, since the lambda would not have run.
        QVERIFY(look.answered());
    }

    // OK without a change gives back what was loaded, the fields of the default server's
    // state included, and the two fields the dialog does not show.
    void okWithoutChangeKeepsEverything_data() {
        // Each row is a heap record that the test slot takes ownership of. Some rows hold values
        // that would be refused if typed, and untouched they must pass through unchanged.
        QTest::addColumn<TOrvendelIdSettings *>("settings");
        QTest::newRow("default server, custom values kept") << settingsOf(
            false, QStringLiteral("relay.example.net"), 6000, true, true, QStringLiteral("4711"));
        QTest::newRow("custom server with PIN")
            << settingsOf(true, QStringLiteral("relay.example.net"), 443, false, true, QStringLiteral("pin"));
        QTest::newRow("custom server, PIN off but kept")
            << settingsOf(true, QStringLiteral("10.0.0.1"), 5655, true, false, QStringLiteral("kept"));
        QTest::newRow("port 0 from a file")
            << settingsOf(true, QStringLiteral("relay.example.net"), 0, false, false, QString());
        QTest::newRow("port over the range")
            << settingsOf(true, QStringLiteral("relay.example.net"), 70000, false, false, QString());
        QTest::newRow("malformed server from a file")
            << settingsOf(true, QStringLiteral("not a host"), 5655, false, false, QString());
        // A default-constructed record, with every field at its default.
        QTest::newRow("empty") << new TOrvendelIdSettings;
    }
    void okWithoutChangeKeepsEverything() {
        QFETCH(TOrvendelIdSettings *, settings);
        // Ownership is taken at once, so the record is freed when the slot returns, even after a
        // failed check.
        QScopedPointer<TOrvendelIdSettings> owned(settings);
        // The record is turned into bytes, so one comparison covers every field, including the ID
        // and the connection flag the form does not show.
        const QByteArray before = bytesOf(*settings);
        TOrvendelIdSettingsForm form(*settings, nullptr);
        TFormParts p = partsOf(form);
        QCOMPARE(p.useDefault->isChecked(), !settings->fUseCustomOrvServer);
        QCOMPARE(p.server->text(), settings->fOrvServer);
        QCOMPARE(p.pin->text(), settings->fOrvIdPin);
        QSignalSpy accepted(&form, &QDialog::accepted);
        p.ok->click();
        QCOMPARE(accepted.count(), 1);
        // fSettings is the dialog's own copy and must equal the input byte for byte.
        QCOMPARE(bytesOf(form.fSettings), before);
        QCOMPARE(bytesOf(*settings), before); // the caller's record is not touched
    }

    // With the default server, every server field and the PIN are disabled whatever the PIN check
    // says. With a custom server, the PIN field follows its check.
    void enablingFollowsTheChecks_data() {
        QTest::addColumn<bool>("useDefault");
        QTest::addColumn<bool>("usePin");
        QTest::addColumn<bool>("fieldsEnabled");
        QTest::addColumn<bool>("pinEnabled");
        QTest::newRow("default server") << true << true << false << false;
        QTest::newRow("custom, no PIN") << false << false << true << false;
        QTest::newRow("custom with PIN") << false << true << true << true;
    }
    void enablingFollowsTheChecks() {
        QFETCH(bool, useDefault);
        QFETCH(bool, usePin);
        QFETCH(bool, fieldsEnabled);
        QFETCH(bool, pinEnabled);
        // Loaded, then the same state reached by clicking.
        QScopedPointer<TOrvendelIdSettings> s(
            settingsOf(!useDefault, QStringLiteral("r"), 1, false, usePin, {}));
        QScopedPointer<TOrvendelIdSettings> opposite(
            settingsOf(useDefault, QStringLiteral("r"), 1, false, !usePin, {}));
        TOrvendelIdSettingsForm loaded(*s, nullptr);
        TOrvendelIdSettingsForm clicked(*opposite, nullptr);
        TFormParts c = partsOf(clicked);
        // "PIN code:" can be clicked only while a custom server is chosen.
        if (useDefault) {
            // PIN is turned on while the custom server is still chosen, and only then is the
            // default server chosen.
            c.usePin->click();
            c.useDefault->click();
        } else {
            // The custom server is chosen first so that the PIN check becomes clickable.
            c.useDefault->click();
            c.usePin->click();
        }
        // Both forms must agree, so loading and clicking apply the same enabling rules.
        for (TOrvendelIdSettingsForm *form : {&loaded, &clicked}) {
            TFormParts p = partsOf(*form);
            QCOMPARE(p.useDefault->isChecked(), useDefault);
            QCOMPARE(p.usePin->isChecked(), usePin);
            QCOMPARE(p.server->isEnabled(), fieldsEnabled);
            QCOMPARE(p.useIpv6->isEnabled(), fieldsEnabled);
            QCOMPARE(p.port->isEnabled(), fieldsEnabled);
            QCOMPARE(p.usePin->isEnabled(), fieldsEnabled);
            QCOMPARE(p.pin->isEnabled(), pinEnabled);
        }
    }

    void writesWhatTheUserChose() {
        TOrvendelIdSettings settings;
        settings.fOrvendelId = QStringLiteral("123456789");
        TOrvendelIdSettingsForm form(settings, nullptr);
        TFormParts p = partsOf(form);
        // The click assumes a fresh record starts on the default server. It switches to custom and
        // enables the fields typed into next.
        p.useDefault->click();
        typeInto(p.server, QStringLiteral("relay.example.net"));
        // The spin box gets "6001" as text, and the value is read back from fOrvIdPort.
        typeInto(p.port, QStringLiteral("6001"));
        p.useIpv6->click();
        p.usePin->click();
        typeInto(p.pin, QStringLiteral("s3cret"));
        p.ok->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(form.fSettings.fUseCustomOrvServer);
        QCOMPARE(form.fSettings.fOrvServer, QStringLiteral("relay.example.net"));
        QCOMPARE(form.fSettings.fOrvIdPort, 6001);
        QVERIFY(form.fSettings.fUseOrvIdIpv6);
        QVERIFY(form.fSettings.fOrvIdUsePin);
        QCOMPARE(form.fSettings.fOrvIdPin, QStringLiteral("s3cret"));
        // The ID is not on the form, yet it must come through unchanged.
        QCOMPARE(form.fSettings.fOrvendelId, QStringLiteral("123456789"));
    }

    void cancelKeepsTheLoadedCopy() {
        QScopedPointer<TOrvendelIdSettings> s(
            settingsOf(true, QStringLiteral("relay"), 5655, false, false, {}));
        const QByteArray before = bytesOf(*s);
        TOrvendelIdSettingsForm form(*s, nullptr);
        TFormParts p = partsOf(form);
        typeInto(p.server, QStringLiteral("other.example.net"));
        // The Escape is queued with a zero timer so it is delivered inside exec's event loop. exec
        // then returns Rejected.
        QTimer::singleShot(0, &form, [&] { QTest::keyClick(p.server, Qt::Key_Escape); });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        // The edited server must not reach fSettings after a cancel.
        QCOMPARE(bytesOf(form.fSettings), before);
    }

    // What the user typed and the dialog cannot take is refused with a word why; the dialog
    // stays open with the field focused and its text as typed.
    void refusesBadTypedValues_data() {
        // field is the object name of the widget given the bad text, and why is the exact message
        // expected. A malformed server is quoted as typed.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        // clang-format off
        QTest::newRow("empty server") << "leServerAddress" << "" << "Enter the address of the custom server.";
        QTest::newRow("blank server") << "leServerAddress" << "   "
                                      << "Enter the address of the custom server.";
        QTest::newRow("malformed server") << "leServerAddress" << "relay server"
                                          << "\"relay server\" is not an IP address or DNS name.";
        // Port 0 and an empty port both fall outside 1 to 65535 and get the same message.
        QTest::newRow("port 0") << "sbPort" << "0" << "The port must be a number from 1 to 65535.";
        QTest::newRow("port empty") << "sbPort" << "" << "The port must be a number from 1 to 65535.";
        // clang-format on
    }
    void refusesBadTypedValues() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, why);
        TOrvendelIdSettings settings;
        TOrvendelIdSettingsForm form(settings, nullptr);
        TFormParts p = partsOf(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // This switches to a custom server so the fields are enabled and checked on OK. A valid
        // server is typed first, so only the row's field is wrong.
        p.useDefault->click();
        typeInto(p.server, QStringLiteral("relay.example.net"));
        QWidget *target = form.findChild<QWidget *>(field);
        // typeInto has forms for line edits and spin boxes, so the target is cast to whichever it
        // is.
        if (auto *edit = qobject_cast<QLineEdit *>(target))
            typeInto(edit, typed);
        else
            typeInto(qobject_cast<QSpinBox *>(target), typed);
        QSignalSpy accepted(&form, &QDialog::accepted);
        TModalAnswer box([](QWidget *modal) { modal->close(); }, TModalAnswer::whenOpen("QMessageBox"));
        p.ok->click(); // the click takes the focus; the typed text stays
        QCOMPARE(accepted.count(), 0);
        QVERIFY(box.answered());
        QCOMPARE(box.fTitle, QStringLiteral("Select Orvendel-ID Server"));
        // The message must match exactly, not merely contain the text.
        QCOMPARE(box.fText, why);
        QVERIFY(form.isVisible());
        // The focus returns to the refused field, not to OK, which took it on the click.
        QCOMPARE(form.focusWidget(), target);
    }

    // Return accepts once from every field, and the settings are written once.
    void returnAcceptsOnce_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("server") << "leServerAddress";
        QTest::newRow("port") << "sbPort";
        QTest::newRow("PIN") << "lePin";
        QTest::newRow("use default") << "cbUseDefault";
    }
    void returnAcceptsOnce() {
        QFETCH(QString, field);
        // Custom server with PIN on, so the server, port and PIN fields are enabled and can take
        // focus. The loaded server and port let OK accept.
        QScopedPointer<TOrvendelIdSettings> s(
            settingsOf(true, QStringLiteral("relay"), 5655, false, true, {}));
        TOrvendelIdSettingsForm form(*s, nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy accepted(&form, &QDialog::accepted);
        QWidget *target = form.findChild<QWidget *>(field);
        target->setFocus();
        // Return is sent to the focused widget. Accepted must fire exactly once whichever widget
        // that is.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!form.isVisible());
    }

    // For the default connection no PIN is taken: the field stays empty and disabled.
    void noPinWhenNotAllowed() {
        // The record has a PIN and PIN use on, so the form starts with a PIN loaded.
        QScopedPointer<TOrvendelIdSettings> s(
            settingsOf(true, QStringLiteral("relay"), 5655, false, true, QStringLiteral("4711")));
        TOrvendelIdSettingsForm form(*s, nullptr);
        // This is called after construction, so the form must clear the PIN it already loaded.
        form.setPinAllowed(false);
        TFormParts p = partsOf(form);
        QVERIFY(p.pin->text().isEmpty());
        QVERIFY(!p.pin->isEnabled());
        // Turning the check off and on would enable the field on a custom server; here it must
        // stay disabled.
        p.usePin->click();
        p.usePin->click();
        QVERIFY(!p.pin->isEnabled());
        p.ok->click();
        // The PIN is written empty, while the use-PIN flag is back at its loaded value after the
        // two clicks.
        QVERIFY(form.fSettings.fOrvIdPin.isEmpty());
        QVERIFY(form.fSettings.fOrvIdUsePin);
    }
};

QTEST_MAIN(TestOrvendelIdSettingsForm)
#include "tst_orvendelidsettingsform.moc"
