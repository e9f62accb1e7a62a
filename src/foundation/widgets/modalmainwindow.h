#pragma once

#include <QMainWindow>
#include <QPointer>

class QEventLoop;

// A main window used like a dialog: shown application-modal over its parent by showModal(),
// which returns once the window has been hidden. Escape and the window's own close control
// end it the way the window's Cancel (or Close) button does: both reach closeRequested().
// finish() ends it without that, for OK. No minimise or maximise button. GUI thread only.
class TModalMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TModalMainWindow(QWidget *parent = nullptr);
    ~TModalMainWindow() override;

    // Blocks every other window, shows this one centred over its parent and waits in an
    // event loop of its own (no polling) until the window is hidden or deleted.
    void showModal();

protected:
    // The user closed the window without OK: its close control, Escape, or close() called by
    // the window's Cancel/Close button. Runs once per closing, before the window hides.
    virtual void closeRequested() {}
    // Closes the window without closeRequested() (the OK path).
    void finish();

    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void placeOverParent();

    QPointer<QEventLoop> fLoop;
    bool fFinishing = false;
};
