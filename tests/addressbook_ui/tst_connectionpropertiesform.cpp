// labels: gui peer
// The connection properties dialog in its three modes: what it loads and writes back, how the
// editors map to the stored keys, what several connections at once take, the default
// connection (never with another host's secrets), the values it refuses, its keys and looks,
// and the edits it posts to a sync server (against the stand-in server).
#include "../sync/syncfixture.h"
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "dialogchecks.h"
#include "foundation/globalviewer.h"
#include "foundation/records/version.h"
#include "modalanswer.h"
#include "dialogtest.h"
#include "xmltesthelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using DialogTest::typeInto;

using TKeys = QMap<QString, QString>;

// Every stored key of a connection by its element name (the two ids as attributes too).
// The passwords are compared in plain text: their stored form changes with every write.
TKeys keysOf(TConnection &c) {
    // The record is read through its serialized form, so a key counts only as far as the record
    // writes it out; values are the element texts as written.
    TKeys keys;
    const QDomElement root = rootOf(bytesOf(c));
    // Every direct child of the root becomes one key; a tag that appears twice keeps the text of
    // the last one, since the map replaces on insert.
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        keys.insert(e.tagName(), e.text());
    // The leading "@" keeps the two root attributes apart from any element of the same name.
    keys.insert(QStringLiteral("@id"), root.attribute(QStringLiteral("id")));
    keys.insert(QStringLiteral("@parent_group_id"), root.attribute(QStringLiteral("parent_group_id")));
    // The stored password elements are dropped and replaced by the record's own plain-text
    // accessors below, so two reads of an unchanged record give equal maps.
    keys.remove(QStringLiteral("pwd_v2"));
    keys.remove(QStringLiteral("my_user_password_v2"));
    keys.insert(QStringLiteral("password"), c.password());
    keys.insert(QStringLiteral("my_user_password"), c.myUserPassword());
    return keys;
}

// The keys whose values differ, with the new values.
TKeys changedKeys(const TKeys &before, const TKeys &after) {
    // Only keys of the later map are walked, and a key missing before reads as an empty string. A
    // key that disappears is not reported, and a new key with an empty value is not reported
    // either. For example, before Port=5901 and after Port=6100 gives {Port: 6100}.
    TKeys changed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    return changed;
}

// Sets stored keys by their element names, through the record's own reader.
void setKeys(TConnection &c, const TKeys &keys) {
    // The record is serialized, edited as a DOM and read back, so each value passes through the
    // same parsing a stored file would.
    QByteArray bytes = bytesOf(c);
    QDomDocument doc;
    doc.setContent(bytes);
    QDomElement root = doc.documentElement();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        // Only the first element of each name is changed. A name the serialized record lacks gives
        // a null element, and Qt DOM changes on a null node do nothing, so that key is not set.
        QDomElement e = root.firstChildElement(it.key());
        // The old content is removed first so the new text replaces the value instead of being
        // appended to it.
        while (e.hasChildNodes())
            e.removeChild(e.firstChild());
        e.appendChild(doc.createTextNode(it.value()));
    }
    c.unSerialize(doc.toByteArray());
}

// A connection whose every key differs from the defaults (so that a key the dialog drops or
// overwrites shows), with saved credentials and a host certificate.
void fillAll(TConnection &c, const QString &caption) {
    // Each value here differs from the record's defaults, so a test that compares before and after
    // maps can see any key that the dialog resets or drops.
    setKeys(c, {{"Caption", caption},
                {"PeerHost", "host.example.net"},
                {"PeerIP", "10.1.1.1"},
                {"mac", "00-11-22"},
                {"Port", "5901"},
                {"use_ip_v_6", "true"},
                {"RenderMode", "2"},
                {"ColorDepth", "3"},
                {"CPUUsage", "7"},
                {"fps", "10"},
                {"Flags", "357"}, // 1 + 4 + 32 + 64 + 256: a bit no box shows
                {"ConstProportions", "false"},
                {"AdvMouseSroll", "false"},
                {"sort_order", "12"},
                {"comment", "rack 4"},
                {"logoff_on_disconnect", "true"},
                {"LocalCursorMode", "2"},
                {"RemoteCursorMode", "1"},
                {"keyboard_input_model", "1"},
                {"last_version", "70250"},
                {"last_text_version", "1.0.17"},
                {"AutoLogin", "true"},
                {"auto_status_check", "true"},
                {"priority_auth_kind", "2"},
                {"SavePass", "true"},
                {"my_user_name", "admin"},
                {"my_user_save_password", "true"},
                {"peer_id", "123-456-789"},
                {"use_custom_orv_server", "true"},
                {"orv_server", "relay.example.net"},
                {"orv_id_port", "6000"},
                {"use_orv_id_ip_v_6", "true"},
                {"orv_id_use_pin", "true"},
                {"orv_id_pin", "4711"}});
    // Passwords go through the setters, not through setKeys, because keysOf compares them in plain
    // text through the same accessors.
    c.setPassword(QStringLiteral("host secret"));
    c.setMyUserPassword(QStringLiteral("user secret"));
    // A non-empty certificate lets the default-connection tests show that it is not carried into
    // stored defaults.
    c.fCertificate = QByteArray("-----BEGIN CERTIFICATE-----");
}

// A store with a book, options in a temporary folder, all installed as the program's.
struct TFixture {
    // Members are destroyed in reverse order, so the temporary folder is removed last, after the
    // manager and the options that point into it.
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts *options = nullptr;

    // Each test builds its own fixture, so the globals below are set on entry and cleared on exit
    // of every test slot.
    TFixture() {
        // Test mode sends Qt's standard locations to test folders, away from the user's real
        // settings.
        QStandardPaths::setTestModeEnabled(true);
        // The trailing slash lets file names be appended to the configuration path directly.
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        options = new TOpts(dir.filePath(QStringLiteral("config.xml")));
        GlobalViewer::Opt = options;
        GlobalViewer::ConnectionManager = &manager;
        // New records and the dialog take their defaults from this fixture's options, which are
        // the bytes the default-mode tests read back and write.
        TConnection::setDefaultConnectionSource(options->defaultConnectionSource());
        // An empty book list followed by fillRoots gives the store its root books, so connections
        // can be added to the general book.
        TAddressBookList none;
        manager.setAddressBookList(none);
        manager.fillRoots();
    }
    ~TFixture() {
        // The globals are cleared before the options are deleted, so nothing still points at the
        // freed options object.
        TConnection::setDefaultConnectionSource({});
        GlobalViewer::ConnectionManager = nullptr;
        GlobalViewer::Opt = nullptr;
        delete options;
    }
    // Copying is deleted because the fixture owns the options pointer and installs itself into the
    // globals. A copy would delete the options twice.
    TFixture(const TFixture &) = delete;
    TFixture &operator=(const TFixture &) = delete;

    // Records are created with new and handed to the manager, so the tests use the returned
    // pointer while the fixture lives.
    TConnection *add(const QString &caption, bool filled = true) {
        auto *c = new TConnection;
        if (filled)
            fillAll(*c, caption);
        // The caption is set directly as well, so an unfilled record (filled false) still carries
        // the name given.
        c->fCaption = caption;
        // Both the book id and the runtime parent id name the general book, so the record belongs
        // to that book in the store and in its tree.
        c->fAbId = TAddressBook::GeneralAddressBookId;
        c->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
        manager.addConnection(*c);
        return c;
    }
    // The stored default connection, read into a fresh record.
    TKeys storedDefault() {
        TConnection c;
        // Resetting first means a key missing from the stored bytes reads as the record's default,
        // not as what an earlier read left.
        c.resetDefault();
        // defaultConnectionSource() returns a callable; calling it yields the stored default
        // bytes.
        c.unSerialize(options->defaultConnectionSource()());
        return keysOf(c);
    }
};

// A missing widget only logs a warning naming it and returns null. Callers that dereference the
// result then crash instead of failing cleanly.
template <class T> T *child(QWidget &form, const char *name) {
    T *w = form.findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

// Gives the standard button of the dialog's button box, or null when the box has no such button.
QPushButton *button(TConnectionPropertiesForm &form, QDialogButtonBox::StandardButton which) {
    return child<QDialogButtonBox>(form, "buttonBox")->button(which);
}

// The click goes through the dialog's own OK handling, so checks on entered values run just as
// they do for the user.
void pressOk(TConnectionPropertiesForm &form) {
    button(form, QDialogButtonBox::Ok)->click();
}

// setCurrentIndex alone does not emit activated, which Qt sends only on user interaction. Emitting
// it reaches the dialog's handling of a user choice. Text the box lacks gives index -1, which
// clears the selection.
void choose(QComboBox *box, const QString &text) {
    const int index = box->findText(text);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Item texts are returned in row order, leading spaces included, so the comparison also checks the
// order of the pages.
QStringList navEntries(TConnectionPropertiesForm &form) {
    QStringList entries;
    QListWidget *list = child<QListWidget>(form, "lwNavigation");
    for (int row = 0; row < list->count(); ++row)
        entries << list->item(row)->text();
    return entries;
}

// The user's action on the dialog, by name: "click:<object>", "type:<object>=<text>",
// "choose:<combo>=<item>".
void act(TConnectionPropertiesForm &form, const QString &action) {
    // For "type:leId=987 654 321" the verb is "type", rest is "leId=987 654 321", the name is
    // "leId" and the value is "987 654 321". Only the first ':' and the first '=' split, so a
    // value may itself hold either character. "type:leSinglePassword=" gives an empty value.
    const QString verb = action.section(QLatin1Char(':'), 0, 0);
    const QString rest = action.section(QLatin1Char(':'), 1);
    const QString name = rest.section(QLatin1Char('='), 0, 0);
    const QString value = rest.section(QLatin1Char('='), 1);
    // The name is looked up among all the form's children, on every page, shown or not.
    QWidget *w = form.findChild<QWidget *>(name);
    // A failed check returns from act only, but the test is still marked failed, and the caller's
    // QCOMPARE then reports against a failed run.
    QVERIFY2(w, qPrintable(name));
    // qobject_cast gives null for a widget of another type, so the verb must match the kind of
    // widget named.
    if (verb == QLatin1String("click"))
        qobject_cast<QAbstractButton *>(w)->click();
    else if (verb == QLatin1String("type"))
        typeInto(w, value);
    else if (verb == QLatin1String("choose"))
        choose(qobject_cast<QComboBox *>(w), value);
    else
        QFAIL(qPrintable(action));
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows of the slot with the
// same name, and each row gets a fresh TFixture.
class TestConnectionPropertiesForm : public QObject {
    Q_OBJECT

private slots:
    // ---- the three modes ----

    void modesShapeTheDialog_data() {
        // The count also picks the mode: -1 passes a null list (default mode), 1 a single record
        // and 3 several.
        QTest::addColumn<int>("count"); // connections given; -1 for none (default mode)
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("setDefault");
        QTest::addColumn<bool>("restore");
        // Page titles keep the leading space the navigation list shows.
        const QStringList common{" Security", " Authentication",        " Network", " Remote screen mode",
                                 " Quality",  " Additional properties", " Cursor",  " Keyboard"};
        // The ID page goes in at index 2, after Security and Authentication, only in the modes
        // without the General page.
        QStringList withId = common;
        withId.insert(2, QStringLiteral(" Orvendel-ID"));
        // A single connection gets General in front and no ID page, so its list is one longer than
        // the common part at the top.
        QStringList withGeneral = common;
        withGeneral.prepend(QStringLiteral(" General"));
        QTest::newRow("default") << -1 << "Default connection properties" << withId << false << true;
        QTest::newRow("one") << 1 << "Properties: Host 1" << withGeneral << true << false;
        QTest::newRow("several") << 3 << "Properties: selected connections - 3" << withId << false << false;
    }
    void modesShapeTheDialog() {
        QFETCH(int, count);
        QFETCH(QString, title);
        QFETCH(QStringList, pages);
        QFETCH(bool, setDefault);
        QFETCH(bool, restore);
        TFixture f;
        QList<TConnection *> list;
        // With count -1 the loop does not run and the list stays empty; the null pointer below is
        // what selects default mode.
        for (int i = 1; i <= count; ++i)
            list << f.add(QStringLiteral("Host %1").arg(i));
        // The parent is shown with a fixed geometry so the centring check has a known rectangle to
        // compare against.
        QWidget parent; // as large as the screen the tests have
        parent.setGeometry(0, 0, 800, 600);
        parent.show();
        TConnectionPropertiesForm form(count < 0 ? nullptr : &list, &parent);
        QCOMPARE(form.windowTitle(), title);
        QCOMPARE(navEntries(form), pages);
        QCOMPARE(form.fDefaultMode, count < 0);
        QCOMPARE(form.fMultiMode, count > 1);
        // A lower bound only, so the dialog may grow with its fonts but not shrink below the
        // designed size.
        QVERIFY(form.width() >= 749 && form.height() >= 484);

        // Each entry leads to its page, one entry a little taller than a plain row.
        QListWidget *nav = child<QListWidget>(form, "lwNavigation");
        QStackedWidget *stack = child<QStackedWidget>(form, "stackedWidget");
        // The first entry is current on opening, whatever page that is in the mode.
        QCOMPARE(nav->currentRow(), 0);
        // The stack holds all ten pages in this order, and each entry's PageIndexRole is its
        // page's index here. In default mode, row 0 " Security" carries index 1 and " Orvendel-ID"
        // carries index 3.
        const QStringList allPages{" General",        " Security",
                                   " Authentication", " Orvendel-ID",
                                   " Network",        " Remote screen mode",
                                   " Quality",        " Additional properties",
                                   " Cursor",         " Keyboard"};
        for (int row = 0; row < nav->count(); ++row) {
            QListWidgetItem *item = nav->item(row);
            QCOMPARE(item->data(TConnectionPropertiesForm::PageIndexRole).toInt(),
                     allPages.indexOf(item->text()));
            // An entry row is at least 8 pixels taller than one line of the list's font.
            QVERIFY(item->sizeHint().height() >= nav->fontMetrics().height() + 8);
        }

        // Visibility, centring and clipping can only be judged while the dialog is shown, so they
        // are collected inside the modal answer while exec runs.
        bool setDefaultShown = false, restoreShown = false, centred = false;
        QStringList pagesShown, clipped;
        TModalAnswer look([&](QWidget *modal) {
            // cbSetDefault is looked up on the modal and the Restore Defaults button on the form;
            // both are the same dialog here.
            setDefaultShown = child<QCheckBox>(*modal, "cbSetDefault")->isVisible();
            restoreShown = button(form, QDialogButtonBox::RestoreDefaults)->isVisible();
            centred = DialogChecks::centredOver(*modal, parent);
            // Every page shows its texts whole.
            for (int row = 0; row < nav->count(); ++row) {
                // Selecting a row switches the stack to that entry's page; the page's object name
                // is recorded to show where the entry led.
                nav->setCurrentRow(row);
                pagesShown << stack->currentWidget()->objectName();
                // Processing events lets the new page lay out before its texts are measured for
                // clipping.
                QApplication::processEvents();
                clipped << DialogChecks::clippedTexts(*modal);
            }
            // Rejecting ends exec, so the test goes on with the result Rejected.
            qobject_cast<QDialog *>(modal)->reject();
        });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY(look.answered());
        QCOMPARE(setDefaultShown, setDefault);
        QCOMPARE(restoreShown, restore);
        QVERIFY(centred);
        QCOMPARE(clipped, QStringList());
        // Each expected page title is mapped through allPages to the stack's page of that index,
        // so the check ties list order to the actual pages shown.
        QStringList expectedPages;
        for (const QString &page : pages)
            expectedPages << stack->widget(allPages.indexOf(page))->objectName();
        QCOMPARE(pagesShown, expectedPages);
    }

    // OK without a change writes every key back as it was, values out of the editors'
    // range included.
    void okWithoutChangeKeepsEveryKey_data() {
        // The row's keys are set over the full fillAll record, so an empty map means the filled
        // record alone.
        QTest::addColumn<TKeys>("keys");
        QTest::newRow("all keys set") << TKeys();
        // An ID connection with an empty host: the direct address is not needed and must stay
        // empty.
        QTest::newRow("ID connection") << TKeys{{"use_orvendel_id", "true"}, {"PeerHost", ""}};
        QTest::newRow("full screen mode") << TKeys{{"RenderMode", "3"}};
        // Out-of-range values read from a file must survive OK unchanged even though the editors
        // could not hold them.
        QTest::newRow("port 0, negative sort order") << TKeys{{"Port", "0"}, {"sort_order", "-5"}};
        QTest::newRow("port and sort order too large")
            << TKeys{{"Port", "70000"}, {"sort_order", "20000000"}};
        QTest::newRow("unknown cursor and keyboard models")
            << TKeys{{"LocalCursorMode", "7"}, {"RemoteCursorMode", "-1"}, {"keyboard_input_model", "2"}};
        QTest::newRow("unknown authentication kind") << TKeys{{"priority_auth_kind", "3"}};
        QTest::newRow("frame rate without an item") << TKeys{{"fps", "30"}};
        QTest::newRow("malformed address from a file") << TKeys{{"PeerHost", "not a host"}};
        QTest::newRow("nothing saved") << TKeys{{"SavePass", "false"}, {"my_user_save_password", "false"}};
    }
    void okWithoutChangeKeepsEveryKey() {
        QFETCH(TKeys, keys);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        // The row's keys are set after add, so before is taken from the record exactly as the
        // dialog will see it.
        setKeys(*c, keys);
        const TKeys before = keysOf(*c);
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        QSignalSpy accepted(&form, &QDialog::accepted);
        pressOk(form);
        QCOMPARE(accepted.count(), 1);
        // No key may differ, the plain-text passwords included.
        QCOMPARE(changedKeys(before, keysOf(*c)), TKeys());
        // The edit is saved with its book.
        QVERIFY(f.manager.isBookChanged(TAddressBook::GeneralAddressBookId));
    }

    // The expected editor states follow from fillAll: RenderMode 2 shows as stretch, ColorDepth 3
    // as 8 bits, fps 10 as a switched-on limit of 10, priority_auth_kind 2 as the named security
    // method, and cursor and keyboard codes 2, 1 and 1 as standard, always and Unicode.
    void editorsShowTheKeys() {
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        QCOMPARE(child<QLineEdit>(form, "leCaption")->text(), QStringLiteral("Office"));
        // fUseOrvendelId is not set by fillAll, so the record starts as a direct connection with
        // the host field enabled and the ID field disabled.
        QVERIFY(child<QRadioButton>(form, "rbDirectConnection")->isChecked());
        QCOMPARE(child<QLineEdit>(form, "leIpAddress")->text(), QStringLiteral("host.example.net"));
        QVERIFY(child<QLineEdit>(form, "leIpAddress")->isEnabled());
        QVERIFY(!child<QLineEdit>(form, "leId")->isEnabled());
        QVERIFY(!child<QPushButton>(form, "pbChangeIdServer")->isEnabled());
        // The label shows the record's custom server and port as "address [port]".
        QCOMPARE(child<QLabel>(form, "lbIdServer1")->text(),
                 QStringLiteral("Orvendel-ID Server: relay.example.net [6000]"));
        QCOMPARE(child<QLineEdit>(form, "leSinglePassword")->text(), QStringLiteral("host secret"));
        QCOMPARE(child<QLineEdit>(form, "leSinglePassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QLineEdit>(form, "leUsrPwdPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QComboBox>(form, "cbAuthMethod")->currentText(), QStringLiteral("Lumeral security"));
        QCOMPARE(child<QSpinBox>(form, "sbHostPort")->value(), 5901);
        QVERIFY(child<QRadioButton>(form, "rbStretch")->isChecked());
        QVERIFY(child<QRadioButton>(form, "rbColor8")->isChecked());
        QVERIFY(child<QCheckBox>(form, "cbEnableFpsLimit")->isChecked());
        QCOMPARE(child<QComboBox>(form, "cbFpsLimit")->currentText(), QStringLiteral("10"));
        // Flags 357 has bits 1, 4, 32 and 64 shown by these four boxes; bit 256 has no box, and
        // lock control (bit 2) and Aero (bit 16) are unset.
        for (const char *box : {"cbBlankScreen", "cbCaptureAlpha", "cbRemoveWallpaper", "cbLockOnDisconnect"})
            QVERIFY2(child<QCheckBox>(form, box)->isChecked(), box);
        for (const char *box : {"cbLockControl", "cbDisableAero"})
            QVERIFY2(!child<QCheckBox>(form, box)->isChecked(), box);
        QVERIFY(child<QRadioButton>(form, "rbLocalCurStandard")->isChecked());
        QVERIFY(child<QRadioButton>(form, "rbRemoteCurAlways")->isChecked());
        QVERIFY(child<QRadioButton>(form, "rbKbdInputUnicode")->isChecked());
        QCOMPARE(child<QSpinBox>(form, "sbSortOrder")->value(), 12);

        // The flag is changed on the record itself, and a second dialog on the same list reads the
        // new state.
        c->fUseOrvendelId = true;
        TConnectionPropertiesForm idForm(&list);
        QVERIFY(child<QRadioButton>(idForm, "rbOrvendelConnection")->isChecked());
        QVERIFY(!child<QLineEdit>(idForm, "leIpAddress")->isEnabled());
        QVERIFY(child<QLineEdit>(idForm, "leId")->isEnabled());
        QCOMPARE(child<QLineEdit>(idForm, "leId")->text(), QStringLiteral("123-456-789"));
    }

    // What each editor writes, as the user sets it.
    void editorsWriteTheirKeys_data() {
        // Each action runs in turn on one dialog, and the expected map holds only the keys that
        // must differ after OK.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<TKeys>("changed");
        QTest::newRow("caption") << QStringList{"type:leCaption=Renamed"} << TKeys{{"Caption", "Renamed"}};
        QTest::newRow("ID connection") << QStringList{"click:rbOrvendelConnection", "type:leId=987 654 321"}
                                       << TKeys{{"use_orvendel_id", "true"}, {"peer_id", "987 654 321"}};
        // An emptied password field clears the stored password for a single connection; with
        // several connections the same action keeps each one's own.
        QTest::newRow("password cleared") << QStringList{"type:leSinglePassword="} << TKeys{{"password", ""}};
        // Clicking cbSaveUsrPwdPass switches the stored true to false.
        QTest::newRow("user and password")
            << QStringList{"type:leUsrPwdUsername=root", "type:leUsrPwdPassword=pw2",
                           "click:cbSaveUsrPwdPass"}
            << TKeys{
                   {"my_user_name", "root"}, {"my_user_password", "pw2"}, {"my_user_save_password", "false"}};
        // "Auto" is authentication kind 0, and the click clears the AutoLogin that fillAll set.
        QTest::newRow("authentication") << QStringList{"choose:cbAuthMethod=Auto", "click:cbAutoLogon"}
                                        << TKeys{{"priority_auth_kind", "0"}, {"AutoLogin", "false"}};
        // Reset puts back port 5650, the same value several connections show before any change.
        QTest::newRow("port reset") << QStringList{"click:pbResetPort"} << TKeys{{"Port", "5650"}};
        QTest::newRow("port typed") << QStringList{"type:sbHostPort=443"} << TKeys{{"Port", "443"}};
        QTest::newRow("normal view") << QStringList{"click:rbNormal"} << TKeys{{"RenderMode", "1"}};
        QTest::newRow("24 bits") << QStringList{"click:rbColor24"} << TKeys{{"ColorDepth", "6"}};
        QTest::newRow("16 bits") << QStringList{"click:rbColor16"} << TKeys{{"ColorDepth", "5"}};
        QTest::newRow("1 bit") << QStringList{"click:rbColor1"} << TKeys{{"ColorDepth", "1"}};
        // Flag bits are worked from 357: lock control adds 2 (359), clearing blank screen takes 1
        // (356), clearing all four boxes leaves only 256, and Aero adds 16 (373).
        QTest::newRow("flag set") << QStringList{"click:cbLockControl"} << TKeys{{"Flags", "359"}};
        QTest::newRow("flag cleared") << QStringList{"click:cbBlankScreen"} << TKeys{{"Flags", "356"}};
        QTest::newRow("all flags cleared")
            << QStringList{"click:cbBlankScreen", "click:cbCaptureAlpha", "click:cbRemoveWallpaper",
                           "click:cbLockOnDisconnect"}
            << TKeys{{"Flags", "256"}};
        QTest::newRow("Aero") << QStringList{"click:cbDisableAero"} << TKeys{{"Flags", "373"}};
        // 16777215 is the top of the sort order range the dialog accepts, as the refusal message
        // below states.
        QTest::newRow("comment and sort order") << QStringList{"type:leComment=", "type:sbSortOrder=16777215"}
                                                << TKeys{{"comment", ""}, {"sort_order", "16777215"}};
        QTest::newRow("cursor") << QStringList{"click:rbLocalCurPoint", "click:rbRemoteCurNever"}
                                << TKeys{{"LocalCursorMode", "1"}, {"RemoteCursorMode", "2"}};
        QTest::newRow("keyboard") << QStringList{"click:rbKbdInputScanCode"}
                                  << TKeys{{"keyboard_input_model", "0"}};
        // Each click flips the value fillAll stored, so every switch appears as changed.
        QTest::newRow("switches") << QStringList{"click:cbUseIPv6",
                                                 "click:cbAdvMouseScroll",
                                                 "click:cbConstProportions",
                                                 "click:cbLogoffDisconnect",
                                                 "click:cbAutoCheckOnlineStatus",
                                                 "click:cbSaveSinglePassword"}
                                  << TKeys{{"use_ip_v_6", "false"},        {"AdvMouseSroll", "true"},
                                           {"ConstProportions", "true"},   {"logoff_on_disconnect", "false"},
                                           {"auto_status_check", "false"}, {"SavePass", "false"}};
    }
    void editorsWriteTheirKeys() {
        QFETCH(QStringList, actions);
        QFETCH(TKeys, changed);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        const TKeys before = keysOf(*c);
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        for (const QString &action : actions)
            act(form, action);
        pressOk(form);
        // The dialog must close as accepted, so no typed value was refused.
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(changedKeys(before, keysOf(*c)), changed);
    }

    // Stored codes without a button of their own show as the nearest choice, and OK writes
    // that choice.
    void codesWithoutAButton_data() {
        // Each row stores a code, names the radio button that must be checked, and gives the code
        // OK writes back. For example, colours 0, 4 and 7 show and write 16 bits (5); views 0 and
        // 9 show and write normal (1).
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("written");
        // clang-format off
        QTest::newRow("colour 4 (15 bits)") << "ColorDepth" << "4" << "rbColor16" << "5";
        QTest::newRow("colour 0") << "ColorDepth" << "0" << "rbColor16" << "5";
        QTest::newRow("colour 7") << "ColorDepth" << "7" << "rbColor16" << "5";
        QTest::newRow("colour 2") << "ColorDepth" << "2" << "rbColor4" << "2";
        QTest::newRow("view 4") << "RenderMode" << "4" << "rbFullscreenStretch" << "4";
        QTest::newRow("view 0") << "RenderMode" << "0" << "rbNormal" << "1";
        QTest::newRow("view 9") << "RenderMode" << "9" << "rbNormal" << "1";
        // clang-format on
    }
    void codesWithoutAButton() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, written);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        setKeys(*c, {{key, stored}});
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        // The button is looked up by the row's object name.
        QVERIFY(form.findChild<QRadioButton *>(shown)->isChecked());
        pressOk(form);
        // OK without any other change writes the shown choice, replacing the stored code.
        QCOMPARE(keysOf(*c).value(key), written);
    }

    void frameRateLimit_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("written");
        // Stored 0 means no limit: the box is unticked, and the rate list is empty and disabled.
        QTest::newRow("no limit") << 0 << false << "" << QStringList() << 0;
        QTest::newRow("switched on, 10 chosen")
            << 0 << false << "" << QStringList{"click:cbEnableFpsLimit", "choose:cbFpsLimit=10"} << 10;
        // A limit switched on without a choice starts at the designed rate.
        QTest::newRow("switched on only") << 0 << false << "" << QStringList{"click:cbEnableFpsLimit"} << 15;
        QTest::newRow("switched off") << 10 << true << "10" << QStringList{"click:cbEnableFpsLimit"} << 0;
        QTest::newRow("25 kept") << 25 << true << "25" << QStringList() << 25;
        // A stored rate of 40 has no item in the list, so the list text is empty, yet OK keeps 40.
        QTest::newRow("rate without an item kept") << 40 << true << "" << QStringList() << 40;
    }
    void frameRateLimit() {
        QFETCH(int, stored);
        QFETCH(bool, checked);
        QFETCH(QString, item);
        QFETCH(QStringList, actions);
        QFETCH(int, written);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        // The rate is set on the record's field directly, which the dialog reads when it is built.
        c->fFps = stored;
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        QComboBox *rates = child<QComboBox>(form, "cbFpsLimit");
        QCOMPARE(child<QCheckBox>(form, "cbEnableFpsLimit")->isChecked(), checked);
        QCOMPARE(rates->currentText(), item);
        QCOMPARE(rates->isEnabled(), checked);
        for (const QString &action : actions)
            act(form, action);
        pressOk(form);
        QCOMPARE(c->fFps, written);
    }

    // ---- several connections ----

    void severalStartUnmarked() {
        TFixture f;
        QList<TConnection *> list{f.add(QStringLiteral("A")), f.add(QStringLiteral("B"))};
        TConnectionPropertiesForm form(&list);
        // Every check box starts partly checked, since the selected connections may disagree. The
        // set-as-default box, which has no value per connection, is skipped.
        for (QCheckBox *box : form.findChildren<QCheckBox *>()) {
            if (box->objectName() == QLatin1String("cbSetDefault"))
                continue;
            QVERIFY2(box->checkState() == Qt::PartiallyChecked, qPrintable(box->objectName()));
        }
        // The text fields start empty with a placeholder, whatever the connections hold.
        for (const char *name : {"leSinglePassword", "leUsrPwdUsername", "leUsrPwdPassword", "leComment"}) {
            QLineEdit *edit = child<QLineEdit>(form, name);
            QVERIFY(edit->text().isEmpty());
            QCOMPARE(edit->placeholderText(), QStringLiteral("Not modified"));
        }
        // No radio button of any group is checked at first.
        for (QButtonGroup *group : {form.fViewModeGroup, form.fColorGroup, form.fLocalCursorGroup,
                                    form.fRemoteCursorGroup, form.fInputModelGroup})
            QCOMPARE(group->checkedId(), -1);
        QCOMPARE(child<QComboBox>(form, "cbAuthMethod")->currentIndex(), -1);
        // Both records hold port 5901 and sort order 12 from fillAll, yet the spin boxes show 5650
        // and 0, so the shown values are not taken from either connection.
        QCOMPARE(child<QSpinBox>(form, "sbHostPort")->value(), 5650);
        QCOMPARE(child<QSpinBox>(form, "sbSortOrder")->value(), 0);
        // The rate list shows 15 but is disabled while the limit box is partly checked.
        QCOMPARE(child<QComboBox>(form, "cbFpsLimit")->currentText(), QStringLiteral("15"));
        QVERIFY(!child<QComboBox>(form, "cbFpsLimit")->isEnabled());

        // A click makes a box two-state and marks it; typing clears the placeholder.
        QCheckBox *blank = child<QCheckBox>(form, "cbBlankScreen");
        // One click from the partial state gives Checked.
        blank->click();
        QCOMPARE(blank->checkState(), Qt::Checked);
        QVERIFY(!blank->isTristate());
        // isMarkedModified is what tells OK to write this editor's key; the untouched password
        // field stays unmarked.
        QVERIFY(TConnectionPropertiesForm::isMarkedModified(blank));
        QLineEdit *comment = child<QLineEdit>(form, "leComment");
        QTest::keyClicks(comment, QStringLiteral("x"));
        QVERIFY(comment->placeholderText().isEmpty());
        QVERIFY(TConnectionPropertiesForm::isMarkedModified(comment));
        QVERIFY(!TConnectionPropertiesForm::isMarkedModified(child<QLineEdit>(form, "leSinglePassword")));
    }

    // Only what the user changed reaches the connections; each keeps the rest of its own.
    void severalTakeOnlyWhatChanged_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<TKeys>("changed");
        QTest::newRow("nothing") << QStringList() << TKeys();
        QTest::newRow("port only") << QStringList{"type:sbHostPort=6100"} << TKeys{{"Port", "6100"}};
        // "+2" and "-1" stand for setting or clearing one flag bit; the test resolves them against
        // each record's own flags.
        QTest::newRow("flag switched on") << QStringList{"click:cbLockControl"} << TKeys{{"Flags", "+2"}};
        QTest::newRow("flag switched off")
            << QStringList{"click:cbBlankScreen", "click:cbBlankScreen"} << TKeys{{"Flags", "-1"}};
        QTest::newRow("view mode") << QStringList{"click:rbNormal"} << TKeys{{"RenderMode", "1"}};
        QTest::newRow("colour") << QStringList{"click:rbColor24"} << TKeys{{"ColorDepth", "6"}};
        QTest::newRow("cursor") << QStringList{"click:rbLocalCurPoint"} << TKeys{{"LocalCursorMode", "1"}};
        QTest::newRow("authentication")
            << QStringList{"choose:cbAuthMethod=Single password"} << TKeys{{"priority_auth_kind", "1"}};
        // A comment typed and then emptied is written as empty to both records; passwords treat
        // the same steps as no change.
        QTest::newRow("comment emptied")
            << QStringList{"type:leComment=x", "type:leComment="} << TKeys{{"comment", ""}};
        QTest::newRow("frame rate") << QStringList{"click:cbEnableFpsLimit", "choose:cbFpsLimit=5"}
                                    << TKeys{{"fps", "5"}};
        // Switched on and then off again, the limit is written as 0.
        QTest::newRow("frame rate off")
            << QStringList{"click:cbEnableFpsLimit", "click:cbEnableFpsLimit"} << TKeys{{"fps", "0"}};
        QTest::newRow("password typed")
            << QStringList{"type:leSinglePassword=shared"} << TKeys{{"password", "shared"}};
        // An emptied password field means "keep each connection's own".
        QTest::newRow("password typed and erased")
            << QStringList{"type:leSinglePassword=x", "type:leSinglePassword="} << TKeys();
        QTest::newRow("user password erased")
            << QStringList{"type:leUsrPwdPassword=x", "type:leUsrPwdPassword="} << TKeys();
        QTest::newRow("user name") << QStringList{"type:leUsrPwdUsername=ops"}
                                   << TKeys{{"my_user_name", "ops"}};
    }
    void severalTakeOnlyWhatChanged() {
        QFETCH(QStringList, actions);
        QFETCH(TKeys, changed);
        TFixture f;
        TConnection *a = f.add(QStringLiteral("A"));
        // B keeps the record defaults, so each edit is checked against two different starting
        // values.
        TConnection *b = f.add(QStringLiteral("B"), false); // the defaults: differs from A in every key
        // B's own password lets the erased-password rows show that neither record's password is
        // overwritten.
        b->setPassword(QStringLiteral("b's own"));
        const TKeys beforeA = keysOf(*a);
        const TKeys beforeB = keysOf(*b);
        QList<TConnection *> list{a, b};
        TConnectionPropertiesForm form(&list);
        for (const QString &action : actions)
            act(form, action);
        pressOk(form);
        // Each record is checked against its own before map; the pairs are copied, which is fine
        // since only the maps are read.
        for (auto [c, before] : {std::pair{a, beforeA}, std::pair{b, beforeB}}) {
            TKeys expected;
            for (auto it = changed.begin(); it != changed.end(); ++it) {
                QString value = it.value();
                // Flags: "+bit" and "-bit" change one bit of each connection's own flags.
                if (value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-'))) {
                    // For "+2" against A's flags 357, the bit is 2 and the expected value is 357 |
                    // 2 = 359; B gets its own flags with bit 2 set.
                    const quint32 bit = value.mid(1).toUInt();
                    const quint32 flags = before.value(it.key()).toUInt();
                    value = QString::number(value.startsWith(QLatin1Char('+')) ? flags | bit : flags & ~bit);
                }
                // A key whose new value equals the record's old one is left out of the expected
                // map, since changedKeys would not report it.
                if (before.value(it.key()) != value)
                    expected.insert(it.key(), value);
            }
            QCOMPARE(changedKeys(before, keysOf(*c)), expected);
        }
    }

    // Change... gives every connection the server settings; each keeps its choice of a
    // direct or an ID connection, and its ID.
    void severalTakeTheIdServer() {
        TFixture f;
        TConnection *direct = f.add(QStringLiteral("Direct"));
        TConnection *byId = f.add(QStringLiteral("By ID"));
        // B becomes an ID connection with its own ID, both of which must survive the server
        // change.
        byId->fUseOrvendelId = true;
        byId->fPeerId = QStringLiteral("111-222-333");
        const TKeys directBefore = keysOf(*direct);
        const TKeys byIdBefore = keysOf(*byId);
        QList<TConnection *> list{direct, byId};
        TConnectionPropertiesForm form(&list);
        // No server change is recorded before the settings form is used.
        QVERIFY(!form.fIdSettingsChanged);
        TModalAnswer answer([](QWidget *modal) {
            // Unticking the use-default box enables the address and port fields typed into next.
            child<QCheckBox>(*modal, "cbUseDefault")->click(); // the defaults' server is the default one
            typeInto(child<QLineEdit>(*modal, "leServerAddress"), QStringLiteral("relay2.example.net"));
            typeInto(child<QSpinBox>(*modal, "sbPort"), QStringLiteral("7000"));
            child<QDialogButtonBox>(*modal, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        // The click opens the settings form modally; the answer above fills it and presses its OK.
        child<QPushButton>(form, "pbChangeOrvendelId")->click();
        QVERIFY(answer.answered());
        // The answer records the class of the modal it handled, proving the right form opened.
        QCOMPARE(answer.fClassName, QStringLiteral("TOrvendelIdSettingsForm"));
        QVERIFY(form.fIdSettingsChanged);
        // After the change the label shows the new server and port in the same "address [port]"
        // form.
        QCOMPARE(child<QLabel>(form, "lbIdServer2")->text(),
                 QStringLiteral("Orvendel-ID Server: relay2.example.net [7000]"));
        pressOk(form);
        // The server settings are written as a whole. IPv6 and the PIN, which fillAll switched on,
        // come back off, and the PIN comes back empty, though the form above never touched them.
        const TKeys server{{"use_custom_orv_server", "true"}, {"orv_server", "relay2.example.net"},
                           {"orv_id_port", "7000"},           {"use_orv_id_ip_v_6", "false"},
                           {"orv_id_use_pin", "false"},       {"orv_id_pin", ""}};
        // Only server keys may differ for either record, so use_orvendel_id and peer_id stay as
        // each record had them.
        for (auto [c, before] : {std::pair{direct, directBefore}, std::pair{byId, byIdBefore}}) {
            TKeys expected;
            for (auto it = server.begin(); it != server.end(); ++it) {
                if (before.value(it.key()) != it.value())
                    expected.insert(it.key(), it.value());
            }
            QCOMPARE(changedKeys(before, keysOf(*c)), expected);
        }
    }

    // ---- the default connection ----

    // The defaults are edited and stored, but never with another host's secrets or address.
    void defaultModeStoresSettingsOnly() {
        TFixture f;
        TConnection stored;
        // The stored defaults are given secrets, an address and a certificate on purpose, to show
        // that none of them is shown or written back.
        fillAll(stored, QStringLiteral("Someone's host"));
        QByteArray bytes = bytesOf(stored);
        // The bytes go straight into the options field, which the fixture's default source reads.
        f.options->fDefaultConnection = bytes;

        // A null list opens the dialog on the stored defaults.
        TConnectionPropertiesForm form(nullptr);
        // The credential fields are empty and disabled, so no secret can be entered into the
        // defaults.
        for (const char *name : {"leSinglePassword", "leUsrPwdUsername", "leUsrPwdPassword"}) {
            QLineEdit *edit = child<QLineEdit>(form, name);
            QVERIFY2(edit->text().isEmpty() && !edit->isEnabled(), name);
        }
        // Other settings are shown from the stored defaults: port 5901 from fillAll.
        QCOMPARE(child<QSpinBox>(form, "sbHostPort")->value(), 5901);
        typeInto(child<QSpinBox>(form, "sbHostPort"), QStringLiteral("5999"));
        pressOk(form);
        QVERIFY(f.options->fModified); // saved with the options' next save

        // The stored defaults are read back through a fresh record, so what counts is what the
        // options now hold.
        const TKeys keys = f.storedDefault();
        QCOMPARE(keys.value("Port"), QStringLiteral("5999"));
        // Settings that were not touched keep their stored values: flags, colour, server and the
        // save-password switch.
        QCOMPARE(keys.value("Flags"), QStringLiteral("357"));
        QCOMPARE(keys.value("ColorDepth"), QStringLiteral("3"));
        QCOMPARE(keys.value("orv_server"), QStringLiteral("relay.example.net"));
        QCOMPARE(keys.value("SavePass"), QStringLiteral("true"));
        // A key the write leaves out reads as empty here, so empty stands for both removed and
        // written as empty.
        for (const char *key :
             {"Caption", "PeerHost", "PeerIP", "mac", "peer_id", "password", "my_user_password",
              "my_user_name", "orv_id_pin", "certificate", "last_text_version", "ab_id", "@parent_group_id"})
            QVERIFY2(keys.value(key).isEmpty(), key);
        // The version number reads back as 0 rather than empty.
        QCOMPARE(keys.value("last_version"), QStringLiteral("0"));
    }

    // "Set as default" stores the connection's settings as the defaults; the next new
    // connection starts with them, and with none of this host's secrets.
    void oneConnectionSetAsDefault() {
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        const TKeys before = keysOf(*c);
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        // Ticking the box asks OK to store this connection's settings as the defaults as well as
        // saving the connection.
        child<QCheckBox>(form, "cbSetDefault")->click();
        pressOk(form);
        QCOMPARE(changedKeys(before, keysOf(*c)), TKeys()); // the connection keeps all

        // A new record is filled from the stored defaults the way the manager fills new
        // connections.
        TConnection next;
        // The record's own internal id is remembered to show that applying the defaults does not
        // replace it.
        const QString ownId = next.fInternalId;
        TConnectionManager::resetConnectionOptions(next);
        const TKeys keys = keysOf(next);
        // Port, view mode and comment come from the Office connection's settings.
        QCOMPARE(keys.value("Port"), QStringLiteral("5901"));
        QCOMPARE(keys.value("RenderMode"), QStringLiteral("2"));
        QCOMPARE(keys.value("comment"), QStringLiteral("rack 4"));
        QCOMPARE(next.fInternalId, ownId);
        // Credentials, certificate, PIN, caption, host and ID are not carried into the new record.
        QVERIFY(next.password().isEmpty() && next.myUserPassword().isEmpty() && next.fMyUserName.isEmpty());
        QVERIFY(next.fCertificate.isEmpty() && next.fOrvIdPin.isEmpty());
        QVERIFY(next.fCaption.isEmpty() && next.fPeerHost.isEmpty() && next.fPeerId.isEmpty());
    }

    void untickedSetAsDefaultStoresNothing() {
        TFixture f;
        QList<TConnection *> list{f.add(QStringLiteral("Office"))};
        TConnectionPropertiesForm form(&list);
        pressOk(form);
        // OK with the box unticked stores nothing and does not mark the options as modified.
        QVERIFY(f.options->fDefaultConnection.isEmpty());
        QVERIFY(!f.options->fModified);
    }

    void restoreDefaults_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("port");
        // The port written is 5650 only when the user restores and then presses OK; after Cancel
        // or No it stays 5901.
        QTest::newRow("restored and stored") << true << true << "5650";
        QTest::newRow("restored, then Cancel") << true << false << "5901";
        QTest::newRow("not restored") << false << true << "5901";
    }
    void restoreDefaults() {
        QFETCH(bool, yes);
        QFETCH(bool, ok);
        QFETCH(QString, port);
        TFixture f;
        TConnection stored;
        // The caption is empty because default mode has no caption to show.
        fillAll(stored, QString());
        f.options->fDefaultConnection = bytesOf(stored);
        const TKeys before = f.storedDefault();
        TConnectionPropertiesForm form(nullptr);
        // The answer clicks Yes or No on the confirmation box, as the row says.
        TModalAnswer question([yes](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        button(form, QDialogButtonBox::RestoreDefaults)->click();
        QVERIFY(question.answered());
        QCOMPARE(question.fTitle, QStringLiteral("Confirm restore"));
        QCOMPARE(question.fText, QStringLiteral("Are you sure you want to restore default parameters?"));
        // Yes is the box's default button.
        QCOMPARE(question.fDefault, QMessageBox::Yes);
        // Restoring resets the editors to the built-in defaults (port 5650, 16 bits), not to the
        // stored defaults.
        QCOMPARE(child<QSpinBox>(form, "sbHostPort")->value(), yes ? 5650 : 5901);
        QCOMPARE(child<QRadioButton>(form, "rbColor16")->isChecked(), yes);
        // Until OK nothing is stored, so Cancel after a restore leaves the stored defaults exactly
        // as before.
        if (ok) {
            pressOk(form);
        } else {
            button(form, QDialogButtonBox::Cancel)->click();
            QCOMPARE(f.storedDefault(), before);
        }
        QCOMPARE(f.storedDefault().value("Port"), port);
        // In default mode the dialog edits a single scratch record, whatever was restored or
        // stored.
        QCOMPARE(form.fConnections, QList<TConnection *>{form.fScratchConnection});
    }

    // ---- what the dialog refuses ----

    void refusesBadTypedValues_data() {
        QTest::addColumn<bool>("byId");
        QTest::addColumn<QStringList>("actions");
        // An empty field means the row is accepted; otherwise it names the editor that must take
        // focus.
        QTest::addColumn<QString>("field"); // empty: accepted
        QTest::addColumn<QString>("why");
        // %1 is filled with the refused text.
        const QString notAnAddress = QStringLiteral("\"%1\" is not an IP address or DNS name.");
        // clang-format off
        QTest::newRow("host name") << false << QStringList{"type:leIpAddress=files.example.net"} << "" << "";
        QTest::newRow("IP address") << false << QStringList{"type:leIpAddress=10.0.0.7"} << "" << "";
        QTest::newRow("bad IP address") << false << QStringList{"type:leIpAddress=10.0.0.300"} << "leIpAddress"
                                        << notAnAddress.arg("10.0.0.300");
        QTest::newRow("address erased") << false << QStringList{"type:leIpAddress="} << "leIpAddress"
                                        << "Enter the host's IP address or DNS name.";
        QTest::newRow("ID") << true << QStringList{"type:leId=987 654 321"} << "" << "";
        QTest::newRow("ID too short") << true << QStringList{"type:leId=98765"} << "leId"
                                      << "\"98765\" is not an Orvendel-ID.";
        QTest::newRow("switched to ID without one")
            << false << QStringList{"click:rbOrvendelConnection", "type:leId="} << "leId"
            << "Enter the host's Orvendel-ID.";
        // The record starts as an ID connection with the bad address from the test below;
        // switching to direct brings that address into checking.
        QTest::newRow("switched to direct, bad address left")
            << true << QStringList{"click:rbDirectConnection"} << "leIpAddress"
            << notAnAddress.arg("not a host");
        // What came from the file and was not touched is written back as it was.
        QTest::newRow("bad address untouched") << false << QStringList{"type:leCaption=Renamed"} << "" << "";
        // The range is 1 to 65535, so 0 is refused.
        QTest::newRow("port 0") << false << QStringList{"type:sbHostPort=0"} << "sbHostPort"
                                << "The host's port must be a number from 1 to 65535.";
        // An emptied sort order is refused rather than read as 0.
        QTest::newRow("sort order emptied") << false << QStringList{"type:sbSortOrder="} << "sbSortOrder"
                                            << "The sort order must be a number from 0 to 16777215.";
        // clang-format on
    }
    void refusesBadTypedValues() {
        QFETCH(bool, byId);
        QFETCH(QStringList, actions);
        QFETCH(QString, field);
        QFETCH(QString, why);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        // Every row starts from the same malformed stored address, which is accepted only while it
        // is left alone.
        c->fPeerHost = QStringLiteral("not a host");
        c->fUseOrvendelId = byId;
        const TKeys before = keysOf(*c);
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        // The dialog is shown so focus and the current page can be checked after a refusal.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (const QString &action : actions)
            act(form, action);
        // Going back to the first page lets the test see the dialog move to the refused field's
        // page.
        child<QListWidget>(form, "lwNavigation")->setCurrentRow(0);
        QSignalSpy accepted(&form, &QDialog::accepted);
        // The answer closes the message box as soon as it opens, and records its title and text.
        TModalAnswer box([](QWidget *modal) { modal->close(); }, TModalAnswer::whenOpen("QMessageBox"));
        pressOk(form);
        // A refused value leaves the dialog open without accepted.
        QCOMPARE(accepted.count(), field.isEmpty() ? 1 : 0);
        if (field.isEmpty())
            return;
        QVERIFY(box.answered());
        // The message box carries the dialog's own title.
        QCOMPARE(box.fTitle, QStringLiteral("Properties: Office"));
        QCOMPARE(box.fText, why);
        QVERIFY(form.isVisible());
        QWidget *target = form.findChild<QWidget *>(field);
        QCOMPARE(form.focusWidget(), target);
        // The field's page is shown, and the list says which.
        QStackedWidget *stack = child<QStackedWidget>(form, "stackedWidget");
        // The refused editor lies on the current page.
        QVERIFY(stack->currentWidget()->isAncestorOf(target));
        // The selected navigation entry points to that same page.
        QCOMPARE(child<QListWidget>(form, "lwNavigation")
                     ->currentItem()
                     ->data(TConnectionPropertiesForm::PageIndexRole)
                     .toInt(),
                 stack->currentIndex());
        // A refusal writes nothing to the record.
        QCOMPARE(keysOf(*c), before);
    }

    // ---- keys, small buttons ----

    void keysActOnce_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("accepts");
        // Return and Enter accept from any editor, the list and a check box alike; Escape rejects.
        QTest::newRow("Return in the caption") << int(Qt::Key_Return) << "leCaption" << true;
        QTest::newRow("Enter in the port") << int(Qt::Key_Enter) << "sbHostPort" << true;
        QTest::newRow("Return in the list") << int(Qt::Key_Return) << "lwNavigation" << true;
        QTest::newRow("Return on a check box") << int(Qt::Key_Return) << "cbSetDefault" << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << "leCaption" << false;
    }
    void keysActOnce() {
        QFETCH(int, key);
        QFETCH(QString, field);
        QFETCH(bool, accepts);
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A comment edit gives OK something to write, so a key that accepted twice would show as
        // two view updates.
        typeInto(child<QLineEdit>(form, "leComment"), QStringLiteral("changed"));
        QSignalSpy accepted(&form, &QDialog::accepted);
        QSignalSpy rejected(&form, &QDialog::rejected);
        // Counts how often the manager reports a connection's view updated.
        QSignalSpy viewUpdates(&f.manager, &TConnectionManager::connectionViewUpdated);
        QWidget *target = form.findChild<QWidget *>(field);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(accepted.count(), accepts ? 1 : 0);
        QCOMPARE(rejected.count(), accepts ? 0 : 1);
        QCOMPARE(viewUpdates.count(), accepts ? 1 : 0); // written (and shown) once
        // The comment is written only on accept; after Escape it keeps fillAll's value.
        QCOMPARE(c->fComment, accepts ? QStringLiteral("changed") : QStringLiteral("rack 4"));
    }

    void proxyIsNotThereYet() {
        TFixture f;
        TConnectionPropertiesForm form(nullptr);
        QCOMPARE(child<QLabel>(form, "lbProxy")->text(), QStringLiteral("not implemented"));
        // The answer closes whatever modal the button opens and records its title and text.
        TModalAnswer box([](QWidget *modal) { modal->close(); });
        child<QPushButton>(form, "pbProxy")->click();
        QVERIFY(box.answered());
        QCOMPARE(box.fTitle, QStringLiteral("Information"));
        QCOMPARE(box.fText, QStringLiteral("It's not implemented in the beta version."));
    }

    // The book of a record replaced meanwhile by the sync server's content keeps the
    // server's version: the dialog writes nothing into a record that left the store.
    void dropsEditOfRecordThatLeftTheStore() {
        TFixture f;
        TConnection *c = f.add(QStringLiteral("Office"));
        QList<TConnection *> list{c};
        TConnectionPropertiesForm form(&list);
        typeInto(child<QLineEdit>(form, "leCaption"), QStringLiteral("Renamed"));
        // Deleting the record moves it to the manager's removed queue while the dialog still holds
        // its pointer.
        QVERIFY(f.manager.deleteConnection(c->fRuntimeId));
        // The record is still in memory, in the removed queue, so reading it after OK is valid.
        QVERIFY(f.manager.removedQueue().contains(c));
        pressOk(form);
        // The renamed caption never reaches the record.
        QCOMPARE(c->fCaption, QStringLiteral("Office"));
    }

    // ---- synchronised books, against the stand-in sync server ----

    void postsEditsToTheBooksServer() {
        TSyncFixture f;
        // New records take their defaults from this fixture's options; the last line of the test
        // clears the source again.
        TConnection::setDefaultConnectionSource(f.options->defaultConnectionSource());
        // The server holds one book with two connections before sign-in.
        f.server.addBook(QStringLiteral("office"), QStringLiteral("Office"));
        f.server.addConnection(QStringLiteral("office"), QStringLiteral("c-files"), QStringLiteral("Files"));
        f.server.addConnection(QStringLiteral("office"), QStringLiteral("c-print"), QStringLiteral("Print"));
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        // Waits up to 20000 ms until the second connection of the book has arrived in the store.
        QVERIFY(TSyncFixture::waitFor(
            [&] {
                return f.manager.getXmlConnectionById(QStringLiteral("c-print"), QStringLiteral("office"));
            },
            20000));
        TConnection *files =
            f.manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office"));
        TConnection *print =
            f.manager.getXmlConnectionById(QStringLiteral("c-print"), QStringLiteral("office"));
        // A connection of the general book, which is not synchronised, is added to the selection.
        auto *local = new TConnection;
        local->fCaption = QStringLiteral("Local");
        local->fAbId = TAddressBook::GeneralAddressBookId;
        local->fRuntimeParentId = TAddressBook::GeneralAddressBookId;
        QVERIFY(f.manager.addConnection(*local));
        // Only messages with the AddEdit code are counted as posted edits.
        const auto editsOf = [&] {
            QList<TSyncReceived> edits;
            for (const TSyncReceived &m : f.server.received(0)) {
                if (m.code == StandInSync::AddEdit)
                    edits << m;
            }
            return edits;
        };

        // Several connections of two books: one post, for the synchronised book.
        QList<TConnection *> list{files, local, print};
        // The selection mixes records of two books: the synchronised office book and the general
        // book.
        TConnectionPropertiesForm several(&list);
        typeInto(child<QLineEdit>(several, "leComment"), QStringLiteral("moved to rack 9"));
        pressOk(several);
        // The single edit means one post for the office book and none for the local connection.
        QVERIFY(TSyncFixture::waitFor([&] { return editsOf().size() == 1; }, 20000));
        QDomElement root = rootOf(editsOf().first().data);
        QCOMPARE(root.attribute(QStringLiteral("id")), QStringLiteral("office"));
        QStringList posted;
        // Each posted connection is checked for the new comment.
        for (QDomElement e = root.firstChildElement(QStringLiteral("kvz_ab_connections")).firstChildElement();
             !e.isNull(); e = e.nextSiblingElement()) {
            posted << e.attribute(QStringLiteral("id"));
            QCOMPARE(e.firstChildElement(QStringLiteral("comment")).text(),
                     QStringLiteral("moved to rack 9"));
        }
        // Only the office book's two connections are posted, in this order, and the local
        // connection is not.
        QCOMPARE(posted, (QStringList{"c-files", "c-print"}));
        // Both books are marked changed, the general book for its local save.
        QVERIFY(f.manager.isBookChanged(QStringLiteral("office")));
        QVERIFY(f.manager.isBookChanged(TAddressBook::GeneralAddressBookId));

        // One connection renamed: the server has the new caption.
        QList<TConnection *> one{files};
        TConnectionPropertiesForm single(&one);
        typeInto(child<QLineEdit>(single, "leCaption"), QStringLiteral("File server"));
        pressOk(single);
        // A second post follows the rename.
        QVERIFY(TSyncFixture::waitFor([&] { return editsOf().size() == 2; }, 20000));
        root = rootOf(editsOf().last().data);
        const QDomElement renamed = root.firstChildElement(QStringLiteral("kvz_ab_connections"))
                                        .firstChildElement(QStringLiteral("kvz_ab_connection"));
        QCOMPARE(renamed.attribute(QStringLiteral("id")), QStringLiteral("c-files"));
        QCOMPARE(renamed.firstChildElement(QStringLiteral("caption")).text(), QStringLiteral("File server"));
        // Waits until the server's own copy of the connection carries the new caption, not just
        // the post.
        QVERIFY(TSyncFixture::waitFor(
            [&] {
                for (const TSyncEntity &e : f.server.book(QStringLiteral("office")).connections) {
                    if (e.id == QLatin1String("c-files"))
                        return e.caption() == QLatin1String("File server");
                }
                return false;
            },
            20000));
        // The default source is cleared before the fixture, and the options it points into, are
        // destroyed.
        TConnection::setDefaultConnectionSource({});
    }
};

// QTEST_MAIN creates the application the widgets need and runs each private slot, with every _data
// slot feeding its rows.
QTEST_MAIN(TestConnectionPropertiesForm)
#include "tst_connectionpropertiesform.moc"
