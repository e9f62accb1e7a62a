// labels: unit
#include <QtTest>

#include <QDomDocument>
#include <QTemporaryDir>

#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/records/myabentity.h"
#include "xmltesthelpers.h"

namespace {

// Counts destructions, so tests can tell which books a list deleted.
struct CountedBook : TAddressBook {
    // Keeps the counter by pointer so the count stays readable after the book is gone; each
    // destruction adds one, which is how the tests below see how many books a list freed.
    explicit CountedBook(int *deaths) : fDeaths(deaths) {}
    ~CountedBook() override { ++*fDeaths; }
    // Owned by the test, not the book, so it must outlive every CountedBook that points at it.
    int *fDeaths;
};

// Builds a book on the heap for tests that put it into a TAddressBookList; the tests never delete
// these books themselves.
TAddressBook *book(const QString &id, const QString &caption, const QString &fileName = QString()) {
    auto *b = new TAddressBook();
    b->fId = id;
    b->fCaption = caption;
    b->fFileName = fileName;
    return b;
}

} // namespace

class TestGroup : public QObject {
    Q_OBJECT
private slots:
    void constructedFolderHasEqualIds();
    void folderRoundTripsAndTakesStoredIdsAsRuntimeIds();
    void folderWithoutAttributesHasEmptyIds();
    void folderEntityExchange();
    void toGroupAcceptsOnlyFolders();
    void bookRoundTrip();
    void bookReadDefaults();
    void bookFileAvailability();
    void listRoundTripReplacesBooks();
    void listAssignCopiesWhatARoundTripCarries();
    void listLookupsAreExact();
    void generateNewCaption_data();
    void generateNewCaption();
};

// A new folder starts with equal stored and runtime ids, and each new folder gets its own
// 38-character id.
void TestGroup::constructedFolderHasEqualIds() {
    TGroup a, b;
    QCOMPARE(a.fInternalId, a.fRuntimeId);
    QCOMPARE(a.fRuntimeId.size(), 38);
    QVERIFY(a.fRuntimeId != b.fRuntimeId);
    QCOMPARE(a.fKind, qint32(TGroup::KindNormal));
    QCOMPARE(a.XmlRootName, QStringLiteral("group"));
}

// Writes a folder with every field set, then reads it into a folder whose unstored fields hold
// other values, so the checks can tell the fields the format carries from the ones it leaves
// alone.
void TestGroup::folderRoundTripsAndTakesStoredIdsAsRuntimeIds() {
    TGroup g;
    g.fInternalId = "stored-g";
    g.fParentGroupId = "stored-parent";
    g.fRuntimeId = "runtime-g";
    g.fAbId = "book";
    g.fCaption = "Servers & more";
    g.fDescription = "rack 4";
    g.fFragmentRoot = true;
    g.fKind = TGroup::KindRoot;
    g.fReadOnly = true;
    g.fFlags = 9;
    g.fPosition = 2;
    const QByteArray written = bytesOf(g);
    // Only these four keys are written as child elements, yet the ids and parent id come back on
    // reading, so they are carried outside the child elements.
    QCOMPARE(childNames(rootOf(written)), QStringList({"ab_id", "caption", "description", "fragment_root"}));

    // Preset to values unlike those of g, so the checks below show that reading leaves kind, flags
    // and position untouched.
    TGroup read;
    read.fKind = TGroup::KindUp;
    read.fFlags = 5;
    read.fPosition = 7;
    read.unSerialize(written);
    QCOMPARE(read.fInternalId, QStringLiteral("stored-g"));
    // Reading sets the runtime id from the stored id and drops g's "runtime-g"; the runtime parent
    // is set from the stored parent id in the same way.
    QCOMPARE(read.fRuntimeId, QStringLiteral("stored-g"));
    QCOMPARE(read.fParentGroupId, QStringLiteral("stored-parent"));
    QCOMPARE(read.fRuntimeParentId, QStringLiteral("stored-parent"));
    QCOMPARE(read.fAbId, QStringLiteral("book"));
    QCOMPARE(read.fCaption, QStringLiteral("Servers & more"));
    QCOMPARE(read.fDescription, QStringLiteral("rack 4"));
    QVERIFY(read.fFragmentRoot);
    // Not stored: left as they were.
    QCOMPARE(read.fKind, qint32(TGroup::KindUp));
    // read never had fReadOnly set, so false here shows only that g's true was not carried over.
    QVERIFY(!read.fReadOnly);
    QCOMPARE(read.fFlags, 5u);
    QCOMPARE(read.fPosition, 7);
}

// When the input has no ids, reading clears both stored and runtime ids instead of keeping the
// ones the constructor generated, and a missing fragment_root resets the flag that was set
// beforehand.
void TestGroup::folderWithoutAttributesHasEmptyIds() {
    TGroup g;
    g.fFragmentRoot = true;
    g.unSerialize("<group><caption>x</caption></group>");
    QVERIFY(g.fInternalId.isEmpty());
    QVERIFY(g.fRuntimeId.isEmpty());
    QVERIFY(g.fParentGroupId.isEmpty());
    QVERIFY(g.fRuntimeParentId.isEmpty());
    QCOMPARE(g.fCaption, QStringLiteral("x"));
    QVERIFY(!g.fFragmentRoot);
}

// Syncing from a sync entity copies only the stored fields (ids, book, caption, read-only, flags)
// and keeps the runtime ids, description and fragment flag; assigning back yields an entity equal
// to the source on each of those fields.
void TestGroup::folderEntityExchange() {
    TMyABGroupEntity e;
    e.fId = "stored-e";
    e.fParentId = "parent-e";
    e.fAbId = "book-e";
    e.fCaption = "From server";
    e.fReadOnly = true;
    // Sets the highest and the lowest bit, and the value must arrive unchanged in both directions.
    e.fFlags = 0x80000001u;

    TGroup g;
    g.fRuntimeId = "runtime";
    g.fRuntimeParentId = "runtime-parent";
    g.fDescription = "kept";
    g.fFragmentRoot = true;
    g.syncWithGroupEntity(e);
    QCOMPARE(g.fInternalId, e.fId);
    QCOMPARE(g.fParentGroupId, e.fParentId);
    QCOMPARE(g.fAbId, e.fAbId);
    QCOMPARE(g.fCaption, e.fCaption);
    QVERIFY(g.fReadOnly);
    QCOMPARE(g.fFlags, e.fFlags);
    QCOMPARE(g.fRuntimeId, QStringLiteral("runtime"));
    QCOMPARE(g.fRuntimeParentId, QStringLiteral("runtime-parent"));
    QCOMPARE(g.fDescription, QStringLiteral("kept"));
    QVERIFY(g.fFragmentRoot);

    TMyABGroupEntity back;
    g.assignToGroupEntity(back);
    QCOMPARE(back.fId, e.fId);
    QCOMPARE(back.fParentId, e.fParentId);
    QCOMPARE(back.fAbId, e.fAbId);
    QCOMPARE(back.fCaption, e.fCaption);
    QCOMPARE(back.fReadOnly, e.fReadOnly);
    QCOMPARE(back.fFlags, e.fFlags);
}

// toGroup tells a folder from a connection behind an untyped pointer, given bare or wrapped in a
// QVariant; a null pointer, an empty variant or a variant holding another type each give nullptr.
void TestGroup::toGroupAcceptsOnlyFolders() {
    TGroup g;
    TConnection c;
    QCOMPARE(TGroup::toGroup(static_cast<void *>(&g)), &g);
    QCOMPARE(TGroup::toGroup(static_cast<void *>(&c)), nullptr);
    QCOMPARE(TGroup::toGroup(static_cast<void *>(nullptr)), nullptr);
    QCOMPARE(TGroup::toGroup(QVariant::fromValue(static_cast<void *>(&g))), &g);
    QCOMPARE(TGroup::toGroup(QVariant::fromValue(static_cast<void *>(&c))), nullptr);
    QCOMPARE(TGroup::toGroup(QVariant()), nullptr);
    QCOMPARE(TGroup::toGroup(QVariant(3)), nullptr);
}

// A new book gets a generated 38-character id and starts inactive.
void TestGroup::bookRoundTrip() {
    TAddressBook b;
    QCOMPARE(b.fId.size(), 38);
    QVERIFY(!b.fActive);
    b.fActive = true;
    b.fCaption = "Work";
    b.fFileName = "/tmp/work.xml";
    b.fDefaultBook = true;
    b.fEnableOnlineSync = true;
    b.fServerConnectId = "server-1";
    b.fOnline = true;
    const QByteArray written = bytesOf(b);
    // The write lists exactly these keys in this order; fOnline is not among them, which is why it
    // reads back false.
    QCOMPARE(childNames(rootOf(written)), QStringList({"id", "active", "default_book", "caption", "file_name",
                                                       "enable_online_sync", "server_connect_id"}));

    TAddressBook read;
    read.unSerialize(written);
    QCOMPARE(read.fId, b.fId);
    QVERIFY(read.fActive);
    QCOMPARE(read.fCaption, b.fCaption);
    QCOMPARE(read.fFileName, b.fFileName);
    QVERIFY(read.fDefaultBook);
    QVERIFY(read.fEnableOnlineSync);
    QCOMPARE(read.fServerConnectId, b.fServerConnectId);
    QVERIFY(!read.fOnline); // runtime only
}

// Reading an empty element resets every stored key to empty or false, including the constructor's
// generated id and the fActive set just before; fOnline is not stored and keeps its value.
void TestGroup::bookReadDefaults() {
    TAddressBook b;
    b.fOnline = true;
    b.fActive = true;
    b.unSerialize("<address_book/>");
    QVERIFY(b.fId.isEmpty());
    QVERIFY(!b.fActive);
    QVERIFY(b.fCaption.isEmpty() && b.fFileName.isEmpty() && b.fServerConnectId.isEmpty());
    QVERIFY(!b.fDefaultBook && !b.fEnableOnlineSync);
    QVERIFY(b.fOnline); // left as it was
    QCOMPARE(TAddressBook::GeneralAddressBookId, QStringLiteral("general"));
}

// isFileAvailible is false with no file name and with a name whose file does not exist yet; it
// turns true only after the file is created.
void TestGroup::bookFileAvailability() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TAddressBook b;
    QVERIFY(!b.isFileAvailible());
    b.fFileName = dir.filePath("book.xml");
    QVERIFY(!b.isFileAvailible());
    QFile file(b.fFileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(b.isFileAvailible());
}

// Reading a list first deletes every book it held (three counted books here) and then builds new
// books from the input; clearBooks deletes and empties in the same way.
void TestGroup::listRoundTripReplacesBooks() {
    TAddressBookList source;
    source.fBooks << book("b1", "One", "/a/one.xml") << book("b2", "Two", "/a/two.xml");
    const QByteArray written = bytesOf(source);
    QCOMPARE(childNames(rootOf(written)), QStringList({"books"}));

    int deaths = 0;
    TAddressBookList target;
    target.fBooks << new CountedBook(&deaths) << new CountedBook(&deaths) << new CountedBook(&deaths);
    target.unSerialize(written);
    QCOMPARE(deaths, 3);
    QCOMPARE(target.fBooks.size(), 2);
    QCOMPARE(target.fBooks[0]->fId, QStringLiteral("b1"));
    QCOMPARE(target.fBooks[1]->fCaption, QStringLiteral("Two"));
    QCOMPARE(target.fBooks[1]->fFileName, QStringLiteral("/a/two.xml"));

    // One more counted book shows that clearBooks also frees books added after the read: deaths
    // goes from 3 to 4.
    target.fBooks << new CountedBook(&deaths);
    target.clearBooks();
    QCOMPARE(deaths, 4);
    QVERIFY(target.fBooks.isEmpty());
}

// A list copied with assign holds new books with every stored key of the source's, as a write
// and a read of the source give; the runtime online flag is not carried, and the books it
// held before are freed.
void TestGroup::listAssignCopiesWhatARoundTripCarries() {
    TAddressBookList source;
    source.fBooks << book("b1", "One", "/a/one.xml") << book("b2", "Two", "/a/two.xml");
    source.fBooks[0]->fActive = true;
    source.fBooks[0]->fEnableOnlineSync = true;
    source.fBooks[0]->fServerConnectId = QStringLiteral("server");
    source.fBooks[0]->fOnline = true;
    source.fBooks[1]->fDefaultBook = true;
    int deaths = 0;
    TAddressBookList copy;
    copy.fBooks << new CountedBook(&deaths);
    // assign frees the one book the copy held (deaths becomes 1) and builds two new books instead
    // of sharing the source's pointers.
    copy.assign(source);
    QCOMPARE(deaths, 1);
    QCOMPARE(copy.fBooks.size(), 2);
    QVERIFY(copy.fBooks[0] != source.fBooks[0]);
    QVERIFY(!copy.fBooks[0]->fOnline);
    TAddressBookList readBack;
    readBack.unSerialize(bytesOf(source));
    // Comparing the written bytes of the copy with those of a list read back from the source
    // checks every stored key at once without naming each one.
    QCOMPARE(bytesOf(copy), bytesOf(readBack));
    // Assigning a list to itself must keep its two books.
    copy.assign(copy);
    QCOMPARE(copy.fBooks.size(), 2);
}

// Lookups compare exactly: case and leading spaces count, an empty id finds nothing, and when two
// books share an id the first in list order is returned.
void TestGroup::listLookupsAreExact() {
    TAddressBookList list;
    list.fBooks << book("Abc", "Home", "/x/home.xml") << book("Abc", "Second with same id")
                << book("d", "Work");
    QCOMPARE(list.getAddressBookById("Abc"), list.fBooks[0]);
    QCOMPARE(list.getAddressBookById("abc"), nullptr);
    QCOMPARE(list.getAddressBookById(" Abc"), nullptr);
    QCOMPARE(list.getAddressBookById(QString()), nullptr);
    QVERIFY(list.isCaptionExists("Work"));
    QVERIFY(!list.isCaptionExists("work"));
    QVERIFY(list.isFileNameExists("/x/home.xml"));
    QVERIFY(!list.isFileNameExists("/x/Home.xml"));
}

// Each row gives the captions already in the list, the pattern passed in and the caption expected.
void TestGroup::generateNewCaption_data() {
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty list") << QStringList() << "Book #%1"
                                << "Book #1";
    QTest::newRow("next free") << QStringList({"Book #1", "Book #2"}) << "Book #%1"
                               << "Book #3";
    // Numbers are tried from 1 upward and the first free one wins, so with only "Book #2" taken
    // the result is "Book #1".
    QTest::newRow("gap is reused") << QStringList({"Book #2"}) << "Book #%1"
                                   << "Book #1";
    // With only %2 in the pattern, that marker is the one filled, and counting still starts at 1:
    // "Book 1" is taken, so the result is "Book 2".
    QTest::newRow("lowest marker") << QStringList({"Book 1"}) << "Book %2"
                                   << "Book 2";
    QTest::newRow("no marker, free") << QStringList() << "Book"
                                     << "Book";
    // Without a marker the pattern is used as it is when free; otherwise " (n)" is appended with n
    // counting from 1, and since "Book" and "Book (1)" are taken the result is "Book (2)".
    QTest::newRow("no marker, taken") << QStringList({"Book", "Book (1)"}) << "Book"
                                      << "Book (2)";
    // A percent sign with no digit after it is not a marker, so "100%" is handled as a pattern
    // without one and gains " (1)".
    QTest::newRow("percent without number") << QStringList({"100%"}) << "100%"
                                            << "100% (1)";
}

void TestGroup::generateNewCaption() {
    QFETCH(QStringList, captions);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    TAddressBookList list;
    // Ids come from the running list size (0, 1, ...) so each one is distinct; only the captions
    // matter to generateNewCaption.
    for (const QString &caption : captions)
        list.fBooks << book(QString::number(list.fBooks.size()), caption);
    QCOMPARE(list.generateNewCaption(pattern), expected);
}

QTEST_GUILESS_MAIN(TestGroup)
#include "tst_group.moc"
