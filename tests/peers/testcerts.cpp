/*
 * Makes a throwaway EC P-256 key and a self-signed X.509 certificate with OpenSSL, returns them
 * both as PEM bytes and as Qt SSL objects, keeps one such pair per process behind a mutex, and
 * formats a certificate's SHA-256 digest as two display lines.
 */
#include "testcerts.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter, so each early return in makeSelfSigned
// releases the key, the certificate and the memory BIOs.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

QByteArray bioBytes(BIO *bio) {
    char *data = nullptr;
    // BIO_get_mem_data gives the number of bytes the memory BIO holds; zero or less yields an
    // empty array.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

} // namespace

namespace TestCerts {

TestCert makeSelfSigned(const QString &commonName) {
    TestCert result;
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return result;

    // Version value 2 is X.509 v3; the serial is a random number from 1 to 2^30 - 1.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     long(QRandomGenerator::global()->bounded(1, 1 << 30)));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    // Using the subject name as the issuer, then signing with the certificate's own key, is what
    // makes it self-signed.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return result;

    Bio certBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return result;

    result.certificatePem = bioBytes(certBio.get());
    result.keyPem = bioBytes(keyBio.get());
    result.certificate = QSslCertificate(result.certificatePem, QSsl::Pem);
    result.key = QSslKey(result.keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    return result;
}

const TestCert &shared() {
    // The mutex serialises first use; a failed makeSelfSigned leaves cert null, so the next call
    // tries again.
    static QMutex lock;
    static TestCert cert;
    QMutexLocker locker(&lock);
    if (cert.isNull())
        cert = makeSelfSigned();
    return cert;
}

QString shownFingerprint(const TestCert &cert) {
    // A SHA-256 digest is 32 bytes, so the colon-joined hex is 95 characters; left(47) is the
    // first 16 pairs with their 15 colons, and mid(48) skips the colon at index 47 to give the
    // last 16 pairs.
    const QString hex =
        QString::fromLatin1(cert.certificate.digest(QCryptographicHash::Sha256).toHex(':')).toUpper();
    return hex.left(47) + QLatin1Char('\n') + hex.mid(48);
}

} // namespace TestCerts
