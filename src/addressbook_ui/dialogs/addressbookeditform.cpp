/*
 * Edits a copy of an address book and checks its location as the user types. bookUsingFile
 * compares paths made absolute and clean, skipping the book with the given id, under the list's
 * mutex. The constructor copies the book into fBook and loadBook fills the fields; each edit of
 * the name or location calls updateUi, which asks locationProblem for the first rule broken and
 * enables OK only with a name that is not blank and no problem. OK copies the fields into fBook
 * with saveBook before accept, so fBook changes only on OK.
 */
#include "addressbook_ui/dialogs/addressbookeditform.h"

#include "addressbook_ui/dialogs/bookfolder.h"
#include "ui_addressbookeditform.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPushButton>
#include <QTabBar>

TAddressBook *bookUsingFile(TAddressBookList &books, const QString &path, const QString &exceptId) {
    // A relative path resolves against the working directory: "a/../b.xml" from /home/u becomes
    // "/home/u/b.xml".
    const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(books.fMutex);
    for (TAddressBook *book : qAsConst(books.fBooks)) {
        // An empty exceptId skips no book, so even a book with an empty id is compared.
        if (book->fId == exceptId && !exceptId.isEmpty())
            continue;
        // Books without a file name never match.
        if (!book->fFileName.isEmpty() &&
            QDir::cleanPath(QFileInfo(book->fFileName).absoluteFilePath()) == wanted)
            return book;
    }
    return nullptr;
}

TAddressBookEditForm::TAddressBookEditForm(TAddressBook *book, QWidget *parent, TAddressBookList *books)
    : QDialog(parent), fBooks(books), ui(new Ui::TAddressBookEditForm) {
    ui->setupUi(this);
    // The one tab hides the tab bar; the tab widget hands its focus to the bar, so a bar
    // left in the Tab order would swallow every Tab press.
    ui->tabWidget->tabBar()->setFocusPolicy(Qt::NoFocus);
    // With a null book, fBook keeps its default values and the fields show those.
    if (book)
        fBook.assign(*book);
    loadBook();
}

TAddressBookEditForm::~TAddressBookEditForm() {
    delete ui;
}

void TAddressBookEditForm::loadBook() {
    ui->cbActive->setChecked(fBook.fActive);
    ui->edName->setText(fBook.fCaption);
    ui->edLocation->setText(fBook.fFileName);
    updateUi();
}

QString TAddressBookEditForm::locationProblem() const {
    const QString location = ui->edLocation->text();
    // Rules are checked in order and the first failure is returned: "books/a.xml" stops at the
    // relative-path check before any list lookup.
    if (location.isEmpty())
        return tr("Choose the file of the address book.");
    const QFileInfo file(location);
    if (file.isRelative())
        return tr("The location must be a full path to the file.");
    if (file.isDir())
        return tr("The location is a folder: choose a file in it.");
    if (fBooks && bookUsingFile(*fBooks, location, fBook.fId))
        return tr("Another address book already uses this file.");
    return QString();
}

void TAddressBookEditForm::updateUi() {
    const QString problem = locationProblem();
    ui->lbProblem->setText(problem);
    ui->lbProblem->setVisible(!problem.isEmpty());
    // The name is trimmed only for this check; saveBook stores it as typed.
    ui->buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(!ui->edName->text().trimmed().isEmpty() && problem.isEmpty());
}

void TAddressBookEditForm::saveBook() {
    fBook.fActive = ui->cbActive->checkState() == Qt::Checked;
    fBook.fCaption = ui->edName->text();
    fBook.fFileName = ui->edLocation->text();
}

void TAddressBookEditForm::on_buttonBox_accepted() {
    saveBook();
    accept();
}

void TAddressBookEditForm::on_buttonBox_rejected() {
    reject();
}

// textEdited fires only on typing; the location uses textChanged so that text set by the browse
// button is checked as well.
void TAddressBookEditForm::on_edName_textEdited(const QString &) {
    updateUi();
}

void TAddressBookEditForm::on_edLocation_textChanged(const QString &) {
    updateUi();
}

void TAddressBookEditForm::on_btnBrowse_clicked() {
    QFileDialog dialog(this);
    dialog.setDirectory(TBookFolder::startFolder(ui->edLocation->text()));
    dialog.setNameFilter(tr("XML (*.xml)"));
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Setting the text raises textChanged, which runs the checks on the chosen file.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        ui->edLocation->setText(dialog.selectedFiles().first());
}
