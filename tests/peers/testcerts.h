#pragma once

// A self-signed certificate and its private key, made in the test process with
// OpenSSL, so no private key is ever committed.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct TestCert {
    QSslCertificate certificate;
    QSslKey key;
    QByteArray certificatePem;
    QByteArray keyPem;
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};

namespace TestCerts {

// A fresh EC P-256 key and a self-signed certificate for commonName, valid from an
// hour ago for a year. Null on failure.
TestCert makeSelfSigned(const QString &commonName = QStringLiteral("127.0.0.1"));

// One certificate per process, made on first use (tests that need two distinct
// certificates call makeSelfSigned).
const TestCert &shared();

// The certificate's SHA-256 fingerprint as the viewer shows it to a user who is to compare
// keys: upper-case hex pairs joined by colons, 16 pairs to a line, two lines.
QString shownFingerprint(const TestCert &cert);

} // namespace TestCerts
