// labels: unit
#include "foundation/records/myxmlbase.h"

#include <QDomDocument>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {

// Runs a script of field operations on its element, so the same script can run inside the
// base's operations (where the children are indexed by name) and on a bare element (plain
// lookups). Operations, separated by spaces:
//   r:name        read the string field (missing: "<none>")
//   w:name=value  write the string field
//   a:name        append an element directly through the DOM, text "direct"
//   x:name        remove the first child element of that name directly through the DOM
class Script : public TMyXmlBase {
public:
    // Operations are split on single spaces, and empty parts are skipped, so repeated spaces do
    // nothing.
    explicit Script(const QString &ops) : fOps(ops.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        XmlRootName = QStringLiteral("r");
    }
    void serializeToNode(QDomElement &e) override { run(e); }
    void unSerializeFromNode(QDomElement &e) override { run(e); }

    // The first character of each operation selects the action, and the argument starts after the
    // two-character prefix. The name is the text before the first '='. A write's value is
    // everything after the first '=', so values may contain '='. Letters with no case are ignored.
    void run(QDomElement &e) {
        for (const QString &op : fOps) {
            const QString arg = op.mid(2);
            const QString name = arg.section(QLatin1Char('='), 0, 0);
            switch (op.at(0).toLatin1()) {
            case 'r':
                fResults << readStringNodeValue(e, name, QStringLiteral("<none>"));
                break;
            case 'w':
                writeStringNodeValue(e, name, arg.section(QLatin1Char('='), 1));
                break;
            // This bypasses the base's write helpers, so tests can check that indexed reads and
            // writes still see children the base did not add itself.
            case 'a': {
                QDomDocument doc = e.ownerDocument();
                e.appendChild(doc.createElement(name)).appendChild(doc.createTextNode("direct"));
                break;
            }
            // This removes a child directly through the DOM, so the index must cope with children
            // that disappear under it.
            case 'x': {
                QDomElement first = e.firstChildElement(name);
                if (!first.isNull())
                    e.removeChild(first);
                break;
            }
            }
        }
    }

    QStringList fOps;
    QStringList fResults;
};

// Printing without indentation or line breaks lets two documents be compared by their structure
// and text alone.
QString compact(const QDomDocument &doc) {
    return doc.toString(-1);
}

} // namespace

class TstMyXmlBaseIndex : public QObject {
    Q_OBJECT

private slots:
    // Each row runs a script on <p><r>children</r></p> once through unSerializeFromParentNode
    // and once on the bare element; reads and the resulting document must agree.
    void indexedFieldsMatchPlainLookups_data() {
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("in order") << "<a>1</a><b>2</b><c>3</c>"
                                  << "r:a r:b r:c" << QStringList{"1", "2", "3"};
        QTest::newRow("reverse order") << "<a>1</a><b>2</b><c>3</c>"
                                       << "r:c r:b r:a" << QStringList{"3", "2", "1"};
        // Reading "b" first scans past both "a" elements. A later read of "a" must still return
        // the first one ("1"), not the one after "b".
        QTest::newRow("duplicate read after a later field") << "<a>1</a><b>2</b><a>3</a>"
                                                            << "r:b r:a r:a" << QStringList{"2", "1", "1"};
        QTest::newRow("duplicate met while scanning for another") << "<b>1</b><b>2</b><c>3</c>"
                                                                  << "r:c r:b" << QStringList{"3", "1"};
        QTest::newRow("missing in the middle")
            << "<a>1</a><c>3</c>"
            << "r:a r:b r:c r:b" << QStringList{"1", "<none>", "3", "<none>"};
        QTest::newRow("comments, text and instructions between")
            << "<!--x--> text <a>1</a><?pi data?><![CDATA[c]]><b>2</b>"
            << "r:b r:a" << QStringList{"2", "1"};
        // An empty name comes from "r:". Like firstChildElement with an empty tag, it matches the
        // first child element, whatever its name.
        QTest::newRow("empty name matches the first element") << "<a>1</a><b>2</b>"
                                                              << "r:b r:" << QStringList{"2", "1"};
        QTest::newRow("write reuses the first of duplicates") << "<a>1</a><a>2</a>"
                                                              << "w:a=9 r:a" << QStringList{"9"};
        // "a" has already been scanned past, but it is rewritten in place. "d" does not exist, so
        // it is appended.
        QTest::newRow("write after reading past the field")
            << "<a>1</a><b>2</b><c>3</c>"
            << "r:c w:a=9 w:d=4 r:a r:d" << QStringList{"3", "9", "4"};
        QTest::newRow("same field written twice") << ""
                                                  << "w:a=1 w:b=2 w:a=3 r:a" << QStringList{"3"};
        // The writer must reuse the "b" that was added through the DOM. The document comparison
        // would show a second "b" if it were appended again.
        QTest::newRow("child appended directly is seen by the writer")
            << "<a>1</a>"
            << "r:a r:b a:b w:b=5 r:b" << QStringList{"1", "<none>", "5"};
        QTest::newRow("child appended directly is seen by the reader")
            << "<a>1</a>"
            << "r:zz a:zz r:zz" << QStringList{"<none>", "direct"};
        QTest::newRow("first of duplicates removed after it was read")
            << "<a>1</a><a>2</a><b>3</b>"
            << "r:a x:a r:a" << QStringList{"1", "2"};
        // Removing "a", a child the scan has already passed, must not break later lookups of "c"
        // and then "b".
        QTest::newRow("scan resumes after its child was removed")
            << "<a>1</a><b>2</b><c>3</c>"
            << "r:a x:a r:c r:b" << QStringList{"1", "3", "2"};
        QTest::newRow("last child removed") << "<a>1</a><b>2</b>"
                                            << "r:b x:b r:b w:b=7 r:b" << QStringList{"2", "<none>", "7"};
    }

    void indexedFieldsMatchPlainLookups() {
        QFETCH(QString, children);
        QFETCH(QString, ops);
        QFETCH(QStringList, expected);
        // The second "r" holds its own "a". unSerializeFromParentNode must run on the first "r"
        // only, like the plain run.
        const QString text = QStringLiteral("<p><r>%1</r><r><a>other</a></r></p>").arg(children);

        QDomDocument indexedDoc;
        QVERIFY(indexedDoc.setContent(text));
        QDomElement indexedParent = indexedDoc.documentElement();
        Script indexed(ops);
        indexed.unSerializeFromParentNode(indexedParent);

        QDomDocument plainDoc;
        QVERIFY(plainDoc.setContent(text));
        QDomElement plainElement = plainDoc.documentElement().firstChildElement("r");
        Script plain(ops);
        plain.run(plainElement);

        QCOMPARE(plain.fResults, expected);
        QCOMPARE(indexed.fResults, expected);
        // The two documents must be identical, so an indexed run changes the document exactly as
        // plain lookups do.
        QCOMPARE(compact(indexedDoc), compact(plainDoc));
    }

    // Nested records and lists write into the same element as the fields around them.
    void nestedWritesKeepFirstMatchRules() {
        class Inner : public TMyXmlBase {
        public:
            Inner() { XmlRootName = QStringLiteral("inner"); }
            void serializeToNode(QDomElement &e) override { writeInt32NodeValue(e, "v", fV); }
            void unSerializeFromNode(QDomElement &e) override { fV = readInt32NodeValue(e, "v", -1); }
            qint32 fV = 0;
        };
        class Outer : public TMyXmlBase {
        public:
            Outer() { XmlRootName = QStringLiteral("outer"); }
            // Writing "name", the nested record and the list twice must replace the first match
            // each time. The expected output therefore keeps the order name, inner, items, tail,
            // with the second values.
            void serializeToNode(QDomElement &e) override {
                writeStringNodeValue(e, "name", "n1");
                fInner.serializeToParentNode(e);
                saveList("items", fItems, e);
                writeStringNodeValue(e, "name", "n2"); // replaces the first
                fInner.fV = 8;
                // The "inner" elements inside "items" are not direct children of "outer". This
                // write updates the top-level one (v becomes 8), and the listed ones keep 1 and 2.
                fInner.serializeToParentNode(e); // reuses the first "inner"
                saveList("items", fItems, e);    // replaces the container
                writeStringNodeValue(e, "tail", "t");
            }
            // Reading goes in a different order from writing ("tail" first), so lookups must not
            // depend on the write order.
            void unSerializeFromNode(QDomElement &e) override {
                fTail = readStringNodeValue(e, "tail", QString());
                fName = readStringNodeValue(e, "name", QString());
                fInner.unSerializeFromParentNode(e);
                qDeleteAll(fItems);
                fItems.clear();
                loadList("items", fItems, e);
            }
            ~Outer() override { qDeleteAll(fItems); }
            Inner fInner;
            QList<Inner *> fItems;
            QString fName, fTail;
        };

        Outer out;
        out.fInner.fV = 7;
        out.fItems = {new Inner, new Inner};
        out.fItems[0]->fV = 1;
        out.fItems[1]->fV = 2;
        QByteArray bytes;
        QVERIFY(out.serialize(bytes));
        QCOMPARE(bytes, QByteArray("<?xml version='1.0'?>\n"
                                   "<outer version=\"70250\">\n"
                                   " <name>n2</name>\n"
                                   " <inner>\n"
                                   "  <v>8</v>\n"
                                   " </inner>\n"
                                   " <items>\n"
                                   "  <inner>\n"
                                   "   <v>1</v>\n"
                                   "  </inner>\n"
                                   "  <inner>\n"
                                   "   <v>2</v>\n"
                                   "  </inner>\n"
                                   " </items>\n"
                                   " <tail>t</tail>\n"
                                   "</outer>\n"));
        // Serialising again gives the same bytes (the envelope comes from a cache then).
        QByteArray again;
        QVERIFY(out.serialize(again));
        QCOMPARE(again, bytes);

        Outer back;
        back.unSerialize(bytes);
        QCOMPARE(back.fName, QString("n2"));
        QCOMPARE(back.fTail, QString("t"));
        QCOMPARE(back.fInner.fV, 8);
        QCOMPARE(back.fItems.size(), 2);
        QCOMPARE(back.fItems[1]->fV, 2);
    }

    // Each thread keeps its own index and envelope cache.
    void threadsSerialiseIndependently() {
        // Sixty fields are written in ascending order and read back in descending order, so each
        // read scans against the write order.
        class Fields : public TMyXmlBase {
        public:
            explicit Fields(int seed) : fSeed(seed) { XmlRootName = QStringLiteral("fields"); }
            void serializeToNode(QDomElement &e) override {
                for (int i = 0; i < 60; ++i)
                    writeInt32NodeValue(e, QStringLiteral("f%1").arg(i), fSeed + i);
            }
            void unSerializeFromNode(QDomElement &e) override {
                fSum = 0;
                for (int i = 59; i >= 0; --i)
                    fSum += readInt32NodeValue(e, QStringLiteral("f%1").arg(i), 0);
            }
            int fSeed;
            qint64 fSum = 0;
        };
        // This counter is shared by all four threads, so it is atomic.
        std::atomic<int> failures{0};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            // Each round makes new records. The sum read back must be 60 × seed + (0 + … + 59) =
            // 60 × seed + 1770. For example, t 1 and round 2 give seed 1002 and a sum of 61890.
            threads << QThread::create([t, &failures] {
                for (int round = 0; round < 200; ++round) {
                    Fields out(t * 1000 + round);
                    QByteArray bytes;
                    Fields back(0);
                    if (!out.serialize(bytes) || !back.unSerialize(bytes) ||
                        back.fSum != 60 * (t * 1000 + round) + 59 * 60 / 2)
                        ++failures;
                }
            });
            threads.last()->start();
        }
        // Four threads of allocation-heavy work under the sanitizers take long on a loaded
        // machine; only a deadlock takes longer.
        const QDeadlineTimer deadline(240000);
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(deadline));
            delete thread;
        }
        QCOMPARE(failures.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TstMyXmlBaseIndex)
#include "tst_myxmlbase_index.moc"
