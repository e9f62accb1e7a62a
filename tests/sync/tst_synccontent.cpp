// labels: unit
// malloc unwinding: fast
// A server's book contents as the viewer reads and applies them: the bounds counted while
// reading, a reply without its lists, and large contents applied a slice at a time.
#include "connections/records/connection.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "syncfixture.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// A book list document with the books' elements written by hand; `tail` follows the last
// book inside the list (so a broken tail makes the document fail only there).
QByteArray listDocument(const QByteArray &books, const QByteArray &tail = QByteArray()) {
    return "<?xml version='1.0'?><ab_list version='1' id='{l}'><ab_entities>" + books + tail +
           "</ab_entities></ab_list>";
}

QByteArray repeated(const QByteArray &element, int count) {
    QByteArray bytes;
    bytes.reserve(element.size() * count);
    for (int i = 0; i < count; ++i)
        bytes += element;
    return bytes;
}

QByteArray bookWithItems(int connections, int groups) {
    return "<ab_entity id='b'><kvz_ab_connections>" + repeated("<kvz_ab_connection/>", connections) +
           "</kvz_ab_connections><kvz_ab_groups>" + repeated("<kvz_ab_group/>", groups) + "</kvz_ab_groups></ab_entity>";
}

// The content message of one book (ids "c0".."c<n-1>"), as a server sends it: at its top, or
// spread over folders "g0".."g<f-1>" when folders are asked for.
QByteArray contentOf(const QString &bookId, int connections, const QString &captionPrefix = QStringLiteral("Host"),
                     int folders = 0) {
    TMyABList list;
    list.fSerializeOptions.fSerializeContent = true;
    auto *book = new TMyABEntity;
    book->fId = bookId;
    for (int i = 0; i < folders; ++i) {
        auto *g = new TMyABGroupEntity;
        g->fId = QStringLiteral("g%1").arg(i);
        g->fCaption = QStringLiteral("Folder %1").arg(i);
        book->fGroups.append(g);
    }
    for (int i = 0; i < connections; ++i) {
        auto *c = new TMyABConnectionEntity;
        c->fId = QStringLiteral("c%1").arg(i);
        c->fCaption = captionPrefix + QString::number(i);
        if (folders > 0)
            c->fParentId = QStringLiteral("g%1").arg(i % folders);
        book->fConnections.append(c);
    }
    list.fAddressBooks.append(book);
    QByteArray bytes;
    list.serialize(bytes);
    return bytes;
}

// A list as read, for comparison: the result, the list's id, each book with its content flag,
// and the books with everything they hold written out.
QByteArray readAs(const QByteArray &document, bool streamed) {
    TMyABList list;
    const bool parsed = streamed ? list.tryUnSerializeStreamed(document) : list.tryUnSerialize(document);
    QByteArray seen = (parsed ? "parsed " : "not parsed ") + list.fId.toUtf8();
    for (TMyABEntity *book : qAsConst(list.fAddressBooks)) {
        seen += " " + book->fId.toUtf8() + (book->fHasContent ? "+" : "-");
        for (TMyABConnectionEntity *c : qAsConst(book->fConnections))
            seen += c->fAddressBook == book && c->fAbId == book->fId ? "" : "!";
    }
    list.fSerializeOptions.fSerializeContent = true;
    QByteArray bytes;
    list.serialize(bytes);
    return seen + "\n" + bytes;
}

int connectionsOf(TConnectionManager &manager, const QString &bookId) {
    int n = 0;
    for (TConnection *c : manager.connections())
        n += c->fAbId == bookId ? 1 : 0;
    return n;
}

// A signed-in record of the fixture and a synchronised book "b" of it.
TAddressBook *signedInBook(TSyncFixture &f) {
    f.record->fSecureChecked = true;
    f.record->fAuthorized = true;
    TAddressBook *book = f.addSyncBook(QStringLiteral("b"));
    book->fOnline = true;
    return book;
}

// The content read as the connection thread reads it, then dispatched as the GUI thread
// dispatches it; returns how long the dispatch held the thread, in ms.
qint64 deliver(TSyncFixture &f, const QByteArray &data) {
    TSyncReceivedMessage message;
    message.fCode = SyncProtocol::BookContent;
    message.fData = data;
    message.prepare();
    QElapsedTimer clock;
    clock.start();
    f.context->processor(*f.record, message);
    return clock.elapsed();
}

} // namespace

class TestSyncContent : public QObject {
    Q_OBJECT

private slots:
    // The bounds are counted while the document is read: a content beyond them is refused
    // where it passes the bound, before the rest is read (here: before a break further on,
    // which a read of the whole document would report instead).
    void readStopsAtTheBound_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("result");
        const int maxItems = SyncProtocol::MaxEntitiesPerBook;
        const QByteArray broken = "<broken";
        QTest::newRow("books past the bound, broken after")
            << listDocument(repeated("<ab_entity id='x'/>", SyncProtocol::MaxBooksPerList + 1), broken)
            << int(TSyncBookList::Result::OutOfBounds);
        QTest::newRow("items past the bound, broken after")
            << listDocument(bookWithItems(maxItems - 10, 11), broken) << int(TSyncBookList::Result::OutOfBounds);
        QTest::newRow("items at the bound") << listDocument(bookWithItems(maxItems - 10, 10))
                                            << int(TSyncBookList::Result::Ok);
        QTest::newRow("items of two books, each within")
            << listDocument(bookWithItems(maxItems / 2 + 1, 0) + bookWithItems(maxItems / 2 + 1, 0))
            << int(TSyncBookList::Result::Ok);
        QTest::newRow("a document type")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE ab_list [<!ENTITY c '<kvz_ab_connection/>'>]>"
                          "<ab_list version='1'><ab_entities><ab_entity id='b'><kvz_ab_connections>&c;&c;"
                          "</kvz_ab_connections><kvz_ab_groups/></ab_entity></ab_entities></ab_list>")
            << int(TSyncBookList::Result::NotParsed);
    }
    void readStopsAtTheBound() {
        QFETCH(QByteArray, document);
        QFETCH(int, result);
        TMyABList list;
        QCOMPARE(int(TSyncBookList::read(document, list)), result);
        if (result != int(TSyncBookList::Result::Ok))
            QVERIFY(list.fAddressBooks.isEmpty());
    }

    // The content is read as a stream, never as a tree of the whole document; whatever the
    // document, the list and the verdict are those of the DOM read.
    void streamedReadMatchesTheDomRead_data() {
        QTest::addColumn<QByteArray>("document");
        const QByteArray connection =
            "<kvz_ab_connection id='c' parent_id='g'><caption>C</caption><port>5</port>"
            "<enc_pwd>YQBiAA==</enc_pwd></kvz_ab_connection>";
        const QByteArray group = "<kvz_ab_group id='g'><caption>G</caption><flags>2</flags></kvz_ab_group>";
        QTest::newRow("as the viewer writes it")
            << contentOf(QStringLiteral("b"), 5, QStringLiteral("Host"), 2);
        QTest::newRow("fields after the lists")
            << listDocument("<ab_entity id='b'><kvz_ab_groups>" + group +
                            "</kvz_ab_groups><kvz_ab_connections>" + connection +
                            "</kvz_ab_connections><caption>Book</caption><flags>3</flags>"
                            "<read_only>true</read_only><description>D</description></ab_entity>");
        QTest::newRow("first list and first field of a name count") << listDocument(
            "<ab_entity id='b'><caption>1</caption><kvz_ab_connections>" + connection +
            "</kvz_ab_connections><caption>2</caption><kvz_ab_connections>" + connection + connection +
            "</kvz_ab_connections><kvz_ab_groups/><kvz_ab_groups>" + group + "</kvz_ab_groups></ab_entity>");
        QTest::newRow("one list only") << listDocument("<ab_entity id='b'><kvz_ab_connections>" + connection +
                                                       "</kvz_ab_connections></ab_entity>");
        QTest::newRow("no lists, two books") << listDocument("<ab_entity id='a'/><ab_entity id='b'><caption>B"
                                                             "</caption></ab_entity>");
        QTest::newRow("other elements and nested books skipped")
            << listDocument("<junk><ab_entity id='x'/></junk><ab_entity id='b'><ab_entity id='y'/>"
                            "<kvz_ab_connections><junk/>" +
                            connection +
                            "</kvz_ab_connections><kvz_ab_groups/>"
                            "</ab_entity>text");
        QTest::newRow("texts the DOM keeps as they are")
            << listDocument("<ab_entity id='b'><caption><![CDATA[a<b]]> &amp; c<!-- x --></caption>"
                            "<kvz_ab_connections><kvz_ab_connection id='c'><caption> \t </caption>"
                            "<comment>x&lt;y</comment></kvz_ab_connection></kvz_ab_connections></ab_entity>");
        QTest::newRow("an id with a space")
            << listDocument("<ab_entity id='a b'><caption>B</caption></ab_entity>");
        QTest::newRow("a list id with a space") << QByteArray(
            "<?xml version='1.0'?><ab_list id='l m'><ab_entities><ab_entity id='b'/></ab_entities>"
            "</ab_list>");
        QTest::newRow("a character reference")
            << listDocument("<ab_entity id='b'><caption>&#65;&#x1F600;</caption></ab_entity>");
        QTest::newRow("carriage returns") << listDocument("<ab_entity id='b'>\r\n<caption>a\r\nb</caption>"
                                                          "</ab_entity>");
        QTest::newRow("no list id, no books element")
            << QByteArray("<?xml version='1.0'?><ab_list><ab_entity id='b'/></ab_list>");
        QTest::newRow("another record's root")
            << QByteArray("<?xml version='1.0'?><ab_entity id='b'><ab_entities><ab_entity id='c'/>"
                          "</ab_entities></ab_entity>");
        QTest::newRow("broken after a book") << listDocument("<ab_entity id='b'/>", "<broken");
        QTest::newRow("broken inside a connection")
            << listDocument("<ab_entity id='b'><kvz_ab_connections><kvz_ab_connection id='c'><caption>x"
                            "</kvz_ab_connections></ab_entity>");
        QTest::newRow("nothing") << QByteArray();
    }
    void streamedReadMatchesTheDomRead() {
        QFETCH(QByteArray, document);
        QCOMPARE(readAs(document, true), readAs(document, false));
    }

    // A large content is read in time that grows with its size: a read that grew faster
    // would cost minutes here.
    void largeContentIsReadAtScale() {
        constexpr int Connections = 100000;
        const QByteArray content = contentOf(QStringLiteral("b"), Connections, QStringLiteral("Host"), 10000);
        QElapsedTimer clock;
        clock.start();
        TMyABList list;
        QCOMPARE(int(TSyncBookList::read(content, list)), int(TSyncBookList::Result::Ok));
        QCOMPARE(list.fAddressBooks.first()->fConnections.size(), Connections);
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QStringLiteral("read took %1 ms").arg(clock.elapsed())));
    }

    // A content reply whose book carries no lists is no content: the book stays as it was.
    // Empty lists are an empty book.
    void replyWithoutListsChangesNothing_data() {
        QTest::addColumn<QByteArray>("book");
        QTest::addColumn<int>("left");
        QTest::newRow("no lists") << QByteArray("<ab_entity id='b'><caption>B</caption></ab_entity>") << 3;
        QTest::newRow("connections only")
            << QByteArray("<ab_entity id='b'><kvz_ab_connections/></ab_entity>") << 3;
        QTest::newRow("empty lists")
            << QByteArray("<ab_entity id='b'><kvz_ab_connections/><kvz_ab_groups/></ab_entity>") << 0;
    }
    void replyWithoutListsChangesNothing() {
        QFETCH(QByteArray, book);
        QFETCH(int, left);
        TSyncFixture f;
        signedInBook(f);
        deliver(f, contentOf(QStringLiteral("b"), 3));
        QCOMPARE(connectionsOf(f.manager, QStringLiteral("b")), 3);
        deliver(f, listDocument(book));
        QVERIFY(!f.context->contentPending());
        QCOMPARE(connectionsOf(f.manager, QStringLiteral("b")), left);
    }

    // A large content goes in a slice at a time between the window's events: the dispatch
    // returns before it is in, no turn of the event loop holds the thread long, and in the
    // end the store holds the server's book, reused objects keeping their runtime ids.
    void largeContentGoesInInSlices() {
        constexpr int Connections = 15000;
        TSyncFixture f;
        signedInBook(f);
        const QByteArray first = contentOf(QStringLiteral("b"), Connections);
        qint64 longest = deliver(f, first);
        QVERIFY(connectionsOf(f.manager, QStringLiteral("b")) < Connections);
        QElapsedTimer clock;
        while (f.context->contentPending()) {
            clock.restart();
            QCoreApplication::processEvents();
            longest = qMax(longest, clock.elapsed());
        }
        QCOMPARE(connectionsOf(f.manager, QStringLiteral("b")), Connections);
        // All at once this took seconds here; a slice is a few ms. Bound the scale only.
        QVERIFY2(longest < 1500, qPrintable(QStringLiteral("longest turn %1 ms").arg(longest)));

        TConnection *kept = f.manager.getXmlConnectionById(QStringLiteral("c7"), QStringLiteral("b"));
        QVERIFY(kept);
        const QString runtimeId = kept->fRuntimeId;
        deliver(f, contentOf(QStringLiteral("b"), Connections - 1, QStringLiteral("Renamed")));
        QVERIFY(TSyncFixture::waitFor([&] { return !f.context->contentPending(); }, 60000));
        QCOMPARE(connectionsOf(f.manager, QStringLiteral("b")), Connections - 1);
        QCOMPARE(f.manager.getXmlConnectionById(QStringLiteral("c7"), QStringLiteral("b")), kept);
        QCOMPARE(kept->fRuntimeId, runtimeId);
        QCOMPARE(kept->fCaption, QStringLiteral("Renamed7"));
        QVERIFY(f.manager.removedQueue().size() >= 1);
    }

    // Whatever runs between two slices finds one whole content in the store, the old or the
    // new, never a mix: here the server moves every connection it keeps into folders that are
    // new, and drops one. Each connection hangs below the book or a folder the store holds,
    // and what the server dropped leaves for the removed queue once the new content is in.
    void betweenSlicesTheStoreHoldsOneWholeContent() {
        constexpr int Connections = 12000;
        constexpr int Folders = 40;
        TSyncFixture f;
        signedInBook(f);
        deliver(f, contentOf(QStringLiteral("b"), Connections));
        QVERIFY(TSyncFixture::waitFor([&] { return !f.context->contentPending(); }, 60000));
        TConnection *dropped = f.manager.getXmlConnectionById(QStringLiteral("c11999"), QStringLiteral("b"));
        QVERIFY(dropped);

        auto sound = [&f](int &count) {
            count = 0;
            for (TConnection *c : f.manager.connections()) {
                if (c->fAbId != QStringLiteral("b"))
                    continue;
                ++count;
                if (c->fRuntimeParentId != QStringLiteral("b") && !f.manager.getGroupById(c->fRuntimeParentId, false))
                    return false;
            }
            return true;
        };
        deliver(f, contentOf(QStringLiteral("b"), Connections - 1, QStringLiteral("Moved"), Folders));
        int turns = 0;
        bool committed = false;
        while (f.context->contentPending()) {
            QCoreApplication::processEvents();
            ++turns;
            int count = 0;
            QVERIFY2(sound(count), qPrintable(QStringLiteral("turn %1").arg(turns)));
            const bool isNew = count == Connections - 1 && f.manager.getGroupList(QStringLiteral("b"), true).size() == Folders;
            QVERIFY2(count == Connections || isNew, qPrintable(QStringLiteral("%1 connections").arg(count)));
            QVERIFY(!committed || isNew);
            committed = committed || isNew;
            if (!isNew)
                QVERIFY(!f.manager.removedQueue().contains(dropped));
        }
        QVERIFY2(turns > 1, "the content went in at once");
        int count = 0;
        QVERIFY(sound(count));
        QCOMPARE(count, Connections - 1);
        QVERIFY(f.manager.removedQueue().contains(dropped));
        TConnection *moved = f.manager.getXmlConnectionById(QStringLiteral("c41"), QStringLiteral("b"));
        QVERIFY(moved);
        QCOMPARE(moved->fRuntimeParentId,
                 f.manager.getXmlGroupById(QStringLiteral("g1"), QStringLiteral("b"), false)->fRuntimeId);
    }

    // While a content goes in, its book is Applying: edits of it are refused (one at a time or
    // as one selection) with a text for the user. Another book changes between the slices,
    // enough of it deleted that the removed queue frees some: the apply reads the store's lists
    // again and still ends with exactly the server's book, nothing used after it was freed.
    void editsWaitWhileTheContentGoesIn_data() {
        QTest::addColumn<bool>("asOneSelection");
        QTest::newRow("one at a time") << false;
        QTest::newRow("as one selection") << true;
    }
    void editsWaitWhileTheContentGoesIn() {
        QFETCH(bool, asOneSelection);
        constexpr int Connections = 12000;
        TSyncFixture f;
        signedInBook(f);
        deliver(f, contentOf(QStringLiteral("b"), Connections));
        QVERIFY(TSyncFixture::waitFor([&] { return !f.context->contentPending(); }, 60000));
        const QString general = TAddressBook::GeneralAddressBookId;
        QStringList local;
        for (int i = 0; i < 1100; ++i) {
            auto *c = new TConnection;
            c->fAbId = general;
            c->fRuntimeParentId = general;
            QVERIFY(f.manager.addConnection(*c));
            local << c->fRuntimeId;
        }
        deliver(f, contentOf(QStringLiteral("b"), Connections, QStringLiteral("Again")));
        QVERIFY(f.context->contentPending());
        QCOMPARE(f.manager.bookState(QStringLiteral("b")), TConnectionManager::TBookState::Applying);
        QVERIFY(!f.manager.bookBusyText(QStringLiteral("b")).isEmpty());

        QStringList mine;
        for (int i = 0; i < 10; ++i)
            mine << f.manager.getXmlConnectionById(QStringLiteral("c%1").arg(i), QStringLiteral("b"))
                        ->fRuntimeId;
        if (asOneSelection) {
            QCOMPARE(f.manager.deleteObjects(mine + local.mid(0, 5), {}), 0);
            QCOMPARE(f.manager.deleteObjects(local, {}), local.size());
        } else {
            for (const QString &id : qAsConst(mine))
                QVERIFY(!f.manager.deleteConnection(id));
            for (const QString &id : qAsConst(local)) {
                QVERIFY(f.manager.deleteConnection(id));
                QCoreApplication::processEvents(); // a slice of the content between two deletes
            }
        }
        QVERIFY(TSyncFixture::waitFor([&] { return !f.context->contentPending(); }, 60000));
        QVERIFY(f.manager.isBookReady(QStringLiteral("b")));
        QCOMPARE(connectionsOf(f.manager, QStringLiteral("b")), Connections);
        QCOMPARE(connectionsOf(f.manager, general), 0);
        TConnection *back = f.manager.getXmlConnectionById(QStringLiteral("c3"), QStringLiteral("b"));
        QVERIFY(back);
        QCOMPARE(back->fCaption, QStringLiteral("Again3"));
        QSet<TConnection *> distinct;
        for (TConnection *c : f.manager.connections())
            distinct.insert(c);
        QCOMPARE(distinct.size(), f.manager.connections().size());
    }
};

QTEST_MAIN(TestSyncContent)
#include "tst_synccontent.moc"
