#pragma once
// The modal question for a one-time password. Accepted (result 1) by OK or Return;
// Cancel, Escape or closing it reject it. It opens centred over the window that asks
// (its parent). GUI thread only.
#include <QDialog>

namespace Ui {
class TOTPRequestForm;
}

class TOTPRequestForm : public QDialog {
    Q_OBJECT
public:
    explicit TOTPRequestForm(QWidget *parent = nullptr);
    ~TOTPRequestForm() override;

    // The text as typed, untrimmed; may be empty.
    QString otp() const;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    Ui::TOTPRequestForm *ui; // owned
};
