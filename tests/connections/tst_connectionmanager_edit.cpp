// labels: unit
#include <QtTest>

#include "connectionmanagerfixture.h"
#include "connections/records/abfragment.h"

// Editing: add, delete, the removed queue, fragments, move and copy.
class TestConnectionManagerEdit : public QObject {
    Q_OBJECT

    // Records what editing tells the sync side; books listed in `connected` are online.
    struct FakeSync : TConnectionManagerSync {
        // The set isBookConnected answers from; left empty, every book counts as offline, which is
        // how the rows of syncedBooks with online false are built.
        QSet<QString> connected;
        // One line per call to the sync side, in call order, as "verb book connections/groups";
        // syncedBooks joins them with commas and compares the whole string with its expected call.
        QStringList calls;
        bool isBookConnected(const QString &id) override { return connected.contains(id); }
        // Records how many connections and folders a book is sent; a folder moved into an online
        // synced book from one that isn't synced shows up here as "add B 2/3", the folder with all
        // it holds.
        bool postAddEditEntities(const QString &id, const QList<TConnection *> &c,
                                 const QList<TGroup *> &g) override {
            // Counts only, not captions or ids, so a row can tell the whole subtree (2/3) from the
            // dragged folder alone (0/1).
            calls << QString("add %1 %2/%3").arg(id).arg(c.size()).arg(g.size());
            return true;
        }
        // Gets the stored ids of what leaves a synced book; syncedBooks expects "delete general
        // 0/1" when only the source is synced, one folder and no connections.
        bool postDeleteEntities(const QString &id, const QStringList &c, const QStringList &g) override {
            calls << QString("delete %1 %2/%3").arg(id).arg(c.size()).arg(g.size());
            return true;
        }
        bool postMoveEntities(const QString &from, const QString &to, const QString &, const QStringList &c,
                              const QStringList &g) override {
            // Both books synced and online give one move of the dragged folder alone, "move
            // general>B 0/1", with neither a delete nor an add.
            calls << QString("move %1>%2 %3/%4").arg(from, to).arg(c.size()).arg(g.size());
            return true;
        }
    };

    // general: "Office" (connection), "A" > "A1" > "A11" with "a1" in A1 and "a11" in A11,
    // "T" (target folder) holding "Office" and "Office (1)". Book B: folder "BT".
    struct Tree : TManagerFixture {
        // Pointers into the store set up by the constructor, kept so tests can name objects; the
        // two connections put in T are not kept, only their captions matter.
        TGroup *a, *a1, *a11, *t, *bt;
        TConnection *office, *ca1, *ca11;
        Tree() {
            // "Office" sits at the top of the built-in book; a copy into T, which already holds
            // "Office" and "Office (1)", has to become "Office (2)".
            office = conn(general, nullptr, "Office");
            a = folder(general, nullptr, "A");
            a1 = folder(general, a, "A1");
            a11 = folder(general, a1, "A11");
            ca1 = conn(general, a1, "a1");
            ca11 = conn(general, a11, "a11");
            t = folder(general, nullptr, "T");
            conn(general, t, "Office");
            conn(general, t, "Office (1)");
            // The only folder of the second book: the target of every move or copy across books.
            bt = folder(bookB, nullptr, "BT");
        }
        // Every live object's ids, parents, book, caption and root mark.
        QStringList snapshot() {
            // Fields are joined per object in store order, connections then folders, so two
            // snapshots are equal only when the same objects keep the same ids, parents, book,
            // caption and root mark in the same order.
            QStringList s;
            for (TConnection *c : m.connections())
                s << c->fRuntimeId + c->fInternalId + c->fRuntimeParentId + c->fParentGroupId + c->fAbId +
                         c->fCaption + (c->fFragmentRoot ? "R" : "-");
            for (TGroup *g : m.groups())
                s << g->fRuntimeId + g->fInternalId + g->fRuntimeParentId + g->fParentGroupId + g->fAbId +
                         g->fCaption + (g->fFragmentRoot ? "R" : "-");
            return s;
        }
        // What a drop carries: the dragged selection, written out and read back (owning).
        QByteArray dragBytes(const QList<TConnection *> &connections, const QList<TGroup *> &groups) {
            // false lists the live objects themselves; the bytes below are what a drop carries
            // instead.
            TAbFragment fragment;
            m.fillFragment(connections, groups, fragment, false);
            QByteArray bytes;
            fragment.serialize(bytes);
            // Clears the fragment-root marks before returning, since snapshot counts them and a
            // later comparison would otherwise see a change no move made.
            m.resetFragmentRoot();
            return bytes;
        }
    };

    // Ownership is set before reading, so the fragment holds its own records read back from the
    // bytes, not the store's live objects; copy accepts these and refuses live ones.
    static void readDrop(TAbFragment &fragment, const QByteArray &bytes) {
        fragment.fOwnsItems = true;
        fragment.unSerialize(bytes);
    }

private slots:
    // A record is refused when the same object or another with its runtime id is already stored,
    // and a folder of root kind is never added; the store keeps one connection.
    void addConnectionOnce() {
        TManagerFixture f;
        auto *c = new TConnection;
        c->fAbId = f.general;
        QVERIFY(f.m.addConnection(*c));
        QVERIFY(!f.m.addConnection(*c));
        TConnection sameId;
        sameId.fRuntimeId = c->fRuntimeId;
        QVERIFY(!f.m.addConnection(sameId));
        QCOMPARE(f.m.connections().size(), 1);
        TGroup root;
        root.fKind = TGroup::KindRoot;
        QVERIFY(!f.m.addGroup(root));
    }

    // Removed objects stay alive in the queue: a thread may still hold them.
    void deleteGroupRemovesSubtreeIntoQueue() {
        // Deleting A takes the whole subtree: A1, A11 and the connections inside them go to the
        // queue and out of lookups, while the objects stay readable.
        Tree t;
        QVERIFY(t.m.deleteGroup(t.a->fRuntimeId));
        for (TMyXmlBase *o : QList<TMyXmlBase *>{t.a, t.a1, t.a11, t.ca1, t.ca11})
            QVERIFY(t.m.removedQueue().contains(o));
        QVERIFY(!t.m.getGroupById(t.a1->fRuntimeId, true));
        QVERIFY(!t.m.getConnectionById(t.ca11->fRuntimeId));
        QCOMPARE(t.ca11->fCaption, QString("a11")); // still a valid object
        // A second delete of the same id, a blank id and the up item are all refused.
        QVERIFY(!t.m.deleteGroup(t.a->fRuntimeId));
        QVERIFY(!t.m.deleteGroup("  "));
        QVERIFY(!t.m.deleteGroup(t.m.upItem().fRuntimeId));

        QVERIFY(t.m.deleteConnection(t.office->fRuntimeId));
        QVERIFY(!t.m.deleteConnection(t.office->fRuntimeId));
        QVERIFY(t.m.removedQueue().contains(t.office));

        // A book root keeps its place; its items go.
        QVERIFY(t.m.deleteGroup(t.bookB));
        QVERIFY(t.m.getRootByAddressBookId(t.bookB));
        QVERIFY(t.m.getGroupList(t.bookB, true).isEmpty());
    }

    // The queue keeps at most 1000 objects, freeing the oldest when a new one arrives.
    void removedQueueKeepsTheNewest1000() {
        bool firstDeleted = false, secondDeleted = false;
        TConnectionManager m;
        m.addToRemoved(*new TTrackedConnection(&firstDeleted));
        m.addToRemoved(*new TTrackedConnection(&secondDeleted));
        // Two tracked records plus 998 plain ones fill the queue to exactly 1000.
        for (int i = 0; i < 998; ++i)
            m.addToRemoved(*new TConnection);
        QCOMPARE(m.removedQueue().size(), 1000);
        // Queueing an object already in the queue adds nothing, so the oldest survives; the next
        // new object then frees only the first record, not the second.
        m.addToRemoved(*m.removedQueue().last()); // already queued: nothing happens
        QVERIFY(!firstDeleted);
        m.addToRemoved(*new TConnection);
        QVERIFY(firstDeleted);
        QVERIFY(!secondDeleted);
        QCOMPARE(m.removedQueue().size(), 1000);
    }

    // A record a thread may still use leaves the store (deleted, or the store cleared for a
    // reload) and then more than the queue's bound of other objects follow it: it stays alive
    // until nothing uses it, and is freed by the next removal after that.
    void recordsInUseOutliveTheQueueBound_data() {
        QTest::addColumn<QString>("use");
        QTest::addColumn<bool>("clearStore");
        QTest::newRow("logged on, store cleared") << "logged on" << true;
        QTest::newRow("logged on, deleted") << "logged on" << false;
        QTest::newRow("logging in, store cleared") << "logging in" << true;
        QTest::newRow("held, store cleared") << "held" << true;
        QTest::newRow("held, deleted") << "held" << false;
        QTest::newRow("held twice, deleted") << "held twice" << false;
    }
    // Each row makes the record in use one way (logged on, logging in, held once or twice), then
    // removes it either by deleting it or by clearing the store.
    void recordsInUseOutliveTheQueueBound() {
        QFETCH(QString, use);
        QFETCH(bool, clearStore);
        bool deleted = false;
        TManagerFixture f;
        auto *record = new TTrackedConnection(&deleted);
        record->fAbId = f.general;
        QVERIFY(f.m.addConnection(*record));
        const QString id = record->fRuntimeId;
        // Default holds hold nothing; hold.get() returns null for the rows that don't take one.
        TConnectionHold hold, second;
        if (use == "logged on")
            record->fLoggedOn = true;
        else if (use == "logging in")
            record->fLoginInProgress = true;
        else
            hold = f.m.holdConnectionById(id);
        if (use == "held twice")
            second = f.m.holdConnectionById(id);
        QCOMPARE(hold.get(), use.startsWith("held") ? static_cast<TConnection *>(record) : nullptr);

        if (clearStore)
            f.m.clearLists();
        else
            QVERIFY(f.m.deleteConnection(id));
        // Twice the bound of new objects pushes the queue well past its limit; the record in use
        // must still be kept and the queue must still end at the bound.
        for (int i = 0; i < 2 * TConnectionManager::MaxRemovedObjects; ++i)
            f.m.addToRemoved(*new TConnection);
        QVERIFY(!deleted);
        QVERIFY(f.m.removedQueue().contains(record));
        QCOMPARE(f.m.removedQueue().size(), TConnectionManager::MaxRemovedObjects);
        // Once out of the store the record can't be held again, though a hold taken earlier keeps
        // it.
        QVERIFY(!f.m.holdConnectionById(id)); // only records of the store can be held

        record->fLoggedOn = false;
        record->fLoginInProgress = false;
        hold.release();
        // With the first hold released and both flags cleared, the next removal frees the record
        // unless a second hold still exists; "held twice" is only freed after that hold is reset
        // too.
        f.m.addToRemoved(*new TConnection);
        QCOMPARE(deleted, use != "held twice");
        second = TConnectionHold();
        f.m.addToRemoved(*new TConnection);
        QVERIFY(deleted);
        QCOMPARE(f.m.removedQueue().size(), TConnectionManager::MaxRemovedObjects);
    }

    // Replacing a whole book sends thousands of records through the queue at once; those in
    // use survive, the bound holds for the rest, and a record nobody uses is freed soon after
    // the store is cleared, without going through the queue.
    void queueHoldsUnderAWholeBook() {
        // Declared before the fixture so it is destroyed after the manager, whose destruction
        // frees records that write into these flags.
        QVector<bool> deleted(5000, false); // outlives the manager, which frees what it holds
        TManagerFixture f;
        QList<TConnection *> records;
        for (int i = 0; i < deleted.size(); ++i) {
            auto *c = new TTrackedConnection(&deleted[i]);
            c->fAbId = f.general;
            // Records 0, 1000, 2000, 3000 and 4000 are logged on; with record 2500 held below, six
            // records are in use.
            c->fLoggedOn = i % 1000 == 0;
            QVERIFY(f.m.addConnection(*c));
            records.append(c);
        }
        const TConnectionHold hold = f.m.holdConnectionById(records.at(2500)->fRuntimeId);
        for (TConnection *c : records)
            QVERIFY(f.m.deleteConnection(c->fRuntimeId));
        // Six in use, then the newest of the others up to the bound.
        const int keptFrom = deleted.size() - (TConnectionManager::MaxRemovedObjects - 6);
        for (int i = 0; i < deleted.size(); ++i) {
            const bool inUse = i % 1000 == 0 || i == 2500;
            QVERIFY2(deleted.at(i) == (!inUse && i < keptFrom), qPrintable(QString::number(i)));
        }
        QCOMPARE(f.m.removedQueue().size(), TConnectionManager::MaxRemovedObjects);

        // Added after the queue is full, so its freeing can only come from clearing the store, not
        // from eviction.
        bool unusedDeleted = false; // the store is cleared before this goes
        auto *unused = new TTrackedConnection(&unusedDeleted);
        unused->fAbId = f.general;
        QVERIFY(f.m.addConnection(*unused));
        f.m.clearLists();
        // Clearing the store doesn't queue a record nobody uses; it is freed later, once the event
        // loop runs.
        QVERIFY(!f.m.removedQueue().contains(unused));
        // Freed between the window's events (a large store takes a while to free).
        QTRY_VERIFY(unusedDeleted);
    }

    void fillFragmentListsRootsFirst() {
        Tree t;
        TAbFragment fragment;
        // Selecting A1 along with its parent A makes only A a root, and a1 comes in through A1
        // though it wasn't selected; roots come first in each list, then the rest in tree order.
        t.m.fillFragment({t.ca11, t.office}, {t.a, t.a1}, fragment, false);
        QCOMPARE(captionsOf(fragment.getRootConnections()), QStringList({"Office"}));
        QCOMPARE(captionsOf(fragment.getRootGroups()), QStringList({"A"}));
        QCOMPARE(captionsOf(fragment.fConnections), QStringList({"Office", "a1", "a11"}));
        QCOMPARE(captionsOf(fragment.fGroups), QStringList({"A", "A1", "A11"}));
        QVERIFY(!fragment.fOwnsItems);
        QVERIFY(!t.ca11->fFragmentRoot);
    }

    void moveRefusalsChangeNothing_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("where");
        QTest::newRow("folder onto itself") << "A"
                                            << "A";
        QTest::newRow("folder below itself") << "A"
                                             << "A11";
        QTest::newRow("read-only target") << "Office"
                                          << "read-only T";
        QTest::newRow("read-only item") << "read-only a1"
                                        << "T";
        QTest::newRow("folder with read-only item") << "A with read-only a11"
                                                    << "T";
        QTest::newRow("item not in the store") << "unknown"
                                               << "T";
        QTest::newRow("no such target") << "Office"
                                        << "nowhere";
        QTest::newRow("up item") << "Office"
                                 << "up";
        QTest::newRow("target of another book") << "Office"
                                                << "T in B";
    }
    // Each row is refused by both move calls, with the store snapshot and the result fragment left
    // as before.
    void moveRefusalsChangeNothing() {
        QFETCH(QString, what);
        QFETCH(QString, where);
        Tree t;
        TAbFragment fragment;
        if (what == "A" || what == "A with read-only a11")
            t.m.fillFragment({}, {t.a}, fragment, false);
        else if (what == "read-only a1")
            t.m.fillFragment({t.ca1}, {}, fragment, false);
        else // a copy for "unknown": renaming a live item would move it, not lose it
            t.m.fillFragment({t.office}, {}, fragment, what == "unknown");
        if (what == "unknown")
            fragment.fConnections.first()->fInternalId = "{not-there}";
        t.ca1->fReadOnly = what == "read-only a1";
        t.ca11->fReadOnly = what == "A with read-only a11";
        t.t->fReadOnly = where == "read-only T";
        // Rows other than "A", "A11" and "up" target T; "nowhere" then replaces it with an id the
        // store doesn't have.
        QString target = where == "A"     ? t.a->fRuntimeId
                         : where == "A11" ? t.a11->fRuntimeId
                         : where == "up"  ? t.m.upItem().fRuntimeId
                                          : t.t->fRuntimeId;
        if (where == "nowhere")
            target = "{nowhere}";
        // "T in B" passes T's id with the second book, a target that isn't in the named book.
        const QString targetBook = where == "T in B" ? t.bookB : t.general;

        const QStringList before = t.snapshot();
        TAbFragment result;
        QVERIFY(!t.m.moveObjects(fragment, target, targetBook, result, true));
        QCOMPARE(t.snapshot(), before);
        QVERIFY(result.fConnections.isEmpty() && result.fGroups.isEmpty());
        // moveObjectsEx takes no book argument, so the cross-book mismatch can only be tried
        // through moveObjects.
        if (where != "T in B") {
            QVERIFY(!t.m.moveObjectsEx(fragment, target));
            QCOMPARE(t.snapshot(), before);
        }
    }

    void moveFolderAcrossBooks() {
        Tree t;
        TAbFragment drop;
        readDrop(drop, t.dragBytes({}, {t.a}));
        drop.syncIdsWithLists(t.m.connections(), t.m.groups());
        const QString storedA1 = t.a1->fInternalId;
        // Moving A into BT changes the book of A and everything inside it, sets both its runtime
        // and stored parent to BT, and leaves the links inside the subtree unchanged.
        QVERIFY(t.m.moveObjectsEx(drop, t.bt->fRuntimeId));

        QCOMPARE(t.a->fRuntimeParentId, t.bt->fRuntimeId);
        QCOMPARE(t.a->fParentGroupId, t.bt->fInternalId);
        for (TGroup *g : {t.a, t.a1, t.a11})
            QCOMPARE(g->fAbId, t.bookB);
        for (TConnection *c : {t.ca1, t.ca11})
            QCOMPARE(c->fAbId, t.bookB);
        // Stored-id lookup now finds A1 under the second book and no longer under the built-in
        // one.
        QCOMPARE(t.m.getXmlGroupById(storedA1, t.bookB, false), t.a1);
        QVERIFY(!t.m.getXmlGroupById(storedA1, t.general, false));
        QCOMPARE(captionsOf(t.m.getConnectionList(t.bookB, true)), QStringList({"a1", "a11"}));
        QCOMPARE(t.a1->fRuntimeParentId, t.a->fRuntimeId); // the inside stays as it was

        // Back to the top of the built-in book (its root): stored parent empty.
        TAbFragment back;
        readDrop(back, t.dragBytes({t.ca11}, {}));
        // Moving to the built-in book's own id puts the connection at its top, which leaves the
        // stored parent empty.
        QVERIFY(t.m.moveObjectsEx(back, t.general));
        QCOMPARE(t.ca11->fRuntimeParentId, t.general);
        QVERIFY(t.ca11->fParentGroupId.isEmpty());
        QCOMPARE(t.ca11->fAbId, t.general);
    }

    void copyFolderAcrossBooks() {
        Tree t;
        const QStringList before = t.snapshot();
        TAbFragment drop;
        readDrop(drop, t.dragBytes({}, {t.a}));
        QVERIFY(t.m.copyObjectsEx(drop, t.bt->fRuntimeId));
        // Five folders before (A, A1, A11, T, BT) plus three copies of the A subtree.
        QCOMPARE(t.m.groups().size(), 5 + 3);

        const QList<TGroup *> copied = t.m.getGroupList(t.bt->fRuntimeId, true);
        QCOMPARE(captionsOf(copied), QStringList({"A", "A1", "A11"}));
        for (TGroup *g : copied) {
            QCOMPARE(g->fAbId, t.bookB);
            QVERIFY(g != t.a && g != t.a1 && g != t.a11);
            QCOMPARE(t.m.getXmlGroupById(g->fInternalId, t.bookB, false), g);
        }
        // Copies get fresh stored ids, and their stored parents point to the copied folders, not
        // to the originals.
        QVERIFY(copied.at(0)->fInternalId != t.a->fInternalId);
        QCOMPARE(copied.at(1)->fParentGroupId, copied.at(0)->fInternalId);
        const QList<TConnection *> copiedConnections = t.m.getConnectionList(t.bt->fRuntimeId, true);
        QCOMPARE(captionsOf(copiedConnections), QStringList({"a1", "a11"}));
        for (TConnection *c : copiedConnections)
            QCOMPARE(c->fAbId, t.bookB);
        // The originals are untouched.
        const QStringList after = t.snapshot();
        for (const QString &item : before)
            QVERIFY(after.contains(item));
        // The store owns the copies: the dropped fragment no longer lists them.
        QVERIFY(drop.fConnections.isEmpty() && drop.fGroups.isEmpty());
    }

    void copyGivesUniqueCaptions() {
        Tree t;
        TAbFragment drop;
        readDrop(drop, t.dragBytes({t.office}, {}));
        // T already has "Office" and "Office (1)", so the first copy is named "Office (2)" and the
        // second "Office (3)".
        QVERIFY(t.m.copyObjectsEx(drop, t.t->fRuntimeId));
        TAbFragment again;
        readDrop(again, t.dragBytes({t.office}, {}));
        QVERIFY(t.m.copyObjects(again, t.t->fRuntimeId, t.general, true));
        QCOMPARE(captionsOf(t.m.getConnectionList(t.t->fRuntimeId, false)),
                 QStringList({"Office", "Office (1)", "Office (2)", "Office (3)"}));
        // A folder copied next to itself.
        TAbFragment folder;
        readDrop(folder, t.dragBytes({}, {t.t}));
        QVERIFY(t.m.copyObjectsEx(folder, t.general));
        // Listing non-recursively shows only the top folders of the built-in book: BT belongs to
        // the second book and A1 sits under A.
        QCOMPARE(captionsOf(t.m.getGroupList(t.general, false)), QStringList({"A", "T", "T (1)"}));
    }

    // Copying live objects would change ids under everybody who holds them.
    void copyRefusesLiveObjects() {
        // A fragment filled with false lists store objects themselves; copy refuses it and the
        // snapshot stays as it was.
        Tree t;
        TAbFragment live;
        t.m.fillFragment({t.office}, {}, live, false);
        const QStringList before = t.snapshot();
        QVERIFY(!t.m.copyObjects(live, t.t->fRuntimeId, t.general, true));
        QCOMPARE(t.snapshot(), before);
    }

    void syncedBooks_data() {
        QTest::addColumn<bool>("sourceSync");
        QTest::addColumn<bool>("targetSync");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QString>("call");
        // Rows: a synced book that is offline blocks the move with no call; when online, both
        // synced gives one move, a synced target only an add and a synced source only a delete;
        // unsynced books move with no call.
        QTest::newRow("source offline") << true << false << false << false << "";
        QTest::newRow("target offline") << false << true << false << false << "";
        QTest::newRow("both online") << true << true << true << true << "move general>B 0/1";
        QTest::newRow("target online") << false << true << true << true << "add B 2/3";
        QTest::newRow("source online") << true << false << true << true << "delete general 0/1";
        QTest::newRow("neither") << false << false << false << true << "";
    }
    void syncedBooks() {
        QFETCH(bool, sourceSync);
        QFETCH(bool, targetSync);
        QFETCH(bool, online);
        QFETCH(bool, moves);
        QFETCH(QString, call);
        Tree t;
        FakeSync sync;
        t.m.setSyncBridge(&sync);
        t.m.getAddressBookById(t.general)->fEnableOnlineSync = sourceSync;
        t.m.getAddressBookById(t.bookB)->fEnableOnlineSync = targetSync;
        if (online)
            sync.connected = {t.general, t.bookB};
        const QStringList before = t.snapshot();
        TAbFragment drop;
        readDrop(drop, t.dragBytes({}, {t.a}));
        QCOMPARE(t.m.moveObjectsEx(drop, t.bt->fRuntimeId), moves);
        QCOMPARE(t.a->fAbId, moves ? t.bookB : t.general);
        if (!moves)
            QCOMPARE(t.snapshot(), before);
        QCOMPARE(sync.calls.join(","), call);
        // The bridge is cleared before sync, declared after t and so destroyed first, goes out of
        // scope, so the manager doesn't keep a pointer to it.
        t.m.setSyncBridge(nullptr);
    }
};

// The guiless main still gives the core application's event loop, which QTRY_VERIFY runs while
// waiting for the cleared store's records to be freed.
QTEST_GUILESS_MAIN(TestConnectionManagerEdit)
#include "tst_connectionmanager_edit.moc"
