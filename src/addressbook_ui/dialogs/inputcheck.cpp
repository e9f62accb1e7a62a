/*
 * Implements the checks the connection dialogs run on typed values and the warning they show when
 * one fails. isAddressWithPort splits the text at its last colon, strips IPv6 brackets and hands
 * the rest back to isHostAddress or isOrvendelId. confirmHostAddress combines these checks with
 * warn. warn first brings the field's page forward through showPageOf, then shows the modal box,
 * then gives the field the focus with its text selected.
 */
#include "addressbook_ui/dialogs/inputcheck.h"

#include "foundation/util/commonutils.h"
#include "foundation/util/hostaddresscheck.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>

namespace {

// Shows the page of every stacked widget the field lies in, innermost first.
void showPageOf(QWidget &field) {
    QWidget *child = &field;
    // child always holds the ancestor directly below w, so each stacked widget shows the page that
    // contains the field; for a field on page P of stack S, S gets setCurrentWidget(P).
    for (QWidget *w = field.parentWidget(); w; child = w, w = w->parentWidget()) {
        if (auto *stack = qobject_cast<QStackedWidget *>(w))
            stack->setCurrentWidget(child);
    }
}

} // namespace

bool TInputCheck::isHostAddress(const QString &text) {
    const QString t = text.trimmed();
    return !t.isEmpty() && THostAddressCheck::problem(t).isEmpty();
}

bool TInputCheck::isOrvendelId(const QString &text) {
    return TCommonUtils::isStringOrvendelId(text);
}

bool TInputCheck::isAddressWithPort(const QString &text, bool idAllowed) {
    const QString t = text.trimmed();
    const int colon = t.lastIndexOf(QLatin1Char(':'));
    // colon <= 0 rejects text with no colon (-1) or with nothing before it; a final colon means an
    // empty port; only the digit count is limited, so "host:123456" (six digits) fails while
    // "host:99999" passes.
    if (colon <= 0 || colon == t.size() - 1 || t.size() - colon - 1 > 5)
        return false;
    for (const QChar c : t.mid(colon + 1)) {
        if (!c.isDigit())
            return false;
    }
    QString address = t.left(colon);
    // "[2001:db8::7]" becomes "2001:db8::7" before the host check; a bare address with colons left
    // in it cannot carry a port.
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    else if (address.contains(QLatin1Char(':')))
        return false; // an IPv6 address without brackets: its last group is no port
    return isHostAddress(address) || (idAllowed && isOrvendelId(address));
}

void TInputCheck::warn(QWidget &field, const QString &text) {
    QWidget *window = field.window();
    showPageOf(field);
    // The box is parented to the field's window so it stays modal over it, and exec blocks until
    // the user closes it; only then does the field get the focus back.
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
        const QString why = isAddressWithPort(address, false)
                                ? tr("\"%1\" is not an IP address or DNS name. Type the address without the "
                                     "port; the port has a field of its own.")
                                : tr("\"%1\" is not an IP address or DNS name.");
        warn(field, why.arg(address));
        return false;
    }
    return true;
}
