#pragma once

#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QString>

class QMessageBox;
class QWidget;
struct TChangedCertificate;
struct TSyncViewerHooks;

// The sync context's questions and messages as the program shows them. The boxes are built
// by the make functions (so their texts and buttons can be checked without showing them);
// install() puts the showing into a context's hooks, each box over hooks.parent().
namespace TSyncPrompts {

// Results of the new-books dialog.
enum Result {
    Cancel = TSyncViewerHooks::ChooseCancel,
    Add = TSyncViewerHooks::ChooseAdd,
    SkipChecked = TSyncViewerHooks::ChooseSkipChecked
};

// Fills showError, offerNewBooks, chooseBooks and askChangedCertificate. The functions keep
// a pointer to hooks, which must outlive them (they live in it).
void install(TSyncViewerHooks &hooks);

// "Address book error." with the text; deleted when closed; shown without waiting.
QMessageBox *makeErrorBox(QWidget *parent, const QString &text);
// "A new address book is available": Yes ("Show address book list", default) and No ("Skip").
QMessageBox *makeOfferBox(QWidget *parent);
// "Security alert" for a changed server certificate: Yes, No, Cancel (default). Names the
// server and shows the pinned and the presented key's SHA-256 fingerprints.
QMessageBox *makeCertificateBox(QWidget *parent, const TChangedCertificate &change);

} // namespace TSyncPrompts
