#pragma once

#include <QByteArray>
#include <QString>

// The one place where the program encrypts and decrypts. Callers register a key once
// and then name it by a 32-bit handle; 0 means "no key" everywhere and is never handed
// out. Every encrypted value has one envelope:
//   offset 0: int32 70250, little-endian (format tag; not checked on reading)
//   offset 4: 16 random IV bytes, new for every envelope
//   offset 20: AES-256-CBC cipher text with PKCS#7 padding (none for an empty plaintext)
// There is no authentication tag: a wrong key is only caught by the padding check.
//
// All members are static and may be called from any thread. One process-wide recursive
// lock guards the key registry and is held only to look a key up and to take or give back a
// cipher context. Each registered key keeps the contexts set up with it (its key schedule
// made once) for reuse, and a run has one to itself, so runs of different threads go side by
// side and a message only brings its own IV; removing the key frees them. The envelope
// operations seal and open into a buffer each thread keeps and reuses. Nothing here throws
// or logs.
class TMyEncryption {
public:
    // Registers a copy of key under a new random non-zero handle. Any length is
    // accepted; only 32-byte keys encrypt.
    static unsigned int addOpenSSLKey(const QByteArray &key);
    // Copies the key of handle into key; false (key untouched) for 0 or an unknown handle.
    static bool getOpenSSLKey(unsigned int handle, QByteArray &key);
    // Forgets the key and frees the cipher contexts kept for it (one still in a run goes when
    // that run ends); true when a key was removed.
    static bool removeOpenSSLKey(unsigned int handle);
    // Cipher contexts alive in the process: kept for registered keys, or in a run. For tests.
    static int cipherContextCount();

    // Replaces data by its envelope. On failure returns false with data unchanged.
    static bool encryptData(unsigned int handle, QByteArray &data);
    // Replaces an envelope by its plaintext. On failure returns false with data unchanged.
    // An envelope needs at least one cipher byte (at least 21 bytes in all).
    static bool decryptData(unsigned int handle, QByteArray &data);

    // out := the envelope of text's UTF-16LE code units (no byte-order mark); empty on failure.
    static bool encryptStrUtf16(unsigned int handle, const QString &text, QByteArray &out);
    // text := the decrypted UTF-16LE text (two bytes per character); empty on failure.
    // The envelope is not changed.
    static bool decryptStrUtf16(unsigned int handle, const QByteArray &envelope, QString &text);

    // Raw AES-256-CBC runs with PKCS#7 padding. out is emptied first; a key other than
    // 32 bytes or an IV other than 16 bytes fails; an empty in gives an empty out and true.
    // On failure out may hold a partial result, which callers discard.
    static bool aesEncryptData(const QByteArray &key, const QByteArray &iv, const QByteArray &in,
                               QByteArray &out);
    static bool aesDecryptData(const QByteArray &key, const QByteArray &iv, const QByteArray &in,
                               QByteArray &out);

    // Registers the key for passwords at rest (once per process; later calls do nothing).
    // The key is a setting: the environment variable KVZ_STORE_KEY (base64 of 32 bytes)
    // when set and valid, otherwise GlobalConst::SimpleCryptKey.
    static void initSimpleEncryption();
    // Handle of the key for passwords at rest; registers it on first use.
    static unsigned int simpleEncKeyHandle();
    // The key bytes that a KVZ_STORE_KEY value selects: its 32 decoded bytes when it is
    // canonical base64 of exactly 32 bytes (surrounding white space ignored), otherwise
    // the built-in default. Used by initSimpleEncryption; public for tests.
    static QByteArray storeKeyFromSetting(const QString &setting);

    static constexpr qint32 EnvelopeTag = 70250;
    static constexpr int IvSize = 16;
    static constexpr int KeySize = 32;

private:
    TMyEncryption() = delete;
};
