/*
 * Edits a copy of relay server settings. The constructor copies the caller's settings into
 * fSettings, load() fills the widgets, and updateUi() enables them by "Use default server".
 * accept() checks a custom address and port before closing; the accepted signal then runs save(),
 * which writes every widget back into fSettings.
 */
#include "addressbook_ui/dialogs/orvendelidsettingsform.h"

#include "addressbook_ui/dialogs/dialogsize.h"
#include "addressbook_ui/dialogs/inputcheck.h"
#include "addressbook_ui/dialogs/spinboxentry.h"
#include "ui_orvendelidsettingsform.h"

TOrvendelIdSettingsForm::TOrvendelIdSettingsForm(TOrvendelIdSettings &settings, QWidget *parent)
    : QDialog(parent), ui(new Ui::TOrvendelIdSettingsForm) {
    ui->setupUi(this);
    // Made before load() so that the stored port goes through the entry, which keeps an
    // out-of-range value as it was; the entry is a child of the box and is freed with it.
    fPortEntry = new TSpinBoxEntry(*ui->sbPort, tr("The port"));
    fPortEntry->setProblemLabel(*ui->lbPortProblem);
    TDialogSize::fitToContents(*this);
    fSettings.assign(settings);
    // save() runs only after accept() has passed its checks, so a cancelled dialog leaves
    // fSettings as loaded.
    connect(this, &QDialog::accepted, this, &TOrvendelIdSettingsForm::save);
    load();
    updateUi();
}

TOrvendelIdSettingsForm::~TOrvendelIdSettingsForm() {
    delete ui;
}

void TOrvendelIdSettingsForm::load() {
    ui->cbUseDefault->setChecked(!fSettings.fUseCustomOrvServer);
    ui->cbUseIPv6->setChecked(fSettings.fUseOrvIdIpv6);
    ui->leServerAddress->setText(fSettings.fOrvServer);
    fPortEntry->load(fSettings.fOrvIdPort);
    ui->cbUsePin->setChecked(fSettings.fOrvIdUsePin);
    ui->lePin->setText(fPinAllowed ? fSettings.fOrvIdPin : QString());
    // Loading is no choice of the user's; only a click on the default box sets this again.
    fServerKindChanged = false;
}

void TOrvendelIdSettingsForm::save() {
    fSettings.fUseCustomOrvServer = !ui->cbUseDefault->isChecked();
    fSettings.fUseOrvIdIpv6 = ui->cbUseIPv6->isChecked();
    fSettings.fOrvServer = ui->leServerAddress->text();
    fSettings.fOrvIdPort = fPortEntry->value();
    fSettings.fOrvIdUsePin = ui->cbUsePin->isChecked();
    fSettings.fOrvIdPin = fPinAllowed ? ui->lePin->text() : QString();
}

void TOrvendelIdSettingsForm::updateUi() {
    const bool custom = !ui->cbUseDefault->isChecked();
    ui->lbCustomServer->setEnabled(custom);
    ui->leServerAddress->setEnabled(custom);
    ui->lbPort->setEnabled(custom);
    ui->cbUseIPv6->setEnabled(custom);
    ui->sbPort->setEnabled(custom);
    ui->cbUsePin->setEnabled(custom);
    ui->lePin->setEnabled(custom && fPinAllowed && ui->cbUsePin->isChecked());
}

void TOrvendelIdSettingsForm::setPinAllowed(bool allowed) {
    fPinAllowed = allowed;
    if (!allowed)
        ui->lePin->clear();
    ui->lePin->setToolTip(allowed ? QString() : tr("New connections do not take a PIN from the defaults."));
    updateUi();
}

void TOrvendelIdSettingsForm::accept() {
    const bool custom = !ui->cbUseDefault->isChecked();
    // An address left as loaded, with the server kind unchanged, is not checked again, so the
    // dialog can still be closed with it.
    if (custom && (ui->leServerAddress->isModified() || fServerKindChanged) &&
        !TInputCheck::confirmHostAddress(*ui->leServerAddress, tr("Enter the address of the custom server.")))
        return;
    // The port is checked only for a custom server, because its box is disabled otherwise.
    if (custom && !fPortEntry->confirm())
        return;
    QDialog::accept();
}

void TOrvendelIdSettingsForm::on_cbUseDefault_clicked() {
    fServerKindChanged = true;
    updateUi();
}

void TOrvendelIdSettingsForm::on_cbUsePin_clicked() {
    updateUi();
}
