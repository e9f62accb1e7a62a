#pragma once

#include <QObject>

class QSpinBox;

// Keeps a spin box from changing a value behind the user's back. A stored value outside the
// box's range is shown clamped (the box can show nothing else) but written back as it was
// unless the user picks another value. A text the user typed that is no value in range
// (empty, or too small) would be replaced by the previous value when the box loses the
// focus; the entry remembers it, so that the dialog can refuse OK instead.
// Owned by the box. GUI thread.
class TSpinBoxEntry : public QObject {
    Q_OBJECT
public:
    explicit TSpinBoxEntry(QSpinBox &box);

    // Shows a stored value and forgets earlier changes.
    void load(int stored);
    // The user changed the value since load(), by typing or stepping.
    bool changed() const { return fChanged; }
    // What to store: the box's value once the user changed it, else the value loaded.
    int value() const;
    // The user's last typed text is no value in range.
    bool hasBadEntry() const { return fBadEntry; }
    // With a bad entry: warns that the value must lie in the box's range (naming the field
    // by fieldName) and returns false. GUI thread.
    bool confirm(const QString &fieldName);

    QSpinBox &box() const { return fBox; }

signals:
    // The user changed the value (not load()).
    void userChanged();

private:
    QSpinBox &fBox;
    int fStored = 0;
    bool fLoading = false;
    bool fChanged = false;
    bool fBadEntry = false;
};
