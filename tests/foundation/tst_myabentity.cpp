// labels: unit
#include <QDomDocument>
#include <QtTest>

#include <memory>

#include "foundation/records/myabentity.h"
#include "xmltesthelpers.h"

namespace {

// Child element names of a connection in the order the writer must emit them; childNames compares
// the written document against this list exactly, so a new, dropped or moved field breaks the
// ordered test.
const QStringList connectionChildren{"ab_id",
                                     "caption",
                                     "read_only",
                                     "sync_disabled",
                                     "comment",
                                     "sort_order",
                                     "peer_host",
                                     "port",
                                     "use_ip_v6",
                                     "use_cascade_connect",
                                     "cascade_host",
                                     "allow_callback",
                                     "use_orvendel_id",
                                     "peer_id",
                                     "use_custom_server",
                                     "custom_server_address",
                                     "custom_server_port",
                                     "use_orv_id_ip_v6",
                                     "orv_id_use_pin",
                                     "orv_id_pin",
                                     "proxy_settings",
                                     "auto_logon",
                                     "save_password",
                                     "enc_pwd",
                                     "need_my_user_name",
                                     "my_user_name",
                                     "my_user_password",
                                     "my_user_save_password"};

// Sets every field to a non-default value, so a field the reader skips shows up as a difference
// when the copy is written back. The caller owns the returned object.
TMyABConnectionEntity *connection(const QString &abId, const QString &caption) {
    auto *c = new TMyABConnectionEntity();
    c->fAbId = abId;
    c->fParentId = "{parent}";
    c->fCaption = caption;
    c->fReadOnly = true;
    c->fSyncDisabled = true;
    // A newline and the XML special characters must be escaped on writing and come back unchanged
    // on reading.
    c->fComment = "line1\nline2 <&>";
    c->fSortOrder = -2;
    c->fPeerHost = "10.0.0.5";
    c->fPort = 5651;
    c->fUseIpV6 = true;
    c->fUseCascadeConnect = true;
    c->fCascadeHost = "gw";
    c->fAllowCallback = true;
    c->fUseOrvendelId = true;
    c->fPeerId = "123456789";
    c->fUseCustomServer = true;
    c->fCustomServerAddress = "relay.local";
    c->fCustomServerPort = 443;
    c->fUseOrvIdIpV6 = true;
    c->fOrvIdUsePin = true;
    c->fOrvIdPin = "9999";
    c->fProxySettings = "proxy";
    c->fAutoLogon = true;
    c->fSavePassword = true;
    // A non-Latin character, which goes through the base64-of-UTF-16 password encoding checked
    // further down.
    c->fPassword = "s3cr\u00e9t";
    c->fNeedMyUserName = true;
    c->fMyUserName = "admin";
    c->fMyUserPassword = "pa ss";
    c->fMyUserSavePassword = true;
    return c;
}

TMyABGroupEntity *group(const QString &abId, const QString &caption) {
    auto *g = new TMyABGroupEntity();
    g->fAbId = abId;
    g->fParentId = "{root}";
    g->fCaption = caption;
    g->fReadOnly = true;
    // The top bit is set, so the round trip also covers flag values above the signed 32-bit range.
    g->fFlags = 0xF0000001u;
    return g;
}

// A book whose children already carry its id, so that reading it back changes nothing.
TMyABEntity *book(const QString &caption, bool content) {
    auto *b = new TMyABEntity();
    b->fCaption = caption;
    b->fDescription = "shared";
    b->fReadOnly = true;
    b->fFlags = 7;
    // The books stored in the lists own these children and delete them when they are replaced (see
    // readingReplacesChildren).
    b->fConnections << connection(b->fId, "c1") << connection(b->fId, "c2");
    b->fGroups << group(b->fId, "g1");
    b->fSerializeOptions.fSerializeContent = content;
    return b;
}

// Returns a record of the named kind, either filled with non-default values or empty, for the
// empty one to read the filled one's bytes into. Any other kind yields null; each data row names
// one of the kinds handled here.
std::unique_ptr<TMyXmlBase> makeRecord(const QString &kind, bool filled) {
    if (kind == "connection")
        return std::unique_ptr<TMyXmlBase>(filled ? connection("{book}", "c") : new TMyABConnectionEntity());
    if (kind == "group")
        return std::unique_ptr<TMyXmlBase>(filled ? group("{book}", "g") : new TMyABGroupEntity());
    if (kind == "book with content" || kind == "book without content") {
        const bool content = kind == "book with content";
        std::unique_ptr<TMyABEntity> b(filled ? book("b", content) : new TMyABEntity());
        // The flag is set on the empty copy too, because it decides whether the connection and
        // group lists are written, and the copy's output must match the original's bytes.
        b->fSerializeOptions.fSerializeContent = content;
        return b;
    }
    if (kind == "list") {
        auto l = std::make_unique<TMyABList>();
        // Set for both the filled and the empty list, so both write their books in the same way.
        l->fSerializeOptions.fSerializeContent = true;
        if (filled)
            l->fAddressBooks << book("one", false) << book("two", false);
        return l;
    }
    if (kind == "operation") {
        auto op = std::make_unique<TMyABOperationInfo>();
        if (filled) {
            op->fSourceAddressBookId = "{a}";
            op->fDestAddressBookId = "{b}";
            op->fSourceGroupId = "{g}";
            op->fDestGroupId = "{h}";
            // Binary data with zero bytes in it, so the data elements must round-trip bytes that
            // are not text.
            op->fData1 = QByteArray("\xff\xfe\x61\x00\x0d\x00\x0a\x00", 8);
            // Three zero bytes, so an all-zero value must also be written and read back unchanged.
            op->fData2 = QByteArray(3, '\0');
        }
        return op;
    }
    return nullptr;
}

} // namespace

class TestMyABEntity : public QObject {
    Q_OBJECT
private slots:
    // One row per record kind: its root tag, the attributes that must be present and non-empty,
    // and its child elements in order.
    void writesElementsInOrderAndReadsThemBack_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("attributes");
        QTest::addColumn<QStringList>("children");
        QTest::newRow("connection") << "connection"
                                    << "kvz_ab_connection" << QStringList{"id", "parent_id"}
                                    << connectionChildren;
        QTest::newRow("group") << "group"
                               << "kvz_ab_group" << QStringList{"id", "parent_id"}
                               << QStringList{"ab_id", "caption", "read_only", "flags"};
        QTest::newRow("book with content") << "book with content"
                                           << "ab_entity" << QStringList{"id"}
                                           << QStringList{"caption", "description",        "read_only",
                                                          "flags",   "kvz_ab_connections", "kvz_ab_groups"};
        QTest::newRow("book without content") << "book without content"
                                              << "ab_entity" << QStringList{"id"}
                                              << QStringList{"caption", "description", "read_only", "flags"};
        QTest::newRow("list") << "list"
                              << "ab_list" << QStringList{"id"} << QStringList{"ab_entities"};
        QTest::newRow("operation") << "operation"
                                   << "kvz_ab_operation_info" << QStringList{}
                                   << QStringList{"source_address_book_id",
                                                  "dest_address_book_id",
                                                  "source_group_id",
                                                  "dest_group_id",
                                                  "data_1",
                                                  "data_2"};
    }
    void writesElementsInOrderAndReadsThemBack() {
        QFETCH(QString, kind);
        QFETCH(QString, root);
        QFETCH(QStringList, attributes);
        QFETCH(QStringList, children);
        auto original = makeRecord(kind, true);
        const QByteArray written = bytesOf(*original);
        const QDomElement element = rootOf(written);
        QCOMPARE(element.tagName(), root);
        QCOMPARE(element.attribute("version"), QStringLiteral("70250"));
        for (const QString &attribute : attributes)
            QVERIFY2(!element.attribute(attribute).isEmpty(), qPrintable(attribute));
        // An id attribute appears exactly when the row lists it; an operation record has none.
        QCOMPARE(element.hasAttribute("id"), attributes.contains("id"));
        QCOMPARE(childNames(element), children);

        // Non-default values everywhere: a field a reader misses changes the bytes written back.
        auto copy = makeRecord(kind, false);
        // The empty copy reads the filled record's bytes; writing the copy must give the same
        // bytes, which proves each field was read into its own member.
        QVERIFY(copy->unSerialize(written));
        QCOMPARE(bytesOf(*copy), written);
    }

    void listWritesBooksWithTheirContent() {
        auto list = makeRecord("list", true);
        // makeRecord turns content on for lists, so each book inside it must write its connection
        // and group lists.
        const QDomElement books = rootOf(bytesOf(*list)).firstChildElement("ab_entities");
        QCOMPARE(childNames(books), (QStringList{"ab_entity", "ab_entity"}));
        const QDomElement first = books.firstChildElement("ab_entity");
        // Only the root element carries a version; books nested in a list do not.
        QVERIFY(!first.hasAttribute("version"));
        QCOMPARE(childNames(first.firstChildElement("kvz_ab_connections")),
                 (QStringList{"kvz_ab_connection", "kvz_ab_connection"}));
        QCOMPARE(childNames(first.firstChildElement("kvz_ab_groups")), QStringList{"kvz_ab_group"});
    }

    // The list's flag travels down to every book, overriding the book's own.
    void contentFlagDecidesWhetherListsAreWritten_data() {
        QTest::addColumn<bool>("listFlag");
        QTest::addColumn<bool>("bookFlag");
        QTest::newRow("list on, book off") << true << false;
        QTest::newRow("list off, book on") << false << true;
        QTest::newRow("both off") << false << false;
    }
    // Whatever flag the book has, the list's flag is the one that counts, both for what is written
    // and for what is read back.
    void contentFlagDecidesWhetherListsAreWritten() {
        QFETCH(bool, listFlag);
        QFETCH(bool, bookFlag);
        TMyABList list;
        list.fSerializeOptions.fSerializeContent = listFlag;
        list.fAddressBooks << book("b", bookFlag);
        const QByteArray written = bytesOf(list);
        const QDomElement element =
            rootOf(written).firstChildElement("ab_entities").firstChildElement("ab_entity");
        QCOMPARE(!element.firstChildElement("kvz_ab_connections").isNull(), listFlag);
        QCOMPARE(!element.firstChildElement("kvz_ab_groups").isNull(), listFlag);
        // Writing has a side effect: it copies the list's flag into the book and the book's
        // connections.
        QCOMPARE(list.fAddressBooks[0]->fSerializeOptions.fSerializeContent, listFlag);
        QCOMPARE(list.fAddressBooks[0]->fConnections[0]->fSerializeOptions.fSerializeContent, listFlag);

        TMyABList copy;
        QVERIFY(copy.unSerialize(written));
        QCOMPARE(copy.fAddressBooks.size(), 1);
        // With the flag off no lists are written, so the copy reads none back.
        QCOMPARE(copy.fAddressBooks[0]->fConnections.size(), listFlag ? 2 : 0);
        QCOMPARE(copy.fAddressBooks[0]->fGroups.size(), listFlag ? 1 : 0);
    }

    // Writing a book copies both serialize options to its connections and the all-option to its
    // groups.
    void bookHandsBothFlagsToChildren() {
        std::unique_ptr<TMyABEntity> b(book("b", true));
        b->fSerializeOptions.fSerializeAll = true;
        // Called only for its side effect of handing the options down; the bytes are not used.
        bytesOf(*b);
        for (TMyABConnectionEntity *c : qAsConst(b->fConnections))
            QVERIFY(c->fSerializeOptions.fSerializeAll && c->fSerializeOptions.fSerializeContent);
        QVERIFY(b->fGroups[0]->fSerializeOptions.fSerializeAll);
    }

    void childrenTakeTheBookTheyWereReadIn() {
        // The first connection names a different book in ab_id, and the group does too; the book
        // they are read in must win.
        const QByteArray doc =
            "<ab_entity id='{B00K}'><caption>x</caption>"
            "<kvz_ab_connections>"
            "<kvz_ab_connection id='{c1}' parent_id='{g1}'><ab_id>{other}</ab_id></kvz_ab_connection>"
            "<kvz_ab_connection id='{c2}'/>"
            "</kvz_ab_connections>"
            "<kvz_ab_groups><kvz_ab_group id='{g1}'><ab_id>{x}</ab_id></kvz_ab_group></kvz_ab_groups>"
            "</ab_entity>";
        TMyABEntity b;
        QVERIFY(b.unSerialize(doc));
        QCOMPARE(b.fId, QStringLiteral("{B00K}"));
        QCOMPARE(b.fConnections.size(), 2);
        QCOMPARE(b.fGroups.size(), 1);
        // A connection's parent id comes from its own parent_id attribute; the second connection
        // has none, so its parent id stays empty.
        QCOMPARE(b.fConnections[0]->fParentId, QStringLiteral("{g1}"));
        QVERIFY(b.fConnections[1]->fParentId.isEmpty());
        for (TMyABConnectionEntity *c : qAsConst(b.fConnections)) {
            QCOMPARE(c->fAbId, QStringLiteral("{B00K}"));
            QCOMPARE(c->fAddressBook, &b);
        }
        QCOMPARE(b.fGroups[0]->fAbId, QStringLiteral("{B00K}"));
        QCOMPARE(b.fGroups[0]->fAddressBook, &b);

        // Books read through a list belong to their own book, not to the list.
        TMyABList list;
        QVERIFY(list.unSerialize("<ab_list><ab_entities>" + doc + "</ab_entities></ab_list>"));
        QCOMPARE(list.fAddressBooks.size(), 1);
        // The connection points to the book it was read in, not to the list that holds that book.
        QCOMPARE(list.fAddressBooks[0]->fConnections[0]->fAddressBook, list.fAddressBooks[0]);
    }

    // Old children are deleted (the sanitiser reports them otherwise) and replaced.
    void readingReplacesChildren() {
        std::unique_ptr<TMyABEntity> b(book("b", true));
        // The new document has groups but no connections, so the book's two old connections must
        // be gone and its one old group replaced by two.
        QVERIFY(b->unSerialize("<ab_entity id='{n}'><kvz_ab_groups><kvz_ab_group id='{g}'/>"
                               "<kvz_ab_group id='{h}'/></kvz_ab_groups></ab_entity>"));
        QVERIFY(b->fConnections.isEmpty());
        QCOMPARE(b->fGroups.size(), 2);
        QCOMPARE(b->fGroups[1]->fId, QStringLiteral("{h}"));

        TMyABList list;
        list.fAddressBooks << book("old1", true) << book("old2", true);
        QVERIFY(list.unSerialize(
            "<ab_list id='{l}'><ab_entities><ab_entity id='{new}'/></ab_entities></ab_list>"));
        QCOMPARE(list.fAddressBooks.size(), 1);
        QCOMPARE(list.fAddressBooks[0]->fId, QStringLiteral("{new}"));
        // Unparsable input still reports success, but it clears the list's books and id.
        QVERIFY(list.unSerialize("garbage"));
        QVERIFY(list.fAddressBooks.isEmpty());
        QVERIFY(list.fId.isEmpty());
    }

    // Expected text is the base64 of the password's UTF-16 units, low byte first. Example: "abc"
    // becomes the bytes 61 00 62 00 63 00, written as "YQBiAGMA".
    void passwordsTravelAsBase64OfUtf16_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("abc") << "abc" << QString::fromLatin1(QByteArray("a\0b\0c\0", 6).toBase64());
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("non-latin") << QString::fromUtf8("p\xc3\xa4\xe2\x82\xac")
                                   << QString::fromLatin1(QByteArray("p\0\xe4\0\xac\x20", 6).toBase64());
        // A character outside the basic plane becomes two UTF-16 units, so four bytes before
        // base64.
        QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                        << QString::fromLatin1(QByteArray("\x3d\xd8\x00\xde", 4).toBase64());
    }
    void passwordsTravelAsBase64OfUtf16() {
        QFETCH(QString, password);
        QFETCH(QString, encoded);
        TMyABConnectionEntity c;
        c.fPassword = password;
        c.fMyUserPassword = password;
        const QByteArray written = bytesOf(c);
        const QDomElement root = rootOf(written);
        for (const char *name : {"enc_pwd", "my_user_password"}) {
            const QDomElement e = root.firstChildElement(name);
            QVERIFY(!e.isNull());
            QCOMPARE(e.text(), encoded);
        }
        // The password must never appear as plain text anywhere in the output.
        if (!password.isEmpty())
            QVERIFY(!written.contains(password.toUtf8()));

        TMyABConnectionEntity read;
        // Non-empty stale values, so reading must overwrite them, even with an empty password.
        read.fPassword = "stale";
        read.fMyUserPassword = "stale";
        QVERIFY(read.unSerialize(written));
        QCOMPARE(read.fPassword, password);
        QCOMPARE(read.fMyUserPassword, password);
    }

    void passwordReadLeniently() {
        TMyABConnectionEntity c;
        // Odd byte count: the trailing byte is dropped; characters outside base64 are skipped.
        QVERIFY(c.unSerialize("<kvz_ab_connection><enc_pwd>YQBi AGM=</enc_pwd>"
                              "<my_user_password>!!!</my_user_password></kvz_ab_connection>"));
        // Blanks are skipped, so "YQBiAGM=" decodes to five bytes 61 00 62 00 63; the odd last
        // byte is dropped, leaving "ab".
        QCOMPARE(c.fPassword, QStringLiteral("ab"));
        // "!!!" holds no base64 characters, so it decodes to nothing and gives an empty password.
        QVERIFY(c.fMyUserPassword.isEmpty());
    }

    void findsBookById_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("expected"); // index in the list, -1 for none
        QTest::newRow("exact") << "{aa}" << 0;
        QTest::newRow("other case") << "{AA}" << 0;
        QTest::newRow("last of duplicates") << "{dup}" << 2;
        QTest::newRow("blanks only") << "   " << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("surrounding blanks") << " {aa} " << -1;
        QTest::newRow("unknown") << "{zz}" << -1;
    }
    // The book ids differ from the queries in case and count of blanks; the lookup ignores case,
    // does not trim the query, and when two books match it returns the later one.
    void findsBookById() {
        QFETCH(QString, id);
        QFETCH(int, expected);
        TMyABList list;
        // The blank-only id has two spaces and the blank query three, so that row's -1 holds
        // without any special treatment of blanks.
        const QStringList ids{"{aA}", "{Dup}", "{DUP}", "  "};
        for (const QString &bookId : ids) {
            auto *b = new TMyABEntity();
            b->fId = bookId;
            list.fAddressBooks << b;
        }
        TMyABEntity *found = list.getAddressBookById(id);
        QCOMPARE(found, expected < 0 ? nullptr : list.fAddressBooks[expected]);
    }

    // Empty byte arrays still produce both data elements, with empty text.
    void emptyOperationWritesEmptyDataElements() {
        TMyABOperationInfo op;
        const QDomElement root = rootOf(bytesOf(op));
        for (const char *name : {"data_1", "data_2"}) {
            const QDomElement e = root.firstChildElement(name);
            QVERIFY(!e.isNull());
            QVERIFY(e.text().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestMyABEntity)
#include "tst_myabentity.moc"
