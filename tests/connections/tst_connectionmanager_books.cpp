// labels: unit
#include <QtTest>

#include "connectionmanagerfixture.h"
#include "connections/records/abfragment.h"
#include "foundation/globalviewer.h"

#include <QDomDocument>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// While it lives, no file of this process may grow past the limit (0: no change), as on a full
// disk; a write beyond it fails instead of raising SIGXFSZ.
struct TFileSizeLimit {
    // Filled by getrlimit only when active; the destructor writes it back as it was, so the soft
    // limit returns to its earlier value.
    rlimit old{};
    // The SIGXFSZ handler that was in place before, put back by the destructor.
    void (*oldHandler)(int) = nullptr;
    // False for 0 bytes: the constructor and destructor then do nothing, so callers can open the
    // same scope for every case and pass 0 when no limit is wanted.
    bool active;
    explicit TFileSizeLimit(rlim_t bytes) : active(bytes > 0) {
        if (!active)
            return;
        getrlimit(RLIMIT_FSIZE, &old);
        // SIGXFSZ is ignored before the limit is lowered, so no write past the limit can reach the
        // default action, which ends the process. The write fails with an error instead.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered and the hard limit is kept, so the destructor may raise
        // the soft limit back.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit() {
        if (!active)
            return;
        // The limit is restored before the old handler comes back, so no oversized write can meet
        // a default SIGXFSZ action in between.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

} // namespace

// Book files: loading, saving, the built-in book and the handling of broken files.
class TestConnectionManagerBooks : public QObject {
    Q_OBJECT

    static QByteArray readAll(const QString &path) {
        QFile f(path);
        // A file that cannot be opened gives an empty array, the same as an empty file. Tests that
        // must tell the two apart use QFileInfo::exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QString &path, const QByteArray &bytes) {
        // Parent folders are created first, so a test can write below paths such as
        // "elsewhere/target" that do not exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failing check here returns only from this helper. QTest still marks the calling test
        // as failed.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // The file type at the path itself (S_IFIFO, S_IFLNK, ...), links not followed.
    static mode_t kindOf(const QString &path) {
        struct stat info {};
        // lstat reports on the link itself rather than on its target. On failure the result is 0,
        // which matches no S_IF constant.
        return lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }
    static QByteArray book(const QByteArray &groups, const QByteArray &connections) {
        // The parts are pasted in raw, so callers can build books that are broken or cut short.
        // The version attribute is the one the save writes, as emptyBookRoundTrip checks.
        return "<?xml version='1.0'?>\n<address_book version=\"70250\"><groups>" + groups +
               "</groups><connections>" + connections + "</connections></address_book>\n";
    }

private slots:
    // The manager's own list holds the general book first. getAddressBookList hands out only the
    // other books, and setAddressBookList cannot remove the general book.
    void builtInBookComesFirst() {
        TManagerFixture f;
        TAddressBook *general = f.m.addressBookList().fBooks.first();
        QCOMPARE(general->fId, QString("general"));
        QCOMPARE(general->fCaption, QString("General"));
        QVERIFY(general->fActive && general->fDefaultBook);
        QCOMPARE(general->fFileName, f.dir.path() + "/address_books/general_ab.xml");

        TAddressBookList out;
        f.m.getAddressBookList(out);
        QCOMPARE(out.fBooks.size(), 1);
        QCOMPARE(out.fBooks.first()->fId, f.bookB);

        TAddressBookList empty;
        // An empty list drops bookB. The manager keeps the general book, so one book remains and
        // the list handed out is empty.
        f.m.setAddressBookList(empty);
        QCOMPARE(f.m.addressBookList().fBooks.size(), 1);
        f.m.getAddressBookList(out);
        QVERIFY(out.fBooks.isEmpty());
    }

    void emptyBookRoundTrip() {
        TManagerFixture f;
        // The book is marked as changed, so the save writes it although it holds no items.
        f.m.markBookChanged(f.general);
        QVERIFY(f.m.saveAddressBooks());
        QDomDocument doc;
        QVERIFY(doc.setContent(readAll(f.fileOf(f.general))));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.tagName(), QString("address_book"));
        QCOMPARE(root.attribute("version"), QString("70250"));
        // The groups element is written with no attributes and no children. The connections
        // element is also written, even when it is empty.
        QVERIFY(root.firstChildElement("groups").hasAttributes() == false);
        QVERIFY(!root.firstChildElement("groups").isNull());
        QVERIFY(root.firstChildElement("groups").firstChild().isNull());
        QVERIFY(root.firstChildElement("connections").firstChild().isNull());
        // The skeleton written above must load back as a valid book with no items.
        QVERIFY(f.m.loadAddressBooks());
        QVERIFY(f.m.connections().isEmpty() && f.m.groups().isEmpty());
    }

    void roundTripKeepsTreeAndGivesFreshRuntimeIds() {
        TManagerFixture f;
        TGroup *a = f.folder(f.general, nullptr, "A");
        TGroup *a1 = f.folder(f.general, a, "A1");
        f.conn(f.general, a1, "deep")->fPeerHost = "host.example";
        f.conn(f.general, nullptr, "top");
        // This folder sits in the other book but reuses A's stored id, to show that lookup by
        // stored id is kept apart per book.
        f.folder(f.bookB, nullptr, "B-folder", a->fInternalId); // same stored id, other book
        const QString oldA = a->fRuntimeId, storedA = a->fInternalId;
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(f.m.loadAddressBooks());

        QCOMPARE(f.m.connections().size(), 2);
        // After the load, folders are found by stored id plus book, because runtime ids are
        // assigned anew at each load.
        TGroup *la = f.m.getXmlGroupById(storedA, f.general, false);
        TGroup *lb = f.m.getXmlGroupById(storedA, f.bookB, false);
        QVERIFY(la && lb && la != lb);
        QVERIFY(la->fRuntimeId != oldA && la->fRuntimeId != lb->fRuntimeId);
        // A top-level folder's runtime parent is the id of its book.
        QCOMPARE(la->fRuntimeParentId, f.general);
        // With true the list also covers subfolders: "deep" lives in A1, which sits below A.
        QCOMPARE(captionsOf(f.m.getConnectionList(la->fRuntimeId, true)), QStringList({"deep"}));
        QCOMPARE(f.m.getConnectionList(la->fRuntimeId, true).first()->fPeerHost, QString("host.example"));
        // Passing the book id with false lists only the items at the book root, which here is just
        // "top".
        TConnection *top = f.m.getConnectionList(f.general, false).first();
        QCOMPARE(top->fCaption, QString("top"));
        // A connection at the book root stores an empty parent id.
        QVERIFY(top->fParentGroupId.isEmpty());
    }

    // What happens to a book whose file cannot be read as a book. The other book always loads.
    //   set aside: a damaged book (empty, or one that begins as an address book and breaks
    //     later) is copied beside it, the book starts empty and is saved as usual;
    //   left alone: anything else (another kind of file or document, something that is no
    //     regular file, a damaged book that cannot be copied) stays as it is and the book is
    //     never written, also not through a link to it.
    void unreadableBookFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("outcome");
        // For example, 22 bytes of declaration and line break, plus 30 of root tag, plus 8 of
        // "<groups>" make 60. The file therefore stops right after the opening groups tag: it
        // begins as an address book and breaks later.
        const QByteArray truncated = book("<group id='{g}'/>", "<connection id='{c}'>").left(60);
        // No file at all is not an error: the load returns true, nothing is logged and the book
        // starts empty.
        QTest::newRow("missing") << QByteArray() << "missing"
                                 << "loaded";
        QTest::newRow("empty") << QByteArray() << ""
                               << "set aside";
        QTest::newRow("truncated") << truncated << ""
                                   << "set aside";
        QTest::newRow("broken inside a connection")
            << book("", "<connection id='{c}'><Caption>x</Port></connection>") << ""
            << "set aside";
        // 300 nested elements inside one connection are expected to count as a damaged book, the
        // same as broken XML.
        QTest::newRow("nested too deep")
            << book("", "<connection>" + QByteArray("<x>").repeated(300) + "</connection>") << ""
            << "set aside";
        // A ".bad" file already exists, so the copy must go to ".2.bad" and the earlier copy must
        // stay untouched.
        QTest::newRow("earlier copy kept") << truncated << "earlier copy"
                                           << "set aside";
        // The content is over 64 KiB. During the load the size limit is 4096 bytes, so the copy
        // cannot be written in full and the book must be left alone.
        QTest::newRow("no room for the copy")
            << book("", "<connection><Caption>" + QByteArray(64 * 1024, 'x')) << "no room"
            << "left alone";
        QTest::newRow("not xml") << QByteArray("\x89PNG\r\n\x1a\n binary") << ""
                                 << "left alone";
        QTest::newRow("plain text") << QByteArray("host1 10.0.0.1\nhost2 10.0.0.2\n") << ""
                                    << "left alone";
        QTest::newRow("declaration only") << QByteArray("<?xml version='1.0'?>\n") << ""
                                          << "left alone";
        // A well-formed document with another root counts as another kind of file, not as a
        // damaged book.
        QTest::newRow("options file") << QByteArray("<?xml version='1.0'?>\n<options version=\"70250\">"
                                                    "<address_book_list/></options>\n")
                                      << ""
                                      << "left alone";
        // This file breaks early too, but it starts as an options file, so it is left alone,
        // unlike "truncated".
        QTest::newRow("truncated options file")
            << QByteArray("<?xml version='1.0'?>\n<options version=\"70250\"><ad") << ""
            << "left alone";
        QTest::newRow("other root") << QByteArray("<something/>") << ""
                                    << "left alone";
        // A folder stands at the book's path.
        QTest::newRow("cannot be read") << QByteArray() << "directory"
                                        << "left alone";
        QTest::newRow("FIFO") << QByteArray() << "fifo"
                              << "left alone";
        QTest::newRow("link to a device") << QByteArray() << "link to /dev/zero"
                                          << "left alone";
        // A link to a regular file that is no book: both the link and its target must stay
        // unchanged.
        QTest::newRow("link to another file") << QByteArray("root:x:0:0:root:/root:/bin/sh\n") << "link"
                                              << "left alone";
        // The damaged book is reached through a link. It is set aside, and the later save writes
        // through the link while the link itself stays in place.
        QTest::newRow("link to a damaged book") << truncated << "link"
                                                << "set aside";
    }
    void unreadableBookFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QString, setup);
        QFETCH(QString, outcome);
        TManagerFixture f;
        const QString file = f.fileOf(f.bookB);
        const QString target = f.dir.filePath("elsewhere/target");
        // The general book always holds one valid connection, so every row can check that the
        // other book still loads and is saved.
        writeFile(f.fileOf(f.general), book("", "<connection id='{c}'><Caption>kept</Caption></connection>"));
        if (setup == "directory") {
            QVERIFY(QDir().mkpath(file));
        } else if (setup == "fifo") {
            QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (setup == "link to /dev/zero") {
            QVERIFY(QFile::link("/dev/zero", file));
        } else if (setup == "link") {
            writeFile(target, content);
            QVERIFY(QFile::link(target, file));
        } else if (setup != "missing") {
            // The empty setup and "earlier copy" write the content straight at the path. For
            // "empty" this creates a file of zero bytes, unlike "missing".
            writeFile(file, content);
        }
        if (setup == "earlier copy")
            writeFile(file + ".bad", "an earlier copy");
        // Log lines are kept in memory and cleared, so the count below covers only this load.
        GlobalViewer::Log->setToMemory(true);
        GlobalViewer::Log->clearLines();
        {
            // The limit lasts only for the load inside this block, so the setup writes above and
            // the save below are not limited.
            TFileSizeLimit limit(setup == "no room" ? 4096 : 0);
            // The load returns true only when nothing was wrong. Both a book that was set aside
            // and one that was left alone make it return false.
            QCOMPARE(f.m.loadAddressBooks(), outcome == "loaded");
        }
        const QStringList logged = GlobalViewer::Log->lines();
        GlobalViewer::Log->setToMemory(false);
        // Each outcome other than "loaded" logs exactly one line. For a book set aside, that line
        // names the copy.
        QCOMPARE(logged.size(), outcome == "loaded" ? 0 : 1);
        // Only a book left alone counts as failed. A book set aside counts as loaded and empty.
        QCOMPARE(f.m.isBookLoadFailed(f.bookB), outcome == "left alone");
        QCOMPARE(captionsOf(f.m.connections()), QStringList({"kept"}));

        const QString copy = setup == "earlier copy" ? file + ".2.bad" : file + ".bad";
        if (outcome == "set aside") {
            // The copy holds the damaged bytes unchanged. Through a link this is the content of
            // the link's target.
            QCOMPARE(readAll(copy), content);
            QVERIFY(logged.first().contains(copy));
            if (setup == "earlier copy")
                QCOMPARE(readAll(file + ".bad"), QByteArray("an earlier copy"));
        } else {
            // A book that was left alone gets no copy at the path it would have used.
            QVERIFY(!QFileInfo::exists(copy));
        }

        // Adding a connection marks bookB as changed, so the save below tries to write it.
        f.conn(f.bookB, nullptr, "typed after the load");
        // A book that was left alone is skipped, and the save reports false. The general book is
        // still written, as checked at the end.
        QCOMPARE(f.m.saveAddressBooks(), outcome != "left alone");
        if (setup == "link")
            QVERIFY(QFileInfo(file).isSymLink());
        if (outcome == "left alone") {
            // The skipped book leaves a text behind in lastSaveError.
            QVERIFY(!f.m.lastSaveError().isEmpty());
            if (setup == "directory")
                QVERIFY(QFileInfo(file).isDir());
            else if (setup == "fifo")
                QVERIFY(kindOf(file) == S_IFIFO);
            else if (setup == "link to /dev/zero")
                QCOMPARE(QFileInfo(file).symLinkTarget(), QString("/dev/zero"));
            else
                QCOMPARE(readAll(file), content);
        } else {
            QVERIFY(readAll(file).contains("typed after the load"));
            // The rewritten file is a valid book again, so a fresh load succeeds and shows both
            // connections, the general book's first.
            QVERIFY(f.m.loadAddressBooks());
            QCOMPARE(captionsOf(f.m.connections()), QStringList({"kept", "typed after the load"}));
        }
        QVERIFY(readAll(f.fileOf(f.general)).contains("kept"));
    }

    // The file is read as written, with fixes: a group without an id is dropped, while connections
    // without an id or with a missing parent are kept.
    void readsItemsAsTheFileSays() {
        TManagerFixture f;
        writeFile(
            f.fileOf(f.bookB),
            book("<group parent_group_id=''><caption>no id</caption></group>"
                 "<group id='{f}'><caption>F</caption><ab_id>elsewhere</ab_id></group>",
                 "<connection id='{c1}' parent_group_id='{f}'><Port>0</Port></connection>"
                 "<connection id='{c2}'><Port>7000</Port></connection>"
                 "<connection id='{orphan}' parent_group_id='{gone}'><Caption>orphan</Caption></connection>"
                 "<connection><Caption>no id</Caption></connection>"));
        QVERIFY(f.m.loadAddressBooks());
        QCOMPARE(captionsOf(f.m.groups()), QStringList({"F"}));
        TGroup *folder = f.m.groups().first();
        // The ab_id stored in the file is not used: the folder belongs to the book it was loaded
        // from.
        QCOMPARE(folder->fAbId, f.bookB);
        TConnection *c1 = f.m.getXmlConnectionById("{c1}", f.bookB);
        QVERIFY(c1);
        // A stored port of 0 is replaced by 5650, while a nonzero port such as 7000 is kept.
        QCOMPARE(c1->fPort, 5650);
        QCOMPARE(c1->fRuntimeParentId, folder->fRuntimeId);
        QCOMPARE(f.m.getXmlConnectionById("{c2}", f.bookB)->fPort, 7000);
        // A connection with no parent attribute hangs at the book root, whose runtime id is the
        // book id.
        QCOMPARE(f.m.getXmlConnectionById("{c2}", f.bookB)->fRuntimeParentId, f.bookB);
        // All four connections load, including the orphan and the one without an id, while the
        // id-less group does not.
        QCOMPARE(f.m.connections().size(), 4);

        // The orphan is kept and written back with its stored parent.
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(f.m.loadAddressBooks());
        TConnection *orphan = f.m.getXmlConnectionById("{orphan}", f.bookB);
        QVERIFY(orphan);
        QCOMPARE(orphan->fParentGroupId, QString("{gone}"));
        // A second round trip neither loses nor repeats any connection.
        QCOMPARE(f.m.connections().size(), 4);
    }

    // Each row holds two folders whose parent links do not lead back to the book root.
    void brokenTreesAreReattached_data() {
        QTest::addColumn<QByteArray>("groups");
        QTest::newRow("own parent") << QByteArray(
            "<group id='{a}' parent_group_id='{a}'><caption>a</caption></group>"
            "<group id='{b}' parent_group_id='{a}'><caption>b</caption></group>");
        QTest::newRow("loop") << QByteArray(
            "<group id='{a}' parent_group_id='{b}'><caption>a</caption></group>"
            "<group id='{b}' parent_group_id='{a}'><caption>b</caption></group>");
        QTest::newRow("duplicate ids")
            << QByteArray("<group id='{a}'><caption>a</caption></group>"
                          "<group id='{a}' parent_group_id='{a}'><caption>b</caption></group>");
        // "B" is the id of bookB itself, as savesOnlyChangedBooks_data also shows. A folder may
        // not keep it as its stored id, which the loop below checks.
        QTest::newRow("id of the book")
            << QByteArray("<group id='B' parent_group_id='B'><caption>a</caption></group>"
                          "<group id='{b}' parent_group_id='B'><caption>b</caption></group>");
    }
    // Every folder stays reachable from the book root, and walks and stored lookups work.
    void brokenTreesAreReattached() {
        QFETCH(QByteArray, groups);
        TManagerFixture f;
        writeFile(f.fileOf(f.bookB), book(groups, "<connection id='{c}' parent_group_id='{b}'/>"));
        QVERIFY(f.m.loadAddressBooks());
        QCOMPARE(f.m.groups().size(), 2);
        const QList<TGroup *> reachable = f.m.getGroupList(f.bookB, true);
        // A recursive walk from the book root must reach both folders. Without the repair, a loop
        // or a self-parent would leave them unreachable.
        QCOMPARE(reachable.size(), 2);
        QSet<QString> storedIds;
        for (TGroup *g : reachable) {
            QVERIFY(g->fInternalId != f.bookB);
            storedIds.insert(g->fInternalId);
            // Each stored id leads back to exactly this folder. Duplicates must therefore have
            // been given distinct ids, as the count of two checks.
            QCOMPARE(f.m.getXmlGroupById(g->fInternalId, f.bookB, false), g);
        }
        QCOMPARE(storedIds.size(), 2);
        // The repaired tree must survive being written and read back.
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(f.m.loadAddressBooks());
        QCOMPARE(f.m.getGroupList(f.bookB, true).size(), 2);
    }

    // A folder whose stored id repeats gets a fresh one and stays below its own parent; what
    // names the repeated id as parent stays below the first folder with it.
    void repeatedFolderIdKeepsItsPlace() {
        TManagerFixture f;
        writeFile(f.fileOf(f.bookB),
                  book("<group id='{p}'><caption>P</caption></group>"
                       "<group id='{a}' parent_group_id='{p}'><caption>a</caption></group>"
                       "<group id='{a}' parent_group_id='{p}'><caption>twin</caption></group>",
                       "<connection id='{c}' parent_group_id='{a}'/>"));
        QVERIFY(f.m.loadAddressBooks());
        TGroup *p = f.m.getXmlGroupById("{p}", f.bookB, false);
        TGroup *a = f.m.getXmlGroupById("{a}", f.bookB, false);
        QVERIFY(p && a);
        // Children are listed in file order, so the twin comes second.
        QCOMPARE(captionsOf(f.m.getGroupList(p->fRuntimeId, false)), QStringList({"a", "twin"}));
        TGroup *twin = f.m.getGroupList(p->fRuntimeId, false).at(1);
        // The twin gets a new stored id but keeps "{p}" as its parent.
        QVERIFY(twin->fInternalId != "{a}");
        QCOMPARE(twin->fParentGroupId, QString("{p}"));
        // The connection that names "{a}" goes to the first folder with that id, not to the twin.
        QCOMPARE(f.m.getXmlConnectionById("{c}", f.bookB)->fRuntimeParentId, a->fRuntimeId);
    }

    void savedFileIsOwnerOnly() {
        TManagerFixture f;
        f.m.markBookChanged(f.bookB);
        QVERIFY(f.m.saveAddressBooks());
        const QFile::Permissions perms = QFileInfo(f.fileOf(f.bookB)).permissions();
        QVERIFY(perms & QFile::ReadOwner);
        // Group and others get neither read nor write bits. Execute bits are not checked.
        QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // When fSavePass and fMyUserSavePassword are false, the save clears the passwords from the
    // objects in memory as well as leaving them out of the file.
    void unkeptPasswordsAreNotWritten() {
        TManagerFixture f;
        TConnection *forget = f.conn(f.general, nullptr, "forget");
        forget->setPassword("secret-one");
        forget->setMyUserPassword("secret-two");
        TConnection *keep = f.conn(f.general, nullptr, "keep");
        keep->fSavePass = true;
        keep->fMyUserSavePassword = true;
        keep->setPassword("kept-one");
        keep->setMyUserPassword("kept-two");
        const QString keptId = keep->fInternalId;
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(forget->password().isEmpty());
        QVERIFY(forget->myUserPassword().isEmpty());
        // "secret" covers both passwords that must not be kept.
        QVERIFY(!readAll(f.fileOf(f.general)).contains("secret"));
        QVERIFY(f.m.loadAddressBooks());
        // The kept connection is found by stored id, because its runtime id changes at the load.
        TConnection *loaded = f.m.getXmlConnectionById(keptId, f.general);
        QCOMPARE(loaded->password(), QString("kept-one"));
        QCOMPARE(loaded->myUserPassword(), QString("kept-two"));
    }

    void saveCases_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("replace") << "replace";
        QTest::newRow("stale temporary") << "stale";
        QTest::newRow("missing directory") << "missing";
    }
    void saveCases() {
        QFETCH(QString, setup);
        TManagerFixture f;
        // For "missing", two folder levels on the way to the file do not exist yet, and the save
        // must create them.
        const QString file = f.dir.filePath(setup == "missing" ? "deep/er/b.xml" : "b.xml");
        f.m.getAddressBookById(f.bookB)->fFileName = file;
        if (setup == "replace")
            writeFile(file, book("", "<connection id='{old}'/>"));
        if (setup == "stale")
            writeFile(file + ".tmp", "half a book from a crash");
        f.conn(f.bookB, nullptr, "new");
        QVERIFY(f.m.saveAddressBooks());
        const QByteArray saved = readAll(file);
        QVERIFY(saved.contains("<Caption>new</Caption>"));
        // In "replace", the old content is replaced, not merged: the earlier connection is gone.
        QVERIFY(!saved.contains("{old}"));
    }

    // As root no permission stops us: a regular file stands where the folder must be.
    void saveFailsWhenFolderCannotBeCreated() {
        TManagerFixture f;
        writeFile(f.dir.filePath("blocker"), "a file, not a folder");
        // The parent of the path is a regular file, so no folder can be created there whatever the
        // process may do.
        f.m.getAddressBookById(f.bookB)->fFileName = f.dir.filePath("blocker/b.xml");
        f.conn(f.bookB, nullptr, "lost if nobody says");
        f.conn(f.general, nullptr, "saved");
        QVERIFY(!f.m.saveAddressBooks());
        QVERIFY(!f.m.lastSaveError().isEmpty());
        // The file in the way is not overwritten or removed.
        QCOMPARE(readAll(f.dir.filePath("blocker")), QByteArray("a file, not a folder"));
        QVERIFY(QFileInfo::exists(f.fileOf(f.general))); // the other book was still written

        // The failed book stays changed: once the way is free, the next save writes it.
        QVERIFY(f.m.isBookChanged(f.bookB));
        // The general book was written, so it no longer counts as changed.
        QVERIFY(!f.m.isBookChanged(f.general));
        // Once the file in the way is removed, the next save must create the folder and write the
        // still changed book.
        QVERIFY(QFile::remove(f.dir.filePath("blocker")));
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(readAll(f.fileOf(f.bookB)).contains("lost if nobody says"));
    }

    // A book that has no file yet (the built-in book at first start) gets one at the first save,
    // though nothing in it changed; once written it is left alone until it changes.
    void savesBookWithoutFileOnce() {
        TManagerFixture f;
        // Neither file exists yet. The load result is not checked, because only the save behaviour
        // matters here.
        f.m.loadAddressBooks();
        QVERIFY(!QFileInfo::exists(f.fileOf(f.general)));
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(QFileInfo::exists(f.fileOf(f.general)));
        const QByteArray mark("<!-- not rewritten -->\n");
        QFile file(f.fileOf(f.general));
        QVERIFY(file.open(QIODevice::Append));
        // The appended mark stays only if the next save leaves the file alone.
        file.write(mark);
        file.close();
        QVERIFY(f.m.saveAddressBooks());
        // The book now has a file and nothing changed, so the second save does not rewrite it.
        QVERIFY(readAll(f.fileOf(f.general)).endsWith(mark));
    }

    // A save writes exactly the books that changed since their last good save. Both files get
    // a mark after the load that only a rewrite removes.
    void savesOnlyChangedBooks_data() {
        QTest::addColumn<QString>("change");
        // "written" lists the book ids whose file the save replaced, in the order general then B,
        // matching the loop below.
        QTest::addColumn<QStringList>("written");
        const QString g = TAddressBook::GeneralAddressBookId, b = "B";
        QTest::newRow("nothing") << "" << QStringList();
        QTest::newRow("connection added") << "add connection" << QStringList{b};
        QTest::newRow("folder added") << "add folder" << QStringList{g};
        QTest::newRow("connection deleted") << "delete connection" << QStringList{b};
        QTest::newRow("folder deleted") << "delete folder" << QStringList{g};
        // Deleting the root of book B empties that book, so only its file is written.
        QTest::newRow("book root emptied") << "delete root" << QStringList{b};
        // Moving {g} takes it out of the general book and into B, so both change. Copying changes
        // only B.
        QTest::newRow("moved across books") << "move" << QStringList{g, b};
        QTest::newRow("copied across books") << "copy" << QStringList{b};
        QTest::newRow("marked by others") << "mark" << QStringList{g};
        // In these two rows the load itself changes B, a repair or a copy set aside, so B counts
        // as changed before anything else happens.
        QTest::newRow("tree repaired at load") << "broken tree" << QStringList{b};
        QTest::newRow("file kept aside at load") << "garbage" << QStringList{b};
    }
    void savesOnlyChangedBooks() {
        QFETCH(QString, change);
        QFETCH(QStringList, written);
        TManagerFixture f;
        writeFile(f.fileOf(f.general),
                  book("<group id='{g}'><caption>G</caption></group>",
                       "<connection id='{gc}' parent_group_id='{g}'><Caption>gc</Caption></connection>"));
        QByteArray b =
            book("<group id='{bf}'><caption>BF</caption></group>",
                 "<connection id='{bc}' parent_group_id='{bf}'><Caption>bc</Caption></connection>");
        if (change == "broken tree")
            b = book("<group id='{bf}' parent_group_id='{bf}'/>", "");
        if (change == "garbage")
            b = "<address_book><groups><gro";
        writeFile(f.fileOf(f.bookB), b);
        // The result is not checked, because the broken rows make the load return false.
        f.m.loadAddressBooks();
        const QByteArray mark("<!-- not rewritten -->\n");
        // Each QFile closes at the end of its pass, so the marks are on disk before the save. Only
        // a rewrite removes a mark.
        for (const QString &id : {f.general, f.bookB}) {
            QFile file(f.fileOf(id));
            QVERIFY(file.open(QIODevice::Append));
            file.write(mark);
        }

        TGroup *g = f.m.getXmlGroupById("{g}", f.general, false);
        // In the garbage row bf is null, because B loaded empty. That row never uses it.
        TGroup *bf = f.m.getXmlGroupById("{bf}", f.bookB, false);
        if (change == "add connection")
            f.conn(f.bookB, bf, "new");
        else if (change == "add folder")
            f.folder(f.general, g, "new");
        else if (change == "delete connection")
            QVERIFY(f.m.deleteConnection(f.m.getXmlConnectionById("{bc}", f.bookB)->fRuntimeId));
        else if (change == "delete folder")
            QVERIFY(f.m.deleteGroup(g->fRuntimeId));
        else if (change == "delete root")
            QVERIFY(f.m.deleteGroup(f.bookB));
        else if (change == "mark")
            f.m.markBookChanged(f.general);
        if (change == "move" || change == "copy") {
            TAbFragment fragment;
            // The folder {g} goes through serialize and unSerialize, and is then moved or copied
            // below bf in book B.
            f.m.fillFragment({}, {g}, fragment, false);
            QByteArray drag;
            fragment.serialize(drag);
            f.m.resetFragmentRoot();
            TAbFragment drop;
            drop.fOwnsItems = true;
            drop.unSerialize(drag);
            QVERIFY(change == "move" ? f.m.moveObjectsEx(drop, bf->fRuntimeId)
                                     : f.m.copyObjectsEx(drop, bf->fRuntimeId));
        }

        QVERIFY(f.m.saveAddressBooks());
        QStringList rewritten;
        for (const QString &id : {f.general, f.bookB}) {
            if (!readAll(f.fileOf(id)).contains(mark))
                rewritten.append(id);
        }
        // The mark decides which files were rewritten: a file that lost it was written by the
        // save.
        QCOMPARE(rewritten, written);
        // Saved means unchanged: a second save writes nothing.
        for (const QString &id : {f.general, f.bookB})
            QVERIFY(!f.m.isBookChanged(id));
    }

    // A write that fails half-way (file size limit) leaves the old file byte-identical.
    void failedWriteKeepsOriginal() {
        TManagerFixture f;
        const QByteArray original = book("", "<connection id='{old}'/>");
        writeFile(f.fileOf(f.bookB), original);
        // 200 connections make the output far larger than 4096 bytes, while the original stays
        // well below that.
        for (int i = 0; i < 200; ++i)
            f.conn(f.bookB, nullptr, QString("connection %1").arg(i));

        QString error;
        bool ok = true;
        {
            TFileSizeLimit limit(4096);
            // The static call writes book B from the given lists and puts the failure text into
            // error. The limit applies only to this call.
            ok = TConnectionManager::saveAddressBooksToFile(f.bookB, f.fileOf(f.bookB), f.m.connections(),
                                                            f.m.groups(), &error);
        }

        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(f.fileOf(f.bookB)), original);
        // The book folder holds only b.xml, so the failed write left no temporary or partial file
        // behind.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList({"b.xml"}));
    }

    void createNewFileWritesEmptyBook() {
        // No fixture is used: the subfolder "address_books" does not exist, so creating the file
        // must also create the folder.
        QTemporaryDir dir;
        const QString path = dir.filePath("address_books/ab_sync_x.xml");
        QVERIFY(TConnectionManager::createNewAddressBookFile(path));
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        // The new file must load as a valid book, here under the book id "x", with no items.
        QVERIFY(TConnectionManager::loadAddressBooksFromFile("x", path, connections, groups));
        QVERIFY(connections.isEmpty() && groups.isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestConnectionManagerBooks)
#include "tst_connectionmanager_books.moc"
