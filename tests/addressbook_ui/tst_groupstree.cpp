// labels: gui
// malloc unwinding: fast
// The groups tree over deep folder trees: a chain of folders 100,000 deep loaded, shown, gone to
// and closed.
#include "connections/manager/bookloader.h"
#include "viewsfixture.h"

#include <QElapsedTimer>

class TestGroupsTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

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
            QList<TGroup *> groups;
            for (int i = 0; i < Depth; ++i) {
                auto *g = new TGroup;
                g->fCaption = QStringLiteral("Level %1").arg(i);
                if (!groups.isEmpty())
                    g->fParentGroupId = groups.last()->fInternalId;
                groups.append(g);
            }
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
            QTRY_VERIFY_WITH_TIMEOUT(loader.isFinished(), 120000);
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
