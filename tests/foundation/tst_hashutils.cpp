// labels: unit
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/myopensslrsa.h"

namespace {
// A self-signed certificate made on the spot; its PEM text and its DER bytes.
struct TestCertificate {
    // PEM text from PEM_write_bio_X509, the form getCertificateFingerprint is fed in most tests;
    // empty if key generation or signing failed.
    QByteArray pem;
    // DER encoding from i2d_X509; its SHA-1 is the reference fingerprint every fingerprint test
    // compares against.
    QByteArray der;
};

// Generates a fresh P-256 EC key and a certificate whose issuer is its own subject, signs it with
// SHA-256 and returns both encodings. A failure at any step leaves the matching field empty
// instead of aborting, and initTestCase checks for that. Each call makes a new key, so two
// certificates differ in more than their names.
TestCertificate makeCertificate(const char *commonName) {
    TestCertificate result;
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509 *cert = X509_new();
    if (key && cert) {
        // The version field is zero-based, so 2 here means an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Validity runs from now until 3600 seconds later.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
        // Reusing the subject name as issuer makes the certificate self-signed, which matches
        // signing it with its own key below.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            BIO *bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, cert);
            char *data = nullptr;
            // BIO_get_mem_data points data into the BIO's own buffer, so the bytes are copied into
            // the QByteArray before BIO_free releases it.
            const long len = BIO_get_mem_data(bio, &data);
            result.pem = QByteArray(data, int(len));
            BIO_free(bio);
            unsigned char *der = nullptr;
            // Passing a null output pointer makes i2d_X509 allocate the buffer itself, which
            // OPENSSL_free releases after the copy.
            const int derLen = i2d_X509(cert, &der);
            if (derLen > 0)
                result.der = QByteArray(reinterpret_cast<const char *>(der), derLen);
            OPENSSL_free(der);
        }
    }
    // Reached on every path, including when keygen or X509_new returned null.
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

// Reference fingerprint: SHA-1 of the DER bytes as lowercase hex, so a 20-byte digest gives 40
// characters.
QString sha1Hex(const QByteArray &der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}
} // namespace

class TestHashUtils : public QObject {
    Q_OBJECT
    TestCertificate first, second;

private slots:
    // Both certificates are built once for all test functions; if either is missing, the
    // fingerprint tests that use them cannot pass.
    void initTestCase() {
        first = makeCertificate("first.example.net");
        second = makeCertificate("second.example.net");
        QVERIFY(!first.pem.isEmpty() && !first.der.isEmpty());
        QVERIFY(!second.pem.isEmpty());
    }

    // Rows pair input bytes with the exact expected text in the standard alphabet with = padding:
    // one byte gives two padding characters, two bytes one, six bytes none.
    void encodesStandardBase64_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QByteArray() << QString();
        QTest::newRow("f") << QByteArray("f") << "Zg==";
        QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
        QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
        // Bytes FB FF use both alphabet characters + and /, so any other alphabet fails this row.
        QTest::newRow("both extra characters") << QByteArray::fromHex("fbff") << "+/8=";
        // 100 bytes: no line breaks however long the text.
        QTest::newRow("long") << QByteArray(100, 'A') << QString(QByteArray(100, 'A').toBase64());
    }
    void encodesStandardBase64() {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        QCOMPARE(THashUtils::DataToBase64(data), text);
        // Checked on its own so the 100-byte row shows the output is never wrapped.
        QVERIFY(!THashUtils::DataToBase64(data).contains(QLatin1Char('\n')));
    }

    // Decoding ignores missing padding, spaces, CR/LF and characters outside the alphabet; input
    // with nothing decodable gives empty data rather than an error.
    void decodesLeniently_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("padded") << "Zm9vYg==" << QByteArray("foob");
        QTest::newRow("padding missing") << "Zm9vYg" << QByteArray("foob");
        QTest::newRow("space inside") << "Zm9v YmFy" << QByteArray("foobar");
        QTest::newRow("line breaks") << "Zm9v\r\nYmFy\n" << QByteArray("foobar");
        // The UTF-8 bytes form one non-ASCII character, followed by an asterisk; both are skipped
        // and the groups on either side decode as if adjacent.
        QTest::newRow("foreign characters") << QString::fromUtf8("Zm9v\xc3\xa4*YmFy") << QByteArray("foobar");
        QTest::newRow("nothing decodable") << "!!!" << QByteArray();
    }
    void decodesLeniently() {
        QFETCH(QString, text);
        QFETCH(QByteArray, data);
        QCOMPARE(THashUtils::Base64ToData(text), data);
    }

    // Every byte value 0 to 255 must survive encode then decode unchanged; 256 = 3 * 85 + 1, so
    // the text ends with two padding characters.
    void base64RoundTripsEveryByte() {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QCOMPARE(THashUtils::Base64ToData(THashUtils::DataToBase64(all)), all);
    }

    // The algorithm column is an int and is cast back to QCryptographicHash::Algorithm in the
    // test; the digests are of the string's UTF-16 code units, not UTF-8.
    void hashesUtf16Bytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("digest");
        QTest::newRow("sha512 empty") << QString() << int(QCryptographicHash::Sha512)
                                      << "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                                         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
        // "a" is hashed as the two bytes 61 00.
        QTest::newRow("sha512 a") << "a" << int(QCryptographicHash::Sha512)
                                  << "5c2ca3d50f46ece6066c53bd1a490cbe5f72d2738ae9417332e91e5c3f75205c"
                                     "639d71a9a41d67d965fa137dddf439e0ab9443a6ea44915e90d8b5b566d1c076";
        QTest::newRow("sha256 abc") << "abc" << int(QCryptographicHash::Sha256)
                                    << "13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf";
        // A character outside the basic plane is two code units (a surrogate pair).
        QTest::newRow("md5 non-ascii") << QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")
                                       << int(QCryptographicHash::Md5) << "62c0beb0cc35a836165186633de120b2";
    }
    void hashesUtf16Bytes() {
        QFETCH(QString, text);
        QFETCH(int, algorithm);
        QFETCH(QString, digest);
        QCOMPARE(THashUtils::hashAsUtf16(text, QCryptographicHash::Algorithm(algorithm)), digest);
        // Only the SHA-512 rows also check sha512(), which must give the same text as hashAsUtf16
        // with that algorithm.
        if (algorithm == QCryptographicHash::Sha512)
            QCOMPARE(THashUtils::sha512(text), digest);
    }

    // A PEM certificate's fingerprint must equal the SHA-1 of its DER form as 40 lowercase hex
    // characters, and the two certificates must differ.
    void fingerprintIsSha1OfDer() {
        const QString fingerprint = TMyOpenSSLRSA::getCertificateFingerprint(first.pem);
        QCOMPARE(fingerprint, sha1Hex(first.der));
        QCOMPARE(fingerprint.size(), 40);
        QCOMPARE(fingerprint, fingerprint.toLower());
        QVERIFY(fingerprint != TMyOpenSSLRSA::getCertificateFingerprint(second.pem));
    }

    // With two PEM blocks joined, only the first counts: the block after it never changes the
    // result, in either order.
    void fingerprintTakesFirstCertificate() {
        QCOMPARE(TMyOpenSSLRSA::getCertificateFingerprint(first.pem + second.pem), sha1Hex(first.der));
        QCOMPARE(TMyOpenSSLRSA::getCertificateFingerprint(second.pem + first.pem),
                 TMyOpenSSLRSA::getCertificateFingerprint(second.pem));
    }

    // The X509 pointer overload must agree with the PEM overload for the same certificate; the
    // cast on the null pointer selects that overload, which must return an empty string.
    void fingerprintOfParsedCertificate() {
        BIO *bio = BIO_new_mem_buf(first.pem.constData(), first.pem.size());
        X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        QVERIFY(cert);
        QCOMPARE(TMyOpenSSLRSA::getCertificateFingerprint(cert), sha1Hex(first.der));
        X509_free(cert);
        BIO_free(bio);
        QCOMPARE(TMyOpenSSLRSA::getCertificateFingerprint(static_cast<X509 *>(nullptr)), QString());
    }

    void noCertificateGivesEmptyFingerprint_data() {
        QTest::addColumn<QByteArray>("pem");
        // Offset just past the first line, the BEGIN CERTIFICATE header, where PEM encapsulation
        // headers belong.
        const int body = first.pem.indexOf('\n') + 1;
        QByteArray encrypted = first.pem;
        // Proc-Type and DEK-Info headers make the block read as encrypted.
        encrypted.insert(
            body, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain text") << QByteArray("no certificate here");
        // Raw DER bytes carry no PEM armour, so a PEM reader finds no certificate.
        QTest::newRow("DER instead of PEM") << first.der;
        // Half the text drops the END line and part of the base64 body.
        QTest::newRow("truncated") << first.pem.left(first.pem.size() / 2);
        // Twenty characters starting ten bytes into the body become '!', which is outside the
        // base64 alphabet, so the body no longer decodes.
        QTest::newRow("damaged base64") << QByteArray(first.pem).replace(body + 10, 20, QByteArray(20, '!'));
        // An encrypted block must not make the reader ask for a pass phrase.
        QTest::newRow("encrypted") << encrypted;
    }
    void noCertificateGivesEmptyFingerprint() {
        QFETCH(QByteArray, pem);
        // Each malformed input must give an empty string, never a partial fingerprint.
        QCOMPARE(TMyOpenSSLRSA::getCertificateFingerprint(pem), QString());
    }
};

QTEST_GUILESS_MAIN(TestHashUtils)
#include "tst_hashutils.moc"
