// labels: gui
// The credential frames and the one-time-password dialog: what they lock, where they put
// the focus, and what the dialog hands back.
#include "remote/loginwindow/logonframes.h"
#include "remote/loginwindow/otprequestform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Looks the inputs up by object name and skips missing ones, so a single-password frame yields two
// widgets and a user-and-password frame yields three.
QList<QWidget *> inputs(QWidget *frame) {
    QList<QWidget *> result;
    for (const char *name : {"edUserName", "edPassword", "cbSavePassword"}) {
        if (auto *w = frame->findChild<QWidget *>(QLatin1String(name)))
            result.append(w);
    }
    return result;
}

// "simple" builds the single-password frame. Any other kind builds the user-and-password frame,
// and the parent, if given, takes ownership.
std::unique_ptr<QWidget> makeFrame(const QString &kind, QWidget *parent = nullptr) {
    if (kind == QLatin1String("simple"))
        return std::make_unique<TLogonSimplePwdFrame>(parent);
    return std::make_unique<TLogonUserPwdFrame>(parent);
}

} // namespace

class TestLogonFrames : public QObject {
    Q_OBJECT

private slots:
    // Shared by the three data functions below. inputCount must match what inputs() finds, and
    // firstInput names the widget that takes focus.
    void frameKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("inputCount");
        QTest::addColumn<QString>("firstInput");
        QTest::newRow("single password") << "simple" << 2 << "edPassword";
        QTest::newRow("user and password") << "user" << 3 << "edUserName";
    }

    void locksAndUnlocksEveryInput_data() { frameKinds_data(); }
    // Every input starts enabled, lockUI(true) disables each one, and lockUI(false) enables each
    // again. The object name in a failure message shows which input broke the rule.
    void locksAndUnlocksEveryInput() {
        QFETCH(QString, kind);
        QFETCH(int, inputCount);
        auto frame = makeFrame(kind);
        // The frame must implement ILogonFrame; a failed cast stops the test here instead of
        // crashing on a null pointer.
        auto *logon = dynamic_cast<ILogonFrame *>(frame.get());
        QVERIFY(logon);
        const QList<QWidget *> all = inputs(frame.get());
        QCOMPARE(all.size(), inputCount);
        for (QWidget *w : all)
            QVERIFY(w->isEnabled());
        logon->lockUI(true);
        for (QWidget *w : all)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        logon->lockUI(false);
        for (QWidget *w : all)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }

    void focusGoesToFirstInputOnlyWithParent_data() { frameKinds_data(); }
    void focusGoesToFirstInputOnlyWithParent() {
        QFETCH(QString, kind);
        QFETCH(QString, firstInput);

        // Alone (no parent widget) the frame moves no focus.
        auto alone = makeFrame(kind);
        // The line edit is a child of the frame, so the frame deletes it.
        QLineEdit *other = new QLineEdit(alone.get());
        alone->show();
        QVERIFY(QTest::qWaitForWindowExposed(alone.get()));
        other->setFocus();
        QCOMPARE(alone->focusWidget(), other);
        dynamic_cast<ILogonFrame *>(alone.get())->displayIt();
        QCOMPARE(alone->focusWidget(), other);

        // With a parent window, displayIt takes the focus away from the decoy and gives it to
        // firstInput. The frame is moved down 40 px so it does not cover the decoy.
        QWidget window;
        auto *decoy = new QLineEdit(&window);
        // release() hands ownership to the window, whose destructor deletes the frame; a
        // unique_ptr kept here would delete it a second time.
        QWidget *frame = makeFrame(kind, &window).release();
        frame->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        decoy->setFocus();
        dynamic_cast<ILogonFrame *>(frame)->displayIt();
        QVERIFY(window.focusWidget());
        QCOMPARE(window.focusWidget()->objectName(), firstInput);
    }

    void passwordsAreNeverEchoed_data() { frameKinds_data(); }
    // The password field hides its text in both frame kinds, while the user name field, where it
    // exists, shows its text.
    void passwordsAreNeverEchoed() {
        QFETCH(QString, kind);
        auto frame = makeFrame(kind);
        auto *edit = frame->findChild<QLineEdit *>(QStringLiteral("edPassword"));
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        if (auto *user = frame->findChild<QLineEdit *>(QStringLiteral("edUserName")))
            QCOMPARE(user->echoMode(), QLineEdit::Normal);
    }

    // Values pass through unchanged in both directions: spaces inside and around a password are
    // kept, setters show up in the widgets, and typed keys come back from the getters.
    void accessorsReachTheInputs() {
        TLogonSimplePwdFrame simple;
        simple.setPassword(QStringLiteral(" p w "));
        simple.setSavePassword(true);
        QCOMPARE(simple.findChild<QLineEdit *>(QStringLiteral("edPassword"))->text(),
                 QStringLiteral(" p w "));
        QVERIFY(simple.findChild<QCheckBox *>(QStringLiteral("cbSavePassword"))->isChecked());
        QCOMPARE(simple.password(), QStringLiteral(" p w "));
        QVERIFY(simple.savePassword());

        TLogonUserPwdFrame user;
        QTest::keyClicks(user.findChild<QLineEdit *>(QStringLiteral("edUserName")),
                         QStringLiteral("operator"));
        QTest::keyClicks(user.findChild<QLineEdit *>(QStringLiteral("edPassword")), QStringLiteral("secret"));
        user.findChild<QCheckBox *>(QStringLiteral("cbSavePassword"))->setChecked(true);
        QCOMPARE(user.userName(), QStringLiteral("operator"));
        QCOMPARE(user.password(), QStringLiteral("secret"));
        QVERIFY(user.savePassword());
        user.setSavePassword(false);
        user.setUserName(QString());
        QVERIFY(!user.savePassword());
        QVERIFY(user.userName().isEmpty());
    }

    // The dialog says what it wants, hides the code as it is typed, offers a way out and
    // is wide enough for its whole title.
    void otpDialogLayout() {
        // Cancel must not be the default button, so Return cannot refuse the dialog.
        TOTPRequestForm dialog;
        auto *prompt = dialog.findChild<QLabel *>(QStringLiteral("lbPrompt"));
        QVERIFY(prompt);
        QVERIFY(!prompt->text().trimmed().isEmpty());
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("edOtpText"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
        QVERIFY(cancel);
        QVERIFY(!cancel->isDefault());
        // The width is measured in the font Qt uses for workspace title bars. 120 px is kept spare
        // for the icon and buttons beside the title.
        const int titleWidth =
            QFontMetrics(QApplication::font("QWorkspaceTitleBar")).horizontalAdvance(dialog.windowTitle());
        // Room for the title beside the title bar's icon and buttons.
        QVERIFY2(dialog.width() >= titleWidth + 120,
                 qPrintable(QStringLiteral("%1 < %2").arg(dialog.width()).arg(titleWidth + 120)));
    }

    // Opened over its login window, wherever that window is.
    void otpDialogIsCentredOverItsWindow_data() {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("top left") << QPoint(10, 10);
        QTest::newRow("lower right") << QPoint(300, 250);
    }
    // The timer fires once exec() is running and the dialog is shown. It records the frame's
    // centre, then rejects so that exec() returns.
    void otpDialogIsCentredOverItsWindow() {
        QFETCH(QPoint, at);
        QWidget window;
        window.resize(420, 220);
        window.move(at);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TOTPRequestForm dialog(&window);
        QPoint centre;
        QTimer::singleShot(0, &dialog, [&]() {
            centre = dialog.frameGeometry().center();
            dialog.reject();
        });
        dialog.exec();
        const QPoint expected = window.frameGeometry().center();
        // Up to 40 px of Manhattan distance is allowed, since window frames differ between
        // platforms.
        QVERIFY2((centre - expected).manhattanLength() <= 40,
                 qPrintable(QStringLiteral("dialog centre %1,%2, window centre %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(expected.x())
                                .arg(expected.y())));
    }

    // How the dialog ends, and the text it hands back (untrimmed, possibly empty).
    void otpDialogAnswers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("ok button") << "246810"
                                   << "click" << int(QDialog::Accepted);
        QTest::newRow("empty text is an answer") << ""
                                                 << "click" << int(QDialog::Accepted);
        QTest::newRow("return, untrimmed") << " 12 34 "
                                           << "return" << int(QDialog::Accepted);
        QTest::newRow("escape refuses") << "246810"
                                        << "escape" << int(QDialog::Rejected);
        QTest::newRow("closing refuses") << "246810"
                                         << "close" << int(QDialog::Rejected);
        QTest::newRow("cancel refuses") << "246810"
                                        << "cancel" << int(QDialog::Rejected);
    }
    // The OK button is the default, which is why Return accepts. Cancel is clicked only in its own
    // row, while "close" falls through to close(). otp() is compared on every row, rejected ones
    // included, so typed text stays available and untrimmed after any ending.
    void otpDialogAnswers() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(int, result);
        TOTPRequestForm dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter one time password"));
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("edOtpText"));
        auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOk"));
        QVERIFY(edit && ok);
        QVERIFY(ok->isDefault());
        QTimer::singleShot(0, &dialog, [&]() {
            edit->setFocus();
            QTest::keyClicks(edit, typed);
            if (how == QLatin1String("click"))
                QTest::mouseClick(ok, Qt::LeftButton);
            else if (how == QLatin1String("return"))
                QTest::keyClick(edit, Qt::Key_Return);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(edit, Qt::Key_Escape);
            else if (auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
                     cancel && how == QLatin1String("cancel"))
                QTest::mouseClick(cancel, Qt::LeftButton);
            else
                dialog.close();
        });
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(dialog.otp(), typed);
    }
};

// QTEST_MAIN creates a QApplication here because the tests build widgets.
QTEST_MAIN(TestLogonFrames)
#include "tst_logonframes.moc"
