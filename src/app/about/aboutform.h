#pragma once
// The About box of the Help menu: product name, version, the web site and a button for the
// licence agreement. Clicking the version line shows the TLS library versions instead of
// following a link. Run modally with exec(); GUI thread only.
#include <QDialog>

namespace Ui {
class TAboutForm;
}

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);
    ~TAboutForm() override;

    // The three lines of the Libraries box, each ended by a line break: the TLS library the
    // toolkit was built against, the one it uses, and the one's own version text.
    static QString librariesText();

private slots:
    void on_lbVersion_linkActivated(const QString &link);
    void on_pbLicAgreement_clicked();

private:
    Ui::TAboutForm *ui; // owned
};
