// labels: unit
// The login dialogue on plain messages: what the viewer answers to each host message,
// which state it ends in, and when it refuses to go on.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "remote/login/myviewerauth.h"

#include <QtTest>

#include <memory>

namespace {

// Tests the viewer's login object by feeding it hand-made host messages, then checking what it
// sends back, which state it ends in and whether it lets the exchange go on. TAuthFixture gives
// every object the same manager and connection, with credentials already set and the channel
// already open. feed turns a code and its parameters into a TMyMessage for processPeerMessage, and
// TOutput takes and frees whatever the object queued for the host. Tests in UI mode also act as
// the window: they read the window queue with readMsgUI and answer with beginAuth,
// trustHostCertificate and sendMsgUI.
const QByteArray CertA = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
// CertB differs from CertA only in its body, so pinning one and presenting the other always counts
// as a changed certificate.
const QByteArray CertB = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";

// A connection manager with one connection, handed to every authentication object.
struct TAuthFixture {
    TConnectionManager manager;
    // The connection is created with new and passed to the manager by addConnection. The fixture
    // itself never deletes it.
    TConnection *connection = new TConnection;

    TAuthFixture() {
        connection->fCaption = QStringLiteral("host");
        manager.addConnection(*connection);
    }
    ~TAuthFixture() {
        // A key the viewer accepted is registered with TMyEncryption, and its handle is kept on
        // the connection. Removing it here stops one test's key from outliving the test. A handle
        // of zero means no key was registered.
        if (connection->fSessionKeyHandle)
            TMyEncryption::removeOpenSSLKey(connection->fSessionKeyHandle);
    }
    // Each call builds a new object over the same connection, so two objects made in one test
    // share connection fields such as the pinned certificate and the stored password. hostCert is
    // the certificate the host presents; it defaults to CertA.
    std::unique_ptr<TMyViewerAuthQt> auth(bool uiMode, const QByteArray &hostCert = CertA) {
        auto a = std::make_unique<TMyViewerAuthQt>(manager, connection->fRuntimeId, uiMode);
        a->setHostCertificate(hostCert);
        TMyViewerAuthCredentials credentials;
        credentials.fPassword = QStringLiteral("single-secret");
        credentials.fMyUserName = QStringLiteral("alice");
        credentials.fMyUserPassword = QStringLiteral("user-secret");
        // fPassword goes with the single-password method 1, while fMyUserName and fMyUserPassword
        // go with the user-name method 2, as sendsCredentialsOfChosenMethod checks.
        a->setAuthCredentials(credentials);
        // Skips the channel opening, so every test starts at the point where host messages arrive.
        a->fState = TMyViewerAuth::StateChannelOpen;
        return a;
    }
};

// Fills only the message fields the viewer reads. It returns processPeerMessage's verdict: true
// while the exchange goes on, false once it has ended.
bool feed(TMyViewerAuth &auth, int code, qint32 int32Param = 0, const QByteArray &data = QByteArray(),
          qint64 intParam = 0) {
    TMyMessage message;
    message.fCode = code;
    message.fInt32Param = int32Param;
    message.fIntParam = intParam;
    message.fData = data;
    return auth.processPeerMessage(message);
}

// The viewer's queued messages, owned by the caller.
struct TOutput {
    QList<TMyMessage *> messages;
    // Taking the messages empties the object's output queue, so a second TOutput on the same
    // object sees only messages queued after the first; exchangesVersions depends on this.
    explicit TOutput(TMyViewerAuth &auth) : messages(auth.takeOutputMessages()) {}
    // The messages are deleted here. Tests that drop a single message delete value(0) themselves;
    // value returns null on an empty list, and deleting null is harmless.
    ~TOutput() { qDeleteAll(messages); }
    QList<int> codes() const {
        QList<int> result;
        for (TMyMessage *m : messages)
            result.append(m->fCode);
        return result;
    }
};

// The host's version message (8): version 70181, beta 3, text "7.0.181", and its MAC.
void makeHostVersionMessage(TMyMessage &m) {
    TVersion host;
    host.fVersion = 70181;
    host.fBetaVersion = 3;
    host.fTextVersion = QStringLiteral("7.0.181");
    m.fCode = 8;
    m.fStringParam = QStringLiteral("00-11-22-33-44-55");
    // On failure, QVERIFY only returns from this helper. The calling test is marked failed but
    // keeps running with an incomplete message.
    QVERIFY(host.serialize(m.fData));
}

// The bytes count up from 0x40, so a 31-byte key is exactly the first 31 bytes of the 32-byte key.
// logsNoSecrets searches the log for that 31-byte text.
QByteArray keyBytes(int length) {
    QByteArray key;
    for (int i = 0; i < length; ++i)
        key.append(char(0x40 + i));
    return key;
}

} // namespace

class TestViewerAuth : public QObject {
    Q_OBJECT

private slots:
    // A credentials record must survive serialize and tryUnSerialize field by field.
    // fNeedMyUserName is never set, so its default of false has to come back as well.
    void credentialsRecordRoundTrip() {
        TMyViewerAuthCredentials a;
        a.fNeedLogon = true;
        a.fAllowInteract = true;
        a.fPassword = QStringLiteral("p");
        a.fMyUserName = QStringLiteral("u");
        a.fUid = QStringLiteral("{w}");
        a.fNextAction = 110;
        QByteArray bytes;
        QVERIFY(a.serialize(bytes));
        QVERIFY(bytes.contains("<my_viewer_auth_credentials"));
        TMyViewerAuthCredentials b;
        QVERIFY(b.tryUnSerialize(bytes));
        QCOMPARE(b.fNeedLogon, true);
        QCOMPARE(b.fAllowInteract, true);
        QCOMPARE(b.fNeedMyUserName, false);
        QCOMPARE(b.fPassword, QStringLiteral("p"));
        QCOMPARE(b.fMyUserName, QStringLiteral("u"));
        QCOMPARE(b.fUid, QStringLiteral("{w}"));
        QCOMPARE(b.fNextAction, 110);
    }

    // The offered methods form a bit set, read from the row names: 1 password, 2 user name, 4 OS
    // check, 8 custom server. With no preference, user name beats password, and 4 or 8 alone give
    // 0, so 15 gives 2. A preference p from 1 to 4 picks bit 1<<(p-1) only if it is offered: p=3
    // with 7 gives 4, p=3 with 3 gives 0. Any other preference, such as 5 or -1, gives 0.
    void choosesMethod_data() {
        QTest::addColumn<int>("preference");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("chosen");
        QTest::newRow("both, no preference: user name") << 0 << 3 << 2;
        QTest::newRow("password only") << 0 << 1 << 1;
        QTest::newRow("os check alone") << 0 << 4 << 0;
        QTest::newRow("custom server alone") << 0 << 8 << 0;
        QTest::newRow("nothing offered") << 0 << 0 << 0;
        QTest::newRow("all bits, no preference") << 0 << 15 << 2;
        QTest::newRow("prefers os check, offered 7") << 3 << 7 << 4;
        QTest::newRow("prefers os check, offered 3") << 3 << 3 << 0;
        QTest::newRow("prefers password, offered 3") << 1 << 3 << 1;
        QTest::newRow("prefers user name, offered 1") << 2 << 1 << 0;
        QTest::newRow("prefers custom server, offered 8") << 4 << 8 << 8;
        QTest::newRow("unknown preference") << 5 << 15 << 0;
        QTest::newRow("negative preference") << -1 << 15 << 0;
    }
    void choosesMethod() {
        QFETCH(int, preference);
        QFETCH(int, offered);
        QFETCH(int, chosen);
        TAuthFixture f;
        // The preference is stored on the connection, not on the auth object, and it is set before
        // the object is built.
        f.connection->fPriorityAuthKind = preference;
        auto auth = f.auth(false);
        QCOMPARE(auth->calcAuthKind(offered), chosen);
    }

    // With a runtime id the manager does not hold, or with the base class that has no manager,
    // calcAuthKind returns 0 even when password and user name (3) are offered.
    void choosesNothingForMissingConnection() {
        TAuthFixture f;
        TMyViewerAuthQt auth(f.manager, QStringLiteral("{gone}"), false);
        QCOMPARE(auth.calcAuthKind(3), 0);
        TMyViewerAuth base(f.connection->fRuntimeId, false);
        QCOMPARE(base.calcAuthKind(3), 0);
    }

    // Host message 4 carries an error code in fInt32Param, and each code maps to a state. For
    // 1003, intParam 0 gives 10060 and any other value, including -1, gives 10170. For 1006, a
    // previous state of 10 gives 10080, while 0 or 1 gives 10100. Codes outside 1001 to 1009, such
    // as 1000, 1010 and 0, fall back to 10150.
    void mapsHostErrors_data() {
        QTest::addColumn<int>("hostCode");
        QTest::addColumn<qint64>("intParam");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("state");
        QTest::newRow("1001") << 1001 << qint64(0) << 600 << 10020;
        QTest::newRow("1002") << 1002 << qint64(0) << 600 << 10010;
        QTest::newRow("1003 rejected") << 1003 << qint64(0) << 90 << 10060;
        QTest::newRow("1003 timed out") << 1003 << qint64(5) << 90 << 10170;
        QTest::newRow("1003 negative") << 1003 << qint64(-1) << 90 << 10170;
        QTest::newRow("1004") << 1004 << qint64(0) << 600 << 10050;
        QTest::newRow("1005") << 1005 << qint64(0) << 600 << 10070;
        QTest::newRow("1006 after opening") << 1006 << qint64(0) << 10 << 10080;
        QTest::newRow("1006 while opening") << 1006 << qint64(0) << 1 << 10100;
        QTest::newRow("1006 at start") << 1006 << qint64(0) << 0 << 10100;
        QTest::newRow("1007") << 1007 << qint64(0) << 600 << 10090;
        QTest::newRow("1008") << 1008 << qint64(0) << 600 << 10130;
        QTest::newRow("1009") << 1009 << qint64(0) << 600 << 10140;
        QTest::newRow("1000") << 1000 << qint64(0) << 600 << 10150;
        QTest::newRow("1010") << 1010 << qint64(0) << 600 << 10150;
        QTest::newRow("0") << 0 << qint64(0) << 600 << 10150;
    }
    void mapsHostErrors() {
        QFETCH(int, hostCode);
        QFETCH(qint64, intParam);
        QFETCH(int, before);
        QFETCH(int, state);
        // Through the dispatch, in UI mode so the error does not end the exchange.
        TAuthFixture f;
        auto auth = f.auth(true);
        auth->fState = before;
        // fBusy is set beforehand so the test can show that a host error clears it.
        auth->fBusy = true;
        QVERIFY(feed(*auth, 4, hostCode, QByteArray(), intParam));
        QCOMPARE(auth->fState.load(), state);
        QVERIFY(!auth->fBusy);
    }

    // The window moves the state on only while the login is under way: an end state set on
    // the login's thread (a flood, a deadline) stays, whatever the window still had queued.
    void windowNeverOverwritesAnEndState_data() {
        // In every row, the test counts the call as a change exactly when the state before differs
        // from the state after.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("under way") << int(TMyViewerAuth::StateChannelOpen)
                                   << int(TMyViewerAuth::StateCheckingCertificate);
        QTest::newRow("ended by a flood") << int(TMyViewerAuth::StateUnknownError)
                                          << int(TMyViewerAuth::StateUnknownError);
        QTest::newRow("ended by the host") << int(TMyViewerAuth::StateWrongPassword)
                                           << int(TMyViewerAuth::StateWrongPassword);
    }
    void windowNeverOverwritesAnEndState() {
        QFETCH(int, before);
        QFETCH(int, after);
        TAuthFixture f;
        auto auth = f.auth(true);
        auth->fState = before;
        // advanceState returns true only when it actually moves the state. From an end state it
        // returns false and leaves the state unchanged.
        QCOMPARE(auth->advanceState(TMyViewerAuth::StateCheckingCertificate), before != after);
        QCOMPARE(auth->fState.load(), after);
    }

    // Without a window, error 1002 ends the exchange in 10010. With a window, the exchange goes on
    // and the raw message 4 is passed to the window, which then decides.
    void hostErrorEndsOnlyWithoutWindow() {
        TAuthFixture f;
        auto noUi = f.auth(false);
        QVERIFY(!feed(*noUi, 4, 1002));
        QCOMPARE(noUi->fState.load(), 10010);
        TMyMessage seen;
        QVERIFY(!noUi->readMsgUI(seen)); // nothing is queued for a window that does not exist

        // The second object shares the connection with the first but has its own queues and state.
        auto ui = f.auth(true);
        QVERIFY(feed(*ui, 4, 1002));
        QVERIFY(ui->readMsgUI(seen));
        QCOMPARE(seen.fCode, 4);
        QCOMPARE(seen.fInt32Param, 1002);
    }

    // Offered 1 sends method 1 with the single password and an empty fStringParam2. Offered 3
    // sends method 2 with the user password in fStringParam and the user name in fStringParam2.
    void sendsCredentialsOfChosenMethod_data() {
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("stringParam");
        QTest::addColumn<QString>("stringParam2");
        QTest::newRow("single password") << 1 << 1 << "single-secret"
                                         << "";
        QTest::newRow("user name and password") << 3 << 2 << "user-secret"
                                                << "alice";
    }
    void sendsCredentialsOfChosenMethod() {
        QFETCH(int, offered);
        QFETCH(int, method);
        QFETCH(QString, stringParam);
        QFETCH(QString, stringParam2);
        TAuthFixture f;
        auto auth = f.auth(false);
        // Message 2 carries the offered set in fInt32Param. Without a window, the viewer chooses a
        // method and answers with exactly one message 3 straight away.
        QVERIFY(feed(*auth, 2, offered));
        TOutput out(*auth);
        QCOMPARE(out.codes(), QList<int>{3});
        const TMyMessage &m = *out.messages.first();
        QCOMPARE(m.fInt32Param, method);
        QCOMPARE(m.fStringParam, stringParam);
        QCOMPARE(m.fStringParam2, stringParam2);
        QCOMPARE(m.fStringParam3, QString());
        QCOMPARE(m.fData, QByteArray());
        // After sending, the chosen method is recorded, the state is 600, and fBusy stays set; a
        // later host reply clears it, as mapsHostErrors shows for errors.
        QCOMPARE(auth->fAuthKind.load(), method);
        QCOMPARE(auth->fState.load(), 600);
        QVERIFY(auth->fBusy);
    }

    // The viewer does not carry out methods 4 and 8, and in these rows the exchange ends with
    // nothing sent. When one of them is preferred, the state stays at 600. When one is offered
    // alone with no preference, the state becomes 10160. When nothing is offered, the state ends
    // at 10.
    void methodsNotCarriedOutEndWithoutLogin_data() {
        QTest::addColumn<int>("preference");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("state");
        QTest::newRow("os check preferred") << 3 << 7 << 600;
        QTest::newRow("custom server preferred") << 4 << 8 << 600;
        QTest::newRow("os check offered alone") << 0 << 4 << 10160;
        QTest::newRow("custom server offered alone") << 0 << 8 << 10160;
        QTest::newRow("nothing offered") << 0 << 0 << 10;
    }
    void methodsNotCarriedOutEndWithoutLogin() {
        QFETCH(int, preference);
        QFETCH(int, offered);
        QFETCH(int, state);
        TAuthFixture f;
        f.connection->fPriorityAuthKind = preference;
        auto auth = f.auth(false);
        QVERIFY(!feed(*auth, 2, offered));
        TOutput out(*auth);
        QVERIFY(out.messages.isEmpty());
        QCOMPARE(auth->fState.load(), state);
        QVERIFY(!auth->fSuccess);
    }

    // Messages 14 and 15 each end the exchange, with or without a window.
    void osAndCustomMessagesEndExchange() {
        TAuthFixture f;
        for (bool ui : {false, true}) {
            auto auth = f.auth(ui);
            QVERIFY(!feed(*auth, 14));
            QVERIFY(!feed(*auth, 15));
        }
    }

    // After the password has gone out, message 5 moves the state to 90; this is the state 1003 is
    // mapped from in mapsHostErrors.
    void waitsForRemoteUserAndOtp() {
        TAuthFixture f;
        auto auth = f.auth(false);
        QVERIFY(feed(*auth, 2, 1));
        // Throws away the credentials message so the next check sees only what message 11
        // produces.
        delete auth->takeOutputMessages().value(0);
        QVERIFY(feed(*auth, 5));
        QCOMPARE(auth->fState.load(), 90);
        // Without a window nobody can give a one-time password: nothing is answered, and
        // the exchange goes on until the host ends it.
        QVERIFY(feed(*auth, 11));
        TOutput out(*auth);
        QVERIFY(out.messages.isEmpty());
        QVERIFY(feed(*auth, 99)); // unknown codes are ignored
    }

    // Message 6 is answered with 8, which carries a serialized TVersion whose fVersion is 70250.
    // The host's own 8 is stored on the connection, including the last-version fields,
    // fHostVersion and the MAC from fStringParam, and is answered with 9.
    void exchangesVersions() {
        TAuthFixture f;
        auto auth = f.auth(true);
        QVERIFY(feed(*auth, 6));
        {
            TOutput out(*auth);
            QCOMPARE(out.codes(), QList<int>{8});
            TVersion own;
            QVERIFY(own.tryUnSerialize(out.messages.first()->fData));
            QCOMPARE(own.fVersion, 70250);
        }
        TMyMessage m;
        makeHostVersionMessage(m);
        QVERIFY(auth->processPeerMessage(m));
        QCOMPARE(f.connection->fLastVersion, 70181);
        QCOMPARE(f.connection->fLastBetaVersion, 3);
        QCOMPARE(f.connection->fLastTextVersion, QStringLiteral("7.0.181"));
        QCOMPARE(f.connection->fHostVersion->fVersion, 70181);
        QCOMPARE(f.connection->fMac, QStringLiteral("00-11-22-33-44-55"));
        TOutput out(*auth);
        QCOMPARE(out.codes(), QList<int>{9});
        // Version messages are answered here and never reach the window.
        TMyMessage seen;
        QVERIFY(!auth->readMsgUI(seen));
    }

    // Only a key of exactly 32 bytes is taken. Keys of 31, 33 and 0 bytes are all refused in the
    // same way.
    void takesSessionKeyOf32Bytes_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("savePass");
        QTest::newRow("32 bytes, password not kept") << 32 << false;
        QTest::newRow("32 bytes, password kept") << 32 << true;
        QTest::newRow("31 bytes") << 31 << false;
        QTest::newRow("33 bytes") << 33 << false;
        QTest::newRow("empty") << 0 << false;
    }
    void takesSessionKeyOf32Bytes() {
        QFETCH(int, length);
        QFETCH(bool, savePass);
        TAuthFixture f;
        // fSavePass decides whether the stored password survives a successful key.
        f.connection->fSavePass = savePass;
        f.connection->setPassword(QStringLiteral("stored"));
        auto auth = f.auth(false);
        QVERIFY(feed(*auth, 2, 1));
        delete auth->takeOutputMessages().value(0);

        // Message 10 carries the session key in fData, and nothing else in it is set.
        const bool ok = feed(*auth, 10, 0, keyBytes(length));
        QCOMPARE(ok, length == 32);
        QCOMPARE(bool(auth->fSuccess), length == 32);
        TOutput out(*auth);
        // A refused key returns false and sets no success or handle. It queues nothing, leaves the
        // state at 600 and leaves the stored password alone.
        if (length != 32) {
            QCOMPARE(f.connection->fSessionKeyHandle, 0u);
            QVERIFY(out.messages.isEmpty());
            QCOMPARE(auth->fState.load(), 600);
            QCOMPARE(f.connection->password(), QStringLiteral("stored"));
            return;
        }
        // An accepted key moves the state to 30. It is registered under a nonzero handle that both
        // the connection and sessionKeyHandle report, and the registered bytes equal the bytes
        // sent.
        QCOMPARE(auth->fState.load(), 30);
        const quint32 handle = f.connection->fSessionKeyHandle;
        QVERIFY(handle != 0);
        QCOMPARE(auth->sessionKeyHandle(), handle);
        QByteArray registered;
        QVERIFY(TMyEncryption::getOpenSSLKey(handle, registered));
        QCOMPARE(registered, keyBytes(32));
        // An unkept password is cleared once the key arrives, and a kept password stays.
        QCOMPARE(f.connection->password(), savePass ? QStringLiteral("stored") : QString());

        // The proof: a braced UUID and the same text encrypted under the new key.
        QCOMPARE(out.codes(), QList<int>{7});
        const TMyMessage &proof = *out.messages.first();
        // QUuid::fromString also accepts a UUID without braces, so the opening brace is checked
        // separately.
        QVERIFY(!QUuid::fromString(proof.fStringParam).isNull());
        QVERIFY(proof.fStringParam.startsWith(QLatin1Char('{')));
        QString decrypted;
        QVERIFY(TMyEncryption::decryptStrUtf16(handle, proof.fData, decrypted));
        QCOMPARE(decrypted, proof.fStringParam);
    }

    // What the login keeps (a pinned certificate, the host's version and MAC) is stored with
    // the connection, so its book is marked and the next save writes it; what it does not
    // keep marks nothing.
    void keptLearningMarksTheBook_data() {
        // step selects one scenario and marked says whether the book must end up changed.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("marked");
        QTest::newRow("first certificate pinned") << "first use" << true;
        QTest::newRow("same certificate") << "equal" << false;
        QTest::newRow("changed certificate refused") << "changed" << false;
        QTest::newRow("changed certificate, Yes") << "yes" << true;
        QTest::newRow("changed certificate, No") << "no" << false;
        QTest::newRow("host version and MAC") << "version" << true;
        QTest::newRow("same version and MAC again") << "same version" << false;
        QTest::newRow("unkept password dropped with the key") << "key" << false;
    }
    void keptLearningMarksTheBook() {
        QFETCH(QString, step);
        QFETCH(bool, marked);
        TAuthFixture f;
        const QString book = QStringLiteral("pins");
        // The connection is moved into the book "pins" and the manager is reindexed, so that
        // book's changed mark can be read.
        f.connection->fAbId = book;
        f.manager.reindexObject(*f.connection);
        // Only the first-use step starts with no pinned certificate; every other step pins CertA.
        f.connection->fCertificate = step == "first use" ? QByteArray() : CertA;
        const bool changed = step == "changed" || step == "yes" || step == "no";
        // The Yes and No steps run with a window, because only that path calls
        // checkHostCertificate and trustHostCertificate. All three changed steps present CertB.
        auto auth = f.auth(step == "yes" || step == "no", changed ? CertB : CertA);
        // Building the fixture and the object must not mark the book by itself.
        QVERIFY(!f.manager.isBookChanged(book));

        TMyMessage version;
        makeHostVersionMessage(version);
        if (step == "first use" || step == "equal" || step == "changed") {
            // Without a window, the methods message runs the certificate check. On first use it
            // pins CertA and marks the book; an equal certificate marks nothing; a changed one is
            // refused and leaves the pin.
            feed(*auth, 2, 1);
        } else if (step == "yes" || step == "no") {
            QCOMPARE(auth->checkHostCertificate(), TMyViewerAuth::CertificateCheck::Changed);
            // Yes replaces the pin with CertB and marks the book. No goes on without touching the
            // pin, so CertA stays and nothing is marked.
            auth->trustHostCertificate(step == "yes");
        } else if (step == "version" || step == "same version") {
            // With the same MAC and version already stored, receiving them again changes nothing
            // and marks nothing.
            if (step == "same version") {
                f.connection->fMac = version.fStringParam;
                f.connection->fLastVersion = 70181;
                f.connection->fLastBetaVersion = 3;
                f.connection->fLastTextVersion = QStringLiteral("7.0.181");
            }
            QVERIFY(auth->processPeerMessage(version));
            QCOMPARE(f.connection->lastVersion().version, 70181);
            QCOMPARE(f.connection->mac(), version.fStringParam);
        } else {
            // fSavePass is left at its default here. Clearing this typed password when the key is
            // taken must not mark the book.
            f.connection->setPassword(QStringLiteral("typed, not kept"));
            QVERIFY(feed(*auth, 2, 1));
            QVERIFY(feed(*auth, 10, 0, keyBytes(32)));
            QVERIFY(f.connection->password().isEmpty());
        }
        QCOMPARE(f.manager.isBookChanged(book), marked);
        QCOMPARE(f.connection->certificate(), step == "yes" ? CertB : CertA);
        // Frees whatever the steps queued; it is declared last, so it runs after all checks.
        TOutput discarded(*auth);
    }

    // A presented certificate is pinned on first use and accepted when equal. A changed
    // certificate, or none presented at all, stops the exchange before credentials with state
    // 10030 and leaves the cache as it was.
    void checksCertificateBeforeCredentials_data() {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<QByteArray>("presented");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<QByteArray>("cachedAfter");
        QTest::newRow("first use") << QByteArray() << CertA << true << CertA;
        QTest::newRow("equal") << CertA << CertA << true << CertA;
        QTest::newRow("changed") << CertA << CertB << false << CertA;
        QTest::newRow("none presented, cache empty") << QByteArray() << QByteArray() << false << QByteArray();
        QTest::newRow("none presented, cache set") << CertA << QByteArray() << false << CertA;
    }
    void checksCertificateBeforeCredentials() {
        QFETCH(QByteArray, cached);
        QFETCH(QByteArray, presented);
        QFETCH(bool, goesOn);
        QFETCH(QByteArray, cachedAfter);
        TAuthFixture f;
        f.connection->fCertificate = cached;
        auto auth = f.auth(false, presented);
        QCOMPARE(feed(*auth, 2, 1), goesOn);
        TOutput out(*auth);
        QCOMPARE(out.codes(), goesOn ? QList<int>{3} : QList<int>{});
        QCOMPARE(auth->fState.load(), goesOn ? 600 : 10030);
        QCOMPARE(f.connection->fCertificate, cachedAfter);
        // hostCertificateTrusted agrees with whether the exchange went on.
        QCOMPARE(auth->hostCertificateTrusted(), goesOn);
    }

    void refusesKeyBeforeCertificateCheck() {
        TAuthFixture f;
        // No UI: a key before the offered methods is no login.
        auto noUi = f.auth(false);
        // The key is refused outright: no success, no registered key, no state 30 and no output.
        QVERIFY(!feed(*noUi, 10, 0, keyBytes(32)));
        QVERIFY(!noUi->fSuccess);
        QCOMPARE(f.connection->fSessionKeyHandle, 0u);
        QVERIFY(noUi->fState.load() != 30);
        TOutput none(*noUi);
        QVERIFY(none.messages.isEmpty());

        // UI: the methods arrived, but the window has not checked the certificate yet.
        auto ui = f.auth(true);
        // The methods are passed to the window, yet the key is still refused, because
        // checkHostCertificate has not been called.
        QVERIFY(feed(*ui, 2, 1));
        QVERIFY(!feed(*ui, 10, 0, keyBytes(32)));
        QVERIFY(!ui->fSuccess);
        QCOMPARE(f.connection->fSessionKeyHandle, 0u);
    }

    // On the window path, the methods message is queued for the window and the raw offered set 3
    // is kept in fAuthKind. beginAuth refuses to send anything until the certificate has been both
    // checked and trusted.
    void windowPathHoldsCredentialsUntilTrusted() {
        TAuthFixture f;
        f.connection->fCertificate = CertA;
        auto auth = f.auth(true, CertB);
        QVERIFY(feed(*auth, 2, 3));
        TMyMessage seen;
        QVERIFY(auth->readMsgUI(seen));
        QCOMPARE(seen.fCode, 2);
        QCOMPARE(auth->fAuthKind.load(), 3);

        TMyViewerAuthCredentials typed;
        typed.fPassword = QStringLiteral("typed");
        // Refused before any certificate check.
        QVERIFY(!auth->beginAuth(typed, 1));
        QCOMPARE(auth->checkHostCertificate(), TMyViewerAuth::CertificateCheck::Changed);
        // Still refused after the check has reported Changed, because the user has not yet
        // decided.
        QVERIFY(!auth->beginAuth(typed, 1));
        QVERIFY(auth->takeOutputMessages().isEmpty());

        // The user goes on without updating the cache.
        auth->trustHostCertificate(false);
        // Trusting without keeping leaves CertA pinned.
        QCOMPARE(f.connection->fCertificate, CertA);
        // Now accepted: one message 3 goes out with method 1 and the typed password, and a 32-byte
        // key then completes the login.
        QVERIFY(auth->beginAuth(typed, 1));
        TOutput out(*auth);
        QCOMPARE(out.codes(), QList<int>{3});
        QCOMPARE(out.messages.first()->fStringParam, QStringLiteral("typed"));

        QVERIFY(feed(*auth, 10, 0, keyBytes(32)));
        QVERIFY(auth->fSuccess);
        QCOMPARE(auth->fState.load(), 30);
    }

    // A one-time password is only ever asked for, and sent, once the host's certificate
    // has been trusted: a host that asks before that ends the login with the certificate
    // error, and nothing the window queues goes out before it.
    void otpBeforeTrustEndsWithCertificateError_data() {
        QTest::addColumn<bool>("uiMode");
        QTest::addColumn<bool>("methodsFirst");
        QTest::newRow("window, before the methods") << true << false;
        QTest::newRow("window, methods not yet checked") << true << true;
        QTest::newRow("no window, before the methods") << false << false;
    }
    void otpBeforeTrustEndsWithCertificateError() {
        QFETCH(bool, uiMode);
        QFETCH(bool, methodsFirst);
        TAuthFixture f;
        auto auth = f.auth(uiMode);
        if (methodsFirst)
            QVERIFY(feed(*auth, 2, 1));
        TMyMessage seen;
        // Empties the window queue so the later check sees only what message 11 would add.
        while (auth->readMsgUI(seen)) {
        }
        // The request for a one-time password ends the exchange, and fBusy is cleared as it is for
        // host errors.
        QVERIFY(!feed(*auth, 11));
        QCOMPARE(auth->fState.load(), int(TMyViewerAuth::StateCertificateChanged));
        QVERIFY(!auth->fBusy);
        QVERIFY(!auth->readMsgUI(seen)); // the window is not asked for a code

        TMyMessage otp;
        otp.fCode = 12;
        otp.fStringParam = QStringLiteral("246810");
        auth->sendMsgUI(otp);
        // The code queued after the refusal is dropped rather than sent.
        QVERIFY(auth->takeOutputMessages().isEmpty());
    }

    // After the FirstUse check and beginAuth, message 11 reaches the window, and the window's
    // answer 12 goes out to the host.
    void otpAfterTrustReachesWindowAndGoesOut() {
        TAuthFixture f;
        auto auth = f.auth(true);
        QVERIFY(feed(*auth, 2, 1));
        QCOMPARE(auth->checkHostCertificate(), TMyViewerAuth::CertificateCheck::FirstUse);
        TMyViewerAuthCredentials typed;
        typed.fPassword = QStringLiteral("typed");
        QVERIFY(auth->beginAuth(typed, 1));
        // Drops the credentials message. The first readMsgUI then takes the methods message 2 that
        // is still queued.
        delete auth->takeOutputMessages().value(0);
        TMyMessage seen;
        QVERIFY(auth->readMsgUI(seen));
        QVERIFY(feed(*auth, 11));
        QVERIFY(auth->readMsgUI(seen));
        QCOMPARE(seen.fCode, 11);
        TMyMessage otp;
        otp.fCode = 12;
        otp.fStringParam = QStringLiteral("246810");
        auth->sendMsgUI(otp);
        TOutput out(*auth);
        QCOMPARE(out.codes(), QList<int>{12});
    }

    // The window's queue is bounded: a host that keeps sending while nobody reads (a box
    // of the window is open) ends the login instead of filling memory. Lowered bounds keep
    // the copies few; the count and the bytes each end it.
    void floodOfTheWindowQueueEndsTheLogin_data() {
        // The bounds are 32 messages and 16384 bytes. Empty messages stop at the count: 32 are
        // queued, counting the methods message. With 1024-byte messages, 16 fill the bytes exactly
        // and the 17th would pass them, so 17 are queued including the methods message.
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<int>("maxQueued"); // the methods message included
        QTest::newRow("many small messages") << 0 << 32;
        QTest::newRow("fewer large messages") << 1024 << 17;
    }
    void floodOfTheWindowQueueEndsTheLogin() {
        QFETCH(int, dataBytes);
        QFETCH(int, maxQueued);
        TAuthFixture f;
        auto auth = f.auth(true);
        auth->fMaxWindowMessages = 32;
        auth->fMaxWindowBytes = 16 * 1024;
        QVERIFY(feed(*auth, 2, 1));
        const QByteArray data(dataBytes, 'x');
        int accepted = 0;
        bool ended = false;
        // The unknown code 99 is queued for the window, and the loop stops at the first false.
        for (int i = 0; i < 1000 && !ended; ++i) {
            if (feed(*auth, 99, 0, data))
                ++accepted;
            else
                ended = true;
        }
        QVERIFY(ended);
        QCOMPARE(auth->fState.load(), int(TMyViewerAuth::StateUnknownError));
        int queued = 0;
        qint64 bytes = 0;
        TMyMessage seen;
        while (auth->readMsgUI(seen)) {
            ++queued;
            bytes += seen.fData.size();
        }
        QCOMPARE(queued, maxQueued);
        // The message that trips the bound is not queued, so the queue holds the accepted messages
        // plus the methods message.
        QCOMPARE(queued, accepted + 1);
        QVERIFY(bytes <= auth->fMaxWindowBytes);

        // Read as it arrives, the same traffic never trips the bound.
        auto reader = f.auth(true);
        reader->fMaxWindowMessages = 32;
        reader->fMaxWindowBytes = 16 * 1024;
        QVERIFY(feed(*reader, 2, 1));
        // This is 128 messages, four times the count bound, and each is read right away, so the
        // queue never grows past two.
        for (int i = 0; i < 4 * reader->fMaxWindowMessages; ++i) {
            QVERIFY(feed(*reader, 99, 0, data.left(64)));
            QVERIFY(reader->readMsgUI(seen));
        }
    }

    // Messages 2, 11 and 5 reach the window in that order, and clearInputMessages drops whatever
    // is still unread, here message 5.
    void windowQueues() {
        TAuthFixture f;
        auto auth = f.auth(true);
        QVERIFY(feed(*auth, 2, 1));
        QCOMPARE(auth->checkHostCertificate(), TMyViewerAuth::CertificateCheck::FirstUse);
        QVERIFY(feed(*auth, 11));
        QVERIFY(feed(*auth, 5));
        TMyMessage m;
        QVERIFY(auth->readMsgUI(m));
        QCOMPARE(m.fCode, 2);
        QVERIFY(auth->readMsgUI(m));
        QCOMPARE(m.fCode, 11);
        auth->clearInputMessages();
        QVERIFY(!auth->readMsgUI(m));

        TMyMessage otp;
        otp.fCode = 12;
        otp.fStringParam = QStringLiteral("123456");
        auth->sendMsgUI(otp);
        // The message passed to sendMsgUI is already queued, so changing it afterwards does not
        // change what goes out.
        otp.fStringParam = QStringLiteral("changed after queuing");
        TOutput out(*auth);
        QCOMPARE(out.codes(), QList<int>{12});
        QCOMPARE(out.messages.first()->fStringParam, QStringLiteral("123456"));
    }

    // The global log is replaced with an in-memory log while the test runs a changed-certificate
    // refusal, error 1007, a refused 31-byte key and an accepted 32-byte key. No line may contain
    // any of the credential texts, which all include "secret", or the text of the 31-byte key.
    void logsNoSecrets() {
        TUniversalLog *previous = GlobalViewer::Log;
        TUniversalLog memory;
        memory.setToMemory(true);
        GlobalViewer::Log = &memory;
        {
            TAuthFixture f;
            f.connection->fCertificate = CertB;
            auto changed = f.auth(false);
            feed(*changed, 2, 3);
            f.connection->fCertificate = CertA;
            auto auth = f.auth(false);
            feed(*auth, 2, 3);
            feed(*auth, 4, 1007);
            feed(*auth, 10, 0, keyBytes(31));
            // The last key arrives in state 600, the state the successful key test starts from.
            auth->fState = 600;
            feed(*auth, 10, 0, keyBytes(32));
        }
        // The log is restored before the checks, because a failing QVERIFY returns at once and
        // would otherwise leave the global log pointing at the local one.
        GlobalViewer::Log = previous;
        const QString all = memory.lines().join(QLatin1Char('\n'));
        QVERIFY(!memory.lines().isEmpty());
        QVERIFY(!all.contains(QStringLiteral("secret")));
        QVERIFY(!all.contains(QString::fromLatin1(keyBytes(31))));
    }
};

// Runs the test case without a GUI application.
QTEST_GUILESS_MAIN(TestViewerAuth)
#include "tst_viewerauth.moc"
