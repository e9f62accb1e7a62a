#include "addressbook_ui/dialogs/spinboxentry.h"

#include "addressbook_ui/dialogs/inputcheck.h"

#include <QLineEdit>
#include <QSpinBox>

TSpinBoxEntry::TSpinBoxEntry(QSpinBox &box) : QObject(&box), fBox(box) {
    fStored = box.value();
    connect(&box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        if (fLoading)
            return;
        fChanged = true;
        if (fBox.hasAcceptableInput())
            fBadEntry = false;
        emit userChanged();
    });
    // Only typing reaches the box's own line edit as an edit; load() and the box's
    // correction on losing the focus do not, so a bad text stays noticed after that.
    if (auto *edit = box.findChild<QLineEdit *>()) {
        connect(edit, &QLineEdit::textEdited, this, [this] { fBadEntry = !fBox.hasAcceptableInput(); });
    }
}

void TSpinBoxEntry::load(int stored) {
    fLoading = true;
    fStored = stored;
    fBox.setValue(stored);
    fLoading = false;
    fChanged = false;
    fBadEntry = false;
}

int TSpinBoxEntry::value() const {
    return fChanged ? fBox.value() : fStored;
}

bool TSpinBoxEntry::confirm(const QString &fieldName) {
    if (!fBadEntry)
        return true;
    TInputCheck::warn(
        fBox,
        tr("%1 must be a number from %2 to %3.").arg(fieldName).arg(fBox.minimum()).arg(fBox.maximum()));
    return false;
}
