// labels: unit
#include "foundation/records/mymessage.h"

#include <QtTest>
#include <limits>

namespace {

// Fills every slot with an edge value: a blank third string, characters XML must escape, the
// smallest qint64, and bytes with a NUL that only a base64 blob can carry.
void fill(TMyMessage &m) {
    m.fCode = 530;
    m.fStringParam = "first";
    m.fStringParam2 = QString::fromUtf8("zw\xc3\xa9i <&>");
    m.fStringParam3 = "";
    m.fIntParam = std::numeric_limits<qint64>::min();
    m.fInt32Param = -7;
    // The length 8 is given because the leading NUL would otherwise end the literal at once.
    m.fData = QByteArray("\x00\x01<xml/>", 8);
}

void compareAll(const TMyMessage &a, const TMyMessage &b) {
    QCOMPARE(a.fCode, b.fCode);
    QCOMPARE(a.fStringParam, b.fStringParam);
    QCOMPARE(a.fStringParam2, b.fStringParam2);
    QCOMPARE(a.fStringParam3, b.fStringParam3);
    QCOMPARE(a.fIntParam, b.fIntParam);
    QCOMPARE(a.fInt32Param, b.fInt32Param);
    QCOMPARE(a.fData, b.fData);
}

} // namespace

class TstMyMessage : public QObject {
    Q_OBJECT

private slots:
    // The element names and their order are what peers parse.
    void writesElementsInWireOrder() {
        TMyMessage m;
        fill(m);
        QByteArray bytes;
        QVERIFY(m.serialize(bytes));
        // '<' and '&' are escaped in text but '>' is not, the blob is written as base64, and the
        // blank string still gets its element.
        QCOMPARE(bytes, QByteArray("<?xml version='1.0'?>\n"
                                   "<vorn_message version=\"70250\">\n"
                                   " <code>530</code>\n"
                                   " <string_param>first</string_param>\n"
                                   " <string_param_2>zw\xc3\xa9i &lt;&amp;></string_param_2>\n"
                                   " <string_param_3></string_param_3>\n"
                                   " <int_param>-9223372036854775808</int_param>\n"
                                   " <int_32_param>-7</int_32_param>\n"
                                   " <data>AAE8eG1sLz4=</data>\n"
                                   "</vorn_message>\n"));

        TMyMessage back;
        // tryUnSerialize must read back every slot that was written.
        QVERIFY(back.tryUnSerialize(bytes));
        compareAll(back, m);
    }

    void roundTripsLimitsAndEmptyBlob() {
        TMyMessage m;
        m.fIntParam = std::numeric_limits<qint64>::max();
        m.fInt32Param = std::numeric_limits<qint32>::min();
        QByteArray bytes;
        QVERIFY(m.serialize(bytes));
        QVERIFY(bytes.contains(" <data></data>\n"));
        TMyMessage back;
        back.fData = "stale";
        // A message without bytes writes an empty data element, and reading it clears a stale
        // blob.
        QVERIFY(back.unSerialize(bytes));
        compareAll(back, m);
        QVERIFY(back.fData.isEmpty());
    }

    void missingElementsGiveDefaults() {
        TMyMessage m;
        fill(m);
        // Slots absent from the input fall back to defaults instead of keeping the values fill
        // set.
        QVERIFY(
            m.unSerialize("<vorn_message version='70250'><code>5</code><data>QUJD</data></vorn_message>"));
        QCOMPARE(m.fCode, 5);
        QCOMPARE(m.fIntParam, qint64(0));
        QCOMPARE(m.fInt32Param, 0);
        QCOMPARE(m.fStringParam, QString());
        QCOMPARE(m.fStringParam3, QString());
        QCOMPARE(m.fData, QByteArray("ABC"));
    }

    void unreadableBytesGiveEmptyMessage_data() {
        QTest::addColumn<QByteArray>("input");
        // The explicit length 9 keeps the leading NUL and the bytes after it.
        QTest::newRow("not a document") << QByteArray("\x00\x10garbage", 9);
        QTest::newRow("cut short") << QByteArray("<vorn_message><code>5</code><string_param>x");
        QTest::newRow("empty") << QByteArray();
        // What a hostile relay can answer to the hello: well inside every length bound.
        QTest::newRow("nested 140,000 levels deep")
            << "<vorn_message><code>5</code>" + QByteArray("<a>").repeated(140000) +
                   QByteArray("</a>").repeated(140000) + "</vorn_message>";
    }

    void unreadableBytesGiveEmptyMessage() {
        QFETCH(QByteArray, input);
        TMyMessage m;
        fill(m);
        // unSerialize reports success even for unreadable bytes, resetting every slot to that of a
        // default message.
        QVERIFY(m.unSerialize(input));
        compareAll(m, TMyMessage());
        TMyMessage checked;
        QVERIFY(!checked.tryUnSerialize(input)); // a reply that must parse is refused
    }

    void anotherRecordIsReadButNotAccepted() {
        const QByteArray input("<r_version><code>5</code></r_version>");
        TMyMessage m;
        // A different root element is still read slot by slot, but tryUnSerialize refuses it.
        QVERIFY(m.unSerialize(input));
        QCOMPARE(m.fCode, 5);
        QVERIFY(!m.tryUnSerialize(input));
    }

    void assignCopiesEverySlot() {
        TMyMessage m;
        fill(m);
        TMyMessage copy;
        // assign must copy all seven slots.
        copy.assign(m);
        compareAll(copy, m);
    }
};

QTEST_GUILESS_MAIN(TstMyMessage)
#include "tst_mymessage.moc"
