/*
 * Fills the About dialog's labels from GlobalConst values, escaping each value before it goes into
 * rich text. The version label's link sends a click to a box listing the TLS library versions, and
 * the licence button opens TLicAgreement modally.
 */
#include "app/about/aboutform.h"
#include "ui_aboutform.h"

#include "app/about/licagreement.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"

#include <QMessageBox>
#include <QSslSocket>

#include <openssl/crypto.h>

TAboutForm::TAboutForm(QWidget *parent) : QDialog(parent), ui(new Ui::TAboutForm) {
    ProgramResources::init(); // the form's picture is a resource
    ui->setupUi(this);

    // The version line is a link so that a click reaches on_lbVersion_linkActivated; styled
    // to read as plain text, and it never opens a browser (openExternalLinks is off).
    const QString version = tr("Version: %1 (%2) beta %3")
                                .arg(GlobalConst::VersionText)
                                .arg(GlobalConst::VersionNumber)
                                .arg(GlobalConst::BetaNumber);
    ui->lbVersion->setText(
        QStringLiteral("<a href=\"#\" style=\"color: black; text-decoration: none;\">%1</a>")
            .arg(version.toHtmlEscaped()));

    // The window title is plain text, so unlike the labels it needs no escaping.
    setWindowTitle(tr("About %1 beta %2").arg(GlobalConst::AppNameViewer).arg(GlobalConst::BetaNumber));
    ui->lbTitle->setText(QStringLiteral("<h1>%1</h1>").arg(GlobalConst::AppNameViewer.toHtmlEscaped()));
    // The URL and its title are both escaped, so a character such as & or < in them cannot break
    // the anchor markup.
    ui->lbFeedback->setText(tr("Web site: %1")
                                .arg(QStringLiteral("<a href=\"%1\">%2</a>")
                                         .arg(GlobalConst::MainSiteUrl.toHtmlEscaped(),
                                              GlobalConst::SiteUrlTitle.toHtmlEscaped())));
}

TAboutForm::~TAboutForm() {
    delete ui;
}

// Qt's build-time and run-time TLS versions come first, then the version text reported by the
// linked OpenSSL library itself, so a mismatch between them shows side by side.
QString TAboutForm::librariesText() {
    return QStringLiteral("Qt OpenSSL build version: ") + QSslSocket::sslLibraryBuildVersionString() +
           QLatin1Char('\n') + QStringLiteral("Qt OpenSSL version: ") +
           QSslSocket::sslLibraryVersionString() + QLatin1Char('\n') +
           QStringLiteral("External OpenSSL version: ") +
           QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)) + QLatin1Char('\n');
}

void TAboutForm::on_lbVersion_linkActivated(const QString &link) {
    // The link's target is a placeholder, so every click shows the same box.
    Q_UNUSED(link);
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Libraries"));
    box.setText(librariesText());
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    // The box lives on the stack and is gone when exec returns.
    box.exec();
}

void TAboutForm::on_pbLicAgreement_clicked() {
    TLicAgreement dialog(this);
    dialog.exec();
}
