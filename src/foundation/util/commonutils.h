#pragma once

#include <QByteArray>
#include <QCollatorSortKey>
#include <QList>
#include <QString>
#include <QStringList>

// Text byte forms that travel inside messages, the ID texts of the ID relay service, path
// delimiters and the natural sort order. Stateless; every operation may be called from any thread.
class TCommonUtils {
public:
    // One-byte colour-depth code kept by a connection; pixelFormatToInt turns it into bits per pixel.
    enum TVclPixelFormat : quint8 {
        pfDevice = 0,
        pf1bit = 1,
        pf4bit = 2,
        pf8bit = 3,
        pf15bit = 4,
        pf16bit = 5,
        pf24bit = 6,
        pf32bit = 7,
        pfCustom = 8
    };

    // UTF-16LE code units of text, no byte-order mark; an empty text gives no bytes.
    static QByteArray stringToUtf16ByteArray(const QString &text);
    // Text of bytes.size() / 2 code units read as UTF-16LE (a trailing odd byte is ignored).
    static QString utf16ByteArrayToString(const QByteArray &bytes);
    static bool isByteArrayEqual(const QByteArray &a, const QByteArray &b);

    // Text list: FF FE, then each item in UTF-16LE followed by CR LF. An empty list gives no bytes.
    static QByteArray saveTextAsStringListUtf16(const QList<QString> &items);
    // Lines of the text in bytes. The encoding follows the byte-order mark (UTF-16LE, UTF-16BE or
    // UTF-8); without a mark the bytes are UTF-8. Lines end at LF, a CR before the LF is dropped,
    // empty lines are items, and a final CR LF does not add an empty item.
    static QStringList parseStringListUtf16(const QByteArray &bytes);

    // Bits per pixel: 1, 4, 8, 15, 16, 24 for codes 1..6; 15 for every other code.
    static int pixelFormatToInt(TVclPixelFormat format);

    // "V-" + the first 18 upper-case hex digits of the MD5 of the machine's unique id; stable per machine.
    static QString generateViewerOrvendelId();

    static QString includeTrailingPathDelimiter(const QString &path);
    static QString excludeTrailingPathDelimiter(const QString &path);

    // Natural order: locale collation, digit runs by value, case ignored. <0, 0 or >0.
    static int strLogicalCompare(const QString &a, const QString &b);
    // The same order as a key: comparing the keys of two texts (compare) gives the result of
    // strLogicalCompare on the texts, for code that compares one text many times (a sort).
    // Keys made under different default locales do not compare.
    static QCollatorSortKey strLogicalSortKey(const QString &text);
    // strLogicalSortKey for many texts in a row on one thread: the default locale is looked at
    // once, when the maker is made (looking at it costs more than a short text's key).
    class TLogicalSortKeyMaker {
    public:
        TLogicalSortKeyMaker();
        QCollatorSortKey key(const QString &text) const;

    private:
        const QCollator &fCollator;
    };

    // True for 9 or 12 digits, or "S" + 16 characters, after normalisation.
    static bool isStringOrvendelId(const QString &text);
    // Trimmed, upper-cased, with spaces, '-', ';', ':', '"' and '\'' removed.
    static QString normalizeOrvendelId(const QString &text);
    // Non-blank and every character (untrimmed) a Unicode decimal digit.
    static bool isDigitString(const QString &text);
    // Nine or twelve digits as groups of three joined by '-'; any other text is returned unchanged.
    static QString decorateOrvendelId(const QString &text);
};
