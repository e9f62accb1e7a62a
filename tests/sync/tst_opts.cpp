// labels: unit
// The options file: every element in its order and back, defaults for what is missing, the
// saved sign-in secrets, and the atomic save of the options-file base.
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/util/safefile.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "xmltesthelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests that TOpts writes each options element in a fixed order and reads it back, and that
// elements missing from the file load as defaults. Sign-in passwords reach the file only when the
// user chose to save them, and never as plain text. Saves go through the options-file base: a lazy
// save only marks the options as changed, a failed write keeps the old file, and an unreadable
// file is set aside. Each test works on a file inside one temporary folder, which init empties
// before every test and every data row.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the bytes through TSafeFile::write and records a test failure when that call returns
// false.
void putFile(const QString &path, const QByteArray &bytes) {
    QVERIFY(TSafeFile::write(path, bytes));
}

// Options with a value in every field and one sync server.
void fill(TOpts &o) {
    auto *book = new TAddressBook;
    book->fId = QStringLiteral("b1");
    book->fCaption = QStringLiteral("Book one");
    book->fActive = true;
    o.fAddressBookList.fBooks.append(book);
    // The length is given explicitly so the bytes after the embedded zero stay in the array, which
    // makes the round trip check binary state and not only text.
    o.fStateMainWindow = QByteArray("\x00\x01state", 7);
    o.fGeometryMainWindow = "geometry";
    o.fStateItemsHeader = "header";
    o.fDefaultConnection = "<connection/>";
    o.fLastXmlGroupId = QStringLiteral("g7");
    o.fLastAddressBookId = QStringLiteral("b1");
    o.fCheckedMode = 2;
    o.fSkippedAbList = QStringLiteral("x;y");
    auto *server = new TSyncServerConnect;
    server->fCaption = QStringLiteral("Sync");
    server->fHost = QStringLiteral("sync.example");
    server->fPort = 6000;
    server->fPinnedCertificate = "PEM";
    o.fServerConnectContext.appendServer(server);
    o.fServerConnectContext.fLogonUserName = QStringLiteral("operator");
    o.fServerConnectContext.fLogonPassword = QStringLiteral("saved secret");
    o.fServerConnectContext.fSelectedConnectId = server->fId;
    o.fServerConnectContext.fAutoSignIn = true;
}

} // namespace

// QTest creates one instance of this class, so every test function and row shares the same
// temporary folder.
class TestOpts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name = QStringLiteral("config.xml")) const { return dir.filePath(name); }

private slots:
    void init() {
        // Removing and recreating the folder clears files left by earlier rows, such as a
        // "blocker" file or a ".bad" copy, before the next row runs.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void roundTripsEveryFieldInElementOrder() {
        TOpts written(path());
        fill(written);
        QVERIFY(written.save(true));
        const QDomElement root = rootOf(contents(path()));
        QCOMPARE(root.tagName(), QStringLiteral("options"));
        QCOMPARE(childNames(root),
                 (QStringList{"address_book_list", "state_main_window", "geometry_main_window", "state_items_header",
                              "default_connection", "last_xml_group_id", "last_address_book_id", "checked_mode",
                              "skipped_ab_list", "server_connect_context"}));
        const QDomElement context = root.firstChildElement(QStringLiteral("server_connect_context"));
        QCOMPARE(childNames(context), (QStringList{"kvz_servers", "logon_user_name", "logon_password",
                                                   "selected_connect_id", "auto_sign_in"}));
        QCOMPARE(childNames(context.firstChildElement(QStringLiteral("kvz_servers")).firstChildElement()),
                 (QStringList{"caption", "host", "port", "use_ip_v_6", "pwd", "sid", "certificate"}));
        QVERIFY(!contents(path()).contains("saved secret"));

        TOpts read(path());
        QVERIFY(read.load());
        QCOMPARE(read.fAddressBookList.fBooks.size(), 1);
        QCOMPARE(read.fAddressBookList.fBooks.first()->fCaption, QStringLiteral("Book one"));
        QCOMPARE(read.fStateMainWindow, written.fStateMainWindow);
        QCOMPARE(read.fGeometryMainWindow, written.fGeometryMainWindow);
        QCOMPARE(read.fStateItemsHeader, written.fStateItemsHeader);
        QCOMPARE(read.fDefaultConnection, written.fDefaultConnection);
        QCOMPARE(read.fLastXmlGroupId, QStringLiteral("g7"));
        QCOMPARE(read.fLastAddressBookId, QStringLiteral("b1"));
        QCOMPARE(read.fCheckedMode, 2);
        QCOMPARE(read.fSkippedAbList, QStringLiteral("x;y"));
        const TSyncServerConnectContextOfViewer &c = read.fServerConnectContext;
        QCOMPARE(c.fServers.size(), 1);
        QCOMPARE(c.fServers.first()->fHost, QStringLiteral("sync.example"));
        QCOMPARE(c.fServers.first()->fPort, 6000);
        QCOMPARE(c.fServers.first()->fPinnedCertificate, QByteArray("PEM"));
        QCOMPARE(c.fLogonUserName, QStringLiteral("operator"));
        QCOMPARE(c.fLogonPassword, QStringLiteral("saved secret"));
        QCOMPARE(c.fSelectedConnectId, c.fServers.first()->fId);
        QVERIFY(c.fAutoSignIn);

        // The file is streamed from the serialisers: the document serialize() builds, element for
        // element (the encrypted passwords differ at every write: their texts are left out).
        QByteArray built;
        QVERIFY(written.serialize(built));
        // Empties the logon_password and pwd elements in both documents and reprints them with
        // indent 1, so two encryptions of the same secret still compare equal.
        auto withoutSecrets = [](const QByteArray &bytes) {
            QDomDocument doc;
            doc.setContent(bytes);
            for (const QString &name : {QStringLiteral("logon_password"), QStringLiteral("pwd")}) {
                const QDomNodeList found = doc.elementsByTagName(name);
                for (int i = 0; i < found.size(); ++i) {
                    QDomElement e = found.at(i).toElement();
                    while (e.hasChildNodes())
                        e.removeChild(e.firstChild());
                }
            }
            return doc.toString(1);
        };
        QCOMPARE(withoutSecrets(contents(path())), withoutSecrets(built));
        // Only the secret texts differ, so equal byte counts mean the encrypted texts also have
        // the same length at every write.
        QCOMPARE(contents(path()).size(), built.size());

        // A second load replaces what the first gave.
        QVERIFY(read.load());
        QCOMPARE(read.fAddressBookList.fBooks.size(), 1);
        QCOMPARE(read.fServerConnectContext.fServers.size(), 1);
    }

    void missingElementsGiveDefaults() {
        // The file holds only skipped_ab_list, so every other field must fall back to its default.
        putFile(path(), "<?xml version='1.0'?><options version='70250'><skipped_ab_list>a</skipped_ab_list></options>");
        TOpts o(path());
        // Filling first gives every field a non-default value, so the checks below prove that load
        // resets fields missing from the file.
        fill(o);
        QVERIFY(o.load());
        QCOMPARE(o.fCheckedMode, 0);
        QVERIFY(o.fAddressBookList.fBooks.isEmpty());
        QVERIFY(o.fDefaultConnection.isEmpty());
        QVERIFY(o.fServerConnectContext.fServers.isEmpty());
        QVERIFY(o.fServerConnectContext.fLogonPassword.isEmpty());
        QVERIFY(!o.fServerConnectContext.fAutoSignIn);
        QCOMPARE(o.fSkippedAbList, QStringLiteral("a"));
        QVERIFY(o.save(true));
        // An empty server context is still written as its own element.
        QVERIFY(!rootOf(contents(path())).firstChildElement(QStringLiteral("server_connect_context")).isNull());
    }

    // A password the user did not save is in no file: the server's "pwd" stays empty and the
    // context's "logon_password" holds only the envelope of nothing.
    void keepsSignInPasswordOnlyWhenSaved_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("saved") << true;
        QTest::newRow("not saved") << false;
    }
    void keepsSignInPasswordOnlyWhenSaved() {
        QFETCH(bool, save);
        TOpts o(path());
        auto *server = new TSyncServerConnect;
        server->setPassword(QStringLiteral("typed secret"));
        server->setKeepPassword(save);
        o.fServerConnectContext.appendServer(server);
        // With save false, the context's password is also cleared, so neither place in the file
        // has a secret.
        o.fServerConnectContext.fLogonPassword = save ? QStringLiteral("typed secret") : QString();
        QVERIFY(o.save(true));
        const QByteArray bytes = contents(path());
        QVERIFY(!bytes.contains("typed secret"));
        const QDomElement context = rootOf(bytes).firstChildElement(QStringLiteral("server_connect_context"));
        const QString pwd = context.firstChildElement(QStringLiteral("kvz_servers"))
                                .firstChildElement()
                                .firstChildElement(QStringLiteral("pwd"))
                                .text();
        // pwd is empty exactly when the password was not kept: row "saved" expects text, row "not
        // saved" expects none.
        QCOMPARE(pwd.isEmpty(), !save);
        // logon_password has text even in the "not saved" row, which is the encoded form of an
        // empty password.
        QVERIFY(!context.firstChildElement(QStringLiteral("logon_password")).text().isEmpty());

        TOpts read(path());
        // The load result goes unchecked here, and the comparisons below check what was read.
        read.load();
        QCOMPARE(read.fServerConnectContext.fLogonPassword, save ? QStringLiteral("typed secret") : QString());
        QCOMPARE(read.fServerConnectContext.fServers.first()->password(),
                 save ? QStringLiteral("typed secret") : QString());
        // The mask 0x0077 covers the read, write and execute bits for group and others in
        // QFile::Permissions, so any of them being set fails the test.
        QCOMPARE(int(QFile::permissions(path()) & 0x0077), 0); // credentials: owner only
    }

    // The base's save holds for the options: lazy saves only mark, a failed write keeps the old
    // file and the mark, an unreadable file is kept aside before defaults replace it.
    void savesAtomically_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("lazy save") << "lazy";
        QTest::newRow("forced save") << "forced";
        QTest::newRow("folder is a file") << "blocked";
        QTest::newRow("unreadable file") << "garbage";
    }
    // Each row starts from a file whose checked_mode is 1 and then saves the value 2.
    void savesAtomically() {
        QFETCH(QString, situation);
        const QByteArray old = "<?xml version='1.0'?><options version='70250'><checked_mode>1</checked_mode></options>";
        QString file = path();
        if (situation == QLatin1String("blocked")) {
            // A plain file named "blocker" stands where the folder should be, so
            // blocker/config.xml cannot be written.
            putFile(path(QStringLiteral("blocker")), "x");
            file = path(QStringLiteral("blocker/config.xml"));
        } else {
            putFile(file, situation == QLatin1String("garbage") ? QByteArray("not xml <") : old);
        }
        TOpts o(file);
        o.load();
        o.fCheckedMode = 2;
        // Only the "lazy" row calls save(false), and the other rows force the write.
        const bool ok = o.save(situation != QLatin1String("lazy"));
        if (situation == QLatin1String("lazy")) {
            // A lazy save returns true but leaves the change mark set and the file byte-for-byte
            // unchanged.
            QVERIFY(ok && o.fModified);
            QCOMPARE(contents(file), old);
        } else if (situation == QLatin1String("blocked")) {
            // The failed write returns false and keeps the mark, so a later save can try again.
            QVERIFY(!ok && o.fModified);
        } else {
            QVERIFY(ok && !o.fModified);
            QCOMPARE(rootOf(contents(file)).firstChildElement(QStringLiteral("checked_mode")).text(),
                     QStringLiteral("2"));
            // After a forced save, no ".tmp" file is left beside the target.
            QVERIFY(!QFile::exists(file + QStringLiteral(".tmp")));
        }
        // The unparsable bytes survive in a ".bad" file next to the target, which the save then
        // replaced with the new options.
        if (situation == QLatin1String("garbage"))
            QCOMPARE(contents(file + QStringLiteral(".bad")), QByteArray("not xml <"));
    }

    void builtInBookIsNeverWritten() {
        TConnectionManager manager;
        TAddressBookList list;
        auto *book = new TAddressBook;
        book->fId = QStringLiteral("b1");
        list.fBooks.append(book);
        manager.setAddressBookList(list);
        TOpts o(path());
        manager.getAddressBookList(o.fAddressBookList);
        QVERIFY(o.save(true));
        QVERIFY(!contents(path()).contains(TAddressBook::GeneralAddressBookId.toUtf8()));
        QVERIFY(contents(path()).contains("b1"));
    }

    void givesDefaultConnectionToConnections() {
        TOpts o(path());
        TConnection defaults;
        defaults.fPort = 4711;
        // The default connection lives in the options as serialized text, here with port 4711.
        QVERIFY(defaults.serialize(o.fDefaultConnection));
        TConnectionManager manager;
        TSyncServerConnectContextOfViewer context;
        TConnection c;
        TConnectionManager::resetConnectionOptions(c);
        // This confirms the built-in default port is not 4711, so the equality at 249 can only
        // come from handDown.
        QVERIFY(c.fPort != 4711);
        o.handDown(manager, context);
        TConnectionManager::resetConnectionOptions(c);
        QCOMPARE(c.fPort, 4711);
        // takeBack withdraws the handed-down defaults, so a later reset falls back to the built-in
        // port.
        o.takeBack(context);
        TConnectionManager::resetConnectionOptions(c);
        QVERIFY(c.fPort != 4711);
    }
};

QTEST_MAIN(TestOpts)
#include "tst_opts.moc"
