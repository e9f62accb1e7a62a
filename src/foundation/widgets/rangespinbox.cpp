/*
 * Lets a QSpinBox keep text the base class would drop. validate() turns a refused input into
 * Intermediate when, after removing the prefix, suffix, spaces and a minus in a negative range, it
 * is only digits. keepingTypedText() puts back the line edit's text and cursor after focus-out,
 * hide or show handling, when the input was not acceptable.
 */
#include "foundation/widgets/rangespinbox.h"

#include <QLineEdit>

TRangeSpinBox::TRangeSpinBox(QWidget *parent) : QSpinBox(parent) {}

QValidator::State TRangeSpinBox::validate(QString &input, int &pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    // A number that is merely too large (or too small for a negative range) is shown as
    // typed; anything else is no number and is refused as usual.
    QString number = input;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    number = number.trimmed();
    if (minimum() < 0 && number.startsWith(QLatin1Char('-')))
        number.remove(0, 1);
    // At most 12 digits count: in range 1..65535, "99999" returns Intermediate, while "12a" stays
    // Invalid.
    if (number.isEmpty() || number.size() > 12)
        return state;
    for (const QChar c : number) {
        if (!c.isDigit())
            return state;
    }
    return QValidator::Intermediate;
}

void TRangeSpinBox::keepingTypedText(const std::function<void()> &handling) {
    if (hasAcceptableInput()) {
        handling();
        return;
    }
    QLineEdit *edit = lineEdit();
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    handling();
    // Only a changed text is put back, so an edit the handling left alone is not touched.
    if (edit->text() != typed) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
}

void TRangeSpinBox::focusOutEvent(QFocusEvent *event) {
    keepingTypedText([&] { QSpinBox::focusOutEvent(event); });
}

void TRangeSpinBox::hideEvent(QHideEvent *event) {
    keepingTypedText([&] { QSpinBox::hideEvent(event); });
}

void TRangeSpinBox::showEvent(QShowEvent *event) {
    keepingTypedText([&] { QSpinBox::showEvent(event); });
}
