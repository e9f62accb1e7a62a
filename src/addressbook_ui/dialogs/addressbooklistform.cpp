#include "addressbook_ui/dialogs/addressbooklistform.h"

#include "addressbook_ui/dialogs/addressbookaddform.h"
#include "addressbook_ui/dialogs/addressbookeditform.h"
#include "addressbook_ui/views/bookloadtexts.h"
#include "app/options/opts.h"
#include "connections/manager/bookloader.h"
#include "connections/manager/booksaver.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "foundation/util/programresources.h"
#include "foundation/widgets/treecolumns.h"
#include "foundation/widgets/waitnotice.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "ui_addressbooklistform.h"

#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

TAddressBookListForm::TAddressBookListForm(TConnectionManager &manager, TAddressBookTrees &trees,
                                           QWidget *parent)
    : TModalMainWindow(parent), fManager(manager), fTrees(trees), ui(new Ui::TAddressBookListForm) {
    ProgramResources::init(); // icons of the form
    ui->setupUi(this);
    syncList();
}

TAddressBookListForm::~TAddressBookListForm() {
    delete ui;
}

// ---- list ----

void TAddressBookListForm::syncList() {
    fSyncing = true;
    QString currentId;
    if (QTreeWidgetItem *current = ui->treeWidget->currentItem())
        currentId = current->data(0, IdRole).toString();
    ui->treeWidget->clear();
    QTreeWidgetItem *restored = nullptr;
    for (const TAddressBook *book : qAsConst(fManager.addressBookList().fBooks)) {
        auto *item = new QTreeWidgetItem(ui->treeWidget);
        Qt::ItemFlags flags = item->flags() & ~Qt::ItemIsEditable;
        // The built-in book is always loaded.
        item->setFlags(book->fDefaultBook ? flags & ~Qt::ItemIsUserCheckable
                                          : flags | Qt::ItemIsUserCheckable);
        item->setText(0, book->fCaption);
        item->setData(0, IdRole, book->fId);
        item->setCheckState(0, book->fActive || book->fDefaultBook ? Qt::Checked : Qt::Unchecked);
        item->setText(1, book->fEnableOnlineSync ? tr("cloud") : tr("local"));
        item->setText(2, book->isFileAvailible() ? book->fFileName
                                                 : tr("(file not found) %1").arg(book->fFileName));
        // Long paths are shortened in the middle; the whole path is in the tool tip.
        item->setToolTip(2, item->text(2));
        if (!currentId.isEmpty() && book->fId == currentId)
            restored = item;
    }
    TTreeColumns::fitToContents(*ui->treeWidget, 0);
    if (restored)
        ui->treeWidget->setCurrentItem(restored);
    fSyncing = false;
    updateUi();
}

int TAddressBookListForm::indexOf(const TAddressBook *book) const {
    return fManager.addressBookList().fBooks.indexOf(const_cast<TAddressBook *>(book));
}

void TAddressBookListForm::updateUi() {
    const bool hasCurrent = ui->treeWidget->currentItem() != nullptr;
    bool edit = hasCurrent;
    bool up = false;
    bool down = false;
    if (TAddressBook *book = getCurrentBook()) {
        if (book->fDefaultBook) {
            edit = false;
        } else {
            // Nothing moves above the built-in book at index 0.
            const int i = indexOf(book);
            const int n = fManager.addressBookList().fBooks.size();
            up = i >= 2 && n > 2;
            down = n > 1 && i >= 0 && i < n - 1;
        }
    }
    ui->actEditAddressBook->setEnabled(edit);
    ui->actDeleteAddressBook->setEnabled(edit);
    ui->actMoveUp->setEnabled(up);
    ui->actMoveDown->setEnabled(down);
}

TAddressBook *TAddressBookListForm::getCurrentBook() {
    QTreeWidgetItem *current = ui->treeWidget->currentItem();
    return current ? fManager.getAddressBookById(current->data(0, IdRole).toString()) : nullptr;
}

// ---- saving and reloading ----

void TAddressBookListForm::showError(const QString &text) {
    QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

bool TAddressBookListForm::saveBooks() {
    TOpts *options = GlobalViewer::Opt;
    if (!options)
        return true;
    QString error;
    {
        QMutexLocker locker(options->fMutex);
        fManager.getAddressBookList(options->fAddressBookList);
        if (!options->save(true))
            error = options->fLastError.isEmpty() ? options->fFileName : options->fLastError;
    }
    if (error.isEmpty())
        return true;
    showError(tr("The list of address books could not be saved: %1").arg(error));
    return false;
}

bool TAddressBookListForm::saveItemsFirst() {
    // The save waits with the windows alive: server contents and threads may change books
    // meanwhile. It goes again until nothing changed is left, so that the reload that follows
    // (with no event in between) reads everything back; a few rounds at most.
    constexpr int Rounds = 3;
    QString error;
    for (int round = 0; round < Rounds && error.isEmpty(); ++round) {
        // A book still loading, or taking in what its server sent, is brought to ready first:
        // what was changed in it is saved too, and the reload finds no work under way.
        if (fManager.hasBusyBooks()) {
            TWaitNotice notice(this,
                               tr("An address book is still being loaded. The change is made once it is in."));
            fManager.settleBooks(TConnectionManager::SettleDeadlineMs, [&notice] { notice.tick(); });
        }
        if (!hasUnsavedBooks())
            return true;
        saveChangedBooks(error);
    }
    if (error.isEmpty() && !hasUnsavedBooks())
        return true;
    if (error.isEmpty())
        error = tr("the address books kept changing while they were saved.");
    // The user already chose to go on without them for the change this reload follows.
    if (fLossAccepted)
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Error"), tr("Changes to the address books could not be saved: %1").arg(error),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(tr("Changing the list loads every address book again from its file, and these "
                              "changes would be lost. Go on anyway?"));
    box.setDefaultButton(QMessageBox::No);
    fLossAccepted = box.exec() == QMessageBox::Yes;
    return fLossAccepted;
}

bool TAddressBookListForm::hasUnsavedBooks() {
    for (const TAddressBook *book : qAsConst(fManager.addressBookList().fBooks)) {
        if (book->fActive && (fManager.isBookChanged(book->fId) || !fManager.isBookReady(book->fId)))
            return true;
    }
    return false;
}

bool TAddressBookListForm::saveChangedBooks(QString &aError) {
    // Streamed a slice at a time and written on the saver's thread, as the background save
    // does, so that a large book does not hold the windows; the manager waits for the end.
    TBookSaver saver(fManager);
    QStringList failures;
    connect(&saver, &TBookSaver::saveFailed, this,
            [&](const QString &aBookId, const QString &aFileName, TBookSaver::Failure aFailure,
                const QString &aReason) {
                const TAddressBook *book = fManager.getAddressBookById(aBookId);
                const QString caption = book ? book->fCaption : aBookId;
                const QString file = QDir::toNativeSeparators(aFileName);
                switch (aFailure) {
                case TBookSaver::Failure::WriteFailed:
                    failures << tr("The address book \"%1\" could not be saved to \"%2\": %3").arg(caption, file, aReason);
                    break;
                case TBookSaver::Failure::FileUnreadable:
                    failures << tr("The address book \"%1\" was not saved: its file \"%2\" could not be read as an "
                                   "address book and is left as it is.")
                                    .arg(caption, file);
                    break;
                case TBookSaver::Failure::BookBusy:
                    failures << aReason;
                    break;
                }
            });
    saver.saveChanged(true, true);
    if (saver.pendingWrites() > 0) {
        TWaitNotice notice(this, tr("Saving the address books..."));
        QEventLoop loop;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, &loop, [&] {
            notice.tick();
            if (saver.pendingWrites() == 0)
                loop.quit();
        });
        look.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    aError = failures.join(QLatin1Char('\n'));
    return failures.isEmpty();
}

void TAddressBookListForm::reload(bool refreshList) {
    // What changed since the command saved (a reorder saves nothing; threads and server
    // contents go on while the window is open) is saved before the files are read again.
    if (!saveItemsFirst())
        return;
    fLossAccepted = false;
    saveBooks();
    const QList<TConnection *> connections = fManager.connections();
    for (TConnection *connection : connections)
        fManager.logoffConnection(*connection);
    if (TBookLoader *loader = fManager.loader()) {
        // The files are read on the loader's thread, so the windows stay alive however large
        // the books are; the trees fill as each book comes in (start-up's handlers of the
        // loader), and books that could not be read are told once the load is over. Told from
        // the main window, which outlives this one.
        QPointer<QWidget> parent = parentWidget();
        TConnectionManager *manager = &fManager;
        auto *once = new QObject(loader);
        connect(
            loader, &TBookLoader::finished, once,
            [once, parent, manager] {
                once->deleteLater();
                const QString text = loadFailureText(*manager);
                if (text.isEmpty())
                    return;
                QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, parent.data());
                box.setDefaultButton(QMessageBox::Ok);
                box.exec();
            },
            Qt::QueuedConnection);
        loader->start();
    } else {
        fManager.loadAddressBooks();
        const QString text = loadFailureText(fManager);
        if (!text.isEmpty())
            showError(text);
    }
    fTrees.syncGroupsTree();
    fTrees.syncItemsTree();
    if (refreshList)
        syncList();
}

QString TAddressBookListForm::loadFailureText(TConnectionManager &aManager) {
    // Books that could not be loaded, and damaged ones set aside, as the main window tells
    // them at start-up.
    QStringList broken;
    for (const TAddressBook *book : qAsConst(aManager.addressBookList().fBooks)) {
        TConnectionManager::TBookLoadProblem problem;
        if (book->fActive && aManager.bookLoadProblem(book->fId, problem))
            broken << TBookLoadTexts::report(*book, problem);
    }
    return TBookLoadTexts::reports(broken);
}

// ---- commands ----

void TAddressBookListForm::on_actAddAddressBook_triggered() {
    TAddressBookAddForm wizard(this);
    if (wizard.exec() != QDialog::Accepted)
        return;
    const TAddressBookParams params = wizard.params();
    if (params.fRemote)
        addRemoteBooks(params.fBookIds);
    else
        addLocalBook(params.fPath, params.fCreateNew);
}

void TAddressBookListForm::addRemoteBooks(const QStringList &ids) {
    TSyncServerConnectContextOfViewer *context = GlobalViewer::ServerConnectContext;
    TSyncServerConnect *server = context ? context->getConnectedServer() : nullptr;
    if (!server || !saveItemsFirst())
        return;
    for (const QString &id : ids) {
        TAddressBook *book = context->appendServerBook(*server, id);
        if (!book)
            continue;
        TConnectionManager::removeFromSkipList(book->fId);
        // The content arrives later and fills the book.
        context->requestABList(server->fId, book->fId);
    }
    reload(true);
}

void TAddressBookListForm::addLocalBook(const QString &path, bool createNew) {
    // Two books on one file would write over each other, whether the file is new or not.
    if (bookUsingFile(fManager.addressBookList(), path)) {
        QMessageBox box(QMessageBox::Warning, tr("Error"),
                        tr("An address book with the same path already exists."), QMessageBox::Ok, this);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        return;
    }
    if (!saveItemsFirst())
        return;
    QString error;
    if (createNew && !TConnectionManager::saveAddressBooksToFile(QString(), path, {}, {}, &error)) {
        showError(tr("The address book file could not be created: %1").arg(error));
        return;
    }
    auto *book = new TAddressBook;
    book->fActive = true;
    book->fFileName = path;
    book->fCaption = fManager.addressBookList().generateNewCaption(tr("Book #%1"));
    book->fDefaultBook = false;
    book->fEnableOnlineSync = false;
    {
        QMutexLocker locker(fManager.lock());
        fManager.addressBookList().fBooks.append(book);
    }
    reload(true);
}

void TAddressBookListForm::on_actEditAddressBook_triggered() {
    TAddressBook *book = getCurrentBook();
    if (!book || book->fDefaultBook)
        return;
    TAddressBookEditForm editor(book, this, &fManager.addressBookList());
    if (editor.exec() != QDialog::Accepted || !saveItemsFirst())
        return;
    // The dialogs ran event loops: the book may have gone meanwhile.
    book = fManager.getAddressBookById(editor.fBook.fId);
    if (!book)
        return;
    book->assign(editor.fBook);
    reload(true);
}

void TAddressBookListForm::on_actDeleteAddressBook_triggered() {
    TAddressBook *book = getCurrentBook();
    if (!book || book->fDefaultBook)
        return;
    const QString id = book->fId;
    QMessageBox box(QMessageBox::Question, tr("Attention"),
                    tr("Are you sure you want to remove \"%1\" from the list?").arg(book->fCaption),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes || !saveItemsFirst())
        return;
    book = fManager.getAddressBookById(id);
    if (!book)
        return;
    {
        QMutexLocker locker(fManager.lock());
        fManager.addressBookList().fBooks.removeOne(book);
    }
    // The book's file stays where it is.
    delete book;
    reload(true);
}

void TAddressBookListForm::moveCurrent(int step) {
    TAddressBook *book = getCurrentBook();
    if (!book || book->fDefaultBook)
        return;
    QList<TAddressBook *> &books = fManager.addressBookList().fBooks;
    const int i = indexOf(book);
    const int j = i + step;
    // Index 0 is the built-in book's.
    if (i < 1 || j < 1 || j >= books.size())
        return;
    {
        QMutexLocker locker(fManager.lock());
        books.swapItemsAt(i, j);
    }
    syncList();
    fChanged = true;
}

void TAddressBookListForm::on_actMoveUp_triggered() {
    moveCurrent(-1);
}

void TAddressBookListForm::on_actMoveDown_triggered() {
    moveCurrent(+1);
}

void TAddressBookListForm::on_treeWidget_currentItemChanged(QTreeWidgetItem *, QTreeWidgetItem *) {
    updateUi();
}

void TAddressBookListForm::on_treeWidget_itemChanged(QTreeWidgetItem *item, int column) {
    if (column != 0 || fSyncing)
        return;
    TAddressBook *book = fManager.getAddressBookById(item->data(0, IdRole).toString());
    if (!book || book->fDefaultBook)
        return;
    const bool active = item->checkState(0) == Qt::Checked;
    if (active == book->fActive)
        return; // another part of the row changed
    if (!saveItemsFirst()) {
        const QSignalBlocker blocker(ui->treeWidget);
        item->setCheckState(0, book->fActive ? Qt::Checked : Qt::Unchecked);
        return;
    }
    book->fActive = active;
    fChanged = true;
}

void TAddressBookListForm::on_treeWidget_itemActivated(QTreeWidgetItem *, int) {
    on_actEditAddressBook_triggered();
}

void TAddressBookListForm::on_buttonBox_clicked(QAbstractButton *button) {
    if (ui->buttonBox->standardButton(button) == QDialogButtonBox::Close)
        close();
}

void TAddressBookListForm::closeRequested() {
    if (fChanged)
        reload(false);
}
