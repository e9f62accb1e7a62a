#pragma once

#include "addressbook_ui/addressbookparams.h"

#include <QDialog>

class QPushButton;
class TMyABList;

namespace Ui {
class TSyncServerNewListForm;
}

// Lists the books a sync server offers that the viewer does not have yet, each checked, and
// ends with 1 (Add: the checked ids), 100 (Skip checked: the checked ids) or 0 (Cancel,
// Escape, closing: no ids).
class TSyncServerNewListForm : public QDialog {
    Q_OBJECT
public:
    enum Result { Cancelled = 0, Added = 1, Skipped = 100 };
    explicit TSyncServerNewListForm(QWidget *parent = nullptr);
    ~TSyncServerNewListForm() override;

    // Sorts the caller's list by caption (case ignored) and shows its books that have no
    // local book, all checked.
    void fillABList(TMyABList &list);
    // Appends the ids of the checked rows, in tree order, to the answer.
    void applyIds();
    TAddressBookParams params() const { return fParams; }
    QPushButton *skipButton() const { return fSkipButton; }

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void skipCheckedHandler();

private:
    TAddressBookParams fParams;
    Ui::TSyncServerNewListForm *ui;
    QPushButton *fSkipButton;
};
