// labels: unit
#include <QtTest>

#include "foundation/util/keymapper.h"

class TestKeyMapper : public QObject {
    Q_OBJECT
private slots:
    // The expected codes require the first table index holding the key: a key stored at several
    // indexes gets the lowest, and a key absent from the table gets 0.
    void mapsKeyToFirstCode_data() {
        QTest::addColumn<uint>("key");
        QTest::addColumn<uint>("code");
        QTest::newRow("A") << uint(Qt::Key_A) << 0x41u;
        QTest::newRow("Z") << uint(Qt::Key_Z) << 0x5Au;
        QTest::newRow("F1") << uint(Qt::Key_F1) << 0x70u;
        QTest::newRow("F12") << uint(Qt::Key_F12) << 0x7Bu;
        QTest::newRow("F24") << uint(Qt::Key_F24) << 0x87u;
        QTest::newRow("Escape") << uint(Qt::Key_Escape) << 0x1Bu;
        QTest::newRow("Return") << uint(Qt::Key_Return) << 0x0Du;
        QTest::newRow("Help, end of the editing block") << uint(Qt::Key_Help) << 0x2Fu;
        QTest::newRow("Down, end of the arrows") << uint(Qt::Key_Down) << 0x28u;
        // Keys listed twice take their lowest code.
        QTest::newRow("Shift, not A0") << uint(Qt::Key_Shift) << 0x10u;
        QTest::newRow("Control, not A2") << uint(Qt::Key_Control) << 0x11u;
        QTest::newRow("Alt, not A4") << uint(Qt::Key_Alt) << 0x12u;
        QTest::newRow("Meta, not 5C") << uint(Qt::Key_Meta) << 0x5Bu;
        QTest::newRow("0, not the pad") << uint(Qt::Key_0) << 0x30u;
        QTest::newRow("5, not 65") << uint(Qt::Key_5) << 0x35u;
        QTest::newRow("Clear, not FE") << uint(Qt::Key_Clear) << 0x0Cu;
        // Numeric-pad operators exist only on the pad.
        QTest::newRow("Asterisk") << uint(Qt::Key_Asterisk) << 0x6Au;
        QTest::newRow("Plus") << uint(Qt::Key_Plus) << 0x6Bu;
        QTest::newRow("Minus") << uint(Qt::Key_Minus) << 0x6Du;
        QTest::newRow("Slash") << uint(Qt::Key_Slash) << 0x6Fu;
        QTest::newRow("Massyo") << uint(Qt::Key_Massyo) << 0x93u;
        QTest::newRow("Launch1, end of the media block") << uint(Qt::Key_Launch1) << 0xB7u;
        QTest::newRow("Zoom") << uint(Qt::Key_Zoom) << 0xFBu;
        // Not in the table, or the filler values.
        QTest::newRow("unknown is entry 0") << uint(Qt::Key_unknown) << 0u;
        QTest::newRow("key absent from the table") << uint(Qt::Key_Semicolon) << 0u;
        // Key value 0 is a filler in the table; its lowest index is 0x92, so that is the result.
        QTest::newRow("value 0 is first at 92") << 0u << 0x92u;
    }
    void mapsKeyToFirstCode() {
        QFETCH(uint, key);
        QFETCH(uint, code);
        QCOMPARE(TKeyMapper::qtKeyToWinVirtualKey(key), code);
    }

    // Spot checks of single entries by index; besides real keys, two filler values appear: 0 and
    // Key_unknown.
    void tableSpotEntries_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("entry");
        QTest::newRow("00") << 0x00 << uint(Qt::Key_unknown);
        QTest::newRow("03") << 0x03 << uint(Qt::Key_Cancel);
        QTest::newRow("1F") << 0x1F << uint(Qt::Key_Mode_switch);
        QTest::newRow("5C") << 0x5C << uint(Qt::Key_Meta);
        QTest::newRow("65") << 0x65 << uint(Qt::Key_5);
        QTest::newRow("95") << 0x95 << 0u;
        QTest::newRow("97") << 0x97 << uint(Qt::Key_unknown);
        QTest::newRow("A1") << 0xA1 << uint(Qt::Key_Shift);
        QTest::newRow("A6") << 0xA6 << uint(Qt::Key_Back);
        QTest::newRow("AF") << 0xAF << uint(Qt::Key_VolumeUp);
        QTest::newRow("B0") << 0xB0 << uint(Qt::Key_MediaNext);
        QTest::newRow("B9") << 0xB9 << uint(Qt::Key_unknown);
        QTest::newRow("BA") << 0xBA << 0u;
        QTest::newRow("C0") << 0xC0 << 0u;
        QTest::newRow("C1") << 0xC1 << uint(Qt::Key_unknown);
        QTest::newRow("DA") << 0xDA << uint(Qt::Key_unknown);
        QTest::newRow("DB") << 0xDB << 0u;
        QTest::newRow("DF") << 0xDF << 0u;
        QTest::newRow("E0") << 0xE0 << uint(Qt::Key_unknown);
        QTest::newRow("FA") << 0xFA << uint(Qt::Key_Play);
        QTest::newRow("FE") << 0xFE << uint(Qt::Key_Clear);
        QTest::newRow("FF") << 0xFF << 0u;
    }
    void tableSpotEntries() {
        QFETCH(int, code);
        QFETCH(uint, entry);
        // KeyTbl is indexed directly, so every code here must be below 256.
        QCOMPARE(uint(TKeyMapper::KeyTbl[code]), entry);
    }

    // Pins the table's size and how many entries hold each of the two filler values.
    void tableShape() {
        QCOMPARE(int(TKeyMapper::KeyTbl.size()), 256);
        int zeros = 0, unknown = 0;
        for (quint32 e : TKeyMapper::KeyTbl) {
            zeros += e == 0;
            unknown += e == quint32(Qt::Key_unknown);
        }
        // 92, 95, 96, BA-C0, DB-DF, FF.
        QCOMPARE(zeros, 16);
        // Each term counts one run of Key_unknown entries; together they make 103, so refilling
        // any of these slots changes the total.
        QCOMPARE(unknown, 3 + 4 + 2 + 2 + 6 + 3 + 7 + 1 + 1 + 1 + 8 + 9 + 2 + 26 + 26 + 2);
    }
};

QTEST_GUILESS_MAIN(TestKeyMapper)
#include "tst_keymapper.moc"
