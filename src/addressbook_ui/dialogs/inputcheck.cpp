#include "addressbook_ui/dialogs/inputcheck.h"

#include "foundation/util/commonutils.h"

#include <QAbstractSpinBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStringList>
#include <QUrl>

namespace {

constexpr int MaxLabelLength = 63;
constexpr int MaxNameLength = 253;

bool isLabel(const QString &label) {
    if (label.isEmpty() || label.size() > MaxLabelLength)
        return false;
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar ch : label) {
        const ushort u = ch.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool isAllDigits(const QString &text) {
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Shows the page of every stacked widget the field lies in, innermost first.
void showPageOf(QWidget &field) {
    QWidget *child = &field;
    for (QWidget *w = field.parentWidget(); w; child = w, w = w->parentWidget()) {
        if (auto *stack = qobject_cast<QStackedWidget *>(w))
            stack->setCurrentWidget(child);
    }
}

bool isDottedDecimals(const QString &text) {
    for (const QChar ch : text) {
        if (ch != QLatin1Char('.') && (ch < QLatin1Char('0') || ch > QLatin1Char('9')))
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

bool TInputCheck::isHostAddress(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // IPv6 by the toolkit's parser; IPv4 only as four dotted decimals, since the parser also
    // takes the historic forms ("10.1", a bare number) that a mistyped ID would match.
    if (t.contains(QLatin1Char(':')))
        return QHostAddress(t).protocol() == QAbstractSocket::IPv6Protocol;
    if (isDottedDecimals(t))
        return isIpV4(t);
    // International names are checked in their ASCII form; toAce refuses what no form has.
    QString name = QString::fromLatin1(QUrl::toAce(t));
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > MaxNameLength)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (!isLabel(label))
            return false;
    }
    return !isAllDigits(labels.last());
}

bool TInputCheck::isOrvendelId(const QString &text) {
    return TCommonUtils::isStringOrvendelId(text);
}

void TInputCheck::warn(QWidget &field, const QString &text) {
    QWidget *window = field.window();
    showPageOf(field);
    QMessageBox box(QMessageBox::Warning, window->windowTitle(), text, QMessageBox::Ok, window);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    field.setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(&field))
        edit->selectAll();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(&field))
        spin->selectAll();
}

bool TInputCheck::confirmHostAddress(QLineEdit &field, const QString &emptyText) {
    const QString address = field.text().trimmed();
    if (address.isEmpty()) {
        warn(field, emptyText);
        return false;
    }
    if (!isHostAddress(address)) {
        warn(field, tr("\"%1\" is not an IP address or DNS name.").arg(address));
        return false;
    }
    return true;
}
