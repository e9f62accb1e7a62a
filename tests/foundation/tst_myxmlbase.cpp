// labels: unit
#include "foundation/records/myxmlbase.h"

#include <QDomDocument>
#include <QTextCodec>
#include <QtTest>
#include <limits>

namespace {

// A record that writes nothing: shows the bare envelope.
class EmptyRecord : public TMyXmlBase {
public:
    // The root name is a parameter, so failure tests can pass a name that cannot be used. Both
    // hooks are empty, so the output holds only the declaration and the root element with its
    // version attribute.
    explicit EmptyRecord(const QString &root = QStringLiteral("options")) { XmlRootName = root; }
    void serializeToNode(QDomElement &) override {}
    void unSerializeFromNode(QDomElement &) override {}
};

// One field of every kind, with defaults that differ from the zero values.
class AllKinds : public TMyXmlBase {
public:
    // resetDefault runs after the root name is set. The tests expect it to give each field the
    // default its reader passes ("dflt", true, 7, 8, 9, empty data), so a new record never starts
    // from uninitialised members.
    AllKinds() {
        XmlRootName = QStringLiteral("all_kinds");
        resetDefault();
    }
    // Fields are written in a fixed order. fieldsAreWrittenIndentedInOrder compares whole output
    // bytes, so reordering these calls changes the expected text.
    void serializeToNode(QDomElement &e) override {
        writeStringNodeValue(e, "s", s);
        writeBoolNodeValue(e, "b", b);
        writeInt32NodeValue(e, "i32", i32);
        writeUInt32NodeValue(e, "u32", u32);
        writeInt64NodeValue(e, "i64", i64);
        writeDataNodeValue(e, "d", d);
    }
    // The defaults differ from zero so the tests can tell a missing or unparsable value from a
    // parsed zero. The data reader takes no default, and the tests expect an empty array when the
    // element is missing.
    void unSerializeFromNode(QDomElement &e) override {
        s = readStringNodeValue(e, "s", "dflt");
        b = readBoolNodeValue(e, "b", true);
        i32 = readInt32NodeValue(e, "i32", 7);
        u32 = readUInt32NodeValue(e, "u32", 8);
        i64 = readInt64NodeValue(e, "i64", 9);
        d = readDataNodeValue(e, "d");
    }
    QString s;
    bool b;
    qint32 i32;
    quint32 u32;
    qint64 i64;
    QByteArray d;
};

// A record with an identifier that counts its constructions and destructions.
class Item : public TMyXmlBaseWithId {
public:
    // Every construction is counted, so assignListMergesById can prove that assignList neither
    // copies records nor builds extra ones.
    Item() {
        XmlRootName = QStringLiteral("item");
        ++created;
    }
    // Together with created, this lets a test compare the number of records a call deletes with
    // the number it makes.
    ~Item() override { ++destroyed; }
    // The base part is written first, so the identifier is saved along with the name.
    void serializeToNode(QDomElement &e) override {
        TMyXmlBaseWithId::serializeToNode(e);
        writeStringNodeValue(e, "name", name);
    }
    void unSerializeFromNode(QDomElement &e) override {
        TMyXmlBaseWithId::unSerializeFromNode(e);
        name = readStringNodeValue(e, "name", QString());
    }
    QString name;
    static int created;
    static int destroyed;
};
// These counters are shared by every test in the process. The tests only compare differences taken
// before and after a call, never absolute values.
int Item::created = 0;
int Item::destroyed = 0;

// OtherItem has the same root name and the same fields as Item but is a separate type.
// assignCopiesOnlySameType uses it to show that assign ignores a source of a different type.
class OtherItem : public TMyXmlBaseWithId {
public:
    OtherItem() { XmlRootName = QStringLiteral("item"); }
    void serializeToNode(QDomElement &e) override {
        TMyXmlBaseWithId::serializeToNode(e);
        writeStringNodeValue(e, "name", name);
    }
    void unSerializeFromNode(QDomElement &e) override {
        TMyXmlBaseWithId::unSerializeFromNode(e);
        name = readStringNodeValue(e, "name", QString());
    }
    QString name;
};

// A record whose serialiser uses its own guarded getter and writes a list of items,
// the way real records do.
class Guarded : public TMyXmlBase {
public:
    Guarded() { XmlRootName = QStringLiteral("guarded"); }
    // The record owns the items in its list, so it deletes them here.
    ~Guarded() override { qDeleteAll(items); }
    // The getter locks fMutex from the base. serializeWaitsForTheRecordsLock shows that serialize
    // holds the same lock while it writes. Calling this from serializeToNode therefore locks the
    // mutex again on the same thread.
    int value() const {
        QMutexLocker locker(fMutex);
        return fValue;
    }
    void setValue(int v) {
        QMutexLocker locker(fMutex);
        fValue = v;
    }
    // The value is read through the locking getter, just as a real record's serialiser would do.
    void serializeToNode(QDomElement &e) override {
        writeInt32NodeValue(e, "value", value());
        saveList("items", items, e);
    }
    // Old items are deleted and the list is cleared first. listsRoundTrip shows that loadList
    // appends to what the list already holds.
    void unSerializeFromNode(QDomElement &e) override {
        setValue(readInt32NodeValue(e, "value", 0));
        qDeleteAll(items);
        items.clear();
        loadList("items", items, e);
    }
    QList<Item *> items;

private:
    int fValue = 0;
};

// The item is allocated on the heap and the caller owns it. The identifier is set directly, so
// tests control ids instead of using the generated ones.
Item *makeItem(const QString &id, const QString &name) {
    Item *item = new Item();
    item->fId = id;
    item->name = name;
    return item;
}

// If serialize fails, this prints a warning and returns an empty array. The following comparison
// then fails instead of testing leftover bytes.
QByteArray bytesOf(TMyXmlBase &record) {
    QByteArray out;
    if (!record.serialize(out))
        qWarning("serialize failed");
    return out;
}

} // namespace

class TstMyXmlBase : public QObject {
    Q_OBJECT

private slots:
    void emptyRecordIsBareEnvelope() {
        EmptyRecord record;
        // With no children, the root closes itself. The declaration uses single quotes and the
        // root's attribute uses double quotes.
        QCOMPARE(bytesOf(record), QByteArray("<?xml version='1.0'?>\n<options version=\"70250\"/>\n"));
    }

    // The record has an empty root name, and the second one has a name with a space and a '<'.
    // Neither is a valid XML element name. The test expects serialize to return false and leave
    // the output buffer exactly as it was. It expects serializeToBase64 to return an empty string
    // in the same case.
    void serializeFailsOnUnusableRootName() {
        EmptyRecord record(QString{});
        QByteArray out("untouched");
        QVERIFY(!record.serialize(out));
        QCOMPARE(out, QByteArray("untouched"));
        QCOMPARE(record.serializeToBase64(), QString());

        EmptyRecord bad(QStringLiteral("1 < 2"));
        QVERIFY(!bad.serialize(out));
        QCOMPARE(out, QByteArray("untouched"));
    }

    // The expected bytes show several rules. Each level is indented by one space. '&' and '<' are
    // escaped, but '>' in text is not. A bool is written as "false". 4000000000 is written
    // unsigned. The two bytes 0x00 0xFF become the base64 text "AP8=".
    void fieldsAreWrittenIndentedInOrder() {
        AllKinds r;
        r.s = "a&b<c>";
        r.b = false;
        r.i32 = -5;
        r.u32 = 4000000000u;
        r.i64 = -1;
        r.d = QByteArray("\x00\xff", 2);
        QCOMPARE(bytesOf(r), QByteArray("<?xml version='1.0'?>\n"
                                        "<all_kinds version=\"70250\">\n"
                                        " <s>a&amp;b&lt;c></s>\n"
                                        " <b>false</b>\n"
                                        " <i32>-5</i32>\n"
                                        " <u32>4000000000</u32>\n"
                                        " <i64>-1</i64>\n"
                                        " <d>AP8=</d>\n"
                                        "</all_kinds>\n"));
    }

    // The record holds the extremes of each integer type and text with umlauts, a character
    // outside the BMP and a tab. It also holds 303 bytes of data that start with 300 NULs. Every
    // field must come back equal.
    void roundTripsExtremeValues() {
        AllKinds r;
        r.s = QString::fromUtf8("grüße \xF0\x9F\x98\x80 \t tab");
        r.b = false;
        r.i32 = std::numeric_limits<qint32>::min();
        r.u32 = std::numeric_limits<quint32>::max();
        r.i64 = std::numeric_limits<qint64>::min();
        r.d = QByteArray(300, '\0') + QByteArray("\x01\x02\xfe", 3);
        AllKinds back;
        QVERIFY(back.unSerialize(bytesOf(r)));
        QCOMPARE(back.s, r.s);
        QCOMPARE(back.b, r.b);
        QCOMPARE(back.i32, r.i32);
        QCOMPARE(back.u32, r.u32);
        QCOMPARE(back.i64, r.i64);
        QCOMPARE(back.d, r.d);

        r.i64 = std::numeric_limits<qint64>::max();
        r.s.clear(); // empty, not the reader's default
        r.d.clear();
        // The second pass goes through base64. Its text must hold no line breaks, so it fits on
        // one line.
        QString base64 = r.serializeToBase64();
        QVERIFY(!base64.contains('\n'));
        QVERIFY(back.unSerializeFromBase64(base64));
        QCOMPARE(back.i64, r.i64);
        // An element that exists but is empty reads back as "", not as the reader's default
        // "dflt".
        QCOMPARE(back.s, QString(""));
        QCOMPARE(back.d, QByteArray());
    }

    // The parser drops character data made only of white space; such texts must still come
    // back unchanged, and writing what was read must give the same bytes.
    void roundTripsWhiteSpaceOnlyTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("tab") << QStringLiteral("\t");
        QTest::newRow("lone carriage return") << QStringLiteral("\r");
        QTest::newRow("CR LF") << QStringLiteral("\r\n");
        QTest::newRow("mixed") << QStringLiteral(" \t\r\n \n");
        // Non-ASCII blank characters must also survive, not only the ASCII ones.
        QTest::newRow("no-break space") << QString(QChar(0x00A0));
        QTest::newRow("ideographic and line separator") << QString(QChar(0x3000)) + QChar(0x2028);
        // Leading and trailing blanks around a word must be kept as well.
        QTest::newRow("blanks around a word") << QStringLiteral("  \r word \t");
    }

    // The test checks both that the text reads back unchanged and that serialising the read record
    // again gives the same bytes. So no blank may be lost or changed on either side.
    void roundTripsWhiteSpaceOnlyTexts() {
        QFETCH(QString, text);
        AllKinds r;
        r.s = text;
        const QByteArray written = bytesOf(r);
        AllKinds back;
        QVERIFY(back.tryUnSerialize(written));
        QCOMPARE(back.s, text);
        QCOMPARE(bytesOf(back), written);
    }

    // Each row: the children of the root, then what every reader returns.
    // Defaults: s "dflt", b true, i32 7, u32 8, i64 9, d empty.
    void typedReaders_data() {
        // Each expected value is built with the type of its field (qint32, quint32, qint64,
        // QByteArray), so it compares with what the test reads back.
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("string missing") << ""
                                        << "s" << QVariant("dflt");
        QTest::newRow("string empty") << "<s/>"
                                      << "s" << QVariant("");
        QTest::newRow("string empty pair") << "<s></s>"
                                           << "s" << QVariant("");
        // With duplicate elements, only the first one is read.
        QTest::newRow("string duplicate: first wins") << "<s>one</s><s>two</s>"
                                                      << "s" << QVariant("one");
        QTest::newRow("string entity") << "<s>&lt;&#x263a;</s>"
                                       << "s" << QVariant(QString::fromUtf8("<\u263a"));

        QTest::newRow("bool true") << "<b>true</b>"
                                   << "b" << QVariant(true);
        QTest::newRow("bool false") << "<b>false</b>"
                                    << "b" << QVariant(false);
        QTest::newRow("bool TRUE") << "<b>TRUE</b>"
                                   << "b" << QVariant(true);
        // The default is true. Only the exact lowercase "false" reads as false; "False", "0",
        // "no", " false" and an empty element all give the default. "TRUE" gives true, but since
        // that equals the default, this row cannot show whether it was parsed or defaulted.
        QTest::newRow("bool False") << "<b>False</b>"
                                    << "b" << QVariant(true);
        QTest::newRow("bool 0") << "<b>0</b>"
                                << "b" << QVariant(true);
        QTest::newRow("bool no") << "<b>no</b>"
                                 << "b" << QVariant(true);
        QTest::newRow("bool space false") << "<b> false</b>"
                                          << "b" << QVariant(true);
        QTest::newRow("bool empty") << "<b/>"
                                    << "b" << QVariant(true);
        QTest::newRow("bool missing") << ""
                                      << "b" << QVariant(true);

        QTest::newRow("int32 value") << "<i32>-123</i32>"
                                     << "i32" << QVariant(qint32(-123));
        QTest::newRow("int32 max") << "<i32>2147483647</i32>"
                                   << "i32" << QVariant(qint32(2147483647));
        QTest::newRow("int32 min") << "<i32>-2147483648</i32>"
                                   << "i32" << QVariant(std::numeric_limits<qint32>::min());
        // A value one past either end of the range falls back to the default 7. It is not wrapped
        // or clamped. Empty text, trailing letters, a "0x" prefix and a fraction also fall back to
        // 7.
        QTest::newRow("int32 max+1") << "<i32>2147483648</i32>"
                                     << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 min-1") << "<i32>-2147483649</i32>"
                                     << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 empty") << "<i32></i32>"
                                     << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 text") << "<i32>12abc</i32>"
                                    << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 hex") << "<i32>0x10</i32>"
                                   << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 fraction") << "<i32>1.5</i32>"
                                        << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 missing") << ""
                                       << "i32" << QVariant(qint32(7));
        QTest::newRow("int32 duplicate") << "<i32>1</i32><i32>2</i32>"
                                         << "i32" << QVariant(qint32(1));

        QTest::newRow("uint32 max") << "<u32>4294967295</u32>"
                                    << "u32" << QVariant(quint32(4294967295u));
        QTest::newRow("uint32 max+1") << "<u32>4294967296</u32>"
                                      << "u32" << QVariant(quint32(8));
        // Any leading minus, even on "-0", makes the unsigned reader return its default 8.
        QTest::newRow("uint32 negative") << "<u32>-1</u32>"
                                         << "u32" << QVariant(quint32(8));
        QTest::newRow("uint32 minus zero") << "<u32>-0</u32>"
                                           << "u32" << QVariant(quint32(8));
        QTest::newRow("uint32 empty") << "<u32/>"
                                      << "u32" << QVariant(quint32(8));

        QTest::newRow("int64 min") << "<i64>-9223372036854775808</i64>"
                                   << "i64" << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("int64 max") << "<i64>9223372036854775807</i64>"
                                   << "i64" << QVariant(std::numeric_limits<qint64>::max());
        // One past the qint64 maximum gives the default 9, as in the 32-bit rows.
        QTest::newRow("int64 max+1") << "<i64>9223372036854775808</i64>"
                                     << "i64" << QVariant(qint64(9));
        QTest::newRow("int64 empty") << "<i64/>"
                                     << "i64" << QVariant(qint64(9));

        QTest::newRow("data value") << "<d>AP8=</d>"
                                    << "d" << QVariant(QByteArray("\x00\xff", 2));
        // Characters outside the base64 alphabet, such as spaces and newlines, are skipped. "A
        // P\n8 =" still decodes to 0x00 0xFF.
        QTest::newRow("data foreign characters skipped") << "<d>A P\n8 =</d>"
                                                         << "d" << QVariant(QByteArray("\x00\xff", 2));
        QTest::newRow("data empty") << "<d/>"
                                    << "d" << QVariant(QByteArray());
        QTest::newRow("data missing") << ""
                                      << "d" << QVariant(QByteArray());
    }

    void typedReaders() {
        QFETCH(QString, children);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        AllKinds r;
        // The result of unSerialize is not checked here. Each row wraps its children in the
        // record's own root and is judged only by the field it reads back.
        r.unSerialize(QStringLiteral("<all_kinds>%1</all_kinds>").arg(children).toUtf8());
        QVariant got;
        if (field == "s")
            got = r.s;
        else if (field == "b")
            got = r.b;
        else if (field == "i32")
            got = r.i32;
        else if (field == "u32")
            got = r.u32;
        else if (field == "i64")
            got = r.i64;
        else
            got = r.d;
        QCOMPARE(got, expected);
    }

    // The write goes to the first of the two "s" elements. The test expects its text and its child
    // element to be replaced, its attribute to be kept and the second "s" to be left alone.
    void writerReplacesFirstOfDuplicates() {
        QDomDocument doc;
        QVERIFY(doc.setContent(QByteArray("<r><s a='1'>one<x/></s><s>two</s></r>")));
        QDomElement root = doc.documentElement();
        AllKinds r;
        r.writeStringNodeValue(root, "s", "new");
        QCOMPARE(doc.toString(-1), QString("<r><s a=\"1\">new</s><s>two</s></r>"));
        // A name that does not exist yet is appended as the last child. An empty value still
        // creates the element, so it reads back as "" and not as the default.
        r.writeStringNodeValue(root, "t", "");
        QCOMPARE(root.lastChildElement().tagName(), QString("t"));
        QCOMPARE(r.readStringNodeValue(root, "t", "dflt"), QString(""));
    }

    void readsForeignRootAndVersion() {
        AllKinds r;
        // A different root name and version are accepted by unSerialize. Fields are found by name
        // in any order.
        QVERIFY(r.unSerialize("<?xml version='1.0'?><other version='1'><i32>42</i32><s>x</s></other>"));
        QCOMPARE(r.i32, 42);
        QCOMPARE(r.s, QString("x"));
    }

    void unreadableInputGivesDefaults_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not xml") << QByteArray("hello world");
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4);
        // A missing closing tag makes the document unreadable, even though the one field inside it
        // looks complete.
        QTest::newRow("truncated") << QByteArray("<all_kinds><i32>42</i32>");
        QTest::newRow("two roots") << QByteArray("<a/><b/>");
    }

    // Every field is first set to a non-default value. The test then expects unSerialize to return
    // true and to reset each field to its reader default, because nothing could be read.
    void unreadableInputGivesDefaults() {
        QFETCH(QByteArray, input);
        AllKinds r;
        r.i32 = 1;
        r.s = "set";
        r.b = false;
        r.d = "x";
        QVERIFY(r.unSerialize(input));
        QCOMPARE(r.i32, 7);
        QCOMPARE(r.s, QString("dflt"));
        QCOMPARE(r.b, true);
        QCOMPARE(r.d, QByteArray());
    }

    // A record read accepts a well-formed document of its own root that nests no deeper than
    // MaxNestingDepth; parseDocument() the same whatever the root. The toolkit's DOM recurses
    // once per nesting level: a deep document must be refused before it is built, however it
    // is encoded or wherever its markup hides.
    void tryUnSerializeChecksFormAndRoot_data() {
        // "ok" is what tryUnSerialize returns. "i32" is what the field holds afterwards: 3 when
        // the document was read, 7 when the defaults were applied. "parses" is what parseDocument
        // returns.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("i32");     // as unSerialize fills it either way
        QTest::addColumn<bool>("parses"); // parseDocument()

        QTest::newRow("own root") << QByteArray("<all_kinds version='70250'><i32>3</i32></all_kinds>") << true
                                  << 3 << true;
        QTest::newRow("own root, other version")
            << QByteArray("<all_kinds version='1'><i32>3</i32></all_kinds>") << true << 3 << true;
        QTest::newRow("declaration and own root")
            << QByteArray("<?xml version='1.0'?>\n<all_kinds/>") << true << 7 << true;
        // With a foreign root, tryUnSerialize returns false but still fills the field with 3. Only
        // the result reports the wrong root. The next row shows the root check is case-sensitive.
        QTest::newRow("other root") << QByteArray("<vorn_message><i32>3</i32></vorn_message>") << false << 3
                                    << true;
        QTest::newRow("root case differs")
            << QByteArray("<ALL_KINDS><i32>3</i32></ALL_KINDS>") << false << 3 << true;
        // A document that is not well-formed gives the reader defaults (7 replaces the earlier
        // 100), and parseDocument fails as well.
        QTest::newRow("not well-formed") << QByteArray("<all_kinds><i32>3</i32>") << false << 7 << false;
        QTest::newRow("empty") << QByteArray() << false << 7 << false;
        QTest::newRow("text only") << QByteArray("all_kinds") << false << 7 << false;

        const int limit = TMyXmlBase::MaxNestingDepth;
        // The root is level 1; `levels` counts it.
        auto nested = [](int levels, const QByteArray &open = "<a>", const QByteArray &close = "</a>") {
            return "<all_kinds><i32>3</i32>" + open.repeated(levels - 1) + close.repeated(levels - 1) +
                   "</all_kinds>";
        };
        const QByteArray deep = nested(30000);
        // The 30,000-level document is encoded again in UTF-16 and UTF-32, so the depth check must
        // work on the decoded characters and not on raw bytes.
        QTextCodec *utf16le = QTextCodec::codecForName("UTF-16LE");
        QTextCodec *utf16be = QTextCodec::codecForName("UTF-16BE");
        QTextCodec *utf32le = QTextCodec::codecForName("UTF-32LE");

        QTest::newRow("at the limit") << nested(limit) << true << 3 << true;
        // One level past the limit is refused before anything is read, so the field gets the
        // default 7 and parseDocument also fails.
        QTest::newRow("one level deeper") << nested(limit + 1) << false << 7 << false;
        QTest::newRow("30,000 levels") << deep << false << 7 << false;
        QTest::newRow("UTF-16LE with a byte-order mark")
            << QByteArray("\xff\xfe") + utf16le->fromUnicode(QString::fromLatin1(deep)) << false << 7
            << false;
        // There is no byte-order mark here, so the encoding must be detected from the bytes alone.
        QTest::newRow("UTF-16BE without a mark")
            << utf16be->fromUnicode(QString::fromLatin1(deep)) << false << 7 << false;
        QTest::newRow("UTF-32LE") << utf32le->fromUnicode(QString::fromLatin1(deep)) << false << 7 << false;
        // In UTF-16 the characters U+213C U+2D2D are the bytes of "<!--": read as bytes they
        // would open a comment that hides the markup behind them.
        QTest::newRow("behind bytes that look like a comment")
            << QByteArray("\xff\xfe") +
                   utf16le->fromUnicode(QStringLiteral("<all_kinds><s>") + QChar(0x213C) + QChar(0x2D2D) +
                                        QStringLiteral("</s>") + QString::fromLatin1(deep.mid(11)))
            << false << 7 << false;
        // The entity's replacement text nests 30,000 levels. It only becomes markup when &e; is
        // expanded inside the root, and it must still be refused.
        QTest::newRow("in a declared entity")
            << "<!DOCTYPE all_kinds [<!ENTITY e \"" + QByteArray("<a>").repeated(30000) +
                   QByteArray("</a>").repeated(30000) + "\">]><all_kinds><i32>3</i32>&e;</all_kinds>"
            << false << 7 << false;
        // Each level carries a quoted '/>' and '>'. If they were taken as the end of a tag, the
        // limit+1 levels would be miscounted and accepted.
        QTest::newRow("attribute values holding '>' and '/>'")
            << nested(limit + 1, "<a x='/>' y=\">\">") << false << 7 << false;
        // Only nesting counts: flat siblings, comments and character data are not elements.
        QTest::newRow("3,000 siblings")
            << "<all_kinds><i32>3</i32>" + QByteArray("<a/>").repeated(3000) + "</all_kinds>" << true << 3
            << true;
        // The 30,000 "<a>" inside a comment and inside a CDATA section are not elements, so the
        // document is accepted and the field reads 3.
        QTest::newRow("markup inside a comment and character data")
            << "<all_kinds><i32>3</i32><!--" + QByteArray("<a>").repeated(30000) + "--><s><![CDATA[" +
                   QByteArray("<a>").repeated(30000) + "]]></s></all_kinds>"
            << true << 3 << true;
    }

    // The field is set to 100 first, so each row shows whether unSerialize filled it, with 3 or
    // with 7. The empty document must also match the parse result.
    void tryUnSerializeChecksFormAndRoot() {
        QFETCH(QByteArray, input);
        QFETCH(bool, ok);
        QFETCH(int, i32);
        QFETCH(bool, parses);
        AllKinds r;
        r.i32 = 100;
        QCOMPARE(r.tryUnSerialize(input), ok);
        QCOMPARE(r.i32, i32);
        QDomDocument doc;
        QCOMPARE(TMyXmlBase::parseDocument(input, doc), parses);
        QCOMPARE(doc.isNull(), !parses);
    }

    // Characters XML 1.0 cannot carry are dropped on write, so the rest of the record
    // still reaches the reader.
    void dropsCharactersXmlCannotCarry() {
        // This is a valid surrogate pair, one character outside the BMP, so it is kept.
        const QChar pair[2] = {QChar(0xD83D), QChar(0xDE00)};
        QString text = QStringLiteral("a");
        text += QChar(0x01);
        text += QChar(0x1F);
        text += QChar(0x00);
        text += QStringLiteral("b\tc\r\nd");
        // This unpaired high surrogate, the unpaired low surrogate below, the control characters,
        // the NUL and U+FFFE/U+FFFF are all expected to be dropped. Tab, CR and LF are kept.
        text += QChar(0xD800); // unpaired high surrogate
        text += QStringLiteral("e");
        text += QChar(0xDC00); // unpaired low surrogate
        text += QChar(0xFFFE);
        text += QChar(0xFFFF);
        text += QString(pair, 2);
        text += QChar(0xFFFD);
        text += QChar(0xE000);

        AllKinds r;
        r.s = text;
        r.i32 = 55;
        AllKinds back;
        QVERIFY(back.tryUnSerialize(bytesOf(r)));
        QString expected = QStringLiteral("ab\tc\r\nde");
        expected += QString(pair, 2);
        expected += QChar(0xFFFD);
        expected += QChar(0xE000);
        // The text comes back without the dropped characters, and the other field still arrives
        // intact.
        QCOMPARE(back.s, expected);
        QCOMPARE(back.i32, 55);

        // The identifier goes through the same filtering: 0x02 is removed from "{id\x02}", leaving
        // "{id}".
        Item item;
        item.fId = QStringLiteral("{id") + QChar(0x02) + QStringLiteral("}");
        Item itemBack;
        QVERIFY(itemBack.tryUnSerialize(bytesOf(item)));
        QCOMPARE(itemBack.fId, QString("{id}"));
    }

    void resetDefaultClearsIdAndFields() {
        Item item;
        // A new Item gets a 38-character identifier: a braced group of lowercase hex digits in the
        // 8-4-4-4-12 pattern. Each construction gets a different one.
        QCOMPARE(item.fId.size(), 38);
        QVERIFY(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                    .match(item.fId)
                    .hasMatch());
        QVERIFY(Item().fId != item.fId);
        item.name = "n";
        // resetDefault clears the identifier to an empty string and the name too, instead of
        // generating a new id.
        item.resetDefault();
        QCOMPARE(item.fId, QString());
        QCOMPARE(item.name, QString());

        AllKinds r;
        r.i32 = 0;
        r.s.clear();
        r.resetDefault();
        QCOMPARE(r.i32, 7);
        QCOMPARE(r.s, QString("dflt"));
    }

    void assignCopiesOnlySameType() {
        Item source;
        source.name = "src";
        Item target;
        // Between two records of the same type, assign copies the identifier as well as the name.
        target.assign(source);
        QCOMPARE(target.fId, source.fId);
        QCOMPARE(target.name, QString("src"));

        OtherItem other; // same root name and fields, different type
        other.name = "other";
        const QString idBefore = target.fId;
        // OtherItem has the same root and fields but a different type, so both the identifier and
        // the name stay as they were.
        target.assign(other);
        QCOMPARE(target.fId, idBefore);
        QCOMPARE(target.name, QString("src"));

        target.assign(target); // self-assign keeps the record
        QCOMPARE(target.name, QString("src"));
    }

    // The parent holds two "all_kinds" children, and the first one has an extra "junk" element.
    void parentNodeOperations() {
        QDomDocument doc;
        QVERIFY(doc.setContent(QByteArray("<p><all_kinds><i32>1</i32><junk/></all_kinds><all_kinds/></p>")));
        QDomElement parent = doc.documentElement();
        AllKinds r;
        r.i32 = 2;
        // The test expects the first matching child to be reused with its contents replaced (junk
        // is gone), and no third child to be added.
        r.serializeToParentNode(parent);
        QCOMPARE(parent.elementsByTagName("all_kinds").size(), 2);
        QVERIFY(parent.firstChildElement("all_kinds").firstChildElement("junk").isNull());
        QCOMPARE(parent.firstChildElement("all_kinds").firstChildElement("i32").text(), QString("2"));

        AllKinds back;
        back.i32 = 0;
        back.unSerializeFromParentNode(parent);
        QCOMPARE(back.i32, 2);

        QDomElement empty = doc.createElement("q");
        back.i32 = 99;
        // With no matching child, the fields are left as they are. The reader defaults are not
        // applied, unlike unSerialize on an unreadable document.
        back.unSerializeFromParentNode(empty);
        QCOMPARE(back.i32, 99); // no child: unchanged, not defaults
    }

    void listsRoundTrip() {
        QDomDocument doc;
        QVERIFY(doc.setContent(QByteArray("<p/>")));
        QDomElement parent = doc.documentElement();
        QList<Item *> items{makeItem("1", "one"), makeItem("2", "two")};
        TMyXmlBase::saveList("items", items, parent);
        // A second save replaces the "items" container instead of adding another one, so there is
        // one container with two children.
        TMyXmlBase::saveList("items", items, parent); // replaces, does not add
        QCOMPARE(parent.elementsByTagName("items").size(), 1);
        QCOMPARE(parent.firstChildElement("items").childNodes().size(), 2);

        // A foreign child inside the container is skipped.
        parent.firstChildElement("items").appendChild(doc.createElement("stranger"));
        // loadList appends to what the list already holds: "kept" stays first and the two loaded
        // items follow. The "stranger" element is skipped because its tag is not the item's root
        // name.
        QList<Item *> loaded{makeItem("0", "kept")};
        TMyXmlBase::loadList("items", loaded, parent);
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(loaded[0]->name, QString("kept"));
        QCOMPARE(loaded[1]->fId, QString("1"));
        QCOMPARE(loaded[2]->name, QString("two"));
        qDeleteAll(loaded);
        qDeleteAll(items);

        QList<Item *> empty;
        // An empty list still writes an empty container, and loading it adds nothing.
        TMyXmlBase::saveList("items", empty, parent);
        TMyXmlBase::loadList("items", empty, parent);
        QVERIFY(empty.isEmpty());
        QVERIFY(!parent.firstChildElement("items").isNull()); // empty container stays
        QVERIFY(!parent.firstChildElement("items").hasChildNodes());
    }

    // The "item" element sits directly under the parent and not in an "items" container. loadList
    // ignores it and the list keeps its only element.
    void loadListWithoutContainerLeavesListAlone() {
        QDomDocument doc;
        QVERIFY(doc.setContent(QByteArray("<p><item id='x'/></p>")));
        QList<Item *> items{makeItem("keep", "k")};
        TMyXmlBase::loadList("items", items, doc.documentElement());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->fId, QString("keep"));
        qDeleteAll(items);
    }

    // serialize calls serializeToNode while holding the record's lock, and value() locks it again
    // on the same thread. The items are also checked to round-trip by identifier.
    void serialiserMayTakeItsOwnLockAgain() {
        Guarded g;
        g.setValue(4);
        g.items.append(new Item());
        QByteArray bytes;
        QVERIFY(g.serialize(bytes)); // would deadlock with a non-recursive lock
        Guarded back;
        QVERIFY(back.tryUnSerialize(bytes));
        QCOMPARE(back.value(), 4);
        QCOMPARE(back.items.size(), 1);
        QCOMPARE(back.items[0]->fId, g.items[0]->fId);
    }

    // The test holds the lock and starts a thread that serialises. It expects the thread still to
    // be blocked after 100 ms. While still holding the lock, it sets the value to 2 (a second lock
    // on the same thread), then releases it. The bytes must hold 2, which shows serialize waited
    // for the lock instead of reading in the middle of a change.
    void serializeWaitsForTheRecordsLock() {
        Guarded g;
        g.setValue(1);
        QByteArray bytes;
        QThread *writer = nullptr;
        {
            QMutexLocker held(g.fMutex); // a setter in the middle of a change
            writer = QThread::create([&g, &bytes] { g.serialize(bytes); });
            writer->start();
            QVERIFY(!writer->wait(100));
            g.setValue(2);
        }
        QVERIFY(writer->wait(5000));
        delete writer;
        Guarded back;
        back.unSerialize(bytes);
        QCOMPARE(back.value(), 2);
    }

    // Matching by identifier is case-sensitive. Both destination "A" records receive "a-new". "X"
    // and the lowercase "a" have no match in source and are deleted. "C" is missing from
    // destination, so it is built through the factory and appended. Survivors keep their order and
    // the new one goes last.
    void assignListMergesById() {
        QList<Item *> source{makeItem("A", "a-new"), makeItem("B", "b-new"), makeItem("C", "c-new")};
        QList<Item *> destination{makeItem("A", "a1"), makeItem("X", "x"), makeItem("a", "lower"),
                                  makeItem("A", "a2"), makeItem("B", "b")};
        Item *firstA = destination[0];
        Item *secondA = destination[3];
        Item *b = destination[4];
        // The snapshot is taken after all makeItem calls, so the created count of 1 is exactly the
        // one Item the factory builds.
        const int createdBefore = Item::created;
        const int destroyedBefore = Item::destroyed;
        int factoryCalls = 0;

        TMyXmlBase::assignList(source, destination, [&factoryCalls] {
            ++factoryCalls;
            return new Item();
        });

        QCOMPARE(factoryCalls, 1);                      // only C was new
        QCOMPARE(Item::destroyed - destroyedBefore, 2); // X and "a" (case differs)
        QCOMPARE(Item::created - createdBefore, 1);     // no hidden copies
        QCOMPARE(destination.size(), 4);
        QCOMPARE(destination[0], firstA); // survivors keep their order
        QCOMPARE(destination[1], secondA);
        QCOMPARE(destination[2], b);
        QCOMPARE(firstA->name, QString("a-new")); // both duplicates assigned
        QCOMPARE(secondA->name, QString("a-new"));
        QCOMPARE(b->name, QString("b-new"));
        QCOMPARE(destination[3]->fId, QString("C"));
        QCOMPARE(destination[3]->name, QString("c-new"));

        // An empty source empties the destination.
        TMyXmlBase::assignList(QList<Item *>(), destination, [] { return new Item(); });
        QVERIFY(destination.isEmpty());
        // An empty source deletes the four remaining records, which gives 2 + 4 = 6 deletions in
        // total. The source items are still owned here and are freed next.
        QCOMPARE(Item::destroyed - destroyedBefore, 6);
        qDeleteAll(source);
    }
};

QTEST_GUILESS_MAIN(TstMyXmlBase)
#include "tst_myxmlbase.moc"
