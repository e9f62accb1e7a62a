// A login channel as the host's bytes reach the viewer, with TLS taken away: the plain
// handshake, the login thread's decision on its result, then the transport's version and
// the host's turns, whose items go to the login dialogue in the order the exchange hands
// them over, with the window's answers (certificate check, typed password, one-time
// password). The seeds are what the stand-in host sent in whole logins, recorded in clear,
// so every run starts from a conversation that reaches its end.
//
// Checks: the viewer's handshake answers (the identification blob only when asked for, the
// echo value, the two closing integers only after a host that returned the echo); no
// credentials and no one-time password before the certificate check passed; a login only
// with a registered 32-byte key.
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "logindialogue.h"
#include "remote/login/loginconstants.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

qint32 bigEndianAt(const QByteArray &bytes, int at) {
    return qFromBigEndian<qint32>(bytes.constData() + at);
}

// The viewer's side of the handshake; aborts when it answers what it must not. True when
// the handshake completed.
bool handshake(TWireSource &host, const QByteArray &input, TViewerAuthThread::THandshakeReply &reply) {
    QByteArray sent;
    int sends = 0;
    const TViewerAuthThread::Handshake result = TViewerAuthThread::preAuthHandshake(
        host,
        [&](const QByteArray &bytes) {
            sent += bytes;
            ++sends;
            return true;
        },
        reply);

    if (input.size() < 4) {
        if (result != TViewerAuthThread::Handshake::Failed || !sent.isEmpty())
            abort();
        return false;
    }
    // The first step: the blob (length, then its bytes) when the host asked, then the echo.
    int at = 0;
    if (bigEndianAt(input, 0) == LoginConstants::AskIdentification) {
        const qint32 blobLength = bigEndianAt(sent, 0);
        if (blobLength < 1 || sent.size() < 4 + blobLength + 4)
            abort();
        at = 4 + blobLength;
    }
    if (sent.size() < at + 4 || bigEndianAt(sent, at) != LoginConstants::HandshakeEcho)
        abort();
    at += 4;
    const bool echoed = input.size() >= 8 && bigEndianAt(input, 4) == LoginConstants::HandshakeEcho;
    if (!echoed) {
        // Nothing more goes out to a host that did not return the echo.
        if (result == TViewerAuthThread::Handshake::Done || sent.size() != at || sends != 1)
            abort();
        return false;
    }
    if (result == TViewerAuthThread::Handshake::Done) {
        if (input.size() < 24 || sent.size() != at + 8 || bigEndianAt(sent, at) != 0 ||
            bigEndianAt(sent, at + 4) != LoginConstants::FormatVersion ||
            reply.protocolVersion != bigEndianAt(input, 8) || reply.noLogin != bigEndianAt(input, 16))
            abort();
        return true;
    }
    if (input.size() >= 24)
        abort(); // enough bytes for the whole handshake
    return false;
}

// What the window does with a message it was handed: the certificate check and the typed
// password when the methods come, a one-time password when asked.
void answerAsWindow(TMyViewerAuthQt &auth, const TMyMessage &shown) {
    if (shown.fCode == TMyViewerAuth::MsgMethods) {
        auth.checkHostCertificate();
        const int kind = auth.calcAuthKind(auth.fAuthKind.load());
        if (kind == TMyViewerAuth::AuthPassword || kind == TMyViewerAuth::AuthUserPassword) {
            TMyViewerAuthCredentials typed;
            typed.fPassword = QStringLiteral("p");
            typed.fMyUserName = QStringLiteral("u");
            typed.fMyUserPassword = QStringLiteral("q");
            auth.beginAuth(typed, kind);
        }
    } else if (shown.fCode == TMyViewerAuth::MsgNeedOtp) {
        TMyMessage otp;
        otp.fCode = TMyViewerAuth::MsgOtp;
        otp.fStringParam = QStringLiteral("code");
        auth.sendMsgUI(otp);
    }
}

// The host's turns after TLS, handed to the dialogue item by item, until the stream ends,
// the transport would end, or the dialogue ends the exchange.
void exchange(TWireSource &host, TMyViewerAuthQt &auth) {
    TWireReader reader(host, TByteOrder::LittleEndian);
    qint32 version = 0;
    if (!reader.readInt32(version))
        return;
    bool goOn = true;
    while (goOn) {
        QList<QByteArray> items;
        const TOpenSSLMsgTransportThread::TurnResult turn = TOpenSSLMsgTransportThread::readPeerTurn(
            host, [&items](QByteArray &item) { items.append(item); });
        for (const QByteArray &item : qAsConst(items)) {
            TMyMessage message;
            if (!message.tryUnSerialize(item))
                continue;
            goOn = auth.processPeerMessage(message);
            TMyMessage shown;
            while (auth.readMsgUI(shown))
                answerAsWindow(auth, shown);
            LoginFuzz::takeOutput(auth);
            if (!goOn)
                break;
        }
        if (turn != TOpenSSLMsgTransportThread::TurnResult::Data &&
            turn != TOpenSSLMsgTransportThread::TurnResult::Nothing)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LoginFuzz::Fixture &f = LoginFuzz::fixture();
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TBufferWireSource host(input);
    TViewerAuthThread::THandshakeReply reply;
    if (!handshake(host, input, reply))
        return 0;
    TViewerAuthThread::EndCode end = TViewerAuthThread::LoggedOn;
    if (!TViewerAuthThread::exchangeFollows(reply, end)) {
        if (end != TViewerAuthThread::HostTooOld && end != TViewerAuthThread::LoginWaived)
            abort();
        return 0;
    }

    // A first login: nothing cached, so the presented certificate is pinned and trusted.
    TConnection &c = *f.connection;
    if (c.fSessionKeyHandle)
        TMyEncryption::removeOpenSSLKey(c.fSessionKeyHandle);
    c.fSessionKeyHandle = 0;
    c.fCertificate.clear();
    c.fSavePass = true;
    TMyViewerAuthQt auth(f.manager, c.fRuntimeId, true);
    auth.setHostCertificate(LoginFuzz::Presented);
    exchange(host, auth);
    LoginFuzz::checkEnd(auth, c);
    return 0;
}
