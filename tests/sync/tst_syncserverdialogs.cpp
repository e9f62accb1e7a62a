// labels: gui peer
// The server editor, the server manager and the sign-in dialog as the user meets them: what
// they show, when OK is possible, what reaches the live server list, and a sign-in through the
// dialog against the stand-in sync server.
#include "dialogchecks.h"
#include "dialogtest.h"
#include "foundation/crypto/myopensslrsa.h"
#include "modalanswer.h"
#include "sync/client/syncprotocol.h"
#include "sync/dialogs/syncserveraddedit.h"
#include "sync/dialogs/syncserverlistform.h"
#include "sync/dialogs/syncserversignin.h"
#include "syncfixture.h"
#include "testcerts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTreeWidget>
#include <QtTest>

namespace {

using DialogTest::child;
using DialogTest::typeInto;

// Builds a heap-allocated server entry with only caption, host and port set, leaving every other
// field at the type's default. The caller owns the result: the tests here either hand it to
// appendServer or hold it in a QScopedPointer. The host and port defaults let a test that cares
// only about names pass just a caption.
TSyncServerConnect *makeServer(const QString &caption,
                               const QString &host = QStringLiteral("sync.example.com"),
                               int port = SyncProtocol::DefaultPort) {
    auto *server = new TSyncServerConnect;
    server->fCaption = caption;
    server->fHost = host;
    server->fPort = port;
    return server;
}

// Types into a line edit as the user does (textEdited fires).
QStringList captions(const TSyncServerConnectContext &context) {
    // Gathers the captions of the context's servers in list order, so a test can check both what
    // the live list holds and how it is ordered. For example, after the sign-in dialog has sorted
    // the list, this returns {"Alpha", "beta", "zeta"}.
    QStringList result;
    for (const TSyncServerConnect *server : context.fServers)
        result << server->fCaption;
    return result;
}

QStringList rows(QTreeWidget *tree, int column = 0) {
    QStringList result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << tree->topLevelItem(i)->text(column);
    return result;
}

// The named widgets in the order Tab visits them, starting at the first.
QStringList tabOrder(QWidget &dialog, const QStringList &names) {
    // Walks the focus chain from the widget named first and records each listed name once, the
    // first time it is met. Widgets not in the list, such as the button box's buttons, are passed
    // over. The first name must belong to a child of the dialog, because the walk uses it at once.
    // If the dialog's chain ran leName then leAddress, the result would come back in that order
    // and the caller's comparison would fail.
    QStringList order;
    QWidget *first = dialog.findChild<QWidget *>(names.first());
    QWidget *w = first;
    do {
        // The second test keeps a name from being listed twice when the chain passes the same
        // widget again before it closes.
        if (names.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first);
    return order;
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows that the slot of
// the same name then runs once per row.
class TestSyncServerDialogs : public QObject {
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test-only locations, so the options file saved in
    // signInThroughDialog does not touch the user's real settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each window over a parent: placed over its centre, every text shown whole.
    void windowsShowTextsWholeOverParent_data() {
        // Each row names one window, and the test body below builds the dialog that this string
        // selects.
        QTest::addColumn<QString>("window");
        QTest::newRow("server editor") << "editor";
        QTest::newRow("server manager") << "manager";
        QTest::newRow("sign-in") << "sign-in";
    }
    void windowsShowTextsWholeOverParent() {
        QFETCH(QString, window);
        QWidget parent;
        parent.resize(760, 560); // within the offscreen screen, so nothing is pushed back onto it
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // One server is added so that the editor has an entry to edit and the manager and sign-in
        // windows show a non-empty list.
        TSyncServerConnectContextOfViewer context;
        context.appendServer(makeServer(QStringLiteral("Office")));
        QStringList clipped;
        bool centred = false;
        // The lambda receives the modal window while exec() or showModal() is blocking. It records
        // clipping and centring there, and its close() call is what lets the blocking call return.
        TModalAnswer check([&](QWidget *modal) {
            // A timeout here only warns, so the clipping and centring checks still run and report
            // the actual failure.
            if (!QTest::qWaitForWindowExposed(modal))
                qWarning("window not exposed");
            clipped = DialogChecks::clippedTexts(*modal);
            centred = DialogChecks::centredOver(*modal, parent);
            modal->close();
        });
        if (window == QLatin1String("editor")) {
            TSyncServerAddEdit editor(context.fServers.first(), &parent);
            editor.exec();
        } else if (window == QLatin1String("manager")) {
            TSyncServerListForm manager(context, &parent);
            manager.showModal();
        } else {
            // An empty id leaves the sign-in dialog to pick a server from the list on its own.
            TSyncServerSignIn signIn(&parent, context, QString());
            signIn.exec();
        }
        // Checked first: a window that never showed would leave clipped empty, and the next
        // comparison would then pass for nothing.
        QVERIFY(check.answered());
        QCOMPARE(clipped, QStringList());
        QVERIFY(centred);
    }

    // ---- server editor ----

    void editorRoundTrip_data() {
        // The columns are the stored fields given to the editor (name, host, port, IPv6), the port
        // the spin box should show, the port held after OK, and whether OK is enabled and the
        // problem label is visible.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<int>("shownPort");
        QTest::addColumn<int>("savedPort");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<bool>("noteShown");
        QTest::newRow("plain") << "Office"
                               << "sync.example.com" << 5655 << false << 5655 << 5655 << true << false;
        QTest::newRow("IPv6, own port") << "v6"
                                        << "fe80::1" << 6000 << true << 6000 << 6000 << true << false;
        QTest::newRow("lowest port") << "low"
                                     << "10.0.0.1" << 1 << false << 1 << 1 << true << false;
        QTest::newRow("highest port") << "high"
                                      << "10.0.0.1" << 65535 << false << 65535 << 65535 << true << false;
        QTest::newRow("name with blanks kept") << "  Office  "
                                               << "host" << 5655 << false << 5655 << 5655 << true << false;
        QTest::newRow("empty address accepted") << "later"
                                                << "" << 5655 << false << 5655 << 5655 << true << false;
        // A stored 0 is shown as 5655 but saved back as 0, so opening and accepting the editor
        // does not turn an untouched default into an explicit port.
        QTest::newRow("port 0 is the default, kept") << "zero"
                                                     << "host" << 0 << false << 5655 << 0 << true << false;
        // 70000 lies outside 1..65535, so the box shows 5655, the note appears, and OK stores 5655
        // instead of the bad value.
        QTest::newRow("port above range: said so")
            << "big"
            << "host" << 70000 << false << 5655 << 5655 << true << true;
        QTest::newRow("negative port: said so") << "neg"
                                                << "host" << -1 << false << 5655 << 5655 << true << true;
        // A name of blanks only turns OK off without a note. The next row, an address containing a
        // blank, turns OK off and also shows the note.
        QTest::newRow("blank name") << "   "
                                    << "host" << 5655 << false << 5655 << 5655 << false << false;
        QTest::newRow("stored address with a blank")
            << "bad"
            << "my host" << 5655 << false << 5655 << 5655 << false << true;
    }
    void editorRoundTrip() {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, ipv6);
        QFETCH(int, shownPort);
        QFETCH(int, savedPort);
        QFETCH(bool, okEnabled);
        QFETCH(bool, noteShown);
        QScopedPointer<TSyncServerConnect> server(makeServer(name, host, port));
        server->fUseIpV6 = ipv6;
        // These fields have no widget in the editor. They get known values so the end of the test
        // can prove that OK leaves them untouched.
        server->fSid = QStringLiteral("session-7");
        server->fPinnedCertificate = TestCerts::shared().certificatePem;
        server->setPassword(QStringLiteral("kept"));
        // The id is taken before the editor exists, so the test can show that the edit kept the
        // same entry.
        const QString id = server->fId;

        TSyncServerAddEdit editor(server.data(), nullptr);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Edit server: %1").arg(name));
        QVERIFY(!editor.fIsNew);
        QCOMPARE(child<QLineEdit>(editor, "leName")->text(), name);
        QCOMPARE(child<QLineEdit>(editor, "leAddress")->text(), host);
        QCOMPARE(child<QSpinBox>(editor, "sbPort")->value(), shownPort);
        QCOMPARE(child<QCheckBox>(editor, "cbUseIPv6")->isChecked(), ipv6);
        QCOMPARE(DialogTest::okButton(editor)->isEnabled(), okEnabled);
        QCOMPARE(child<QLabel>(editor, "lbProblem")->isVisibleTo(&editor), noteShown);
        // With OK disabled there is nothing to save, so the remaining checks apply only to rows
        // that can be accepted.
        if (!okEnabled)
            return;

        DialogTest::okButton(editor)->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        // The results land in editor.fServer. Copying that back with assign is what puts the edit
        // into the stored server; without it, savedPort 5655 in the 70000 row would not be seen.
        server->assign(editor.fServer);
        QCOMPARE(server->fId, id);
        QCOMPARE(server->fCaption, name);
        QCOMPARE(server->fHost, host);
        QCOMPARE(server->fPort, savedPort);
        QCOMPARE(server->fUseIpV6, ipv6);
        // What the editor does not show stays as it was.
        QCOMPARE(server->fSid, QStringLiteral("session-7"));
        QCOMPARE(server->fPinnedCertificate, TestCerts::shared().certificatePem);
        QCOMPARE(server->password(), QStringLiteral("kept"));
    }

    // The fingerprint field is read-only and shows the lowercase hex SHA-1 digest of the pinned
    // certificate. An entry with nothing pinned shows it empty, as newServerStartsWithDefaults
    // checks.
    void editorShowsPinnedCertificateFingerprint() {
        QScopedPointer<TSyncServerConnect> server(makeServer(QStringLiteral("pinned")));
        const TestCert &cert = TestCerts::shared();
        server->fPinnedCertificate = cert.certificatePem;
        TSyncServerAddEdit editor(server.data(), nullptr);
        auto *fingerprint = child<QLineEdit>(editor, "leFingerprint");
        QVERIFY(fingerprint->isReadOnly());
        QCOMPARE(fingerprint->text(),
                 QString::fromLatin1(cert.certificate.digest(QCryptographicHash::Sha1).toHex()));
    }

    void newServerStartsWithDefaults() {
        // A null server puts the editor in new-entry mode: the title "New server", port 5655
        // inside the range 1..65535, an empty fingerprint, and OK off until a name exists.
        TSyncServerAddEdit editor(nullptr, nullptr);
        QVERIFY(editor.fIsNew);
        QCOMPARE(editor.windowTitle(), QStringLiteral("New server"));
        QCOMPARE(editor.size(), QSize(506, 347));
        QCOMPARE(child<QSpinBox>(editor, "sbPort")->value(), 5655);
        QCOMPARE(child<QSpinBox>(editor, "sbPort")->minimum(), 1);
        QCOMPARE(child<QSpinBox>(editor, "sbPort")->maximum(), 65535);
        QVERIFY(child<QLineEdit>(editor, "leFingerprint")->text().isEmpty());
        QVERIFY(!DialogTest::okButton(editor)->isEnabled());
        QVERIFY(!editor.fServer.fId.isEmpty());
        // A second new editor must draw a different id, so two servers added in one session never
        // share an id.
        TSyncServerAddEdit other(nullptr, nullptr);
        QVERIFY(other.fServer.fId != editor.fServer.fId);
        // Tab starts at the address rather than the name, because the name is filled from the
        // address as it is typed.
        QCOMPARE(tabOrder(editor, {"leAddress", "leName", "sbPort", "pbReset", "cbUseIPv6", "leFingerprint"}),
                 (QStringList{"leAddress", "leName", "sbPort", "pbReset", "cbUseIPv6", "leFingerprint"}));
    }

    void nameFollowsAddressUntilTyped() {
        TSyncServerAddEdit editor(nullptr, nullptr);
        auto *name = child<QLineEdit>(editor, "leName");
        auto *address = child<QLineEdit>(editor, "leAddress");
        // keyClicks sends real key events, so each key fires textEdited and the name copies the
        // partial address "sync.ex". That non-blank name is also what turns OK on.
        QTest::keyClicks(address, QStringLiteral("sync.ex"));
        QCOMPARE(name->text(), QStringLiteral("sync.ex"));
        QVERIFY(DialogTest::okButton(editor)->isEnabled());
        // Once the name has been typed by the user, further address keys leave it alone: the
        // address grows to "sync.example.com" while the name stays "Office".
        typeInto(name, QStringLiteral("Office"));
        QTest::keyClicks(address, QStringLiteral("ample.com"));
        QCOMPARE(name->text(), QStringLiteral("Office"));
        QCOMPARE(address->text(), QStringLiteral("sync.example.com"));

        // An existing server whose name was not touched here: the whole address replaces it.
        QScopedPointer<TSyncServerConnect> server(
            makeServer(QStringLiteral("Old name"), QStringLiteral("old.host")));
        TSyncServerAddEdit edit(server.data(), nullptr);
        // One Backspace turns "old.host" into "old.hos". The name "Old name" is replaced by the
        // whole new address, not patched.
        QTest::keyClick(child<QLineEdit>(edit, "leAddress"), Qt::Key_Backspace);
        QCOMPARE(child<QLineEdit>(edit, "leName")->text(), QStringLiteral("old.hos"));
    }

    void editorRefusesMalformedAddress_data() {
        // A row is usable when OK stays enabled and no problem note shows. An empty address counts
        // as usable here, matching the "empty address accepted" row of editorRoundTrip.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("usable");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("name") << "sync" << true;
        QTest::newRow("dotted name") << "sync.example.com" << true;
        QTest::newRow("trailing dot") << "sync.example.com." << true;
        QTest::newRow("underscore") << "sync_01.lan" << true;
        QTest::newRow("international") << QStringLiteral("b\u00fccher.example") << true;
        QTest::newRow("IPv4") << "192.168.1.20" << true;
        // A bare IPv6 address is accepted, while the bracketed form a few rows below is refused.
        QTest::newRow("IPv6") << "2001:db8::7" << true;
        QTest::newRow("blank inside") << "sync example" << false;
        QTest::newRow("blank around") << " sync" << false;
        QTest::newRow("port inside") << "sync.example.com:5655" << false;
        QTest::newRow("bracketed IPv6") << "[::1]" << false;
        QTest::newRow("IPv4 out of range") << "192.168.1.300" << false;
        // "10.1" is refused even though some address parsers read it as a short form of an IPv4
        // address.
        QTest::newRow("short IPv4 form") << "10.1" << false;
        QTest::newRow("all-digit last label") << "sync.123" << false;
        QTest::newRow("empty label") << "sync..example" << false;
        QTest::newRow("leading hyphen") << "-sync.example" << false;
        // 64 characters is one more than the 63-character limit on a DNS label, so this label is
        // refused.
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ".example" << false;
        QTest::newRow("slash") << "sync/example" << false;
        QTest::newRow("scheme") << "https://sync" << false;
    }
    void editorRefusesMalformedAddress() {
        QFETCH(QString, address);
        QFETCH(bool, usable);
        TSyncServerAddEdit editor(nullptr, nullptr);
        // The name is typed first, so only the address decides whether OK is enabled.
        typeInto(child<QLineEdit>(editor, "leName"), QStringLiteral("Office"));
        auto *edit = child<QLineEdit>(editor, "leAddress");
        // setText alone does not emit textEdited. Emitting it by hand makes the editor validate
        // the whole value at once, as if it had been typed.
        edit->setText(address);
        emit edit->textEdited(address);
        QCOMPARE(DialogTest::okButton(editor)->isEnabled(), usable);
        auto *problem = child<QLabel>(editor, "lbProblem");
        QCOMPARE(problem->isVisibleTo(&editor), !usable);
        // The text is empty exactly when the address is usable, so an accepted address leaves no
        // stale message behind.
        QCOMPARE(problem->text().isEmpty(), usable);
    }

    void editorHoldsOkWhilePortIsNotANumber() {
        QScopedPointer<TSyncServerConnect> server(
            makeServer(QStringLiteral("Office"), QStringLiteral("host"), 6000));
        TSyncServerAddEdit editor(server.data(), nullptr);
        auto *port = child<QSpinBox>(editor, "sbPort");
        // Focus plus selectAll makes Delete clear the whole field, leaving text that is not a
        // number.
        port->setFocus();
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Delete);
        QVERIFY(!DialogTest::okButton(editor)->isEnabled());
        // While the port field is empty, OK stays off and the note names the allowed range.
        QVERIFY(child<QLabel>(editor, "lbProblem")->text().contains(QStringLiteral("1 to 65535")));
        // Typing 7000 gives a valid port again, which turns OK back on and hides the note.
        QTest::keyClicks(port, QStringLiteral("7000"));
        QVERIFY(DialogTest::okButton(editor)->isEnabled());
        QVERIFY(!child<QLabel>(editor, "lbProblem")->isVisibleTo(&editor));

        // Reset gives the default port back.
        child<QPushButton>(editor, "pbReset")->click();
        // Reset gives 5655 in place of the stored 6000, and OK then saves that value.
        QCOMPARE(port->value(), 5655);
        DialogTest::okButton(editor)->click();
        QCOMPARE(editor.fServer.fPort, 5655);
    }

    // Rows come from a table shared by the dialog tests, each pairing a key with the result the
    // dialog should end with. checkEndsOnce sends the key from the leName field.
    void editorEndsOncePerKey_data() { DialogTest::keyRows(); }
    void editorEndsOncePerKey() {
        QFETCH(int, key);
        QFETCH(int, result);
        QScopedPointer<TSyncServerConnect> server(makeServer(QStringLiteral("Office")));
        TSyncServerAddEdit editor(server.data(), nullptr);
        DialogTest::checkEndsOnce(editor, "leName", key, result);
    }

    // ---- server manager ----

    void managerListsServersAndEnablesByselection() {
        TSyncServerConnectContext live;
        live.appendServer(makeServer(QStringLiteral("Office"), QStringLiteral("office.example"), 5655));
        live.appendServer(makeServer(QStringLiteral("Home"), QStringLiteral("10.0.0.2"), 7000));
        // A stored 0 is the default port, and the list says which.
        live.appendServer(makeServer(QStringLiteral("Lab"), QStringLiteral("lab.example"), 0));
        TSyncServerListForm form(live, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Server manager"));
        QCOMPARE(form.size(), QSize(414, 476));
        // The window offers neither a minimize nor a maximize button.
        QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        auto *tree = child<QTreeWidget>(form, "twServers");
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Address"));
        QCOMPARE(rows(tree), (QStringList{"Office", "Home", "Lab"}));
        // Lab's stored 0 appears as lab.example:5655, while the other rows show their stored ports
        // unchanged.
        QCOMPARE(rows(tree, 1), (QStringList{"office.example:5655", "10.0.0.2:7000", "lab.example:5655"}));
        // Each row carries its server's id under IdRole, which ties a row back to its entry
        // however the names are ordered.
        QCOMPARE(tree->topLevelItem(1)->data(0, TSyncServerListForm::IdRole).toString(),
                 live.fServers.at(1)->fId);
        // Rows cannot be renamed in place; a change of name has to go through the editor.
        QVERIFY(!(tree->topLevelItem(0)->flags() & Qt::ItemIsEditable));

        // Every toolbar action must have an icon that renders at 16 px. QVERIFY2 names the action
        // that lacks one.
        for (const char *name : {"actAddServer", "actEditServer", "actRemoveServer"})
            QVERIFY2(!DialogTest::action(form, name)->icon().pixmap(16).isNull(), name);
        // With no row chosen, Edit and Remove are off and there is no current server.
        QVERIFY(!DialogTest::action(form, "actEditServer")->isEnabled());
        QVERIFY(!DialogTest::action(form, "actRemoveServer")->isEnabled());
        QVERIFY(form.getCurrentServer() == nullptr);
        tree->setCurrentItem(tree->topLevelItem(1));
        QVERIFY(DialogTest::action(form, "actEditServer")->isEnabled());
        QVERIFY(DialogTest::action(form, "actRemoveServer")->isEnabled());
        QCOMPARE(form.getCurrentServer()->fCaption, QStringLiteral("Home"));
        // The window holds copies: nothing points into the live list.
        QVERIFY(form.getCurrentServer() != live.fServers.at(1));
        // Clearing the selection turns Edit off again, so the actions follow the selection.
        tree->clearSelection();
        QVERIFY(!DialogTest::action(form, "actEditServer")->isEnabled());

        // Short names get the default width, a long one is shown whole.
        QCOMPARE(tree->columnWidth(0), 150);
        const QString longName = QStringLiteral("Branch office Berlin, second building, ground floor");
        live.appendServer(makeServer(longName));
        // A second window is built after the long name was appended, because the first one was
        // filled from the list as it stood before.
        TSyncServerListForm wide(live, nullptr);
        auto *wideTree = child<QTreeWidget>(wide, "twServers");
        QVERIFY(wideTree->columnWidth(0) > wideTree->fontMetrics().horizontalAdvance(longName));
    }

    void managerAddsAndEditsInItsCopy() {
        TSyncServerConnectContext live;
        live.appendServer(makeServer(QStringLiteral("Office")));
        TSyncServerListForm form(live, nullptr);
        auto *tree = child<QTreeWidget>(form, "twServers");

        // The class name limits this answer to the editor window. Typing into the address alone
        // also fills the name, as nameFollowsAddressUntilTyped shows.
        TModalAnswer addUser("TSyncServerAddEdit", [](QWidget *modal) {
            QTest::keyClicks(modal->findChild<QLineEdit *>(QStringLiteral("leAddress")),
                             QStringLiteral("new.example"));
            DialogTest::okButton(*modal)->click();
        });
        DialogTest::action(form, "actAddServer")->trigger();
        QVERIFY(addUser.answered());
        // The new row takes its name from the address and shows the default port, giving
        // "new.example:5655".
        QCOMPARE(rows(tree), (QStringList{"Office", "new.example"}));
        QCOMPARE(rows(tree, 1).last(), QStringLiteral("new.example:5655"));
        // The added entry is the last one in the window's copy and becomes the current server.
        TSyncServerConnect *added = form.fContext.fServers.last();
        QCOMPARE(form.getCurrentServer(), added);
        QVERIFY(added->fPinnedCertificate.isEmpty());
        // The live list still holds one server, because adding works only on the window's copy.
        QCOMPARE(live.fServers.size(), 1);

        // Editing a row (activating it) keeps that server current.
        tree->setCurrentItem(tree->topLevelItem(0));
        TModalAnswer editUser("TSyncServerAddEdit", [](QWidget *modal) {
            typeInto(modal->findChild<QLineEdit *>(QStringLiteral("leName")), QStringLiteral("Head office"));
            DialogTest::okButton(*modal)->click();
        });
        // Emitting itemActivated acts like double-clicking the row, which opens the editor for it.
        emit tree->itemActivated(tree->topLevelItem(0), 0);
        QVERIFY(editUser.answered());
        QCOMPARE(rows(tree), (QStringList{"Head office", "new.example"}));
        QCOMPARE(form.getCurrentServer()->fCaption, QStringLiteral("Head office"));
        // The rename changed only the copy; the live entry keeps "Office".
        QCOMPARE(live.fServers.first()->fCaption, QStringLiteral("Office"));

        // A cancelled editor changes nothing.
        TModalAnswer cancelUser("TSyncServerAddEdit", [](QWidget *modal) {
            typeInto(modal->findChild<QLineEdit *>(QStringLiteral("leName")), QStringLiteral("Nope"));
            // Escape rejects the editor, so the typed "Nope" is discarded.
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        DialogTest::action(form, "actEditServer")->trigger();
        QVERIFY(cancelUser.answered());
        QCOMPARE(rows(tree), (QStringList{"Head office", "new.example"}));
    }

    void managerRemoveAsksFirst() {
        TSyncServerConnectContext live;
        live.appendServer(makeServer(QStringLiteral("Office")));
        live.appendServer(makeServer(QStringLiteral("Home")));
        TSyncServerListForm form(live, nullptr);
        auto *tree = child<QTreeWidget>(form, "twServers");
        tree->setCurrentItem(tree->topLevelItem(1));

        // Return presses the box's default button. The checks below show that the default is No,
        // so the row stays.
        TModalAnswer no([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Return); });
        DialogTest::action(form, "actRemoveServer")->trigger();
        // The answer records the box's title, text and default button, so the wording can be
        // checked word for word.
        QCOMPARE(no.fTitle, QStringLiteral("Attention"));
        QCOMPARE(no.fText, QStringLiteral("Are you sure you want to remove \"Home\" from the list?"));
        QCOMPARE(no.fDefault, QMessageBox::No);
        QCOMPARE(rows(tree), (QStringList{"Office", "Home"}));

        TModalAnswer yes(
            [](QWidget *modal) { qobject_cast<QMessageBox *>(modal)->button(QMessageBox::Yes)->click(); });
        DialogTest::action(form, "actRemoveServer")->trigger();
        QVERIFY(yes.answered());
        QCOMPARE(rows(tree), (QStringList{"Office"}));
        QCOMPARE(form.fContext.fServers.size(), 1);
        // Removal, like adding, touches only the window's copy; the live list keeps both servers.
        QCOMPARE(live.fServers.size(), 2);
    }

    // How the window ends: OK gives 1 and the caller's merge applies the copy; Cancel, Escape
    // and the close control give 0, and the live list stays as it was.
    void managerEndsWithResult_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "OK" << 1;
        QTest::newRow("Cancel") << "Cancel" << 0;
        QTest::newRow("Escape") << "Escape" << 0;
        QTest::newRow("close control") << "close" << 0;
    }
    void managerEndsWithResult() {
        QFETCH(QString, how);
        QFETCH(int, result);
        TSyncServerConnectContext live;
        live.appendServer(makeServer(QStringLiteral("Office")));
        live.appendServer(makeServer(QStringLiteral("Home")));
        // Office is the server that survives, so its id must still lead the live list whether or
        // not the merge runs.
        const QString keptId = live.fServers.first()->fId;
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        TSyncServerListForm form(live, &parent);
        auto *tree = child<QTreeWidget>(form, "twServers");
        // Home is removed in the copy before the window is shown, so how the window closes decides
        // whether that removal reaches the live list.
        tree->setCurrentItem(tree->topLevelItem(1));
        TModalAnswer yes(
            [](QWidget *modal) { qobject_cast<QMessageBox *>(modal)->button(QMessageBox::Yes)->click(); });
        DialogTest::action(form, "actRemoveServer")->trigger();
        QVERIFY(yes.answered());

        TModalAnswer user([how](QWidget *modal) {
            auto *box = modal->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            if (how == QLatin1String("OK"))
                box->button(QDialogButtonBox::Ok)->click();
            else if (how == QLatin1String("Cancel"))
                box->button(QDialogButtonBox::Cancel)->click();
            else if (how == QLatin1String("Escape")) // where the focus is: the list
                QTest::keyClick(child<QTreeWidget>(*modal, "twServers"), Qt::Key_Escape);
            else
                modal->close();
        });
        // showModal blocks until the window closes and leaves its outcome in fResult.
        form.showModal();
        QVERIFY(user.answered());
        // Confirms that the window answered was the manager itself and not some other modal.
        QCOMPARE(user.fClassName, QStringLiteral("TSyncServerListForm"));
        QVERIFY(!form.isVisible());
        QCOMPARE(form.fResult, result);
        // Centred over its parent.
        QVERIFY(DialogChecks::centredOver(form, parent));

        // The merge is the caller's step and runs only when the window ended with 1.
        if (form.fResult == 1)
            live.assignServers(form.fContext);
        // OK leaves one server (Office); every other way out leaves both Office and Home.
        QCOMPARE(live.fServers.size(), result == 1 ? 1 : 2);
        QCOMPARE(live.fServers.first()->fId, keptId);
    }

    // ---- sign-in dialog ----

    void signInStartsFromSavedChoices_data() {
        // The columns are the stored password and automatic flag, then whether the save box is
        // checked and whether the automatic box is checked and enabled. The third row shows that a
        // stored automatic flag without a saved password comes up unchecked and disabled.
        QTest::addColumn<QString>("savedPassword");
        QTest::addColumn<bool>("autoSignIn");
        QTest::addColumn<bool>("saveChecked");
        QTest::addColumn<bool>("autoChecked");
        QTest::addColumn<bool>("autoEnabled");
        QTest::newRow("saved, automatic") << "secret" << true << true << true << true;
        QTest::newRow("saved, manual") << "secret" << false << true << false << true;
        QTest::newRow("not saved, automatic stored") << "" << true << false << false << false;
        QTest::newRow("not saved") << "" << false << false << false << false;
    }
    void signInStartsFromSavedChoices() {
        QFETCH(QString, savedPassword);
        QFETCH(bool, autoSignIn);
        QFETCH(bool, saveChecked);
        QFETCH(bool, autoChecked);
        QFETCH(bool, autoEnabled);
        TSyncServerConnectContextOfViewer context;
        context.appendServer(makeServer(QStringLiteral("Office")));
        context.fLogonUserName = QStringLiteral("operator");
        context.fLogonPassword = savedPassword;
        context.fAutoSignIn = autoSignIn;
        // With a user name and a server present, OK depends only on whether a saved password was
        // filled in.
        TSyncServerSignIn dialog(nullptr, context, QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sign in"));
        QCOMPARE(dialog.size(), QSize(640, 480));
        QCOMPARE(child<QLineEdit>(dialog, "leUsername")->text(), QStringLiteral("operator"));
        QCOMPARE(child<QLineEdit>(dialog, "lePassword")->text(), savedPassword);
        QCOMPARE(child<QLineEdit>(dialog, "lePassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QCheckBox>(dialog, "cbSavePassword")->isChecked(), saveChecked);
        QCOMPARE(child<QCheckBox>(dialog, "cbAutoSignIn")->isChecked(), autoChecked);
        QCOMPARE(child<QCheckBox>(dialog, "cbAutoSignIn")->isEnabled(), autoEnabled);
        QCOMPARE(DialogTest::okButton(dialog)->isEnabled(), !savedPassword.isEmpty());
        // The user name is known: without a saved password the cursor waits for the password.
        if (savedPassword.isEmpty())
            QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "lePassword"));
        // Tab runs from the credentials through both check boxes to the server list and the
        // servers button.
        QCOMPARE(tabOrder(dialog, {"leUsername", "lePassword", "cbSavePassword", "cbAutoSignIn", "comboBox",
                                   "pbServers"}),
                 (QStringList{"leUsername", "lePassword", "cbSavePassword", "cbAutoSignIn", "comboBox",
                              "pbServers"}));
    }

    // The context holds no server, so only the check boxes are exercised here.
    void signInAutomaticNeedsSavedPassword() {
        TSyncServerConnectContextOfViewer context;
        context.fLogonPassword = QStringLiteral("secret");
        context.fAutoSignIn = true;
        TSyncServerSignIn dialog(nullptr, context, QString());
        // Unchecking "save password" also unchecks and disables automatic sign-in.
        child<QCheckBox>(dialog, "cbSavePassword")->click();
        QVERIFY(!child<QCheckBox>(dialog, "cbAutoSignIn")->isChecked());
        QVERIFY(!child<QCheckBox>(dialog, "cbAutoSignIn")->isEnabled());
        // Checking it again enables automatic sign-in but does not restore its check, so the user
        // must choose it again.
        child<QCheckBox>(dialog, "cbSavePassword")->click();
        QVERIFY(child<QCheckBox>(dialog, "cbAutoSignIn")->isEnabled());
        QVERIFY(!child<QCheckBox>(dialog, "cbAutoSignIn")->isChecked());
    }

    void signInOkNeedsNameAndPasswordAndServer_data() {
        // A user name or password of blanks only is refused. A password containing blanks is
        // accepted and passed on exactly as typed. Without a server, OK stays off even when both
        // fields are filled.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<bool>("ok");
        QTest::newRow("all given") << "operator"
                                   << "secret" << true << true;
        QTest::newRow("blank user") << "   "
                                    << "secret" << true << false;
        QTest::newRow("blank password") << "operator"
                                        << "  " << true << false;
        QTest::newRow("empty password") << "operator"
                                        << "" << true << false;
        QTest::newRow("no server") << "operator"
                                   << "secret" << false << false;
        QTest::newRow("password with blanks") << "operator"
                                              << " s e " << true << true;
    }
    void signInOkNeedsNameAndPasswordAndServer() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, withServer);
        QFETCH(bool, ok);
        TSyncServerConnectContextOfViewer context;
        // A port on loopback where nothing answers: OK starts a sign-in that goes nowhere.
        QTcpServer closed;
        // Listening on port 0 asks the system for a free port. Closing it at once leaves that port
        // number with nothing behind it.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        if (withServer)
            context.appendServer(makeServer(QStringLiteral("Office"), QStringLiteral("127.0.0.1"), port));
        TSyncServerSignIn dialog(nullptr, context, QString());
        // OK starts off because both fields are still empty.
        QVERIFY(!DialogTest::okButton(dialog)->isEnabled());
        typeInto(child<QLineEdit>(dialog, "leUsername"), user);
        typeInto(child<QLineEdit>(dialog, "lePassword"), password);
        QCOMPARE(DialogTest::okButton(dialog)->isEnabled(), ok);
        if (!ok)
            return;
        // Saving is turned off so that the check on fLogonPassword below can expect it empty.
        child<QCheckBox>(dialog, "cbSavePassword")->setChecked(false);
        DialogTest::okButton(dialog)->click();
        // The sign-in runs with what was typed while the dialog waits for its answer.
        QVERIFY(dialog.isSigningIn());
        QCOMPARE(dialog.fSelectedServer, context.fServers.first());
        QCOMPARE(context.fSessionPassword, password); // as typed, blanks and all
        QCOMPARE(context.fLogonUserName, user);
        // Because saving was off, the typed password lives only in fSessionPassword and never in
        // fLogonPassword.
        QVERIFY(context.fLogonPassword.isEmpty());
        QCOMPARE(context.fSelectedConnectId, context.fServers.first()->fId);
        // Rejecting during the attempt must leave no reconnect scheduled.
        dialog.reject();
        QVERIFY(!context.fReconnectTimer.isActive());
    }

    void signInChoosesServerAndSortsLiveList() {
        TSyncServerConnectContextOfViewer context;
        context.appendServer(makeServer(QStringLiteral("zeta")));
        context.appendServer(makeServer(QStringLiteral("Alpha")));
        context.appendServer(makeServer(QStringLiteral("beta")));
        // beta's id is taken at index 2, that is, before the dialog reorders the list.
        const QString betaId = context.fServers.at(2)->fId;
        {
            // Merely building the dialog reorders the live list by caption, giving Alpha, beta,
            // zeta, and its combo box selects the entry with the given id.
            TSyncServerSignIn dialog(nullptr, context, betaId);
            QCOMPARE(captions(context), (QStringList{"Alpha", "beta", "zeta"}));
            QCOMPARE(child<QComboBox>(dialog, "comboBox")->count(), 3);
            QCOMPARE(child<QComboBox>(dialog, "comboBox")->currentText(), QStringLiteral("beta"));
            QCOMPARE(child<QComboBox>(dialog, "comboBox")->currentData().toString(), betaId);
        }
        // An id that matches no server falls back to the first entry, Alpha.
        TSyncServerSignIn gone(nullptr, context, QStringLiteral("{no-such-server}"));
        QCOMPARE(child<QComboBox>(gone, "comboBox")->currentText(), QStringLiteral("Alpha"));
        // The id is matched exactly.
        TSyncServerSignIn otherCase(nullptr, context, betaId.toUpper());
        QCOMPARE(child<QComboBox>(otherCase, "comboBox")->currentText(), QStringLiteral("Alpha"));
    }

    void signInServersButtonEditsLiveList() {
        TSyncServerConnectContextOfViewer context;
        TSyncServerSignIn dialog(nullptr, context, QString());
        typeInto(child<QLineEdit>(dialog, "leUsername"), QStringLiteral("operator"));
        typeInto(child<QLineEdit>(dialog, "lePassword"), QStringLiteral("secret"));
        // Name and password are filled in, but with no server OK stays off.
        QVERIFY(!DialogTest::okButton(dialog)->isEnabled());

        // This answer handles the editor that the manager's Add action opens, typing an address
        // that also becomes the name.
        TModalAnswer addServer("TSyncServerAddEdit", [](QWidget *modal) {
            QTest::keyClicks(modal->findChild<QLineEdit *>(QStringLiteral("leAddress")),
                             QStringLiteral("sync.example"));
            DialogTest::okButton(*modal)->click();
        });
        // This answer handles the manager: it triggers Add, which opens the editor answered above,
        // then closes the manager with OK.
        TModalAnswer closeManager("TSyncServerListForm", [](QWidget *modal) {
            modal->findChild<QAction *>(QStringLiteral("actAddServer"))->trigger();
            DialogTest::okButton(*modal)->click();
        });
        child<QPushButton>(dialog, "pbServers")->click();
        QVERIFY(closeManager.answered());
        QVERIFY(addServer.answered());
        // After an OK merge the sign-in dialog selects the new server, and with a server present
        // its own OK comes on.
        QCOMPARE(child<QComboBox>(dialog, "comboBox")->currentText(), QStringLiteral("sync.example"));
        QVERIFY(DialogTest::okButton(dialog)->isEnabled());
        QCOMPARE(captions(context), (QStringList{"sync.example"}));

        // A manager closed with Cancel leaves the live list alone.
        TModalAnswer cancelManager("TSyncServerListForm", [](QWidget *modal) {
            auto *tree = modal->findChild<QTreeWidget *>(QStringLiteral("twServers"));
            tree->setCurrentItem(tree->topLevelItem(0));
            // The confirmation box appears only while the manager is open, so its answer is made
            // inside the manager's handler and deleted once Remove returns.
            TModalAnswer *yes = new TModalAnswer("QMessageBox", [](QWidget *box) {
                qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
            });
            modal->findChild<QAction *>(QStringLiteral("actRemoveServer"))->trigger();
            delete yes;
            // Escape cancels the manager, which discards the removal made in its copy.
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        child<QPushButton>(dialog, "pbServers")->click();
        QVERIFY(cancelManager.answered());
        QCOMPARE(captions(context), (QStringList{"sync.example"}));
        // Rejecting the sign-in dialog leaves the merged list as it is.
        dialog.reject();
        QCOMPARE(context.fServers.size(), 1);
    }

    // A refused password is said in the dialog, which stays open for the next attempt, as the
    // login window of a host does; no box over the main window.
    void wrongPasswordIsSaidInTheDialog() {
        TSyncFixture fixture;
        QVERIFY(fixture.startServer());
        TSyncServerSignIn dialog(nullptr, *fixture.context, fixture.context->fSelectedConnectId);
        // A 20 ms poll interval keeps the waits below short.
        dialog.fPollIntervalMs = 20;
        QString said;
        bool stayedOpen = false, fieldsBack = false;
        TModalAnswer user([&](QWidget *modal) {
            auto *signIn = qobject_cast<TSyncServerSignIn *>(modal);
            auto *status = child<QLabel>(*signIn, "lbStatus");
            typeInto(child<QLineEdit>(*signIn, "lePassword"), QStringLiteral("wrong"));
            QTest::keyClick(child<QLineEdit>(*signIn, "lePassword"), Qt::Key_Return);
            // While the attempt runs, the dialog reports that it is signing in and disables the
            // password field.
            QVERIFY(signIn->isSigningIn());
            QVERIFY(!child<QLineEdit>(*signIn, "lePassword")->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!signIn->isSigningIn(), 20000);
            said = status->text();
            stayedOpen = signIn->isVisible();
            // After the refusal the password field is usable again and holds the focus, ready for
            // the next try.
            fieldsBack = child<QLineEdit>(*signIn, "lePassword")->isEnabled() &&
                         signIn->focusWidget() == child<QLineEdit>(*signIn, "lePassword");
            // The second attempt with "secret" succeeds, and that is what makes exec() return
            // Accepted.
            typeInto(child<QLineEdit>(*signIn, "lePassword"), QStringLiteral("secret"));
            QTest::keyClick(child<QLineEdit>(*signIn, "lePassword"), Qt::Key_Return);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(said, QStringLiteral("Invalid username or password."));
        QVERIFY(stayedOpen);
        QVERIFY(fieldsBack);
        // The refusal was shown only in the dialog's label; the context's error hook received
        // nothing.
        QVERIFY(fixture.errors.isEmpty());
        QVERIFY(fixture.record->fAuthorized);
        // The context shows its errors itself again.
        fixture.context->fHooks.showError(QStringLiteral("later"));
        QCOMPARE(fixture.errors, QStringList{QStringLiteral("later")});
    }

    // A server that cannot be reached is tried again while the dialog says so, naming the
    // cause in the words of the status bar; Cancel ends the attempts, the status bar says that
    // no retry comes, none comes, and the sign-in settings are as they were.
    void unreachableServerIsRetriedUntilCancel() {
        TSyncFixture fixture;
        QStringList statusBar;
        // Every status bar text is captured, so the test can compare the bar with the dialog and
        // see its final wording.
        fixture.context->fHooks.showStatus = [&](const QString &text) { statusBar << text; };
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // The server entry is pointed at a port with no listener, so each connection attempt is
        // refused.
        fixture.record->fPort = closed.serverPort();
        closed.close();
        // A cleared password and an earlier user name are set beforehand, so the end can show that
        // Cancel leaves them as they were.
        fixture.context->fLogonPassword.clear();
        fixture.context->fLogonUserName = QStringLiteral("earlier");
        TSyncServerSignIn dialog(nullptr, *fixture.context, fixture.context->fSelectedConnectId);
        dialog.fPollIntervalMs = 20;
        QString said, toldMeanwhile;
        TModalAnswer user([&](QWidget *modal) {
            auto *signIn = qobject_cast<TSyncServerSignIn *>(modal);
            typeInto(child<QLineEdit>(*signIn, "leUsername"), QStringLiteral("operator"));
            typeInto(child<QLineEdit>(*signIn, "lePassword"), QStringLiteral("secret"));
            QTest::keyClick(child<QLineEdit>(*signIn, "lePassword"), Qt::Key_Return);
            // Waits until the dialog reports the refused connection together with its countdown to
            // the next attempt.
            QTRY_VERIFY_WITH_TIMEOUT(
                child<QLabel>(*signIn, "lbStatus")->text().contains(QLatin1String("Next attempt in")), 20000);
            said = child<QLabel>(*signIn, "lbStatus")->text();
            // Takes the status bar's latest text at the same moment, to compare it with what the
            // dialog says.
            toldMeanwhile = statusBar.isEmpty() ? QString() : statusBar.last();
            QVERIFY(signIn->isSigningIn());
            DialogTest::child<QDialogButtonBox>(*signIn, "buttonBox")
                ->button(QDialogButtonBox::Cancel)
                ->click();
        });
        // Cancel ends the dialog with Rejected.
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        const QString server =
            QStringLiteral("Sync server \"stand-in\" (127.0.0.1:%1): the connection was refused.")
                .arg(fixture.record->fPort);
        // startsWith is used because the dialog adds the countdown after the cause.
        QVERIFY2(said.startsWith(server), qPrintable(said));
        // The dialog and the status bar show the same words.
        QCOMPARE(said, toldMeanwhile);
        QVERIFY(fixture.waitEnded());
        // After Cancel, the status bar's last text adds the note that retrying has stopped.
        QCOMPARE(statusBar.last(), server + QStringLiteral(" Retrying stopped; sign in again to retry."));
        QCOMPARE(fixture.context->statusText(), statusBar.last());
        // Well past the next attempt's time: none is made.
        QTest::qWait(1500);
        // No reconnect is pending and the entry is not connected.
        QVERIFY(!fixture.context->fReconnectTimer.isActive());
        QVERIFY(!fixture.record->getConnected());
        QCOMPARE(statusBar.last(), server + QStringLiteral(" Retrying stopped; sign in again to retry."));
        QVERIFY(!fixture.record->fAuthorized);
        // The user name "operator" typed in the dialog was not kept: "earlier" is back and no
        // session password remains.
        QCOMPARE(fixture.context->fLogonUserName, QStringLiteral("earlier"));
        QVERIFY(fixture.context->fSessionPassword.isEmpty());
        QVERIFY(fixture.errors.isEmpty());
    }

    // Through the dialog to a signed-in link with the stand-in server; a password the user did
    // not save reaches no file.
    void signInThroughDialog_data() {
        QTest::addColumn<bool>("savePassword");
        QTest::newRow("password saved") << true;
        QTest::newRow("password not saved") << false;
    }
    void signInThroughDialog() {
        QFETCH(bool, savePassword);
        TSyncFixture fixture;
        QVERIFY(fixture.startServer());
        // The stored user name is cleared, so the name found in the file later can only be the one
        // typed into the dialog.
        fixture.context->fLogonUserName.clear();
        TSyncServerSignIn dialog(nullptr, *fixture.context, fixture.context->fSelectedConnectId);
        TModalAnswer user([savePassword](QWidget *modal) {
            auto *signIn = qobject_cast<TSyncServerSignIn *>(modal);
            typeInto(child<QLineEdit>(*signIn, "leUsername"), QStringLiteral("operator"));
            typeInto(child<QLineEdit>(*signIn, "lePassword"), QStringLiteral("secret"));
            child<QCheckBox>(*signIn, "cbSavePassword")->setChecked(savePassword);
            // Return in the password field accepts the dialog and starts the sign-in.
            QTest::keyClick(child<QLineEdit>(*signIn, "lePassword"), Qt::Key_Return);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // The server chosen in the dialog is the fixture's entry.
        QCOMPARE(dialog.fSelectedServer, fixture.record);
        // The dialog closed once the server had taken the sign-in; the caller's connect finds
        // the link up.
        QVERIFY(fixture.record->fAuthorized);
        // Writes the dialog's choices into the context before the caller connects.
        dialog.applyToContext();
        TSyncServerConnectContextOfViewer &context = *fixture.context;
        QVERIFY(
            !context.connectServer(dialog.fSelectedServer, context.fLogonUserName, context.fSessionPassword));
        // The link ends up signed in.
        QVERIFY(fixture.waitSignedIn());

        // The context is copied into the options and saved, so the file shows what a normal save
        // would write.
        fixture.options->fServerConnectContext.assign(context);
        QVERIFY(fixture.options->save(true));
        QFile file(TOptBase::fDefaultFileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file is searched for "secret" as 8-bit text and, on the next line, as UTF-16: 6
        // characters at 2 bytes each make 12 bytes.
        QVERIFY(!bytes.contains("secret"));
        QVERIFY(!bytes.contains(QByteArray::fromRawData(reinterpret_cast<const char *>(u"secret"), 12)));
        // A fresh options object reads the file back from disk, so the checks below see only what
        // was persisted.
        TOpts reread;
        QVERIFY(reread.load());
        TSyncServerConnectContextOfViewer &stored = reread.fServerConnectContext;
        QCOMPARE(stored.fLogonUserName, QStringLiteral("operator"));
        // The password comes back only when saving was chosen; otherwise it is empty, both in the
        // context and on the server entry.
        QCOMPARE(stored.fLogonPassword, savePassword ? QStringLiteral("secret") : QString());
        QCOMPARE(stored.fServers.size(), 1);
        QCOMPARE(stored.fServers.first()->password(), savePassword ? QStringLiteral("secret") : QString());
        // The selected server's id is stored, so the next start can preselect the same server.
        QCOMPARE(stored.fSelectedConnectId, fixture.record->fId);
    }
};

// Creates the application and runs every test slot of the class in order.
QTEST_MAIN(TestSyncServerDialogs)
#include "tst_syncserverdialogs.moc"
