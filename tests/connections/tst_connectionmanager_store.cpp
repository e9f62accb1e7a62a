// labels: unit
#include <QtTest>
#include <thread>

#include "connectionmanagerfixture.h"
#include "foundation/records/myabentity.h"

// Lookups, tree queries, enumerations and id maintenance of the connection manager, and the
// change marks that changes made outside it raise.
class TestConnectionManagerStore : public QObject {
    Q_OBJECT

    // general: top "gTop" (conn "g0"), "A" > "A1" > "A11" with one connection on each level,
    // and "S" (sibling of A) with "s1". Book B: "bA" (same stored id as A) holding "b1", which
    // has the same stored id as "a1".
    struct Tree : TManagerFixture {
        TGroup *a, *a1, *a11, *s, *bA;
        TConnection *g0, *ca, *ca1, *ca11, *s1, *b1;
        Tree() {
            g0 = conn(general, nullptr, "g0");
            a = folder(general, nullptr, "A", "{stored-a}");
            a1 = folder(general, a, "A1");
            a11 = folder(general, a1, "A11");
            s = folder(general, nullptr, "S");
            ca = conn(general, a, "ca", "{stored-c}");
            ca1 = conn(general, a1, "ca1");
            ca11 = conn(general, a11, "ca11");
            s1 = conn(general, s, "s1");
            bA = folder(bookB, nullptr, "bA", "{stored-a}");
            b1 = conn(bookB, bA, "b1", "{stored-c}");
        }
    };

private slots:
    void findsByRuntimeId() {
        Tree t;
        QCOMPARE(t.m.getConnectionById(t.ca11->fRuntimeId), t.ca11);
        QCOMPARE(t.m.getGroupById(t.a1->fRuntimeId, false), t.a1);
        QVERIFY(!t.m.getConnectionById(QString()));
        QVERIFY(!t.m.getGroupById(QString(), true));
        QVERIFY(!t.m.getConnectionById(t.a->fRuntimeId));
        // Roots only with roots; the up item never.
        QVERIFY(!t.m.getGroupById(t.bookB, false));
        QCOMPARE(t.m.getGroupById(t.bookB, true), t.m.getRootByAddressBookId(t.bookB));
        QVERIFY(!t.m.getGroupById(t.m.upItem().fRuntimeId, true));
        QCOMPARE(t.m.mainRoot()->fAbId, t.general);
        QCOMPARE(t.m.getRoots().size(), 2);
        QCOMPARE(t.m.getAddressBookById(t.bookB)->fCaption, QString("Book B"));
    }

    void findsByStoredIdWithinItsBook() {
        Tree t;
        QCOMPARE(t.m.getXmlConnectionById("{stored-c}", t.general), t.ca);
        QCOMPARE(t.m.getXmlConnectionById("{stored-c}", t.bookB), t.b1);
        QCOMPARE(t.m.getXmlGroupById("{stored-a}", t.general, false), t.a);
        QCOMPARE(t.m.getXmlGroupById("{stored-a}", t.bookB, false), t.bA);
        QVERIFY(!t.m.getXmlGroupById("{stored-a}", "nobook", true));
        QVERIFY(!t.m.getXmlConnectionById(QString(), QString()));
        // An empty stored id with roots is the book's root.
        QCOMPARE(t.m.getXmlGroupById(QString(), t.bookB, true), t.m.getRootByAddressBookId(t.bookB));
        QVERIFY(!t.m.getXmlGroupById(QString(), t.bookB, false));
    }

    // The index returns the first match in list order and follows removals and id changes.
    void indexKeepsFirstMatchInStep() {
        Tree t;
        TConnection *twin = t.conn(t.general, t.a, "twin", "{stored-c}");
        QVERIFY(twin);
        QCOMPARE(t.m.getXmlConnectionById("{stored-c}", t.general), t.ca);
        QVERIFY(t.m.deleteConnection(t.ca->fRuntimeId));
        QCOMPARE(t.m.getXmlConnectionById("{stored-c}", t.general), twin);
        QVERIFY(!t.m.getConnectionById(t.ca->fRuntimeId));

        twin->fInternalId = "{renamed}";
        t.m.reindexObject(*twin);
        QCOMPARE(t.m.getXmlConnectionById("{renamed}", t.general), twin);
        QVERIFY(!t.m.getXmlConnectionById("{stored-c}", t.general));
        // An id changed without telling the index is no longer found under the old one.
        const QString oldId = twin->fRuntimeId;
        twin->fRuntimeId = "{changed-behind-its-back}";
        QVERIFY(!t.m.getConnectionById(oldId));
        t.m.reindexObject(*twin);
        QCOMPARE(t.m.getConnectionById("{changed-behind-its-back}"), twin);
    }

    // Records change their own ids (a sync server's entity is taken over, a book id is set)
    // without telling the manager; the lookups still find them under the new ids only.
    void lookupsFollowIdsChangedOutside_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("connection from a sync entity") << "connection entity";
        QTest::newRow("folder from a sync entity") << "folder entity";
        QTest::newRow("connection's book") << "connection book";
        QTest::newRow("connection's runtime id") << "connection runtime";
        QTest::newRow("folder's runtime id") << "folder runtime";
    }
    void lookupsFollowIdsChangedOutside() {
        QFETCH(QString, change);
        Tree t;
        // Look everything up once, so the index has seen the old ids.
        QCOMPARE(t.m.getXmlConnectionById("{stored-c}", t.general), t.ca);
        QCOMPARE(t.m.getXmlGroupById("{stored-a}", t.general, false), t.a);
        QCOMPARE(t.m.getConnectionById(t.ca->fRuntimeId), t.ca);
        QCOMPARE(t.m.getGroupById(t.a->fRuntimeId, false), t.a);
        const QString oldConnection = t.ca->fRuntimeId, oldFolder = t.a->fRuntimeId;

        if (change == "connection entity") {
            TMyABConnectionEntity entity;
            entity.fId = "{from-server}";
            entity.fAbId = t.general;
            t.ca->syncWithConnectionEntity(entity);
            QCOMPARE(t.m.getXmlConnectionById("{from-server}", t.general), t.ca);
            QVERIFY(!t.m.getXmlConnectionById("{stored-c}", t.general));
        } else if (change == "folder entity") {
            TMyABGroupEntity entity;
            entity.fId = "{from-server}";
            entity.fAbId = t.general;
            t.a->syncWithGroupEntity(entity);
            QCOMPARE(t.m.getXmlGroupById("{from-server}", t.general, false), t.a);
            QVERIFY(!t.m.getXmlGroupById("{stored-a}", t.general, true));
        } else if (change == "connection book") {
            t.ca->fAbId = "{another-book}";
            QCOMPARE(t.m.getXmlConnectionById("{stored-c}", "{another-book}"), t.ca);
            QVERIFY(!t.m.getXmlConnectionById("{stored-c}", t.general));
        } else if (change == "connection runtime") {
            t.ca->fRuntimeId = "{new-runtime}";
            QCOMPARE(t.m.getConnectionById("{new-runtime}"), t.ca);
            QVERIFY(!t.m.getConnectionById(oldConnection));
        } else {
            t.a->fRuntimeId = "{new-runtime}";
            QCOMPARE(t.m.getGroupById("{new-runtime}", true), t.a);
            QVERIFY(!t.m.getGroupById(oldFolder, true));
        }
    }

    void treeQueries() {
        Tree t;
        QCOMPARE(captionsOf(t.m.getGroupList(t.general, false)), QStringList({"A", "S"}));
        QCOMPARE(captionsOf(t.m.getGroupList(t.general, true)), QStringList({"A", "A1", "A11", "S"}));
        QCOMPARE(captionsOf(t.m.getConnectionList(t.a->fRuntimeId, false)), QStringList({"ca"}));
        QCOMPARE(captionsOf(t.m.getConnectionList(t.a->fRuntimeId, true)),
                 QStringList({"ca", "ca1", "ca11"}));
        QCOMPARE(captionsOf(t.m.getConnectionList(t.general, true)),
                 QStringList({"g0", "ca", "ca1", "ca11", "s1"}));

        QVERIFY(t.m.isChildGroupOfParent(t.a11->fRuntimeId, t.a->fRuntimeId));
        QVERIFY(t.m.isChildGroupOfParent(t.a11->fRuntimeId, t.general));
        QVERIFY(!t.m.isChildGroupOfParent(t.a->fRuntimeId, t.a11->fRuntimeId));
        QVERIFY(!t.m.isChildGroupOfParent(t.a->fRuntimeId, t.a->fRuntimeId));
        QVERIFY(!t.m.isChildGroupOfParent(t.bA->fRuntimeId, t.general));
        QVERIFY(t.m.isChildConnectionOfParent(t.ca11->fRuntimeId, t.a->fRuntimeId));
        QVERIFY(t.m.isChildConnectionOfParent(t.ca11->fRuntimeId, t.a11->fRuntimeId));
        QVERIFY(!t.m.isChildConnectionOfParent(t.s1->fRuntimeId, t.a->fRuntimeId));
        QVERIFY(!t.m.isChildConnectionOfParent("{none}", t.a->fRuntimeId));

        QVERIFY(!t.m.hasGroupReadOnlyObjects(t.a->fRuntimeId));
        t.a->fReadOnly = true; // the folder itself does not count
        QVERIFY(!t.m.hasGroupReadOnlyObjects(t.a->fRuntimeId));
        t.ca11->fReadOnly = true;
        QVERIFY(t.m.hasGroupReadOnlyObjects(t.a->fRuntimeId));
        QVERIFY(!t.m.hasGroupReadOnlyObjects(t.s->fRuntimeId));
    }

    void enumGroupsDepthAndFilter() {
        Tree t;
        QStringList seen;
        auto record = [&](TGroup &g, int depth) {
            seen.append(g.fCaption + ":" + QString::number(depth));
            return true;
        };
        t.m.enumGroups(record, QString(), t.general, true);
        QCOMPARE(seen, QStringList({"A:0", "A1:0", "A11:0", "S:0"}));
        seen.clear();
        t.m.enumGroups(record, QString(), QString(), true);
        QCOMPARE(seen.size(), 5);
        seen.clear();
        t.m.enumGroups(record, t.general, t.general, true);
        QCOMPARE(seen, QStringList({"A:0", "A1:1", "A11:2", "S:0"}));
        seen.clear();
        t.m.enumGroups(record, t.general, t.bookB, true);
        QVERIFY(seen.isEmpty());

        // False ends the level it was returned on; the outer level goes on.
        seen.clear();
        t.m.enumGroups(
            [&](TGroup &g, int depth) {
                seen.append(g.fCaption);
                return g.fCaption != "A1" && depth >= 0;
            },
            t.general, QString(), true);
        QCOMPARE(seen, QStringList({"A", "A1", "S"}));
    }

    void enumConnectionsEarlyStop() {
        Tree t;
        QStringList seen;
        t.m.enumConnections(
            [&](TConnection &c) {
                seen.append(c.fCaption);
                return c.fCaption != "ca"; // stops folder A and everything below it
            },
            t.general, QString(), true);
        QCOMPARE(seen, QStringList({"g0", "ca", "s1"}));

        seen.clear();
        t.m.enumConnections(
            [&](TConnection &c) {
                seen.append(c.fCaption);
                return true;
            },
            t.a->fRuntimeId, t.bookB, true);
        QVERIFY(seen.isEmpty());
    }

    void renewAllIdsKeepsInnerLinks() {
        TGroup folder, sub;
        TConnection c;
        folder.fRuntimeParentId = "{outside}";
        folder.fParentGroupId = "{outside-stored}";
        sub.fRuntimeParentId = folder.fRuntimeId;
        sub.fParentGroupId = folder.fInternalId;
        c.fRuntimeParentId = sub.fRuntimeId;
        c.fParentGroupId = sub.fInternalId;
        const QString oldFolder = folder.fRuntimeId, oldConn = c.fRuntimeId, oldConnStored = c.fInternalId;
        QList<TGroup *> groups{&folder, &sub};
        QList<TConnection *> connections{&c};
        TConnectionManager::renewAllIds(&connections, &groups);
        QVERIFY(folder.fRuntimeId != oldFolder && folder.fInternalId != folder.fRuntimeId);
        QVERIFY(c.fRuntimeId != oldConn && c.fInternalId != oldConnStored);
        QCOMPARE(sub.fParentGroupId, folder.fInternalId);
        QCOMPARE(sub.fRuntimeParentId, folder.fRuntimeId);
        QCOMPARE(c.fParentGroupId, sub.fInternalId);
        QCOMPARE(c.fRuntimeParentId, sub.fRuntimeId);
        QCOMPARE(folder.fRuntimeParentId, QString("{outside}"));
        QCOMPARE(folder.fParentGroupId, QString("{outside-stored}"));
    }

    void rootsFollowActiveBooks() {
        TConnectionManager m;
        TAddressBookList list;
        for (const char *id : {"B", "C"}) {
            auto *b = new TAddressBook;
            b->fId = id;
            b->fActive = QByteArray(id) == "C";
            list.fBooks.append(b);
        }
        auto *blank = new TAddressBook;
        blank->fId = "  ";
        blank->fActive = true;
        list.fBooks.append(blank);
        m.setAddressBookList(list);
        m.fillRoots();
        const QList<TGroup *> roots = m.getRoots();
        QCOMPARE(roots.size(), 2);
        QCOMPARE(roots.at(0)->fAbId, TAddressBook::GeneralAddressBookId);
        QCOMPARE(roots.at(0)->fPosition, 1);
        QCOMPARE(roots.at(1)->fRuntimeId, QString("C"));
        QCOMPARE(roots.at(1)->fPosition, 3);
        QCOMPARE(roots.at(1)->fKind, int(TGroup::KindRoot));
        QVERIFY(roots.at(1)->fInternalId.isEmpty());

        // A rebuild keeps the root of a book that stays (the trees' rows point at it), with its
        // book's caption and position; the root of a book that went is gone.
        m.addressBookList().fBooks.at(1)->fActive = true; // B, now before C
        m.addressBookList().fBooks.at(2)->fCaption = QStringLiteral("Renamed");
        m.fillRoots();
        const QList<TGroup *> again = m.getRoots();
        QCOMPARE(again.size(), 3);
        QCOMPARE(again.at(0), roots.at(0));
        QCOMPARE(again.at(1)->fRuntimeId, QString("B"));
        QCOMPARE(again.at(2), roots.at(1));
        QCOMPARE(again.at(2)->fCaption, QStringLiteral("Renamed"));
        QCOMPARE(again.at(2)->fPosition, 3);
        m.addressBookList().fBooks.at(2)->fActive = false;
        m.fillRoots();
        QCOMPARE(m.getRoots(), (QList<TGroup *>{again.at(0), again.at(1)}));
    }

    // Trees can arrive broken (files, sync servers): a folder that is its own parent and two
    // folders that are each other's parent. Every walk must end.
    void walksTerminateOnBrokenTrees() {
        TManagerFixture f;
        TGroup *self = f.folder(f.general, nullptr, "self");
        self->fRuntimeParentId = self->fRuntimeId;
        TGroup *x = f.folder(f.general, nullptr, "x");
        TGroup *y = f.folder(f.general, x, "y");
        x->fRuntimeParentId = y->fRuntimeId;
        f.conn(f.general, self, "in-self");
        f.conn(f.general, y, "in-y");
        for (TGroup *g : {self, x, y}) {
            const QString id = g->fRuntimeId;
            QVERIFY(f.m.getGroupList(id, true).size() <= 3);
            QVERIFY(f.m.getConnectionList(id, true).size() <= 2);
            QVERIFY(!f.m.isChildGroupOfParent(id, "{nowhere}"));
            f.m.hasGroupReadOnlyObjects(id);
            int visits = 0;
            f.m.enumGroups([&](TGroup &, int) { return ++visits < 100; }, id, QString(), true);
            QVERIFY(visits < 10);
            visits = 0;
            f.m.enumConnections([&](TConnection &) { return ++visits < 100; }, id, QString(), true);
            QVERIFY(visits < 10);
        }
        QVERIFY(f.m.isChildGroupOfParent(x->fRuntimeId, y->fRuntimeId));
        QVERIFY(!f.m.isChildConnectionOfParent(
            f.m.getConnectionList(y->fRuntimeId, false).first()->fRuntimeId, "{nowhere}"));
        QVERIFY(f.m.deleteGroup(x->fRuntimeId));
        QVERIFY(!f.m.getGroupById(y->fRuntimeId, false));

        // Rebuilding runtime parents from stored ones over a loop of stored parents ends too.
        QList<TGroup *> groups;
        QList<TConnection *> connections;
        TGroup p, q;
        p.fParentGroupId = q.fInternalId;
        q.fParentGroupId = p.fInternalId;
        TGroup top;
        TGroup child;
        child.fParentGroupId = top.fInternalId;
        groups << &p << &q << &top << &child;
        f.m.correctGroupsHierarchy(QString(), "book", connections, groups);
        QCOMPARE(top.fRuntimeParentId, QString("book"));
        QCOMPARE(child.fRuntimeParentId, top.fRuntimeId);
    }

    // A stored key changed outside the manager, on any thread, marks its record's book; also
    // while a save of the book runs, whose good write then leaves the book marked for the
    // next. A record that left the store, or a value that did not change, marks nothing.
    void changesOutsideTheManagerMarkTheirBook() {
        TManagerFixture f;
        TConnection *c = f.conn(f.bookB, nullptr, "c");
        TConnection *gone = f.conn(f.general, nullptr, "gone");
        auto saveAll = [&f] {
            QList<TConnectionManager::TBookFile> listed;
            QVERIFY(f.m.changedBooks(listed, false));
            for (const TConnectionManager::TBookFile &book : qAsConst(listed))
                f.m.markBookSaved(book);
        };
        saveAll();
        QVERIFY(!f.m.isBookChanged(f.bookB));

        std::thread([c] { c->setCertificate("pinned"); }).join();
        QVERIFY(f.m.isBookChanged(f.bookB));
        QVERIFY(!f.m.isBookChanged(f.general));

        QList<TConnectionManager::TBookFile> listed;
        QVERIFY(f.m.changedBooks(listed, false));
        QCOMPARE(listed.size(), 1);
        std::thread([c] { c->setMac("02-00-00-00-00-02"); }).join(); // while that save runs
        f.m.markBookSaved(listed.first());
        QVERIFY(f.m.isBookChanged(f.bookB));
        listed.clear();
        QVERIFY(f.m.changedBooks(listed, false));
        QCOMPARE(listed.size(), 1);
        f.m.markBookSaved(listed.first());
        QVERIFY(!f.m.isBookChanged(f.bookB));

        c->setCertificate("pinned");
        QVERIFY(!f.m.isBookChanged(f.bookB));
        QVERIFY(f.m.deleteConnection(gone->fRuntimeId)); // kept alive in the removed queue
        saveAll();
        gone->setCertificate("late");
        QVERIFY(!f.m.isBookChanged(f.general));
    }
};

QTEST_GUILESS_MAIN(TestConnectionManagerStore)
#include "tst_connectionmanager_store.moc"
