// labels: gui
// malloc unwinding: fast
// The groups tree over large and deep folder trees: filled a slice at a time between the
// window's events while the store changes under it, and a chain of folders 100,000 deep loaded,
// shown, gone to and closed.
#include "addressbook_ui/views/listmodelhelper.h"
#include "connections/manager/bookloader.h"
#include "connections/records/abfragment.h"
#include "folderchain.h"
#include "viewsfixture.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace {

// Every row of the model below aParent, depth first, with a stack of its own.
QList<QStandardItem *> allRows(QStandardItem *aParent) {
    QList<QStandardItem *> rows;
    QVector<QStandardItem *> pending{aParent};
    while (!pending.isEmpty()) {
        QStandardItem *parent = pending.takeLast();
        for (int row = 0; row < parent->rowCount(); ++row) {
            rows.append(parent->child(row, 0));
            pending.append(parent->child(row, 0));
        }
    }
    return rows;
}

} // namespace

class TestGroupsTree : public QObject {
    Q_OBJECT

    // What the fill may hold on to: the store's folders and roots as they are now.
    static QSet<const TMyXmlBase *> liveRecords(TConnectionManager &aManager) {
        QSet<const TMyXmlBase *> live;
        for (const TGroup *g : aManager.groups())
            live.insert(g);
        for (const TGroup *root : aManager.getRoots())
            live.insert(root);
        return live;
    }

    // What the store's notice of leaving records will have the trees do: the rows of records no
    // longer in the store go in the same turn.
    static void removeRowsOfGone(TViewsFixture &f) {
        const QSet<const TMyXmlBase *> live = liveRecords(f.m);
        // Rows inside a gone row go with it: the walk does not go below one.
        QHash<QStandardItem *, QVector<int>> gone;
        QVector<QStandardItem *> pending{f.c->fGroupsModel->invisibleRootItem()};
        while (!pending.isEmpty()) {
            QStandardItem *parent = pending.takeLast();
            for (int row = 0; row < parent->rowCount(); ++row) {
                QStandardItem *item = parent->child(row, 0);
                if (live.contains(AbViewRoles::objectOf(item)))
                    pending.append(item);
                else
                    gone[parent].append(row);
            }
        }
        for (auto it = gone.begin(); it != gone.end(); ++it)
            TListModelHelper::removeRowsOf(*it.key(), it.value());
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A fill spread over turns while the store and the tree change between them in random order
    // (folders added, deleted with what lies below them, moved, renamed; book B leaving and
    // coming back; the fill asked for again; a row taken out of the tree): at every turn each row
    // points at a folder or book root that is in the store, and at the end the tree is the
    // store's, each folder once below its parent.
    void fillOverTurnsFollowsTheStore_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 42u, 2024u, 31337u, 65521u, 99991u, 4000037u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void fillOverTurnsFollowsTheStore() {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        TViewsFixture f;
        f.c->syncGroupsTree();
        QList<TGroup *> folders;
        auto addFolders = [&](int aCount) {
            for (int i = 0; i < aCount; ++i) {
                const QString book = random.bounded(10) == 0 ? f.bookB : f.general;
                QList<TGroup *> candidates;
                for (TGroup *g : qAsConst(folders)) {
                    if (g->fAbId == book)
                        candidates.append(g);
                }
                TGroup *parent = candidates.isEmpty() || random.bounded(8) == 0
                                     ? nullptr
                                     : candidates.at(random.bounded(candidates.size()));
                folders.append(f.folder(book, parent, QStringLiteral("F%1").arg(random.bounded(100000))));
            }
        };
        addFolders(TAddressBookUiController::FillAtOnceFolders + 1500);

        f.c->refreshGroupsTree();
        QVERIFY(f.c->groupsRefreshPending());
        // A folder made current before the fill came to its row is selected once it has one.
        TGroup *current = folders.last();
        QVERIFY(f.c->gotoGroup(current->fRuntimeId));
        QVERIFY(f.groups.selectionModel()->selectedRows().isEmpty());
        int turns = 0;
        while (f.c->groupsRefreshPending()) {
            QVERIFY2(++turns < 10000, qPrintable(QStringLiteral("seed %1: the fill does not end").arg(seed)));
            // Changes in less than half of the turns, so that a walk also comes to its end.
            switch (random.bounded(16)) {
            case 0:
                addFolders(1 + random.bounded(40));
                break;
            case 1: {
                QStringList ids;
                for (int i = 0; i < 3 && !folders.isEmpty(); ++i)
                    ids << folders.at(random.bounded(folders.size()))->fRuntimeId;
                f.m.deleteObjects({}, ids);
                const QSet<const TMyXmlBase *> live = liveRecords(f.m);
                folders.erase(std::remove_if(folders.begin(), folders.end(),
                                             [&](TGroup *g) { return !live.contains(g); }),
                              folders.end());
                removeRowsOfGone(f);
                break;
            }
            case 2: {
                if (folders.size() < 2)
                    break;
                TGroup *moved = folders.at(random.bounded(folders.size()));
                TGroup *target = folders.at(random.bounded(folders.size()));
                TAbFragment fragment;
                f.m.fillFragment({}, {moved}, fragment, false);
                TAbFragment result;
                f.m.moveObjects(fragment, target->fRuntimeId, target->fAbId, result, false);
                break;
            }
            case 3:
                // As a rename does: the caption changes, then the trees are asked to follow.
                for (int i = 0; i < 5 && !folders.isEmpty(); ++i)
                    folders.at(random.bounded(folders.size()))->fCaption =
                        QStringLiteral("renamed %1").arg(i);
                f.c->refreshGroupsTree();
                break;
            case 4: {
                TAddressBook *book = f.m.getAddressBookById(f.bookB);
                book->fActive = !book->fActive;
                f.m.fillRoots();
                f.c->refreshGroupsTree();
                break;
            }
            case 5:
                f.c->refreshGroupsTree();
                break;
            case 6: {
                // A row taken out by other hands, with what lies below it, as the tree takes the
                // rows it dragged away after a move: its folders stay in the store.
                const QList<QStandardItem *> rows = allRows(f.c->fGroupsModel->invisibleRootItem());
                QStandardItem *row = rows.at(random.bounded(rows.size()));
                if (row->parent())
                    f.c->fGroupsModel->removeRows(row->row(), 1, row->parent()->index());
                break;
            }
            default:
                break;
            }
            const QSet<const TMyXmlBase *> live = liveRecords(f.m);
            for (QStandardItem *item : allRows(f.c->fGroupsModel->invisibleRootItem()))
                QVERIFY2(live.contains(AbViewRoles::objectOf(item)),
                         qPrintable(
                             QStringLiteral("seed %1, turn %2: a row points at a record gone from the store")
                                 .arg(seed)
                                 .arg(turns)));
            QCoreApplication::processEvents();
        }
        QVERIFY(f.c->fGroupsProxy->dynamicSortFilter());
        if (f.c->currentGroup() == current && f.m.getRootByAddressBookId(current->fAbId)) {
            const QModelIndexList selected = f.groups.selectionModel()->selectedRows();
            QCOMPARE(selected.size(), 1);
            QCOMPARE(AbViewRoles::objectOf(selected.first()), static_cast<TMyXmlBase *>(current));
        }

        // The tree is the store's: one row per shown folder, below its parent's row, titled as it.
        QHash<const TMyXmlBase *, QStandardItem *> rowOf;
        for (QStandardItem *item : allRows(f.c->fGroupsModel->invisibleRootItem())) {
            QVERIFY2(!rowOf.contains(AbViewRoles::objectOf(item)),
                     qPrintable(QStringLiteral("seed %1").arg(seed)));
            rowOf.insert(AbViewRoles::objectOf(item), item);
        }
        int shown = f.m.getRoots().size();
        for (TGroup *root : f.m.getRoots())
            QVERIFY(rowOf.value(root) && !rowOf.value(root)->parent());
        for (TGroup *g : f.m.groups()) {
            if (!f.m.getRootByAddressBookId(g->fAbId))
                continue; // its book is not active
            ++shown;
            QStandardItem *row = rowOf.value(g);
            QVERIFY2(row, qPrintable(QStringLiteral("seed %1: no row for %2").arg(seed).arg(g->fCaption)));
            QCOMPARE(row->text(), g->fCaption);
            QCOMPARE(row->data(AbViewRoles::UidRole).toString(), g->fAbId + QLatin1Char('_') + g->fRuntimeId);
            QCOMPARE(row->parent(), rowOf.value(f.m.getGroupById(g->fRuntimeParentId, true)));
        }
        QCOMPARE(rowOf.size(), shown);
    }

    // A book of folders nested in one chain 100,000 deep, loaded as the program starts: both
    // trees shown, its deepest folder made current, the folders deleted, the trees closed. The
    // tree view and its proxy go down expanded rows by recursion and at the cost of the square
    // of their depth, and so does the item model's end of a row: a chain expanded or freed that
    // way overflows the stack or takes many minutes. Rows deeper than the tree shows are not
    // expanded, also by the tree's key for expanding all, and rows are freed from below.
    void chainHundredThousandDeepIsShownAndClosed() {
        constexpr int Depth = 100000;
        QElapsedTimer clock;
        clock.start();
        auto f = std::make_unique<TViewsFixture>();
        {
            QList<TGroup *> groups = folderChain(Depth);
            QVERIFY(TConnectionManager::saveAddressBooksToFile(QString(), f->fileOf(f->general), {}, groups));
            qDeleteAll(groups);
        }
        f->groups.resize(300, 400);
        f->groups.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f->groups));

        {
            TBookLoader loader(f->m);
            QObject::connect(&loader, &TBookLoader::finished, &loader, [&] { f->c->showLoadedBooks(true); });
            loader.start();
            QTRY_VERIFY_WITH_TIMEOUT(loader.isFinished() && !f->c->groupsRefreshPending(), 120000);
        }
        QCOMPARE(f->m.groups().size(), Depth);
        QStandardItem *row = f->c->fGroupsModel->invisibleRootItem()->child(0, 0);
        for (int depth = 0; depth < Depth; ++depth) {
            QCOMPARE(row->rowCount(), 1);
            row = row->child(0, 0);
        }
        QCOMPARE(row->rowCount(), 0);
        QCOMPARE(AbViewRoles::objectOf(row), static_cast<TMyXmlBase *>(f->m.groups().last()));

        // The deepest folder is shown by its ancestor at the deepest level the tree shows.
        QVERIFY(f->c->gotoGroup(f->m.groups().last()->fRuntimeId));
        constexpr int Shown = TAddressBookUiController::MaxShownDepth;
        TGroup *shownFolder = f->m.groups().at(Shown - 1);
        const QModelIndexList selected = f->groups.selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(AbViewRoles::objectOf(selected.first()), static_cast<TMyXmlBase *>(shownFolder));
        const QModelIndex shownIndex = f->c->getModelIndexByData(*f->c->fGroupsProxy, shownFolder);
        QVERIFY(f->groups.isExpanded(shownIndex.parent()));
        QVERIFY(!f->groups.isExpanded(shownIndex));
        QVERIFY(!f->c->getModelIndexByData(*f->c->fGroupsProxy, f->m.groups().at(Shown)).isValid());
        f->groups.expand(shownIndex);
        QVERIFY(!f->groups.isExpanded(shownIndex));
        f->groups.viewport()->repaint();

        // The tree's own key for expanding every row below one, on the book's row: no deeper.
        f->groups.collapseAll();
        const QModelIndex book = f->groups.model()->index(0, 0);
        f->groups.setCurrentIndex(book);
        QTest::keyClick(&f->groups, Qt::Key_Asterisk);
        QVERIFY(f->groups.isExpanded(shownIndex.parent()));
        QVERIFY(!f->groups.isExpanded(shownIndex));
        f->groups.viewport()->repaint();

        // Deleted: the chain's rows go at once.
        QCOMPARE(f->m.deleteGroup(f->m.groups().first()->fRuntimeId), true);
        f->c->syncGroupsTree();
        QCOMPARE(f->c->fGroupsModel->invisibleRootItem()->child(0, 0)->rowCount(), 0);
        f->c->refreshGroupsTree();

        // Shown again and closed: the controller first, then the trees with their models.
        QVERIFY(f->m.loadAddressBooks());
        f->c->syncGroupsTree();
        QVERIFY(f->c->gotoGroup(f->m.groups().last()->fRuntimeId));
        f.reset();
        QVERIFY2(clock.elapsed() < 150000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }
};

QTEST_MAIN(TestGroupsTree)
#include "tst_groupstree.moc"
