/*
 * Builds the warning box shown when a peer presents a certificate that differs from the cached
 * one. makeBox assembles it around details, which joins the optional peer line with two
 * fingerprint blocks, and fingerprintLines formats each block from the hex digest the crypto
 * helper returns. The box comes back unshown with Cancel as the default, and the caller decides
 * when to run it.
 */
#include "foundation/widgets/certificatequestion.h"

#include "foundation/crypto/myopensslrsa.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

namespace {

QString tr(const char *text) {
    return QCoreApplication::translate("TCertificateQuestion", text);
}

// Bytes per line of a shown fingerprint: a SHA-256 fingerprint takes two.
constexpr int BytesPerLine = 16;

} // namespace

namespace TCertificateQuestion {

QString fingerprintLines(const QByteArray &pem) {
    const QString hex = TMyOpenSSLRSA::getCertificateFingerprintSha256(pem).toUpper();
    if (hex.isEmpty())
        return tr("(no readable certificate)");
    QStringList lines;
    QStringList pairs;
    // Steps over the hex two characters at a time, so a trailing odd character is dropped. A
    // 64-character digest gives 32 pairs and so two full lines of 16, each joined by colons.
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        pairs.append(hex.mid(i, 2));
        if (pairs.size() == BytesPerLine) {
            lines.append(pairs.join(QLatin1Char(':')));
            pairs.clear();
        }
    }
    // A digest that is not a multiple of 16 bytes leaves a shorter last line here rather than
    // losing it.
    if (!pairs.isEmpty())
        lines.append(pairs.join(QLatin1Char(':')));
    return lines.join(QLatin1Char('\n'));
}

QString details(const QString &peer, const QByteArray &cachedPem, const QByteArray &presentedPem) {
    QStringList parts;
    if (!peer.isEmpty())
        parts.append(peer);
    parts.append(tr("Cached key (SHA-256):") + QLatin1Char('\n') + fingerprintLines(cachedPem));
    parts.append(tr("Presented key (SHA-256):") + QLatin1Char('\n') + fingerprintLines(presentedPem));
    return parts.join(QStringLiteral("\n\n"));
}

QMessageBox *makeBox(QWidget *parent, const QString &title, const QString &headline, const QString &peer,
                     const QByteArray &cachedPem, const QByteArray &presentedPem,
                     const QString &explanation) {
    // The box gets parent as its Qt parent and is returned without being shown.
    auto *box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(headline);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(details(peer, cachedPem, presentedPem) + QStringLiteral("\n\n") + explanation);
    // The peer's name is shown as it was typed, never as markup.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    return box;
}

} // namespace TCertificateQuestion
