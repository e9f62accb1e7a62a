#include "foundation/util/hostaddresscheck.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace {

QString tr(const char *text) {
    return QCoreApplication::translate("THostAddressCheck", text);
}

bool isLabelCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

} // namespace

QString THostAddressCheck::problem(const QString &text) {
    if (text.isEmpty())
        return QString();
    for (const QChar c : text) {
        if (c.isSpace())
            return tr("The address must not contain blanks.");
    }
    QHostAddress address;
    if (address.setAddress(text))
        return QString();
    if (text.contains(QLatin1Char(':')))
        return tr("The address holds a \":\": give the port in the port field, or a valid IPv6 address.");
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // Names in other scripts are checked in their ASCII form.
    const QString ascii = QString::fromLatin1(QUrl::toAce(name));
    if (ascii.isEmpty() || ascii.size() > 253)
        return tr("\"%1\" is not a valid host name or IP address.").arg(text);
    const QStringList labels = ascii.split(QLatin1Char('.'));
    bool allDigits = true;
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return tr("\"%1\" is not a valid host name or IP address.").arg(text);
        for (const QChar c : label) {
            if (!isLabelCharacter(c))
                return tr("\"%1\" is not a valid host name or IP address.").arg(text);
            allDigits = allDigits && c.isDigit();
        }
    }
    // Digits and dots only: meant as an IPv4 address, and not a valid one.
    if (allDigits)
        return tr("\"%1\" is not a valid IP address.").arg(text);
    return QString();
}
