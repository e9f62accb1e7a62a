/*
 * Shows a delayed, buttonless, application-modal busy dialog. The constructor starts the clock,
 * and tick() creates the dialog once ShowAfterMs has passed, then processes all but user-input
 * events so the dialog paints.
 */
#include "foundation/widgets/waitnotice.h"

#include <QCoreApplication>
#include <QProgressDialog>

TWaitNotice::TWaitNotice(QWidget *aParent, const QString &aText) : fParent(aParent), fText(aText) {
    fClock.start();
}

TWaitNotice::~TWaitNotice() = default;

void TWaitNotice::tick() {
    if (!fWindow && fClock.elapsed() >= ShowAfterMs) {
        fWindow = std::make_unique<QProgressDialog>(fText, QString(), 0, 0, fParent);
        fWindow->setWindowTitle(QCoreApplication::applicationName());
        // Nothing to cancel, close or resize: the wait ends by itself.
        fWindow->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        fWindow->setWindowModality(Qt::ApplicationModal);
        // Our own delay has already passed, so the dialog adds none; with the 0..0 range it only
        // shows that work goes on.
        fWindow->setMinimumDuration(0);
        fWindow->setAutoClose(false);
        fWindow->setAutoReset(false);
        fWindow->show();
    }
    if (fWindow)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
