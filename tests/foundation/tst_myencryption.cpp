// labels: unit
#include <QtTest>

#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace {

// Turns a hex spelling into raw bytes, two digits per byte, so the 64-digit key below is 32 bytes
// and the 32-digit IV is 16.
QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

// AES-256-CBC known answer (NIST SP 800-38A, F.2.5), and the PKCS#7 block it gains here.
const QByteArray NistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray NistIv = hex("000102030405060708090a0b0c0d0e0f");
// Four 16-byte blocks, 64 bytes in all; the cipher text below has the same length because the NIST
// vector carries no padding.
const QByteArray NistPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const QByteArray NistCipher = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
// Since 64 is a whole number of blocks, PKCS#7 adds a full block of sixteen 0x10 bytes; this is
// that block encrypted, chained from the last block of NistCipher, so a padded run gives 80 bytes.
const QByteArray NistPaddingBlock = hex("3f461796d6b0d6b2e0c2a72b4d80e644");

const QByteArray TagBytes = hex("6a120100"); // 70250, little-endian

// Builds the layout every envelope here has: 4 tag bytes, a 16-byte IV, then the cipher text,
// which is why tests read the IV with mid(4, 16) and the cipher with mid(20).
QByteArray envelopeOf(const QByteArray &tag, const QByteArray &iv, const QByteArray &cipher) {
    return tag + iv + cipher;
}

// Deterministic filler so failures repeat: byte i is (7*i + 3) cut to 8 bits, e.g. i = 0 gives 3,
// i = 1 gives 10 and i = 37 gives 262 - 256 = 6.
QByteArray pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

// Registers a key for the length of one test and forgets it afterwards.
struct TScopedKey {
    // The handle is taken from the registry on construction and removed in the destructor, so a
    // QVERIFY that returns early still leaves the registry as it was.
    explicit TScopedKey(const QByteArray &key) : handle(TMyEncryption::addOpenSSLKey(key)) {}
    ~TScopedKey() { TMyEncryption::removeOpenSSLKey(handle); }
    unsigned int handle;
};

// Set by storeKeyFromEnvironment to the file the child must write; when it is empty,
// childWritesStoreKeyEnvelope skips itself in an ordinary run.
const char *const ChildOutputVar = "KVZ_TST_ENVELOPE_OUT";

// AES-256-CBC of whole blocks with no padding added: cipher texts whose last plaintext block is
// whatever a test chooses, well padded or not.
QByteArray cbcWithoutPadding(const QByteArray &key, const QByteArray &iv, const QByteArray &blocks) {
    // The unique_ptr deleter frees the context on every return path, including the early empty
    // return below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // One spare block of room; the resize below keeps only the n bytes the update reports.
    QByteArray out(blocks.size() + 16, '\0');
    int n = 0;
    // Padding is switched off so the last block is encrypted exactly as given, letting the padding
    // tests plant blocks that are well or badly padded; no final call is made, so the input must
    // be whole blocks. Any failing step returns an empty array, which the 48-byte size check in
    // paddingIsCheckedAsTheLibraryDoes then catches.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                          reinterpret_cast<const unsigned char *>(blocks.constData()), blocks.size()) != 1)
        return QByteArray();
    out.resize(n);
    return out;
}

} // namespace

class TestMyEncryption : public QObject {
    Q_OBJECT
private slots:
    // The raw run must add the padding block: 64 plain bytes give 64 + 16 = 80 cipher bytes, and
    // decrypting them strips it again.
    void rawCipherMatchesKnownAnswer() {
        QByteArray out;
        QVERIFY(TMyEncryption::aesEncryptData(NistKey, NistIv, NistPlain, out));
        QCOMPARE(out, NistCipher + NistPaddingBlock);

        QByteArray plain;
        QVERIFY(TMyEncryption::aesDecryptData(NistKey, NistIv, out, plain));
        QCOMPARE(plain, NistPlain);
    }

    // decryptData works in place: the 100-byte envelope (4 + 16 + 80) is replaced by the 64 plain
    // bytes.
    void opensKnownEnvelope() {
        TScopedKey key(NistKey);
        QByteArray data = envelopeOf(TagBytes, NistIv, NistCipher + NistPaddingBlock);
        QVERIFY(TMyEncryption::decryptData(key.handle, data));
        QCOMPARE(data, NistPlain);
    }

    void rawCipherRefusesBadParameters_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<bool>("ok");
        // 31 and 33 bytes are both refused, so the key must be exactly 32 bytes; the IV must be
        // 16.
        QTest::newRow("short key") << NistKey.left(31) << NistIv << NistPlain << false;
        QTest::newRow("long key") << NistKey + "x" << NistIv << NistPlain << false;
        QTest::newRow("short iv") << NistKey << NistIv.left(15) << NistPlain << false;
        // Empty input succeeds in both directions with empty output: encryption adds no padding
        // block, and decryption does not ask for one.
        QTest::newRow("empty input gives no padding") << NistKey << NistIv << QByteArray() << true;
    }
    void rawCipherRefusesBadParameters() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, in);
        QFETCH(bool, ok);
        // Presetting the output shows it is cleared on every row, failing or not, rather than left
        // as it was.
        QByteArray out = "stale";
        QCOMPARE(TMyEncryption::aesEncryptData(key, iv, in, out), ok);
        QVERIFY(out.isEmpty());
        out = "stale";
        QCOMPARE(TMyEncryption::aesDecryptData(key, iv, in, out), ok);
        QVERIFY(out.isEmpty());
    }

    void envelopeLayoutAndRoundTrip_data() {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<int>("envelopeSize");
        // Envelope size is 20 plus the padded cipher: 15 bytes pad to 16 (36), 16 and 1024 each
        // gain a whole padding block (52 and 1060), 1025 pads to 1040 (1060) and 5000 to 5008
        // (5028); empty input gets no cipher at all (20).
        QTest::newRow("empty") << 0 << 20;
        QTest::newRow("15 bytes") << 15 << 36;
        QTest::newRow("16 bytes, full padding block") << 16 << 52;
        QTest::newRow("one piece") << 1024 << 1060;
        QTest::newRow("just over one piece") << 1025 << 1060;
        QTest::newRow("several pieces") << 5000 << 5028;
    }
    void envelopeLayoutAndRoundTrip() {
        QFETCH(int, plainSize);
        QFETCH(int, envelopeSize);
        TScopedKey key(NistKey);
        const QByteArray plain = pattern(plainSize);

        QByteArray data = plain;
        // encryptData seals in place, replacing the plain bytes with the envelope.
        QVERIFY(TMyEncryption::encryptData(key.handle, data));
        QCOMPARE(data.size(), envelopeSize);
        QCOMPARE(data.left(4), TagBytes);

        // The cipher text is exactly the raw run under the envelope's own IV.
        QByteArray expectedCipher;
        // The IV is read back from the envelope, so this checks that the envelope carries the IV
        // its cipher was made with and that sealing matches the raw AES-256-CBC run with PKCS#7
        // padding.
        QVERIFY(TMyEncryption::aesEncryptData(NistKey, data.mid(4, 16), plain, expectedCipher));
        QCOMPARE(data.mid(20), expectedCipher);

        const QByteArray envelope = data;
        // 20 bytes with no cipher are refused by decryptData, which then leaves the envelope
        // untouched.
        if (plainSize == 0) {
            // No cipher byte at all: nothing to open.
            QVERIFY(!TMyEncryption::decryptData(key.handle, data));
            QCOMPARE(data, envelope);
        } else {
            QVERIFY(TMyEncryption::decryptData(key.handle, data));
            QCOMPARE(data, plain);
        }
    }

    void freshIvForEveryEnvelope() {
        TScopedKey key(NistKey);
        QByteArray a = "same text", b = "same text";
        QVERIFY(TMyEncryption::encryptData(key.handle, a));
        QVERIFY(TMyEncryption::encryptData(key.handle, b));
        // Equal texts under the same key get different IVs, so their envelopes differ, yet both
        // open to the same text.
        QVERIFY(a.mid(4, 16) != b.mid(4, 16));
        QVERIFY(a != b);
        QVERIFY(TMyEncryption::decryptData(key.handle, a));
        QVERIFY(TMyEncryption::decryptData(key.handle, b));
        QCOMPARE(a, QByteArray("same text"));
        QCOMPARE(b, QByteArray("same text"));
    }

    void tagIsNotChecked() {
        TScopedKey key(NistKey);
        // An all-zero tag in place of TagBytes still opens, so decryptData does not compare the
        // first four bytes.
        QByteArray data = envelopeOf(hex("00000000"), NistIv, NistCipher + NistPaddingBlock);
        QVERIFY(TMyEncryption::decryptData(key.handle, data));
        QCOMPARE(data, NistPlain);
    }

    void encryptFailureLeavesDataUnchanged_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("handle 0") << "zero";
        QTest::newRow("removed handle") << "removed";
        QTest::newRow("key not 32 bytes") << "shortkey";
    }
    void encryptFailureLeavesDataUnchanged() {
        QFETCH(QString, which);
        // Handle 0 is never handed out (registryHandles asserts this), so in the zero row it names
        // no key.
        unsigned int handle = 0;
        if (which == "removed") {
            handle = TMyEncryption::addOpenSSLKey(NistKey);
            QVERIFY(TMyEncryption::removeOpenSSLKey(handle));
        }
        // Registered in every row so it is removed at scope end either way; only the shortkey row
        // uses it, and its 16-byte key makes sealing fail.
        TScopedKey shortKey(NistKey.left(16));
        if (which == "shortkey")
            handle = shortKey.handle;

        QByteArray data = "plain text";
        QVERIFY(!TMyEncryption::encryptData(handle, data));
        // A failed seal must leave the plain text as it was.
        QCOMPARE(data, QByteArray("plain text"));
    }

    void decryptFailureLeavesDataUnchanged_data() {
        // All fixtures are fixed bytes, so the padding check fails the same way every run.
        const QByteArray good = envelopeOf(TagBytes, NistIv, NistCipher + NistPaddingBlock);
        QByteArray damagedLast = good;
        // Flipping the low bit of the last cipher byte garbles the whole last decrypted block,
        // padding bytes included.
        damagedLast[damagedLast.size() - 1] = char(damagedLast.at(damagedLast.size() - 1) ^ 0x01);

        QTest::addColumn<QString>("keyKind");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("handle 0") << "zero" << good;
        QTest::newRow("removed handle") << "removed" << good;
        QTest::newRow("wrong key") << "wrong" << good;
        QTest::newRow("empty") << "right" << QByteArray();
        // These rows are 4, 12 and 20 bytes and never reach a cipher byte; the row after them is
        // 99 bytes, leaving 79 cipher bytes, not a multiple of 16.
        QTest::newRow("tag only") << "right" << TagBytes;
        QTest::newRow("tag and part of the IV") << "right" << TagBytes + NistIv.left(8);
        QTest::newRow("tag and IV, no cipher") << "right" << TagBytes + NistIv;
        QTest::newRow("cipher not whole blocks") << "right" << good.left(good.size() - 1);
        QTest::newRow("damaged padding") << "right" << damagedLast;
    }
    void decryptFailureLeavesDataUnchanged() {
        QFETCH(QString, keyKind);
        QFETCH(QByteArray, data);
        TScopedKey right(NistKey);
        // A different 32-byte key decrypts to garbage whose padding check fails for these fixed
        // bytes.
        TScopedKey wrong(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
        unsigned int handle = 0;
        if (keyKind == "right")
            handle = right.handle;
        else if (keyKind == "wrong")
            handle = wrong.handle;
        else if (keyKind == "removed") {
            // Registered and removed at once, so the handle is one the registry no longer knows.
            handle = TMyEncryption::addOpenSSLKey(NistKey);
            TMyEncryption::removeOpenSSLKey(handle);
        }
        const QByteArray before = data;
        // Each failure mode, from a bad handle to damaged padding, must return false and leave the
        // input byte for byte as it was.
        QVERIFY(!TMyEncryption::decryptData(handle, data));
        QCOMPARE(data, before);
    }

    void stringVariantsRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one letter") << QStringLiteral("A");
        QTest::newRow("non-latin") << QStringLiteral("Grüße, Ωμέγα");
        QTest::newRow("surrogate pair") << QString::fromUtf8("key \xF0\x9F\x94\x91");
        QTest::newRow("eight characters, one full block") << QStringLiteral("12345678");
        QTest::newRow("long") << QString(3000, QLatin1Char('p'));
    }
    void stringVariantsRoundTrip() {
        QFETCH(QString, text);
        TScopedKey key(NistKey);
        QByteArray envelope;
        // The string variant writes a fresh envelope to a separate output instead of working in
        // place.
        QVERIFY(TMyEncryption::encryptStrUtf16(key.handle, text, envelope));

        QByteArray plain;
        QVERIFY(TMyEncryption::aesDecryptData(NistKey, envelope.mid(4, 16), envelope.mid(20), plain));
        // The sealed plain text is the string's UTF-16 code units, two bytes each: the
        // surrogate-pair row has 6 units and 12 bytes, and "12345678" fills exactly one 16-byte
        // block.
        QCOMPARE(plain.size(), text.size() * 2);

        const QByteArray envelopeCopy = envelope;
        QString back = "stale";
        // Opening must give back the original text and leave the envelope unchanged, since the
        // result goes to a separate string.
        QVERIFY(TMyEncryption::decryptStrUtf16(key.handle, envelope, back));
        QCOMPARE(back, text);
        QCOMPARE(envelope, envelopeCopy);
    }

    void utf16BytesAreLittleEndian() {
        TScopedKey key(NistKey);
        QByteArray envelope;
        QVERIFY(TMyEncryption::encryptStrUtf16(key.handle, QStringLiteral("A\u00e9"), envelope));
        QByteArray plain;
        QVERIFY(TMyEncryption::aesDecryptData(NistKey, envelope.mid(4, 16), envelope.mid(20), plain));
        // U+0041 and U+00E9 are stored low byte first, as 41 00 and then e9 00.
        QCOMPARE(plain, hex("4100e900"));
    }

    void stringVariantsFailToEmpty() {
        TScopedKey key(NistKey);
        QByteArray out = "stale";
        // A failed seal with handle 0 clears the output instead of leaving "stale".
        QVERIFY(!TMyEncryption::encryptStrUtf16(0, QStringLiteral("secret"), out));
        QVERIFY(out.isEmpty());

        // An empty text makes a 20-byte envelope that cannot be opened again.
        QVERIFY(TMyEncryption::encryptStrUtf16(key.handle, QString(), out));
        // An empty string gives 0 plain bytes, so the envelope is just the tag and IV: 4 + 16 =
        // 20.
        QCOMPARE(out.size(), 20);
        QString text = "stale";
        // Like decryptData, the string variant refuses an envelope with no cipher, and it clears
        // the text on failure.
        QVERIFY(!TMyEncryption::decryptStrUtf16(key.handle, out, text));
        QVERIFY(text.isEmpty());

        QVERIFY(TMyEncryption::encryptStrUtf16(key.handle, QStringLiteral("secret"), out));
        text = "stale";
        // Opening with handle 0 fails and clears the text too.
        QVERIFY(!TMyEncryption::decryptStrUtf16(0, out, text));
        QVERIFY(text.isEmpty());
    }

    void registryHandles() {
        QSet<unsigned int> handles;
        for (int round = 0; round < 2; ++round) {
            // Each new handle must be non-zero and differ from every handle still live; removed
            // ones leave the set, so a freed handle may be handed out again.
            for (int i = 0; i < 2000; ++i) {
                const unsigned int h = TMyEncryption::addOpenSSLKey(QByteArray::number(i));
                QVERIFY(h != 0);
                QVERIFY(!handles.contains(h));
                handles.insert(h);
            }
            // Forget half of them; the next round must not hand out a handle still in use.
            int n = 0;
            for (auto it = handles.begin(); it != handles.end();) {
                // Every second handle in set order is removed: the first removal succeeds and a
                // second removal of the same handle returns false. Round one keeps 1000 of 2000,
                // round two keeps 1500 of 3000.
                if (n++ % 2 == 0) {
                    QVERIFY(TMyEncryption::removeOpenSSLKey(*it));
                    QVERIFY(!TMyEncryption::removeOpenSSLKey(*it));
                    it = handles.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Every handle still live must be removable, leaving the registry as it began.
        for (unsigned int h : handles)
            QVERIFY(TMyEncryption::removeOpenSSLKey(h));

        // The registry keeps its own copy; an unknown handle leaves the output alone.
        QByteArray key = NistKey;
        const unsigned int h = TMyEncryption::addOpenSSLKey(key);
        // Changing the caller's array after registration does not change what getOpenSSLKey
        // returns.
        key[0] = 'x';
        QByteArray got;
        QVERIFY(TMyEncryption::getOpenSSLKey(h, got));
        QCOMPARE(got, NistKey);
        QVERIFY(TMyEncryption::removeOpenSSLKey(h));
        got = "untouched";
        // A removed handle and handle 0 both return false without writing the output.
        QVERIFY(!TMyEncryption::getOpenSSLKey(h, got));
        QVERIFY(!TMyEncryption::getOpenSSLKey(0, got));
        QCOMPARE(got, QByteArray("untouched"));
    }

    void storeKeySetting_data() {
        // The fallback is the base64-decoded built-in key; every row that is not a valid 32-byte
        // key must yield it.
        const QByteArray builtIn = QByteArray::fromBase64(GlobalConst::SimpleCryptKey.toLatin1());
        const QByteArray own = pattern(32);
        const QString ownText = QString::fromLatin1(own.toBase64());

        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << QString() << builtIn;
        QTest::newRow("valid") << ownText << own;
        // Leading and trailing white space is trimmed before decoding.
        QTest::newRow("valid with white space") << " " + ownText + "\n" << own;
        QTest::newRow("31 bytes") << QString::fromLatin1(own.left(31).toBase64()) << builtIn;
        QTest::newRow("33 bytes") << QString::fromLatin1((own + "x").toBase64()) << builtIn;
        // A '!' inside the text makes the whole value rejected rather than skipped over.
        QTest::newRow("stray characters") << ownText.left(10) + "!" + ownText.mid(10) << builtIn;
        // 32 bytes encode to 44 base64 characters ending in one '='; the first 43 drop that '='
        // and are refused.
        QTest::newRow("padding missing") << ownText.left(43) << builtIn;
        QTest::newRow("not base64 at all") << QStringLiteral("correct horse battery staple") << builtIn;
    }
    void storeKeySetting() {
        QFETCH(QString, setting);
        QFETCH(QByteArray, expected);
        QCOMPARE(TMyEncryption::storeKeyFromSetting(setting), expected);
    }

    void storeKeyHandleUsesSetting() {
        // The store key handle is registered once: it is non-zero, a second initSimpleEncryption
        // keeps it, and its key is whatever storeKeyFromSetting makes of KVZ_STORE_KEY in this
        // process.
        const unsigned int h = TMyEncryption::simpleEncKeyHandle();
        QVERIFY(h != 0);
        TMyEncryption::initSimpleEncryption(); // a second registration changes nothing
        QCOMPARE(TMyEncryption::simpleEncKeyHandle(), h);
        QByteArray key;
        QVERIFY(TMyEncryption::getOpenSSLKey(h, key));
        QCOMPARE(key, TMyEncryption::storeKeyFromSetting(qEnvironmentVariable("KVZ_STORE_KEY")));
    }

    // Runs in a child process (see storeKeyFromEnvironment): writes an envelope of a fixed
    // text under the store key to the file the parent names.
    void childWritesStoreKeyEnvelope() {
        const QString path = qEnvironmentVariable(ChildOutputVar);
        // In an ordinary run the variable is unset, so the slot is skipped rather than failing.
        if (path.isEmpty())
            QSKIP("only run as a child of storeKeyFromEnvironment");
        QByteArray data = "stored password";
        // The envelope is sealed with the store key this child took from the KVZ_STORE_KEY the
        // parent gave it.
        QVERIFY(TMyEncryption::encryptData(TMyEncryption::simpleEncKeyHandle(), data));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), qint64(data.size()));
    }

    void storeKeyFromEnvironment_data() {
        const QByteArray builtIn = QByteArray::fromBase64(GlobalConst::SimpleCryptKey.toLatin1());
        const QByteArray own = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("expectedKey");
        QTest::newRow("unset") << QString() << false << builtIn;
        QTest::newRow("valid") << QString::fromLatin1(own.toBase64()) << true << own;
        // "too-short" cannot be a 32-byte base64 key, so the child must fall back to the built-in
        // key.
        QTest::newRow("invalid") << QStringLiteral("too-short") << true << builtIn;
    }
    void storeKeyFromEnvironment() {
        QFETCH(QString, value);
        QFETCH(bool, set);
        QFETCH(QByteArray, expectedKey);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("envelope");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The inherited variable is removed first, so the unset row really runs without it.
        env.remove("KVZ_STORE_KEY");
        if (set)
            env.insert("KVZ_STORE_KEY", value);
        env.insert(ChildOutputVar, out);
        QProcess child;
        child.setProcessEnvironment(env);
        // The test binary runs itself with only the child slot selected, so the store key is
        // chosen afresh under this environment; the child has up to 60 s to exit with code 0.
        child.start(QCoreApplication::applicationFilePath(), {"childWritesStoreKeyEnvelope"});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // The warning about a bad setting never repeats the setting's value.
        if (set)
            QVERIFY(!child.readAllStandardError().contains(value.toUtf8()));

        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray envelope = file.readAll();
        QByteArray plain;
        // Opening with the expected key through the raw run shows which key the child used:
        // another key would fail the padding check or give other text.
        QVERIFY(TMyEncryption::aesDecryptData(expectedKey, envelope.mid(4, 16), envelope.mid(20), plain));
        QCOMPARE(plain, QByteArray("stored password"));
    }

    // Each key keeps its cipher contexts for the next message, which only sets its own IV. A
    // stream of messages through them, some of them tampered with, must open and seal exactly as
    // a context made afresh for each does (the raw runs), on one thread and on two at once; a
    // failed message must leave nothing behind for the next; and removing the key frees them.
    void reusedContextsMatchFreshOnes_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads at once") << 2;
    }
    void reusedContextsMatchFreshOnes() {
        QFETCH(int, threads);
        // Counted before the key is added, so the difference measures only this key's contexts.
        const int contextsBefore = TMyEncryption::cipherContextCount();
        const unsigned int handle = TMyEncryption::addOpenSSLKey(NistKey);
        std::atomic<int> failures{0};
        // Each thread gets its own seed (17, 18), so the streams differ yet repeat between runs;
        // failures go to an atomic counter that the test thread checks after every thread has
        // ended.
        const auto stream = [&failures, handle](int seed) {
            QRandomGenerator rng{quint32(seed)};
            const auto fail = [&failures] { ++failures; };
            for (int i = 0; i < 300; ++i) {
                // bounded(3000) gives 0 to 2999, so plain texts are 1 to 3000 bytes.
                QByteArray plain(1 + int(rng.bounded(3000)), '\0');
                for (char &c : plain)
                    c = char(rng.bounded(256));
                QByteArray iv(16, '\0');
                for (char &c : iv)
                    c = char(rng.bounded(256));
                QByteArray cipher;
                if (!TMyEncryption::aesEncryptData(NistKey, iv, plain, cipher))
                    fail();
                QByteArray envelope = TagBytes + iv + cipher;
                const int kind = i % 3; // 0 intact, 1 last byte damaged, 2 one byte short
                // A damaged last byte garbles the final block's padding; a chopped byte leaves the
                // cipher one byte short of whole blocks.
                if (kind == 1)
                    envelope[envelope.size() - 1] = char(envelope.at(envelope.size() - 1) ^ 0x5a);
                else if (kind == 2)
                    envelope.chop(1);
                QByteArray fresh;
                // The raw run with a fresh context is the reference: the kept context must agree
                // on success or failure, give the same plain text, and on failure leave the
                // envelope untouched.
                const bool freshOpens =
                    TMyEncryption::aesDecryptData(NistKey, envelope.mid(4, 16), envelope.mid(20), fresh);
                QByteArray reused = envelope;
                const bool reusedOpens = TMyEncryption::decryptData(handle, reused);
                if (reusedOpens != freshOpens || (reusedOpens ? reused != fresh : reused != envelope))
                    fail();
                // Intact messages must also open to the original text.
                if (kind == 0 && (!reusedOpens || reused != plain))
                    fail();
                // Sealing through the kept context gives the raw run's cipher under its own IV.
                QByteArray sealed = plain;
                QByteArray expected;
                if (!TMyEncryption::encryptData(handle, sealed) ||
                    !TMyEncryption::aesEncryptData(NistKey, sealed.mid(4, 16), plain, expected) ||
                    sealed.mid(20) != expected)
                    fail();
            }
        };
        QVector<QThread *> running;
        for (int t = 0; t < threads; ++t) {
            // QThread::create binds the seed 17 + t into each thread's call.
            running.append(QThread::create(stream, 17 + t));
            running.last()->start();
        }
        for (QThread *t : running) {
            QVERIFY(t->wait(120000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        // Reused, not made per message: at most one per thread and direction.
        const int kept = TMyEncryption::cipherContextCount() - contextsBefore;
        // With one thread the count must be exactly 2; with two it may be 2 to 4.
        QVERIFY2(kept >= 2 && kept <= 2 * threads, qPrintable(QString::number(kept)));
        QVERIFY(TMyEncryption::removeOpenSSLKey(handle));
        // Removing the key must free all its kept contexts, bringing the count back to where it
        // began.
        QCOMPARE(TMyEncryption::cipherContextCount(), contextsBefore);
    }

    // The padding of an opened envelope is checked as the library checks it: the last byte gives
    // its length (1 to 16), and that many bytes must all hold it. Each case is opened twice, so
    // the second run goes through the context the first one left behind.
    void paddingIsCheckedAsTheLibraryDoes_data() {
        QTest::addColumn<QByteArray>("lastBlock");
        QTest::addColumn<int>("plainInLastBlock"); // -1: the envelope must not open
        QTest::newRow("one byte of padding") << hex("00112233445566778899aabbccddee01") << 15;
        QTest::newRow("four bytes") << hex("00112233445566778899aabb04040404") << 12;
        QTest::newRow("a whole block") << hex("10101010101010101010101010101010") << 0;
        QTest::newRow("length 0") << hex("00112233445566778899aabbccddee00") << -1;
        QTest::newRow("length 17") << hex("11111111111111111111111111111111") << -1;
        QTest::newRow("length 255") << hex("00112233445566778899aabbccddeeff") << -1;
        QTest::newRow("first padding byte wrong") << hex("00112233445566778899aabb05040404") << -1;
        QTest::newRow("middle padding byte wrong") << hex("00112233445566778899aabb04040304") << -1;
        QTest::newRow("whole block, first byte wrong") << hex("00101010101010101010101010101010") << -1;
    }
    void paddingIsCheckedAsTheLibraryDoes() {
        QFETCH(QByteArray, lastBlock);
        QFETCH(int, plainInLastBlock);
        TScopedKey key(NistKey);
        // Two blocks of filler come before the chosen block, so the cipher is 48 bytes and the
        // padding sits only in its third block.
        const QByteArray firstBlocks = pattern(32);
        const QByteArray cipher = cbcWithoutPadding(NistKey, NistIv, firstBlocks + lastBlock);
        QCOMPARE(cipher.size(), 48);
        QByteArray library;
        // The raw run is the reference: the table's expectation must agree with it before the
        // kept-context path is compared.
        const bool libraryOpens = TMyEncryption::aesDecryptData(NistKey, NistIv, cipher, library);
        QCOMPARE(libraryOpens, plainInLastBlock >= 0);
        // The second run reuses the context the first left, so a failed open must leave no state
        // that changes the next result.
        for (int run = 0; run < 2; ++run) {
            const QByteArray envelope = TagBytes + NistIv + cipher;
            QByteArray data = envelope;
            QCOMPARE(TMyEncryption::decryptData(key.handle, data), libraryOpens);
            if (libraryOpens) {
                // For example, four bytes of padding leave 12 plain bytes in the last block: 32 +
                // 12 = 44 bytes in all.
                QCOMPARE(data, firstBlocks + lastBlock.left(plainInLastBlock));
                QCOMPARE(data, library);
            } else {
                // A refused envelope stays unchanged.
                QCOMPARE(data, envelope);
            }
        }
    }

    // A key removed while other threads run with it: their runs end cleanly (a run already under
    // way may still finish), later ones fail, and every context of the key is freed at the end.
    void removingKeyInUseFreesItsContexts() {
        const int contextsBefore = TMyEncryption::cipherContextCount();
        const unsigned int handle = TMyEncryption::addOpenSSLKey(NistKey);
        std::atomic<bool> removed{false};
        std::atomic<int> failures{0};
        std::atomic<int> runs{0};
        QVector<QThread *> running;
        for (int t = 0; t < 2; ++t) {
            // The threads are waited for below before these captured locals go out of scope.
            running.append(QThread::create([&] {
                const QByteArray plain = pattern(500);
                for (int i = 0; i < 100000; ++i) {
                    // Read before the run: if removal was already seen, the key was gone before
                    // sealing began, so a successful seal counts as a failure; runs that began
                    // earlier may succeed or fail.
                    const bool wasRemoved = removed;
                    QByteArray data = plain;
                    const bool sealed = TMyEncryption::encryptData(handle, data);
                    const bool opened = sealed && TMyEncryption::decryptData(handle, data);
                    ++runs;
                    if (wasRemoved) {
                        if (sealed)
                            ++failures;
                        return;
                    }
                    // Before removal, an open that succeeds must give back the text; a failed one
                    // is allowed, since removal may land in the middle of a run.
                    if (opened && data != plain)
                        ++failures;
                }
            }));
            running.last()->start();
        }
        // Waits up to 60 s until the two threads have done 50 runs between them, so the key is
        // removed while they are busy.
        QTRY_VERIFY_WITH_TIMEOUT(runs >= 50, 60000);
        QVERIFY(TMyEncryption::removeOpenSSLKey(handle));
        // Set only after removeOpenSSLKey has returned, so any run that sees it starts after the
        // key is gone.
        removed = true;
        for (QThread *t : running) {
            QVERIFY(t->wait(120000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        // The contexts kept by both threads for the removed key must all be freed.
        QCOMPARE(TMyEncryption::cipherContextCount(), contextsBefore);
    }

    // Cipher runs of several threads go side by side (no lock around them), each with its own
    // buffers, while keys come and go in the registry.
    void concurrentUseIsSafe() {
        TScopedKey key(NistKey);
        std::atomic<int> failures{0};
        QVector<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            // Sizes differ per thread and iteration, from 100 up to 100 + 3*37 + 199 = 410 bytes.
            threads.append(QThread::create([&failures, &key, t] {
                for (int i = 0; i < 200; ++i) {
                    const QByteArray plain = pattern(100 + t * 37 + i);
                    QByteArray data = plain;
                    // A temporary key added and removed in each round keeps the registry changing
                    // while the shared key is in use; each removal must succeed.
                    const unsigned int temp = TMyEncryption::addOpenSSLKey(NistKey);
                    if (!TMyEncryption::encryptData(key.handle, data) ||
                        !TMyEncryption::decryptData(key.handle, data) || data != plain ||
                        !TMyEncryption::removeOpenSSLKey(temp))
                        ++failures;
                }
            }));
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
    }
};

// Runs without a GUI application; applicationFilePath then lets storeKeyFromEnvironment relaunch
// this same binary.
QTEST_GUILESS_MAIN(TestMyEncryption)
#include "tst_myencryption.moc"
