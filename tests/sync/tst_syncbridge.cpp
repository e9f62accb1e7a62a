// labels: unit
// The connection manager's sync bridge without a network: whether a book is connected, what
// the posts queue for its server, content replacement, content requests and the skip list.
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "syncfixture.h"

#include <QtTest>

namespace {

// The record is signed in on a running link and lists the books; the manager knows them
// as online.
void connectBooks(TSyncFixture &f, const QStringList &ids) {
    // connectBooks sets the sign-in and the running link before it lists any book. A book it lists
    // is still connected only when the manager's own flags for that book allow it, as the rows in
    // decidesWhetherBookIsConnected check.
    f.record->fAuthorized = true;
    f.record->linkUp();
    for (const QString &id : ids) {
        auto *listed = new TMyABEntity;
        listed->fId = id;
        f.record->fABList.fAddressBooks.append(listed);
        // A book the test already added with addSyncBook is reused, so the caller's pointer to it
        // stays valid. A new sync book is made only for an id the manager does not know.
        TAddressBook *book = f.manager.getAddressBookById(id);
        if (!book)
            book = f.addSyncBook(id);
        // fOnline is forced to true on every call, even for a book the test set offline before.
        // Tests that need it offline set fOnline after this call.
        book->fOnline = true;
    }
}

// The messages the record queued are moved out of it, and the tests free them with qDeleteAll. A
// later call sees only what was queued after this one.
QList<TMyMessage *> takeSent(TSyncServerConnect &record) {
    return record.tryTakeOutput();
}

// Appends an item entity of the book's kind T (connection or folder) to the list.
template <class T>
T *entity(TMyABEntity &book, QList<T *> &list, const QString &id, const QString &parent,
          const QString &caption = QString()) {
    // The new entity goes into the list it is appended to. An empty caption falls back to the id,
    // so groupEntity(content, "ga", "gb") gets the caption "ga".
    auto *e = new T;
    e->fId = id;
    e->fParentId = parent;
    e->fCaption = caption.isEmpty() ? id : caption;
    // fAbId is copied from the book entity, so each item is built for the content it will be
    // passed in.
    e->fAbId = book.fId;
    list.append(e);
    return e;
}

TMyABGroupEntity *groupEntity(TMyABEntity &book, const QString &id, const QString &parent,
                              const QString &caption = QString()) {
    return entity(book, book.fGroups, id, parent, caption);
}

TMyABConnectionEntity *connectionEntity(TMyABEntity &book, const QString &id, const QString &parent,
                                        const QString &caption = QString()) {
    return entity(book, book.fConnections, id, parent, caption);
}

// The lookup is by the server-side id within one book. The same id in another book finds a
// different object, as the general-book copy of c-kept shows.
TConnection *storedConnection(TConnectionManager &m, const QString &book, const QString &id) {
    return m.getXmlConnectionById(id, book);
}

} // namespace

class TestSyncBridge : public QObject {
    Q_OBJECT

private slots:
    // Each row turns off one condition of the all-well row, and connected is true only in that
    // row. onlineAfter shows that the check clears fOnline only when the sign-in is gone; the
    // offline row just keeps the false it was given.
    void decidesWhetherBookIsConnected_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("onlineAfter");
        QTest::newRow("all well") << true << true << true << true << true << true << true;
        QTest::newRow("inactive") << false << true << true << true << true << false << true;
        QTest::newRow("not synchronised") << true << false << true << true << true << false << true;
        QTest::newRow("offline") << true << true << false << true << true << false << false;
        QTest::newRow("not listed by its server") << true << true << true << false << true << false << true;
        QTest::newRow("sign-in gone") << true << true << true << true << false << false << false;
    }
    void decidesWhetherBookIsConnected() {
        QFETCH(bool, active);
        QFETCH(bool, sync);
        QFETCH(bool, online);
        QFETCH(bool, listed);
        QFETCH(bool, signedIn);
        QFETCH(bool, connected);
        QFETCH(bool, onlineAfter);
        TSyncFixture f;
        TAddressBook *book = f.addSyncBook(QStringLiteral("b1"));
        // The unlisted row skips connectBooks, so the record is not linked up and does not list
        // b1. fAuthorized is still set from signedIn below.
        if (listed)
            connectBooks(f, {QStringLiteral("b1")});
        // These flags are set after connectBooks because connectBooks forces fOnline to true.
        book->fActive = active;
        book->fEnableOnlineSync = sync;
        book->fOnline = online;
        f.record->fAuthorized = signedIn;
        QCOMPARE(f.manager.isBookConnected(QStringLiteral("b1")), connected);
        QCOMPARE(book->fOnline, onlineAfter);
        // An id the manager has no book for is never connected, whatever state the record is in.
        QVERIFY(!f.manager.isBookConnected(QStringLiteral("unknown")));
    }

    void postsOnlyForConnectedBooks() {
        TSyncFixture f;
        f.addSyncBook(QStringLiteral("b1"));
        TConnection c;
        // Before connectBooks the book exists, but its record is neither signed in nor listing it.
        // Both posts are refused and nothing is queued.
        QVERIFY(!f.manager.postAddEditConnection(QStringLiteral("b1"), c));
        QVERIFY(!f.manager.postDeleteEntities(QStringLiteral("b1"), {QStringLiteral("x")}, {}));
        QVERIFY(takeSent(*f.record).isEmpty());

        connectBooks(f, {QStringLiteral("b1")});
        // Nothing to send: 530 is refused, 540/550 succeed without a message.
        QVERIFY(!f.manager.postAddEditEntities(QStringLiteral("b1"), {}, {}));
        QVERIFY(f.manager.postDeleteEntities(QStringLiteral("b1"), {}, {}));
        QVERIFY(takeSent(*f.record).isEmpty());
    }

    void deletePostsConnectionsThenFolders() {
        TSyncFixture f;
        connectBooks(f, {QStringLiteral("b1")});
        // Connection ids and folder ids go out as two messages, connections first. The first
        // message carries the book id in fStringParam, and each carries its ids in fData as a
        // UTF-16 string list.
        QVERIFY(f.manager.postDeleteEntities(QStringLiteral("b1"), {QStringLiteral("c1"), QStringLiteral("c2")},
                                             {QStringLiteral("g1")}));
        const QList<TMyMessage *> sent = takeSent(*f.record);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0)->fCode, 540);
        QCOMPARE(sent.at(0)->fStringParam, QStringLiteral("b1"));
        QCOMPARE(TCommonUtils::parseStringListUtf16(sent.at(0)->fData),
                 (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        QCOMPARE(sent.at(1)->fCode, 550);
        QCOMPARE(TCommonUtils::parseStringListUtf16(sent.at(1)->fData), QStringList{QStringLiteral("g1")});
        qDeleteAll(sent);
    }

    void moveBetweenServersIsRefusedBeforeAnythingMoves() {
        TSyncFixture f;
        connectBooks(f, {QStringLiteral("b1")});
        // b2 lives on a second server record that is signed in, linked up and lists it. Both books
        // are therefore connected, and only the server boundary can cause the refusal.
        auto *other = new TSyncServerConnect;
        other->fAuthorized = true;
        other->linkUp();
        auto *listed = new TMyABEntity;
        listed->fId = QStringLiteral("b2");
        other->fABList.fAddressBooks.append(listed);
        f.context->appendServer(other);
        TAddressBook *b2 = f.addSyncBook(QStringLiteral("b2"));
        // fServerConnectId ties b2 to the second record that appendServer gave the context.
        b2->fServerConnectId = other->fId;
        b2->fOnline = true;
        QVERIFY(f.manager.isBookConnected(QStringLiteral("b2")));

        auto *c = new TConnection;
        c->fAbId = QStringLiteral("b1");
        c->fRuntimeParentId = QStringLiteral("b1");
        QVERIFY(f.manager.addConnection(*c));
        TAbFragment drop;
        f.dragAndDrop({c}, drop);
        // The move across servers is refused through both paths: moveObjectsEx leaves c's fAbId
        // unchanged, and postMoveEntities refuses too. Neither record has anything queued.
        QVERIFY(!f.manager.moveObjectsEx(drop, QStringLiteral("b2")));
        QCOMPARE(c->fAbId, QStringLiteral("b1"));
        QVERIFY(!f.manager.postMoveEntities(QStringLiteral("b1"), QStringLiteral("b2"), QString(), {c->fInternalId}, {}));
        QVERIFY(takeSent(*f.record).isEmpty());
        QVERIFY(takeSent(*other).isEmpty());
    }

    // Objects still on the server keep their runtime ids and state; the others leave the store
    // for the removed queue; new ones arrive; the tree follows the server's.
    void contentReplacesBookKeepingLiveObjects() {
        TSyncFixture f;
        connectBooks(f, {QStringLiteral("b1")});
        auto *kept = new TConnection;
        kept->fInternalId = QStringLiteral("c-kept");
        kept->fAbId = QStringLiteral("b1");
        kept->fRuntimeParentId = QStringLiteral("b1");
        // The login state and the session key handle are not part of the server's content. They
        // must survive the replacement, which is why they are checked afterwards.
        kept->fLoggedOn = true;
        kept->fSessionKeyHandle = 77;
        f.manager.addConnection(*kept);
        // dropped is missing from the content, so the sync must take it out of the store and put
        // it in the removed queue.
        auto *dropped = new TConnection;
        dropped->fInternalId = QStringLiteral("c-dropped");
        dropped->fAbId = QStringLiteral("b1");
        f.manager.addConnection(*dropped);
        auto *otherBook = new TConnection;
        // This object has the same internal id as kept but lives in the general book. Replacing
        // b1's content must leave it in place.
        otherBook->fInternalId = QStringLiteral("c-kept");
        otherBook->fAbId = TAddressBook::GeneralAddressBookId;
        f.manager.addConnection(*otherBook);
        // The runtime id is read before the sync so the test can show that the sync keeps it.
        const QString keptRuntime = kept->fRuntimeId;

        TMyABEntity content;
        content.fId = QStringLiteral("b1");
        // The read-only flag of the content is expected on the book's root, which the last check
        // reads.
        content.fReadOnly = true;
        groupEntity(content, QStringLiteral("g1"), QString(), QStringLiteral("Servers"));
        // c-kept is renamed and moved under g1. c-new has no parent, so it lands at the book's
        // root, whose runtime id is the book id "b1".
        connectionEntity(content, QStringLiteral("c-kept"), QStringLiteral("g1"), QStringLiteral("Renamed"));
        connectionEntity(content, QStringLiteral("c-new"), QString());
        f.manager.syncAddressBookContent(content);

        TConnection *now = storedConnection(f.manager, QStringLiteral("b1"), QStringLiteral("c-kept"));
        QCOMPARE(now, kept);
        QCOMPARE(now->fRuntimeId, keptRuntime);
        QVERIFY(now->fLoggedOn);
        QCOMPARE(now->fSessionKeyHandle, 77u);
        QCOMPARE(now->fCaption, QStringLiteral("Renamed"));
        TGroup *g1 = f.manager.getXmlGroupById(QStringLiteral("g1"), QStringLiteral("b1"), false);
        QVERIFY(g1);
        QCOMPARE(now->fRuntimeParentId, g1->fRuntimeId);
        QCOMPARE(g1->fRuntimeParentId, QStringLiteral("b1"));
        TConnection *fresh = storedConnection(f.manager, QStringLiteral("b1"), QStringLiteral("c-new"));
        QVERIFY(fresh && fresh->fRuntimeParentId == QStringLiteral("b1"));
        QVERIFY(!storedConnection(f.manager, QStringLiteral("b1"), QStringLiteral("c-dropped")));
        QVERIFY(f.manager.removedQueue().contains(dropped));
        QCOMPARE(storedConnection(f.manager, TAddressBook::GeneralAddressBookId, QStringLiteral("c-kept")), otherBook);
        QVERIFY(f.manager.getRootByAddressBookId(QStringLiteral("b1"))->fReadOnly);

        // A connection the server brought is the store's like any other: a certificate pinned
        // at its login marks its book for the next save.
        QList<TConnectionManager::TBookFile> listed;
        // Marking every changed book as saved clears the change the sync made. The next check then
        // sees only the effect of the certificate.
        f.manager.changedBooks(listed, false);
        for (const TConnectionManager::TBookFile &book : qAsConst(listed))
            f.manager.markBookSaved(book);
        QVERIFY(!f.manager.isBookChanged(QStringLiteral("b1")));
        // Pinning a certificate on a connection the server brought marks its book changed, as it
        // would for any other connection.
        fresh->setCertificate("pinned");
        QVERIFY(f.manager.isBookChanged(QStringLiteral("b1")));
    }

    // A server's content may repeat ids and loop its folders: every object is in the store once,
    // every folder stays reachable from the book's root.
    void contentWithDuplicatesAndLoopsStaysSound() {
        TSyncFixture f;
        connectBooks(f, {QStringLiteral("b1")});
        auto *old = new TConnection;
        old->fInternalId = QStringLiteral("dup");
        old->fAbId = QStringLiteral("b1");
        f.manager.addConnection(*old);

        TMyABEntity content;
        content.fId = QStringLiteral("b1");
        // ga and gb name each other as parent, a loop with no path to the book's root.
        groupEntity(content, QStringLiteral("ga"), QStringLiteral("gb"));
        groupEntity(content, QStringLiteral("gb"), QStringLiteral("ga"));
        // ga appears a second time, and the entry below has no id at all. Of these four folder
        // entries, only two folders end up in the store.
        groupEntity(content, QStringLiteral("ga"), QString(), QStringLiteral("second ga"));
        groupEntity(content, QString(), QString(), QStringLiteral("no id"));
        // dup appears twice. The first entry is matched to the store's old object, and the caption
        // "first" shows which entry won.
        connectionEntity(content, QStringLiteral("dup"), QStringLiteral("ga"), QStringLiteral("first"));
        connectionEntity(content, QStringLiteral("dup"), QString(), QStringLiteral("second"));
        // The parent "nowhere" is not in the content, so orphan falls back to the book's root.
        connectionEntity(content, QStringLiteral("orphan"), QStringLiteral("nowhere"));
        f.manager.syncAddressBookContent(content);

        QList<TConnection *> inBook;
        for (TConnection *c : f.manager.connections())
            if (c->fAbId == QStringLiteral("b1"))
                inBook << c;
        // Only old (reused for dup) and orphan are in b1, so the second dup entry added no object.
        QCOMPARE(inBook.size(), 2);
        QCOMPARE(inBook.first(), old);
        QCOMPARE(old->fCaption, QStringLiteral("first"));
        QCOMPARE(f.manager.getGroupList(QStringLiteral("b1"), true).size(), 2);
        QVERIFY(f.manager.getConnectionList(QStringLiteral("b1"), true).contains(old));
        TConnection *orphan = storedConnection(f.manager, QStringLiteral("b1"), QStringLiteral("orphan"));
        QCOMPARE(orphan->fRuntimeParentId, QStringLiteral("b1"));
        // old is reused, not replaced, so it never reaches the removed queue.
        QVERIFY(!f.manager.removedQueue().contains(old));
    }

    void asksServersForTheirActiveBooks() {
        TSyncFixture f;
        f.addSyncBook(QStringLiteral("b1"));
        f.addSyncBook(QStringLiteral("b2"));
        // off is inactive and must be left out of the request. b3 belongs to the second server.
        f.addSyncBook(QStringLiteral("off"))->fActive = false;
        auto *other = new TSyncServerConnect;
        f.context->appendServer(other);
        f.addSyncBook(QStringLiteral("b3"))->fServerConnectId = other->fId;

        // An empty server id asks every server. Each server gets one message listing only its own
        // active books.
        f.manager.updateSyncBooks(QString());
        QList<TMyMessage *> sent = takeSent(*f.record);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first()->fCode, 510);
        QCOMPARE(TCommonUtils::parseStringListUtf16(sent.first()->fData),
                 (QStringList{QStringLiteral("b1"), QStringLiteral("b2")}));
        qDeleteAll(sent);
        sent = takeSent(*other);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(TCommonUtils::parseStringListUtf16(sent.first()->fData), QStringList{QStringLiteral("b3")});
        qDeleteAll(sent);

        // A server id limits the request to that server, so the fixture's record gets nothing. The
        // other record's message is freed unchecked.
        f.manager.updateSyncBooks(other->fId);
        QVERIFY(takeSent(*f.record).isEmpty());
        qDeleteAll(takeSent(*other));
    }

    void keepsSkipListInOptions() {
        TSyncFixture f;
        // Adding "a" twice stores it once, and a blank id is ignored. Each stored id is preceded
        // by ';', giving ";a;b".
        TConnectionManager::addToSkipList(QStringLiteral("a"));
        TConnectionManager::addToSkipList(QStringLiteral("a"));
        TConnectionManager::addToSkipList(QStringLiteral("b"));
        TConnectionManager::addToSkipList(QStringLiteral("  "));
        QCOMPARE(f.options->fSkippedAbList, QStringLiteral(";a;b"));
        QVERIFY(f.options->fModified);
        QVERIFY(TConnectionManager::isInSkipList(QStringLiteral("a")));
        // The lookup is case-sensitive, and an empty id is never in the list.
        QVERIFY(!TConnectionManager::isInSkipList(QStringLiteral("A")));
        QVERIFY(!TConnectionManager::isInSkipList(QString()));
        TConnectionManager::removeFromSkipList(QStringLiteral("a"));
        QVERIFY(!TConnectionManager::isInSkipList(QStringLiteral("a")));
        QCOMPARE(f.options->fSkippedAbList, QStringLiteral(";b"));
    }

    // A server that offers new ids at every list cannot make the options grow without end:
    // the list keeps the ids declined last.
    void skipListKeepsTheLatestIds() {
        TSyncFixture f;
        QStringList ids;
        // This builds MaxSkippedBooks + 5 ids, named id0 upward.
        for (int i = 0; i < TConnectionManager::MaxSkippedBooks + 5; ++i)
            ids << QStringLiteral("id%1").arg(i);
        // The first ten ids are added, then all of them again. Repeats are not stored twice, and
        // once the cap is passed the oldest five, id0 to id4, drop out.
        TConnectionManager::addToSkipList(ids.mid(0, 10));
        TConnectionManager::addToSkipList(ids);
        const QStringList kept = f.options->fSkippedAbList.split(QLatin1Char(';'));
        QCOMPARE(kept.size(), TConnectionManager::MaxSkippedBooks);
        QCOMPARE(kept.first(), QStringLiteral("id5"));
        QCOMPARE(kept.last(), ids.last());
        // id4 was pushed out by the cap, so it is no longer skipped.
        QVERIFY(!TConnectionManager::isInSkipList(QStringLiteral("id4")));
        // Removing a list of ids removes each one, leaving two fewer than the cap.
        TConnectionManager::removeFromSkipList(QStringList{QStringLiteral("id5"), QStringLiteral("id6")});
        QCOMPARE(TConnectionManager::skipListIds().size(), TConnectionManager::MaxSkippedBooks - 2);
    }
};

QTEST_MAIN(TestSyncBridge)
#include "tst_syncbridge.moc"
