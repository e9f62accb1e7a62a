#pragma once

#include "sync/client/syncserverconnect.h"

#include <QDialog>

namespace Ui {
class TSyncServerAddEdit;
}

// Edits one sync-server record on a copy: name, address, port and IPv6 choice; the pinned
// certificate is shown by its fingerprint. Until the user types in the name field, the name
// follows the address. OK is enabled while the name is not blank and the address and port
// are well formed. The caller copies fServer (assign) after an accepted exec().
class TSyncServerAddEdit : public QDialog {
    Q_OBJECT
public:
    // A null server opens a new record (its fresh id is kept).
    TSyncServerAddEdit(TSyncServerConnect *server, QWidget *parent = nullptr);
    ~TSyncServerAddEdit() override;

    // Fields from fServer.
    void load();
    // Enables OK and shows what is wrong with the fields, if anything.
    void updateUi();
    // fServer from the fields (name and address as typed). A port stored as 0 (the default)
    // stays 0 unless the user picked another.
    void save();

    TSyncServerConnect fServer;
    bool fIsNew = false;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_leName_textEdited(const QString &text);
    void on_leAddress_textEdited(const QString &text);
    void portTextChanged();
    void on_pbReset_clicked();

private:
    // What is wrong with the address or port text (it holds OK back), or empty.
    QString fieldProblem() const;

    Ui::TSyncServerAddEdit *ui;
    // The stored port when the field could not show it (out of range); 0 otherwise.
    int fUnshownPort = 0;
};
