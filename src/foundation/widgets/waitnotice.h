#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

// Tells the user that the program waits for work to end (a large book still loading) when the
// wait takes long: a small window without buttons, shown once the wait has lasted ShowAfterMs.
// The waiting code calls tick() every few tens of ms; the window closes with the notice. GUI
// thread.
class TWaitNotice {
public:
    static constexpr int ShowAfterMs = 400;

    TWaitNotice(QWidget *aParent, const QString &aText);
    ~TWaitNotice();
    TWaitNotice(const TWaitNotice &) = delete;
    TWaitNotice &operator=(const TWaitNotice &) = delete;

    // Shows the window when it is due and lets it paint (user input waits meanwhile).
    void tick();
    // The window, once shown; null before.
    QProgressDialog *window() const { return fWindow.get(); }

private:
    QPointer<QWidget> fParent;
    QString fText;
    QElapsedTimer fClock;
    std::unique_ptr<QProgressDialog> fWindow;
};
