/*
 * Loads a text file into the licence dialog's page, decoded as UTF-8. ProgramResources::init runs
 * first, so a resource path can be opened.
 */
#include "app/about/licagreement.h"
#include "ui_licagreement.h"

#include "foundation/util/programresources.h"

#include <QFile>
#include <QTextStream>

TLicAgreement::TLicAgreement(QWidget *parent, const QString &path)
    : QDialog(parent), ui(new Ui::TLicAgreement) {
    ui->setupUi(this);
    ProgramResources::init();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        ui->plainTextEdit->setPlainText(stream.readAll());
    }
}

TLicAgreement::~TLicAgreement() {
    delete ui;
}
