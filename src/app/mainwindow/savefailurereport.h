#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

// Tells the user about files that could not be saved without a new box at every save pass:
// a failure is told once per file and cause, and again only after a good save of that file
// or when the cause changes; while the box about a file is still open, nothing more about that
// file is shown. While collecting (the program's end, when no window can stay open) the texts
// are gathered for one box afterwards. GUI thread.
class TSaveFailureReport {
public:
    // aParent gives the boxes' parent (the main window); it may return null.
    explicit TSaveFailureReport(std::function<QWidget *()> aParent);

    // A failed save of the file aKey for aCause (the system's reason, or what stands for it).
    // Opens a warning box (non-modal, deleted on close) with the title, text and details,
    // or collects text and details; nothing when already told. True when told now.
    bool report(const QString &aKey, const QString &aCause, const QString &aTitle, const QString &aText,
                const QString &aDetails);
    // A good save of the file: its next failure is told again.
    void succeeded(const QString &aKey);
    // Whether the failure of aKey for aCause has been told and not been followed by a good
    // save.
    bool isReported(const QString &aKey, const QString &aCause) const;

    void setCollecting(bool aCollecting) { fCollecting = aCollecting; }
    // What was collected, one entry per failure (text, a blank line, details); emptied.
    QStringList takeCollected();

private:
    std::function<QWidget *()> fParent;
    QHash<QString, QString> fToldCause;               // by file
    QHash<QString, QPointer<QMessageBox>> fOpenBoxes; // by file
    bool fCollecting = false;
    QStringList fCollected;
};
