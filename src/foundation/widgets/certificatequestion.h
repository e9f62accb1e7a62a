#pragma once

#include <QByteArray>
#include <QString>

class QMessageBox;
class QWidget;

// The question asked when a peer (a host, a sync server) presents a certificate other than the
// one cached for it. The caller gives the title, the headline and the explanation that ends
// in the question; between the headline and the explanation the box names the peer and shows
// the SHA-256 fingerprints of the cached and of the presented certificate, so the user can
// compare them with what the peer's administrator announced. Buttons Yes, No and Cancel, Cancel
// the default. GUI thread.
namespace TCertificateQuestion {

// peer: one line naming the peer ("Host: Office (10.0.0.5:5650)"). The box is not shown.
QMessageBox *makeBox(QWidget *parent, const QString &title, const QString &headline, const QString &peer,
                     const QByteArray &cachedPem, const QByteArray &presentedPem, const QString &explanation);

// The lines the box adds: the peer, then each certificate's fingerprint under its label.
QString details(const QString &peer, const QByteArray &cachedPem, const QByteArray &presentedPem);

// A certificate's SHA-256 fingerprint as the box shows it: upper-case hex pairs joined by
// colons, in two lines of 16 bytes. A text that holds no certificate gives a remark saying so.
QString fingerprintLines(const QByteArray &pem);

} // namespace TCertificateQuestion
