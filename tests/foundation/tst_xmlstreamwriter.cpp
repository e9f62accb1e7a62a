// labels: unit
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/myosinfo.h"
#include "foundation/records/myxmlbase.h"
#include "foundation/records/orvendelidsettings.h"
#include "foundation/records/systeminformation.h"
#include "foundation/records/useraccessuser.h"
#include "foundation/records/version.h"
#include "foundation/records/xmlmonitorinfo.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "foundation/records/xmlstreamwriter.h"
#include "foundation/records/xmlterminalsession.h"
#include "randomrecords.h"

#include <QtTest>
#include <functional>

// The stream writes each record's document from the record's own serialiser; it must give the
// DOM's bytes for every record, and leave what it cannot mirror to the DOM.

namespace {

// A list record with a few random items of its item type.
template <class List, class Item>
std::unique_ptr<TMyXmlBase> randomList(QRandomGenerator &rng, QList<Item *> List::*items) {
    auto list = std::make_unique<List>();
    for (int n = int(rng.bounded(5)); n > 0; --n)
        (list.get()->*items).append(new Item());
    randomizeRecord(*list, rng);
    return list;
}

std::unique_ptr<TMyXmlBase> randomBook(QRandomGenerator &rng) {
    auto book = std::make_unique<TMyABEntity>();
    for (int n = int(rng.bounded(4)); n > 0; --n)
        book->fConnections.append(new TMyABConnectionEntity());
    for (int n = int(rng.bounded(4)); n > 0; --n)
        book->fGroups.append(new TMyABGroupEntity());
    book->fSerializeOptions.fSerializeContent = true;
    randomizeRecord(*book, rng);
    book->fSerializeOptions.fSerializeContent = rng.bounded(4) != 0;
    return book;
}

// A book list several times the size of a piece of the stream's output: records end in other
// pieces than they begin in, and the start tags of the books, their lists and the root go in
// front of content written pieces earlier.
std::unique_ptr<TMyXmlBase> largeBookList(QRandomGenerator &rng) {
    auto list = std::make_unique<TMyABList>();
    for (int b = 0; b < 2; ++b) {
        auto *book = new TMyABEntity();
        for (int n = 0; n < 120; ++n)
            book->fConnections.append(new TMyABConnectionEntity());
        for (int n = 0; n < 30; ++n)
            book->fGroups.append(new TMyABGroupEntity());
        book->fSerializeOptions.fSerializeContent = true;
        list->fAddressBooks.append(book);
    }
    list->fSerializeOptions.fSerializeContent = true;
    randomizeRecord(*list, rng);
    return list;
}

std::unique_ptr<TMyXmlBase> randomBookList(QRandomGenerator &rng) {
    auto list = std::make_unique<TMyABList>();
    for (int n = int(rng.bounded(3)); n > 0; --n)
        list->fAddressBooks.append(static_cast<TMyABEntity *>(randomBook(rng).release()));
    list->fSerializeOptions.fSerializeContent = rng.bounded(2) != 0;
    return list;
}

// A record whose serialiser runs a script, to do what the stream cannot follow:
//   w:name=value  write the string field
//   l:name        a list of two items (each one field) in container `name`
//   a:name        append an element directly through the DOM
//   u:name        write a field into appendUniqueTag's element through the DOM
//   t:name=value  set an attribute
class Script : public TMyXmlBase {
public:
    explicit Script(const QString &ops) : fOps(ops.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        XmlRootName = QStringLiteral("script");
    }
    void serializeToNode(QDomElement &e) override {
        for (const QString &op : fOps) {
            const QString arg = op.mid(2);
            const QString name = arg.section(QLatin1Char('='), 0, 0);
            const QString value = arg.section(QLatin1Char('='), 1);
            switch (op.at(0).toLatin1()) {
            case 'w':
                writeStringNodeValue(e, name, value);
                break;
            case 'l': {
                QList<Script *> items{new Script("w:v=1"), new Script("w:v=2")};
                saveList(name, items, e);
                qDeleteAll(items);
                break;
            }
            case 'a': {
                QDomDocument doc = e.ownerDocument();
                e.appendChild(doc.createElement(name)).appendChild(doc.createTextNode("direct"));
                break;
            }
            case 'u': {
                QDomElement child = appendUniqueTag(e, name);
                child.appendChild(e.ownerDocument().createTextNode("unique"));
                break;
            }
            case 't':
                e.setAttribute(name, value);
                break;
            }
        }
    }
    void unSerializeFromNode(QDomElement &) override {}

private:
    QStringList fOps;
};

} // namespace

class TstXmlStreamWriter : public QObject {
    Q_OBJECT

private slots:
    // Many rounds of every record with random values in every field: the streamed bytes are
    // serialize()'s, and the stream did not fall back to get them.
    void streamsEveryRecordAsTheDomWrites_data() {
        QTest::addColumn<RecordMaker>("make");
        QTest::newRow("message") << RecordMaker(randomRecord<TMyMessage>);
        QTest::newRow("version, with its embedded OS record") << RecordMaker(randomRecord<TVersion>);
        QTest::newRow("OS record") << RecordMaker(randomRecord<TMyOSInfo>);
        QTest::newRow("screen configuration") << RecordMaker(randomRecord<TXmlRspConfigMsg>);
        QTest::newRow("system information") << RecordMaker(randomRecord<TSystemInformation>);
        QTest::newRow("user access, no fields") << RecordMaker(randomRecord<TUserAccessUser>);
        QTest::newRow("relay settings") << RecordMaker(randomRecord<TOrvendelIdSettings>);
        QTest::newRow("monitor list") << RecordMaker(
            [](QRandomGenerator &rng) { return randomList(rng, &TXmlMonitorInfoList::fItems); });
        QTest::newRow("terminal session list") << RecordMaker(
            [](QRandomGenerator &rng) { return randomList(rng, &TXmlTerminalSessionList::fItems); });
        QTest::newRow("sync connection entity") << RecordMaker(randomRecord<TMyABConnectionEntity>);
        QTest::newRow("sync folder entity") << RecordMaker(randomRecord<TMyABGroupEntity>);
        QTest::newRow("sync book with or without content") << RecordMaker(randomBook);
        QTest::newRow("sync book list") << RecordMaker(randomBookList);
        QTest::newRow("sync move operation") << RecordMaker(randomRecord<TMyABOperationInfo>);
    }

    void streamsEveryRecordAsTheDomWrites() {
        QFETCH(RecordMaker, make);
        compareStreamedWithDom(make, 40);
    }

    void streamsADocumentOfManyPiecesAsTheDomWrites() {
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        for (int round = 0; round < 2; ++round) {
            const std::unique_ptr<TMyXmlBase> list = largeBookList(rng);
            QByteArray dom;
            QVERIFY(list->serialize(dom));
            QVERIFY(dom.size() > 4 * TXmlStreamWriter::PieceBytes);
            TMyXmlBase::WriteMode used = TMyXmlBase::WriteMode::Dom;
            QCOMPARE(streamedBytes(*list, &used), dom);
            QCOMPARE(used, TMyXmlBase::WriteMode::Stream);
        }
    }

    // What the DOM would write differently from a plain stream goes through the DOM, so the
    // bytes stay the DOM's.
    void leavesWhatItCannotMirrorToTheDom_data() {
        QTest::addColumn<QString>("ops");
        QTest::addColumn<bool>("streams");

        QTest::newRow("fields, a list and attributes") << "t:id=1 w:a=x l:items w:b=y t:late=2" << true;
        QTest::newRow("no fields at all") << "" << true;
        QTest::newRow("a field written twice") << "w:a=1 w:b=2 w:a=3" << false;
        QTest::newRow("a list named like a field before it") << "w:items=1 l:items" << false;
        QTest::newRow("a field named like one inside a list") << "l:items w:v=3" << true;
        QTest::newRow("a second list of the same name") << "l:items l:items" << false;
        QTest::newRow("an element added through the DOM") << "w:a=1 a:b" << false;
        QTest::newRow("an element filled through the DOM") << "u:a w:b=1" << false;
    }

    void leavesWhatItCannotMirrorToTheDom() {
        QFETCH(QString, ops);
        QFETCH(bool, streams);
        Script record(ops);
        TMyXmlBase::WriteMode used = TMyXmlBase::WriteMode::Dom;
        const QByteArray stream = streamedBytes(record, &used);
        QByteArray dom;
        QVERIFY(record.serialize(dom));
        QCOMPARE(stream, dom);
        QCOMPARE(used, streams ? TMyXmlBase::WriteMode::Stream : TMyXmlBase::WriteMode::Dom);
    }

    // A book list's copy is written and read as a stream: it holds what the DOM round trip of
    // the base's copy holds, for every kind of text and with and without the books' content.
    void bookListCopyIsTheDomRoundTrip() {
        QRandomGenerator rng(20261214);
        for (int round = 0; round < 200; ++round) {
            std::unique_ptr<TMyXmlBase> source = round % 10 == 0 ? largeBookList(rng) : randomBookList(rng);
            TMyABList streamed;
            TMyABList viaDom;
            streamed.assign(*source);
            viaDom.TMyXmlBase::assign(*source);
            QCOMPARE(streamed.fAddressBooks.size(), viaDom.fAddressBooks.size());
            streamed.fSerializeOptions.fSerializeContent = viaDom.fSerializeOptions.fSerializeContent = true;
            QByteArray a, b;
            QVERIFY(streamed.serialize(a));
            QVERIFY(viaDom.serialize(b));
            if (a != b)
                QFAIL(qPrintable(QStringLiteral("round %1 differs").arg(round)));
        }
    }

    void unusableRootNameGivesNothing() {
        TMyXmlBase::WriteMode used = TMyXmlBase::WriteMode::Stream;
        QVERIFY(TMyXmlBase::writeDocument(
                    "no good", [](QDomElement &) {}, TMyXmlBase::WriteMode::Stream, &used)
                    .isNull());
    }
};

QTEST_GUILESS_MAIN(TstXmlStreamWriter)
#include "tst_xmlstreamwriter.moc"
