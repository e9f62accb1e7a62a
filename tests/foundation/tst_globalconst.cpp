// labels: unit
#include <QtTest>

#include "foundation/globalconst.h"

class TestGlobalConst : public QObject {
    Q_OBJECT
private slots:
    void builtInKeyDecodesTo32Bytes() {
        // The built-in key must decode from base64 to exactly 32 bytes.
        QCOMPARE(QByteArray::fromBase64(GlobalConst::SimpleCryptKey.toLatin1()).size(), 32);
    }
    void handshakePhraseIs13Ascii() {
        // The phrase must be 13 characters, each below 128, so its Latin-1 and UTF-8 bytes are the
        // same.
        QCOMPARE(GlobalConst::R_AUTH_TEST_PHRASE.size(), 13);
        for (QChar c : GlobalConst::R_AUTH_TEST_PHRASE)
            QVERIFY(c.unicode() < 128);
    }
};

QTEST_GUILESS_MAIN(TestGlobalConst)
#include "tst_globalconst.moc"
