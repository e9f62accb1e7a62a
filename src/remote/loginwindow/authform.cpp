/*
 * Shows and steers the login window of one connection across a series of login attempts. A poll
 * timer reads the running TViewerAuthThread's fAuth: its state codes become texts through
 * StateTable, a methods message leads to the certificate check and a credential frame, and an OTP
 * request opens a modal dialog. When the manager reports the thread finished, the window closes on
 * success; otherwise, with retries left, it arms the reconnect timer and starts a new thread with
 * the credentials the last one ended with. After MaxAttempts retries it shows a final state
 * offering Try again. fThreadGeneration changes with every thread change, so answers from dialogs
 * belonging to a gone attempt are dropped.
 */
#include "remote/loginwindow/authform.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/records/mymessage.h"
#include "foundation/widgets/certificatequestion.h"
#include "remote/channel/channelfailure.h"
#include "remote/login/loginconstants.h"
#include "remote/login/loginorchestration.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/logonframes.h"
#include "remote/loginwindow/otprequestform.h"

#include "ui_authform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

namespace {

// Pairs a login state code with the row the window shows for it: its text and the busy, error,
// show and closes flags that updateUiState reads.
struct TStateEntry {
    int code;
    TAuthForm::StateRow row;
};

// The login states the window has words for. Codes not listed (0, 10030 among them)
// leave the text on screen as it is.
const TStateEntry StateTable[] = {
    {1, {QT_TRANSLATE_NOOP("TAuthForm", "Initializing connection..."), true, false, false, false}},
    {10, {QT_TRANSLATE_NOOP("TAuthForm", "Initializing connection..."), true, false, false, false}},
    {20, {QT_TRANSLATE_NOOP("TAuthForm", "Authenticating..."), true, false, false, false}},
    {30, {QT_TRANSLATE_NOOP("TAuthForm", "Access granted"), false, false, false, false}},
    {40,
     {QT_TRANSLATE_NOOP("TAuthForm", "Please enter your access credentials"), false, false, true, false}},
    {50, {QT_TRANSLATE_NOOP("TAuthForm", "Validating certificate..."), true, false, false, false}},
    {70, {QT_TRANSLATE_NOOP("TAuthForm", "2-step verification..."), true, false, false, false}},
    {80, {QT_TRANSLATE_NOOP("TAuthForm", "Authentication interrupted by user"), false, true, true, false}},
    {90,
     {QT_TRANSLATE_NOOP("TAuthForm", "Waiting for remote user to accept connection..."), true, false, false,
      false}},
    {100, {QT_TRANSLATE_NOOP("TAuthForm", "Waiting for remote host..."), true, false, false, false}},
    {110,
     {QT_TRANSLATE_NOOP("TAuthForm", "Custom server security authentication..."), true, false, false, false}},
    {600, {QT_TRANSLATE_NOOP("TAuthForm", "Authenticating..."), true, false, false, false}},
    {10010, {QT_TRANSLATE_NOOP("TAuthForm", "Wrong password"), false, true, true, false}},
    {10020, {QT_TRANSLATE_NOOP("TAuthForm", "Password not set on remote side"), false, true, true, false}},
    {10040, {QT_TRANSLATE_NOOP("TAuthForm", "Password not set on remote side"), false, true, false, true}},
    {10050, {QT_TRANSLATE_NOOP("TAuthForm", "Wrong one-time password"), false, true, true, false}},
    {10060, {QT_TRANSLATE_NOOP("TAuthForm", "Connection rejected by remote user"), false, true, true, false}},
    {10070,
     {QT_TRANSLATE_NOOP("TAuthForm", "Windows Security authentication error occurred"), false, true, true,
      false}},
    {10080, {QT_TRANSLATE_NOOP("TAuthForm", "Access denied"), false, true, true, false}},
    {10090, {QT_TRANSLATE_NOOP("TAuthForm", "Invalid user credentials"), false, true, true, false}},
    {10100,
     {QT_TRANSLATE_NOOP("TAuthForm",
                        "Unable to access the Host using the current security context. Enter valid "
                        "credentials, please"),
      false, true, true, false}},
    {10110, {QT_TRANSLATE_NOOP("TAuthForm", "Server sign-in required"), false, true, true, false}},
    {10120, {QT_TRANSLATE_NOOP("TAuthForm", "No response from server"), false, true, true, false}},
    {10130,
     {QT_TRANSLATE_NOOP("TAuthForm", "Custom server security authentication error"), false, true, true,
      false}},
    {10140, {QT_TRANSLATE_NOOP("TAuthForm", "Access denied"), false, true, true, false}},
    {10150, {QT_TRANSLATE_NOOP("TAuthForm", "An unknown error occurred!"), false, true, true, false}},
    {10160,
     {QT_TRANSLATE_NOOP("TAuthForm", "This authentication method is not enabled in remote Host settings"),
      false, true, true, false}},
    {10170, {QT_TRANSLATE_NOOP("TAuthForm", "Connection rejected on timeout"), false, true, true, false}},
};

// The state label is at least as high as the icons beside it.
constexpr int MinStateHeight = 32;

// Login states this window sets itself.
constexpr int StateNoMethodOffered = TMyViewerAuth::StateNoMethodOffered;
// Both constants are set by msgAuthInitHandler: one when the host offers no method, the other when
// the record is gone or no certificate can be compared.
constexpr int StateUnknownError = TMyViewerAuth::StateUnknownError;

} // namespace

// A linear search in which the first entry with the code wins. For an unlisted code such as 10030
// it returns false and leaves row as the caller had it, so the shown text stays.
bool TAuthForm::stateRow(int code, StateRow &row) {
    for (const TStateEntry &entry : StateTable) {
        if (entry.code == code) {
            row = entry.row;
            return true;
        }
    }
    return false;
}

namespace {

// host:port as the user reads it; an IPv6 address gets brackets, so its port stays readable.
QString endpoint(const QString &host, int port) {
    // Examples: host "fe80::1" with port 5650 gives "[fe80::1]:5650". Host "myhost" with port 0
    // gives "myhost", because a port of zero or below is left out.
    const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return port > 0 ? QStringLiteral("%1:%2").arg(name).arg(port) : name;
}

QString seconds(int ms) {
    // Three significant digits: 2500 ms gives "2.5", 12345 ms gives "12.3", and 1234567 ms gives
    // "1.23e+03".
    return QString::number(ms / 1000.0, 'g', 3);
}

} // namespace

// The wording depends on the kind and on whether the peer was the ID server or the host. None, and
// any kind with no case here, gives an empty string, which authThreadFinishedHandler treats as
// having no cause to show.
QString TAuthForm::failureText(const TChannelFailure &failure) {
    const bool relay = failure.peer == TChannelFailure::Relay;
    const QString where = endpoint(failure.host, failure.port);
    switch (failure.kind) {
    case TChannelFailure::None:
        break;
    case TChannelFailure::Refused:
        return relay ? tr("The ID server %1 refused the connection.").arg(where)
                     : tr("The host %1 refused the connection.").arg(where);
    case TChannelFailure::NoAnswer:
        // A host failure with port 0 has no endpoint worth naming, so only the waited time is
        // shown.
        if (!relay && failure.port == 0)
            return tr("The host did not answer within %1 s.").arg(seconds(failure.waitedMs));
        return relay
                   ? tr("The ID server %1 did not answer within %2 s.").arg(where, seconds(failure.waitedMs))
                   : tr("The host %1 did not answer within %2 s.").arg(where, seconds(failure.waitedMs));
    case TChannelFailure::TooSlow:
        return relay ? tr("The ID server %1 answered too slowly: its answer was not complete after %2 s.")
                           .arg(where, seconds(failure.waitedMs))
                     : tr("The host %1 answered too slowly: its answer was not complete after %2 s.")
                           .arg(where, seconds(failure.waitedMs));
    case TChannelFailure::NameNotFound:
        return relay ? tr("The ID server's name %1 was not found.").arg(failure.host)
                     : tr("The host name %1 was not found.").arg(failure.host);
    case TChannelFailure::Unreachable: {
        const QString text = relay ? tr("The ID server %1 cannot be reached.").arg(where)
                                   : tr("The host %1 cannot be reached.").arg(where);
        // The detail is appended after a space only when it is present.
        return failure.detail.isEmpty() ? text : text + QLatin1Char(' ') + failure.detail;
    }
    case TChannelFailure::UnknownId:
        // UnknownId is always worded for the ID server, whatever the peer field says.
        return tr("The ID server %1 does not know the ID %2.").arg(where, failure.detail);
    case TChannelFailure::Closed:
        return relay ? tr("The ID server %1 closed the connection.").arg(where)
                     : tr("The host closed the connection.");
    case TChannelFailure::BadReply:
        return relay ? tr("The answer of the ID server %1 was not understood.").arg(where)
                     : tr("The host's answer was not understood.");
    case TChannelFailure::HostTooOld:
        return tr("The host's version is too old (protocol %1, at least %2 is needed).")
            .arg(failure.value)
            .arg(LoginConstants::MinProtocolVersion);
    }
    return QString();
}

TAuthForm::TAuthForm(TConnectionManager &aManager, TViewerAuthThread &aThread, const QString &aRuntimeId,
                     QWidget *parent)
    : QMainWindow(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), fManager(aManager),
      fThread(&aThread), fRuntimeId(aRuntimeId), fCredentials(new TMyViewerAuthCredentials),
      ui(new Ui::TAuthForm) {
    ui->setupUi(this);
    // A closed window has nothing left to do: the login it served has been stopped.
    setAttribute(Qt::WA_DeleteOnClose);

    // pointSizeF is -1 for a font sized in pixels. A point-sized font grows by 2 pt, a pixel-sized
    // one by 3 px.
    QFont stateFont = ui->lbState->font();
    if (stateFont.pointSizeF() > 0)
        stateFont.setPointSizeF(stateFont.pointSizeF() + 2);
    else
        stateFont.setPixelSize(stateFont.pixelSize() + 3);
    ui->lbState->setFont(stateFont);
    ui->lbErrorIcon->hide();
    ui->pnIndicator->hide();
    ui->pnIndicator->setColor(Qt::black);
    ui->pnIndicator->setIndicatorStyle(BusyIndicator::StyleRect);

    // A random uid per window. The factory returns it, and windowsOf counts only windows whose uid
    // is not empty; closeEvent clears it.
    fUid = QUuid::createUuid().toString();
    fSimplePwdFrame = new TLogonSimplePwdFrame(ui->pnContainer);
    fSimplePwdFrame->hide();
    fUserPwdFrame = new TLogonUserPwdFrame(ui->pnContainer);
    fUserPwdFrame->hide();
    // fFrames lets showFrame hide every credential frame before it shows the chosen one.
    fFrames = {fSimplePwdFrame, fUserPwdFrame};
    fSaveNote = new QLabel(ui->pnRight);
    fSaveNote->setWordWrap(true);
    fSaveNote->hide();
    fAttemptNote = new QLabel(ui->pnRight);
    fAttemptNote->setObjectName(QStringLiteral("lbAttemptNote"));
    fAttemptNote->setWordWrap(true);
    fAttemptNote->hide();
    // The save note sits just below the credential container and the attempt note just below the
    // header. Without a box layout the labels are not placed.
    if (auto *column = qobject_cast<QBoxLayout *>(ui->pnRight->layout())) {
        column->insertWidget(column->indexOf(ui->pnContainer) + 1, fSaveNote);
        column->insertWidget(column->indexOf(ui->pnHeader) + 1, fAttemptNote);
    }

    fTryAgainButton = ui->buttonBox->addButton(tr("Try again"), QDialogButtonBox::ActionRole);
    fTryAgainButton->hide();
    connect(fTryAgainButton, &QPushButton::clicked, this, &TAuthForm::tryAgain);

    // fLocked and the Ok button are set directly. lockUI returns early when the lock state already
    // matches, and no frame exists yet to lock.
    fLocked = true;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    setGuiState(tr("Preparing..."), true, false);

    // The single-shot reconnect timer starts one retry per failed attempt. The poll timer repeats
    // until closeEvent stops it, and setIntervals can change both intervals.
    fReconnectTimer = new QTimer(this);
    fReconnectTimer->setSingleShot(true);
    connect(fReconnectTimer, &QTimer::timeout, this, &TAuthForm::reconnectTimeoutHandler);
    fProcessorTimer = new QTimer(this);
    connect(fProcessorTimer, &QTimer::timeout, this, &TAuthForm::processorTimeoutHandler);
    fProcessorTimer->start(DefaultPollIntervalMs);

    if (TConnection *connection = fManager.getConnectionById(fRuntimeId)) {
        // The caption is read under the connection's mutex, as every other read of the record's
        // fields in this window is.
        QMutexLocker lock(connection->fMutex);
        setWindowTitle(tr("Authorization: %1").arg(connection->fCaption));
    }
    // The login has begun: the user sees it from now on, not only once something failed.
    show();
}

TAuthForm::~TAuthForm() {
    // Deleted without a close (its parent went first): the login must not go on asking.
    if (!fClosing) {
        // When close did run, closeEvent has already stopped the thread and released the hold, so
        // this is skipped.
        stopThread();
        holdLogin(false);
    }
    // fCredentials is owned by the window and is carried from one attempt to the next.
    delete fCredentials;
    delete ui;
}

namespace {

// The open login windows of a connection.
QList<TAuthForm *> windowsOf(const QString &aRuntimeId) {
    QList<TAuthForm *> forms;
    // Only top-level windows are searched. A closed window that still waits for deletion has an
    // empty uid and is skipped.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<TAuthForm *>(window);
        if (form && form->runtimeId() == aRuntimeId && !form->uid().isEmpty())
            forms.append(form);
    }
    return forms;
}

} // namespace

void TAuthForm::registerWith(TLoginOrchestration &logins, const std::function<QWidget *()> &parentSource) {
    // A login asked for again while its window's attempts run: that window comes forward.
    logins.setRunningLoginHook([](const QString &aRuntimeId) {
        for (TAuthForm *form : windowsOf(aRuntimeId))
            form->bringForward();
    });
    // The factory returns the new window's uid to the orchestration.
    logins.setAuthWindowFactory([parentSource](TConnectionManager &aManager, TViewerAuthThread &aThread,
                                               const QString &aRuntimeId) {
        // A window whose attempts are spent gives way to the new login's: one window per
        // connection.
        for (TAuthForm *form : windowsOf(aRuntimeId)) {
            if (form->isFinal())
                form->close();
        }
        // Without a parentSource the window has no parent.
        auto *form = new TAuthForm(aManager, aThread, aRuntimeId, parentSource ? parentSource() : nullptr);
        // Every window made here hears about the end of every login thread, so
        // authThreadFinishedHandler filters on its own fThread.
        QObject::connect(&aManager, &TConnectionManager::authThreadFinished, form,
                         &TAuthForm::authThreadFinishedHandler);
        return form->uid();
    });
}

void TAuthForm::setIntervals(int pollMs, int retryMs) {
    // The poll interval changes the running timer at once. The retry interval takes effect at the
    // next reconnect start.
    fProcessorTimer->setInterval(pollMs);
    fRetryIntervalMs = retryMs;
}

QWidget *TAuthForm::boxParent() const {
    return parentWidget();
}

// ---------------------------------------------------------------------------------------
// State display

void TAuthForm::processorTimeoutHandler() {
    // The state is updated even during a modal dialog, because its nested event loop still
    // delivers this timer. Messages are held back then, so no second dialog opens on top of the
    // first.
    updateUiState();
    if (fInModal || fClosing)
        return;
    // No messages are read from a thread that is not running, has been asked to stop, or whose
    // fAuth was told to stop.
    if (!fThread || !fThread->isRunning() || fThread->isInterruptionRequested() || fThread->fAuth->fStop)
        return;
    // The handlers open modal dialogs, and the window may be closed or deleted while one runs. The
    // QPointer turns null when the window is deleted, and fThread turns null when the attempt
    // ends, so the loop stops before touching either.
    const QPointer<TAuthForm> self(this);
    TMyMessage message;
    while (self && fThread && !fClosing && fThread->fAuth->readMsgUI(message)) {
        switch (message.fCode) {
        case TMyViewerAuth::MsgNeedOtp:
            msgAuthNeedOTPHandler(message);
            break;
        case TMyViewerAuth::MsgMethods:
            msgAuthInitHandler(message);
            break;
        // Other message codes are read and dropped.
        default:
            break;
        }
    }
}

void TAuthForm::updateUiState() {
    if (fClosing)
        return;
    // While a retry is pending or no thread runs, the window stays locked and the text that
    // authThreadFinishedHandler set stays on screen.
    if (fReconnectTimer->isActive() || !fThread) {
        lockUI(true, false);
        return;
    }
    TMyViewerAuthQt *auth = fThread->fAuth;
    const int state = auth->fState;
    StateRow row;
    bool needed = false;
    // The text changes only when the state code changes. Resetting fShownState to 0 forces the
    // next state to be written again.
    if (state != fShownState) {
        fShownState = state;
        if (stateRow(state, row)) {
            // A retry that is under way says which attempt it is, and why the last one failed:
            // an attempt may take a while before it fails in its turn.
            const bool retrying = fAttempts > 0 && row.busy && !row.error;
            // Example: with fAttempts at 1 and state 20, a busy row without error, the text reads
            // "Attempt 2 of <MaxAttempts+1>: Authenticating...".
            setGuiState(
                retrying
                    ? tr("Attempt %1 of %2: %3").arg(fAttempts + 1).arg(MaxAttempts + 1).arg(tr(row.text))
                    : tr(row.text),
                row.busy, row.error);
            showAttemptNote(retrying && !fLastFailure.isEmpty()
                                ? tr("The last attempt failed: %1").arg(fLastFailure)
                                : QString());
            // A row that closes ends the window at once. closeEvent then stops the thread and
            // releases the hold.
            if (row.closes) {
                close();
                return;
            }
            needed = row.show;
        }
    }
    // Once, when the state changes: the user may have turned to another window meanwhile,
    // and keys meant for this one must not go there.
    if (needed)
        bringForward();
    // The input follows the login's busy flag, and stays locked while the window shows
    // itself busy: the login thread opens the channel without setting the flag.
    lockUI(auth->fBusy || fShownBusy, false);
}

void TAuthForm::bringForward() {
    show();
    raise();
    activateWindow();
}

void TAuthForm::setGuiState(const QString &text, bool busy, bool error) {
    // fShownBusy is recorded so updateUiState keeps the input locked while the window shows itself
    // busy.
    fShownBusy = busy;
    ui->pnIndicator->setVisible(busy);
    ui->lbErrorIcon->setVisible(error);
    ui->lbState->setText(text);
    // The window's layout does not pass heights for widths on, so a long text that wraps
    // gets its height here, for the width the header has beside the two icons.
    int width = ui->pnContainer->minimumWidth();
    const int spacing = ui->pnHeader->layout()->spacing();
    if (error)
        width -= ui->lbErrorIcon->minimumWidth() + spacing;
    if (busy)
        width -= ui->pnIndicator->minimumWidth() + spacing;
    // Example: the width is the container's minimum, less each shown icon's minimum width plus the
    // header spacing, and the label never drops below 32 px.
    ui->lbState->setMinimumHeight(qMax(MinStateHeight, ui->lbState->heightForWidth(width)));
    adjustSize();
}

void TAuthForm::lockUI(bool lock, bool force) {
    // force applies the lock even when it is unchanged. displayAuthFrame uses this after swapping
    // frames, so the new frame gets the current lock.
    if (lock == fLocked && !force)
        return;
    fLocked = lock;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!lock);
    if (auto *frame = dynamic_cast<ILogonFrame *>(fCurrentFrame)) {
        frame->lockUI(lock);
        // Only on unlocking does the frame get its displayIt call.
        if (!lock)
            frame->displayIt();
    }
    adjustSize();
}

// ---------------------------------------------------------------------------------------
// Host messages

void TAuthForm::msgAuthInitHandler(TMyMessage & /*message*/) {
    TMyViewerAuthQt *auth = fThread->fAuth;
    // A kind of 0 means the host offered no method. The state is set and a non-modal warning
    // deletes itself when closed; no frame is shown.
    if (auth->fAuthKind == 0) {
        auth->fState = StateNoMethodOffered;
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                    tr("At least one authorization method must be enabled on remote Host."),
                                    QMessageBox::Ok, boxParent());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Ok);
        box->setWindowModality(Qt::NonModal);
        box->show();
        return;
    }
    // Without the record there are no stored certificate or credentials to work with.
    if (!fManager.getConnectionById(fRuntimeId)) {
        auth->fState = StateUnknownError;
        return;
    }

    // The message may have waited for this poll while the login ended on its thread: nothing
    // is asked of an ended login, and its end state stays.
    if (!auth->advanceState(TMyViewerAuth::StateCheckingCertificate))
        return;
    switch (auth->checkHostCertificate()) {
    case TMyViewerAuth::CertificateCheck::FirstUse:
    case TMyViewerAuth::CertificateCheck::Equal:
        break;
    case TMyViewerAuth::CertificateCheck::NoConnection:
    case TMyViewerAuth::CertificateCheck::Missing:
        // Nothing to compare: no credentials may go to this host.
        auth->fBusy = false;
        auth->fState = StateUnknownError;
        return;
    case TMyViewerAuth::CertificateCheck::Changed: {
        // The generation is captured before the dialog. The finished handler, stopThread and
        // startAttempt each change it, so an answer for an attempt that ended meanwhile is
        // dropped.
        const quint64 generation = fThreadGeneration;
        const QPointer<TAuthForm> self(this);
        bringForward();
        QPointer<QMessageBox> box = makeCertificateBox();
        fInModal = true;
        // exec runs a nested event loop, so the window may be deleted during it. The box is a
        // QPointer because deleting its parent would delete it too, and delete on null does
        // nothing.
        const int answer = box->exec();
        delete box;
        if (!self)
            return;
        // fInModal is cleared only while the window still exists, and message reading resumes at
        // the next poll.
        fInModal = false;
        if (fClosing || !fThread || generation != fThreadGeneration)
            return;
        // Yes and No both continue the login, passing true or false to trustHostCertificate. Any
        // other answer, Cancel or closing the box, closes the window.
        if (answer == QMessageBox::Yes) {
            fThread->fAuth->trustHostCertificate(true);
        } else if (answer == QMessageBox::No) {
            fThread->fAuth->trustHostCertificate(false);
        } else {
            close();
            return;
        }
        break;
    }
    }
    // Once the certificate is accepted, the method's frame is shown, and autoStartAuth may send
    // saved credentials right away.
    displayAuthFrame();
    autoStartAuth();
    // A question for the user shows now, not at the next poll.
    updateUiState();
}

QMessageBox *TAuthForm::makeCertificateBox() {
    QString host;
    QByteArray cached;
    if (TConnection *connection = fManager.getConnectionById(fRuntimeId)) {
        QMutexLocker lock(connection->fMutex);
        // The peer ID is named when the connection goes through the ID server and has one;
        // otherwise host:port is named.
        const QString address = connection->fUseOrvendelId && !connection->fPeerId.isEmpty()
                                    ? tr("ID %1").arg(connection->fPeerId)
                                    : endpoint(connection->fPeerHost, connection->fPort);
        host = tr("Host: %1 (%2)").arg(connection->fCaption, address);
        cached = connection->fCertificate;
    }
    // The box compares the record's cached certificate with the one the host presented. With no
    // thread, an empty presented certificate is passed.
    const QByteArray presented = fThread ? fThread->fAuth->hostCertificate() : QByteArray();
    return TCertificateQuestion::makeBox(
        boxParent() ? boxParent() : this, tr("Security alert"),
        QStringLiteral("Certificate warning. Potential security breach."), host, cached, presented,
        tr("The host's key does not match the one Viewer has cached in the settings. This means that either "
           "the host administrator has changed the key, or you have actually connected to another computer "
           "pretending to be the host.\n\nIf you were expecting this change and trust the new key, hit "
           "\"Yes\" to update Viewer's cache and continue connecting.\n\nIf you want to carry on connecting "
           "but without updating the cache, hit \"No\".\n\nIf you want to abandon the connection "
           "completely, "
           "hit \"Cancel\". Hitting \"Cancel\" is the ONLY guaranteed safe choice.\n\nSave the new key?"));
}

void TAuthForm::msgAuthNeedOTPHandler(TMyMessage & /*message*/) {
    const quint64 generation = fThreadGeneration;
    const QPointer<TAuthForm> self(this);
    bringForward();
    // The dialog is parented to this window and dies with it, so the code holds a QPointer and
    // reads the OTP before deleting it.
    QPointer<TOTPRequestForm> dialog = new TOTPRequestForm(this);
    fInModal = true;
    const int result = dialog->exec();
    const QString otp = dialog ? dialog->otp() : QString();
    delete dialog;
    if (!self)
        return;
    fInModal = false;
    // An answer for an attempt that has gone in the meantime is dropped.
    if (fClosing || !fThread || generation != fThreadGeneration)
        return;
    TMyViewerAuthQt *auth = fThread->fAuth;
    if (result == QDialog::Accepted) {
        TMyMessage reply;
        reply.fCode = TMyViewerAuth::MsgOtp;
        reply.fStringParam = otp;
        // The state moves to CredentialsSent only when sendMsgUI accepted the reply.
        if (auth->sendMsgUI(reply))
            auth->fState = TMyViewerAuth::StateCredentialsSent;
    } else {
        auth->fState = TMyViewerAuth::StateOtpRefused;
        // Clearing fBusy lets the next poll unlock the window, and the refused state's row shows
        // why.
        auth->fBusy = false;
    }
}

// ---------------------------------------------------------------------------------------
// Credential frames

void TAuthForm::displayAuthFrame() {
    if (!fThread) {
        lockUI(true, false);
        return;
    }
    TMyViewerAuthQt *auth = fThread->fAuth;
    // calcAuthKind reduces the kinds the host offered to the one method the window handles.
    const int kind = auth->calcAuthKind(auth->fAuthKind.load());
    switch (kind) {
    case TMyViewerAuth::AuthUserPassword:
        showFrame(fUserPwdFrame);
        break;
    case TMyViewerAuth::AuthPassword:
        showFrame(fSimplePwdFrame);
        break;
    case TMyViewerAuth::AuthOs:
    case TMyViewerAuth::AuthCustomServer:
        endUnsupportedMethod(kind);
        return;
    default:
        // A method the window cannot use leaves the attempt busy and locked in
        // StateMethodNotUsable.
        auth->fBusy = true;
        auth->fState = TMyViewerAuth::StateMethodNotUsable;
        lockUI(true, false);
        return;
    }
    updateUiState();
    // The lock is forced so the new frame takes it, even when fLocked did not change.
    if (fThread)
        lockUI(fThread->fAuth->fBusy, true);
}

// The operating system's account check and the custom server's check are offered by some
// hosts but not carried out by this viewer: the attempt ends at once with a text naming
// the method, and is not retried.
void TAuthForm::endUnsupportedMethod(int kind) {
    // fNoRetry makes authThreadFinishedHandler lock without a retry. fShownState is set so the
    // next poll does not write the row again. fStop, set last, stops processorTimeoutHandler
    // reading messages.
    TMyViewerAuthQt *auth = fThread->fAuth;
    const int state = kind == TMyViewerAuth::AuthOs ? TMyViewerAuth::StateOsAuthError
                                                    : TMyViewerAuth::StateCustomServerError;
    auth->fBusy = false;
    auth->fState = state;
    fNoRetry = true;
    fShownState = state;
    StateRow row;
    if (stateRow(state, row))
        setGuiState(tr(row.text), row.busy, row.error);
    lockUI(true, false);
    show();
    auth->fStop = true;
}

void TAuthForm::showFrame(QWidget *frame) {
    for (QWidget *f : qAsConst(fFrames))
        f->hide();
    fCurrentFrame = frame;
    // A widget holds one layout, so the old one is deleted first. Deleting a layout leaves its
    // widgets alive as children of pnContainer.
    delete ui->pnContainer->layout();
    auto *layout = new QHBoxLayout(ui->pnContainer);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->addWidget(frame);
    frame->setContentsMargins(0, 0, 0, 0);

    if (TConnection *connection = fManager.getConnectionById(fRuntimeId)) {
        const QString why = whySaveWouldNotLast(*connection);
        // Save password can be ticked only when saving would last. Otherwise the note says why.
        if (auto *logonFrame = dynamic_cast<ILogonFrame *>(frame))
            logonFrame->allowSavePassword(why.isEmpty());
        showSaveNote(why);
        if (frame == fSimplePwdFrame) {
            fSimplePwdFrame->setPassword(connection->password());
            QMutexLocker lock(connection->fMutex);
            fSimplePwdFrame->setSavePassword(connection->fSavePass);
        } else if (frame == fUserPwdFrame) {
            fUserPwdFrame->setPassword(connection->myUserPassword());
            QMutexLocker lock(connection->fMutex);
            fUserPwdFrame->setUserName(connection->fMyUserName);
            fUserPwdFrame->setSavePassword(connection->fMyUserSavePassword);
        }
    }
    if (auto *logonFrame = dynamic_cast<ILogonFrame *>(frame))
        logonFrame->displayIt();
    frame->show();
    adjustSize();
}

void TAuthForm::autoStartAuth() {
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    if (!connection || !fThread || !fCurrentFrame)
        return;
    TMyViewerAuthQt *auth = fThread->fAuth;
    bool answer = false;
    if (fCurrentFrame == fSimplePwdFrame) {
        // The simple password is sent on its own only when the record saves a non-empty password
        // and the login's credentials also carry a password.
        bool loginHasPassword = false;
        {
            QMutexLocker lock(auth->fCredentials->fMutex);
            loginHasPassword = !auth->fCredentials->fPassword.isEmpty();
        }
        QMutexLocker lock(connection->fMutex);
        answer = connection->fSavePass && !connection->password().isEmpty() && loginHasPassword;
    } else if (fCurrentFrame == fUserPwdFrame) {
        QMutexLocker lock(connection->fMutex);
        // User and password are sent on their own only when saving is on and both the user name
        // and the password are stored.
        answer = connection->fMyUserSavePassword && !connection->fMyUserName.isEmpty() &&
                 !connection->myUserPassword().isEmpty();
    }
    if (!answer) {
        // Otherwise the window asks for credentials, and that state's row brings it forward.
        auth->fState = TMyViewerAuth::StateNeedCredentials;
        return;
    }
    // showFrame has just filled the frame from the connection.
    on_buttonBox_accepted();
}

void TAuthForm::on_buttonBox_accepted() {
    // Ok is disabled at once, so a second press cannot send twice before the poll locks the input.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    if (fCurrentFrame == fSimplePwdFrame)
        acceptSinglePasswordFrame();
    else if (fCurrentFrame == fUserPwdFrame)
        acceptUsernamePasswordFrame();
    updateUiState();
}

void TAuthForm::on_buttonBox_rejected() {
    close();
}

// A password is kept in the record only when "Save password" is on; otherwise it goes to
// this attempt alone and any copy kept before is dropped.
void TAuthForm::acceptSinglePasswordFrame() {
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    if (!fThread || !connection)
        return;
    const bool save = fSimplePwdFrame->savePassword();
    const QString password = fSimplePwdFrame->password();
    // Where the record's credentials would not last, they are left as they are: the
    // password goes to this attempt alone. Stored keys: the book is saved with them.
    const QString why = whySaveWouldNotLast(*connection);
    if (why.isEmpty()) {
        // Turning Save off also clears fAutoLogin and blanks the stored password.
        connection->editStoredKeys([&](TConnection &c) {
            c.fSavePass = save;
            if (!save)
                c.fAutoLogin = false;
            c.setPassword(save ? password : QString());
            return true;
        });
        postKeptCredentials(*connection);
    } else {
        showSaveNote(why);
    }
    // The attempt always receives what was typed, whether or not it was saved.
    TMyViewerAuthCredentials credentials;
    credentials.fPassword = password;
    fThread->fAuth->beginAuth(credentials, TMyViewerAuth::AuthPassword);
}

void TAuthForm::acceptUsernamePasswordFrame() {
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    if (!fThread || !connection)
        return;
    const bool save = fUserPwdFrame->savePassword();
    const QString userName = fUserPwdFrame->userName();
    const QString password = fUserPwdFrame->password();
    const QString why = whySaveWouldNotLast(*connection);
    if (why.isEmpty()) {
        // The user name is stored even with Save off; only the password is blanked.
        connection->editStoredKeys([&](TConnection &c) {
            c.fMyUserSavePassword = save;
            c.setMyUserPassword(save ? password : QString());
            c.fMyUserName = userName;
            return true;
        });
        postKeptCredentials(*connection);
    } else {
        showSaveNote(why);
    }
    TMyViewerAuthCredentials credentials;
    credentials.fMyUserName = userName;
    credentials.fMyUserPassword = password;
    fThread->fAuth->beginAuth(credentials, TMyViewerAuth::AuthUserPassword);
}

// An empty string means saved credentials last. That holds when there is no book, the book does
// not sync, or the sync server is connected and the connection is writable. The offline case is
// checked before the read-only case.
QString TAuthForm::whySaveWouldNotLast(TConnection &connection) const {
    TAddressBook *book = fManager.getAddressBookById(connection.fAbId);
    if (!book || !book->fEnableOnlineSync)
        return QString();
    if (!fManager.isBookConnected(*book))
        return tr("The sync server of the address book \"%1\" is offline: what you type here is used for this "
                  "login only and is not saved.")
            .arg(book->fCaption);
    if (connection.fReadOnly)
        return tr("The sync server of the address book \"%1\" allows no changes to this connection: what you "
                  "type here is used for this login only and is not saved.")
            .arg(book->fCaption);
    return QString();
}

void TAuthForm::showAttemptNote(const QString &text) {
    // Returns early when neither the text nor the visibility would change, so no layout pass runs.
    if (fAttemptNote->text() == text && fAttemptNote->isHidden() == text.isEmpty())
        return;
    fAttemptNote->setText(text);
    fAttemptNote->setVisible(!text.isEmpty());
    adjustSize();
}

void TAuthForm::showSaveNote(const QString &why) {
    fSaveNote->setText(why);
    fSaveNote->setVisible(!why.isEmpty());
    adjustSize();
}

void TAuthForm::postKeptCredentials(TConnection &connection) {
    TAddressBook *book = fManager.getAddressBookById(connection.fAbId);
    // A failed post raises a box through open(), which does not block, so the caller still goes on
    // to beginAuth.
    if (!book || !book->fEnableOnlineSync || fManager.postAddEditConnection(book->fId, connection))
        return;
    // Checked just before: the link went in between. The next content takes it back.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Address book error."),
                                tr("The saved credentials of \"%1\" could not be sent to the sync server of the "
                                   "address book \"%2\"; they are kept until its next content arrives.")
                                    .arg(connection.fCaption, book->fCaption),
                                QMessageBox::Ok, boxParent());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---------------------------------------------------------------------------------------
// Attempts

void TAuthForm::authThreadFinishedHandler(TViewerAuthThread &aThread) {
    // The manager reports the end of every login; only this window's attempt counts.
    if (fClosing || fThread.data() != &aThread)
        return;
    // The credentials the attempt ended with are kept, because startAttempt hands fCredentials to
    // the next thread of the series.
    fCredentials->assign(*aThread.fAuth->fCredentials);
    const bool success = aThread.success();
    const int state = aThread.fAuth->fState;
    // fThread is cleared and the generation bumped before any UI work, so dialogs still open drop
    // their answers.
    fThread = nullptr;
    ++fThreadGeneration;

    // A host that waives the login (the attempt ends in state 10) grants the session as
    // well: the connection manager counts it as logged on, so the window has done its job.
    if (success) {
        close();
        return;
    }
    show();
    // An unsupported method ends the series without retries and leaves its own text shown.
    if (fNoRetry) {
        lockUI(true, false);
        return;
    }
    QString text;
    // Example: state Opening with a host Refused failure gives "Unable to connect. The host
    // <host:port> refused the connection.".
    if (state == TMyViewerAuth::StateOpening)
        text = tr("Unable to connect.");
    else if (state == TMyViewerAuth::StateChannelOpen)
        text = tr("Failed to initialize authorization process.");
    // The cause the attempt brought back; without one, the state it ended in.
    const QString reason = failureText(aThread.fFailure);
    StateRow row;
    if (!reason.isEmpty())
        text = text.isEmpty() ? reason : text + QLatin1Char(' ') + reason;
    else if (text.isEmpty() && stateRow(state, row) && row.error)
        text = tr(row.text);
    fLastFailure = text;
    showAttemptNote(QString());
    // fAttempts counts retries, so the series ends after MaxAttempts + 1 attempts in all.
    if (fAttempts >= MaxAttempts) {
        showFinalState(text);
        return;
    }
    lockUI(true, false);
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    // Example: with fAttempts at 1, the text ends "Attempts left: <MaxAttempts - 1>".
    text += tr("Attempts left: %1").arg(MaxAttempts - fAttempts);
    setGuiState(text, true, true);
    // State 0 has no row, so the failure text stays until the next attempt reports a listed state.
    fShownState = 0;
    // The series goes on: until its next attempt starts no other login of the connection may,
    // or two windows would follow two logins of one connection.
    holdLogin(true);
    fReconnectTimer->start(fRetryIntervalMs);
}

void TAuthForm::holdLogin(bool hold) {
    // Only a change in the hold touches the connection flag and the views, so repeated calls cost
    // nothing.
    if (hold == fHoldsLogin)
        return;
    fHoldsLogin = hold;
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    if (!connection)
        return;
    connection->fLoginInProgress = hold;
    fManager.doConnectionViewUpdate(fRuntimeId);
}

void TAuthForm::showFinalState(const QString &text) {
    // fFinal makes the factory close this window when a new login of the connection begins, and it
    // lets Return and Try again start a new series.
    fFinal = true;
    holdLogin(false);
    lockUI(true, false);
    setGuiState(text, false, true);
    fShownState = 0;
    // Nothing is to be sent now: the two ways on are trying again and closing.
    ui->buttonBox->button(QDialogButtonBox::Ok)->hide();
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Close"));
    fTryAgainButton->show();
    bringForward();
    fTryAgainButton->setFocus();
    adjustSize();
}

void TAuthForm::leaveFinalState() {
    fFinal = false;
    fTryAgainButton->hide();
    ui->buttonBox->button(QDialogButtonBox::Ok)->show();
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    setGuiState(tr("Preparing..."), true, false);
}

void TAuthForm::tryAgain() {
    if (!fFinal || fClosing)
        return;
    // A login started meanwhile from elsewhere has a window of its own; two must not run.
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    // A login already in progress belongs to another window, so this one gives way.
    if (!connection || connection->fLoginInProgress) {
        close();
        return;
    }
    leaveFinalState();
    // A new series starts with its retry count back at zero and no earlier failure to report.
    fAttempts = 0;
    fLastFailure.clear();
    startAttempt();
}

void TAuthForm::reconnectTimeoutHandler() {
    doReconnect();
}

void TAuthForm::doReconnect() {
    // A closed window or a vanished record ends the series. The hold taken between attempts is
    // released instead of starting another one.
    if (fClosing || !fManager.getConnectionById(fRuntimeId)) {
        holdLogin(false);
        return;
    }
    ++fAttempts;
    startAttempt();
}

void TAuthForm::startAttempt() {
    TConnection *connection = fManager.getConnectionById(fRuntimeId);
    if (!connection)
        return;
    // The manager builds the thread from fCredentials, which is empty for the first series and
    // carried over from the last attempt after that.
    TViewerAuthThread *thread = fManager.createAndInitAuthThread(fRuntimeId, fCredentials);
    fThread = thread;
    ++fThreadGeneration;
    // As for the first attempt: no second login starts beside this one, and the views show
    // that one runs. The manager's handler clears the flag when the attempt ends.
    connection->fLoginInProgress = true;
    fManager.doConnectionViewUpdate(fRuntimeId);
    // The attempt holds the connection's login now; the login side lets go when it ends.
    fHoldsLogin = false;
    thread->start(QThread::InheritPriority);
}

// ---------------------------------------------------------------------------------------
// Keys and closing

void TAuthForm::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // In the final state Return starts a new series; otherwise it acts as Ok, but only while
        // Ok is enabled.
        if (fFinal)
            tryAgain();
        else if (ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            on_buttonBox_accepted();
        break;
    case Qt::Key_Escape:
        if (ui->buttonBox->button(QDialogButtonBox::Cancel)->isEnabled())
            close();
        break;
    default:
        break;
    }
    // The key still goes on to the base class after this handling.
    QMainWindow::keyPressEvent(event);
}

void TAuthForm::closeEvent(QCloseEvent *event) {
    fClosing = true;
    // The timers stop first, so no poll or retry runs while the thread is joined.
    fReconnectTimer->stop();
    fProcessorTimer->stop();
    stopThread();
    holdLogin(false);
    // With its uid cleared, windowsOf no longer counts this window; WA_DeleteOnClose deletes it
    // afterwards.
    fUid.clear();
    event->accept();
}

void TAuthForm::stopThread() {
    if (fThread && fThread->isRunning()) {
        // fStop reaches the exchange in fAuth and requestInterruption reaches the thread's own
        // waits. wait() blocks the GUI thread until run() returns.
        fThread->fAuth->fStop = true;
        fThread->requestInterruption();
        // The login thread notices within about 100 ms wherever it waits.
        fThread->wait();
    }
    fThread = nullptr;
    // The generation changes even when no thread ran, so any dialog still open drops its answer.
    ++fThreadGeneration;
}
