/*
 * Runs the viewer's sign-in over the live context. load() fills the server choice and updateUi()
 * gates OK. accept() writes the entered values into the context, starts connectServer() and polls
 * the server every fPollIntervalMs. During an attempt, the context's showError hook keeps errors
 * in fSignInError; stopWaiting() ends the polling and puts the hook back. checkSignIn() closes the
 * dialog on authorization, waits while the link is up or a retry is pending, and otherwise shows
 * the failure and reopens the inputs. reject() writes back the settings saved before the first
 * attempt.
 */
#include "sync/dialogs/syncserversignin.h"

#include "foundation/util/programresources.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncserverlistform.h"
#include "ui_syncserversignin.h"

#include <QMutexLocker>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

TSyncServerSignIn::TSyncServerSignIn(QWidget *parent, TSyncServerConnectContextOfViewer &context,
                                     const QString &selectedId)
    : QDialog(parent), fContext(context), fSelectedId(selectedId), ui(new Ui::TSyncServerSignIn) {
    ProgramResources::init(); // the picture of the form
    ui->setupUi(this);
    // These connect to the overridden accept() and reject(), so OK starts a sign-in instead of
    // simply closing.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &TSyncServerSignIn::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &TSyncServerSignIn::reject);
    // The dialog follows a running attempt by polling its state on this timer.
    fPoll = new QTimer(this);
    connect(fPoll, &QTimer::timeout, this, &TSyncServerSignIn::checkSignIn);
    ui->leUsername->setText(fContext.fLogonUserName);
    ui->lePassword->setText(fContext.fLogonPassword);
    // Save password starts checked only when a password is already stored.
    ui->cbSavePassword->setChecked(!fContext.fLogonPassword.isEmpty());
    ui->cbAutoSignIn->setChecked(fContext.fAutoSignIn);
    load();
    // A known user name: the cursor waits in the password field.
    if (!ui->leUsername->text().isEmpty() && ui->lePassword->text().isEmpty())
        ui->lePassword->setFocus();
}

TSyncServerSignIn::~TSyncServerSignIn() {
    // The context's showError hook is restored first, so no lambda holding this outlives the
    // dialog.
    stopWaiting();
    delete ui;
}

void TSyncServerSignIn::load() {
    {
        // The server list belongs to the live context, so it is sorted under its mutex; the stable
        // sort keeps servers with equal captions in their previous order.
        QMutexLocker locker(fContext.fMutex);
        std::stable_sort(fContext.fServers.begin(), fContext.fServers.end(),
                         [](const TSyncServerConnect *a, const TSyncServerConnect *b) {
                             return a->fCaption.compare(b->fCaption, Qt::CaseInsensitive) < 0;
                         });
    }
    // Signals stay blocked while the combo box is refilled, so the index-changed slot does not run
    // for each entry; updateUi() runs once at the end.
    const QSignalBlocker blocker(ui->comboBox);
    ui->comboBox->clear();
    int current = -1;
    for (TSyncServerConnect *server : qAsConst(fContext.fServers)) {
        ui->comboBox->addItem(server->fCaption);
        ui->comboBox->setItemData(ui->comboBox->count() - 1, server->fId, IdRole);
        if (server->fId == fSelectedId)
            current = ui->comboBox->count() - 1;
    }
    // The preselected id may be missing, for example after its server was removed, and then the
    // first server is chosen; an empty list leaves index -1, so OK stays disabled.
    if (current < 0 && ui->comboBox->count() > 0)
        current = 0;
    ui->comboBox->setCurrentIndex(current);
    updateUi();
}

void TSyncServerSignIn::updateUi() {
    // While an attempt runs, OK stays off whatever the fields hold.
    if (fSigningIn) {
        ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    // A blank or whitespace-only name or password keeps OK off.
    const bool ready = !ui->leUsername->text().trimmed().isEmpty() &&
                       !ui->lePassword->text().trimmed().isEmpty() && ui->comboBox->currentIndex() >= 0;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready);
    const bool save = ui->cbSavePassword->isChecked();
    // Unchecking Save password also clears automatic sign-in.
    if (!save)
        ui->cbAutoSignIn->setChecked(false);
    ui->cbAutoSignIn->setEnabled(save);
}

QString TSyncServerSignIn::userName() const {
    return ui->leUsername->text();
}

QString TSyncServerSignIn::password() const {
    return ui->lePassword->text();
}

bool TSyncServerSignIn::savePassword() const {
    return ui->cbSavePassword->isChecked();
}

bool TSyncServerSignIn::autoSignIn() const {
    return ui->cbAutoSignIn->isChecked();
}

void TSyncServerSignIn::applyToContext() {
    // Without a server, nothing is written, not even the user name.
    if (!fSelectedServer)
        return;
    fContext.fSelectedConnectId = fSelectedServer->fId;
    fContext.fLogonUserName = userName();
    // A password the user chose not to keep is held for this session only.
    fContext.fLogonPassword = savePassword() ? password() : QString();
    fContext.fAutoSignIn = autoSignIn();
    // The session password is always the one typed, whether or not it is saved.
    fContext.fSessionPassword = password();
}

void TSyncServerSignIn::on_leUsername_textEdited(const QString &) {
    updateUi();
}

void TSyncServerSignIn::on_lePassword_textEdited(const QString &) {
    updateUi();
}

void TSyncServerSignIn::on_cbSavePassword_stateChanged(int) {
    updateUi();
}

void TSyncServerSignIn::on_comboBox_currentIndexChanged(int) {
    updateUi();
}

void TSyncServerSignIn::on_pbServers_clicked() {
    TSyncServerListForm manager(fContext, this);
    manager.showModal();
    // The manager worked on a copy; its edits reach the live context only when it ended with OK.
    if (manager.fResult != 1)
        return;
    fContext.mergeServerEdits(manager.fContext);
    // The server chosen here stays chosen when it is still there.
    const QString chosen = ui->comboBox->currentData(IdRole).toString();
    if (!chosen.isEmpty())
        fSelectedId = chosen;
    load();
}

void TSyncServerSignIn::on_TSyncServerSignIn_accepted() {
    // This runs on every acceptance, including the direct paths in accept() and the one after a
    // successful poll; with no server chosen it sets null.
    fSelectedServer = chosenServer();
}

TSyncServerSignIn::TSettingsRefs TSyncServerSignIn::contextSettings() {
    // std::tie yields references, so assigning a TSettings tuple to the result writes all five
    // context fields at once.
    return std::tie(fContext.fLogonUserName, fContext.fLogonPassword, fContext.fSelectedConnectId,
                    fContext.fSessionPassword, fContext.fAutoSignIn);
}

TSyncServerConnect *TSyncServerSignIn::chosenServer() const {
    const QString id =
        ui->comboBox->currentIndex() >= 0 ? ui->comboBox->currentData(IdRole).toString() : QString();
    return id.isEmpty() ? nullptr : fContext.getServerConnectById(id);
}

void TSyncServerSignIn::accept() {
    // A second OK while an attempt runs is ignored.
    if (fSigningIn)
        return;
    TSyncServerConnect *server = chosenServer();
    // Nothing to wait for: no server, or one whose link runs already.
    if (!server || server->getConnected()) {
        QDialog::accept();
        return;
    }
    // The snapshot is taken before the first attempt only, so Cancel after several tries restores
    // the values from before the dialog's first sign-in.
    if (!fSettingsBefore)
        fSettingsBefore = TSettings(contextSettings());
    fSelectedServer = server;
    // The entered values are written before connecting, because connectServer() is given the
    // context's user name and session password.
    applyToContext();
    // The errors of this attempt are shown here, not in a box over the main window.
    fSignInError.clear();
    fContextShowError = fContext.fHooks.showError;
    // Errors of this attempt are captured instead of shown; stopWaiting() puts the saved hook
    // back.
    fContext.fHooks.showError = [this](const QString &text) { fSignInError = text; };
    // This is set before setInputsEnabled(false), whose updateUi() then keeps OK disabled.
    fSigningIn = server;
    setInputsEnabled(false);
    showStatus(tr("Signing in to %1...").arg(server->fCaption), false);
    if (!fContext.connectServer(server, fContext.fLogonUserName, fContext.fSessionPassword)) {
        // stopWaiting() must come before setInputsEnabled(true), so updateUi() sees no attempt
        // running and can enable OK again.
        stopWaiting();
        setInputsEnabled(true);
        showStatus(tr("The sign-in to %1 could not be started.").arg(server->fCaption), true);
        return;
    }
    fPoll->start(fPollIntervalMs);
}

void TSyncServerSignIn::checkSignIn() {
    TSyncServerConnect *server = fSigningIn;
    if (!server) {
        fPoll->stop();
        return;
    }
    // The checks run in order: success first, then a live or not yet handled link, then a pending
    // retry, and only then failure.
    if (server->fAuthorized) {
        stopWaiting();
        QDialog::accept();
        return;
    }
    // How the context tells the sign-in to the status bar: once an attempt failed, the cause
    // and what comes next, in the same words here.
    const QString told = fContext.statusText();
    // Still talking, or its end not handled yet (the error it leaves comes with that).
    if (server->getConnected() || server->fDisconnectNotice) {
        if (!told.isEmpty())
            showStatus(told, false);
        return;
    }
    // No error was reported but a retry is scheduled, meaning the server could not be reached, so
    // the dialog keeps waiting and shows the context's status.
    if (fSignInError.isEmpty() && fContext.fReconnectTimer.isActive()) {
        showStatus(told, false);
        return;
    }
    QString why = fSignInError;
    // The captured error comes first; otherwise the context's status text is used, or a generic
    // line when that is empty too.
    if (why.isEmpty())
        why = told.isEmpty() ? tr("Not signed in to %1.").arg(server->fCaption) : told;
    stopWaiting();
    setInputsEnabled(true);
    showStatus(why, true);
    // The password is selected, so a new attempt can start by retyping it.
    ui->lePassword->setFocus();
    ui->lePassword->selectAll();
}

void TSyncServerSignIn::reject() {
    if (TSyncServerConnect *server = fSigningIn) {
        // The user gave up on this attempt: no retry later either.
        fContext.stopReConnection();
        server->disconnectAsync();
    }
    stopWaiting();
    if (fSettingsBefore)
        contextSettings() = *fSettingsBefore;
    fSelectedServer = nullptr;
    QDialog::reject();
}

void TSyncServerSignIn::stopWaiting() {
    fPoll->stop();
    // The hook is restored once per attempt; without this guard, a second call (say from the
    // destructor after reject()) would set it to the empty saved function.
    if (!fSigningIn)
        return;
    fSigningIn = nullptr;
    fContext.fHooks.showError = fContextShowError;
    fContextShowError = nullptr;
}

void TSyncServerSignIn::showStatus(const QString &text, bool error) {
    // Error texts are coloured by style sheet, and normal texts clear it.
    const QString style = error ? QStringLiteral("color: #b3261e;") : QString();
    // Polled: the same words again change nothing.
    if (ui->lbStatus->text() == text && ui->lbStatus->styleSheet() == style &&
        ui->lbStatus->isHidden() == text.isEmpty())
        return;
    ui->lbStatus->setStyleSheet(style);
    ui->lbStatus->setText(text);
    // An empty text hides the label.
    ui->lbStatus->setVisible(!text.isEmpty());
}

void TSyncServerSignIn::setInputsEnabled(bool enabled) {
    for (QWidget *input : std::initializer_list<QWidget *>{ui->leUsername, ui->lePassword, ui->cbSavePassword,
                                                           ui->cbAutoSignIn, ui->comboBox, ui->pbServers})
        input->setEnabled(enabled);
    // Automatic sign-in stays tied to a saved password.
    updateUi();
}
