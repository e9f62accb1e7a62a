/*
 * Builds the sync context's message boxes and wires them into a TSyncViewerHooks. The make
 * functions only construct and configure a box. install() stores lambdas that create a box on
 * demand, show it and turn the user's button into the hook's return value. Each lambda captures a
 * pointer to the hooks object and asks its parent callback for the owner window at every showing,
 * not once at install time. The error box is shown without blocking and frees itself on close; the
 * other prompts run a modal exec() and are destroyed when their lambda returns.
 */
#include "sync/dialogs/syncprompts.h"

#include "foundation/crypto/myopensslrsa.h"
#include "foundation/records/myabentity.h"
#include "foundation/widgets/certificatequestion.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncservernewlistform.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Free functions have no QObject::tr of their own, so texts are looked up in the "QObject"
// translation context.
QString tr(const char *text) {
    return QCoreApplication::translate("QObject", text);
}

// An unset parent callback gives a box with no owner window rather than a call through an empty
// function.
QWidget *parentOf(const TSyncViewerHooks *hooks) {
    return hooks->parent ? hooks->parent() : nullptr;
}

} // namespace

namespace TSyncPrompts {

QMessageBox *makeErrorBox(QWidget *parent, const QString &text) {
    auto *box = new QMessageBox(parent);
    // The box must delete itself on close, since showError opens it and returns without keeping
    // the pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Address book error."));
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

QMessageBox *makeOfferBox(QWidget *parent) {
    auto *box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(tr("A new address book is available"));
    box->setText(tr("A new synced address book is available to you on the server. What would you like to do?"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    // Yes and No keep their roles, so exec() still returns QMessageBox::Yes or No; only the
    // wording on the buttons changes.
    box->button(QMessageBox::Yes)->setText(tr("Show address book list"));
    box->button(QMessageBox::No)->setText(tr("Skip"));
    return box;
}

QMessageBox *makeCertificateBox(QWidget *parent, const TChangedCertificate &change) {
    // The main text names the server by caption and address, and both the pinned and the presented
    // certificate are handed to the shared question builder.
    QMessageBox *box = TCertificateQuestion::makeBox(
        parent, tr("Security alert"), QStringLiteral("Certificate warning. Potential security breach."),
        tr("Server: %1 (%2)").arg(change.caption, change.address), change.pinned, change.presented,
        tr("The server's key does not match the one Viewer has cached in the settings. This means that "
           "either the server administrator has changed the key, or you have actually connected to another "
           "computer pretending to be the server.\n\n"
           "If you were expecting this change and trust the new key, hit \"Yes\" to update Viewer's cache "
           "and continue connecting.\n\n"
           "If you want to carry on connecting but without updating the cache, hit \"No\".\n\n"
           "If you want to abandon the connection completely, hit \"Cancel\". Hitting \"Cancel\" is the ONLY "
           "guaranteed safe choice.\n\n"
           "Save the new key?"));
    box->setDetailedText(QStringLiteral("Fingerprint SHA-1: %1")
                             .arg(TMyOpenSSLRSA::getCertificateFingerprint(change.presented)));
    return box;
}

void install(TSyncViewerHooks &hooks) {
    TSyncViewerHooks *self = &hooks;
    // open() returns at once, so reporting an error never waits for the user.
    hooks.showError = [self](const QString &text) { makeErrorBox(parentOf(self), text)->open(); };
    hooks.offerNewBooks = [self]() {
        QScopedPointer<QMessageBox> box(makeOfferBox(parentOf(self)));
        return box->exec() == QMessageBox::Yes;
    };
    hooks.chooseBooks = [self](TMyABList &books, QStringList &chosen) {
        TSyncServerNewListForm form(parentOf(self));
        form.fillABList(books);
        const int result = form.exec();
        // The form's own result (Cancelled, Added or Skipped) is passed back, and chosen receives
        // the ids it collected, which are empty after Cancel.
        chosen = form.params().fBookIds;
        return result;
    };
    hooks.askChangedCertificate = [self](const TChangedCertificate &change) {
        QScopedPointer<QMessageBox> box(makeCertificateBox(parentOf(self), change));
        const int answer = box->exec();
        // Any other result, such as closing the box with Escape, counts as Cancel, so callers only
        // ever see Yes, No or Cancel.
        return answer == QMessageBox::Yes || answer == QMessageBox::No ? answer : int(QMessageBox::Cancel);
    };
}

} // namespace TSyncPrompts
