#include "foundation/crypto/myopensslrsa.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {
// The certificate text comes from a server or a file: never let the PEM reader ask anyone for a
// pass phrase (its default would prompt on the terminal and block).
int noPassphrase(char *, int, int, void *) {
    return -1;
}

QString certificateDigest(X509 *certificate, const EVP_MD *md) {
    if (!certificate)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, md, digest, &length) != 1 || length == 0)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// The digest of the first certificate in the PEM text, as lower-case hex; empty when there is
// no certificate or the digest fails.
QString pemDigest(const QByteArray &pem, const EVP_MD *digest) {
    if (pem.isEmpty())
        return QString();
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return QString();
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr);
    QString result;
    if (certificate)
        result = certificateDigest(certificate, digest);
    X509_free(certificate);
    BIO_free(bio);
    return result;
}

} // namespace

QString TMyOpenSSLRSA::getCertificateFingerprint(const QByteArray &pem) {
    return pemDigest(pem, EVP_sha1());
}

QString TMyOpenSSLRSA::getCertificateFingerprint(x509_st *certificate) {
    return certificateDigest(certificate, EVP_sha1());
}

QString TMyOpenSSLRSA::getCertificateFingerprintSha256(const QByteArray &pem) {
    return pemDigest(pem, EVP_sha256());
}
