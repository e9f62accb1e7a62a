#pragma once

#include "addressbook_ui/addressbookparams.h"
#include "foundation/records/myabentity.h"

#include <QWizard>

namespace Ui {
class TAddressBookAddForm;
}

// The wizard behind "Add new address book": local or remote, then either a book file (new or
// existing, picked in a file dialog when the user presses Finish) or the connected sync
// server's books that are not here yet. It changes nothing: the caller reads params() after
// an accepted exec(). A local book gives path and create-new flag, a remote one the ids.
class TAddressBookAddForm : public QWizard {
    Q_OBJECT
public:
    enum PageId { PageKind = 10, PageContainer = 20, PageServerBooks = 30 };

    explicit TAddressBookAddForm(QWidget *parent = nullptr);
    ~TAddressBookAddForm() override;

    // Shows the books of the list (sorted in place by caption) that are not local books yet.
    void fillABList(TMyABList &list);

    int nextId() const override;
    // Page 20: asks for the file; the page is done only when a file was chosen. Page 30:
    // collects the ticked books (none is fine).
    bool validateCurrentPage() override;

    TAddressBookParams params() const { return fParams; }

private:
    bool chooseFile();

    TAddressBookParams fParams;
    TMyABList fServerBooks; // the connected server's list as it was when the wizard opened
    bool fServerConnected = false;
    Ui::TAddressBookAddForm *ui;
};
