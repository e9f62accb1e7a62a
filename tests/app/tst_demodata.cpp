// labels: unit
// The demo's data folder read back the way the viewer reads it at start-up: the options file
// with the stand-in sync server, and the built-in book whose two hosts lead to the stand-in
// host directly and through the stand-in relay.
#include "demodata.h"

#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "remote/channel/idrelay.h"
#include "sync/client/syncserverconnect.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

DemoData::TEndpoints endpoints() {
    DemoData::TEndpoints e;
    e.hostPort = 40001;
    e.relayPort = 40002;
    e.hostId = QStringLiteral("100200300");
    e.syncPort = 40003;
    e.syncUser = QStringLiteral("operator");
    return e;
}

TConnection *byCaption(TConnectionManager &manager, const QString &caption) {
    for (TConnection *c : manager.connections())
        if (c->fCaption == caption)
            return c;
    return nullptr;
}

} // namespace

class TstDemoData : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void bookLeadsToTheStandIns() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("KVZ Viewer"));
        QString error;
        QVERIFY2(DemoData::write(folder, endpoints(), &error), qPrintable(error));

        GlobalViewer::ConfigPath = folder + QLatin1Char('/');
        TConnectionManager manager;
        TAddressBookList none;
        manager.setAddressBookList(none);
        QVERIFY(manager.loadAddressBooks());
        QCOMPARE(manager.connections().size(), 2);
        QVERIFY(manager.groups().isEmpty());

        TConnection *direct = byCaption(manager, DemoData::DirectCaption);
        QVERIFY(direct);
        QCOMPARE(direct->fPeerHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(direct->fPort, 40001);
        QVERIFY(!direct->fUseOrvendelId);

        TConnection *relayed = byCaption(manager, DemoData::RelayedCaption);
        QVERIFY(relayed);
        QVERIFY(relayed->fUseOrvendelId);
        QCOMPARE(relayed->fPeerId, QStringLiteral("100200300"));
        // The channel goes to the stand-in relay, never to the public service.
        const TIdRelayServer server = TIdRelay::configuredServer(*relayed, TIdRelayEndpoints());
        QVERIFY(server.custom);
        QCOMPARE(server.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(server.port, 40002);

        // Both sit at the top of the built-in book, where the viewer opens.
        for (TConnection *c : {direct, relayed}) {
            QCOMPARE(c->fAbId, TAddressBook::GeneralAddressBookId);
            QVERIFY(c->fParentGroupId.isEmpty());
        }
    }

    void optionsConfigureTheSyncServer() {
        QTemporaryDir dir;
        QString error;
        QVERIFY2(DemoData::write(dir.path(), endpoints(), &error), qPrintable(error));

        TOpts options(dir.filePath(TOpts::OptionsFileName));
        QVERIFY(options.load());
        TSyncServerConnectContextOfViewer &context = options.fServerConnectContext;
        TSyncServerConnect *server = context.getServerConnectById(context.fSelectedConnectId);
        QVERIFY(server);
        QCOMPARE(server->fCaption, DemoData::SyncCaption);
        QCOMPARE(server->fHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(server->fPort, 40003);
        QCOMPARE(context.fLogonUserName, QStringLiteral("operator"));
        // The user types the password at the sign-in; none is stored and nothing signs in alone.
        QVERIFY(server->password().isEmpty());
        QVERIFY(context.fLogonPassword.isEmpty());
        QVERIFY(!context.fAutoSignIn);
        QVERIFY(options.fAddressBookList.fBooks.isEmpty());
    }

    void reportsAFolderItCannotMake() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!DemoData::write(blocker.fileName() + QStringLiteral("/KVZ Viewer"), endpoints(), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(TstDemoData)
#include "tst_demodata.moc"
