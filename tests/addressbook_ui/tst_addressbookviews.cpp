// labels: gui
// The address-book trees over a connection manager: sync passes, the mode actions, the rename
// gates, ID-state results, the item model's rename, drag and drop, the sort order and the
// items tree's columns.
#include "addressbook_ui/views/itemcolumns.h"
#include "connections/records/abfragment.h"
#include "foundation/globalviewer.h"
#include "foundation/net/peerbounds.h"
#include "foundation/widgets/iconlib.h"
#include "foundation/records/version.h"
#include "app/options/opts.h"
#include "remote/idstate/checkidstatethread.h"
#include "doubleclick.h"
#include "viewsfixture.h"

#include <QPainter>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>

using TObjects = QList<TMyXmlBase *>;

namespace {

// The bytes of a drag of the connections and folders, as the program makes them.
QByteArray fragmentBytes(TConnectionManager &m, const QList<TConnection *> &connections,
                         const QList<TGroup *> &folders) {
    // The manager fills the fragment from the live records, the same step the program's own drag
    // uses, so these bytes can be compared with what the items model puts into its drag data.
    TAbFragment fragment;
    m.fillFragment(connections, folders, fragment, false);
    QByteArray bytes;
    fragment.serialize(bytes);
    return bytes;
}

// Drag data whose bytes are counted each time something asks for them: another program's drag
// (a plain data object) or this program's own.
template <class Base> struct TCountingMimeData : Base {
    using Base::Base;
    // The counter is mutable because retrieveData is const; only requests for the address-book
    // MIME type are counted, so asking for other formats leaves it unchanged.
    mutable int reads = 0;

protected:
    // QMimeData::data reaches this override whenever the bytes are requested, so each read,
    // whether by a check at a mouse move or by a drop, adds one before the base class gives or
    // builds the bytes.
    QVariant retrieveData(const QString &mimeType, QVariant::Type type) const override {
        if (mimeType == TAddressBookUiController::MimeType)
            ++reads;
        return Base::retrieveData(mimeType, type);
    }
};

// The kinds of drag data a drop meets: this program's drag of records, which writes its bytes
// when asked; its drag data given as bytes; another program's bytes.
enum class TDragKind { OwnRecords, OwnBytes, Foreign };

// Builds drag data of the chosen kind for the given records, so each drop rule can run once per
// kind and show that all three are judged alike.
std::unique_ptr<QMimeData> dragData(TDragKind kind, TConnectionManager &m, const QList<TConnection *> &connections,
                                    const QList<TGroup *> &folders) {
    // The program's own drag carries only the runtime ids of its records; the data object is given
    // the manager so that it can write the bytes later, when they are first asked for.
    if (kind == TDragKind::OwnRecords) {
        QStringList connectionIds, folderIds;
        for (const TConnection *c : connections)
            connectionIds << c->fRuntimeId;
        for (const TGroup *g : folders)
            folderIds << g->fRuntimeId;
        return std::make_unique<TAbMimeData>(m, connectionIds, folderIds);
    }
    // OwnBytes and Foreign hold the same serialized bytes and differ only in the class of the
    // object. This lets the tests tell whether the model treats a TAbMimeData that already holds
    // bytes as the program's own data.
    std::unique_ptr<QMimeData> data(kind == TDragKind::OwnBytes ? new TAbMimeData : new QMimeData);
    data->setData(TAddressBookUiController::MimeType, fragmentBytes(m, connections, folders));
    return data;
}

// lessThan of the proxy, reachable from the test.
struct TOpenProxy : TMyItemsTreeSortFilterProxyModel {
    using TMyItemsTreeSortFilterProxyModel::lessThan;
};

} // namespace

// Each slot builds its own fixture and controller, so the cases share no trees or records. The one
// value set across cases is the static default options file name, which the start-folder test
// assigns.
class TestAddressBookViews : public QObject {
    Q_OBJECT

private slots:
    // Test mode sends QStandardPaths to test locations, so nothing the controller saves reaches
    // the user's real configuration.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // So that spies on layout changes count them.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    // ---- sync passes ----

    void syncPassesKeepRowsAndFollowTheManager() {
        // A fresh fixture gives a manager with the built-in book "general" and a second book "B",
        // and a controller over list, items and groups views.
        TViewsFixture f;
        TGroup *root = f.generalRoot();
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *servers = f.folder(f.general, office, QStringLiteral("Servers"));
        TConnection *files = f.conn(f.general, office, QStringLiteral("Files"));
        TConnection *top = f.conn(f.general, nullptr, QStringLiteral("Top"));
        TGroup *lab = f.folder(f.bookB, nullptr, QStringLiteral("Lab"));
        // After show, office is the current folder and the items model lists its contents, which
        // the checks below rely on.
        f.show(office);

        // Groups tree: one row per root, folders nested; uids are book id "_" runtime id.
        QStandardItem *invisible = f.c->fGroupsModel->invisibleRootItem();
        // The root of the built-in book has the uid "general_general", so for a root the part
        // after the book id is the book id again; book B's root gives "B_B".
        QCOMPARE(TViewsFixture::uidsBelow(invisible), (QStringList{"general_general", "B_B"}));
        QStandardItem *generalRow = invisible->child(0, 0);
        QCOMPARE(AbViewRoles::objectOf(generalRow), static_cast<TMyXmlBase *>(root));
        QVERIFY(!generalRow->isEditable());
        QCOMPARE(TViewsFixture::uidsBelow(generalRow), QStringList{"general_" + office->fRuntimeId});
        QCOMPARE(TViewsFixture::uidsBelow(generalRow->child(0, 0)), QStringList{"general_" + servers->fRuntimeId});
        QCOMPARE(TViewsFixture::uidsBelow(invisible->child(1, 0)), QStringList{"B_" + lab->fRuntimeId});

        // Items tree of a folder: the up row, the subfolder, the connection in 13 columns.
        TAbItemsModel &items = *f.c->fItemsModel;
        // The model keeps the up row first, then the children in creation order: the subfolder,
        // then the connection. The sort order shown to the user comes from the proxy, not from the
        // model.
        QCOMPARE(TViewsFixture::uidsOf(items),
                 (QStringList{"arrow_up_" + office->fRuntimeId, "general_" + servers->fRuntimeId,
                              "general_" + files->fRuntimeId}));
        const QModelIndex up = items.index(0, 0);
        QCOMPARE(AbViewRoles::objectOf(up), static_cast<TMyXmlBase *>(&f.m.upItem()));
        // The up row has no text; shownItems shows it as "^".
        QCOMPARE(up.data().toString(), QString());
        QVERIFY(!(up.flags() & Qt::ItemIsEditable));
        QVERIFY(items.index(1, 0).flags() & Qt::ItemIsEditable);
        QVERIFY(items.index(2, 0).flags() & Qt::ItemIsDragEnabled);
        // Only column 0 is editable and draggable, as the checks on column 1 below show: renames
        // and drags start from the title cell only.
        QCOMPARE(items.columnCount(), 13);
        QCOMPARE(f.shownItems(), (QStringList{"^", "Servers", "Files"}));
        QVERIFY(!(items.index(2, 1).flags() & Qt::ItemIsEditable));
        QVERIFY(!(items.index(2, 1).flags() & Qt::ItemIsDragEnabled));

        // A second pass over an unchanged manager touches no row.
        const QPersistentModelIndex filesItem = f.itemsIndexOf(files);
        QStandardItem *officeItem = TViewsFixture::itemOf(*f.c->fGroupsModel, office);
        QSignalSpy itemsInserted(f.c->fItemsModel, &QAbstractItemModel::rowsInserted);
        QSignalSpy itemsRemoved(f.c->fItemsModel, &QAbstractItemModel::rowsRemoved);
        QSignalSpy itemsChanged(f.c->fItemsModel, &QAbstractItemModel::dataChanged);
        QSignalSpy groupsInserted(f.c->fGroupsModel, &QAbstractItemModel::rowsInserted);
        QSignalSpy groupsRemoved(f.c->fGroupsModel, &QAbstractItemModel::rowsRemoved);
        // The proxies are spied on as well, because a new sort shows up there as layoutChanged and
        // not as a change in the source model.
        QSignalSpy itemsResorted(f.c->fItemsProxy, &QAbstractItemModel::layoutChanged);
        QSignalSpy groupsResorted(f.c->fGroupsProxy, &QAbstractItemModel::layoutChanged);
        f.c->syncItemsTree();
        f.c->syncGroupsTree();
        // Zero inserts, removals and data changes show that the pass compares each row with its
        // record and leaves equal rows untouched.
        QCOMPARE(itemsInserted.count() + itemsRemoved.count() + itemsChanged.count(), 0);
        // Nothing to sort again either (a sort of a large book costs a visible pause).
        QCOMPARE(itemsResorted.count() + groupsResorted.count(), 0);
        // Dynamic sorting is still on, so the lack of a re-sort comes from the unchanged data and
        // not from sorting being switched off.
        QVERIFY(f.c->fItemsProxy->dynamicSortFilter());
        QCOMPARE(groupsInserted.count() + groupsRemoved.count(), 0);
        // The same persistent index shows that the row was kept, not removed and added again.
        QCOMPARE(f.itemsIndexOf(files), QModelIndex(filesItem));
        // The groups tree keeps the very same QStandardItem for office across the pass.
        QCOMPARE(TViewsFixture::itemOf(*f.c->fGroupsModel, office), officeItem);

        // A changed caption changes the text of the same row.
        files->fCaption = QStringLiteral("File server");
        // After a caption change the pass updates the text in place: the persistent index still
        // points at the row and now reads "File server".
        f.c->syncItemsTree();
        QCOMPARE(f.itemsIndexOf(files), QModelIndex(filesItem));
        QCOMPARE(filesItem.data().toString(), QStringLiteral("File server"));

        // At a book root there is no up row.
        QVERIFY(f.c->gotoGroup(root->fRuntimeId));
        QCOMPARE(f.shownItems(), (QStringList{"Office", "Top"}));

        // A folder deleted in the manager goes with every row inside it; the items tree of a
        // current folder that is gone shows the first root, and the current id stays.
        QVERIFY(f.c->gotoGroup(servers->fRuntimeId));
        const QString serversId = servers->fRuntimeId;
        // Deleting office also removes servers, the current folder, and the Files connection
        // inside office.
        QVERIFY(f.m.deleteGroup(office->fRuntimeId));
        f.c->syncGroupsTree();
        // The general root held only office, so after the pass it has no children left.
        QCOMPARE(generalRow->rowCount(), 0);
        QVERIFY(!TViewsFixture::itemOf(*f.c->fGroupsModel, office));
        f.c->syncItemsTree();
        // The current id still names the deleted servers folder, while the items tree shows the
        // first root: only Top is left there, since Office went with everything in it.
        QCOMPARE(f.c->fCurrentGroupId, serversId);
        QCOMPARE(f.shownItems(), QStringList{"Top"});
        QVERIFY(f.itemsIndexOf(top).isValid());
        Q_UNUSED(lab);
    }

    // A pass that changes or removes rows spread over a folder, few of them (one notice or one
    // removal per run of adjacent rows) and many (one notice over their span; the leaving rows
    // gathered and removed at once): the rows that stay keep their place in the model, their
    // objects and the selection; the rows shown follow the new titles.
    void passesChangeAndRemoveSpreadRows_data() {
        // The data gives the spacing of the changes. With step 3, hosts 0, 3, 6 … are renamed,
        // hosts 1, 4, 7 … are deleted and hosts 2, 5 … stay unchanged: 100 of each. With step 100,
        // only 0, 100 and 200 are renamed and 1, 101 and 201 deleted.
        QTest::addColumn<int>("step"); // every step-th host is renamed, the one after it deleted
        QTest::newRow("few rows") << 100;
        QTest::newRow("many rows") << 3;
    }
    void passesChangeAndRemoveSpreadRows() {
        QFETCH(int, step);
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        QList<TConnection *> hosts;
        // Captions are zero-padded to three digits ("h007", "h010"), so a plain string sort of the
        // expected titles agrees with the tree's order.
        for (int i = 0; i < 300; ++i)
            hosts << f.conn(f.general, branch, QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')));
        f.show(branch);
        f.select({hosts.at(1)});

        // The model keeps its own order: the up row, the surviving hosts in creation order, then
        // the new host appended at the end.
        QStringList kept{"arrow_up_" + branch->fRuntimeId};
        QStringList shown;
        for (int i = 0; i < hosts.size(); ++i) {
            TConnection *host = hosts.at(i);
            // Hosts with i % step == 1 are deleted in the manager before the pass. For step 100
            // those are hosts 1, 101 and 201.
            if (i % step == 1) {
                QVERIFY(f.m.deleteConnection(host->fRuntimeId));
                continue;
            }
            if (i % step == 0)
                host->fCaption = QStringLiteral("renamed %1").arg(i, 3, 10, QLatin1Char('0'));
            kept << "general_" + host->fRuntimeId;
            shown << host->fCaption;
        }
        TConnection *added = f.conn(f.general, branch, QStringLiteral("added"));
        kept << "general_" + added->fRuntimeId;
        shown << added->fCaption;
        // The expected titles are sorted here because the view shows rows through the sorting
        // proxy; the up row is put back at the top afterwards, since it always stays first.
        std::sort(shown.begin(), shown.end());
        shown.prepend(QStringLiteral("^"));
        // The selected host goes; select one that stays and is renamed.
        f.select({hosts.at(step)});

        f.c->syncItemsTree();
        // Kept rows stay in their model positions and the new host ends up last, so the pass
        // removes and appends rows and does not rebuild the list.
        QCOMPARE(TViewsFixture::uidsOf(*f.c->fItemsModel), kept);
        // Row 0 is the up row, which has no connection behind it, so the loop starts at row 1.
        for (int row = 1; row < f.c->fItemsModel->rowCount(); ++row) {
            const QModelIndex item = f.c->fItemsModel->index(row, 0);
            auto *host = TConnection::toConnection(AbViewRoles::objectOf(item));
            QVERIFY(host);
            QCOMPARE(item.data().toString(), host->fCaption);
        }
        QCOMPARE(f.shownItems(), shown);
        // The selection made before the pass still holds exactly the renamed host after it.
        QCOMPARE(f.c->getSelectedConnections(), QList<TConnection *>{hosts.at(step)});
    }

    // Rows of records that leave the store go at once, the few one by one and the many in one
    // reset; the rows that stay keep the selection and the current row.
    void rowsOfLeavingRecordsGoAtOnce_data() {
        // The data gives how many records leave: a few, or ten more than the model removes one by
        // one.
        QTest::addColumn<int>("leaving");
        QTest::newRow("few") << 2;
        // MaxChangesOneByOne + 10 is past the model's limit for one-by-one removals, so that case
        // must go through a single reset.
        QTest::newRow("many") << TAbItemsModel::MaxChangesOneByOne + 10;
    }
    void rowsOfLeavingRecordsGoAtOnce() {
        QFETCH(int, leaving);
        TViewsFixture f;
        TGroup *branch = f.folder(f.general, nullptr, QStringLiteral("Branch"));
        QList<TConnection *> hosts;
        for (int i = 0; i < 200; ++i)
            hosts << f.conn(f.general, branch, QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')));
        f.show(branch);
        TConnection *kept = hosts.at(150);
        f.select({kept, hosts.at(0)});
        QSet<const void *> gone;
        for (int i = 0; i < leaving; ++i)
            gone.insert(hosts.at(i * 2));
        QSignalSpy resets(f.c->fItemsModel, &QAbstractItemModel::modelReset);
        // removeRowsOf takes record pointers, not indexes, and returns how many rows it removed.
        QCOMPARE(f.c->fItemsModel->removeRowsOf(gone), leaving);
        // At most MaxChangesOneByOne leaving rows cause no reset; above that there is exactly one.
        QCOMPARE(resets.count(), leaving > TAbItemsModel::MaxChangesOneByOne ? 1 : 0);
        // One up row plus the 200 hosts minus those that left: for "few" that is 1 + 200 − 2 = 199
        // rows.
        QCOMPARE(f.c->fItemsModel->rowCount(), 1 + 200 - leaving);
        for (const void *record : qAsConst(gone))
            QVERIFY(!f.itemsIndexOf(record).isValid());
        // Host 0 left with its row, so the selection holds only the kept host, whether the rows
        // went one by one or through the reset.
        QCOMPARE(f.c->getSelectedConnections(), QList<TConnection *>{kept});
        QCOMPARE(AbViewRoles::objectOf(f.items.currentIndex()), static_cast<TMyXmlBase *>(kept));
        QCOMPARE(f.shownItems().size(), 1 + 200 - leaving);
    }

    // The same in the groups tree, where the leaving folders have folders below them and the
    // folders that stay have theirs.
    void groupsPassRemovesSpreadFoldersWithWhatIsBelow() {
        // Sixty site folders, each with one Floor folder below it, all under Sites.
        TViewsFixture f;
        TGroup *sites = f.folder(f.general, nullptr, QStringLiteral("Sites"));
        QList<TGroup *> folders, floors;
        for (int i = 0; i < 60; ++i) {
            folders << f.folder(f.general, sites, QStringLiteral("Site %1").arg(i));
            floors << f.folder(f.general, folders.last(), QStringLiteral("Floor"));
        }
        // The items tree shows floor 3, and the groups tree's current index is set to floor 3
        // through the proxy. Site 3 is not among those deleted below, since 3 % 3 is 0.
        f.show(floors.at(3));
        QStandardItem *sitesRow = TViewsFixture::itemOf(*f.c->fGroupsModel, sites);
        // A persistent proxy index stays valid through the pass only if the pass does not reset
        // the groups model, which the checks at the end rely on.
        const QPersistentModelIndex current = f.c->fGroupsProxy->mapFromSource(f.groupsIndexOf(floors.at(3)));
        QVERIFY(current.isValid());
        f.groups.setCurrentIndex(current);

        QStringList kept;
        for (int i = 0; i < folders.size(); ++i) {
            // Sites 1, 4, 7 … 58 are deleted with their floors: 20 go and 40 stay.
            if (i % 3 == 1)
                QVERIFY(f.m.deleteGroup(folders.at(i)->fRuntimeId));
            else
                kept << "general_" + folders.at(i)->fRuntimeId;
        }
        f.c->syncGroupsTree();
        // The surviving sites keep their order under Sites.
        QCOMPARE(TViewsFixture::uidsBelow(sitesRow), kept);
        for (int row = 0; row < sitesRow->rowCount(); ++row) {
            QStandardItem *site = sitesRow->child(row, 0);
            // Each surviving site still has its own floor and nothing else.
            QCOMPARE(site->rowCount(), 1);
            auto *floor = TGroup::toGroup(AbViewRoles::objectOf(site->child(0, 0)));
            QVERIFY(floor);
            // The floor's parent id matches the site it sits under, so no floor was moved to a
            // wrong row.
            QCOMPARE(floor->fRuntimeParentId, TGroup::toGroup(AbViewRoles::objectOf(site))->fRuntimeId);
        }
        // The persistent index is still valid and still leads to floor 3, and the view's current
        // index is unchanged.
        QVERIFY(current.isValid());
        QCOMPARE(AbViewRoles::objectOf(f.c->fGroupsProxy->mapToSource(current)),
                 static_cast<TMyXmlBase *>(floors.at(3)));
        QCOMPARE(f.groups.currentIndex(), QModelIndex(current));
    }

    void startFolderComesFromTheOptionsElseTheBuiltInRoot() {
        // This uses the manager fixture without views, because the controller is built here by
        // hand with an options object.
        TManagerFixture base;
        TGroup *kept = base.folder(base.bookB, nullptr, QStringLiteral("Kept"), QStringLiteral("g-kept"));
        TTransportContextManager contexts;
        // The options' default file is pointed at the fixture's directory, so the options are
        // written there.
        TOptBase::fDefaultFileName = base.dir.filePath(QStringLiteral("config.xml"));
        TOpts options;
        // The stored folder id is the id that was passed when the folder was made, not its runtime
        // id; the controller looks it up in the stored book and starts there.
        options.fLastXmlGroupId = QStringLiteral("g-kept");
        options.fLastAddressBookId = base.bookB;
        QListView list;
        QMyTreeView items, groups;
        {
            TAddressBookUiController c(base.m, contexts, &options, list, items, groups);
            // The controller's current id is the runtime id of the stored folder.
            QCOMPARE(c.fCurrentGroupId, kept->fRuntimeId);
            QVERIFY(c.gotoGroup(base.m.mainRoot()->fRuntimeId));
            // An empty id and an unknown id are both refused, and the current folder stays the
            // main root.
            QVERIFY(!c.gotoGroup(QString()));
            QVERIFY(!c.gotoGroup(QStringLiteral("nothing")));
        }
        // The destructor keeps the current folder (here the built-in root) for the next start.
        QCOMPARE(options.fLastAddressBookId, base.general);
        // A stored folder id that matches nothing makes the new controller fall back to the
        // built-in main root.
        options.fLastXmlGroupId = QStringLiteral("gone");
        TAddressBookUiController c(base.m, contexts, &options, list, items, groups);
        QCOMPARE(c.fCurrentGroupId, base.m.mainRoot()->fRuntimeId);
    }

    // The two trees side by side as a user sees them: book roots with their icons, folders,
    // the up row and connections in each state. With KVZ_VIEWS_SHOT set (a file name) the
    // window is also saved as a picture, for a look under a real X server.
    void showsBooksFoldersAndConnections() {
        // The rows cover every icon the items tree uses for a connection, the up arrow, and the
        // groups tree's icons for a root and a folder.
        TViewsFixture f;
        TAddressBook *synced = f.m.getAddressBookById(f.bookB);
        synced->fCaption = QStringLiteral("Shared (sync server)");
        synced->fEnableOnlineSync = true; // its server is not connected
        // The roots are filled again after the book's settings change, before the checks below use
        // the root of book B.
        f.m.fillRoots();
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *printers = f.folder(f.general, office, QStringLiteral("Printers"));
        f.folder(f.general, nullptr, QStringLiteral("Home"));
        f.folder(f.bookB, nullptr, QStringLiteral("Branch"));
        struct TRowCase {
            const char *caption, *host, *id;
            int state; // 0 offline, 1 online, 2 logged on, 3 login in progress
            TIconLib::IconName icon;
        };
        // Each case sets one state and names the icon expected for it, in the order the
        // connections are made.
        const TRowCase rowCases[] = {
            {"Reception PC", "10.0.0.21", "", 0, TIconLib::IconConnectionOffline},
            {"File server", "", "123 456 789", 1, TIconLib::IconConnectionAvailable},
            {"Build machine", "build.example", "", 2, TIconLib::IconConnectionOnline},
            {"Boardroom", "10.0.0.40", "", 3, TIconLib::IconSandClock},
        };
        QList<TConnection *> connections;
        for (const TRowCase &s : rowCases) {
            TConnection *c = f.conn(f.general, office, QString::fromLatin1(s.caption));
            c->fPeerHost = QString::fromLatin1(s.host);
            c->fPeerId = QString::fromLatin1(s.id);
            // A connection uses an ID only when the case gives one, so only File server is an ID
            // connection.
            c->fUseOrvendelId = !c->fPeerId.isEmpty();
            c->fOnline = s.state == 1;
            c->fLoggedOn = s.state == 2;
            c->fLoginInProgress = s.state == 3;
            // The user name, version and comment are filled only for some states; they matter only
            // for the saved picture.
            c->fHostSystemInfo.fCurrentUserName = s.state == 2 ? QStringLiteral("alice") : QString();
            c->fLastVersion = s.state == 2 ? 70250 : 0;
            c->fComment = s.state == 0 ? QStringLiteral("front desk") : QString();
            connections << c;
        }
        f.show(office);
        f.groups.expandAll();

        // QIcon has no equality operator, so two icons count as the same when their 16-pixel
        // images match.
        auto same = [](const QIcon &a, const QIcon &b) {
            return a.pixmap(16).toImage() == b.pixmap(16).toImage();
        };
        TIconLib &lib = *GlobalViewer::defaultIconLib();
        for (int i = 0; i < connections.size(); ++i)
            QVERIFY2(same(f.itemsIndexOf(connections.at(i)).data(Qt::DecorationRole).value<QIcon>(),
                          *lib.getIcon(rowCases[i].icon)),
                     rowCases[i].caption);
        QVERIFY(same(f.itemsIndexOf(&f.m.upItem()).data(Qt::DecorationRole).value<QIcon>(),
                     *lib.getIcon(TIconLib::IconArrowUp)));
        // The built-in book's root and the root of book B get different icons; book B's comes from
        // syncing being on while its server is not connected.
        QVERIFY(same(f.groupsIndexOf(f.generalRoot()).data(Qt::DecorationRole).value<QIcon>(),
                     QIcon(QStringLiteral("://images/filled-circle.svg"))));
        QVERIFY(same(f.groupsIndexOf(f.m.getRootByAddressBookId(f.bookB)).data(Qt::DecorationRole).value<QIcon>(),
                     QIcon(QStringLiteral("://images/ab-cloud_warning.svg"))));
        // The current folder is drawn as an open folder in the groups tree.
        QVERIFY(same(f.groupsIndexOf(office).data(Qt::DecorationRole).value<QIcon>(),
                     QIcon(QStringLiteral("://images/opened-folder.svg"))));
        // The folder opened in the groups tree follows the current folder.
        QVERIFY(f.c->gotoGroup(printers->fRuntimeId));
        // Once printers is current, office goes back to the plain folder icon and printers gets
        // the open folder.
        QVERIFY(same(f.groupsIndexOf(office).data(Qt::DecorationRole).value<QIcon>(),
                     *lib.getIcon(TIconLib::IconFolder)));
        QVERIFY(same(f.groupsIndexOf(printers).data(Qt::DecorationRole).value<QIcon>(),
                     QIcon(QStringLiteral("://images/opened-folder.svg"))));
        // The current folder goes back to office, so the saved picture shows its connections.
        QVERIFY(f.c->gotoGroup(office->fRuntimeId));

        const QString shot = qEnvironmentVariable("KVZ_VIEWS_SHOT");
        // Without the variable the checks end here; the steps below only make the picture.
        if (shot.isEmpty())
            return;
        // Set up as the main window's form does (uniform row heights of the groups tree are
        // left out: set on a tree that is laid out already, they take effect at its next layout).
        f.items.setSortingEnabled(true);
        f.items.sortByColumn(0, Qt::AscendingOrder);
        f.items.setIndentation(0);
        f.groups.setSortingEnabled(true);
        f.groups.setHeaderHidden(true);
        // Each tree in a window of its own, the pictures side by side.
        f.groups.resize(300, 320);
        f.items.resize(900, 320);
        f.groups.show();
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));
        // The wait lets both windows paint before they are grabbed.
        QTest::qWait(300);
        const QPixmap left = f.groups.grab();
        const QPixmap right = f.items.grab();
        // The two grabs are placed side by side with an 8-pixel gap on a dark gray canvas as tall
        // as the taller one.
        QImage picture(left.width() + right.width() + 8, qMax(left.height(), right.height()), QImage::Format_RGB32);
        picture.fill(Qt::darkGray);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, left);
        painter.drawPixmap(left.width() + 8, 0, right);
        painter.end();
        QVERIFY(picture.save(shot));
    }

    // ---- mode actions ----

    void modeActionStartsTheRightConnections_data() {
        // The data gives the captions of the selected rows, the mode passed to doMainAction, the
        // expected actions in order, and the caption of the current folder afterwards.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("currentAfter"); // caption of the current group after
        const QStringList none;
        // Of several selected public-ID hosts only the first is started; the others get nothing,
        // not even a log-off.
        QTest::newRow("three public ID hosts: the first only")
            << QStringList{"pub1", "pub2", "pub3"} << 1 << QStringList{"logoff:pub1", "login:pub1:1"} << "Here";
        // The direct host and the custom-server host start as well as the first public one, each
        // with a log-off before its login; the logged-on host only gets a screen window.
        QTest::newRow("direct, custom and logged-on all start")
            << QStringList{"direct", "pub1", "custom", "pub2", "on"} << 1
            << QStringList{"logoff:direct", "login:direct:1", "logoff:pub1", "login:pub1:1", "logoff:custom",
                           "login:custom:1", "screen:on:full"}
            << "Here";
        // A logged-on host with mode 2 opens a view-only screen and needs no new login.
        QTest::newRow("view only on a logged-on host") << QStringList{"on"} << 2 << QStringList{"screen:on:view"}
                                                       << "Here";
        QTest::newRow("log on, logged on: nothing") << QStringList{"on"} << 100 << none << "Here";
        QTest::newRow("no mode, logged on: nothing") << QStringList{"on"} << 0 << none << "Here";
        // Without a mode, a host that is not logged on is still logged off and then logged in,
        // with mode 0 in the login action.
        QTest::newRow("no mode, logged off: a login") << QStringList{"direct"} << 0
                                                      << QStringList{"logoff:direct", "login:direct:0"} << "Here";
        QTest::newRow("log off, logged on") << QStringList{"on"} << 110 << QStringList{"logoff:on"} << "Here";
        QTest::newRow("log off, logged off: log-off only") << QStringList{"direct"} << 110
                                                           << QStringList{"logoff:direct"} << "Here";
        // A folder in the selection moves the current folder into it and starts none of the
        // connections selected with it.
        QTest::newRow("a folder navigates, starts nothing")
            << QStringList{"direct", "Inner"} << 1 << none << "Inner";
        // The up row leads to the book root; the expectation "general" is turned into the root's
        // caption when checked.
        QTest::newRow("the up row goes to the book root") << QStringList{"^"} << 1 << none << "general";
        QTest::newRow("nothing selected") << QStringList() << 1 << none << "Here";
    }
    void modeActionStartsTheRightConnections() {
        QFETCH(QStringList, selected);
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        QFETCH(QString, currentAfter);
        TViewsFixture f;
        TGroup *here = f.folder(f.general, nullptr, QStringLiteral("Here"));
        f.folder(f.general, here, QStringLiteral("Inner"));
        QHash<QString, TMyXmlBase *> byCaption;
        // Each added connection lives in Here; custom hosts get their own ID server name.
        auto add = [&](const QString &caption, bool useId, bool custom, bool loggedOn) {
            TConnection *c = f.conn(f.general, here, caption);
            c->fUseOrvendelId = useId;
            c->fUseCustomOrvServer = custom;
            c->fOrvServer = custom ? QStringLiteral("ids.example") : QString();
            c->fLoggedOn = loggedOn;
            byCaption.insert(caption, c);
        };
        add(QStringLiteral("direct"), false, false, false);
        add(QStringLiteral("pub1"), true, false, false);
        add(QStringLiteral("pub2"), true, false, false);
        add(QStringLiteral("pub3"), true, false, false);
        add(QStringLiteral("custom"), true, true, false);
        add(QStringLiteral("on"), true, false, true);
        f.show(here);
        // "^" names the up row, so it can be selected like any other row.
        byCaption.insert(QStringLiteral("^"), &f.m.upItem());
        for (TGroup *group : f.m.groups())
            byCaption.insert(group->fCaption, group);

        // Every caption in the data is in the map, so no null object is selected.
        TObjects objects;
        for (const QString &caption : selected)
            objects << byCaption.value(caption);
        f.select(objects);
        // The count checks that each named row, the up row included, was really selected before
        // the action runs.
        QCOMPARE(f.c->getSelectedConnections().size() + f.c->getSelectedGroups().size(), selected.size());
        f.c->doMainAction(mode);
        // The fixture records each action the controller starts as "kind:caption[:mode]", in
        // order.
        QCOMPARE(f.actions, expected);
        QCOMPARE(f.c->currentGroup()->fCaption,
                 currentAfter == QLatin1String("general") ? f.generalRoot()->fCaption : currentAfter);
    }

    void loginSuccessOpensTheWindowEachTime() {
        TViewsFixture f;
        TConnection *host = f.conn(f.general, nullptr, QStringLiteral("host"));
        host->fLoggedOn = true;
        // The manager asks for the pending action when a login ends logged on.
        emit f.m.startActionRequired(host->fRuntimeId, 1);
        emit f.m.startActionRequired(host->fRuntimeId, 1);
        // An id that names no connection starts nothing.
        emit f.m.startActionRequired(QStringLiteral("unknown"), 1);
        QCOMPARE(f.actions, (QStringList{"screen:host:full", "screen:host:full"}));
    }

    // A second activation while the login of the connection runs: its window comes forward,
    // and nothing logs the connection off under the running login. Log off still logs off.
    void secondActivationWhileLoginRunsOnlyRaisesItsWindow_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("full control") << 1 << QStringList{"raise:host"};
        QTest::newRow("view only") << 2 << QStringList{"raise:host"};
        QTest::newRow("log on") << 100 << QStringList{"raise:host"};
        QTest::newRow("log off") << 110 << QStringList{"logoff:host"};
    }
    void secondActivationWhileLoginRunsOnlyRaisesItsWindow() {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        TViewsFixture f;
        TConnection *host = f.conn(f.general, nullptr, QStringLiteral("host"));
        // The raiser is replaced so that raising a window is recorded among the other actions,
        // with the caption of the connection.
        f.c->fLoginWindowRaiser = [&](const QString &aId) {
            f.actions << QStringLiteral("raise:") + f.m.getConnectionById(aId)->fCaption;
        };
        f.show(f.generalRoot());
        f.select({host});
        // The login is marked as running only after selection, so the rows were selected in the
        // normal state.
        host->fLoginInProgress = true;
        f.c->doMainAction(mode);
        QCOMPARE(f.actions, expected);
    }

    // ---- current folder after a reload ----

    // Loading the books again gives every folder a new runtime id: the current folder is found
    // again by its stored id and book, so Add, rename and drops on the empty area keep working.
    void currentFolderIsFoundAgainAfterAReload() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        f.conn(f.general, office, QStringLiteral("Files"));
        f.folder(f.bookB, nullptr, QStringLiteral("Lab"));
        // The books are saved first so the load below reads them back from their files.
        QVERIFY(f.m.saveAddressBooks());
        f.show(office);
        // The old runtime id and the stored id are copied now; after the load the office pointer
        // no longer names the live folder.
        const QString oldId = office->fRuntimeId;
        const QString storedId = office->fInternalId;

        // The load builds the records anew; both trees are synced so that they pick up the new
        // objects.
        QVERIFY(f.m.loadAddressBooks());
        f.c->syncGroupsTree();
        f.c->syncItemsTree();
        TGroup *again = f.c->currentGroup();
        QVERIFY(again);
        // The new runtime id differs, while the stored id and the book are what let the current
        // folder be found again.
        QVERIFY(again->fRuntimeId != oldId);
        QCOMPARE(again->fInternalId, storedId);
        QCOMPARE(f.c->fCurrentGroupId, again->fRuntimeId);
        QCOMPARE(f.c->currentAddressBookId(), f.general);
        QCOMPARE(f.shownItems(), (QStringList{"^", "Files"}));

        // A drop on the empty area of the items tree lands in it.
        TConnection *moved = f.conn(f.bookB, nullptr, QStringLiteral("Far"));
        TAbMimeData data;
        data.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {moved}, {}));
        // Row −1 with an invalid parent is a drop on the empty area, which the items model sends
        // into the current folder.
        QVERIFY(f.c->fItemsModel->dropMimeData(&data, Qt::MoveAction, -1, 0, QModelIndex()));
        // Far moves out of book B into the reloaded folder.
        QCOMPARE(moved->fRuntimeParentId, again->fRuntimeId);

        // A folder that is gone for good is not made up: the first root is shown, the id stays.
        const QString againId = again->fRuntimeId;
        QVERIFY(f.m.deleteGroup(againId));
        // With its folder gone, currentGroup returns null, while the items tree shows the first
        // root and the old id is kept.
        QVERIFY(!f.c->currentGroup());
        f.c->syncItemsTree();
        QCOMPARE(f.c->fCurrentGroupId, againId);
    }

    // ---- renaming ----

    void renameGates_data() {
        // The data gives the tree, the row asked about, the column, the book of the current
        // folder, whether editing may start, and the message box expected (empty for none).
        QTest::addColumn<QString>("tree");     // "items" or "groups"
        QTest::addColumn<QString>("row");      // the row asked about
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("current");  // "local" or "synced": the book of the current folder
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("message");
        const QString offline = QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.");
        const QString denied = QStringLiteral("Access denied.");
        QTest::newRow("items: connection") << "items" << "conn" << 0 << "local" << true << "";
        QTest::newRow("items: folder") << "items" << "folder" << 0 << "local" << true << "";
        // The second column refuses an edit without any message box.
        QTest::newRow("items: second column") << "items" << "conn" << 1 << "local" << false << "";
        QTest::newRow("items: up row") << "items" << "up" << 0 << "local" << false << "";
        QTest::newRow("items: read-only connection") << "items" << "ro-conn" << 0 << "local" << false << denied;
        QTest::newRow("items: read-only folder") << "items" << "ro-folder" << 0 << "local" << false << denied;
        QTest::newRow("items: synced book offline") << "items" << "conn" << 0 << "synced" << false << offline;
        QTest::newRow("groups: local folder") << "groups" << "folder" << 0 << "local" << true << "";
        QTest::newRow("groups: book root") << "groups" << "root" << 0 << "local" << false << "";
        // In the groups tree a read-only local folder may be renamed, while the same folder in the
        // items tree gets "Access denied.".
        QTest::newRow("groups: read-only local folder") << "groups" << "ro-folder" << 0 << "local" << true << "";
        // The folder's own book decides, not the book of the current folder.
        QTest::newRow("groups: local folder, current book synced")
            << "groups" << "folder" << 0 << "synced" << true << "";
        QTest::newRow("groups: synced folder, current book local")
            << "groups" << "synced-folder" << 0 << "local" << false << offline;
    }
    void renameGates() {
        QFETCH(QString, tree);
        QFETCH(QString, row);
        QFETCH(int, column);
        QFETCH(QString, current);
        QFETCH(bool, allowed);
        QFETCH(QString, message);
        TViewsFixture f;
        TAddressBook *synced = f.m.getAddressBookById(f.bookB);
        synced->fEnableOnlineSync = true; // no sync server: never connected
        TGroup *local = f.folder(f.general, nullptr, QStringLiteral("Local"));
        TGroup *folder = f.folder(f.general, local, QStringLiteral("folder"));
        TGroup *roFolder = f.folder(f.general, local, QStringLiteral("ro-folder"));
        roFolder->fReadOnly = true;
        TConnection *conn = f.conn(f.general, local, QStringLiteral("conn"));
        TConnection *roConn = f.conn(f.general, local, QStringLiteral("ro-conn"));
        roConn->fReadOnly = true;
        TGroup *syncedHome = f.folder(f.bookB, nullptr, QStringLiteral("Synced"));
        TGroup *syncedFolder = f.folder(f.bookB, syncedHome, QStringLiteral("synced-folder"));
        TConnection *syncedConn = f.conn(f.bookB, syncedHome, QStringLiteral("conn"));
        const bool inSynced = current == QLatin1String("synced");
        // The items tree shows either the local or the synced folder, so only that folder's rows
        // can be asked about there.
        f.show(inSynced ? syncedHome : local);

        // The "conn" row switches to the synced connection when the synced folder is shown, since
        // the local one is not in the items tree then.
        QHash<QString, const void *> rows{{"folder", folder},     {"ro-folder", roFolder},
                                          {"conn", inSynced ? static_cast<void *>(syncedConn) : conn},
                                          {"ro-conn", roConn},    {"up", &f.m.upItem()},
                                          {"root", f.generalRoot()}, {"synced-folder", syncedFolder}};
        const bool items = tree == QLatin1String("items");
        QModelIndex index = items ? f.itemsIndexOf(rows.value(row)) : f.groupsIndexOf(rows.value(row));
        QVERIFY(index.isValid());
        // The sibling gives the cell in the requested column of the same row.
        index = index.sibling(index.row(), column);
        QSortFilterProxyModel *proxy = items ? f.c->fItemsProxy : f.c->fGroupsProxy;
        // The editing handlers take view indexes, so the source index is mapped through the tree's
        // proxy first.
        const QModelIndex viewIndex = proxy->mapFromSource(index);
        const bool result = items ? f.c->itemsEditingHandler(viewIndex, QAbstractItemView::AllEditTriggers)
                                  : f.c->groupsEditingHandler(viewIndex, QAbstractItemView::AllEditTriggers);
        QCOMPARE(result, allowed);
        // takeBoxes returns the messages shown since the last call; an empty expectation means no
        // box at all.
        QCOMPARE(TViewsFixture::takeBoxes(), message.isEmpty() ? QStringList() : QStringList{message});
    }

    void renameThroughTheModel_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("plain") << "Renamed" << true;
        // Blanks around the name are stored as typed; only a name that is empty or all blanks is
        // refused.
        QTest::newRow("blanks around are kept") << "  Renamed  " << true;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("empty") << "" << false;
    }
    void renameThroughTheModel() {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TConnection *files = f.conn(f.general, office, QStringLiteral("Files"));
        TGroup *inner = f.folder(f.general, office, QStringLiteral("Inner"));
        f.show(office);
        QSignalSpy renamed(f.c->fItemsModel, &TAbItemsModel::itemRenamed);

        // setData returns whether the new caption was stored; if it was not, the record keeps its
        // old caption.
        QCOMPARE(f.c->fItemsModel->setData(f.itemsIndexOf(files), typed, Qt::EditRole), stored);
        QCOMPARE(files->fCaption, stored ? typed : QStringLiteral("Files"));
        QCOMPARE(f.itemsIndexOf(files).data().toString(), files->fCaption);
        // A folder renamed in the items tree is renamed in the groups tree too.
        QCOMPARE(f.c->fItemsModel->setData(f.itemsIndexOf(inner), typed, Qt::EditRole), stored);
        QCOMPARE(inner->fCaption, stored ? typed : QStringLiteral("Inner"));
        // The groups tree shows the same caption as the record after a rename in the items tree.
        QCOMPARE(f.groupsIndexOf(inner).data().toString(), inner->fCaption);
        // itemRenamed is emitted once per stored rename, so two for the connection and the folder,
        // none when both are refused.
        QCOMPARE(renamed.count(), stored ? 2 : 0);
        // Only column 0 renames.
        const QModelIndex second = f.itemsIndexOf(files).sibling(f.itemsIndexOf(files).row(), 1);
        // Column 1 refuses the edit even with a valid name.
        QVERIFY(!f.c->fItemsModel->setData(second, QStringLiteral("x"), Qt::EditRole));
    }

    // ---- ID-state results ----

    void idStateResultsAreApplied_data() {
        // The data gives whether the check was answered, whether the public server was asked, the
        // custom server asked, the answer for the id, the kind of host, and its online state
        // before and after.
        QTest::addColumn<bool>("ended");      // the check got an answer
        QTest::addColumn<bool>("publicAsked");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("state");   // the answer's state for the id; "<none>": not in it
        QTest::addColumn<QString>("kind");    // public, custom, direct, loggedOn, inProgress
        QTest::addColumn<bool>("onlineBefore");
        QTest::addColumn<bool>("onlineAfter");
        // Only "1" sets online and any other text clears it, while a missing or empty answer
        // leaves the state as it was.
        QTest::newRow("public, 1") << true << true << "" << "1" << "public" << false << true;
        QTest::newRow("public, 0") << true << true << "" << "0" << "public" << true << false;
        QTest::newRow("public, other text") << true << true << "" << "yes" << "public" << true << false;
        QTest::newRow("public, missing") << true << true << "" << "<none>" << "public" << true << true;
        QTest::newRow("public, empty") << true << true << "" << "" << "public" << true << true;
        QTest::newRow("no answer") << false << true << "" << "1" << "public" << false << false;
        // A host on a custom server ignores an answer from the public server, and a public host
        // ignores one from a custom server.
        QTest::newRow("custom host asked of the public") << true << true << "" << "1" << "custom" << false << false;
        // The server names are compared without case, so "IDS.example" matches the host's
        // "ids.example".
        QTest::newRow("custom, its server in other case") << true << false << "IDS.example" << "1" << "custom"
                                                          << false << true;
        QTest::newRow("custom, another server") << true << false << "other.example" << "1" << "custom" << false
                                                << false;
        QTest::newRow("public host asked of a custom server") << true << false << "ids.example" << "1" << "public"
                                                              << false << false;
        // A direct host, a logged-on host and a host whose login is running keep their online
        // state whatever the answer says.
        QTest::newRow("direct") << true << true << "" << "1" << "direct" << false << false;
        QTest::newRow("logged on") << true << true << "" << "0" << "loggedOn" << true << true;
        QTest::newRow("login in progress") << true << true << "" << "0" << "inProgress" << true << true;
    }
    void idStateResultsAreApplied() {
        QFETCH(bool, ended);
        QFETCH(bool, publicAsked);
        QFETCH(QString, server);
        QFETCH(QString, state);
        QFETCH(QString, kind);
        QFETCH(bool, onlineBefore);
        QFETCH(bool, onlineAfter);
        TViewsFixture f;
        TConnection *host = f.conn(f.general, nullptr, QStringLiteral("host"));
        host->fPeerId = QStringLiteral("123 456-789"); // asked as 123456789
        host->fUseOrvendelId = kind != QLatin1String("direct");
        host->fUseCustomOrvServer = kind == QLatin1String("custom");
        // Every host names the same custom server, so in the custom cases only the server asked
        // decides whether the answer applies.
        host->fOrvServer = QStringLiteral("ids.example");
        host->fLoggedOn = kind == QLatin1String("loggedOn");
        host->fLoginInProgress = kind == QLatin1String("inProgress");
        host->fOnline = onlineBefore;
        f.show(f.generalRoot());

        TCheckIDStateThread::TMyIdServer asked;
        asked.fServer = server;
        asked.fPublicServer = publicAsked;
        // QPointer shows when the handler deletes the thread object.
        QPointer<TCheckIDStateThread> thread = new TCheckIDStateThread(asked, true);
        // The result fields are filled by hand, so the handler reads them as the thread's answer
        // without the thread running.
        thread->fServer = server;
        thread->fPublicServer = publicAsked;
        if (state != QLatin1String("<none>"))
            thread->fIdStates.insert(QStringLiteral("123456789"), state);
        // An answer for an id that belongs to no connection is added as well and must change
        // nothing.
        thread->fIdStates.insert(QStringLiteral("5"), QStringLiteral("1"));
        if (ended)
            thread->fEnd.end(TCheckIDStateThread::Answered);
        else
            thread->fEnd.end(TCheckIDStateThread::NoAnswer);
        // The handler takes the thread whether or not it ended with an answer, and the object is
        // gone within the timeout.
        f.c->checkIdStateThreadFinishedHandler(thread);
        QCOMPARE(host->fOnline.load(), onlineAfter);
        const QModelIndex row = f.itemsIndexOf(host);
        // The status cell follows the result: "Logged on" outranks online, then "Online", else
        // "Offline/Unknown".
        QCOMPARE(row.sibling(row.row(), ItemColumns::Status).data().toString(),
                 host->fLoggedOn ? QStringLiteral("Logged on")
                                 : (onlineAfter ? QStringLiteral("Online") : QStringLiteral("Offline/Unknown")));
        // The thread is the handler's, done or not.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 20000);
    }

    // A relay's answer for many rows reaches the tree: sorted by title the rows keep their
    // places and the tree is told of every changed status cell and icon; sorted by status the
    // hosts that came online move above the others.
    void statesReachTheTreeInItsOrder_data() {
        // The data gives the column the items proxy is sorted by and the titles expected in view
        // order.
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("by title") << int(ItemColumns::Title)
                                  << QStringList{"a", "b", "c", "d", "e", "f"};
        // Hosts of one state keep no order among themselves: compared as sets.
        QTest::newRow("by status") << int(ItemColumns::Status) << QStringList{"bcef", "ad"};
    }
    void statesReachTheTreeInItsOrder() {
        QFETCH(int, sortColumn);
        QFETCH(QStringList, shown);
        TViewsFixture f;
        QList<TConnection *> hosts;
        // Creation order is d, a, f, c, e, b, so the model order differs from the title order;
        // peer ids are 100 to 105 in that order.
        for (const char *caption : {"d", "a", "f", "c", "e", "b"}) {
            TConnection *host = f.conn(f.general, nullptr, QString::fromLatin1(caption));
            host->fUseOrvendelId = true;
            host->fPeerId = QString::number(100 + hosts.size());
            // Only b is online before the answer.
            host->fOnline = host->fCaption == QLatin1String("b");
            hosts << host;
        }
        f.show(f.generalRoot());
        // The proxy is sorted before the spies are made, so its own re-sort is not counted.
        f.c->fItemsProxy->sort(sortColumn, Qt::AscendingOrder);
        QSignalSpy notices(f.c->fItemsProxy, &QAbstractItemModel::dataChanged);
        QSignalSpy moves(f.c->fItemsProxy, &QAbstractItemModel::layoutChanged);

        TCheckIDStateThread::TMyIdServer asked;
        asked.fPublicServer = true;
        QPointer<TCheckIDStateThread> thread = new TCheckIDStateThread(asked, true);
        thread->fPublicServer = true;
        for (TConnection *host : qAsConst(hosts)) {
            // The answer sets b, c, e and f online and a and d offline, so c, e and f change state
            // while b, a and d keep theirs.
            const bool online = QStringLiteral("bcef").contains(host->fCaption);
            thread->fIdStates.insert(host->fPeerId, online ? QStringLiteral("1") : QStringLiteral("0"));
        }
        thread->fEnd.end(TCheckIDStateThread::Answered);
        f.c->checkIdStateThreadFinishedHandler(thread);
        // Row refreshes after a result run later, so the checks wait until none are pending.
        QTRY_VERIFY(!f.c->rowRefreshPending());

        QStringList seen = f.shownItems();
        // Sorted by status, the first four rows are the online hosts and the last two the offline
        // ones; each group is sorted and joined so its inner order does not matter.
        if (sortColumn == ItemColumns::Status) {
            QCOMPARE(seen.size(), 6);
            std::sort(seen.begin(), seen.begin() + 4);
            std::sort(seen.begin() + 4, seen.end());
            seen = QStringList{seen.mid(0, 4).join(QString()), seen.mid(4).join(QString())};
        }
        QCOMPARE(seen, shown);
        // A cell counts as told when any layout change happened or when a dataChanged range covers
        // it, both ends included.
        auto told = [&](const QModelIndex &aCell) {
            if (!moves.isEmpty())
                return true; // the tree lays out and paints every row again
            for (const QList<QVariant> &notice : qAsConst(notices)) {
                const QModelIndex first = notice.at(0).toModelIndex();
                const QModelIndex last = notice.at(1).toModelIndex();
                if (first.row() <= aCell.row() && aCell.row() <= last.row() && first.column() <= aCell.column() &&
                    aCell.column() <= last.column())
                    return true;
            }
            return false;
        };
        for (TConnection *host : qAsConst(hosts)) {
            const QModelIndex row = f.c->fItemsProxy->mapFromSource(f.itemsIndexOf(host));
            const QModelIndex status = row.sibling(row.row(), ItemColumns::Status);
            QCOMPARE(status.data().toString(),
                     host->fOnline ? QStringLiteral("Online") : QStringLiteral("Offline/Unknown"));
            // Only c, e and f changed state, so only their status cells and title cells (where the
            // icon is) must have been told.
            if (QStringLiteral("cef").contains(host->fCaption)) {
                QVERIFY2(told(status), qPrintable(host->fCaption));
                QVERIFY2(told(row), qPrintable(host->fCaption));
            }
        }
        // Sorted by title the rows keep their places, so no layout change may occur.
        if (sortColumn == ItemColumns::Title)
            QVERIFY(moves.isEmpty());
        // The handler deletes the thread object here as well.
        QTRY_VERIFY(thread.isNull());
    }

    void connectionViewUpdatedRefreshesTheRow() {
        TViewsFixture f;
        TConnection *host = f.conn(f.general, nullptr, QStringLiteral("host"));
        f.show(f.generalRoot());
        // The persistent row of the host; after the signal the same row must show the new state.
        const QModelIndex row = f.itemsIndexOf(host);
        const QIcon before = row.data(Qt::DecorationRole).value<QIcon>();
        host->fLoggedOn = true;
        host->fHostSystemInfo.fCurrentUserName = QStringLiteral("alice");
        emit f.m.connectionViewUpdated(host->fRuntimeId);
        QCOMPARE(row.sibling(row.row(), ItemColumns::Status).data().toString(), QStringLiteral("Logged on"));
        QCOMPARE(row.sibling(row.row(), ItemColumns::User).data().toString(), QStringLiteral("alice"));
        // A different cache key shows that the decoration was replaced by another icon.
        QVERIFY(row.data(Qt::DecorationRole).value<QIcon>().cacheKey() != before.cacheKey());
    }

    // ---- drag and drop ----

    void dragDataHoldsConnectionsAndFoldersOnly() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TConnection *files = f.conn(f.general, office, QStringLiteral("Files"));
        TGroup *inner = f.folder(f.general, office, QStringLiteral("Inner"));
        f.show(office);
        TAbItemsModel &items = *f.c->fItemsModel;
        // The items model offers one MIME type, the same one the controller uses for drops.
        QCOMPARE(items.mimeTypes(), QStringList{"application/kvz.text.list"});
        // The up row alone, or a book root alone, drags nothing.
        QVERIFY(!items.mimeData({f.itemsIndexOf(&f.m.upItem())}));
        QVERIFY(!f.c->fGroupsModel->mimeData({f.groupsIndexOf(f.generalRoot())}));
        // With the up row among the dragged rows, the up row is left out and the data holds only
        // the connection and the folder.
        std::unique_ptr<QMimeData> data(items.mimeData({f.itemsIndexOf(&f.m.upItem()), f.itemsIndexOf(files),
                                                         f.itemsIndexOf(inner)}));
        QVERIFY(data);
        QVERIFY(data->hasFormat(TAddressBookUiController::MimeType));
        const QByteArray bytes = data->data(TAddressBookUiController::MimeType);
        // The document a fragment of those records writes of itself, so that other programs and
        // drops read it as ever.
        QCOMPARE(bytes, fragmentBytes(f.m, {files}, {inner}));
        TAbFragment fragment;
        fragment.fOwnsItems = true;
        fragment.unSerialize(bytes);
        // Reading the bytes back gives one connection and one folder with their captions.
        QCOMPARE(captionsOf(fragment.fConnections), QStringList{"Files"});
        QCOMPARE(captionsOf(fragment.fGroups), QStringList{"Inner"});
    }

    // A drag of records that are deleted before anything asked for its bytes carries nothing,
    // and its drop changes nothing.
    void dragOfDeletedRecordsDropsNothing() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *target = f.folder(f.general, nullptr, QStringLiteral("Target"));
        TConnection *files = f.conn(f.general, office, QStringLiteral("Files"));
        TGroup *inner = f.folder(f.general, office, QStringLiteral("Inner"));
        f.show(office);
        // Two data objects are made from the same rows, and neither has been asked for bytes
        // before the records are deleted.
        std::unique_ptr<QMimeData> move(f.c->fItemsModel->mimeData({f.itemsIndexOf(files), f.itemsIndexOf(inner)}));
        std::unique_ptr<QMimeData> copy(f.c->fItemsModel->mimeData({f.itemsIndexOf(files), f.itemsIndexOf(inner)}));
        QVERIFY(move && copy);
        QVERIFY(f.m.deleteConnection(files->fRuntimeId));
        QVERIFY(f.m.deleteGroup(inner->fRuntimeId));
        const int connections = f.m.connections().size();
        const int groups = f.m.groups().size();
        // The root is shown so that Target is a row in the items tree to drop on.
        f.show(f.generalRoot());
        const QModelIndex onto = f.itemsIndexOf(target);
        // The move and the copy are both refused, because the records they name no longer exist.
        QVERIFY(!f.c->fItemsModel->dropMimeData(move.get(), Qt::MoveAction, -1, 0, onto));
        QVERIFY(!f.c->fItemsModel->dropMimeData(copy.get(), Qt::CopyAction, -1, 0, onto));
        // Asked now, the copy's data yields no bytes, since its records were deleted before it
        // wrote any.
        QVERIFY(copy->data(TAddressBookUiController::MimeType).isEmpty());
        QCOMPARE(f.m.connections().size(), connections);
        // The counts of connections and folders show that neither drop created or moved anything.
        QCOMPARE(f.m.groups().size(), groups);
    }

    // Another program's drag of a large fragment is read on a worker: the first checks go by
    // the bytes' first element and do not wait for it, the fragment's facts decide once read,
    // and facts that arrive for a drag that has ended are not taken for the next one's.
    void largeForeignDragIsReadBesideTheWindow() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *deep = f.folder(f.general, office, QStringLiteral("Deep"));
        TGroup *target = f.folder(f.general, nullptr, QStringLiteral("Target"));
        QList<TConnection *> hosts;
        // 400 connections make the fragment large enough to be read on a worker.
        for (int i = 0; i < 400; ++i)
            hosts << f.conn(f.general, office, QStringLiteral("Host %1").arg(i));
        f.show(f.generalRoot());
        f.groups.expandAll();
        TAbStandardItemModel &groups = *f.c->fGroupsModel;
        const QModelIndex onDeep = f.groupsIndexOf(deep);
        const QModelIndex onTarget = f.groupsIndexOf(target);
        const QByteArray bytes = fragmentBytes(f.m, hosts, {office});
        QVERIFY2(bytes.size() > 512 * 1024, "the fragment is too small to be read beside the window");

        TCountingMimeData<QMimeData> foreign;
        foreign.setData(TAddressBookUiController::MimeType, bytes);
        // While the worker reads, the check answers from the first element of the bytes and allows
        // the drop of office onto Deep.
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep)); // still reading
        // Once read, the fragment shows office being dropped below itself, so the same check
        // refuses it.
        QTRY_VERIFY(!groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onTarget));
        // The three checks read the bytes once in all.
        QCOMPARE(foreign.reads, 1);

        // A drag-enter on the viewport starts a new drag for the tree, so facts read for an
        // earlier drag no longer count.
        auto enter = [&f](QMimeData &data) {
            QDragEnterEvent event(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.groups.viewport(), &event);
        };
        f.groups.setDragDropMode(QAbstractItemView::DragDrop);
        // Bytes that begin as a fragment but break later: refused once read.
        foreign.setData(TAddressBookUiController::MimeType, bytes.left(bytes.size() - 20));
        enter(foreign);
        // Allowed while the read runs, then refused once the read fails.
        QVERIFY(groups.canDropMimeData(&foreign, Qt::CopyAction, -1, 0, onTarget));
        QTRY_VERIFY(!groups.canDropMimeData(&foreign, Qt::CopyAction, -1, 0, onTarget));

        // The large drag ends before its read is done; the next drag carries a connection only.
        foreign.setData(TAddressBookUiController::MimeType, bytes);
        enter(foreign);
        // The large drag enters again and its read starts; then a new drag with a single
        // connection enters before the read ends.
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
        foreign.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {hosts.first()}, {}));
        enter(foreign);
        // Waiting for the pool and then handling events delivers the first drag's late result
        // before the last check.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        // The connection may go onto Deep, so the late facts of the large drag, which would refuse
        // it, were not applied to the new one.
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
    }

    // The check at each mouse move reads a drag's bytes once: never for this program's own drag
    // (nor for its move), once for another program's, and again only when a new drag enters the
    // tree, which may bring other bytes in the same data object.
    void dragChecksReadTheBytesOncePerDrag() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *deep = f.folder(f.general, office, QStringLiteral("Deep"));
        TGroup *target = f.folder(f.general, nullptr, QStringLiteral("Target"));
        TConnection *conn = f.conn(f.general, nullptr, QStringLiteral("Conn"));
        f.show(f.generalRoot());
        f.groups.expandAll();
        TAbStandardItemModel &groups = *f.c->fGroupsModel;
        const QModelIndex onOffice = f.groupsIndexOf(office);
        const QModelIndex onDeep = f.groupsIndexOf(deep);
        const QModelIndex onTarget = f.groupsIndexOf(target);

        // The program's own drag names conn and office by runtime id.
        TCountingMimeData<TAbMimeData> own(f.m, QStringList{conn->fRuntimeId}, QStringList{office->fRuntimeId});
        for (int move = 0; move < 3; ++move) {
            // Three rounds stand for three mouse moves: office onto itself and a copy onto Deep
            // below it are refused, while Target is allowed.
            QVERIFY(!groups.canDropMimeData(&own, Qt::MoveAction, -1, 0, onOffice));
            QVERIFY(!groups.canDropMimeData(&own, Qt::CopyAction, -1, 0, onDeep));
            QVERIFY(groups.canDropMimeData(&own, Qt::MoveAction, -1, 0, onTarget));
        }
        // The own drag is judged from its records, so its bytes are never asked for.
        QCOMPARE(own.reads, 0);

        TCountingMimeData<QMimeData> foreign;
        // Another program's drag of office alone.
        foreign.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {}, {office}));
        for (int move = 0; move < 3; ++move) {
            QVERIFY(!groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
            QVERIFY(groups.canDropMimeData(&foreign, Qt::CopyAction, -1, 0, onTarget));
        }
        // Six checks over three moves read the bytes once.
        QCOMPARE(foreign.reads, 1);
        // The next drag in the same object carries a connection only.
        foreign.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {conn}, {}));
        // New bytes in the same object without a new enter are still judged by the facts read
        // before, so office onto Deep is still refused.
        QVERIFY(!groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
        f.groups.setDragDropMode(QAbstractItemView::DragDrop); // as the main window's form sets it
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.groups.viewport(), &enter);
        // After the enter the bytes are read again: a single connection may go onto Deep as well
        // as Target, and the count rises to two.
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onDeep));
        QVERIFY(groups.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, onTarget));
        QCOMPARE(foreign.reads, 2);
        // The drag leaves (the toolkit forgets the tree as the drag's target).
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(f.groups.viewport(), &leave);

        // A move of the program's own rows needs no bytes either, nor does a copy: it copies the
        // records themselves.
        QVERIFY(groups.dropMimeData(&own, Qt::MoveAction, -1, 0, onTarget));
        QCOMPARE(own.reads, 0);
        QCOMPARE(office->fRuntimeParentId, target->fRuntimeId);
        QCOMPARE(conn->fRuntimeParentId, target->fRuntimeId);
        TCountingMimeData<TAbMimeData> copy(f.m, QStringList{conn->fRuntimeId}, QStringList{});
        // The own copy onto the general root makes a new connection there, again without reading
        // the bytes.
        QVERIFY(groups.dropMimeData(&copy, Qt::CopyAction, -1, 0, f.groupsIndexOf(f.generalRoot())));
        QCOMPARE(copy.reads, 0);
        QCOMPARE(captionsOf(f.m.getConnectionList(f.general, false)), QStringList{"Conn"});
    }

    void dropRules_data() {
        // The data gives the tree, the dragged caption, the target row ("" for the empty area),
        // the column, the action, what canDropMimeData and dropMimeData should return, where items
        // with the dragged caption are afterwards, and the drag kind.
        QTest::addColumn<QString>("tree");    // items or groups
        QTest::addColumn<QString>("dragged"); // caption: Conn, Office, Far (a connection of book B)
        QTest::addColumn<QString>("target");  // the row dropped on; "" the empty area
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("canDrop");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QStringList>("parentsAfter"); // where items of the dragged caption are after
        QTest::addColumn<int>("kind");                 // TDragKind
        const int move = Qt::MoveAction, copy = Qt::CopyAction, link = Qt::LinkAction;
        struct TRule {
            const char *name, *tree, *dragged, *target;
            int column, action;
            bool canDrop, dropped;
            QStringList parentsAfter;
        };
        // Each rule's last field lists, sorted, where the items with the dragged caption are after
        // the drop: a book root appears by its book id, so a copy onto Target leaves "Office" and
        // "Target".
        const TRule rules[] = {
            {"connection moved onto a folder", "items", "Conn", "Target", 0, move, true, true, {"Target"}},
            {"connection copied onto a folder", "items", "Conn", "Target", 0, copy, true, true, {"Office", "Target"}},
            {"onto a book root", "groups", "Conn", "general", 0, move, true, true, {"general"}},
            {"onto another book", "groups", "Conn", "B", 0, move, true, true, {"B"}},
            {"onto a connection", "items", "Conn", "Other", 0, move, false, false, {"Office"}},
            {"onto the up row", "items", "Conn", "^", 0, move, false, false, {"Office"}},
            {"items: empty area is the current folder", "items", "Far", "", 0, move, true, true, {"Office"}},
            {"groups: empty area", "groups", "Far", "", 0, move, false, false, {"B"}},
            {"folder onto itself", "groups", "Office", "Office", 0, move, false, false, {"general"}},
            {"folder moved below itself", "groups", "Office", "Deep", 0, move, false, false, {"general"}},
            // The drag carries the folders below the dragged one too, so Deep is dropped on itself.
            {"folder copied below itself", "groups", "Office", "Deep", 0, copy, false, false, {"general"}},
            {"second column", "items", "Conn", "Target", 1, move, true, false, {"Office"}},
            {"link action", "items", "Conn", "Target", 0, link, true, false, {"Office"}},
        };
        // Every rule holds for the program's own drag (decided by the records it carries) and for
        // bytes (read once per drag), this program's or another's.
        const QPair<const char *, TDragKind> kinds[] = {
            {"own drag", TDragKind::OwnRecords}, {"own bytes", TDragKind::OwnBytes}, {"another program", TDragKind::Foreign}};
        // Thirteen rules times three kinds give 39 rows, named as rule, then kind.
        for (const auto &kind : kinds) {
            for (const TRule &r : rules) {
                QTest::addRow("%s, %s", r.name, kind.first)
                    << QString::fromLatin1(r.tree) << QString::fromLatin1(r.dragged) << QString::fromLatin1(r.target)
                    << r.column << r.action << r.canDrop << r.dropped << r.parentsAfter << int(kind.second);
            }
        }
    }
    void dropRules() {
        QFETCH(QString, tree);
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(int, column);
        QFETCH(int, action);
        QFETCH(bool, canDrop);
        QFETCH(bool, dropped);
        QFETCH(QStringList, parentsAfter);
        QFETCH(int, kind);
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        TGroup *deep = f.folder(f.general, office, QStringLiteral("Deep"));
        TGroup *targetFolder = f.folder(f.general, office, QStringLiteral("Target"));
        TConnection *conn = f.conn(f.general, office, QStringLiteral("Conn"));
        TConnection *other = f.conn(f.general, office, QStringLiteral("Other"));
        TConnection *far = f.conn(f.bookB, nullptr, QStringLiteral("Far"));
        f.show(office);
        // Targets are found by caption; "general" and "B" are the two book roots, and "^" is the
        // up row of the items tree.
        QHash<QString, const void *> rows{{"Target", targetFolder}, {"Other", other},      {"^", &f.m.upItem()},
                                          {"Office", office},       {"Deep", deep},        {"general", f.generalRoot()},
                                          {"B", f.m.getRootByAddressBookId(f.bookB)}};
        const bool items = tree == QLatin1String("items");
        // Both models are checked through the base interface, so one body covers either tree.
        QAbstractItemModel &model =
            items ? static_cast<QAbstractItemModel &>(*f.c->fItemsModel) : *f.c->fGroupsModel;
        QModelIndex parent;
        // An empty target leaves the parent invalid, which is a drop on the empty area.
        if (!target.isEmpty()) {
            parent = items ? f.itemsIndexOf(rows.value(target)) : f.groupsIndexOf(rows.value(target));
            QVERIFY(parent.isValid());
        }
        QList<TConnection *> connections;
        QList<TGroup *> folders;
        if (dragged == QLatin1String("Office"))
            folders << office;
        else
            connections << (dragged == QLatin1String("Far") ? far : conn);
        // Dragged Office takes the folder; otherwise Far, from book B, or Conn, from Office, is
        // the one connection.
        const std::unique_ptr<QMimeData> data = dragData(TDragKind(kind), f.m, connections, folders);
        const auto dropAction = Qt::DropAction(action);
        // The check and the drop both run, since some rules allow the check but refuse the drop,
        // such as column 1 or a link.
        QCOMPARE(model.canDropMimeData(data.get(), dropAction, -1, column, parent), canDrop);
        QCOMPARE(model.dropMimeData(data.get(), dropAction, -1, column, parent), dropped);

        // Where the live items of the dragged caption are now (a book root by its book id).
        QStringList parents;
        // A parent that no longer exists gives "?", a root gives its book id, any other folder its
        // caption.
        auto parentLabel = [&](const QString &parentId) {
            TGroup *group = f.m.getGroupById(parentId, true);
            return !group ? QStringLiteral("?")
                          : group->fKind == TGroup::KindRoot ? group->fAbId : group->fCaption;
        };
        for (TConnection *c : f.m.connections()) {
            if (c->fCaption == dragged)
                parents << parentLabel(c->fRuntimeParentId);
        }
        for (TGroup *g : f.m.groups()) {
            if (g->fCaption == dragged)
                parents << parentLabel(g->fRuntimeParentId);
        }
        // Sorted because the original and a copy can come in either order from the manager.
        parents.sort();
        QCOMPARE(parents, parentsAfter);
    }

    void dropRefusesEmptyOrMissingData() {
        TViewsFixture f;
        TGroup *office = f.folder(f.general, nullptr, QStringLiteral("Office"));
        f.show(f.generalRoot());
        const QModelIndex target = f.itemsIndexOf(office);
        QMimeData empty;
        // A data object without the program's type is refused by both the check and the drop.
        QVERIFY(!f.c->fItemsModel->canDropMimeData(&empty, Qt::MoveAction, -1, 0, target));
        QVERIFY(!f.c->fItemsModel->dropMimeData(&empty, Qt::MoveAction, -1, 0, target));
        QMimeData other;
        other.setText(QStringLiteral("just text"));
        QVERIFY(!f.c->fItemsModel->dropMimeData(&other, Qt::MoveAction, -1, 0, target));
        // Bytes that are no fragment copy nothing.
        QMimeData garbage;
        // Bytes that do not parse are refused by the check.
        garbage.setData(TAddressBookUiController::MimeType, QByteArray("<not xml"));
        QVERIFY(!f.c->fItemsModel->canDropMimeData(&garbage, Qt::CopyAction, -1, 0, target));
        QMimeData otherRecord;
        // Well-formed bytes of another kind of record are refused too.
        otherRecord.setData(TAddressBookUiController::MimeType, QByteArray("<options/>"));
        QVERIFY(!f.c->fItemsModel->canDropMimeData(&otherRecord, Qt::CopyAction, -1, 0, target));
        const int before = f.m.connections().size();
        // A drop of the same bytes adds no connection.
        f.c->fItemsModel->dropMimeData(&garbage, Qt::CopyAction, -1, 0, target);
        QCOMPARE(f.m.connections().size(), before);
        // A fragment past the bound on data from outside is refused unread; within it, it drops.
        const QByteArray fragment = fragmentBytes(f.m, {f.conn(f.general, nullptr, QStringLiteral("Conn"))}, {});
        QMimeData large;
        large.setData(TAddressBookUiController::MimeType,
                      fragment + QByteArray(int(PeerBounds::MaxBlock) + 1 - fragment.size(), ' '));
        QVERIFY(!f.c->fItemsModel->canDropMimeData(&large, Qt::CopyAction, -1, 0, target));
        QVERIFY(!f.c->fItemsModel->dropMimeData(&large, Qt::CopyAction, -1, 0, target));
        QMimeData fits;
        fits.setData(TAddressBookUiController::MimeType, fragment);
        // The fragment alone, within the bound, passes the check.
        QVERIFY(f.c->fItemsModel->canDropMimeData(&fits, Qt::CopyAction, -1, 0, target));
        QCOMPARE(f.m.connections().size(), before + 1);
    }

    // Drag data of another program carries no certificate, password or PIN into a book; the
    // program's own drags keep everything, also when a copy writes the dragged records out.
    void foreignDropBringsNoSecrets_data() {
        QTest::addColumn<int>("kind"); // TDragKind
        QTest::newRow("own drag") << int(TDragKind::OwnRecords);
        QTest::newRow("own bytes") << int(TDragKind::OwnBytes);
        QTest::newRow("another program's drag") << int(TDragKind::Foreign);
    }
    void foreignDropBringsNoSecrets() {
        QFETCH(int, kind);
        const bool foreign = TDragKind(kind) == TDragKind::Foreign;
        TViewsFixture f;
        TGroup *target = f.folder(f.general, nullptr, QStringLiteral("Target"));
        // The source is in book B and is copied into a folder of the built-in book, so the copy is
        // a new record.
        TConnection *source = f.conn(f.bookB, nullptr, QStringLiteral("Secret host"));
        source->fCertificate = QByteArray("pinned certificate");
        source->fSavePass = true;
        source->fMyUserSavePassword = true;
        source->setPassword(QStringLiteral("host password"));
        source->setMyUserPassword(QStringLiteral("user password"));
        source->fOrvIdPin = QStringLiteral("4321");
        source->fPeerHost = QStringLiteral("10.1.2.3");
        f.show(f.generalRoot());
        const std::unique_ptr<QMimeData> data = dragData(TDragKind(kind), f.m, {source}, {});
        // A copy onto Target, for each kind of drag data.
        QVERIFY(f.c->fItemsModel->dropMimeData(data.get(), Qt::CopyAction, -1, 0, f.itemsIndexOf(target)));
        TConnection *copy = nullptr;
        // The only connection whose parent is Target is the copy.
        for (TConnection *c : f.m.connections()) {
            if (c->fRuntimeParentId == target->fRuntimeId)
                copy = c;
        }
        QVERIFY(copy);
        // The address comes along with every kind of drag.
        QCOMPARE(copy->fPeerHost, QStringLiteral("10.1.2.3"));
        // Each secret is empty on the copy exactly when the drag came from another program.
        QCOMPARE(copy->fCertificate.isEmpty(), foreign);
        QCOMPARE(copy->password().isEmpty(), foreign);
        QCOMPARE(copy->myUserPassword().isEmpty(), foreign);
        QCOMPARE(copy->fOrvIdPin.isEmpty(), foreign);
    }

    // A drop the manager refuses (a move into a synced book whose server is not connected)
    // is not accepted, so the view keeps the dragged rows.
    void refusedDropKeepsTheSourceRows() {
        TViewsFixture f;
        // Book B syncs, and its server is not connected, so the manager refuses changes to it.
        f.m.getAddressBookById(f.bookB)->fEnableOnlineSync = true;
        TConnection *conn = f.conn(f.general, nullptr, QStringLiteral("Conn"));
        f.show(f.generalRoot());
        f.items.resize(600, 300);
        f.groups.resize(300, 300);
        f.groups.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.groups));
        // The target is book B's root in view coordinates, so the drop can be aimed at its visible
        // rectangle.
        const QModelIndex target = f.c->fGroupsProxy->mapFromSource(f.groupsIndexOf(f.m.getRootByAddressBookId(f.bookB)));
        const QPoint at = f.groups.visualRect(target).center();
        TAbMimeData data;
        data.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {conn}, {}));
        // The check allows the drop; the refusal comes only from the manager during the drop.
        QVERIFY(f.c->fGroupsModel->canDropMimeData(&data, Qt::MoveAction, -1, 0, f.c->fGroupsProxy->mapToSource(target)));
        f.groups.setDragDropMode(QAbstractItemView::DragDrop);
        // The drop event goes through the view itself, which accepts it only when the model's drop
        // succeeds.
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.groups.viewport(), &drop);
        // A refused drop leaves the event unaccepted, so the source of a move does not remove its
        // rows.
        QVERIFY(!drop.isAccepted());
        // The connection is still in the built-in book and still has its row in the items tree.
        QCOMPARE(conn->fAbId, f.general);
        QVERIFY(f.itemsIndexOf(conn).isValid());
    }

    // The re-sync half a second after a drop does not outlive the controller.
    void resyncAfterDropEndsWithTheController() {
        // The guarded pointer outlives the fixture and shows whether the items model went with it.
        QPointer<TAbItemsModel> model;
        {
            TViewsFixture f;
            TGroup *target = f.folder(f.general, nullptr, QStringLiteral("Target"));
            TConnection *conn = f.conn(f.general, nullptr, QStringLiteral("Conn"));
            f.show(f.generalRoot());
            TAbMimeData data;
            data.setData(TAddressBookUiController::MimeType, fragmentBytes(f.m, {conn}, {}));
            // The move to Target succeeds, while the row stays in the shown folder until the
            // delayed re-sync removes it.
            QVERIFY(f.c->fItemsModel->dropMimeData(&data, Qt::MoveAction, -1, 0, f.itemsIndexOf(target)));
            // Still shown until the re-sync...
            QVERIFY(f.itemsIndexOf(conn).isValid());
            QTRY_VERIFY_WITH_TIMEOUT(!f.itemsIndexOf(conn).isValid(), 20000);
            // ...and a second drop whose controller goes at once.
            QVERIFY(f.c->fItemsModel->dropMimeData(&data, Qt::CopyAction, -1, 0, QModelIndex()));
            model = f.c->fItemsModel;
        }
        QTest::qWait(TAddressBookUiController::DropResyncDelay + 300); // ASan: nothing runs on freed memory
        // The model was deleted together with the controller, and the pending re-sync did not
        // bring anything back.
        QVERIFY(model.isNull());
    }

    // ---- sorting ----

    void sortsThroughTheProxy_data() {
        // The data gives the column, the order and the titles in view order, where "*" marks rows
        // of equal rank.
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        const int asc = Qt::AscendingOrder, desc = Qt::DescendingOrder;
        // Folders "b", "Same" twice, "a10", "a9"; connections c1..c4.
        QTest::newRow("title ascending") << 0 << asc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c1 x2",
                                                                   "c1 x10", "c2", "c3"};
        QTest::newRow("title descending") << 0 << desc << QStringList{"^", "Same", "Same", "b", "a10", "a9", "c3",
                                                                     "c2", "c1 x10", "c1 x2"};
        // Addresses compare by number as well: h1, h2, h9, h10 give c3, c2, c1 x2, c1 x10.
        QTest::newRow("address ascending") << 1 << asc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c3",
                                                                     "c2", "c1 x2", "c1 x10"};
        // By status the logged-on c2 comes first, the two online hosts share a rank, and the
        // offline c1 x2 comes last; the folders stay A to Z in either order.
        QTest::newRow("status ascending") << 4 << asc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c2",
                                                                    "*", "*", "c1 x2"};
        QTest::newRow("status descending keeps folders A to Z")
            << 4 << desc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c1 x2", "*", "*", "c2"};
        // Sort order 0 counts as unset and goes last in both orders: ascending c3 (3) then c1 x2
        // (5), descending the other way round.
        QTest::newRow("sort order ascending: zero last") << 6 << asc << QStringList{"^", "a9", "a10", "b", "Same",
                                                                                   "Same", "c3", "c1 x2", "*", "*"};
        QTest::newRow("sort order descending: zero last")
            << 6 << desc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c1 x2", "c3", "*", "*"};
        // By version the unknown 0 of c2 comes first, then own − 1, own and own + 1.
        QTest::newRow("version ascending") << 10 << asc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c2",
                                                                      "c1 x10", "c1 x2", "c3"};
        // A host whose version is unknown goes last in both orders, while c1 x10, one version
        // behind, and the two hosts that need no update swap places between the orders.
        QTest::newRow("update required ascending: unknown last")
            << 11 << asc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "c1 x10", "*", "*", "c2"};
        QTest::newRow("update required descending: unknown last")
            << 11 << desc << QStringList{"^", "a9", "a10", "b", "Same", "Same", "*", "*", "c1 x10", "c2"};
        // Comments compare without case: alpha, Beta, CHARLIE, delta.
        QTest::newRow("comment ascending, any case") << 12 << asc << QStringList{"^", "a9", "a10", "b", "Same",
                                                                                "Same", "c3", "c1 x2", "c2",
                                                                                "c1 x10"};
    }
    void sortsThroughTheProxy() {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        TViewsFixture f;
        TGroup *home = f.folder(f.general, nullptr, QStringLiteral("Home"));
        for (const char *caption : {"b", "Same", "a10", "Same", "a9"})
            f.folder(f.general, home, QString::fromLatin1(caption));
        struct TRowCase {
            const char *caption, *host, *comment;
            bool loggedOn, online;
            int sortOrder, version, beta;
        };
        // Versions are set relative to the running build, so the update column's result does not
        // depend on the build number.
        const qint32 own = TVersion::current()->fVersion;
        const qint32 ownBeta = TVersion::current()->fBetaVersion;
        const TRowCase rowCases[] = {
            {"c1 x2", "h9", "Beta", false, false, 5, own, ownBeta},              // no update
            {"c1 x10", "h10", "delta", false, true, 0, own - 1, 0},             // needs one
            {"c2", "h2", "CHARLIE", true, false, 0, 0, 0},                       // version unknown
            {"c3", "h1", "alpha", false, true, 3, own + 1, 0},                   // newer
        };
        for (const TRowCase &s : rowCases) {
            TConnection *c = f.conn(f.general, home, QString::fromLatin1(s.caption));
            c->fPeerHost = QString::fromLatin1(s.host);
            c->fComment = QString::fromLatin1(s.comment);
            c->fLoggedOn = s.loggedOn;
            c->fOnline = s.online;
            c->fSortOrder = s.sortOrder;
            c->fLastVersion = s.version;
            c->fLastBetaVersion = s.beta;
        }
        f.show(home);
        // The header's sort goes to the items proxy, as a click on a column would.
        f.items.sortByColumn(column, Qt::SortOrder(order));
        const QStringList shown = f.shownItems();
        QCOMPARE(shown.size(), expected.size());
        // "*": rows of equal rank, whose order among themselves is free.
        QStringList free;
        for (int i = 0; i < expected.size(); ++i) {
            if (expected.at(i) == QLatin1String("*"))
                free << shown.at(i);
            else
                QCOMPARE(shown.at(i), expected.at(i));
        }
        for (const QString &caption : qAsConst(free))
            QVERIFY2(!expected.contains(caption), qPrintable(caption));

        // A strict weak order over every pair of rows, in this column and order.
        const TMyItemsTreeSortFilterProxyModel &proxy = *f.c->fItemsProxy;
        // The using-declaration makes the protected lessThan public in TOpenProxy, so the test can
        // name it; the pointer still calls the proxy's own function on the real proxy object.
        const auto lessThan = &TOpenProxy::lessThan; // a member of the proxy's own class
        TAbItemsModel &model = *f.c->fItemsModel;
        for (int a = 0; a < model.rowCount(); ++a) {
            // No row is less than itself.
            QVERIFY(!(proxy.*lessThan)(model.index(a, column), model.index(a, column)));
            for (int b = 0; b < model.rowCount(); ++b) {
                const bool ab = (proxy.*lessThan)(model.index(a, column), model.index(b, column));
                const bool ba = (proxy.*lessThan)(model.index(b, column), model.index(a, column));
                // No pair is less in both directions; the message names both titles when a pair
                // fails.
                QVERIFY2(!(ab && ba),
                         qPrintable(QStringLiteral("%1 / %2").arg(model.index(a, 0).data().toString(),
                                                                  model.index(b, 0).data().toString())));
            }
        }
    }

    // A folder shown again is sorted by its titles as they are then: renamed while another
    // folder was shown, or new in a freed record's place.
    void folderShownAgainSortsByItsTitlesAsTheyAre() {
        TViewsFixture f;
        TGroup *a = f.folder(f.general, nullptr, QStringLiteral("A"));
        TGroup *b = f.folder(f.general, nullptr, QStringLiteral("B"));
        QList<TConnection *> hosts;
        // Creation order differs from numeric order, so the first check shows a sort by number: 1,
        // 2, 3, 20.
        for (const char *caption : {"host 3", "host 1", "host 20", "host 2"})
            hosts << f.conn(f.general, a, QString::fromLatin1(caption));
        f.show(a);
        QCOMPARE(f.shownItems(), (QStringList{"^", "host 1", "host 2", "host 3", "host 20"}));
        QVERIFY(f.c->gotoGroup(b->fRuntimeId));
        // The rename, the deletion and the new host all happen while folder B is shown, so folder
        // A's rows are rebuilt only when it is shown again.
        hosts.at(1)->fCaption = QStringLiteral("host 30"); // was host 1
        QVERIFY(f.m.deleteConnection(hosts.at(3)->fRuntimeId)); // host 2, freed
        f.conn(f.general, a, QStringLiteral("host 10"));
        QVERIFY(f.c->gotoGroup(a->fRuntimeId));
        // Back in A, the rows are sorted by the titles they have now: host 3, 10, 20, 30.
        QCOMPARE(f.shownItems(), (QStringList{"^", "host 3", "host 10", "host 20", "host 30"}));
        f.items.sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(f.shownItems(), (QStringList{"^", "host 30", "host 20", "host 10", "host 3"}));
    }

    // The main window's form enables sorting on both trees before the controller exists; the
    // trees come up sorted by title all the same.
    void treesComeUpSortedByTitle() {
        TManagerFixture base;
        TGroup *zulu = base.folder(base.general, nullptr, QStringLiteral("Zulu"));
        base.folder(base.general, nullptr, QStringLiteral("alpha"));
        base.folder(base.general, zulu, QStringLiteral("z2"));
        base.folder(base.general, zulu, QStringLiteral("z10"));
        base.conn(base.general, nullptr, QStringLiteral("host 10"));
        base.conn(base.general, nullptr, QStringLiteral("host 9"));
        TTransportContextManager contexts;
        QListView list;
        QMyTreeView items, groups;
        // Sorting is enabled before the controller is built, as the main window's form does.
        items.setSortingEnabled(true);
        groups.setSortingEnabled(true);
        // The controller is made without options, so it starts without a stored folder.
        TAddressBookUiController c(base.m, contexts, nullptr, list, items, groups);
        // The header and the groups tree are set up by hand, since this controller is not built by
        // the views fixture.
        c.initItemsTreeHeader();
        c.syncGroupsTree();
        QVERIFY(c.gotoGroup(base.m.mainRoot()->fRuntimeId));
        auto captions = [](QAbstractItemModel &model, const QModelIndex &parent) {
            QStringList shown;
            for (int row = 0; row < model.rowCount(parent); ++row)
                shown << model.index(row, 0, parent).data().toString();
            return shown;
        };
        // Row 0 of the groups proxy is the built-in book's root.
        const QModelIndex root = c.fGroupsProxy->index(0, 0);
        QCOMPARE(captions(*c.fGroupsProxy, root), (QStringList{"alpha", "Zulu"}));
        // Zulu's subfolders follow number order: z2 before z10.
        QCOMPARE(captions(*c.fGroupsProxy, c.fGroupsProxy->index(1, 0, root)), (QStringList{"z2", "z10"}));
        // In the items tree the folders come first and the hosts in number order: host 9 before
        // host 10.
        QCOMPARE(captions(*c.fItemsProxy, QModelIndex()), (QStringList{"alpha", "Zulu", "host 9", "host 10"}));
        QCOMPARE(items.header()->sortIndicatorSection(), 0);
        QCOMPARE(items.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        // A column reset keeps the order the user chose.
        items.sortByColumn(0, Qt::DescendingOrder);
        c.initItemsTreeHeader();
        QCOMPARE(items.header()->sortIndicatorSection(), 0);
        QCOMPARE(items.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(captions(*c.fItemsProxy, QModelIndex()), (QStringList{"Zulu", "alpha", "host 10", "host 9"}));
    }

    // The groups tree's full sorts (the refill with dynamic sorting switched back on, a header
    // click) go by ranks made for every parent at once; they give the rules' order, in both
    // orders, and a change after them (a rename) is sorted by the rules again.
    void groupsTreeFullSortsGiveTheRulesOrder_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // A1 comes before a9 since case does not count and 1 is less than 9; the two "Same" rows
        // come last.
        const QStringList aToZ{"A1", "a9", "a10", "b", "Same", "Same"};
        QStringList zToA = aToZ;
        std::reverse(zToA.begin(), zToA.end());
        QTest::newRow("ascending") << int(Qt::AscendingOrder) << aToZ;
        QTest::newRow("descending") << int(Qt::DescendingOrder) << zToA;
    }
    void groupsTreeFullSortsGiveTheRulesOrder() {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        TViewsFixture f;
        TGroup *home = f.folder(f.general, nullptr, QStringLiteral("Home"));
        QList<TGroup *> wide;
        for (const char *caption : {"b", "Same", "a10", "Same", "a9"})
            wide << f.folder(f.general, home, QString::fromLatin1(caption));
        // A second parent with rows of its own, ranked apart.
        TGroup *nested = f.folder(f.general, wide.first(), QStringLiteral("z"));
        f.folder(f.general, wide.first(), QStringLiteral("y"));
        // The sort order is set before the refill, so the refill's full sort uses it.
        f.groups.sortByColumn(0, Qt::SortOrder(order));
        f.c->syncGroupsTree();
        auto shownBelow = [&f](const TGroup *aParent) {
            const QModelIndex parent = f.c->fGroupsProxy->mapFromSource(f.groupsIndexOf(aParent));
            QStringList shown;
            for (int row = 0; row < f.c->fGroupsProxy->rowCount(parent); ++row)
                shown << f.c->fGroupsProxy->index(row, 0, parent).data().toString();
            return shown;
        };
        // A1 does not exist yet, so the first check expects the list without it.
        QStringList withoutA1 = expected;
        withoutA1.removeAll(QStringLiteral("A1"));
        QCOMPARE(shownBelow(home), withoutA1);
        // A refill that adds a row: the whole tree sorted again as dynamic sorting resumes.
        f.folder(f.general, home, QStringLiteral("A1"));
        f.c->syncGroupsTree();
        QCOMPARE(shownBelow(home), expected);
        // Descending puts z before y under b, ascending y before z.
        const bool zFirst = order == Qt::DescendingOrder;
        QCOMPARE(shownBelow(wide.first()), zFirst ? QStringList({"z", "y"}) : QStringList({"y", "z"}));
        // The header's sort: ranked afresh.
        f.groups.sortByColumn(
            0, Qt::SortOrder(order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder));
        f.groups.sortByColumn(0, Qt::SortOrder(order));
        QCOMPARE(shownBelow(home), expected);
        // A rename after the ranks were made: sorted into place by the rules.
        nested->fCaption = QStringLiteral("x");
        f.c->syncGroupsTree();
        QCOMPARE(shownBelow(wide.first()), zFirst ? QStringList({"y", "x"}) : QStringList({"x", "y"}));
    }

    void builtInBookStaysFirstInTheGroupsTree_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // The built-in book stays first in both orders; B and C follow the order asked for.
        QTest::newRow("ascending") << int(Qt::AscendingOrder) << QStringList{"general", "B", "C"};
        QTest::newRow("descending") << int(Qt::DescendingOrder) << QStringList{"general", "C", "B"};
    }
    void builtInBookStaysFirstInTheGroupsTree() {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        TViewsFixture f;
        // The built-in book placed last in the list; "C" after "B".
        TAddressBookList list;
        for (const char *id : {"B", "C"}) {
            auto *book = new TAddressBook;
            book->fId = QString::fromLatin1(id);
            book->fCaption = QStringLiteral("Book ") + book->fId;
            book->fActive = true;
            // Each book gets its own file in the fixture's directory.
            book->fFileName = f.dir.filePath(book->fId + QStringLiteral(".xml"));
            list.fBooks.append(book);
        }
        // The new list is set and the roots are filled from it before the groups tree is synced.
        f.m.setAddressBookList(list);
        f.m.fillRoots();
        f.c->syncGroupsTree();
        f.groups.sortByColumn(0, Qt::SortOrder(order));
        QStringList shown;
        for (int row = 0; row < f.c->fGroupsProxy->rowCount(); ++row)
            shown << TGroup::toGroup(AbViewRoles::objectOf(f.c->fGroupsProxy->index(row, 0)))->fAbId;
        QCOMPARE(shown, expected);
    }

    // ---- columns ----

    void headerHasThirteenColumns() {
        TViewsFixture f;
        const QStringList texts{"Title",  "IP address/DNS", "Orvendel-ID",  "Connection type", "Status",
                                "Ping",   "Sort order",     "Auto-logon",   "Last IP",         "User",
                                "Version", "Update required", "Comment"};
        // The designed widths, in column order, are the least sizes each section may have.
        const QList<int> widths{180, 80, 70, 90, 90, 40, 70, 70, 90, 100, 100, 100, 100};
        // Ping, Sort order, Auto-logon and Last IP are hidden by default.
        const QList<int> hidden{5, 6, 7, 8};
        // Hidden columns shown again by a reset.
        f.items.header()->setSectionHidden(1, true);
        f.c->initItemsTreeHeader();
        QHeaderView *header = f.items.header();
        QCOMPARE(f.c->fItemsModel->columnCount(), 13);
        for (int column = 0; column < 13; ++column) {
            QCOMPARE(f.c->fItemsModel->headerData(column, Qt::Horizontal).toString(), texts.at(column));
            QCOMPARE(header->isSectionHidden(column), hidden.contains(column));
            // Each section is shown before it is measured, since a hidden section has no size.
            header->setSectionHidden(column, false); // a hidden section has no size until shown
            // The designed width, or more where the font needs it to show the header whole.
            int needed = QFontMetrics(header->font()).horizontalAdvance(texts.at(column));
            // The status column also shows its longest text whole.
            if (column == 4)
                needed = qMax(needed, QFontMetrics(f.items.font()).horizontalAdvance(QStringLiteral("Offline/Unknown")));
            QVERIFY2(header->sectionSize(column) >= widths.at(column), qPrintable(texts.at(column)));
            // A section is always wider than the width its text needs; when it is wider than
            // designed, it is by less than 60 pixels over that width.
            QVERIFY2(header->sectionSize(column) > needed, qPrintable(texts.at(column)));
            if (header->sectionSize(column) > widths.at(column))
                QVERIFY(header->sectionSize(column) < needed + 60);
        }
        QVERIFY(header->isSortIndicatorShown());
        QVERIFY(header->sectionsClickable());
        // The groups tree has one column, titled Title.
        QCOMPARE(f.c->fGroupsModel->columnCount(), 1);
        QCOMPARE(f.c->fGroupsModel->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Title"));
    }

    // The default layout fits the shown tree without a horizontal scroll bar, narrow or wide,
    // and comes back to the designed widths where there is room; a width the user sets stays.
    void columnsFitTheTreeUntilTheUserSetsAWidth() {
        TViewsFixture f;
        f.conn(f.general, nullptr, QStringLiteral("host"));
        f.show(f.generalRoot());
        QHeaderView *header = f.items.header();
        QList<int> designed;
        // The widths after show are the designed layout, recorded for comparison later.
        for (int column = 0; column < 13; ++column)
            designed << header->sectionSize(column);
        const int total = header->length();
        // Fitted means no horizontal scroll range and a header no longer than the viewport.
        auto fitted = [&] {
            return f.items.horizontalScrollBar()->maximum() == 0 && header->length() <= f.items.viewport()->width();
        };
        // Half the designed total forces the columns to shrink, the title column among them.
        f.items.resize(total / 2, 300);
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));
        QTRY_VERIFY(fitted());
        QVERIFY(header->sectionSize(0) < designed.at(0));
        // Too narrow even for the header texts: still no scroll bar.
        f.items.resize(total / 3, 300);
        QTRY_VERIFY(fitted());
        // Once the tree is 200 pixels wider than the total, the first twelve sections go back to
        // their designed widths; the last section, 12, is left out of that check.
        f.items.resize(total + 200, 300);
        QTRY_COMPARE(header->sectionSize(0), designed.at(0));
        for (int column = 1; column < 12; ++column)
            QCOMPARE(header->sectionSize(column), designed.at(column));

        // A width the user sets stays when the tree narrows again, and the scroll bar comes back.
        header->resizeSection(1, 300);
        f.items.resize(total / 2, 300);
        QTest::qWait(100);
        QCOMPARE(header->sectionSize(1), 300);
        QVERIFY(f.items.horizontalScrollBar()->maximum() > 0);
        // A reset of the columns follows the tree again.
        f.c->initItemsTreeHeader();
        // After a reset of the columns the layout follows the tree again and fits.
        QTRY_VERIFY(fitted());
    }

    void cellTexts_data() {
        // The data gives a short code for the connection's fields, the column and the text
        // expected.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("direct") << "direct" << 3 << "Direct";
        // An ID connection names the public server, or its own server when it uses one.
        QTest::newRow("public ID") << "public" << 3 << "Orvendel-ID: public";
        QTest::newRow("custom ID") << "custom" << 3 << "Orvendel-ID: ids.example";
        QTest::newRow("offline") << "" << 4 << "Offline/Unknown";
        QTest::newRow("online") << "online" << 4 << "Online";
        // Logged on wins over online in the status column.
        QTest::newRow("logged on beats online") << "online+loggedOn" << 4 << "Logged on";
        QTest::newRow("ping") << "ping" << 5 << "-";
        QTest::newRow("no sort order") << "" << 6 << "";
        QTest::newRow("sort order") << "sort7" << 6 << "7";
        QTest::newRow("auto-logon") << "auto" << 7 << "+";
        QTest::newRow("no version") << "" << 10 << "";
        QTest::newRow("no version: update unknown") << "" << 11 << "-";
        QTest::newRow("version") << "v70000" << 10 << "70000";
        // With a text version the cell shows the text with the number in brackets.
        QTest::newRow("text version") << "v70000+text" << 10 << "1.0 (70000)";
        QTest::newRow("older beta needs update") << "own-beta-2" << 11 << "Yes";
        QTest::newRow("same version") << "own" << 11 << "No";
        // Port 5650 is left out of the address, any other port is added, an IPv6 address gets
        // brackets, and an ID connection shows no port.
        QTest::newRow("usual port") << "port5650" << 1 << "host.example";
        QTest::newRow("other port") << "port5651" << 1 << "host.example:5651";
        QTest::newRow("other port, IPv6") << "port5651+ipv6" << 1 << "[fe80::1]:5651";
        QTest::newRow("port of an ID connection") << "port5651+public" << 1 << "host.example";
        // While windows are reconnecting the status reads "Reconnecting...", and without them it
        // goes back to "Logged on".
        QTest::newRow("reconnecting") << "loggedOn+reconnecting" << 4 << "Reconnecting...";
        QTest::newRow("reconnecting ends") << "loggedOn" << 4 << "Logged on";
    }
    void cellTexts() {
        QFETCH(QString, field);
        QFETCH(int, column);
        QFETCH(QString, text);
        TConnection c;
        // endsWith("public") also matches "port5651+public", so that row is an ID connection.
        c.fUseOrvendelId = field.endsWith(QLatin1String("public")) || field == QLatin1String("custom");
        c.fPeerHost = field.contains(QLatin1String("ipv6")) ? QStringLiteral("fe80::1") : QStringLiteral("host.example");
        // mid(4, 4) takes the four digits after "port": "port5651" gives 5651.
        if (field.startsWith(QLatin1String("port")))
            c.fPort = field.mid(4, 4).toInt();
        c.fReconnectingWindows = field.contains(QLatin1String("reconnecting")) ? 1 : 0;
        c.fUseCustomOrvServer = field == QLatin1String("custom");
        c.fOrvServer = QStringLiteral("ids.example");
        c.fOnline = field.contains(QLatin1String("online"));
        c.fLoggedOn = field.contains(QLatin1String("loggedOn"));
        c.fUsePing = field == QLatin1String("ping");
        c.fSortOrder = field == QLatin1String("sort7") ? 7 : 0;
        c.fAutoLogin = field == QLatin1String("auto");
        if (field.startsWith(QLatin1String("v70000"))) {
            c.fLastVersion = 70000;
            if (field.endsWith(QLatin1String("text")))
                c.fLastTextVersion = QStringLiteral("1.0");
        }
        if (field.startsWith(QLatin1String("own"))) {
            c.fLastVersion = TVersion::current()->fVersion;
            // "own-beta-2" takes the running build's version with its beta number 2 lower, which
            // the update column reports as "Yes".
            c.fLastBetaVersion = TVersion::current()->fBetaVersion - (field.endsWith(QLatin1String("-2")) ? 2 : 0);
        }
        // cellText is static and works on a bare connection, so no fixture is needed.
        QCOMPARE(TAddressBookUiController::cellText(c, column), text);
    }

    void cellToolTips_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("tip");
        const TVersion *own = TVersion::current();
        // The viewer's part of the tip comes from the running build, so the expected text is built
        // the same way.
        const QString viewer = QStringLiteral("This viewer: %1, beta %2.").arg(own->fVersion).arg(own->fBetaVersion);
        QTest::newRow("direct, state not checked")
            << "direct" << 4 << "Offline/Unknown: the online state of direct connections is not checked.";
        QTest::newRow("direct, logged on") << "direct+loggedOn" << 4 << "";
        QTest::newRow("ID connection offline") << "public" << 4 << "";
        // Host version 70250 with beta 1 gives "Host: 70250, beta 1. " followed by the viewer's
        // text.
        QTest::newRow("builds of both sides")
            << "direct+v70250" << 11 << QStringLiteral("Host: 70250, beta 1. ") + viewer;
        QTest::newRow("no host version") << "direct" << 11 << "";
        QTest::newRow("title") << "direct" << 0 << "";
    }
    void cellToolTips() {
        QFETCH(QString, field);
        QFETCH(int, column);
        QFETCH(QString, tip);
        TConnection c;
        c.fUseOrvendelId = field == QLatin1String("public");
        c.fLoggedOn = field.contains(QLatin1String("loggedOn"));
        if (field.contains(QLatin1String("v70250"))) {
            c.fLastVersion = 70250;
            c.fLastBetaVersion = 1;
        }
        QCOMPARE(TAddressBookUiController::cellToolTip(c, column), tip);
        // The row carries it where the view looks for a tip of its own.
        TViewsFixture f;
        QList<QStandardItem *> row;
        // The row has ItemsColumnCount cells, the length updateTreeItemData fills, and each cell's
        // tooltip must match cellToolTip.
        for (int i = 0; i < TAddressBookUiController::ItemsColumnCount; ++i)
            row << new QStandardItem;
        f.c->updateTreeItemData(row, c);
        QCOMPARE(row.at(column)->toolTip(), tip);
        // The items belong to no model, so they are deleted here.
        qDeleteAll(row);
    }

    // A double-click starts the connection and never opens the in-place editor, on a row the
    // click selects and on one that was selected long before; a slow second click renames.
    void doubleClickConnectsAndNeverRenames_data() {
        QTest::addColumn<bool>("selectedBefore");
        QTest::newRow("new row") << false;
        QTest::newRow("row selected before") << true;
    }
    void doubleClickConnectsAndNeverRenames() {
        QFETCH(bool, selectedBefore);
        TViewsFixture f;
        f.conn(f.general, nullptr, QStringLiteral("alpha"));
        TConnection *beta = f.conn(f.general, nullptr, QStringLiteral("beta"));
        f.show(f.generalRoot());
        f.items.resize(1200, 300);
        f.items.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.items));
        // Waits are given in multiples of the double-click interval, so separate clicks never
        // merge into a double-click.
        const int interval = QApplication::doubleClickInterval();
        if (selectedBefore) {
            f.select({beta});
            // After a row is selected, the wait lets the selecting click age past the interval
            // before the double-click.
            QTest::qWait(interval + 200);
        }
        const QModelIndex index = f.c->fItemsProxy->mapFromSource(f.itemsIndexOf(beta));
        const QRect cell = f.items.visualRect(index);
        const int icon = f.items.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &f.items);
        // The point lies 12 pixels to the right of the icon, on the title text, where a click
        // would start editing.
        const QPoint onText(cell.left() + icon + 12, cell.center().y());
        QVERIFY(f.items.isOnText(index, onText));
        QWidget *viewport = f.items.viewport();
        // realDoubleClick sends the double-click to the viewport.
        realDoubleClick(viewport, onText);
        // The wait is long enough for any edit delayed by the first click to have opened.
        QTest::qWait(2 * interval + 200);
        // A connection not logged on is logged off first, then logged in.
        const QStringList started{"logoff:beta", "login:beta:0"};
        QCOMPARE(f.actions, started);
        // No line edit under the view means the in-place editor never opened, and the caption is
        // unchanged.
        QVERIFY(!f.items.findChild<QLineEdit *>());
        QCOMPARE(beta->fCaption, QStringLiteral("beta"));

        // The same row, clicked once more after a pause, is renamed.
        QTest::qWait(interval + 200);
        // A single click on the already selected row after a pause opens the editor, and no
        // connection is started again.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, onText);
        QTRY_VERIFY_WITH_TIMEOUT(f.items.findChild<QLineEdit *>(), 5000);
        QCOMPARE(f.actions, started);
    }

    void shortRowsAreLeftAlone() {
        TViewsFixture f;
        TConnection c;
        c.fCaption = QStringLiteral("host");
        QList<QStandardItem *> row;
        // The row has 12 cells, one fewer than the items model's 13 columns; each reads "old", so
        // any write would show.
        for (int i = 0; i < 12; ++i)
            row << new QStandardItem(QStringLiteral("old"));
        f.c->updateTreeItemData(row, c);
        // The short row is left as it was: same text and no icon.
        for (QStandardItem *item : row) {
            QCOMPARE(item->text(), QStringLiteral("old"));
            QVERIFY(item->icon().isNull());
        }
        qDeleteAll(row);
    }
};

// QTEST_MAIN builds the application object and runs every private slot as a test, each data-driven
// slot once per row.
QTEST_MAIN(TestAddressBookViews)
#include "tst_addressbookviews.moc"
