#pragma once

// Answers the modal windows a test makes the product open: dialogs run their own event loop
// inside exec(), so the answer has to come from a timer while that loop runs.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal window: once one is open, answer runs on it (inside its loop).
class TModalAnswer : public QObject {
public:
    // ready: the answer waits (with the window open) until it returns true.
    explicit TModalAnswer(std::function<void(QWidget *)> answer, std::function<bool()> ready = {})
        : fAnswer(std::move(answer)), fReady(std::move(ready)) {
        connect(&fTimer, &QTimer::timeout, this, [this]() {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || (fReady && !fReady()))
                return;
            fTimer.stop();
            fClassName = QString::fromLatin1(modal->metaObject()->className());
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                fTitle = box->windowTitle();
                fText = box->text();
                fInformative = box->informativeText();
                fDefault = box->standardButton(box->defaultButton());
            }
            fAnswer(modal);
        });
        fTimer.start(10);
    }
    // Answers the next modal window of that class, leaving others open (the dialog a nested
    // one is opened from).
    TModalAnswer(const char *className, std::function<void(QWidget *)> answer)
        : TModalAnswer(std::move(answer), whenOpen(className)) {}
    bool answered() const { return !fClassName.isEmpty(); }

    // A ready test: the active modal window is of that class or derives from it. For an
    // answer to a window that another modal window opens.
    static std::function<bool()> whenOpen(const char *className) {
        return [className] {
            QWidget *modal = QApplication::activeModalWidget();
            return modal && modal->inherits(className);
        };
    }

    QString fClassName;
    QString fTitle;
    QString fText;
    QString fInformative;
    QMessageBox::StandardButton fDefault = QMessageBox::NoButton;

private:
    std::function<void(QWidget *)> fAnswer;
    std::function<bool()> fReady;
    QTimer fTimer;
};
