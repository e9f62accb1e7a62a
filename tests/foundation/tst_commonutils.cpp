// labels: unit
#include <QtTest>

#include "foundation/util/commonutils.h"
#include "foundation/util/geoid.h"
#include "foundation/util/vclrect.h"

using U = TCommonUtils;

// Data-driven tests of free-standing helpers from TCommonUtils, TVclRect and TGeoId: byte forms of
// texts, text lists, pixel formats, the viewer id, paths, natural order, id texts, rectangles and
// the country table.
class TestCommonUtils : public QObject {
    Q_OBJECT
private slots:
    // --- byte forms of texts ---

    void utf16Bytes_data() {
        // Each row is checked both ways, so the byte form must be exactly the text's UTF-16 code
        // units with no mark in front; the single character of the surrogate-pair row takes two
        // code units, which is four bytes.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << "ab" << QByteArray::fromHex("61006200");
        QTest::newRow("latin and euro")
            << QString::fromUtf8("\xc3\xa9\xe2\x82\xac") << QByteArray::fromHex("e900ac20");
        QTest::newRow("surrogate pair")
            << QString::fromUtf8("\xf0\x9f\x98\x80") << QByteArray::fromHex("3dd800de");
    }
    void utf16Bytes() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(U::stringToUtf16ByteArray(text), bytes);
        QCOMPARE(U::utf16ByteArrayToString(bytes), text);
    }

    // Bytes are read in pairs and a trailing odd byte is dropped, so three bytes give one
    // character and a single byte gives an empty text.
    void utf16ReadIgnoresOddByte() {
        QCOMPARE(U::utf16ByteArrayToString(QByteArray::fromHex("610062")), QStringLiteral("a"));
        QCOMPARE(U::utf16ByteArrayToString(QByteArray::fromHex("61")), QString());
        QVERIFY(U::utf16ByteArrayToString(QByteArray()).isEmpty());
    }

    void byteArrayEquality_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        // A null array and an empty array compare equal, and the comparison runs over the full
        // length past zero bytes instead of stopping at the first one; each row is checked with
        // the arguments in both orders.
        QTest::newRow("null and empty") << QByteArray() << QByteArray("") << true;
        QTest::newRow("same") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3) << true;
        QTest::newRow("differ after a zero byte") << QByteArray("a\0b", 3) << QByteArray("a\0c", 3) << false;
        QTest::newRow("prefix") << QByteArray("ab") << QByteArray("a") << false;
    }
    void byteArrayEquality() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(U::isByteArrayEqual(a, b), equal);
        QCOMPARE(U::isByteArrayEqual(b, a), equal);
    }

    // --- text lists ---

    void savesTextList_data() {
        // A non-empty list is written as a mark followed by each item, with a line end after every
        // item including the last; an empty list writes nothing, not even the mark.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no items, no mark") << QStringList() << QByteArray();
        QTest::newRow("one item") << QStringList{"ab"} << QByteArray::fromHex("fffe610062000d000a00");
        // An empty item still gets its mark and line end, so its bytes differ from those of an
        // empty list.
        QTest::newRow("empty item") << QStringList{""} << QByteArray::fromHex("fffe0d000a00");
        QTest::newRow("two items") << QStringList{"a", "b"}
                                   << QByteArray::fromHex("fffe61000d000a0062000d000a00");
    }
    void savesTextList() {
        QFETCH(QStringList, items);
        QFETCH(QByteArray, bytes);
        QCOMPARE(U::saveTextAsStringListUtf16(items), bytes);
    }

    void parsesTextList_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("items");
        // Parsing splits on line ends: a line end that closes the text adds no empty item, but two
        // line ends in a row do, and text after the last line end still forms an item.
        QTest::newRow("empty line inside, last line open")
            << QByteArray::fromHex("fffe61000d000a000d000a006200") << QStringList{"a", "", "b"};
        QTest::newRow("final line end adds no item")
            << QByteArray::fromHex("fffe61000d000a00") << QStringList{"a"};
        QTest::newRow("two line ends")
            << QByteArray::fromHex("fffe61000d000a000d000a00") << QStringList{"a", ""};
        QTest::newRow("LF alone ends a line")
            << QByteArray::fromHex("fffe61000a0062000a00") << QStringList{"a", "b"};
        QTest::newRow("CR alone stays in the item")
            << QByteArray::fromHex("fffe61000d006200") << QStringList{"a\rb"};
        QTest::newRow("mark only") << QByteArray::fromHex("fffe") << QStringList();
        QTest::newRow("nothing") << QByteArray() << QStringList();
        // The mark picks the encoding: the big-endian and UTF-8 marks are honoured, and each
        // yields the same two items.
        QTest::newRow("big-endian mark")
            << QByteArray::fromHex("feff0061000d000a00e4") << QStringList{"a", "\u00e4"};
        QTest::newRow("utf-8 mark") << QByteArray::fromHex("efbbbf610d0ac3a4") << QStringList{"a", "\u00e4"};
        // Without a mark the bytes are UTF-8 whatever the locale.
        QTest::newRow("no mark is utf-8")
            << QByteArray("x\r\n\xc3\xa4\xe2\x82\xac\n") << QStringList{"x", "\u00e4\u20ac"};
        // As with utf16ByteArrayToString, a trailing odd byte after the mark is dropped.
        QTest::newRow("odd trailing byte") << QByteArray::fromHex("fffe6100620063") << QStringList{"ab"};
    }
    void parsesTextList() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, items);
        QCOMPARE(U::parseStringListUtf16(bytes), items);
    }

    // A leading empty item, non-Latin text, a tab, a lone carriage return and a single "=" must
    // all survive a save followed by a parse unchanged.
    void textListRoundTrips() {
        const QStringList items{
            "",          "first",      "", QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"),
            "tab\there", "cr\rinside", "="};
        QCOMPARE(U::parseStringListUtf16(U::saveTextAsStringListUtf16(items)), items);
    }

    // --- pixel formats ---

    void pixelFormatBits_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("bits");
        // Expected bits for codes 0 to 8 in order; codes 0, 4, 7 and 8 give 15, and so does the
        // out-of-range code 255 in the extra row.
        const int expected[] = {15, 1, 4, 8, 15, 16, 24, 15, 15};
        for (int code = 0; code <= 8; ++code)
            QTest::addRow("code %d", code) << code << expected[code];
        QTest::newRow("code 255") << 255 << 15;
    }
    void pixelFormatBits() {
        QFETCH(int, code);
        QFETCH(int, bits);
        // The int is cast to TVclPixelFormat without a check, so a code with no named value, such
        // as 255, reaches pixelFormatToInt as it is.
        QCOMPARE(U::pixelFormatToInt(U::TVclPixelFormat(code)), bits);
    }

    // --- viewer ID ---

    void viewerIdForm() {
        // The id is "V-" followed by the first 18 hex digits, upper-cased, of the MD5 of the
        // machine's unique id, so it is fixed for a machine and a second call returns the same
        // text.
        const QString id = U::generateViewerOrvendelId();
        QCOMPARE(id.size(), 20);
        QVERIFY(QRegularExpression("^V-[0-9A-F]{18}$").match(id).hasMatch());
        const QByteArray md5 = QCryptographicHash::hash(QSysInfo::machineUniqueId(), QCryptographicHash::Md5);
        QCOMPARE(id.mid(2), QString::fromLatin1(md5.toHex().left(18).toUpper()));
        QCOMPARE(U::generateViewerOrvendelId(), id);
    }

    // --- paths ---

    void pathDelimiters_data() {
        // Including adds a slash only when the path does not already end with one, so a doubled
        // slash stays; excluding strips every trailing slash, so a lone slash becomes empty, while
        // an empty path gains a slash when included.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("included");
        QTest::addColumn<QString>("excluded");
        QTest::newRow("empty") << ""
                               << "/"
                               << "";
        QTest::newRow("root") << "/"
                              << "/"
                              << "";
        QTest::newRow("plain") << "/a/b"
                               << "/a/b/"
                               << "/a/b";
        QTest::newRow("one slash") << "/a/b/"
                                   << "/a/b/"
                                   << "/a/b";
        QTest::newRow("two slashes") << "/a/b//"
                                     << "/a/b//"
                                     << "/a/b";
        QTest::newRow("relative") << "dir"
                                  << "dir/"
                                  << "dir";
    }
    void pathDelimiters() {
        QFETCH(QString, path);
        QFETCH(QString, included);
        QFETCH(QString, excluded);
        QCOMPARE(U::includeTrailingPathDelimiter(path), included);
        QCOMPARE(U::excludeTrailingPathDelimiter(path), excluded);
    }

    // --- natural order ---

    void naturalOrder_data() {
        // sign is the expected sign of comparing a with b: -1 when a sorts first, 0 when the two
        // are equal.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("2 before 10") << "host2"
                                     << "host10" << -1;
        QTest::newRow("9 before 10") << "file9.txt"
                                     << "file10.txt" << -1;
        QTest::newRow("case ignored") << "Office"
                                      << "office" << 0;
        QTest::newRow("case ignored, then digits") << "PC 3"
                                                   << "pc 20" << -1;
        QTest::newRow("letters") << "alpha"
                                 << "Beta" << -1;
        QTest::newRow("equal") << "same"
                               << "same" << 0;
        QTest::newRow("empty first") << ""
                                     << "a" << -1;
    }
    void naturalOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // The default locale is put back before the QCOMPARE calls, because a failing QCOMPARE
        // returns at once and would otherwise leave a changed default for the later tests.
        const QLocale saved;
        // Also under the C locale (LANG=C), whose own collator ignores digits and keeps case.
        for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c()}) {
            QLocale::setDefault(locale);
            const int forward = U::strLogicalCompare(a, b);
            const int backward = U::strLogicalCompare(b, a);
            // Ordering by sort keys, whether from the free function or from a
            // TLogicalSortKeyMaker, must match the order strLogicalCompare gives.
            const int byKey = U::strLogicalSortKey(a).compare(U::strLogicalSortKey(b));
            const U::TLogicalSortKeyMaker maker;
            const int byMaker = maker.key(a).compare(maker.key(b));
            QLocale::setDefault(saved);
            // Only signs are compared, so any negative or positive magnitude passes; the call with
            // swapped arguments must give the opposite sign.
            QCOMPARE((forward > 0) - (forward < 0), sign);
            QCOMPARE((backward > 0) - (backward < 0), -sign);
            QCOMPARE((byKey > 0) - (byKey < 0), sign);
            QCOMPARE((byMaker > 0) - (byMaker < 0), sign);
        }
    }

    // --- ID texts ---

    void normalizesId_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        // Normalizing trims spaces at both ends, removes space, hyphen, semicolon, colon and both
        // quote marks wherever they occur, and upper-cases letters; a tab is trimmed at the ends
        // but kept inside.
        QTest::newRow("spaces, hyphen, inner space") << "  123-456 789 "
                                                     << "123456789";
        QTest::newRow("every separator") << "1;2:3\"4'5-6 7"
                                         << "1234567";
        QTest::newRow("upper-cased") << " s0a-bc "
                                     << "S0ABC";
        QTest::newRow("tab trimmed at ends only") << "\t12\t3\t"
                                                  << "12\t3";
        QTest::newRow("empty") << ""
                               << "";
    }
    void normalizesId() {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        QCOMPARE(U::normalizeOrvendelId(text), normal);
    }

    void digitStrings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits");
        // Any Unicode decimal digit counts, Arabic-Indic ones included, but spaces, letters and
        // digit-like symbols such as a superscript do not, and an empty text is not a digit
        // string.
        QTest::newRow("digits") << "0123456789" << true;
        QTest::newRow("space between") << "12 34" << false;
        QTest::newRow("surrounding space") << " 1234" << false;
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("arabic-indic") << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3") << true;
        QTest::newRow("hex letter") << "12a" << false;
        QTest::newRow("superscript is not decimal") << QString::fromUtf8("1\xc2\xb2") << false;
    }
    void digitStrings() {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QCOMPARE(U::isDigitString(text), digits);
    }

    void recognisesIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isId");
        // Recognition works on the normalized text: 9 or 12 digits, or an S in either case
        // followed by exactly 16 letters or digits; other lengths, a letter among the digits, and
        // separators alone are all rejected.
        QTest::newRow("nine digits") << "123456789" << true;
        QTest::newRow("nine digits in groups") << "123 456 789" << true;
        QTest::newRow("decorated twelve") << " 123-456-789-012 " << true;
        QTest::newRow("lower-case s + 16") << "sabcdefgh12345678" << true;
        QTest::newRow("S + 16 with separators") << "S-ABCD-EFGH-1234-5678" << true;
        QTest::newRow("ten digits") << "1234567890" << false;
        QTest::newRow("eight digits") << "12345678" << false;
        QTest::newRow("S + 15") << "S123456789012345" << false;
        QTest::newRow("S + 17") << "S12345678901234567" << false;
        QTest::newRow("nine with a letter") << "12345678A" << false;
        QTest::newRow("separators only") << " - ; : " << false;
        QTest::newRow("empty") << "" << false;
    }
    void recognisesIds() {
        QFETCH(QString, text);
        QFETCH(bool, isId);
        QCOMPARE(U::isStringOrvendelId(text), isId);
    }

    void decoratesIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decorated");
        // Decorating normalizes a 9- or 12-digit id and splits it into threes with hyphens; any
        // other text, an S id included, comes back exactly as given, surrounding spaces and all.
        QTest::newRow("nine") << "123456789"
                              << "123-456-789";
        QTest::newRow("twelve") << "123456789012"
                                << "123-456-789-012";
        QTest::newRow("nine, messy") << " 12-3456 789 "
                                     << "123-456-789";
        QTest::newRow("five unchanged") << "12345"
                                        << "12345";
        QTest::newRow("letters unchanged, spaces kept") << "  abc  "
                                                        << "  abc  ";
        QTest::newRow("S id unchanged") << "sabcdefgh12345678"
                                        << "sabcdefgh12345678";
    }
    void decoratesIds() {
        QFETCH(QString, text);
        QFETCH(QString, decorated);
        QCOMPARE(U::decorateOrvendelId(text), decorated);
    }

    // --- rectangles ---

    void rectToQRect_data() {
        // Right and bottom are exclusive edges: width is right minus left, so 10 to 110 gives a
        // width of 100, and equal edges give an empty rectangle at that point.
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("ordinary") << 10 << 20 << 110 << 70 << QRect(10, 20, 100, 50);
        QTest::newRow("one pixel") << 0 << 0 << 1 << 1 << QRect(0, 0, 1, 1);
        QTest::newRow("empty") << 5 << 5 << 5 << 5 << QRect(5, 5, 0, 0);
        QTest::newRow("negative origin") << -8 << -4 << 8 << 4 << QRect(-8, -4, 16, 8);
    }
    void rectToQRect() {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        QFETCH(QRect, rect);
        const TVclRect r{left, top, right, bottom};
        QCOMPARE(r.toQRect(), rect);
    }

    // --- countries ---

    void locationTableShape() {
        // The table has 250 entries, starts with a zero pair and is strictly ascending by country,
        // so no country appears twice.
        QCOMPARE(int(sizeof TGeoId::LocationMap / sizeof TGeoId::LocationMap[0]), 250);
        QCOMPARE(TGeoId::LocationMap[0].country, 0);
        QCOMPARE(TGeoId::LocationMap[0].geoId, 0);
        // QVERIFY2 reports the index of the first entry that breaks the order.
        for (int i = 1; i < TGeoId::LocationCount; ++i)
            QVERIFY2(TGeoId::LocationMap[i - 1].country < TGeoId::LocationMap[i].country,
                     qPrintable(QString::number(i)));
    }

    void countryLookup_data() {
        // A country with no entry maps to 0, including 185 and 250, which lie inside the table's
        // range, and 258 and negatives, which lie outside it; several countries share one geo id.
        QTest::addColumn<int>("country");
        QTest::addColumn<int>("geoId");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("afghanistan") << int(QLocale::Afghanistan) << 3;
        QTest::newRow("62, large id") << 62 << 7299303;
        QTest::newRow("germany") << int(QLocale::Germany) << 94;
        QTest::newRow("united states") << int(QLocale::UnitedStates) << 244;
        QTest::newRow("united kingdom") << int(QLocale::UnitedKingdom) << 242;
        QTest::newRow("185 has no pair") << 185 << 0;
        QTest::newRow("250 has no pair") << 250 << 0;
        QTest::newRow("199 shares 343") << 199 << 343;
        QTest::newRow("247 shares 343") << 247 << 343;
        QTest::newRow("253 shares 343") << 253 << 343;
        QTest::newRow("last") << 257 << 9914689;
        QTest::newRow("past the end") << 258 << 0;
        QTest::newRow("negative") << -1 << 0;
    }
    void countryLookup() {
        QFETCH(int, country);
        QFETCH(int, geoId);
        QCOMPARE(TGeoId::countryToGeoId(country), geoId);
    }
};

QTEST_GUILESS_MAIN(TestCommonUtils)
#include "tst_commonutils.moc"
