/*
 * Wraps a range spin box so that a loaded value survives unless the user changes it. The
 * valueChanged handler sets fChanged for every change except those load() makes while fLoading is
 * set, and value() picks the box's value or fStored by that flag. The problem label follows each
 * value change and each keystroke in the box's editor.
 */
#include "addressbook_ui/dialogs/spinboxentry.h"

#include "addressbook_ui/dialogs/inputcheck.h"
#include "foundation/widgets/rangespinbox.h"

#include <QLabel>
#include <QLineEdit>

TSpinBoxEntry::TSpinBoxEntry(TRangeSpinBox &box, const QString &fieldName)
    : QObject(&box), fBox(box), fFieldName(fieldName) {
    fStored = box.value();
    connect(&box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        // Updated first, also while loading, because a value set into the box replaces any bad
        // text.
        updateProblemLabel();
        if (fLoading)
            return;
        fChanged = true;
        emit userChanged();
    });
    // The box's editor reports typing; values the box sets itself come with valueChanged.
    if (auto *edit = box.findChild<QLineEdit *>())
        connect(edit, &QLineEdit::textChanged, this, &TSpinBoxEntry::updateProblemLabel);
}

void TSpinBoxEntry::load(int stored) {
    fLoading = true;
    fStored = stored;
    fBox.setValue(stored);
    fLoading = false;
    // Set after setValue, so a change signal during loading cannot leave it true.
    fChanged = false;
    updateProblemLabel();
}

void TSpinBoxEntry::setValue(int value) {
    fBox.setValue(value);
    // The same value emits nothing, but a bad text in the box is gone all the same.
    updateProblemLabel();
}

int TSpinBoxEntry::value() const {
    // Example: a stored 70000 in a box up to 65535 shows 65535, yet 70000 is returned until the
    // user steps or types.
    return fChanged ? fBox.value() : fStored;
}

bool TSpinBoxEntry::hasBadEntry() const {
    return !fBox.hasAcceptableInput();
}

QString TSpinBoxEntry::rangeText() const {
    return tr("%1 must be a number from %2 to %3.").arg(fFieldName).arg(fBox.minimum()).arg(fBox.maximum());
}

bool TSpinBoxEntry::confirm() {
    if (!hasBadEntry())
        return true;
    TInputCheck::warn(fBox, rangeText());
    return false;
}

void TSpinBoxEntry::setProblemLabel(QLabel &label) {
    fProblemLabel = &label;
    updateProblemLabel();
}

void TSpinBoxEntry::updateProblemLabel() {
    if (!fProblemLabel)
        return;
    const bool bad = hasBadEntry();
    fProblemLabel->setText(bad ? rangeText() : QString());
    fProblemLabel->setVisible(bad);
}
