#pragma once

#include "foundation/widgets/modalmainwindow.h"

class QAbstractButton;
class QTreeWidgetItem;
class TAddressBook;
class TConnectionManager;

namespace Ui {
class TAddressBookListForm;
}

// What the manager window needs of the main window's address-book trees: both rebuilt after the
// books were reloaded.
class TAddressBookTrees {
public:
    virtual ~TAddressBookTrees() = default;
    virtual void syncGroupsTree() = 0;
    virtual void syncItemsTree() = 0;
};

// The address-book manager: the list of books in the connection manager's own list (the
// built-in one first) with Add, Edit, Delete, Move up and Move down, and a check box per book
// for active or not. Add, Edit and Delete take effect at once: the list goes to the options,
// every connection is logged off, every book is loaded again from its file and the trees are
// rebuilt. Reordering and (de)activating set fChanged; closing the window (Close, Escape or the
// close control) then does that reload. Before the list changes, the books' load and server
// contents under way finish and unsaved changes to the books' items are written; when that
// fails the user decides whether to go on without them. GUI thread only.
class TAddressBookListForm : public TModalMainWindow {
    Q_OBJECT
public:
    // Role of a row's book id in column 0.
    static constexpr int IdRole = Qt::UserRole + 10;

    TAddressBookListForm(TConnectionManager &manager, TAddressBookTrees &trees, QWidget *parent = nullptr);
    ~TAddressBookListForm() override;

    // Rows from the manager's book list; the current book stays current.
    void syncList();
    // Enables the actions for the current book.
    void updateUi();
    // The current row's book in the manager's list, or null.
    TAddressBook *getCurrentBook();
    // The manager's books (without the built-in one) into the options' list, written at once.
    // False, with the user told, when the options file could not be written.
    bool saveBooks();

    // Set by a reorder or a (de)activation; the main window reads it after the window closed.
    bool fChanged = false;
    // True while syncList() refills the list (check-state changes are then not the user's).
    bool fSyncing = false;

protected:
    void closeRequested() override;

private slots:
    void on_actAddAddressBook_triggered();
    void on_actEditAddressBook_triggered();
    void on_actDeleteAddressBook_triggered();
    void on_actMoveUp_triggered();
    void on_actMoveDown_triggered();
    void on_treeWidget_currentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void on_treeWidget_itemChanged(QTreeWidgetItem *item, int column);
    void on_treeWidget_itemActivated(QTreeWidgetItem *item, int column);
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    // Saves every book's unsaved items before the list changes. On failure asks whether to go
    // on and lose them; false: the command stops.
    bool saveItemsFirst();
    // Writes every changed book (and makes missing files) with the windows alive, and waits
    // for the end; false, with aError saying what was not saved, when anything failed.
    bool saveChangedBooks(QString &aError);
    // Whether an active book has changes its file does not have, or is not ready.
    bool hasUnsavedBooks();
    // The list to the options, every connection logged off, the books loaded again (through
    // the store's loader, the windows alive meanwhile), the trees rebuilt; then, with
    // refreshList, the list of this window.
    void reload(bool refreshList);
    // Which active books could not be loaded or were set aside as damaged, for the user;
    // empty when none.
    static QString loadFailureText(TConnectionManager &aManager);
    void addRemoteBooks(const QStringList &ids);
    void addLocalBook(const QString &path, bool createNew);
    // Swaps the current book with its neighbour (step -1 or +1).
    void moveCurrent(int step);
    void showError(const QString &text);
    int indexOf(const TAddressBook *book) const;

    TConnectionManager &fManager;
    TAddressBookTrees &fTrees;
    // The user chose to go on although unsaved changes would be lost (until the reload).
    bool fLossAccepted = false;
    Ui::TAddressBookListForm *ui;
};
