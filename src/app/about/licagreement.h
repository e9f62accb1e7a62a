#pragma once
// The end-user licence agreement, shown read-only from the program's resources. Run
// modally with exec(); GUI thread only.
#include "foundation/globalconst.h"

#include <QDialog>

namespace Ui {
class TLicAgreement;
}

class TLicAgreement : public QDialog {
    Q_OBJECT
public:
    // Shows the UTF-8 text at path; when it cannot be opened the dialog shows an empty page
    // and says nothing.
    explicit TLicAgreement(QWidget *parent = nullptr, const QString &path = GlobalConst::EulaResPath);
    ~TLicAgreement() override;

private:
    Ui::TLicAgreement *ui; // owned
};
