#include "remote/loginwindow/otprequestform.h"

#include "ui_otprequestform.h"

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

void TOTPRequestForm::on_btnOk_clicked() {
    accept();
}
