#include "remote/loginwindow/otprequestform.h"

#include "ui_otprequestform.h"

#include <QShowEvent>

TOTPRequestForm::TOTPRequestForm(QWidget *parent) : QDialog(parent), ui(new Ui::TOTPRequestForm) {
    ui->setupUi(this);
    adjustSize();
}

TOTPRequestForm::~TOTPRequestForm() {
    delete ui;
}

QString TOTPRequestForm::otp() const {
    return ui->edOtpText->text();
}

void TOTPRequestForm::showEvent(QShowEvent *event) {
    // Over the window that asks, wherever it is: the toolkit's own placement may leave a
    // dialog at the screen's corner when its parent was shown only just before.
    if (!event->spontaneous() && parentWidget()) {
        QRect area = frameGeometry();
        area.moveCenter(parentWidget()->window()->frameGeometry().center());
        move(area.topLeft());
    }
    QDialog::showEvent(event);
}

void TOTPRequestForm::on_btnOk_clicked() {
    accept();
}

void TOTPRequestForm::on_btnCancel_clicked() {
    reject();
}
