// labels: peer gui
// One connection used at once by the GUI thread and by the threads of its logins and
// commands: the properties dialog's OK, an in-place rename, the row's columns and the sort by
// version run while logins to the stand-in host read the address and write what they learn.
// Every build checks that the changes of both sides survive; a ThreadSanitizer build shows
// the record's locking rule holds (its header says what is read and written under the lock).
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "addressbook_ui/views/viewroles.h"
#include "foundation/widgets/qmytreeview.h"
#include "hostcommand.h"
#include "hostfixture.h"
#include "hostlogin.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/viewerauththread.h"

#include <QLineEdit>
#include <QListView>
#include <QStandardItem>
#include <QtTest>

#include <memory>

namespace {

// The stand-in host with login and command sides, its connection in the built-in book, and
// the trees showing that book.
struct TSharedFlow : THostFixture {
    THostLogin login{host};
    THostCommand commands{host};
    QListView list;
    QMyTreeView items;
    QMyTreeView groups;
    std::unique_ptr<TAddressBookUiController> c;
    const QString general = TAddressBook::GeneralAddressBookId;

    TSharedFlow() {
        TAddressBookList none;
        manager.setAddressBookList(none);
        manager.fillRoots();
        connection->fAbId = general;
        connection->fRuntimeParentId = general;
        manager.reindexObject(*connection);
        connection->fSavePass = true;
        connection->setPassword(login.script().password);
        c = std::make_unique<TAddressBookUiController>(manager, contexts, nullptr, list, items, groups);
        c->initItemsTreeHeader();
        c->syncGroupsTree();
        c->gotoGroup(general);
    }
    ~TSharedFlow() {
        c.reset();
        waitForManagerThreads();
    }

    QModelIndex cell(int column) { return c->fItemsModel->indexOf(connection, column); }
};

} // namespace

class TestSharedConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    void guiEditsWhileLoginsRun() {
        TSharedFlow f;
        QVERIFY(f.cell(0).isValid());
        constexpr int Logins = 5;
        int started = 0;
        int finished = 0;
        int loggedOn = 0;
        QObject::connect(&f.manager, &TConnectionManager::authThreadFinished, &f.manager,
                         [&](TViewerAuthThread &thread) {
                             ++finished;
                             loggedOn += thread.success() ? 1 : 0;
                         });

        QDeadlineTimer deadline(90000);
        int round = 0;
        while (finished < Logins && !deadline.hasExpired()) {
            ++round;
            if (started == finished && !f.connection->fLoginInProgress) {
                f.manager.tryLogin(*f.connection, 0, true, false, nullptr);
                ++started;
            } else if (f.connection->fLoggedOn && round % 4 == 0) {
                // A keep-alive: its channel reads the address and the session key.
                TCommandProcessorThread::sendMessage(f.connection->fRuntimeId, 5, {}, {}, {}, {}, nullptr,
                                                     nullptr);
            }

            // The properties dialog's OK writes every key its editors show.
            {
                QList<TConnection *> one{f.connection};
                TConnectionPropertiesForm form(&one, nullptr, &f.manager);
                form.findChild<QLineEdit *>(QStringLiteral("leComment"))
                    ->setText(QStringLiteral("round %1").arg(round));
                form.accept();
            }
            // An in-place rename.
            f.c->fItemsModel->setData(f.cell(0), QStringLiteral("host %1").arg(round), Qt::EditRole);
            // The row's columns and the sorts that read what the logins learn.
            f.c->updateConnectionItem(*f.connection);
            f.c->fItemsProxy->sort(ItemColumns::Version);
            f.c->fItemsProxy->sort(ItemColumns::UpdateRequired);
            QTest::qWait(5);
        }
        QCOMPARE(finished, Logins);
        QCOMPARE(loggedOn, Logins);
        QCOMPARE(f.connection->fCaption, QStringLiteral("host %1").arg(round));
        QCOMPARE(f.connection->fComment, QStringLiteral("round %1").arg(round));
        QCOMPARE(f.connection->fPeerHost, QStringLiteral("127.0.0.1"));
        f.c->updateConnectionItem(*f.connection);
        const int version = f.login.script().hostVersion;
        QCOMPARE(f.cell(ItemColumns::Version).data().toString(), QStringLiteral("host-%1 (%1)").arg(version));
        QVERIFY(f.manager.isBookChanged(f.general));
    }
};

QTEST_MAIN(TestSharedConnection)
#include "tst_sharedconnection.moc"
