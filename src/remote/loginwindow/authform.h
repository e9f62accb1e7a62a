#pragma once
// The window that goes with an interactive login. The connection manager creates it
// together with the login thread, and it shows at once, so the user can follow the login
// from the start; it comes to the front when a person is needed (credentials, a changed
// host certificate, a one-time password).
//
// Every poll interval it shows the login's state and serves the host messages the
// authentication object queued for it. A failed attempt is reported with its reason (the
// cause the login thread brought back) and retried after the retry interval, at most
// MaxAttempts times; a retry that runs says which attempt it is and why the last one failed.
// After the last one the window stays with the reason, "Try again" and "Close". Between the
// attempts the connection's login stays in progress, so a login asked for meanwhile brings
// this window forward instead of starting a second one beside it; a window whose attempts
// are spent gives way to the window of a new login. Closing the window stops the running
// attempt (the call returns as soon as the login thread has ended, which it does within
// about 100 ms) and deletes the window.
//
// GUI thread only. It talks to the login thread only through the authentication
// object's queues and atomic members.
#include "remote/login/viewerauththread.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;
class TConnection;
class TConnectionManager;
struct TChannelFailure;
class TLogonSimplePwdFrame;
class TLoginOrchestration;
class TLogonUserPwdFrame;
class TMyMessage;
class TMyViewerAuthCredentials;

namespace Ui {
class TAuthForm;
}

class TAuthForm : public QMainWindow {
    Q_OBJECT
public:
    // How many times a failed login is tried again (the first attempt not counted).
    static constexpr int MaxAttempts = 5;
    static constexpr int DefaultPollIntervalMs = 500;
    static constexpr int DefaultRetryIntervalMs = 3000;

    // How a login state shows. closes: the window closes once the state is on screen.
    struct StateRow {
        const char *text; // untranslated; translated in the context "TAuthForm"
        bool busy;
        bool error;
        bool show;
        bool closes;
    };
    // The row of a login state code; false for codes that leave the text unchanged.
    static bool stateRow(int code, StateRow &row);
    // Why a channel failed, in the user's words; empty when nothing is known (or the
    // attempt was stopped).
    static QString failureText(const TChannelFailure &failure);

    // Makes the logins create this window for every interactive login (start-up, GUI
    // thread). parentSource returns the main window to parent each window to; it may be
    // empty or return null.
    static void registerWith(TLoginOrchestration &logins,
                             const std::function<QWidget *()> &parentSource = {});

    // manager: where the connection is looked up and further attempts come from; it must
    // outlive the window. thread: the first attempt, not yet started; the window follows
    // it but does not own it. parent: the main window (also the parent of the window's
    // message boxes).
    TAuthForm(TConnectionManager &aManager, TViewerAuthThread &aThread, const QString &aRuntimeId,
              QWidget *parent = nullptr);
    ~TAuthForm() override;

    // The window's own id; the connection manager hands it to the login as "uid". Empty
    // once the window has been closed.
    QString uid() const { return fUid; }
    QString runtimeId() const { return fRuntimeId; }
    // The attempt running now; null between attempts and after closing.
    TViewerAuthThread *thread() const { return fThread; }
    int attempts() const { return fAttempts; }
    // The attempts are spent: the last failure stays on screen with "Try again".
    bool isFinal() const { return fFinal; }
    QPushButton *tryAgainButton() const { return fTryAgainButton; }
    int shownState() const { return fShownState; }
    bool isLocked() const { return fLocked; }
    // The credential frame on show, or null.
    QWidget *currentFrame() const { return fCurrentFrame; }
    TLogonSimplePwdFrame *simplePwdFrame() const { return fSimplePwdFrame; }
    TLogonUserPwdFrame *userPwdFrame() const { return fUserPwdFrame; }

    // Intervals in ms; tests shorten them. The poll interval applies at once, the retry
    // interval to the next retry.
    void setIntervals(int pollMs, int retryMs);

public slots:
    // The connection manager's report that a login thread finished (any login's: the
    // window acts only on its own attempt).
    void authThreadFinishedHandler(TViewerAuthThread &aThread);
    void reconnectTimeoutHandler();
    void processorTimeoutHandler();
    // From the final state: a new series of attempts, starting now.
    void tryAgain();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateUiState();
    void setGuiState(const QString &text, bool busy, bool error);
    void lockUI(bool lock, bool force);
    void displayAuthFrame();
    void showFrame(QWidget *frame);
    void autoStartAuth();
    void acceptSinglePasswordFrame();
    void acceptUsernamePasswordFrame();
    // Why credentials saved now would not last: the connection's book is synchronised and
    // its server offline, or the server allows no change to the connection (its next content
    // would take them away). Empty when they would.
    QString whySaveWouldNotLast(TConnection &connection) const;
    // Shows the reason beside the frame (and keeps "Save password" as it is), or hides it.
    void showSaveNote(const QString &why);
    // Shows the text below the state (why the last attempt failed, while a retry runs), or
    // hides it when empty.
    void showAttemptNote(const QString &text);
    // Tells the synchronised book's server of the credentials just kept in the record.
    void postKeptCredentials(TConnection &connection);
    void endUnsupportedMethod(int kind);
    void msgAuthInitHandler(TMyMessage &message);
    void msgAuthNeedOTPHandler(TMyMessage &message);
    // The question about a changed host certificate, naming the host and both keys.
    QMessageBox *makeCertificateBox();
    void doReconnect();
    // A new attempt with the credentials of the last one (not counted in fAttempts).
    void startAttempt();
    // The attempts are spent: text stays, with "Try again" and "Close".
    void showFinalState(const QString &text);
    void leaveFinalState();
    // Shows the window in front, with the keyboard focus: the user is needed.
    void bringForward();
    // Keeps the connection's login in progress between two attempts of the series (or lets
    // go of it), so no second login of the connection starts meanwhile.
    void holdLogin(bool hold);
    void stopThread();
    // Where the window's message boxes go: the main window, or none.
    QWidget *boxParent() const;

    TConnectionManager &fManager;
    QPointer<TViewerAuthThread> fThread; // borrowed: the connection manager deletes it
    QString fRuntimeId;
    int fAttempts = 0;
    QTimer *fReconnectTimer;                // owned (child)
    QTimer *fProcessorTimer;                // owned (child)
    TMyViewerAuthCredentials *fCredentials; // owned
    int fShownState = 0;
    bool fShownBusy = false; // the text on screen is a busy one (indicator on)
    QWidget *fCurrentFrame = nullptr;
    bool fLocked = false;
    bool fClosing = false;
    QVector<QWidget *> fFrames;
    QString fUid;
    TLogonSimplePwdFrame *fSimplePwdFrame; // child
    TLogonUserPwdFrame *fUserPwdFrame;     // child
    QLabel *fSaveNote;                     // child: why a password is not saved now
    QLabel *fAttemptNote;                  // child: why the last attempt failed, during a retry
    QString fLastFailure;                  // what the last failed attempt of this series showed
    Ui::TAuthForm *ui;                     // owned

    // Counts the changes of fThread, so an answer given in a modal box can tell that the
    // attempt it was asked for has gone (a pointer alone may be reused).
    quint64 fThreadGeneration = 0;
    // A modal question is open: polls keep the state text fresh but leave the messages
    // queued, so no second box opens over the first.
    bool fInModal = false;
    // The attempt was ended by the window itself (a method this viewer does not carry
    // out); retrying would end the same way.
    bool fNoRetry = false;
    bool fFinal = false;
    bool fHoldsLogin = false;               // the login kept in progress while a retry waits
    QPushButton *fTryAgainButton = nullptr; // in the button box, shown in the final state
    int fRetryIntervalMs = DefaultRetryIntervalMs;
};
