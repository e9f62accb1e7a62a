// labels: unit
// A book's connections read in pieces on several threads give exactly what the read on one
// thread gives: the same verdict and the same records, for well-formed books and for broken ones
// (where the pieces leave the verdict to the one-thread read). Books are compared through the
// store's writer; folder ids made fresh by a repair are numbered in order of appearance.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>
#include <climits>

namespace {

// The one book id used by every read and write in these tests.
const QString BookId = QStringLiteral("B");

// One read's result in a comparable form: the verdict, the bytes the store writes back, and
// whether the reader split the connections.
struct TOutcome {
    TConnectionManager::TBookRead read = TConnectionManager::TBookRead::Unreadable;
    QByteArray written; // the book as the store writes it back, fresh ids numbered
    bool inPieces = false;
};

// Reads with the given minimum records per piece; INT_MAX is used for a one-thread read. The items
// are written back through addressBookBytes. Braced UUIDs in the output that do not occur in the
// input are then replaced by "{fresh N}", numbered by first appearance. For example, two repaired
// folders become {fresh 0} and {fresh 1} in both reads, so the reads compare equal.
TOutcome readBook(const QByteArray &bytes, int minPieceRecords) {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    TOutcome outcome;
    outcome.read = TConnectionManager::readAddressBookBytes(BookId, bytes, connections, groups,
                                                            minPieceRecords, &outcome.inPieces);
    QString written = QString::fromUtf8(TConnectionManager::addressBookBytes(BookId, connections, groups));
    // The written text is already taken, so the items can go before numbering.
    qDeleteAll(connections);
    qDeleteAll(groups);
    // A repair gives folders fresh ids, other ones in each read.
    static const QRegularExpression uuid(QStringLiteral("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                        "[0-9a-f]{12}\\}"));
    QHash<QString, QString> fresh;
    QString numbered;
    int at = 0;
    for (auto match = uuid.globalMatch(written); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        numbered += written.midRef(at, m.capturedStart() - at);
        const QString id = m.captured();
        // An id found in the input came from the book rather than a repair, so it is kept
        // verbatim.
        if (bytes.contains(id.toUtf8())) {
            numbered += id;
        } else {
            // Inserted only on first sight, so every repeat of one fresh id gets the same number.
            if (!fresh.contains(id))
                fresh.insert(id, QStringLiteral("{fresh %1}").arg(fresh.size()));
            numbered += fresh.value(id);
        }
        at = m.capturedEnd();
    }
    // The text after the last match, or all of it when nothing matched.
    numbered += written.midRef(at);
    outcome.written = numbered.toUtf8();
    return outcome;
}

// Wraps folder and connection markup in a complete book with the same prolog and version the store
// writes.
QByteArray book(const QByteArray &groups, const QByteArray &connections) {
    return "<?xml version='1.0'?>\n<address_book version=\"70250\"><groups>" + groups +
           "</groups><connections>" + connections + "</connections></address_book>\n";
}

// Record n has id {cN}, parent {g(n mod 3)} and caption "host n"; `inside` follows the caption.
// For example, n = 4 gives id {c4} and parent {g1}.
QByteArray connection(int n, const QByteArray &inside = QByteArray()) {
    return "<connection id='{c" + QByteArray::number(n) + "}' parent_group_id='{g" +
           QByteArray::number(n % 3) + "}'><Caption>host " + QByteArray::number(n) + "</Caption>" + inside +
           "</connection>";
}

// One newline after each record, giving text between records.
QByteArray connections(int count) {
    QByteArray out;
    for (int n = 0; n < count; ++n)
        out += connection(n) + "\n";
    return out;
}

// A book whose records mix what a cut must step around: quoted '>' and "/>", comments and CDATA
// sections holding markup, texts with escapes and non-ASCII, records of the same shape and not.
QByteArray mixedBook(int count, QRandomGenerator &rng) {
    // At least 3 folders, so parents {g0}–{g2} always exist. Folders from index 3 hang under g mod
    // 3. For example, count 60 gives 6 folders, with {g3}–{g5} under {g0}–{g2}.
    QByteArray groups;
    for (int g = 0; g < qMax(3, count / 10); ++g)
        groups += "<group id='{g" + QByteArray::number(g) + "}'" +
                  (g >= 3 ? " parent_group_id='{g" + QByteArray::number(g % 3) + "}'" : QByteArray()) +
                  "><caption>Site " + QByteArray::number(g) + "</caption></group>\n";
    // Record bodies, one picked at random per record. They include escaped markup, comments and
    // CDATA holding connection tags that a text cut must not take for record ends, a two-byte
    // UTF-8 character, and an empty element.
    static const char *insides[] = {
        "",
        "<comment>a &amp; b &lt;connection/&gt;</comment>",
        "<!-- <connection id='{x}'> </connections> -->",
        "<comment><![CDATA[</connection><connection id='{y}'>]]></comment>",
        "<PeerHost>h\xC3\xA9te.example</PeerHost><Port>5650</Port>",
        "<certificate>QUJD</certificate><use_orvendel_id>true</use_orvendel_id>",
        "<mac/>",
    };
    QByteArray out;
    for (int n = 0; n < count; ++n) {
        // The parent is drawn from the same range as the folders made above, so every parent
        // exists.
        QByteArray record = "<connection id='{c" + QByteArray::number(n) + "}' parent_group_id=\"{g" +
                            QByteArray::number(int(rng.bounded(quint32(qMax(3, count / 10))))) + "}\"";
        // One record in five gets an attribute whose quoted value holds both '>' and "/>".
        if (rng.bounded(5) == 0)
            record += rng.bounded(2) ? " note='a>b/>c'" : " note=\"a/>b>c\"";
        record += "><Caption>host " + QByteArray::number(n) + "</Caption>" + insides[rng.bounded(7)] +
                  "</connection>";
        out += record;
        // One record in four is followed by a comment holding a self-closed record.
        if (rng.bounded(4) == 0)
            out += "<!-- <connection id='{z}'/> -->";
        out += rng.bounded(2) ? "\n  " : "";
    }
    return book(groups, out);
}

// One mutation of `bytes`: bytes changed, cut off, a stretch or a record repeated, or markup put
// in.
QByteArray mutated(QByteArray bytes, QRandomGenerator &rng) {
    // Snippets that change how the following text parses: delimiters, comment and CDATA marks,
    // list and record tags, a processing instruction, a document type, references, a carriage
    // return, a namespace and a UTF-16 byte-order mark.
    static const char *markup[] = {"<",
                                   ">",
                                   "/>",
                                   "'",
                                   "\"",
                                   "<!--",
                                   "-->",
                                   "<![CDATA[",
                                   "]]>",
                                   "<connection>",
                                   "</connection>",
                                   "<connection/>",
                                   "</connections>",
                                   "<connections>",
                                   "<?pi x?>",
                                   "<!DOCTYPE address_book>",
                                   "&amp;",
                                   "&#65;",
                                   "\r",
                                   "xmlns='urn:x' ",
                                   "<groups/>",
                                   "\xFF\xFE"};
    const int size = bytes.size();
    // A random position in [0, size); the books mutated here are never empty.
    const int at = int(rng.bounded(quint32(size)));
    switch (rng.bounded(5)) {
    case 0:
        // Case 0 overwrites 1 to 3 random bytes, each with one of the 13 characters in the string.
        for (int n = int(rng.bounded(3)) + 1; n > 0; --n)
            bytes[int(rng.bounded(quint32(size)))] = "<>/'\"-![]&x \n"[rng.bounded(13)];
        break;
    case 1:
        bytes.truncate(at);
        break;
    case 2: {
        // Case 2 copies 1 to 400 bytes from `at`, clamped to the end, and inserts them at another
        // random position.
        const int length = int(rng.bounded(quint32(qMin(400, size - at)))) + 1;
        bytes.insert(int(rng.bounded(quint32(size))), bytes.mid(at, length));
        break;
    }
    case 3:
        bytes.insert(at, markup[rng.bounded(quint32(sizeof markup / sizeof *markup))]);
        break;
    default: {
        // A whole record repeated before another one, or anywhere.
        const int begin = bytes.indexOf("<connection ", at);
        const int end = bytes.indexOf("</connection>", begin);
        const int before = bytes.indexOf("<connection ", int(rng.bounded(quint32(size))));
        if (begin >= 0 && end >= 0)
            bytes.insert(before >= 0 && rng.bounded(4) ? before : int(rng.bounded(quint32(size))),
                         bytes.mid(begin, end + 13 - begin));
        break;
    }
    }
    return bytes;
}

} // namespace

class TestBookReadInPieces : public QObject {
    Q_OBJECT

    static void compareReads(const QByteArray &bytes, int minPieceRecords, bool expectPieces) {
        const TOutcome one = readBook(bytes, INT_MAX);
        const TOutcome pieces = readBook(bytes, minPieceRecords);
        QVERIFY(!one.inPieces);
        // Compared as int so the enum prints on a mismatch.
        QCOMPARE(int(pieces.read), int(one.read));
        QCOMPARE(pieces.written, one.written);
        QCOMPARE(pieces.inPieces, expectPieces);
    }

private slots:
    // With one record a piece at the least, each record boundary may be a cut.
    void piecesReadAsOneThread_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("inPieces");
        // Two folders shared by the rows, with {g1} under {g0}. The rows below expect a split;
        // later rows show when there is none.
        const QByteArray groups = "<group id='{g0}'/><group id='{g1}' parent_group_id='{g0}'/>";
        QTest::newRow("plain") << book(groups, connections(5)) << true;
        QTest::newRow("self-closing records and text between")
            << book(groups, "\n<connection id='{a}'/> text <connection id='{b}' parent_group_id='{g1}'/>\n")
            << true;
        QTest::newRow("quoted > and />")
            << book(groups,
                    QByteArray(
                        "<connection id='{a>}' parent_group_id=\"/>\"><Caption>x</Caption></connection>") +
                        "<connection note='/>' id='{b}'><Caption>y</Caption></connection>" + connection(1))
            << true;
        QTest::newRow("comments holding records")
            << book(groups, connection(0) + "<!-- " + connection(7) + " </connections> -->" + connection(1) +
                                connection(2, "<!--<connection>-->"))
            << true;
        QTest::newRow("CDATA holding records")
            << book(groups,
                    connection(0, "<comment><![CDATA[</connection>" + connection(8) + "]]></comment>") +
                        connection(1))
            << true;
        QTest::newRow("records of another name")
            << book(groups, connection(0) + "<group id='{x}'/>" + connection(1)) << true;
        QTest::newRow("nesting") << book(groups,
                                         connection(0, "<x><connection id='{in}'/></x>") + connection(1))
                                 << true;
        QTest::newRow("escapes and non-ASCII")
            << book(groups, connection(0, "<comment>&lt;a&gt; &amp; \xE2\x82\xAC</comment>") + connection(1))
            << true;
        // A second list, or folders after the connections, still splits the first list.
        QTest::newRow("a second list after the first")
            << QByteArray("<address_book><connections>" + connections(3) + "</connections><connections>" +
                          connection(9) + "</connections></address_book>")
            << true;
        QTest::newRow("folders after the connections")
            << QByteArray("<address_book><connections>" + connections(3) + "</connections><groups>" + groups +
                          "</groups></address_book>")
            << true;
        QTest::newRow("repeated folder ids")
            << book(groups + "<group id='{g0}'/><group id='{g0}'/>", connections(4)) << true;
        // An empty list, a leading self-closed list, or a single record leaves nothing to cut.
        QTest::newRow("empty list") << book(groups, "") << false;
        QTest::newRow("self-closing list") << QByteArray("<address_book><connections/><connections>" +
                                                         connections(3) + "</connections></address_book>")
                                           << false;
        QTest::newRow("one record") << book(groups, connection(0)) << false;

        // What the cut gives up on, or a part declines or fails: the one-thread read decides.
        QTest::newRow("document type")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE address_book><address_book><connections>" +
                          connections(3) + "</connections></address_book>")
            << false;
        QTest::newRow("namespace on the root") << QByteArray("<address_book xmlns='urn:x'><connections>" +
                                                             connections(3) + "</connections></address_book>")
                                               << false;
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") +
                                       QTextCodec::codecForName("UTF-16LE")
                                           ->fromUnicode(QString::fromUtf8("<address_book><connections>" +
                                                                           connections(3) +
                                                                           "</connections></address_book>"))
                                << false;
        QTest::newRow("processing instruction in the list")
            << book(groups, connection(0) + "<?pi?>" + connection(1)) << false;
        QTest::newRow("processing instruction in the folders")
            << book(groups + "<?pi?>", connections(3)) << false;
        QTest::newRow("character reference")
            << book(groups, connection(0, "<comment>&#65;</comment>") + connection(1)) << false;
        QTest::newRow("carriage return") << book(groups, connection(0) + "\r\n" + connection(1)) << false;
        QTest::newRow("broken record")
            << book(groups, connection(0, "<Port>1</Caption>") + connection(1)) << false;
        QTest::newRow("broken folders") << book("<group id='{g0}'>", connections(3)) << false;
        QTest::newRow("cut off after the list")
            << book(groups, connections(3)).left(book(groups, connections(3)).size() - 8) << false;
        QTest::newRow("other root") << QByteArray("<options><connections>" + connections(3) +
                                                  "</connections></options>")
                                    << false;
        // 300 levels of nesting inside one record.
        QTest::newRow("nested too deep")
            << book(groups,
                    connection(0, QByteArray("<x>").repeated(300) + QByteArray("</x>").repeated(300)) +
                        connection(1))
            << false;
        // An element with this name inside the list does not stop the split.
        QTest::newRow("the mark itself in the list")
            << book(groups, connection(0) + "<kvz-pieces/>" + connection(1)) << true;
    }
    // With one record per piece allowed, every record boundary is a possible cut.
    void piecesReadAsOneThread() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, inPieces);
        compareReads(bytes, 1, inPieces);
    }

    // A book of the size the load cuts by default, read as the load reads it, from bytes and
    // from a file.
    void largeBookReadsAsOneThread() {
        // A fixed seed keeps the large book the same on every run.
        QRandomGenerator rng(20261215);
        // Four times the default minimum, so a default load splits it.
        const QByteArray bytes = mixedBook(4 * TConnectionManager::MinPieceRecords, rng);
        compareReads(bytes, TConnectionManager::MinPieceRecords, true);
        // From a file, whose parts the pieces read themselves.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("book.xml"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(bytes), qint64(bytes.size()));
        }
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        // The default file read. Count and order are checked: the last record's caption must carry
        // the last index, so the pieces were joined in document order.
        QCOMPARE(TConnectionManager::readAddressBookFile(BookId, file, connections, groups),
                 TConnectionManager::TBookRead::Loaded);
        QCOMPARE(connections.size(), 4 * TConnectionManager::MinPieceRecords);
        QCOMPARE(connections.last()->fCaption, QStringLiteral("host %1").arg(connections.size() - 1));
        const QByteArray written = TConnectionManager::addressBookBytes(BookId, connections, groups);
        qDeleteAll(connections);
        qDeleteAll(groups);
        // The raw written bytes are compared with the numbered one-thread result. This holds only
        // while the read makes no fresh ids.
        QCOMPARE(written, readBook(bytes, INT_MAX).written);
    }

    // Random mutations of a book that is cut: bytes changed, cut off, repeated, markup put in.
    // (A fixed seed, printed: a failure names the mutation, which replays alone.)
    // The two reads agree on every one; many still read in pieces.
    void mutatedBooksReadAsOneThread() {
        const quint32 seed = 1215;
        qInfo("seed %u", seed);
        QRandomGenerator base(seed);
        const QByteArray bytes = mixedBook(60, base);
        int inPieces = 0;
        constexpr int Mutations = 400;
        for (int i = 0; i < Mutations; ++i) {
            // Each mutation gets its own generator seeded from its index, so mutation i replays
            // without running the ones before it.
            QRandomGenerator rng(seed + quint32(i) + 1);
            QByteArray changed = bytes;
            // One mutation in four applies two changes.
            for (int n = rng.bounded(4) ? 1 : 2; n > 0; --n)
                changed = mutated(changed, rng);
            const TOutcome one = readBook(changed, INT_MAX);
            // A minimum of 5 records per piece lets the 60-record book split into several pieces.
            const TOutcome pieces = readBook(changed, 5);
            const QByteArray where =
                "seed " + QByteArray::number(seed) + ", mutation " + QByteArray::number(i);
            QVERIFY2(pieces.read == one.read, where.constData());
            QVERIFY2(pieces.written == one.written, where.constData());
            inPieces += pieces.inPieces;
        }
        // More than 40 of the 400 must still split, so the test cannot pass just by the reader
        // always declining to cut.
        QVERIFY(inPieces > Mutations / 10);
    }

    // A read that is stopped ends as Unreadable with nothing read, also when the stop comes
    // while the pieces are parsed (the last question comes after the file was read); no question
    // is asked after the stop.
    void stoppedReadEndsInThePieces() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("book.xml"));
        {
            QRandomGenerator rng(7);
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(mixedBook(4 * TConnectionManager::MinPieceRecords, rng));
        }
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        QString error;
        int questions = 0;
        // This callback never stops the read; it only counts how often it is asked.
        QCOMPARE(TConnectionManager::readAddressBookFile(BookId, file, connections, groups, &error,
                                                         [&] {
                                                             ++questions;
                                                             return false;
                                                         }),
                 TConnectionManager::TBookRead::Loaded);
        QCOMPARE(connections.size(), 4 * TConnectionManager::MinPieceRecords);
        qDeleteAll(connections);
        qDeleteAll(groups);
        connections.clear();
        groups.clear();
        // The file read whole asks a couple of times (it is read in steps of 1 MiB); the parts
        // ask as they read.
        QVERIFY(questions > 4);
        // Stops at the first question, midway, and at the last question. Each time the read must
        // be Unreadable with the stop message and empty lists. Exactly stopAt questions must have
        // been asked, so none comes after the callback says stop.
        for (const int stopAt : {1, questions / 2, questions}) {
            int asked = 0;
            error.clear();
            QCOMPARE(TConnectionManager::readAddressBookFile(BookId, file, connections, groups, &error,
                                                             [&] { return ++asked >= stopAt; }),
                     TConnectionManager::TBookRead::Unreadable);
            QCOMPARE(error, QStringLiteral("the read was stopped"));
            QVERIFY(connections.isEmpty() && groups.isEmpty());
            QCOMPARE(asked, stopAt);
        }
    }
};

QTEST_GUILESS_MAIN(TestBookReadInPieces)
#include "tst_bookreadinpieces.moc"
