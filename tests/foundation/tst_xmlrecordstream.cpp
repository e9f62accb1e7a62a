// labels: unit
// Records read from a stream must get the very elements a DOM of the whole document gives them,
// or the stream must give up and leave the document to the DOM.
#include "foundation/records/myxmlbase.h"
#include "foundation/records/xmlrecordstream.h"
#include "recorddump.h"

#include <QRandomGenerator>
#include <QTextCodec>
#include <QtTest>

namespace {

// Wraps records in a declaration, a root "r" and a list "l"; root, list and item make three levels
// of nesting.
QByteArray listOf(const QByteArray &records) {
    return "<?xml version='1.0'?>\n<r version=\"70250\">\n <l>\n" + records + "\n </l>\n</r>\n";
}

// Builds depth empty "e" elements, each inside the one before; nested(2) is "<e><e></e></e>".
QByteArray nested(int depth) {
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return open + close;
}

// XML text for `text`, escaped as a writer would.
QByteArray escaped(const QString &text) {
    QString out = text;
    // '&' is replaced first, so the ampersands of the "&lt;" and "&gt;" added after it are not
    // escaped a second time.
    out.replace('&', QStringLiteral("&amp;"))
        .replace('<', QStringLiteral("&lt;"))
        .replace('>', QStringLiteral("&gt;"));
    return out.toUtf8();
}

// A record from a few names and texts, with the things that change a record's shape: missing and
// extra children, empty and white-space texts, CDATA sections, comments, nesting, attributes.
QByteArray randomRecord(QRandomGenerator &rng, int depth = 0) {
    static const char *names[] = {"a", "b", "c", "Caption", "Port"};
    static const char *texts[] = {"",     " ",        "x",   "\t\n", "0",
                                  "true", "\xC2\xA0", "a b", "<&>",  "\xE2\x82\xAC"};
    QByteArray out = "<item";
    // One record in three gets an id from 0 to 3, so ids repeat and some records have none.
    if (rng.bounded(3) == 0)
        out += " id='" + QByteArray::number(rng.bounded(4)) + "'";
    if (rng.bounded(4) == 0)
        out += " parent_group_id=\"{p}\"";
    out += '>';
    // From 0 to 5 children, so some records are empty.
    const int children = int(rng.bounded(6));
    for (int i = 0; i < children; ++i) {
        const char *name = names[rng.bounded(5)];
        // Only below depth 2 can the draw reach 7, a nested record, so nesting stops at two
        // levels; draws 4 to 6 fall through to a plain element holding escaped text.
        switch (rng.bounded(depth < 2 ? 8 : 7)) {
        case 0:
            out += "<" + QByteArray(name) + "/>";
            break;
        case 1:
            out += "<" + QByteArray(name) + "><![CDATA[" + texts[rng.bounded(10)] + "]]></" + name + ">";
            break;
        case 2:
            out += "<!--" + QByteArray(texts[rng.bounded(10)]) + "-->";
            break;
        case 3:
            out += escaped(QString::fromUtf8(texts[rng.bounded(10)]));
            break;
        case 7:
            // The nested record's tags are renamed "sub", so "item" elements appear only directly
            // in the list.
            out += randomRecord(rng, depth + 1).replace("<item", "<sub").replace("</item>", "</sub>");
            break;
        default:
            out += "<" + QByteArray(name) + ">" + escaped(QString::fromUtf8(texts[rng.bounded(10)])) + "</" +
                   name + ">";
            break;
        }
        // The optional newline and indent put white-space-only text between some children.
        out += rng.bounded(2) ? "\n  " : "";
    }
    return out + "</item>";
}

} // namespace

class TstXmlRecordStream : public QObject {
    Q_OBJECT

private slots:
    // Documents the stream reads itself (streams) and documents it leaves to the DOM.
    void readsRecordsAsTheDomDoes_data() {
        QTest::addColumn<QByteArray>("document");
        // Whether the stream reads the document itself; false means it must decline and leave it
        // to the DOM.
        QTest::addColumn<bool>("streams");
        const QByteArray one = "<item id='1'><a>x</a><b/></item>";
        // Records of one shape one after another, then one whose values differ.
        QTest::newRow("alike records") << listOf(one + one + "<item id='2'><a>y</a><b>z</b></item>") << true;
        QTest::newRow("shapes change")
            << listOf("<item><a>1</a><b>2</b><c>3</c></item><item><a>1</a><c>3</c></item>"
                      "<item><a>1</a><b>2</b><c>3</c><d>4</d></item><item/><item><a><x>deep</x></a></item>"
                      "<item><a>1</a></item><item>text<a>1</a>more</item>")
            << true;
        QTest::newRow("CDATA after CDATA")
            << listOf("<item><a><![CDATA[x]]></a><b><![CDATA[0]]></b></item>"
                      "<item id='1'><a><![CDATA[true]]></a><a></a><Port>a b</Port><a>true</a></item>")
            << true;
        QTest::newRow("attributes change")
            << listOf("<item id='1' p='2'/><item p='3' id='4'/><item id='5'/><item q='6' r='7'/><item/>")
            << true;
        QTest::newRow("white space texts")
            << listOf(
                   "<item><a> </a><b>\t</b><c>\n \n</c><d>\xC2\xA0</d><e>\xE3\x80\x80</e><f> x </f></item>")
            << true;
        QTest::newRow("CDATA")
            << listOf("<item><a><![CDATA[ ]]></a><b><![CDATA[]]></b><c>x<![CDATA[<y>]]>z</c></item>") << true;
        QTest::newRow("comments")
            << listOf("<item><!-- c --><a>x<!---->y</a> <!--z--> </item><item><a>x</a></item>") << true;
        QTest::newRow("predefined entities")
            << listOf("<item><a>&lt;&gt;&amp;&apos;&quot;</a><b> &amp; </b></item>") << true;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + listOf(one) << true;
        QTest::newRow("declared UTF-8")
            << "<?xml version='1.0' encoding='utf-8'?><r><l>" + one + "</l></r>" << true;
        // Text, comments and other elements around the list and after the root do not keep the
        // stream from reading it.
        QTest::newRow("outside the records")
            << "<?xml version='1.0'?><!-- c --><r><l>text<!-- c -->" + one + "</l><m/>tail</r><!-- end -->"
            << true;
        QTest::newRow("as deep as allowed")
            << listOf("<item>" + nested(TMyXmlBase::MaxNestingDepth - 3) + "</item>") << true;

        QTest::newRow("document type")
            << QByteArray("<!DOCTYPE r [<!ENTITY e 'ent'>]><r><l><item><a>&e;</a></item></l></r>") << false;
        QTest::newRow("character reference") << listOf("<item><a>&#x1F600;</a></item>") << false;
        QTest::newRow("white space reference") << listOf("<item><a>&#32;</a></item>") << false;
        QTest::newRow("carriage return") << listOf("<item><a>x\r\ny</a></item>") << false;
        QTest::newRow("tab in an attribute") << listOf("<item id='a\tb'/>") << false;
        QTest::newRow("space in an attribute") << listOf("<item id='a b'/>") << false;
        QTest::newRow("instruction in a record") << listOf("<item><?pi data  ?></item>") << false;
        QTest::newRow("instruction outside the records") << "<?pi data?>" + listOf(one) << false;
        QTest::newRow("prefixed names")
            << listOf("<item xmlns:p='urn:x' p:a='1'><p:b>x</p:b></item>") << false;
        QTest::newRow("odd character in a name") << listOf("<item p`q='1'/>") << false;
        // The explicit length keeps the NUL inside the name instead of ending the string there.
        QTest::newRow("NUL in a name") << listOf(QByteArray("<item id\0='1'/>", 15)) << false;
        QTest::newRow("name beyond ASCII") << listOf("<item><\xC3\xA9/></item>") << false;
        QTest::newRow("latin-1")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><r><l><item>\xE9</item></l></r>")
            << false;
        QTest::newRow("UTF-16") << QTextCodec::codecForName("UTF-16")->fromUnicode(
                                       QString::fromUtf8(listOf(one)))
                                << false;
        QTest::newRow("bad UTF-8") << listOf("<item><a>\xE9</a></item>") << false;
        QTest::newRow("control character") << listOf("<item><a>\x01</a></item>") << false;
        // 80 bytes end the document inside the records, so the stream must decline it.
        QTest::newRow("truncated") << listOf(one + one).left(80) << false;
        QTest::newRow("trailing markup") << listOf(one) + "<more/>" << false;
        QTest::newRow("too deep in a record")
            << listOf("<item>" + nested(TMyXmlBase::MaxNestingDepth) + "</item>") << false;
    }
    void readsRecordsAsTheDomDoes() {
        QFETCH(QByteArray, document);
        QFETCH(bool, streams);
        const RecordDump::TRead streamed = RecordDump::viaStream(document);
        // Declining must match the row exactly: declining a readable document fails the test as
        // much as reading an unreadable one.
        QCOMPARE(streamed.declined, !streams);
        if (!streams)
            return;
        QVERIFY(streamed.complete);
        const RecordDump::TRead dom = RecordDump::viaDom(document);
        QVERIFY(dom.complete);
        // The root and every record must come out as the DOM of the whole document gives them.
        QCOMPARE(streamed.root, dom.root);
        QCOMPARE(streamed.records, dom.records);
    }

    // Records that keep changing shape, one after another, as a stream reuses its elements.
    void randomRecordsReadAsTheDomReadsThem() {
        // Setting KVZ_TEST_SEED replays a round; otherwise the seed is random and goes into each
        // failure message.
        const quint32 seed = qEnvironmentVariableIsSet("KVZ_TEST_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("KVZ_TEST_SEED"))
                                 : QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        for (int round = 0; round < 200; ++round) {
            QByteArray records;
            // Between 0 and 29 records per round, so some rounds hold an empty list.
            for (int n = int(rng.bounded(30)); n > 0; --n)
                records += randomRecord(rng) + (rng.bounded(2) ? "\n" : "");
            const QByteArray document = listOf(records);
            const RecordDump::TRead streamed = RecordDump::viaStream(document);
            const RecordDump::TRead dom = RecordDump::viaDom(document);
            // Random records use only what the stream reads, so declining any of them is a
            // failure.
            QVERIFY2(!streamed.declined && streamed.complete && dom.complete,
                     qPrintable(QStringLiteral("seed %1: ").arg(seed) + QString::fromUtf8(document)));
            // When the records differ and KVZ_TEST_DUMP names a file, the document is written
            // there before the comparisons below fail.
            if (streamed.records != dom.records && qEnvironmentVariableIsSet("KVZ_TEST_DUMP")) {
                QFile out(qEnvironmentVariable("KVZ_TEST_DUMP"));
                if (out.open(QIODevice::WriteOnly))
                    out.write(document);
            }
            QCOMPARE(streamed.records.size(), dom.records.size());
            for (int i = 0; i < dom.records.size(); ++i) {
                // The message also shows the DOM's previous record, since the stream reuses its
                // elements from one record to the next.
                QVERIFY2(streamed.records.at(i) == dom.records.at(i),
                         qPrintable(QStringLiteral("seed %1, record %2:\n stream %3\n DOM    %4\n after  %5")
                                        .arg(seed)
                                        .arg(i)
                                        .arg(streamed.records.at(i), dom.records.at(i),
                                             i > 0 ? dom.records.at(i - 1) : QString())));
            }
        }
    }

    void givesUpOnNestingAnywhere_data() {
        QTest::addColumn<QByteArray>("document");
        // The same depth, as deep as the "too deep in a record" row, is placed in a record,
        // between records and after the list; the stream must decline in each place.
        const int limit = TMyXmlBase::MaxNestingDepth;
        QTest::newRow("in a record") << listOf("<item>" + nested(limit) + "</item>");
        QTest::newRow("in a list, between records") << listOf("<item/>" + nested(limit) + "<item/>");
        QTest::newRow("after the lists") << "<r><l><item/></l>" + nested(limit) + "</r>";
    }
    // The DOM refuses such a document before it builds anything; the stream must not read it.
    void givesUpOnNestingAnywhere() {
        QFETCH(QByteArray, document);
        QVERIFY(RecordDump::viaStream(document).declined);
        QDomDocument dom;
        QVERIFY(!TMyXmlBase::parseDocument(document, dom));
    }

    // A large document arrives in many chunks; records and markup cross their edges.
    void readsAcrossChunks() {
        QByteArray records;
        // Text lengths run from 0 to 96, so the records do not all line up the same way against
        // the chunk edges.
        for (int i = 0; i < 3000; ++i)
            records += "<item id='" + QByteArray::number(i) + "'><a>" + QByteArray(i % 97, 'x') +
                       "</a><b>&amp;</b></item>";
        const QByteArray document = listOf(records);
        QBuffer device;
        device.setData(document);
        QVERIFY(device.open(QIODevice::ReadOnly));
        TXmlRecordStream stream(device);
        // The calls go in order: readRoot, nextChild to find the list, enterChild to step into it,
        // then nextChild and readChild once per record, and finish at the end.
        QVERIFY(stream.readRoot());
        QVERIFY(stream.nextChild());
        stream.enterChild();
        int count = 0;
        while (stream.nextChild()) {
            const QDomElement item = stream.readChild();
            QCOMPARE(item.attribute("id"), QString::number(count));
            QCOMPARE(item.firstChildElement("a").text().size(), count % 97);
            // The "&amp;" in each record must come back as a single '&'.
            QCOMPARE(item.firstChildElement("b").text(), QString("&"));
            ++count;
        }
        QCOMPARE(count, 3000);
        // finish must also succeed once the records are read, with the rest of the document after
        // them.
        QVERIFY(stream.finish());
    }

    // How a document begins tells a damaged one of a kind from something else.
    void rootElementName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("document") << listOf("<item/>") << "r";
        QTest::newRow("broken after the root")
            << QByteArray("<?xml version='1.0'?>\n<book version='1'><l><item") << "book";
        // A document type before the root does not hide the root's name, and neither does the
        // document breaking off right after it.
        QTest::newRow("document type first") << QByteArray("<!DOCTYPE book><book><") << "book";
        QTest::newRow("UTF-16") << QTextCodec::codecForName("UTF-16")->fromUnicode("<book><l>") << "book";
        // A comment of 200000 bytes before the root is read past to reach the name.
        QTest::newRow("root after a large comment") << "<!--" + QByteArray(200000, 'c') + "--><book>"
                                                    << "book";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11) << "";
        QTest::newRow("plain text") << QByteArray("just some notes\n") << "";
        QTest::newRow("declaration only") << QByteArray("<?xml version='1.0'?>\n") << "";
        // A start tag with a duplicate attribute gives no name, so a name comes only from a start
        // tag that is well formed.
        QTest::newRow("broken in the start tag") << QByteArray("<book a='1' a='2'>") << "";
    }
    void rootElementName() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QCOMPARE(TXmlRecordStream::rootElementName(bytes), name);
    }
};

QTEST_GUILESS_MAIN(TstXmlRecordStream)
#include "tst_xmlrecordstream.moc"
