#include "sync/dialogs/syncserveraddedit.h"

#include "foundation/crypto/myopensslrsa.h"
#include "foundation/util/hostaddresscheck.h"
#include "sync/client/syncprotocol.h"
#include "ui_syncserveraddedit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

TSyncServerAddEdit::TSyncServerAddEdit(TSyncServerConnect *server, QWidget *parent)
    : QDialog(parent), ui(new Ui::TSyncServerAddEdit) {
    ui->setupUi(this);
    // The spin box tells only of valid values; its editor tells of every keystroke, so a
    // field left empty or holding a number out of range holds OK back at once.
    if (auto *portText = ui->sbPort->findChild<QLineEdit *>())
        connect(portText, &QLineEdit::textChanged, this, &TSyncServerAddEdit::portTextChanged);
    // The fingerprint is shown, not edited: the field looks read-only as it is.
    QPalette shown = ui->leFingerprint->palette();
    shown.setColor(QPalette::Base, shown.color(QPalette::Window));
    ui->leFingerprint->setPalette(shown);
    ui->leFingerprint->setPlaceholderText(tr("No certificate pinned yet"));
    if (server) {
        fServer.assign(*server);
        setWindowTitle(tr("Edit server: %1").arg(server->fCaption));
    } else {
        fIsNew = true;
        setWindowTitle(tr("New server"));
    }
    load();
    // Typing the address first fills the name as well.
    ui->leAddress->setFocus();
}

TSyncServerAddEdit::~TSyncServerAddEdit() {
    delete ui;
}

void TSyncServerAddEdit::load() {
    ui->leName->setText(fServer.fCaption);
    ui->leAddress->setText(fServer.fHost);
    // 0 stands for the default port. A stored port out of range cannot be shown by the field:
    // it shows the default, and says so until the user sets a port.
    const int port = fServer.fPort;
    const bool inRange = port >= ui->sbPort->minimum() && port <= ui->sbPort->maximum();
    fUnshownPort = inRange || port == 0 ? 0 : port;
    ui->sbPort->setValue(inRange ? port : SyncProtocol::DefaultPort);
    ui->cbUseIPv6->setChecked(fServer.fUseIpV6);
    ui->leFingerprint->setText(fServer.fPinnedCertificate.isEmpty()
                                   ? QString()
                                   : TMyOpenSSLRSA::getCertificateFingerprint(fServer.fPinnedCertificate));
    // Wide enough to show the whole fingerprint (the field's margins and frame beside it).
    const QFontMetrics metrics(ui->leFingerprint->font());
    ui->leFingerprint->setMinimumWidth(metrics.horizontalAdvance(ui->leFingerprint->text()) +
                                       2 * metrics.averageCharWidth());
    updateUi();
}

QString TSyncServerAddEdit::fieldProblem() const {
    const QString address = THostAddressCheck::problem(ui->leAddress->text());
    if (!address.isEmpty())
        return address;
    if (!ui->sbPort->hasAcceptableInput())
        return tr("The port must be a number from %1 to %2.")
            .arg(ui->sbPort->minimum())
            .arg(ui->sbPort->maximum());
    return QString();
}

void TSyncServerAddEdit::updateUi() {
    const QString problem = fieldProblem();
    QString text = problem;
    if (text.isEmpty() && fUnshownPort != 0)
        text = tr("The stored port %1 is out of range; the default port is shown instead.").arg(fUnshownPort);
    ui->lbProblem->setText(text);
    ui->lbProblem->setVisible(!text.isEmpty());
    ui->buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(!ui->leName->text().trimmed().isEmpty() && problem.isEmpty());
}

void TSyncServerAddEdit::save() {
    fServer.fCaption = ui->leName->text();
    fServer.fHost = ui->leAddress->text();
    const int port = ui->sbPort->value();
    if (!(fServer.fPort == 0 && port == SyncProtocol::DefaultPort))
        fServer.fPort = port;
    fServer.fUseIpV6 = ui->cbUseIPv6->isChecked();
}

void TSyncServerAddEdit::on_buttonBox_accepted() {
    save();
    accept();
}

void TSyncServerAddEdit::on_buttonBox_rejected() {
    reject();
}

void TSyncServerAddEdit::on_leName_textEdited(const QString &) {
    updateUi();
}

void TSyncServerAddEdit::on_leAddress_textEdited(const QString &text) {
    // The name follows the address until the user has typed a name of their own.
    if (!ui->leName->isModified())
        ui->leName->setText(text);
    updateUi();
}

void TSyncServerAddEdit::portTextChanged() {
    if (ui->sbPort->hasAcceptableInput() && ui->sbPort->value() != SyncProtocol::DefaultPort)
        fUnshownPort = 0;
    updateUi();
}

void TSyncServerAddEdit::on_pbReset_clicked() {
    ui->sbPort->setValue(SyncProtocol::DefaultPort);
    fUnshownPort = 0;
    updateUi();
}
