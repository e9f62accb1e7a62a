/*
 * Converts text to and from the byte forms carried in messages: UTF-16LE with or without a
 * byte-order mark, and line lists. It also maps colour-depth codes to bits per pixel, builds and
 * formats ID texts, trims path delimiters and gives a natural sort order. Every function is
 * static. The only state is each thread's collator and the locale it was built for, which
 * strLogicalCompare, strLogicalSortKey and TLogicalSortKeyMaker all reach through logicalCollator.
 * An item holding a line feed comes back from parseStringListUtf16 as two items.
 */
#include "foundation/util/commonutils.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QLocale>
#include <QSysInfo>
#include <QtEndian>

// Example: "Ab" gives 41 00 62 00. qToLittleEndian writes every unit in that order on any machine,
// filling the whole uninitialised buffer.
QByteArray TCommonUtils::stringToUtf16ByteArray(const QString &text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

// Example: 5 bytes give 2 units and the fifth byte is dropped.
QString TCommonUtils::utf16ByteArrayToString(const QByteArray &bytes) {
    const int units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), units, text.data());
    return text;
}

// Sizes are compared first; the empty check keeps memcmp away from the data of two empty arrays,
// which count as equal.
bool TCommonUtils::isByteArrayEqual(const QByteArray &a, const QByteArray &b) {
    return a.size() == b.size() && (a.isEmpty() || memcmp(a.constData(), b.constData(), a.size()) == 0);
}

QByteArray TCommonUtils::saveTextAsStringListUtf16(const QList<QString> &items) {
    QByteArray bytes;
    if (items.isEmpty())
        return bytes;
    static const QString lineEnd = QStringLiteral("\r\n");
    // Example: the list ["a"] gives FF FE 61 00 0D 00 0A 00, since the last item also ends in CR
    // LF.
    bytes.append("\xFF\xFE", 2);
    for (const QString &item : items) {
        bytes.append(stringToUtf16ByteArray(item));
        bytes.append(stringToUtf16ByteArray(lineEnd));
    }
    return bytes;
}

QStringList TCommonUtils::parseStringListUtf16(const QByteArray &bytes) {
    QString text;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const int n = bytes.size();
    // The mark picks the decoding and is itself skipped. On the big-endian path, (n - 2) / 2 units
    // drop an odd trailing byte.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        text = utf16ByteArrayToString(bytes.mid(2));
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        const int units = (n - 2) / 2;
        text.resize(units);
        qFromBigEndian<quint16>(p + 2, units, text.data());
    } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        text = QString::fromUtf8(bytes.constData() + 3, n - 3);
    } else {
        // Without a mark the bytes are taken as UTF-8 whatever the machine's locale says, so a
        // list decodes the same on every machine.
        text = QString::fromUtf8(bytes);
    }

    QStringList items;
    int start = 0;
    const int len = text.size();
    // Example: "a\r\n\r\nb" gives "a", "" and "b". "a\r\n" gives only "a", because start then
    // reaches len. A CR that is not followed by LF stays in its item, and an empty text gives an
    // empty list.
    while (start < len) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        const bool hasEnd = end >= 0;
        if (!hasEnd)
            end = len;
        int itemEnd = end;
        if (hasEnd && itemEnd > start && text.at(itemEnd - 1) == QLatin1Char('\r'))
            --itemEnd;
        items.append(text.mid(start, itemEnd - start));
        start = end + 1;
    }
    return items;
}

int TCommonUtils::pixelFormatToInt(TVclPixelFormat format) {
    switch (format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
        return 15;
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    default:
        // Hosts take 15 for anything they do not know, 32 bits included.
        return 15;
    }
}

QString TCommonUtils::generateViewerOrvendelId() {
    const QByteArray digest = QCryptographicHash::hash(QSysInfo::machineUniqueId(), QCryptographicHash::Md5);
    // An MD5 digest is 16 bytes, which is 32 hex digits; left(18) keeps the first 18, so every
    // result is 20 characters long.
    return QStringLiteral("V-") + QString::fromLatin1(digest.toHex().left(18)).toUpper();
}

QString TCommonUtils::includeTrailingPathDelimiter(const QString &path) {
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

// Every trailing '/' is removed: "a//" gives "a", and "/" gives an empty text.
QString TCommonUtils::excludeTrailingPathDelimiter(const QString &path) {
    int end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

namespace {

// The collator of the natural order. A collator is costly to set up and not safe to share
// between threads: keep one per thread and renew it when the default locale changes.
// The C locale's collator compares code points: it ignores the numeric mode, and its sort keys
// keep case. A process started under LANG=C sorts by the English rules instead.
QCollator makeLogicalCollator(const QLocale &locale) {
    QCollator c(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

// Each call compares the current default locale with the one this thread's collator was built for,
// and rebuilds the collator when they differ. The returned reference therefore always points at
// the same thread-local object.
QCollator &logicalCollator() {
    thread_local QLocale collatorLocale;
    thread_local QCollator collator = makeLogicalCollator(collatorLocale);
    const QLocale current;
    if (current != collatorLocale) {
        collatorLocale = current;
        collator = makeLogicalCollator(current);
    }
    return collator;
}

} // namespace

// Example: "file2" sorts before "File10", because numeric mode compares 2 with 10 and case is
// ignored.
int TCommonUtils::strLogicalCompare(const QString &a, const QString &b) {
    return logicalCollator().compare(a, b);
}

QCollatorSortKey TCommonUtils::strLogicalSortKey(const QString &text) {
    return logicalCollator().sortKey(text);
}

TCommonUtils::TLogicalSortKeyMaker::TLogicalSortKeyMaker() : fCollator(logicalCollator()) {}

QCollatorSortKey TCommonUtils::TLogicalSortKeyMaker::key(const QString &text) const {
    return fCollator.sortKey(text);
}

QString TCommonUtils::normalizeOrvendelId(const QString &text) {
    QString t = text.trimmed().toUpper();
    QString result;
    result.reserve(t.size());
    for (QChar c : t) {
        switch (c.unicode()) {
        case ' ':
        case '-':
        case ';':
        case ':':
        case '"':
        case '\'':
            break;
        default:
            result.append(c);
        }
    }
    return result;
}

bool TCommonUtils::isDigitString(const QString &text) {
    if (text.trimmed().isEmpty())
        return false;
    for (QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

bool TCommonUtils::isStringOrvendelId(const QString &text) {
    const QString t = normalizeOrvendelId(text.trimmed().toUpper());
    if (t.isEmpty())
        return false;
    if (t.startsWith(QLatin1Char('S')) && t.size() == 17)
        return true;
    return (t.size() == 9 || t.size() == 12) && isDigitString(t);
}

// Example: "123 456 789" normalises to "123456789" and is returned as "123-456-789". A text that
// fails the check is returned with its spaces and case as given.
QString TCommonUtils::decorateOrvendelId(const QString &text) {
    const QString t = normalizeOrvendelId(text);
    if ((t.size() != 9 && t.size() != 12) || !isDigitString(t))
        return text;
    QStringList groups;
    for (int i = 0; i < t.size(); i += 3)
        groups.append(t.mid(i, 3));
    return groups.join(QLatin1Char('-')).toUpper();
}
