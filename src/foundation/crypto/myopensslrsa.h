#pragma once

#include <QByteArray>
#include <QString>

struct x509_st;

class TMyOpenSSLRSA {
public:
    // SHA-1 fingerprint of the first certificate in PEM text: 40 lower-case hex digits, no
    // separators. Empty when the text holds no certificate or the digest fails.
    static QString getCertificateFingerprint(const QByteArray &pem);
    static QString getCertificateFingerprint(x509_st *certificate);
    // The same with SHA-256: 64 lower-case hex digits; what the user is shown to compare keys.
    static QString getCertificateFingerprintSha256(const QByteArray &pem);
};
