/*
 * Shows a server's new address books as a checked tree. It collects the checked ids into fParams
 * when Add or Skip checked ends the dialog; Cancel clears them.
 */
#include "sync/dialogs/syncservernewlistform.h"

#include "addressbook_ui/dialogs/serverbooktree.h"
#include "ui_syncservernewlistform.h"

#include <QPushButton>

TSyncServerNewListForm::TSyncServerNewListForm(QWidget *parent)
    : QDialog(parent), ui(new Ui::TSyncServerNewListForm) {
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Add"));
    // A ResetRole button makes the box emit neither accepted nor rejected, so its clicks are
    // connected to skipCheckedHandler by hand.
    fSkipButton = ui->buttonBox->addButton(tr("Skip checked"), QDialogButtonBox::ResetRole);
    connect(fSkipButton, &QPushButton::clicked, this, &TSyncServerNewListForm::skipCheckedHandler);
}

TSyncServerNewListForm::~TSyncServerNewListForm() {
    delete ui;
}

void TSyncServerNewListForm::fillABList(TMyABList &list) {
    TServerBookTree::fill(*ui->treeWidget, list, Qt::Checked);
}

void TSyncServerNewListForm::applyIds() {
    fParams.fBookIds.append(TServerBookTree::checkedIds(*ui->treeWidget));
}

void TSyncServerNewListForm::on_buttonBox_accepted() {
    applyIds();
    accept();
}

void TSyncServerNewListForm::on_buttonBox_rejected() {
    fParams.fBookIds.clear();
    // Clearing here means any path other than Add or Skip checked reports no ids.
    reject();
}

void TSyncServerNewListForm::skipCheckedHandler() {
    applyIds();
    // With done(Skipped), exec() returns 100 rather than Accepted.
    done(Skipped);
}
