/*
 * Implements the two credential frames. Each one wraps its generated form and passes the text and
 * the "Save password" checkbox straight through. Each also keeps two flags, locked and
 * save-allowed, which together decide whether the checkbox is enabled: it is enabled only while
 * the frame is unlocked and saving is allowed, whichever of lockUI and allowSavePassword ran last.
 */
#include "remote/loginwindow/logonframes.h"

#include "ui_logonsimplepwdframe.h"
#include "ui_logonuserpwdframe.h"

ILogonFrame::~ILogonFrame() = default;

// ---------------------------------------------------------------------------------------
// TLogonSimplePwdFrame

TLogonSimplePwdFrame::TLogonSimplePwdFrame(QWidget *parent)
    : QWidget(parent), ui(new Ui::TLogonSimplePwdFrame) {
    ui->setupUi(this);
}

TLogonSimplePwdFrame::~TLogonSimplePwdFrame() {
    delete ui;
}

QString TLogonSimplePwdFrame::password() const {
    return ui->edPassword->text();
}

void TLogonSimplePwdFrame::setPassword(const QString &password) {
    ui->edPassword->setText(password);
}

bool TLogonSimplePwdFrame::savePassword() const {
    return ui->cbSavePassword->isChecked();
}

void TLogonSimplePwdFrame::setSavePassword(bool save) {
    ui->cbSavePassword->setChecked(save);
}

void TLogonSimplePwdFrame::displayIt() {
    if (!parentWidget())
        return;
    ui->edPassword->setFocus();
    // After a wrong password the text is still there: typing replaces it.
    ui->edPassword->selectAll();
}

void TLogonSimplePwdFrame::lockUI(bool lock) {
    fLocked = lock;
    ui->edPassword->setEnabled(!lock);
    // The checkbox also needs fSaveAllowed, so unlocking does not re-enable a checkbox that
    // allowSavePassword disabled: allowSavePassword(false) followed by lockUI(false) leaves it
    // disabled.
    ui->cbSavePassword->setEnabled(!lock && fSaveAllowed);
}

void TLogonSimplePwdFrame::allowSavePassword(bool allowed) {
    fSaveAllowed = allowed;
    // Combined with the lock in the same way, so allowing saving while the frame is locked keeps
    // the checkbox disabled until lockUI(false).
    ui->cbSavePassword->setEnabled(!fLocked && fSaveAllowed);
}

// ---------------------------------------------------------------------------------------
// TLogonUserPwdFrame

TLogonUserPwdFrame::TLogonUserPwdFrame(QWidget *parent) : QWidget(parent), ui(new Ui::TLogonUserPwdFrame) {
    ui->setupUi(this);
}

TLogonUserPwdFrame::~TLogonUserPwdFrame() {
    delete ui;
}

QString TLogonUserPwdFrame::userName() const {
    return ui->edUserName->text();
}

void TLogonUserPwdFrame::setUserName(const QString &userName) {
    ui->edUserName->setText(userName);
}

QString TLogonUserPwdFrame::password() const {
    return ui->edPassword->text();
}

void TLogonUserPwdFrame::setPassword(const QString &password) {
    ui->edPassword->setText(password);
}

bool TLogonUserPwdFrame::savePassword() const {
    return ui->cbSavePassword->isChecked();
}

void TLogonUserPwdFrame::setSavePassword(bool save) {
    ui->cbSavePassword->setChecked(save);
}

void TLogonUserPwdFrame::displayIt() {
    if (!parentWidget())
        return;
    // Focus goes to the frame first and then to the user-name field; unlike the single-password
    // frame, no text is selected.
    setFocus();
    ui->edUserName->setFocus();
}

void TLogonUserPwdFrame::lockUI(bool lock) {
    fLocked = lock;
    ui->edUserName->setEnabled(!lock);
    ui->edPassword->setEnabled(!lock);
    // The same rule as the single-password frame: the checkbox needs both an unlocked frame and
    // fSaveAllowed.
    ui->cbSavePassword->setEnabled(!lock && fSaveAllowed);
}

void TLogonUserPwdFrame::allowSavePassword(bool allowed) {
    fSaveAllowed = allowed;
    ui->cbSavePassword->setEnabled(!fLocked && fSaveAllowed);
}
