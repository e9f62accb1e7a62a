/*
 * Remembers which save failure has been told for each file. report records the cause before it
 * either opens a box or, while collecting, queues the text. succeeded forgets the cause, so the
 * next failure of that file is told again.
 */
#include "app/mainwindow/savefailurereport.h"

#include <QMessageBox>

TSaveFailureReport::TSaveFailureReport(std::function<QWidget *()> aParent) : fParent(std::move(aParent)) {}

bool TSaveFailureReport::report(const QString &aKey, const QString &aCause, const QString &aTitle,
                                const QString &aText, const QString &aDetails) {
    // The QPointer becomes null once a box deletes itself on close, so only a box still open
    // blocks reports for its file. A repeated cause is skipped, but a new cause is told.
    if (isReported(aKey, aCause) || fOpenBoxes.value(aKey))
        return false;
    fToldCause.insert(aKey, aCause);
    if (fCollecting) {
        fCollected << (aDetails.isEmpty() ? aText : aText + QStringLiteral("\n\n") + aDetails);
        return true;
    }
    auto *box = new QMessageBox(fParent ? fParent() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(aTitle);
    box->setText(aText);
    box->setInformativeText(aDetails);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    fOpenBoxes.insert(aKey, box);
    box->open();
    return true;
}

void TSaveFailureReport::succeeded(const QString &aKey) {
    fToldCause.remove(aKey);
}

bool TSaveFailureReport::isReported(const QString &aKey, const QString &aCause) const {
    const auto told = fToldCause.constFind(aKey);
    return told != fToldCause.constEnd() && *told == aCause;
}

QStringList TSaveFailureReport::takeCollected() {
    QStringList collected;
    // Swapping leaves fCollected empty, so each collected failure is handed out only once.
    collected.swap(fCollected);
    return collected;
}
