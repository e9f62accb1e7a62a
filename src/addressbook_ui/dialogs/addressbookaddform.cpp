/*
 * Drives the add-book wizard. The constructor copies the connected server's book list once, under
 * that server's mutex, and fills the tree from the copy. nextId branches from the kind page to
 * either the file page or the server-books page, and both end the wizard. validateCurrentPage runs
 * as the user leaves a page and writes the answers into fParams; on the file page it opens the
 * file dialog, so Finish closes the wizard only once a file is chosen.
 */
#include "addressbook_ui/dialogs/addressbookaddform.h"

#include "addressbook_ui/dialogs/bookfolder.h"
#include "addressbook_ui/dialogs/serverbooktree.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "ui_addressbookaddform.h"

#include <QFileDialog>
#include <QMutexLocker>

TAddressBookAddForm::TAddressBookAddForm(QWidget *parent) : QWizard(parent), ui(new Ui::TAddressBookAddForm) {
    ui->setupUi(this);
    TSyncServerConnectContextOfViewer *context = GlobalViewer::ServerConnectContext;
    // With no context or no connected server, fServerConnected stays false, the list stays empty
    // and the label says no one is signed in.
    if (TSyncServerConnect *server = context ? context->getConnectedServer() : nullptr) {
        fServerConnected = true;
        QMutexLocker locker(server->fMutex);
        fServerBooks.assign(server->fABList);
    }
    fillABList(fServerBooks);
}

TAddressBookAddForm::~TAddressBookAddForm() {
    delete ui;
}

void TAddressBookAddForm::fillABList(TMyABList &list) {
    TServerBookTree::fill(*ui->treeWidget, list, Qt::Unchecked);
    const bool empty = ui->treeWidget->topLevelItemCount() == 0;
    // Not being connected is told first; when books are listed the label is hidden anyway.
    ui->lbNoBooks->setText(!fServerConnected
                               ? tr("Not signed in to a sync server: no address books to offer.")
                           : empty ? tr("The sync server offers no address books that are not here yet.")
                                   : QString());
    ui->lbNoBooks->setVisible(empty);
}

int TAddressBookAddForm::nextId() const {
    switch (currentId()) {
    case PageKind:
        return ui->rbKindLocal->isChecked() ? PageContainer : PageServerBooks;
    case PageContainer:
    case PageServerBooks:
        // -1 marks both pages as last, so the wizard offers Finish on them.
        return -1;
    default:
        return QWizard::nextId();
    }
}

bool TAddressBookAddForm::chooseFile() {
    QFileDialog dialog(this);
    dialog.setDirectory(TBookFolder::startFolder());
    dialog.setNameFilter(tr("XML (*.xml)"));
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    // A new file needs save mode so that a name that does not exist yet is accepted;
    // "address-book" is suggested and ".xml" added by the default suffix.
    if (ui->rbNewAb->isChecked()) {
        dialog.selectFile(QStringLiteral("address-book"));
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
    }
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (chosen)
        fParams.fPath = dialog.selectedFiles().first();
    return chosen;
}

bool TAddressBookAddForm::validateCurrentPage() {
    switch (currentId()) {
    case PageContainer: {
        const bool chosen = chooseFile();
        // The flags are set even when no file was chosen; the page then stays open and they are
        // read only after an accepted exec().
        fParams.fCreateNew = ui->rbNewAb->isChecked();
        fParams.fRemote = ui->rbKindRemote->isChecked();
        return chosen;
    }
    case PageServerBooks:
        fParams.fRemote = ui->rbKindRemote->isChecked();
        // May be empty: finishing with nothing ticked is allowed.
        fParams.fBookIds = TServerBookTree::checkedIds(*ui->treeWidget);
        return QWizard::validateCurrentPage();
    default:
        return QWizard::validateCurrentPage();
    }
}
