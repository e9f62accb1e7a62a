// labels: peer
// Whole login attempts against the stand-in host on loopback: the plain handshake, TLS,
// the dialogue, and what the attempt leaves on the connection and on the host.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "hostfixture.h"
#include "hostlogin.h"
#include "peerserver.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginconstants.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "standinhost.h"
#include "standinrelay.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The program's registries, a stand-in host with its login side, and one connection
// that points at the host.
struct TLoginFixture : THostFixture {
    // Runs whole login attempts of TViewerAuthThread against a test host on loopback. Each test
    // checks the end code, the auth state, what the host recorded of the exchange and what is left
    // on the connection. TLoginFixture adds a scripted THostLogin to THostFixture's manager,
    // contexts, host and connection; thread builds a login thread from the script's credentials,
    // and runLogin starts it and waits. Other tests feed handshake bytes to preAuthHandshake
    // directly, act as the window on the auth object's queues, or stop a thread partway through.
    THostLogin login{host};

    // Tests that change the script after construction call setScript again, as
    // refusesChangedCertificate does.
    explicit TLoginFixture(const THostLogin::Script &script = THostLogin::Script()) {
        login.setScript(script);
    }

    // A thread with the host's default credentials. Its time-outs and the pause before TLS
    // stay the program's own: the stand-in host on a loaded machine may need them.
    std::unique_ptr<TViewerAuthThread> thread(bool interact = false, const QString &password = {}) {
        TMyViewerAuthCredentials credentials;
        const THostLogin::Script s = login.script();
        // A null password takes the script's password. An empty but non-null one is passed through
        // as it is.
        credentials.fPassword = password.isNull() ? s.password : password;
        credentials.fMyUserName = s.userName;
        credentials.fMyUserPassword = s.userPassword;
        // With interact set, the attempt runs with a window: windowAnswersThroughQueues and
        // stopsPromptly read the auth object's window queue.
        credentials.fAllowInteract = interact;
        return std::make_unique<TViewerAuthThread>(manager, contexts, connection->fRuntimeId, &credentials);
    }

    std::unique_ptr<TViewerAuthThread> runLogin(bool interact = false) {
        auto t = thread(interact);
        t->start();
        // A thread still running after 60 s only draws a warning, and the caller's checks then
        // fail on its results.
        if (!t->wait(60000))
            qWarning("login thread did not finish");
        return t;
    }

    THostLogin::Record lastRecord() { return login.lastRecord(); }
};

QList<int> codes(const QList<THostLogin::Message> &messages) {
    QList<int> result;
    for (const THostLogin::Message &m : messages)
        result.append(m.code);
    return result;
}

} // namespace

class TestViewerAuthThread : public QObject {
    Q_OBJECT

private slots:
    // If the shared test certificate cannot be made, initTestCase fails and no other test in the
    // case runs.
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    // fMissedKeepAlives starts at 3 so the test can show that a successful login resets it to 0.
    void logsInDirectly() {
        TLoginFixture f;
        f.connection->fMissedKeepAlives = 3;
        auto t = f.runLogin();
        QVERIFY(t->success());
        QVERIFY(t->authStarted());
        QCOMPARE(t->fAuth->fState.load(), 30);

        // The host recorded a one-byte blob, the echoed value, a zero, format version 70250, a TLS
        // start and transport version 70250.
        const THostLogin::Record r = f.lastRecord();
        QCOMPARE(r.runtimeId, f.connection->fRuntimeId);
        QCOMPARE(r.blobLength, 1);
        QCOMPARE(r.blob.size(), 1);
        QCOMPARE(r.echo, LoginConstants::HandshakeEcho);
        QCOMPARE(r.viewerZero, 0);
        QCOMPARE(r.viewerFormatVersion, 70250);
        QVERIFY(r.tlsStarted);
        QCOMPARE(r.transportVersion, 70250);
        // The host sent 6, 8, 2 and 10. It received 8 and 9 as the version answers, 3 as the
        // credentials and 7 as the key proof.
        QCOMPARE(codes(r.sent), (QList<int>{6, 8, 2, 10}));
        QCOMPARE(codes(r.received), (QList<int>{8, 9, 3, 7}));
        QVERIFY(r.keyProofValid);
        QVERIFY(r.byeSent);
        // The host's stream as recorded (the fuzz seeds of the login channel are such
        // recordings): the handshake's big-endian integers, then in clear the transport's
        // little-endian version and the turns.
        const QByteArray handshake = TWireWriter(TByteOrder::BigEndian)
                                         .int32(1)
                                         .int32(LoginConstants::HandshakeEcho)
                                         .int32(7)
                                         .int32(0)
                                         .int32(0)
                                         .int32(0)
                                         .data();
        QVERIFY(
            r.hostBytes.startsWith(handshake + TWireWriter(TByteOrder::LittleEndian).int32(70250).data()));

        // What the login leaves on the connection.
        QByteArray key;
        // The key registered for the connection equals the key the host issued. The pinned
        // certificate is the host's, the host's version and MAC are stored, and no transport
        // context is left behind.
        QVERIFY(TMyEncryption::getOpenSSLKey(f.connection->fSessionKeyHandle, key));
        QCOMPARE(key, r.issuedKey);
        QCOMPARE(f.connection->fCertificate, TestCerts::shared().certificate.toPem());
        QCOMPARE(f.connection->fLastVersion, 70250);
        QCOMPARE(f.connection->fMac, f.login.script().hostMac);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), 0);
        QCOMPARE(f.contexts.count(), 0);

        // The key opens the next channel: the host checks the viewer's proof with it.
        TTransportContext command;
        command.fConnection = f.connection;
        command.fMode = TChannelMode::Command;
        // A command channel opened with the new key makes the host record a second channel with
        // verdict 1, and the host's check of the viewer's proof on that channel passes.
        QVERIFY(TTransportContext::makeConnection(command, true));
        QTRY_VERIFY_WITH_TIMEOUT(f.host.channels().size() == 2 && f.host.channels().last().verdict == 1,
                                 20000);
        QVERIFY(f.host.channels().last().viewerProofValid);
    }

    // Routed through the relay, the login still ends in 30 with a valid proof. The host's first
    // channel is checked for greeting {7, 3} and mode 3.
    void logsInThroughRelay() {
        TLoginFixture f;
        TStandInRelay relay;
        QVERIFY(relay.startRelay());
        f.routeThroughRelay(relay);

        auto t = f.runLogin();
        QVERIFY(t->success());
        QCOMPARE(t->fAuth->fState.load(), 30);
        const THostLogin::Record r = f.lastRecord();
        QVERIFY(r.keyProofValid);
        const QList<THostChannel> channels = f.host.channels();
        QVERIFY(!channels.isEmpty());
        QCOMPARE(channels.first().greeting, (QList<qint32>{7, 3}));
        QCOMPARE(channels.first().mode, 3);
        relay.shutdown();
    }

    // The rows vary the host's first integer (1 asks for the blob, 0 and 2 do not), the echo, the
    // protocol and the no-login flag. Protocols 6 and 7 are accepted and 5 is too old. Only flag 1
    // waives the login, and that counts as success without any exchange: authStarted is false, the
    // state is 10 and TLS never starts. blobLength -1 is what the record holds when no blob came.
    void handshakeVariants_data() {
        QTest::addColumn<int>("firstInteger");
        QTest::addColumn<bool>("echoMismatch");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("noLogin");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("authStarted");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("blobLength");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("end");
        using T = TViewerAuthThread;
        QTest::newRow("blob asked") << 1 << false << 7 << 0 << true << true << 30 << 1 << true
                                    << int(T::LoggedOn);
        QTest::newRow("no blob (0)") << 0 << false << 7 << 0 << true << true << 30 << -1 << true
                                     << int(T::LoggedOn);
        QTest::newRow("no blob (2)") << 2 << false << 7 << 0 << true << true << 30 << -1 << true
                                     << int(T::LoggedOn);
        QTest::newRow("echo mismatch")
            << 1 << true << 7 << 0 << false << false << 10 << 1 << false << int(T::HandshakeFailed);
        QTest::newRow("protocol 6") << 1 << false << 6 << 0 << true << true << 30 << 1 << true
                                    << int(T::LoggedOn);
        QTest::newRow("protocol 5") << 1 << false << 5 << 0 << false << false << 10 << 1 << false
                                    << int(T::HostTooOld);
        QTest::newRow("no login needed")
            << 1 << false << 7 << 1 << true << false << 10 << 1 << false << int(T::LoginWaived);
        QTest::newRow("flag 2 is no waiver")
            << 1 << false << 7 << 2 << true << true << 30 << 1 << true << int(T::LoggedOn);
    }
    void handshakeVariants() {
        QFETCH(int, firstInteger);
        QFETCH(bool, echoMismatch);
        QFETCH(int, protocol);
        QFETCH(int, noLogin);
        QFETCH(bool, success);
        QFETCH(bool, authStarted);
        QFETCH(int, state);
        QFETCH(int, blobLength);
        QFETCH(bool, tls);
        QFETCH(int, end);
        THostLogin::Script script;
        script.firstInteger = firstInteger;
        script.echoMismatch = echoMismatch;
        script.protocolVersion = protocol;
        script.noLoginFlag = noLogin;
        TLoginFixture f(script);
        // Starts at 4 so the check shows that only success resets the missed keep-alives.
        f.connection->fMissedKeepAlives = 4;
        auto t = f.runLogin();
        QCOMPARE(t->fEnd.code(), end);
        QCOMPARE(t->success(), success);
        QCOMPARE(t->authStarted(), authStarted);
        QCOMPARE(t->fAuth->fState.load(), state);
        const THostLogin::Record r = f.lastRecord();
        QCOMPARE(r.blobLength, blobLength);
        QCOMPARE(r.tlsStarted, tls);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), success ? 0 : 4);
        // With a mismatched echo, the viewer never gets as far as its answer integers.
        if (!echoMismatch) {
            QCOMPARE(r.viewerZero, 0);
            QCOMPARE(r.viewerFormatVersion, 70250);
        }
    }

    // The handshake on plain bytes: what the viewer answers to each host, byte for byte.
    void handshakeOnPlainBytes_data() {
        // host is the host's bytes in hex, result is the handshake outcome, viewer is the bytes
        // the viewer must write, and version and noLogin are what the reply must hold.
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("viewer"); // "bb" stands for the one blob byte
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("noLogin");
        // The value the viewer has to repeat.
        const QByteArray echo = "4B565A31";
        // The four integers after the echo: the protocol version 7, another integer, the no-login
        // flag 1 and a last integer. The rows' expected version and noLogin come from these.
        const QByteArray rest = "00000007"
                                "0000002A"
                                "00000001"
                                "00000000";
        // The two integers the viewer writes after its echo in every complete handshake.
        const QByteArray answer = "00000000"
                                  "0001126A";
        using H = TViewerAuthThread::Handshake;
        // A first integer of 1 is answered with 1 and one blob byte, both before the echo.
        QTest::newRow("blob asked") << QByteArray("00000001" + echo + rest) << int(H::Done)
                                    << QByteArray("00000001bb" + echo + answer) << 7 << 1;
        QTest::newRow("no blob") << QByteArray("00000000" + echo + rest) << int(H::Done)
                                 << QByteArray(echo + answer) << 7 << 1;
        // A first integer of 2 asks for no blob. With a wrong echo, the viewer still writes its
        // own echo before giving up.
        QTest::newRow("wrong echo") << QByteArray("00000002"
                                                  "4B565A32" +
                                                  rest)
                                    << int(H::EchoMismatch) << QByteArray(echo) << 0 << 0;
        QTest::newRow("nothing") << QByteArray() << int(H::Failed) << QByteArray() << 0 << 0;
        // Bytes that end partway through the handshake give Failed, and what the viewer had
        // already written stays written. Here it has sent only its echo.
        QTest::newRow("cut before the flag") << QByteArray("00000000" + echo +
                                                           "00000007"
                                                           "0000002A")
                                             << int(H::Failed) << QByteArray(echo) << 0 << 0;
        // The viewer writes its zero integer after reading the flag, then fails while reading the
        // last integer, so only echo plus zero was sent.
        QTest::newRow("cut before the last integer")
            << QByteArray("00000000" + echo +
                          "00000007"
                          "0000002A"
                          "00000000")
            << int(H::Failed) << QByteArray(echo + "00000000") << 0 << 0;
    }
    void handshakeOnPlainBytes() {
        QFETCH(QByteArray, host);
        QFETCH(int, result);
        QFETCH(QByteArray, viewer);
        QFETCH(int, version);
        QFETCH(int, noLogin);
        TBufferWireSource source(QByteArray::fromHex(host));
        QByteArray sent;
        TViewerAuthThread::THandshakeReply reply;
        // preAuthHandshake reads from the source and writes through the callback. Here the
        // callback collects the bytes and always reports a successful write.
        const auto handshake = TViewerAuthThread::preAuthHandshake(
            source,
            [&sent](const QByteArray &bytes) {
                sent += bytes;
                return true;
            },
            reply);
        QCOMPARE(int(handshake), result);
        QByteArray expected = viewer;
        if (expected.contains("bb")) {
            // The blob byte's value is not fixed; its length is.
            QVERIFY(sent.size() > 4);
            // The byte right after the first four-byte integer is the blob byte.
            expected.replace("bb", sent.mid(4, 1).toHex().toUpper());
        }
        QCOMPARE(sent.toHex().toUpper(), expected.toUpper());
        QCOMPARE(reply.protocolVersion, version);
        QCOMPARE(reply.noLogin, noLogin);
        // A completed handshake must have consumed every byte the host sent.
        QVERIFY(source.atEnd() || result != int(TViewerAuthThread::Handshake::Done));
    }

    // Each row scripts the host: offered methods, preference, a wrong password, a forced error, a
    // remote-user verdict, the key length and a key sent before the methods. state is the expected
    // auth state, and credentialsSent says whether the host received message 3. For example, a
    // 31-byte key leaves 600 just as in the unit tests, and a key before the methods ends in 10150
    // before any credentials.
    void loginOutcomes_data() {
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("preference");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("forcedError");
        QTest::addColumn<int>("remoteUser");
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<bool>("keyFirst");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("credentialsSent");
        const int none = THostLogin::NoRemoteUser;
        QTest::newRow("user name and password")
            << 3 << 0 << QString() << 0 << none << 32 << false << 30 << true;
        QTest::newRow("wrong password") << 1 << 0 << "wrong" << 0 << none << 32 << false << 10010 << true;
        QTest::newRow("custom server denies")
            << 1 << 0 << QString() << 1009 << none << 32 << false << 10140 << true;
        QTest::newRow("remote user accepts")
            << 1 << 0 << QString() << 0 << int(THostLogin::RemoteUserAccepts) << 32 << false << 30 << true;
        QTest::newRow("remote user rejects")
            << 1 << 0 << QString() << 0 << int(THostLogin::RemoteUserRejects) << 32 << false << 10060 << true;
        QTest::newRow("remote user times out")
            << 1 << 0 << QString() << 0 << int(THostLogin::RemoteUserTimesOut) << 32 << false << 10170
            << true;
        QTest::newRow("31-byte key") << 1 << 0 << QString() << 0 << none << 31 << false << 600 << true;
        QTest::newRow("key before methods")
            << 1 << 0 << QString() << 0 << none << 32 << true << 10150 << false;
        QTest::newRow("os check preferred")
            << 7 << 3 << QString() << 0 << none << 32 << false << 600 << false;
        QTest::newRow("custom server only")
            << 8 << 0 << QString() << 0 << none << 32 << false << 10160 << false;
    }
    void loginOutcomes() {
        QFETCH(int, offered);
        QFETCH(int, preference);
        QFETCH(QString, password);
        QFETCH(int, forcedError);
        QFETCH(int, remoteUser);
        QFETCH(int, keyLength);
        QFETCH(bool, keyFirst);
        QFETCH(int, state);
        QFETCH(bool, credentialsSent);
        THostLogin::Script script;
        script.offeredMethods = offered;
        script.forcedError = forcedError;
        script.remoteUser = THostLogin::RemoteUser(remoteUser);
        script.sessionKeyLength = keyLength;
        script.keyBeforeMethods = keyFirst;
        TLoginFixture f(script);
        f.connection->fPriorityAuthKind = preference;
        auto t = f.thread(false, password);
        t->start();
        QVERIFY(t->wait(60000));
        // Every outcome other than 30 ends as ExchangeFailed. authStarted holds in every row,
        // because each one gets past the handshake.
        QCOMPARE(t->fEnd.code(),
                 int(state == 30 ? TViewerAuthThread::LoggedOn : TViewerAuthThread::ExchangeFailed));
        QCOMPARE(t->fAuth->fState.load(), state);
        QCOMPARE(t->success(), state == 30);
        QVERIFY(t->authStarted());
        // A key handle is left on the connection only on success, and the host records a valid
        // proof only then.
        QCOMPARE(f.connection->fSessionKeyHandle != 0, state == 30);
        const THostLogin::Record r = f.lastRecord();
        QCOMPARE(codes(r.received).contains(3), credentialsSent);
        QCOMPARE(r.keyProofValid, state == 30);
    }

    // The first login pins the host's certificate. The second runs against the same host with a
    // freshly self-signed certificate.
    void refusesChangedCertificate() {
        TLoginFixture f;
        auto first = f.runLogin();
        QVERIFY(first->success());
        const QByteArray pinned = f.connection->fCertificate;
        QVERIFY(!pinned.isEmpty());

        // The same host with a new certificate: no credentials, state 10030, pin kept.
        THostLogin::Script script = f.login.script();
        script.certificate = TestCerts::makeSelfSigned();
        f.login.setScript(script);
        auto second = f.runLogin();
        QVERIFY(!second->success());
        QVERIFY(second->authStarted());
        QCOMPARE(second->fAuth->fState.load(), 10030);
        QCOMPARE(f.connection->fCertificate, pinned);
        // Waits until the host has recorded both attempts before reading the last record.
        QVERIFY(f.login.waitForLogins(2));
        QVERIFY(!codes(f.login.records().last().received).contains(3));
    }

    void windowAnswersThroughQueues() {
        // UI mode with a one-time password: this test acts as the window.
        THostLogin::Script script;
        script.requireOtp = true;
        TLoginFixture f(script);
        auto t = f.thread(true);
        t->start();
        TMyViewerAuth &auth = *t->fAuth;
        QElapsedTimer clock;
        clock.start();
        // Polls the window queue every 20 ms until the thread finishes or 60 s have passed.
        while (!t->isFinished() && clock.elapsed() < 60000) {
            TMyMessage m;
            while (auth.readMsgUI(m)) {
                if (m.fCode == 2) {
                    QCOMPARE(auth.checkHostCertificate(), TMyViewerAuth::CertificateCheck::FirstUse);
                    TMyViewerAuthCredentials typed;
                    typed.fPassword = script.password;
                    // fAuthKind still holds the offered set on the window path, and calcAuthKind
                    // turns it into the method passed to beginAuth.
                    QVERIFY(auth.beginAuth(typed, auth.calcAuthKind(auth.fAuthKind)));
                } else if (m.fCode == 11) {
                    TMyMessage otp;
                    otp.fCode = 12;
                    otp.fStringParam = script.otp;
                    auth.sendMsgUI(otp);
                    // After queuing the code, the test itself puts the state back to 600, the
                    // state the credentials step sets.
                    auth.fState = 600;
                }
            }
            QTest::qWait(20);
        }
        QVERIFY(t->wait(1000));
        QVERIFY(t->success());
        QCOMPARE(auth.fState.load(), 30);
        // The host received the two version answers, then the credentials, the one-time code and
        // finally the key proof.
        QCOMPARE(codes(f.lastRecord().received), (QList<int>{8, 9, 3, 12, 7}));
    }

    // With a runtime id that matches no connection and null credentials, the attempt ends
    // NoConnection in state 0. Even after a short wait, the host has seen no connection and no
    // context is left.
    void endsWithoutTrafficForMissingConnection() {
        TLoginFixture f;
        TViewerAuthThread t(f.manager, f.contexts, QStringLiteral("{00000000-0000-0000-0000-000000000000}"),
                            nullptr);
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(t.fEnd.code(), int(TViewerAuthThread::NoConnection));
        QVERIFY(!t.success());
        QVERIFY(!t.authStarted());
        QCOMPARE(t.fAuth->fState.load(), 0);
        QTest::qWait(50);
        QCOMPARE(f.host.connectionCount(), 0);
        QCOMPARE(f.contexts.count(), 0);
    }

    // The port comes from a listener that is closed right away, so the connect is refused and the
    // attempt ends CannotConnect in state 1.
    void unreachableHostEndsInStateOne() {
        TLoginFixture f;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        f.connection->fPort = closed.serverPort();
        closed.close();
        auto t = f.runLogin();
        QCOMPARE(t->fEnd.code(), int(TViewerAuthThread::CannotConnect));
        QVERIFY(!t->success());
        QVERIFY(!t->authStarted());
        QCOMPARE(t->fAuth->fState.load(), 1);
    }

    // A failed attempt brings back why, from where it was seen: the socket's connect error,
    // the relay's answer, the handshake's reads.
    void failedAttemptBringsItsCause_data() {
        // kind is the cause expected in fFailure, and peer says whether the host or the relay
        // reported it.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("peer");
        using T = TViewerAuthThread;
        using F = TChannelFailure;
        QTest::newRow("closed port") << "closed" << int(T::CannotConnect) << int(F::Refused) << int(F::Host);
        QTest::newRow("name not found")
            << "bad name" << int(T::CannotConnect) << int(F::NameNotFound) << int(F::Host);
        QTest::newRow("no answer to the connect")
            << "backlog" << int(T::CannotConnect) << int(F::NoAnswer) << int(F::Host);
        QTest::newRow("relay does not know the ID")
            << "unknown id" << int(T::CannotConnect) << int(F::UnknownId) << int(F::Relay);
        QTest::newRow("relay port closed")
            << "relay closed" << int(T::CannotConnect) << int(F::Refused) << int(F::Relay);
        QTest::newRow("host silent in the handshake")
            << "silent" << int(T::HandshakeFailed) << int(F::NoAnswer) << int(F::Host);
        QTest::newRow("host closes after the channel start")
            << "hang up" << int(T::HandshakeFailed) << int(F::Closed) << int(F::Host);
        QTest::newRow("wrong echo") << "echo" << int(T::HandshakeFailed) << int(F::BadReply) << int(F::Host);
        QTest::newRow("host too old") << "old" << int(T::HostTooOld) << int(F::HostTooOld) << int(F::Host);
    }
    void failedAttemptBringsItsCause() {
        QFETCH(QString, setup);
        QFETCH(int, end);
        QFETCH(int, kind);
        QFETCH(int, peer);
        THostLogin::Script script;
        script.silentInHandshake = setup == QLatin1String("silent");
        script.echoMismatch = setup == QLatin1String("echo");
        script.protocolVersion = setup == QLatin1String("old") ? 5 : 7;
        TLoginFixture f(script);
        // The host's handler for mode 3 returns false, so the host closes once the channel has
        // started.
        if (setup == QLatin1String("hang up"))
            f.host.setModeHandler(3, [](TPeerConnection &, THostChannel &) { return false; });
        TStandInRelay relay;
        TBacklogFullListener backlog;
        QString expectedHost = QStringLiteral("127.0.0.1");
        int expectedPort = f.host.port();
        // A port freed a moment ago refuses connections, either directly for the host or, through
        // fOrvIdPort, for the relay.
        if (setup == QLatin1String("closed") || setup == QLatin1String("relay closed")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            expectedPort = closed.serverPort();
            closed.close();
        }
        if (setup == QLatin1String("closed")) {
            f.connection->fPort = expectedPort;
        } else if (setup == QLatin1String("bad name")) {
            // Not a valid name at all, so it fails without asking any name server.
            expectedHost = QStringLiteral("no..such.host");
            f.connection->fPeerHost = expectedHost;
        } else if (setup == QLatin1String("backlog")) {
            // Connects to this listener get no answer, so the connect time-out runs out.
            QVERIFY(backlog.isValid());
            expectedPort = backlog.port();
            f.connection->fPort = expectedPort;
        } else if (setup == QLatin1String("unknown id") || setup == QLatin1String("relay closed")) {
            QVERIFY(relay.startRelay());
            f.routeThroughRelay(relay);
            // The relay refuses ids it does not know, and the connection's peer id is not one it
            // knows.
            relay.setRefuseUnknownIds(true);
            f.connection->fPeerId = QStringLiteral("555666777");
            // For the relay-closed row, the relay's id port points at the freed port. Otherwise
            // the failure is expected to name the relay's primary port.
            if (setup == QLatin1String("relay closed"))
                f.connection->fOrvIdPort = expectedPort;
            else
                expectedPort = relay.primaryPort();
        }
        auto t = f.thread();
        // Short time-outs keep the failing rows quick: 400 ms for the connect and 600 ms for
        // reads. waitedMs then shows which of the two ran out.
        t->fTimeouts.setConnect(400);
        t->fTimeouts.read = 600;
        t->start();
        QVERIFY(t->wait(20000));
        QCOMPARE(t->fEnd.code(), end);
        const TChannelFailure &failure = t->fFailure;
        QCOMPARE(int(failure.kind), kind);
        QCOMPARE(int(failure.peer), peer);
        if (end == TViewerAuthThread::CannotConnect) {
            QCOMPARE(failure.host, expectedHost);
            QCOMPARE(failure.port, expectedPort);
        }
        if (kind == TChannelFailure::NoAnswer)
            QCOMPARE(failure.waitedMs, setup == QLatin1String("silent") ? 600 : 400);
        // The relay's refusal brings the unknown id back in detail, and the relay recorded the
        // hello as one with an unknown id.
        if (kind == TChannelFailure::UnknownId) {
            QCOMPARE(failure.detail, QStringLiteral("555666777"));
            QVERIFY(relay.waitForHellos(1));
            QVERIFY(relay.hellos().first().unknownId);
        }
        // A host that is too old reports its protocol, 5, in value.
        if (kind == TChannelFailure::HostTooOld)
            QCOMPARE(failure.value, 5);
        relay.shutdown();
    }

    // An attempt stopped while it connects reports no cause: nobody is to be told anything.
    void stoppedAttemptHasNoCause() {
        TLoginFixture f;
        TBacklogFullListener backlog;
        QVERIFY(backlog.isValid());
        f.connection->fPort = backlog.port();
        auto t = f.thread();
        t->start();
        // After 200 ms the connect is still waiting on the listener that never answers.
        // Interruption ends it as CannotConnect with no cause set.
        QTest::qWait(200);
        t->requestInterruption();
        QVERIFY(t->wait(5000));
        QCOMPARE(t->fEnd.code(), int(TViewerAuthThread::CannotConnect));
        QVERIFY(!t->fFailure.isSet());
    }

    // inHandshake stops against a host that is silent during the handshake. byWindow ends the
    // exchange through fStop rather than by interrupting the thread.
    void stopsPromptly_data() {
        QTest::addColumn<bool>("inHandshake");
        QTest::addColumn<bool>("byWindow");
        QTest::newRow("thread stopped, silent host in the handshake") << true << false;
        QTest::newRow("window stops the exchange") << false << true;
        QTest::newRow("thread stopped in the exchange") << false << false;
    }
    void stopsPromptly() {
        QFETCH(bool, inHandshake);
        QFETCH(bool, byWindow);
        THostLogin::Script script;
        script.silentInHandshake = inHandshake;
        TLoginFixture f(script);
        // A long read time-out: only the stop can end the wait quickly.
        auto t = f.thread(!inHandshake);
        t->fTimeouts.read = 60000;
        // The exchange rows run with a window that never answers, so the thread waits there.
        t->start();
        // The handshake row waits until the host has a record, then a little longer so the thread
        // is inside its read. The other rows wait until fAuthKind shows the methods have arrived.
        if (inHandshake) {
            QTRY_VERIFY_WITH_TIMEOUT(!f.login.records().isEmpty(), 20000);
            QTest::qWait(100);
        } else {
            // The window never answers the offered methods.
            QTRY_COMPARE_WITH_TIMEOUT(t->fAuth->fAuthKind.load(), 1, 20000);
        }
        QElapsedTimer clock;
        clock.start();
        // fStop is the window's way to end the exchange, and requestInterruption is the way to
        // stop the thread itself.
        if (byWindow)
            t->fAuth->fStop = true;
        else
            t->requestInterruption();
        QVERIFY(t->wait(30000));
        // The attempt must end within 10 s even though the read time-out is 60 s.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!t->success());
    }
};

QTEST_GUILESS_MAIN(TestViewerAuthThread)
#include "tst_viewerauththread.moc"
