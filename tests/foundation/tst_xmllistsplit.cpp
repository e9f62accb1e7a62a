// labels: unit
// The content of a list cut into pieces of whole records from the bytes alone: cuts fall right
// before a record's start tag and nowhere else, markup inside comments, CDATA sections and quoted
// values never counts, and whatever the scan does not fully read makes it give up.
#include "foundation/records/xmllistsplit.h"

#include <QtTest>

namespace {

// The pieces of a split, joined by '|'; "gives up" when there is none.
QByteArray piecesOf(const QByteArray &bytes, int maxPieces = 100, int minRecords = 1) {
    // Every document in this file puts its records under an element named "l", which is the name
    // given to cut here.
    TXmlListSplit split;
    // A failed cut becomes the fixed text "gives up", so each data row can state success and
    // failure as one expected string.
    if (!TXmlListSplit::cut(bytes, "l", maxPieces, minRecords, split))
        return "gives up";
    QByteArrayList pieces;
    // fBounds holds one more offset than there are pieces: piece i runs from fBounds[i] up to
    // fBounds[i + 1], and mid takes a length, hence the difference.
    for (int i = 0; i < split.pieces(); ++i)
        pieces.append(bytes.mid(split.fBounds.at(i), split.fBounds.at(i + 1) - split.fBounds.at(i)));
    // No expected piece in the rows holds a '|', so the joined text shows each piece boundary
    // unambiguously.
    return pieces.join('|');
}

} // namespace

class TestXmlListSplit : public QObject {
    Q_OBJECT

private slots:
    // With one record a piece at the least, every record boundary is a cut.
    void cutsBeforeEachRecord_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("pieces");
        // Most rows share this declaration and root start tag; rows about the declaration, the
        // encoding or what comes before the root write their own bytes.
        const QByteArray head = "<?xml version='1.0'?>\n<r version=\"70250\">";
        QTest::newRow("plain") << head + "<l><a>1</a><a>2</a></l></r>" << QByteArray("<a>1</a>|<a>2</a>");
        // Text before the second record stays in the first piece and text after the last record
        // stays in the last: the first piece starts where the list's content starts, and cuts fall
        // only before the second and later records.
        QTest::newRow("self-closing records and text between")
            << head + "<l>\n <a/>\n <a x='1'/> tail </l></r>" << QByteArray("\n <a/>\n |<a x='1'/> tail ");
        // Only children of the list are records; the inner <a/> and <a> elements sit inside
        // records and bring no cut.
        QTest::newRow("nested records") << head + "<l><a><b><a/></b></a><a><a></a></a></l></r>"
                                        << QByteArray("<a><b><a/></b></a>|<a><a></a></a>");
        // Every child element of the list counts as a record, whatever its name.
        QTest::newRow("records of another name")
            << head + "<l><a/><other/><a/></l></r>" << QByteArray("<a/>|<other/>|<a/>");
        QTest::newRow("quoted > and />") << head + "<l><a x='>' y=\"/>\"/><a x=\">\">t</a></l></r>"
                                         << QByteArray("<a x='>' y=\"/>\"/>|<a x=\">\">t</a>");
        QTest::newRow("quotes of the other kind inside")
            << head + "<l><a x='\"<a/>' y=\"'\"/><a/></l></r>" << QByteArray("<a x='\"<a/>' y=\"'\"/>|<a/>");
        // A comment after a record ends up in that record's piece, because the next cut comes only
        // at the next record's start tag.
        QTest::newRow("markup in comments") << head + "<l><a/><!-- <a/> </l> --><a><!--<a>--></a></l></r>"
                                            << QByteArray("<a/><!-- <a/> </l> -->|<a><!--<a>--></a>");
        QTest::newRow("markup in CDATA")
            << head + "<l><a><![CDATA[</a><a/>]]></a><![CDATA[<a/></l>]]><a/></l></r>"
            << QByteArray("<a><![CDATA[</a><a/>]]></a><![CDATA[<a/></l>]]>|<a/>");
        // Only the first list directly under the root is split; a later list, or one inside
        // another element, is skipped even when it holds more records.
        QTest::newRow("the first list only")
            << head + "<l><a/><a/></l><l><a/><a/><a/></l></r>" << QByteArray("<a/>|<a/>");
        QTest::newRow("a list below another element is not the one")
            << head + "<g><l><b/><b/></l></g><l><a/><a/></l></r>" << QByteArray("<a/>|<a/>");
        // A list that appears only inside a comment or a CDATA section before the real one is not
        // taken for it.
        QTest::newRow("a list in a comment or CDATA before it")
            << head + "<!-- <r><l><b/><b/></l> --><x><![CDATA[<l><b/><b/>]]></x><l><a/><a/></l></r>"
            << QByteArray("<a/>|<a/>");
        QTest::newRow("spaces inside tags")
            << head + "<l ><a\n x = '1' /><a\t></a ></l ></r>" << QByteArray("<a\n x = '1' />|<a\t></a >");
        QTest::newRow("no declaration, a comment before the root")
            << QByteArray("<!-- a book --><r><l><a/><a/></l></r>") << QByteArray("<a/>|<a/>");
        QTest::newRow("UTF-8 with its byte-order mark")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" "
                          "encoding=\"utf-8\"?><r><l><a/><a>\xE2\x82\xAC</a></l></r>")
            << QByteArray("<a/>|<a>\xE2\x82\xAC</a>");
        QTest::newRow("standalone") << QByteArray(
                                           "<?xml version='1.0' standalone='yes'?><r><l><a/><a/></l></r>")
                                    << QByteArray("<a/>|<a/>");

        // Nothing to cut.
        QTest::newRow("one record") << head + "<l><a/></l></r>" << QByteArray("gives up");
        // The first list is empty, and the scan gives up instead of moving on to the second list,
        // which does hold two records.
        QTest::newRow("empty list") << head + "<l></l><l><a/><a/></l></r>" << QByteArray("gives up");
        QTest::newRow("self-closing list") << head + "<l/><l><a/><a/></l></r>" << QByteArray("gives up");
        QTest::newRow("no list") << head + "<m><a/><a/></m></r>" << QByteArray("gives up");
        QTest::newRow("self-closing root") << QByteArray("<r/>") << QByteArray("gives up");
        QTest::newRow("empty") << QByteArray() << QByteArray("gives up");

        // What the scan does not fully read.
        QTest::newRow("document type")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e '<a/>'>]><r><l><a/>&e;</l></r>")
            << QByteArray("gives up");
        QTest::newRow("processing instruction before the root")
            << QByteArray("<?xml version='1.0'?><?pi x?><r><l><a/><a/></l></r>") << QByteArray("gives up");
        QTest::newRow("processing instruction in the list")
            << head + "<l><a/><?pi <a/>?><a/></l></r>" << QByteArray("gives up");
        // A declaration counts only at the first byte; even one space before it makes the scan
        // give up.
        QTest::newRow("declaration not first")
            << QByteArray(" <?xml version='1.0'?><r><l><a/><a/></l></r>") << QByteArray("gives up");
        QTest::newRow("other encoding")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><r><l><a/><a>\xE9</a></l></r>")
            << QByteArray("gives up");
        QTest::newRow("other version")
            << QByteArray("<?xml version='1.1'?><r><l><a/><a/></l></r>") << QByteArray("gives up");
        // The length is given explicitly because the bytes hold NULs, where a length taken from
        // the C string would stop.
        QTest::newRow("UTF-16 with its mark")
            << QByteArray("\xFF\xFE<\0r\0>\0<\0l\0>\0<\0a\0/\0>\0<\0a\0/\0>\0<\0/\0l\0>\0<\0/\0r\0>\0", 46)
            << QByteArray("gives up");
        QTest::newRow("UTF-16 without a mark")
            << QByteArray("\0<\0r\0>\0<\0l\0>\0<\0a\0/\0>\0<\0a\0/\0>\0<\0/\0l\0>\0<\0/\0r\0>", 43)
            << QByteArray("gives up");
        QTest::newRow("namespace on the root")
            << QByteArray("<r xmlns='urn:x'><l><a/><a/></l></r>") << QByteArray("gives up");
        QTest::newRow("prefixed namespace on the list")
            << QByteArray("<r><l xmlns:p='urn:x'><a/><p:a/></l></r>") << QByteArray("gives up");
        QTest::newRow("text before the root")
            << QByteArray("x<r><l><a/><a/></l></r>") << QByteArray("gives up");
        // The record's <b> is never closed, so its end tags do not balance and the scan gives up.
        QTest::newRow("unbalanced in a record")
            << head + "<l><a><b></a><a/></l></r>" << QByteArray("gives up");
        QTest::newRow("list never ends") << head + "<l><a/><a/></r>" << QByteArray("gives up");
        QTest::newRow("unclosed comment") << head + "<l><a/><!-- <a/></l></r>" << QByteArray("gives up");
        QTest::newRow("unclosed quote") << head + "<l><a x='/><a/></l></r>" << QByteArray("gives up");
        QTest::newRow("other markup declaration")
            << head + "<l><a/><!ELEMENT a ANY><a/></l></r>" << QByteArray("gives up");
        // 260 nested elements inside one record are deeper than the scan follows, so it gives up
        // rather than guess where the record ends.
        QTest::newRow("nested too deep") << head + "<l><a/><a>" + QByteArray("<e>").repeated(260) +
                                                QByteArray("</e>").repeated(260) + "</a></l></r>"
                                         << QByteArray("gives up");
    }
    void cutsBeforeEachRecord() {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, pieces);
        QCOMPARE(piecesOf(document), pieces);
    }

    // Pieces hold about as many records each, at least the least asked, at most as many pieces as
    // asked.
    void piecesShareTheRecords_data() {
        QTest::addColumn<int>("maxPieces");
        QTest::addColumn<int>("minRecords");
        QTest::addColumn<QList<int>>("records");
        // Ten records in at most 3 pieces give 3, 3 and 4 records; the piece left over takes the
        // remainder.
        QTest::newRow("three of ten") << 3 << 2 << QList<int>{3, 3, 4};
        // At least 4 records each allows only 10 / 4 = 2 pieces, so 8 asked still yields 5 and 5.
        QTest::newRow("bounded by the least") << 8 << 4 << QList<int>{5, 5};
        // At least 6 records each leaves room for one piece only, and a single piece makes the cut
        // fail.
        QTest::newRow("too few for two") << 8 << 6 << QList<int>{};
        QTest::newRow("one piece asked") << 1 << 1 << QList<int>{};
        QTest::newRow("one each") << 10 << 1 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    }
    void piecesShareTheRecords() {
        QFETCH(int, maxPieces);
        QFETCH(int, minRecords);
        QFETCH(QList<int>, records);
        // The <a/> inside <g> before the list must not be counted as a record, and each record's
        // inner <b/> must not start one.
        const QByteArray document =
            "<r><g><a/></g><l>" + QByteArray("<a><b/></a>\n").repeated(10) + "</l></r>";
        TXmlListSplit split;
        // cut succeeds exactly when the row expects pieces; an empty list of counts stands for a
        // failure.
        QCOMPARE(TXmlListSplit::cut(document, "l", maxPieces, minRecords, split), !records.isEmpty());
        if (records.isEmpty())
            return;
        // fRecords counts every record in the list, here 10, however many pieces they are spread
        // over.
        QCOMPARE(split.fRecords, 10);
        QList<int> counts;
        // Each record holds exactly one "<a>" start tag, so counting that text in a piece gives
        // the number of records in it.
        for (int i = 0; i < split.pieces(); ++i)
            counts.append(document.mid(split.fBounds.at(i), split.fBounds.at(i + 1) - split.fBounds.at(i))
                              .count("<a>"));
        QCOMPARE(counts, records);
        // contentBegin and contentEnd bound the list's whole content, from just after "<l>" to
        // just before "</l>", newlines included.
        QCOMPARE(document.mid(split.contentBegin(), split.contentEnd() - split.contentBegin()),
                 QByteArray("<a><b/></a>\n").repeated(10));
    }

    // A document cut off at any byte: where the list is not complete the scan gives up, and
    // where it is, it cuts as in the whole document.
    void documentCutAtAnyByte() {
        // One document gathers the traps: a byte-order mark, a comment before the root, '<l>'
        // inside an attribute value, '</l>' inside CDATA, '</a>' inside a comment, and a second
        // list after the first.
        const QByteArray document =
            "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<!-- c -->\n<r v=\"1\"><g><a x='<l>'/></g>"
            "<l>\n <a x=\"a'>\"><![CDATA[</l>]]></a><!-- </a> --><a/> <a><b>t</b></a></l><l><a/></l></r>\n";
        const QByteArray whole = piecesOf(document);
        QCOMPARE(whole,
                 QByteArray("\n <a x=\"a'>\"><![CDATA[</l>]]></a><!-- </a> -->|<a/> |<a><b>t</b></a>"));
        // Adding 4 skips the "</l>" of the first list, so listEnd is the offset just past that end
        // tag.
        const int listEnd = document.indexOf("</l><l>") + 4;
        for (int size = 0; size < document.size(); ++size) {
            const QByteArray cut = piecesOf(document.left(size));
            // Every prefix that stops before the first list's end tag gives up, and every prefix
            // that holds it cuts exactly as the whole document does, so nothing after the list is
            // needed.
            QCOMPARE(cut, size >= listEnd ? whole : QByteArray("gives up"));
        }
    }
};

QTEST_GUILESS_MAIN(TestXmlListSplit)
#include "tst_xmllistsplit.moc"
