// labels: unit
#include <QCryptographicHash>
#include <QDomDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

#include <thread>
#include <vector>

#include "foundation/records/version.h"
#include "foundation/util/geoid.h"
#include "xmltesthelpers.h"

namespace {

// Gives each written field a value other than its default. The device name holds the XML
// characters <, > and &, so the byte-for-byte round trip also covers escaping.
void fillPeerVersion(TVersion &v) {
    v.fProduct = "PRD";
    v.fVersion = 69160;
    v.fTextVersion = "0.9.1";
    v.fBetaVersion = 4;
    v.fProtocolVersion = 6;
    v.fKind = 6;
    v.fModule = 3;
    v.fId = "V-0123456789ABCDEF01";
    v.fDeviceName = "host-<1>&";
    v.fSystemHash = QString(64, 'a');
    v.fMyOSInfo->fClientOs = 1;
    v.fIsAgent = true;
    v.fIsAdmin = true;
    v.fCountryCode = -94;
    v.fUserData = "free text";
    v.fBphVersion = true;
}

// A SHA-256 digest in lowercase hex is exactly 64 characters.
const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));

} // namespace

class TestVersion : public QObject {
    Q_OBJECT
private slots:
    // Clears the fFilled flag of the shared record so that current() has to fill it during the
    // race. Each thread decrements waiting and then spins until every thread has arrived, so the
    // calls to current() start together. Each thread reads the record under the record's own
    // mutex.
    void currentIsFilledOnceAcrossThreads() {
        // Start the race from an unfilled own record, whatever ran before.
        TVersion::fCurrentVersion->fFilled.store(false);
        constexpr int threadCount = 8;
        std::atomic<int> waiting{threadCount};
        std::vector<TVersion *> seen(threadCount, nullptr);
        std::vector<QString> hashes(threadCount);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) {
                }
                TVersion *v = TVersion::current();
                QMutexLocker lock(v->fMutex);
                seen[i] = v;
                hashes[i] = v->fProduct + v->fSystemHash;
            });
        }
        for (auto &t : threads)
            t.join();
        // Every thread must get the same shared pointer and see the same product and hash, with
        // "KVZ" as the product.
        for (int i = 0; i < threadCount; ++i) {
            QCOMPARE(seen[i], TVersion::fCurrentVersion);
            QCOMPARE(hashes[i], hashes[0]);
        }
        QVERIFY(hashes[0].startsWith("KVZ"));

        // Once filled, the record is never refilled: what its users set stays.
        TVersion *own = TVersion::current();
        {
            QMutexLocker lock(own->fMutex);
            own->fDeviceName = "marker";
            own->fKind = 2;
            own->fModule = 1;
        }
        // After the fields are changed under the mutex, further calls to current() from other
        // threads must leave fDeviceName and fKind as they were set.
        std::vector<std::thread> again;
        for (int i = 0; i < 4; ++i)
            again.emplace_back([] { TVersion::current(); });
        for (auto &t : again)
            t.join();
        QCOMPARE(own->fDeviceName, QStringLiteral("marker"));
        QCOMPARE(own->fKind, 2);
    }

    // setCurrent sets fFilled and overwrites the product, the version numbers, the device name,
    // the country, the OS and the hash with the program's own values. It leaves kind, module, id,
    // user data and the agent and bph flags as the caller set them.
    void setCurrentFillsOwnValuesOnly() {
        TVersion v;
        v.fKind = 2;
        v.fModule = 1;
        v.fId = "V-X";
        v.fUserData = "keep";
        v.fIsAgent = true;
        v.fBphVersion = true;
        v.setCurrent();
        QVERIFY(v.fFilled.load());
        QCOMPARE(v.fProduct, QStringLiteral("KVZ"));
        // Version 70250 with beta 17 is the same pair that compareWithCurrent uses as its
        // reference in comparesVersions.
        QCOMPARE(v.fVersion, 70250);
        QCOMPARE(v.fTextVersion, QStringLiteral("1.0.17.q"));
        QCOMPARE(v.fBetaVersion, 17);
        QCOMPARE(v.fProtocolVersion, 7);
        QCOMPARE(v.fDeviceName, QSysInfo::machineHostName());
        // The country code is the default locale's country mapped through TGeoId, not a raw locale
        // value.
        QCOMPARE(v.fCountryCode, TGeoId::countryToGeoId(QLocale().country()));
        QCOMPARE(v.fMyOSInfo->fClientOs, 4);
        QVERIFY(hex64.match(v.fSystemHash).hasMatch());
        QCOMPARE(v.fKind, 2);
        QCOMPARE(v.fModule, 1);
        QCOMPARE(v.fId, QStringLiteral("V-X"));
        QCOMPARE(v.fUserData, QStringLiteral("keep"));
        QVERIFY(v.fIsAgent);
        QVERIFY(v.fBphVersion);
    }

    // The hashed text is the unique id followed directly by the two other arguments, with no
    // separator. An empty id adds nothing. An id is cut at its first zero byte, so "ab\0cd" hashes
    // like "ab". The id bytes are read as UTF-8, so a two-byte sequence counts as the one
    // character it encodes.
    void systemHash_data() {
        QTest::addColumn<QByteArray>("uniqueId");
        QTest::addColumn<QString>("hashedText");
        QTest::newRow("empty id") << QByteArray() << QStringLiteral("pc1") + "6.1";
        QTest::newRow("plain id") << QByteArray("0123abcd") << QStringLiteral("0123abcd") + "pc1" + "6.1";
        QTest::newRow("id cut at zero byte")
            << QByteArray("ab\0cd", 5) << QStringLiteral("ab") + "pc1" + "6.1";
        QTest::newRow("utf-8 id") << QByteArray("\xc3\xa9") << QString(QChar(0xe9)) + "pc1" + "6.1";
    }
    // The expected digest is computed here on its own terms: SHA-256 over the UTF-8 bytes of the
    // text, hex-encoded.
    void systemHash() {
        QFETCH(QByteArray, uniqueId);
        QFETCH(QString, hashedText);
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(hashedText.toUtf8(), QCryptographicHash::Sha256).toHex());
        const QString hash = TVersion::makeSystemHash(uniqueId, "pc1", "6.1");
        QCOMPARE(hash, expected);
        QVERIFY(hex64.match(hash).hasMatch());
    }

    // The root's version attribute is 70250 although fVersion holds 69160, so the attribute is not
    // taken from that field. Child elements come in a fixed order. The OS sub-record has a single
    // child and no version attribute of its own.
    void writesElementsInOrderAndReadsThemBack() {
        TVersion v;
        fillPeerVersion(v);
        const QByteArray written = bytesOf(v);
        const QDomElement root = rootOf(written);
        QCOMPARE(root.tagName(), QStringLiteral("r_version"));
        QCOMPARE(root.attribute("version"), QStringLiteral("70250"));
        const QStringList order{"product",          "version",      "text_version", "beta_version",
                                "protocol_version", "kind",         "module",       "id",
                                "device_name",      "country_code", "user_data",    "system_hash",
                                "is_agent",         "is_admin",     "bph_version",  "my_os_info"};
        QCOMPARE(childNames(root), order);
        QCOMPARE(root.firstChildElement("bph_version").text(), QStringLiteral("1"));
        const QDomElement os = root.firstChildElement("my_os_info");
        QCOMPARE(childNames(os), QStringList{"client_os"});
        QVERIFY(!os.hasAttribute("version"));

        // A default record starts unfilled and reading marks it filled. Writing the read copy must
        // give the same bytes, so reading loses none of the fields. assign must carry every
        // written field across in the same way.
        TVersion copy;
        QVERIFY(!copy.fFilled.load());
        QVERIFY(copy.unSerialize(written));
        QVERIFY(copy.fFilled.load());
        QCOMPARE(bytesOf(copy), written);

        TVersion assigned;
        assigned.assign(v);
        QCOMPARE(bytesOf(assigned), written);
    }

    // bph_version is read as a number: any nonzero integer, negative ones included, means true and
    // is written back as "1". A zero, a missing element or non-numeric text such as "true" means
    // false.
    void readsPeerFlagsAndIgnoresUnknownElements_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("bph");
        QTest::addColumn<QString>("bphWritten");
        QTest::newRow("missing") << QByteArray() << false << "0";
        QTest::newRow("five") << QByteArray("<bph_version>5</bph_version>") << true << "1";
        QTest::newRow("negative") << QByteArray("<bph_version>-1</bph_version>") << true << "1";
        QTest::newRow("zero") << QByteArray("<bph_version>0</bph_version>") << false << "0";
        QTest::newRow("bool text") << QByteArray("<bph_version>true</bph_version>") << false << "0";
    }
    void readsPeerFlagsAndIgnoresUnknownElements() {
        QFETCH(QByteArray, body);
        QFETCH(bool, bph);
        QFETCH(QString, bphWritten);
        // The unknown future_field element does not make reading fail, and it is not written back
        // out.
        TVersion v;
        QVERIFY(
            v.unSerialize("<r_version version='1'><version>69110</version><future_field>x</future_field>" +
                          body + "</r_version>"));
        QCOMPARE(v.fVersion, 69110);
        QCOMPARE(v.fBphVersion, bph);
        QCOMPARE(rootOf(bytesOf(v)).firstChildElement("bph_version").text(), bphWritten);
        QVERIFY(rootOf(bytesOf(v)).firstChildElement("future_field").isNull());
    }

    // When my_os_info is absent, the OS record keeps its value of 4; when present, it replaces it.
    // The product "P" from the first read is empty after the second read, which has no product
    // element, so top-level fields missing from the input are reset rather than kept.
    void missingOsRecordLeavesItUnchanged() {
        TVersion v;
        v.fMyOSInfo->fClientOs = 4;
        QVERIFY(v.unSerialize("<r_version><product>P</product></r_version>"));
        QCOMPARE(v.fMyOSInfo->fClientOs, 4);
        QVERIFY(v.unSerialize("<r_version><my_os_info><client_os>1</client_os></my_os_info></r_version>"));
        QCOMPARE(v.fMyOSInfo->fClientOs, 1);
        QVERIFY(v.fProduct.isEmpty());
    }

    // unSerialize reports success for every input here, including a different root, bytes that are
    // not XML and no bytes at all. Each time it marks the record filled, and fVersion stays 0.
    void readingAnythingMarksFilled_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty root") << QByteArray("<r_version/>");
        QTest::newRow("other root") << QByteArray("<something/>");
        QTest::newRow("not xml") << QByteArray("\xff\x00garbage", 9);
        QTest::newRow("no bytes") << QByteArray();
    }
    void readingAnythingMarksFilled() {
        QFETCH(QByteArray, input);
        TVersion v;
        QVERIFY(v.unSerialize(input));
        QVERIFY(v.fFilled.load());
        QCOMPARE(v.fVersion, 0);
    }

    // Compared against version 70250 with beta 17, the version decides first, and the beta matters
    // only when the versions are equal. A version of zero or below is unknown whatever its beta.
    void comparesVersions_data() {
        QTest::addColumn<int>("peerVersion");
        QTest::addColumn<int>("peerBeta");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero is unknown") << 0 << 99 << int(TVersion::vsUnknown);
        QTest::newRow("negative is unknown") << -70250 << 17 << int(TVersion::vsUnknown);
        QTest::newRow("lower version, higher beta") << 70249 << 99 << int(TVersion::vsOlder);
        QTest::newRow("same version, lower beta") << 70250 << 16 << int(TVersion::vsOlder);
        QTest::newRow("same version, same beta") << 70250 << 17 << int(TVersion::vsSameOrNewer);
        QTest::newRow("same version, higher beta") << 70250 << 18 << int(TVersion::vsSameOrNewer);
        QTest::newRow("higher version, lower beta") << 70251 << 0 << int(TVersion::vsSameOrNewer);
    }
    void comparesVersions() {
        QFETCH(int, peerVersion);
        QFETCH(int, peerBeta);
        QFETCH(int, expected);
        // compareWithCurrent must give the same result as compareVersion against 70250 and 17 in
        // every row.
        QCOMPARE(int(TVersion::compareVersion(peerVersion, peerBeta, 70250, 17)), expected);
        QCOMPARE(int(TVersion::compareWithCurrent(peerVersion, peerBeta)), expected);
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
