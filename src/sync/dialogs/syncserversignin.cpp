#include "sync/dialogs/syncserversignin.h"

#include "foundation/util/programresources.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncserverlistform.h"
#include "ui_syncserversignin.h"

#include <QMutexLocker>
#include <QPushButton>

#include <algorithm>

TSyncServerSignIn::TSyncServerSignIn(QWidget *parent, TSyncServerConnectContextOfViewer &context,
                                     const QString &selectedId)
    : QDialog(parent), fContext(context), fSelectedId(selectedId), ui(new Ui::TSyncServerSignIn) {
    ProgramResources::init(); // the picture of the form
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->leUsername->setText(fContext.fLogonUserName);
    ui->lePassword->setText(fContext.fLogonPassword);
    ui->cbSavePassword->setChecked(!fContext.fLogonPassword.isEmpty());
    ui->cbAutoSignIn->setChecked(fContext.fAutoSignIn);
    load();
    // A known user name: the cursor waits in the password field.
    if (!ui->leUsername->text().isEmpty() && ui->lePassword->text().isEmpty())
        ui->lePassword->setFocus();
}

TSyncServerSignIn::~TSyncServerSignIn() {
    delete ui;
}

void TSyncServerSignIn::load() {
    {
        QMutexLocker locker(fContext.fMutex);
        std::stable_sort(fContext.fServers.begin(), fContext.fServers.end(),
                         [](const TSyncServerConnect *a, const TSyncServerConnect *b) {
                             return a->fCaption.compare(b->fCaption, Qt::CaseInsensitive) < 0;
                         });
    }
    const QSignalBlocker blocker(ui->comboBox);
    ui->comboBox->clear();
    int current = -1;
    for (TSyncServerConnect *server : qAsConst(fContext.fServers)) {
        ui->comboBox->addItem(server->fCaption);
        ui->comboBox->setItemData(ui->comboBox->count() - 1, server->fId, IdRole);
        if (server->fId == fSelectedId)
            current = ui->comboBox->count() - 1;
    }
    if (current < 0 && ui->comboBox->count() > 0)
        current = 0;
    ui->comboBox->setCurrentIndex(current);
    updateUi();
}

void TSyncServerSignIn::updateUi() {
    const bool ready = !ui->leUsername->text().trimmed().isEmpty() &&
                       !ui->lePassword->text().trimmed().isEmpty() && ui->comboBox->currentIndex() >= 0;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready);
    const bool save = ui->cbSavePassword->isChecked();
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
    if (!fSelectedServer)
        return;
    fContext.fSelectedConnectId = fSelectedServer->fId;
    fContext.fLogonUserName = userName();
    // A password the user chose not to keep is held for this session only.
    fContext.fLogonPassword = savePassword() ? password() : QString();
    fContext.fAutoSignIn = autoSignIn();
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
    const QString id =
        ui->comboBox->currentIndex() >= 0 ? ui->comboBox->currentData(IdRole).toString() : QString();
    fSelectedServer = id.isEmpty() ? nullptr : fContext.getServerConnectById(id);
}
