/*
 * Asks for the name and address of a new connection. OK stays disabled until both fields are
 * non-blank. The name copies the address until the user types a name himself. OK accepts only an
 * address that TInputCheck takes as an ID or host address. After acceptance the caller reads
 * connectionTitle, connectionAddress and showAdvanced.
 */
#include "addressbook_ui/dialogs/newconnectionform.h"

#include "addressbook_ui/dialogs/dialogsize.h"
#include "addressbook_ui/dialogs/inputcheck.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"
#include "ui_newconnectionform.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

TNewConnectionForm::TNewConnectionForm(QWidget *parent) : QDialog(parent), ui(new Ui::TNewConnectionForm) {
    ProgramResources::init(); // the form's picture
    ui->setupUi(this);
    TDialogSize::fitToContents(*this);
    ui->leAddress->setFocus();
    updateUi();
}

TNewConnectionForm::~TNewConnectionForm() {
    delete ui;
}

QString TNewConnectionForm::connectionTitle() const {
    return ui->leName->text();
}

QString TNewConnectionForm::connectionAddress() const {
    return ui->leAddress->text();
}

bool TNewConnectionForm::showAdvanced() const {
    return ui->cbAdvanced->isChecked();
}

void TNewConnectionForm::updateUi() {
    ui->pbOk->setEnabled(!ui->leName->text().trimmed().isEmpty() &&
                         !ui->leAddress->text().trimmed().isEmpty());
}

// Return and Enter go through on_pbOk_clicked so the address is validated rather than handled by
// the default button. Each of these keys is accepted even when its button is disabled, so it goes
// no further.
void TNewConnectionForm::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ui->pbOk->isEnabled())
            on_pbOk_clicked();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (ui->pbCancel->isEnabled())
            reject();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TNewConnectionForm::on_leAddress_textEdited(const QString &text) {
    // The name follows the address until the user has typed a name of his own.
    if (!ui->leName->isModified())
        ui->leName->setText(text);
    updateUi();
}

void TNewConnectionForm::on_leName_textEdited(const QString &) {
    updateUi();
}

void TNewConnectionForm::on_pbOk_clicked() {
    // Repeats updateUi's test, so a blank name or address never closes the dialog.
    if (ui->leName->text().trimmed().isEmpty() || ui->leAddress->text().trimmed().isEmpty())
        return;
    // The untrimmed text is passed on because the checks trim it themselves; the warning quotes it
    // trimmed.
    const QString address = ui->leAddress->text();
    if (!TInputCheck::isIdOrHostAddress(address)) {
        // With IDs allowed, "ID:port" also gets the hint to leave the port out.
        const QString why =
            TInputCheck::isAddressWithPort(address, true)
                ? tr("\"%1\" is not an IP address, Orvendel-ID or DNS name. Type the address without the "
                     "port; to set the port, tick \"Advanced\" and use the Network page.")
                : tr("\"%1\" is not an IP address, Orvendel-ID or DNS name.");
        TInputCheck::warn(*ui->leAddress, why.arg(address.trimmed()));
        return;
    }
    accept();
}

void TNewConnectionForm::on_pbCancel_clicked() {
    reject();
}

void TNewConnectionForm::on_lbAddress_linkActivated(const QString &) {
    // Opens the ID help page with the desktop's default handler.
    QDesktopServices::openUrl(QUrl(GlobalConst::OrvendelIdHelpUrl));
}
