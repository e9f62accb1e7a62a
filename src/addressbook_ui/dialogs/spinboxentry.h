#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class TRangeSpinBox;

// Keeps a spin box from changing a value behind the user's back. A stored value outside the
// box's range is shown clamped (the box can show nothing else) but written back as it was
// unless the user picks another value. A text the user typed that is no value in range
// (empty, too small, too large) stays in the box as typed; the entry says what is wrong in a
// label beside the box while it stands, and lets the dialog refuse OK. Owned by the box.
// GUI thread.
class TSpinBoxEntry : public QObject {
    Q_OBJECT
public:
    // fieldName: how messages name the field ("The port").
    TSpinBoxEntry(TRangeSpinBox &box, const QString &fieldName);

    // Shows a stored value and forgets earlier changes.
    void load(int stored);
    // Puts a value into the box as a button of the dialog does (Reset); it counts as a change
    // of the user's when it differs from the value shown.
    void setValue(int value);
    // The user changed the value since load(), by typing or stepping.
    bool changed() const { return fChanged; }
    // What to store: the box's value once the user changed it, else the value loaded.
    int value() const;
    // The box holds a typed text that is no value in range.
    bool hasBadEntry() const;
    // With a bad entry: warns that the value must lie in the box's range and returns false.
    bool confirm();
    // "<field name> must be a number from <minimum> to <maximum>."
    QString rangeText() const;
    // The label beside the box that shows rangeText() while the box holds a bad entry, and is
    // hidden otherwise.
    void setProblemLabel(QLabel &label);

    TRangeSpinBox &box() const { return fBox; }

signals:
    // The user changed the value (not load()).
    void userChanged();

private:
    void updateProblemLabel();

    TRangeSpinBox &fBox;
    QString fFieldName;
    QPointer<QLabel> fProblemLabel;
    int fStored = 0;
    bool fLoading = false;
    bool fChanged = false;
};
