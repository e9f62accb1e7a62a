#pragma once

#include "connections/records/addressbook.h"

#include <QDialog>

namespace Ui {
class TAddressBookEditForm;
}

// The book of the list whose file is the path (compared as clean absolute paths), other than
// the book with exceptId; null when none. Two books on one file would write over each other.
TAddressBook *bookUsingFile(TAddressBookList &books, const QString &path,
                            const QString &exceptId = QString());

// Edits a copy of one address book: whether it is active, its name and its file. OK needs a
// name that is not blank and a location that can be a book file: a full path, not a folder,
// not the file of another book of `books` (when given). The caller copies fBook into the book
// after an accepted exec().
class TAddressBookEditForm : public QDialog {
    Q_OBJECT
public:
    TAddressBookEditForm(TAddressBook *book, QWidget *parent = nullptr, TAddressBookList *books = nullptr);
    ~TAddressBookEditForm() override;

    // Fields from fBook.
    void loadBook();
    // Enables OK and says what is wrong with the location, if anything.
    void updateUi();
    // fBook from the fields: active, caption and file name as typed.
    void saveBook();

    TAddressBook fBook;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_edName_textEdited(const QString &text);
    void on_edLocation_textChanged(const QString &text);
    void on_btnBrowse_clicked();

private:
    QString locationProblem() const;

    TAddressBookList *fBooks;
    Ui::TAddressBookEditForm *ui;
};
