#pragma once
// The modal question for a one-time password. Accepted (result 1) by OK or Return;
// closing it rejects it. GUI thread only.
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

private slots:
    void on_btnOk_clicked();

private:
    Ui::TOTPRequestForm *ui; // owned
};
