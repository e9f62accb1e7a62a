/*
 * Decides whether user-typed text is a usable host address and, if not, returns a translated
 * sentence saying why. problem() applies its checks in a fixed order, and the first match decides:
 * empty text passes, any blank fails, any colon means IPv6 or nothing, and text of only digits and
 * dots must be a four-part IPv4 address. Anything else is checked as a DNS name in its ASCII form,
 * using the label rules.
 */
#include "foundation/util/hostaddresscheck.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace {

// Looks messages up under the class's context, so they translate as THostAddressCheck's own
// strings.
QString tr(const char *text) {
    return QCoreApplication::translate("THostAddressCheck", text);
}

bool isLabelCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// Digits and dots only.
bool isDottedDecimals(const QString &text) {
    for (const QChar c : text) {
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    return true;
}

bool isIpV4(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || part.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace

QString THostAddressCheck::problem(const QString &text) {
    if (text.isEmpty())
        return QString();
    for (const QChar c : text) {
        if (c.isSpace())
            return tr("The address must not contain blanks.");
    }
    // Any colon takes this branch, so "host:80" never reaches the name checks below.
    if (text.contains(QLatin1Char(':'))) {
        if (QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol)
            return QString();
        return tr("The address holds a \":\": give the port in the port field, or a valid IPv6 address.");
    }
    // IPv4 only as four dotted decimals: the toolkit's parser also takes the historic forms
    // ("10.1", a bare number) that a mistyped ID would match.
    if (isDottedDecimals(text))
        return isIpV4(text) ? QString() : tr("\"%1\" is not a valid IP address.").arg(text);
    QString name = text;
    // "example.com." is checked as "example.com"; a lone "." becomes empty and fails below.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // Names in other scripts are checked in their ASCII form.
    const QString ascii = QString::fromLatin1(QUrl::toAce(name));
    const QString invalid = tr("\"%1\" is not a valid host name or IP address.").arg(text);
    // 253 characters is the bound on the whole name once converted to ASCII, dots included.
    if (ascii.isEmpty() || ascii.size() > 253)
        return invalid;
    const QStringList labels = ascii.split(QLatin1Char('.'));
    // Each label is 1 to 63 characters of letters, digits, '-' or '_', and does not start or end
    // with '-'.
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return invalid;
        for (const QChar c : label) {
            if (!isLabelCharacter(c))
                return invalid;
        }
    }
    // No top-level name is all digits.
    if (isDottedDecimals(labels.last()))
        return invalid;
    return QString();
}
