#pragma once

#include <QDialog>

namespace Ui {
class TNewConnectionForm;
}

// The small modal dialog in which the user names a new connection and gives its address: an
// IP address, an Orvendel-ID or a DNS name. The caller reads the texts (as typed: trimming is
// the caller's) and the "Advanced" choice after an accepted exec(); the dialog creates
// nothing. The name follows the address until the user edits the name. OK needs both texts
// non-blank and an address of one of the three kinds. GUI thread.
class TNewConnectionForm : public QDialog {
    Q_OBJECT
public:
    explicit TNewConnectionForm(QWidget *parent = nullptr);
    ~TNewConnectionForm() override;

    QString connectionTitle() const;
    QString connectionAddress() const;
    bool showAdvanced() const;
    // OK is enabled only while both texts are non-empty after trimming.
    void updateUi();

protected:
    // Return and Enter do what OK does, Escape what Cancel does; each is handled here once
    // and goes no further, so a dialog is never accepted twice by one key.
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_leAddress_textEdited(const QString &text);
    void on_leName_textEdited(const QString &text);
    void on_pbOk_clicked();
    void on_pbCancel_clicked();
    void on_lbAddress_linkActivated(const QString &link);

private:
    Ui::TNewConnectionForm *ui; // owned
};
