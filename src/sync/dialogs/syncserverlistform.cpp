/*
 * Lets the user add, edit and remove sync servers on a private copy of a context's server list,
 * shown as a tree of name and host:port. Every change goes to fContext first, and then syncList()
 * rebuilds all rows from it, keeping the current row by server id rather than by position. Rows
 * reach their server through the id stored under IdRole, so no row holds a pointer into the list.
 * OK records fResult 1 before finishing; the caller decides whether to take the copy.
 */
#include "sync/dialogs/syncserverlistform.h"

#include "foundation/util/programresources.h"
#include "foundation/widgets/treecolumns.h"
#include "sync/client/syncserverconnect.h"
#include "sync/dialogs/syncserveraddedit.h"
#include "ui_syncserverlistform.h"

#include <QMessageBox>

TSyncServerListForm::TSyncServerListForm(TSyncServerConnectContext &context, QWidget *parent)
    : TModalMainWindow(parent), ui(new Ui::TSyncServerListForm) {
    ProgramResources::init(); // icons of the form
    ui->setupUi(this);
    // This is a copy: nothing done in this window changes the given context.
    fContext.assignServers(context);
    syncList();
}

TSyncServerListForm::~TSyncServerListForm() {
    delete ui;
}

void TSyncServerListForm::syncList() {
    // The current server is remembered by id, because clear() deletes the items.
    QString currentId;
    if (QTreeWidgetItem *current = ui->twServers->currentItem())
        currentId = current->data(0, IdRole).toString();
    ui->twServers->clear();
    for (TSyncServerConnect *server : qAsConst(fContext.fServers)) {
        auto *item = new QTreeWidgetItem(ui->twServers);
        // Rows are read-only; names change only through the editor dialog.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setText(0, server->fCaption);
        item->setData(0, IdRole, server->fId);
        item->setText(1, server->fHost + QLatin1Char(':') + QString::number(server->effectivePort()));
    }
    TTreeColumns::fitToContents(*ui->twServers, 0);
    setCurrentId(currentId);
    updateUi();
}

void TSyncServerListForm::setCurrentId(const QString &id) {
    // An empty id selects nothing.
    if (id.isEmpty())
        return;
    // The last row with the id, as the list may (in a broken file) hold an id twice.
    for (int i = ui->twServers->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = ui->twServers->topLevelItem(i);
        if (item->data(0, IdRole).toString() == id) {
            ui->twServers->setCurrentItem(item);
            return;
        }
    }
}

void TSyncServerListForm::updateUi() {
    const bool selected = !ui->twServers->selectedItems().isEmpty();
    ui->actEditServer->setEnabled(selected);
    ui->actRemoveServer->setEnabled(selected);
}

TSyncServerConnect *TSyncServerListForm::getCurrentServer() {
    QTreeWidgetItem *current = ui->twServers->currentItem();
    if (!current)
        return nullptr;
    const QString id = current->data(0, IdRole).toString();
    // The server is looked up by id in the working copy, so an id-less row gives null and the
    // actions do nothing.
    return id.isEmpty() ? nullptr : fContext.getServerConnectById(id);
}

void TSyncServerListForm::on_actAddServer_triggered() {
    // A null server makes the editor start a new record.
    TSyncServerAddEdit editor(nullptr, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    auto *server = new TSyncServerConnect;
    server->assign(editor.fServer);
    fContext.appendServer(server);
    syncList();
    // The new row exists only after the rebuild, so only then can it be made current.
    setCurrentId(server->fId);
}

void TSyncServerListForm::on_actEditServer_triggered() {
    TSyncServerConnect *server = getCurrentServer();
    if (!server)
        return;
    TSyncServerAddEdit editor(server, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    // The edited values are copied back into the same server object, so its place in fContext is
    // kept.
    server->assign(editor.fServer);
    syncList();
}

void TSyncServerListForm::on_actRemoveServer_triggered() {
    TSyncServerConnect *server = getCurrentServer();
    if (!server)
        return;
    QMessageBox box(QMessageBox::Question, tr("Attention"),
                    tr("Are you sure you want to remove \"%1\" from the list?").arg(server->fCaption),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter keeps the server.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    // syncList() then finds the removed id in no row, so it makes no row current by it.
    fContext.removeServer(server);
    syncList();
}

void TSyncServerListForm::on_twServers_currentItemChanged(QTreeWidgetItem *, QTreeWidgetItem *) {
    updateUi();
}

void TSyncServerListForm::on_twServers_itemSelectionChanged() {
    updateUi();
}

void TSyncServerListForm::on_twServers_itemActivated(QTreeWidgetItem *, int) {
    // Activating a row, by double-click or Enter, takes the same path as the Edit action.
    ui->actEditServer->trigger();
}

void TSyncServerListForm::on_buttonBox_accepted() {
    // fResult is set before finish(), so the caller reads 1 once showModal() returns.
    fResult = 1;
    finish();
}

void TSyncServerListForm::on_buttonBox_rejected() {
    // Cancel takes the same path as the window's close control, and closeRequested() leaves
    // fResult at 0.
    close();
}

void TSyncServerListForm::closeRequested() {
    // Resets the result on each close request.
    fResult = 0;
}
