// labels: unit
#include "connections/manager/connectionmanager.h"
#include "connections/records/abfragment.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "randomrecords.h"

#include <QtTest>
#include <functional>
#include <memory>

// A book file is streamed from the connection and folder records' own serialisers. Its bytes
// must be those of the document built through the DOM, for any content.

namespace {

// The book document built through the DOM from the items that belong in it, independently of
// the writer under test.
QByteArray domBook(const QList<TConnection *> &connections, const QList<TGroup *> &groups) {
    // The prolog and version attribute are parsed from text so the DOM reference starts from the
    // same header the streamed writer emits. If the parse fails, empty bytes come back and the
    // comparison fails.
    QDomDocument doc;
    if (!doc.setContent(QByteArray("<?xml version='1.0'?><address_book version='70250'></address_book>")))
        return QByteArray();
    QDomElement root = doc.documentElement();
    // Folders are saved before connections; the streamed book must keep this order.
    TMyXmlBase::saveList(QStringLiteral("groups"), groups, root);
    TMyXmlBase::saveList(QStringLiteral("connections"), connections, root);
    // An indent of 1 gives one space per level, as the exact bytes in emptyBookIsTwoEmptyLists
    // show.
    return doc.toByteArray(1);
}

// Holds one round's generated items, including those of the other book, and frees both lists when
// the round ends.
struct Book {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    ~Book() {
        qDeleteAll(connections);
        qDeleteAll(groups);
    }
};

// Random items, a few of another book and a few folders that are no normal folders; every
// field random, stored parents pointing at folders of the book or anywhere.
void makeRandomBook(const QString &bookId, QRandomGenerator &rng, Book &book) {
    // bounded(n) yields 0 to n-1, so a book has at most 7 folders and at most 19 connections, and
    // may have none. About one item in eight goes to book "other", and about one folder in ten is
    // KindRoot.
    for (int n = int(rng.bounded(8)); n > 0; --n) {
        auto *g = new TGroup;
        randomizeRecord(*g, rng);
        g->fAbId = rng.bounded(8) ? bookId : QStringLiteral("other");
        g->fKind = rng.bounded(10) ? TGroup::KindNormal : TGroup::KindRoot;
        book.groups.append(g);
    }
    for (int n = int(rng.bounded(20)); n > 0; --n) {
        auto *c = new TConnection;
        randomizeRecord(*c, rng);
        c->fAbId = rng.bounded(8) ? bookId : QStringLiteral("other");
        // When folders exist, half the connections point at a random folder. That folder may
        // belong to another book or be a root folder, so parents can refer to items the writer
        // leaves out.
        if (!book.groups.isEmpty() && rng.bounded(2))
            c->fParentGroupId = book.groups.at(int(rng.bounded(book.groups.size())))->fInternalId;
        book.connections.append(c);
    }
}

// Keeps the items of one book in input order.
template <class T> QList<T *> inBook(const QList<T *> &items, const QString &bookId) {
    QList<T *> mine;
    for (T *item : items) {
        if (item->fAbId == bookId)
            mine.append(item);
    }
    return mine;
}

} // namespace

class TstBookDocument : public QObject {
    Q_OBJECT

private slots:
    // The generator is seeded from the global one, so each run tries new books. The reference
    // holds only this book's connections and its normal folders, so addressBookBytes must drop
    // other books' items and non-normal folders.
    void bookBytesAreTheDomWritersForGeneratedBooks() {
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        const QString bookId = QStringLiteral("general");
        for (int round = 0; round < 24; ++round) {
            Book book;
            makeRandomBook(bookId, rng, book);
            const QByteArray streamed =
                TConnectionManager::addressBookBytes(bookId, book.connections, book.groups);
            QList<TGroup *> groups;
            for (TGroup *g : inBook(book.groups, bookId)) {
                if (g->fKind == TGroup::KindNormal)
                    groups.append(g);
            }
            QCOMPARE(streamed, domBook(inBook(book.connections, bookId), groups));
        }
    }

    // The book's writer must not quietly take the slow way.
    void bookIsStreamed() {
        QRandomGenerator rng(7);
        Book book;
        makeRandomBook(QStringLiteral("b"), rng, book);
        // Starts at Dom, so the check passes only if writeDocument reports that it took the
        // streaming path.
        TMyXmlBase::WriteMode used = TMyXmlBase::WriteMode::Dom;
        TMyXmlBase::writeDocument(
            QStringLiteral("address_book"),
            [&](QDomElement &root) {
                TMyXmlBase::saveList(QStringLiteral("groups"), book.groups, root);
                TMyXmlBase::saveList(QStringLiteral("connections"), book.connections, root);
            },
            TMyXmlBase::WriteMode::Stream, &used);
        QCOMPARE(used, TMyXmlBase::WriteMode::Stream);
    }

    void emptyBookIsTwoEmptyLists() {
        // The exact expected bytes: a single-quoted prolog, a version attribute, empty lists
        // self-closed with folders first, a one-space indent, and a trailing newline.
        QCOMPARE(TConnectionManager::addressBookBytes(QStringLiteral("b"), {}, {}),
                 QByteArray("<?xml version='1.0'?>\n<address_book version=\"70250\">\n <groups/>\n"
                            " <connections/>\n</address_book>\n"));
    }

    // The other records of this family, streamed on their own.
    void streamsEveryRecordAsTheDomWrites_data() {
        // Each row supplies a maker for one record type. The list rows append blank children
        // before randomising, so their lists are not always empty.
        QTest::addColumn<RecordMaker>("make");
        QTest::newRow("connection") << RecordMaker(randomRecord<TConnection>);
        QTest::newRow("folder") << RecordMaker(randomRecord<TGroup>);
        QTest::newRow("book entry") << RecordMaker(randomRecord<TAddressBook>);
        QTest::newRow("book list") << RecordMaker([](QRandomGenerator &rng) -> std::unique_ptr<TMyXmlBase> {
            auto list = std::make_unique<TAddressBookList>();
            for (int n = int(rng.bounded(4)); n > 0; --n)
                list->fBooks.append(new TAddressBook);
            randomizeRecord(*list, rng);
            return list;
        });
        QTest::newRow("fragment") << RecordMaker([](QRandomGenerator &rng) -> std::unique_ptr<TMyXmlBase> {
            auto fragment = std::make_unique<TAbFragment>();
            // Owning, so the fragment's connections and folders are freed with the unique_ptr.
            fragment->fOwnsItems = true;
            for (int n = int(rng.bounded(4)); n > 0; --n)
                fragment->fConnections.append(new TConnection);
            for (int n = int(rng.bounded(4)); n > 0; --n)
                fragment->fGroups.append(new TGroup);
            randomizeRecord(*fragment, rng);
            return fragment;
        });
    }

    void streamsEveryRecordAsTheDomWrites() {
        QFETCH(RecordMaker, make);
        compareStreamedWithDom(make, 25);
    }
};

QTEST_GUILESS_MAIN(TstBookDocument)
#include "tst_bookdocument.moc"
