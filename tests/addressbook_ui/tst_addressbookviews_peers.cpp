// labels: peer gui
// The address-book trees against the stand-ins: drag and drop between a local book and books
// of the stand-in sync server, and the mode actions logging in to the stand-in host and
// opening a remote screen on it.
#include "../sync/syncfixture.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/itemcolumns.h"
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/manager/modeaction.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/util/workerthreads.h"
#include "foundation/widgets/qmytreeview.h"
#include "hostcommand.h"
#include "hostlogin.h"
#include "hostscreen.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginorchestration.h"
#include "remote/screenwindow/remotescreenform.h"
#include "standinhost.h"

#include <QApplication>
#include <QListView>
#include <QMimeData>
#include <QStandardItem>
#include <QtTest>

#include <memory>

namespace {

// Finds the item of any depth whose object is the given pointer: the "*" wildcard with
// MatchRecursive gathers the column-0 items of every level, and each one's object (via
// AbViewRoles::objectOf) is compared until one matches; with no match it returns null. Its cost
// grows with the number of items, which is fine for the few folders these trees hold.
QStandardItem *itemOf(QStandardItemModel &model, const void *object) {
    for (QStandardItem *item : model.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
        if (AbViewRoles::objectOf(item) == object)
            return item;
    }
    return nullptr;
}

// Counts the open remote-screen windows by keeping only the top-level widgets that qobject_cast
// accepts as TRemoteScreenForm; every other widget yields null and is skipped.
QList<TRemoteScreenForm *> screenWindows() {
    QList<TRemoteScreenForm *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<TRemoteScreenForm *>(widget))
            windows << window;
    }
    return windows;
}

// The trees over a manager, with the controller between them.
struct TTrees {
    QListView list;
    QMyTreeView items;
    QMyTreeView groups;
    // Declared last, so it is destroyed first, before the three views it was handed by reference.
    std::unique_ptr<TAddressBookUiController> c;

    // The controller is made in the body, so the views it takes already exist; the groups tree is
    // filled here once, so a test can find book roots in fGroupsModel with itemOf right after
    // construction.
    TTrees(TConnectionManager &manager, TTransportContextManager &contexts) {
        c = std::make_unique<TAddressBookUiController>(manager, contexts, nullptr, list, items, groups);
        c->initItemsTreeHeader();
        c->syncGroupsTree();
    }
};

// Sorted, so a comparison with the expected lists in the data rows does not depend on the order
// the server keeps its entries in.
QStringList captionsOnServer(TStandInSyncServer &server, const QString &book) {
    QStringList captions;
    for (const TSyncEntity &c : server.book(book).connections)
        captions << c.caption();
    captions.sort();
    return captions;
}

// Scans every connection of the manager and keeps those whose book id matches; sorted the same way
// as captionsOnServer, so both compare against the same expected lists.
QStringList captionsIn(TConnectionManager &m, const QString &book) {
    QStringList captions;
    for (TConnection *c : m.connections()) {
        if (c->fAbId == book)
            captions << c->fCaption;
    }
    captions.sort();
    return captions;
}

} // namespace

class TestAddressBookViewsPeers : public QObject {
    Q_OBJECT

private slots:
    // Stops the run at the start when TestCerts::shared() returns null.
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    // A drag in the items tree dropped on a book root in the groups tree, between the built-in
    // book and the server's books; the server's copy and the trees follow.
    void dragAndDropWithSyncedBooks_data() {
        // Each row gives the caption dragged, the target book, copy or move, and the sorted
        // captions that general, office and lab must hold afterwards.
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QStringList>("general");
        QTest::addColumn<QStringList>("office");
        QTest::addColumn<QStringList>("lab");
        // Example: moving "Local host" out of general leaves it empty, office keeps Files and
        // Print, and lab holds Bench next to the moved host.
        QTest::newRow("local moved to a synced book")
            << "Local host" << "lab" << false << QStringList() << QStringList{"Files", "Print"}
            << QStringList{"Bench", "Local host"};
        QTest::newRow("synced moved to the local book")
            << "Files" << "general" << false << QStringList{"Files", "Local host"} << QStringList{"Print"}
            << QStringList{"Bench"};
        // A copy leaves Files in office as well, so office still reads Files, Print and lab reads
        // Bench, Files.
        QTest::newRow("synced copied to another synced book")
            << "Files" << "lab" << true << QStringList{"Local host"} << QStringList{"Files", "Print"}
            << QStringList{"Bench", "Files"};
    }
    void dragAndDropWithSyncedBooks() {
        QFETCH(QString, dragged);
        QFETCH(QString, to);
        QFETCH(bool, copy);
        QFETCH(QStringList, general);
        QFETCH(QStringList, office);
        QFETCH(QStringList, lab);
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        const QString generalId = TAddressBook::GeneralAddressBookId;
        // Its parent is given as the book id itself, so the home lookup further down resolves it
        // through that id.
        auto *local = new TConnection;
        local->fCaption = QStringLiteral("Local host");
        local->fAbId = generalId;
        local->fRuntimeParentId = generalId;
        QVERIFY(f.manager.addConnection(*local));

        TTransportContextManager contexts;
        TTrees trees(f.manager, contexts);
        registerAddressBookViews(*f.context, *trees.c);
        // The synced books' roots show the cloud of a connected server, the local one its own.
        trees.c->updateGroupTreeIcons();
        // Icons are compared by rendering both at 16 pixels and comparing the images, as QIcon
        // objects themselves cannot be compared for equal looks.
        for (const QString &id : {QStringLiteral("office"), QStringLiteral("lab"), generalId}) {
            QStandardItem *root = itemOf(*trees.c->fGroupsModel, f.manager.getRootByAddressBookId(id));
            QVERIFY(root);
            const QString expected = id == generalId ? QStringLiteral("://images/filled-circle.svg")
                                                     : QStringLiteral("://images/ab-cloud.svg");
            QCOMPARE(root->icon().pixmap(16).toImage(), QIcon(expected).pixmap(16).toImage());
        }

        // Only the "Files" rows take the record with id c-files from office; every other row drags
        // the local host.
        TConnection *source = dragged == QLatin1String("Files")
                                  ? f.manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office"))
                                  : local;
        // Showing the source's folder first puts its row in fItemsModel; without this indexOf
        // would return an invalid index.
        TGroup *home = f.manager.getGroupById(source->fRuntimeParentId, true);
        QVERIFY(home);
        QVERIFY(trees.c->gotoGroup(home->fRuntimeId));
        // In a connected synced book the rename gate lets the editor open.
        const QModelIndex sourceIndex = trees.c->fItemsModel->indexOf(source);
        QVERIFY(sourceIndex.isValid());
        // The handler takes a view index, so the model index is mapped through the proxy first.
        QVERIFY(trees.c->itemsEditingHandler(trees.c->fItemsProxy->mapFromSource(sourceIndex),
                                             QAbstractItemView::AllEditTriggers));

        // The drag data is built from the model index, not the proxy one, as mimeData belongs to
        // the source model.
        std::unique_ptr<QMimeData> data(trees.c->fItemsModel->mimeData({sourceIndex}));
        QVERIFY(data);
        const QModelIndex target = itemOf(*trees.c->fGroupsModel, f.manager.getRootByAddressBookId(to))->index();
        const Qt::DropAction action = copy ? Qt::CopyAction : Qt::MoveAction;
        // Asked before the drop, as a view does, so a target that refuses the data fails here
        // rather than in the drop.
        QVERIFY(trees.c->fGroupsModel->canDropMimeData(data.get(), action, -1, 0, target));
        QVERIFY(trees.c->fGroupsModel->dropMimeData(data.get(), action, -1, 0, target));

        // The server's books, then the viewer's copy of them.
        QVERIFY2(TSyncFixture::waitFor([&] { return captionsOnServer(f.server, QStringLiteral("office")) == office &&
                                                    captionsOnServer(f.server, QStringLiteral("lab")) == lab; },
                                       20000),
                 qPrintable(captionsOnServer(f.server, QStringLiteral("office")).join(',') + " / " +
                            captionsOnServer(f.server, QStringLiteral("lab")).join(',')));
        // The manager's copy is checked only once the server already shows the expected books.
        QVERIFY(TSyncFixture::waitFor([&] { return captionsIn(f.manager, QStringLiteral("office")) == office &&
                                                   captionsIn(f.manager, QStringLiteral("lab")) == lab; },
                                      20000));
        // General is checked once, with no wait, after both waits have passed.
        QCOMPARE(captionsIn(f.manager, generalId), general);

        // The trees follow: the items tree of the folder the drag came from, the target's rows.
        QVERIFY(trees.c->gotoGroup(f.manager.getRootByAddressBookId(to)->fRuntimeId));
        // Only "lab" and "general" appear as targets in the rows, so the shown captions are
        // compared with one of those two lists.
        QStringList shown;
        for (TConnection *c : trees.c->getConnections())
            shown << c->fCaption;
        shown.sort();
        QCOMPARE(shown, to == QLatin1String("lab") ? lab : general);
    }

    // Full control on a connection that is not logged on: the login runs against the stand-in
    // host, and its success opens a remote-screen window whose channel reaches the host. Log
    // off then ends the session.
    void modeActionsLogInAndOpenTheScreen() {
        QTemporaryDir dir;
        QStandardPaths::setTestModeEnabled(true);
        // This and the two globals below point at locals of this test; they are reset to null at
        // the end.
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        TConnectionManager manager;
        TTransportContextManager contexts;
        TLoginOrchestration logins(manager, contexts);
        manager.setLoginOrchestration(&logins);
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::ContextManager = &contexts;
        // An empty book list and fillRoots give the manager its roots, so mainRoot is there for
        // gotoGroup further down.
        TAddressBookList none;
        manager.setAddressBookList(none);
        manager.fillRoots();
        TStandInHost host;
        THostLogin login{host};
        THostCommand commands{host};
        THostScreen screen{host};
        // The login, command and screen handlers are attached to the host before it starts
        // listening.
        host.startHost();

        auto *connection = new TConnection;
        connection->fCaption = QStringLiteral("stand-in");
        connection->fPeerHost = QStringLiteral("127.0.0.1");
        connection->fPort = host.port();
        connection->fAbId = TAddressBook::GeneralAddressBookId;
        connection->fRuntimeParentId = connection->fAbId;
        // The password comes from the login script, so the login can succeed.
        connection->setPassword(login.script().password);
        QVERIFY(manager.addConnection(*connection));
        {
            TTrees trees(manager, contexts);
            QVERIFY(trees.c->gotoGroup(manager.mainRoot()->fRuntimeId));
            trees.c->selectItemsObjects({connection});
            QCOMPARE(trees.c->getSelectedConnections(), QList<TConnection *>{connection});

            trees.c->doMainAction(ModeAction::FullControl);
            QVERIFY(login.waitForLogins(1, 20000));
            QVERIFY(TSyncFixture::waitFor([&] { return !screenWindows().isEmpty(); }, 20000));
            QVERIFY(connection->fLoggedOn);
            QCOMPARE(screenWindows().size(), 1);
            // A screen record with this connection's runtime id shows that the window's channel
            // reached the host.
            QVERIFY(screen.waitFor([&](const THostScreen::Record &r) { return r.runtimeId == connection->fRuntimeId; },
                                   20000));
            // Reads the Status text of the connection's row anew on each call, so QTRY can poll
            // it.
            auto status = [&] {
                return trees.c->fItemsModel->indexOf(connection, ItemColumns::Status).data().toString();
            };
            QVERIFY(trees.c->fItemsModel->indexOf(connection).isValid());
            QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Logged on"), 20000);

            // Logged on now: view only opens a second window at once, without a login.
            trees.c->doMainAction(ModeAction::ViewOnly);
            // Counted right away, with no wait: the second window opens at once, and the login
            // count stays at one.
            QCOMPARE(screenWindows().size(), 2);
            QCOMPARE(login.records().size(), 1);

            // The windows are deleted before log off, so no screen remains on the session being
            // ended.
            qDeleteAll(screenWindows());
            trees.c->doMainAction(ModeAction::LogOff);
            // The flag is already cleared on return, while the Status text changes later, hence
            // the polling check next.
            QVERIFY(!connection->fLoggedOn);
            QTRY_VERIFY_WITH_TIMEOUT(status() != QStringLiteral("Logged on"), 20000);
        }
        // Commands a login started may not have made their channel yet.
        QDeadlineTimer deadline(60000);
        // Polls every 10 ms until no transport context, login in progress or worker thread
        // remains, or 60 seconds have passed.
        while ((contexts.count() > 0 || connection->fLoginInProgress || TWorkerThreads::runningCount() > 0) &&
               !deadline.hasExpired())
            QTest::qWait(10);
        QTest::qWait(50);
        // Objects queued for deferred deletion are deleted now, before the host shuts down and the
        // globals are cleared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.shutdown();
        GlobalViewer::ConnectionManager = nullptr;
        GlobalViewer::ContextManager = nullptr;
    }
};

// QTEST_MAIN makes the application object that QApplication::topLevelWidgets in screenWindows
// needs.
QTEST_MAIN(TestAddressBookViewsPeers)
#include "tst_addressbookviews_peers.moc"
