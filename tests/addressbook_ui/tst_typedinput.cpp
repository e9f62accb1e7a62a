// labels: gui
// What the dialogs do with input they cannot take: a number out of range stays as typed and
// is named beside its box, an address typed with its port is refused with a word about the
// port field, and a field that only shows a value looks read-only.
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "addressbook_ui/dialogs/inputcheck.h"
#include "addressbook_ui/dialogs/newconnectionform.h"
#include "addressbook_ui/dialogs/orvendelidsettingsform.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "dialogtest.h"
#include "foundation/records/orvendelidsettings.h"
#include "keywalk.h"
#include "modalanswer.h"
#include "sync/client/syncserverconnect.h"
#include "sync/dialogs/syncserveraddedit.h"
#include "testcerts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using DialogTest::child;
using DialogTest::typeInto;

// The dialogs of the table, each with the store it edits.
struct TDialogs {
    TConnectionManager manager;
    TConnectionManager *previousManager = GlobalViewer::ConnectionManager;
    TConnection *connection = new TConnection; // owned by the manager
    QList<TConnection *> connections;
    TOrvendelIdSettings idSettings;
    TSyncServerConnect server;

    TDialogs() {
        GlobalViewer::ConnectionManager = &manager;
        connection->fCaption = QStringLiteral("Host");
        connection->fPeerHost = QStringLiteral("host.example.com");
        manager.addConnection(*connection);
        connections << connection;
        idSettings.fUseCustomOrvServer = true;
        idSettings.fOrvServer = QStringLiteral("relay.example.net");
        server.fCaption = QStringLiteral("Office");
        server.fHost = QStringLiteral("sync.example.com");
    }
    ~TDialogs() { GlobalViewer::ConnectionManager = previousManager; }

    // The dialog of a row: "properties", "ID settings", "server editor" or "new connection".
    QDialog *make(const QString &which) {
        if (which == QLatin1String("properties"))
            return new TConnectionPropertiesForm(&connections, nullptr, &manager);
        if (which == QLatin1String("ID settings"))
            return new TOrvendelIdSettingsForm(idSettings);
        if (which == QLatin1String("server editor"))
            return new TSyncServerAddEdit(&server);
        return new TNewConnectionForm;
    }
};

// Shows the properties page that holds the widget.
void showPageOf(QDialog &dialog, QWidget *widget) {
    auto *pages = dialog.findChild<QListWidget *>(QStringLiteral("lwNavigation"));
    if (!pages)
        return;
    for (int row = 0; row < pages->count(); ++row) {
        pages->setCurrentRow(row);
        if (widget->isVisible())
            return;
    }
}

} // namespace

class TestTypedInput : public QObject {
    Q_OBJECT

private slots:
    // A number out of range stays in the box as typed, also when the focus leaves and the
    // page is changed, and the label beside the box says what the box takes; OK refuses it.
    void numberOutOfRangeStaysAndIsNamed_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("problemLabel");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        const QString hostPort = QStringLiteral("The host's port must be a number from 1 to 65535.");
        const QString port = QStringLiteral("The port must be a number from 1 to 65535.");
        // clang-format off
        QTest::newRow("host port too large") << "properties" << "sbHostPort" << "lbHostPortProblem" << "99999" << hostPort;
        QTest::newRow("host port 0") << "properties" << "sbHostPort" << "lbHostPortProblem" << "0" << hostPort;
        QTest::newRow("sort order too large") << "properties" << "sbSortOrder" << "lbSortOrderProblem" << "99999999"
                                              << "The sort order must be a number from 0 to 16777215.";
        QTest::newRow("relay port too large") << "ID settings" << "sbPort" << "lbPortProblem" << "70000" << port;
        QTest::newRow("relay port 0") << "ID settings" << "sbPort" << "lbPortProblem" << "0" << port;
        QTest::newRow("sync port too large") << "server editor" << "sbPort" << "lbProblem" << "99999" << port;
        // clang-format on
    }
    void numberOutOfRangeStaysAndIsNamed() {
        QFETCH(QString, dialog);
        QFETCH(QString, box);
        QFETCH(QString, problemLabel);
        QFETCH(QString, typed);
        QFETCH(QString, said);
        TDialogs dialogs;
        std::unique_ptr<QDialog> form(dialogs.make(dialog));
        QVERIFY(KeyWalk::showActive(*form));
        auto *spin = child<QSpinBox>(*form, qPrintable(box));
        auto *label = child<QLabel>(*form, qPrintable(problemLabel));
        showPageOf(*form, spin);
        QVERIFY(label->isHidden());

        typeInto(spin, typed);
        QCOMPARE(spin->text(), typed);
        QVERIFY(spin->value() >= spin->minimum() && spin->value() <= spin->maximum());
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), said);
        // Leaving the box, and in the properties dialog its page, keeps the text in view.
        QTest::keyClick(spin, Qt::Key_Tab);
        QVERIFY(!spin->hasFocus());
        showPageOf(*form, form->findChild<QWidget *>(QStringLiteral("leComment")));
        showPageOf(*form, spin);
        QCOMPARE(spin->text(), typed);
        QCOMPARE(label->text(), said);

        // OK refuses the dialog (a box says why, or OK waits).
        QSignalSpy accepted(form.get(), &QDialog::accepted);
        TModalAnswer box_([](QWidget *modal) { modal->close(); }, TModalAnswer::whenOpen("QMessageBox"));
        QPushButton *ok = DialogTest::okButton(*form);
        if (ok->isEnabled())
            ok->click();
        QCOMPARE(accepted.count(), 0);
        if (box_.answered())
            QCOMPARE(box_.fText, said);

        // A number in range clears the label again.
        typeInto(spin, QString::number(spin->minimum() + 1));
        QVERIFY(label->isHidden());
    }

    // Reset puts the default port back over a bad entry, which is then gone: OK takes it.
    void resetReplacesABadPort() {
        TDialogs dialogs;
        dialogs.connection->fPort = 5901;
        TConnectionPropertiesForm form(&dialogs.connections, nullptr, &dialogs.manager);
        QVERIFY(KeyWalk::showActive(form));
        auto *spin = child<QSpinBox>(form, "sbHostPort");
        showPageOf(form, spin);
        typeInto(spin, QStringLiteral("0"));
        QVERIFY(child<QLabel>(form, "lbHostPortProblem")->isVisible());
        child<QPushButton>(form, "pbResetPort")->click();
        QCOMPARE(spin->text(), QStringLiteral("5650"));
        QVERIFY(child<QLabel>(form, "lbHostPortProblem")->isHidden());
        TModalAnswer unexpected([](QWidget *modal) { modal->close(); },
                                TModalAnswer::whenOpen("QMessageBox"));
        DialogTest::okButton(form)->click();
        QVERIFY(!unexpected.answered());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(dialogs.connection->fPort, 5650);
    }

    // An address typed with ":port" is refused with a word on where the port goes; other
    // malformed addresses keep the plain refusal.
    void addressWithPortPointsToThePortField_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        const QString newConnectionHint = QStringLiteral(" Type the address without the port; to set the "
                                                         "port, tick \"Advanced\" and use the Network page.");
        const QString fieldHint =
            QStringLiteral(" Type the address without the port; the port has a field of its own.");
        // clang-format off
        QTest::newRow("new connection, IPv4")
            << "new connection" << "leAddress" << "127.0.0.1:5650"
            << "\"127.0.0.1:5650\" is not an IP address, Orvendel-ID or DNS name." + newConnectionHint;
        QTest::newRow("new connection, bracketed IPv6")
            << "new connection" << "leAddress" << "[2001:db8::7]:5650"
            << "\"[2001:db8::7]:5650\" is not an IP address, Orvendel-ID or DNS name." + newConnectionHint;
        QTest::newRow("new connection, ID")
            << "new connection" << "leAddress" << "123 456 789:5650"
            << "\"123 456 789:5650\" is not an IP address, Orvendel-ID or DNS name." + newConnectionHint;
        QTest::newRow("new connection, no port after the colon")
            << "new connection" << "leAddress" << "host:http"
            << "\"host:http\" is not an IP address, Orvendel-ID or DNS name.";
        QTest::newRow("properties, name and port")
            << "properties" << "leIpAddress" << "host.example.com:5650"
            << "\"host.example.com:5650\" is not an IP address or DNS name." + fieldHint;
        QTest::newRow("ID settings, relay and port")
            << "ID settings" << "leServerAddress" << "relay.example.net:5655"
            << "\"relay.example.net:5655\" is not an IP address or DNS name." + fieldHint;
        QTest::newRow("ID settings, blank inside")
            << "ID settings" << "leServerAddress" << "relay server"
            << "\"relay server\" is not an IP address or DNS name.";
        // clang-format on
    }
    void addressWithPortPointsToThePortField() {
        QFETCH(QString, dialog);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, said);
        TDialogs dialogs;
        std::unique_ptr<QDialog> form(dialogs.make(dialog));
        QVERIFY(KeyWalk::showActive(*form));
        auto *edit = child<QLineEdit>(*form, qPrintable(field));
        typeInto(edit, typed);
        if (auto *name = form->findChild<QLineEdit *>(QStringLiteral("leName")))
            typeInto(name, QStringLiteral("Name"));
        QSignalSpy accepted(form.get(), &QDialog::accepted);
        TModalAnswer box([](QWidget *modal) { modal->close(); }, TModalAnswer::whenOpen("QMessageBox"));
        auto *ok = form->findChild<QPushButton *>(QStringLiteral("pbOk"));
        (ok ? ok : DialogTest::okButton(*form))->click();
        QCOMPARE(accepted.count(), 0);
        QVERIFY(box.answered());
        QCOMPARE(box.fText, said);
        QCOMPARE(edit->text(), typed);
    }

    void addressWithPortIsRecognised_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("idAllowed");
        QTest::addColumn<bool>("withPort");
        QTest::newRow("IPv4 and port") << "10.0.0.1:80" << false << true;
        QTest::newRow("name and port, blanks around") << " host.example.com:5650 " << false << true;
        QTest::newRow("bracketed IPv6 and port") << "[::1]:5650" << false << true;
        QTest::newRow("plain IPv6") << "2001:db8::7" << false << false;
        QTest::newRow("colon, no port") << "host:" << false << false;
        QTest::newRow("port too long") << "host:565000" << false << false;
        QTest::newRow("not a number") << "host:ssh" << false << false;
        QTest::newRow("malformed host") << "my host:22" << false << false;
        QTest::newRow("ID where IDs are taken") << "123456789:5650" << true << true;
        QTest::newRow("ID where they are not") << "123456789:5650" << false << false;
    }
    void addressWithPortIsRecognised() {
        QFETCH(QString, text);
        QFETCH(bool, idAllowed);
        QFETCH(bool, withPort);
        QCOMPARE(TInputCheck::isAddressWithPort(text, idAllowed), withPort);
    }

    // The pinned certificate's fingerprint can be read and copied, not edited, and looks so:
    // the field has the window's background, says when nothing is pinned, and is wide
    // enough for the whole fingerprint.
    void fingerprintLooksReadOnly_data() {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("pinned") << true;
        QTest::newRow("none pinned") << false;
    }
    void fingerprintLooksReadOnly() {
        QFETCH(bool, pinned);
        TSyncServerConnect server;
        if (pinned)
            server.fPinnedCertificate = TestCerts::shared().certificatePem;
        TSyncServerAddEdit editor(&server);
        QVERIFY(KeyWalk::showActive(editor));
        auto *fingerprint = child<QLineEdit>(editor, "leFingerprint");
        QVERIFY(fingerprint->isReadOnly());
        QCOMPARE(fingerprint->palette().color(QPalette::Base), editor.palette().color(QPalette::Window));
        QCOMPARE(fingerprint->placeholderText(), QStringLiteral("No certificate pinned yet"));
        QCOMPARE(fingerprint->text().isEmpty(), !pinned);
        if (pinned) {
            const QFontMetrics metrics(fingerprint->font());
            QVERIFY(fingerprint->width() > metrics.horizontalAdvance(fingerprint->text()));
        }
    }
};

QTEST_MAIN(TestTypedInput)
#include "tst_typedinput.moc"
