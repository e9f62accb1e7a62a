// Feeds host messages from arbitrary bytes to the login dialogue, as the exchange does
// with the items the transport delivers, and checks the rules no host may break:
// credentials and one-time passwords only after a passed certificate check, a login only
// with a registered 32-byte key.
//
// Input: one byte of flags (bit 0 UI mode, bit 1 a certificate is cached, bit 2 it is
// the presented one, bits 4-6 the preferred method), then message documents separated
// by NUL bytes, dispatched in order until one ends the exchange.
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/records/mymessage.h"
#include "logindialogue.h"
#include "remote/login/myviewerauth.h"

#include <cstdint>
#include <cstdlib>

namespace {

using LoginFuzz::Presented;
const QByteArray Other = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";

void resetConnection(TConnection &c, uint8_t flags) {
    if (c.fSessionKeyHandle)
        TMyEncryption::removeOpenSSLKey(c.fSessionKeyHandle);
    c.fSessionKeyHandle = 0;
    c.fCertificate = (flags & 2) ? ((flags & 4) ? Presented : Other) : QByteArray();
    c.fPriorityAuthKind = (flags >> 4) & 7;
    c.fSavePass = false;
    c.setPassword(QStringLiteral("stored"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    LoginFuzz::Fixture &f = LoginFuzz::fixture();
    const uint8_t flags = data[0];
    resetConnection(*f.connection, flags);

    TMyViewerAuthQt auth(f.manager, f.connection->fRuntimeId, (flags & 1) != 0);
    auth.setHostCertificate(Presented);
    TMyViewerAuthCredentials credentials;
    credentials.fPassword = QStringLiteral("p");
    credentials.fMyUserName = QStringLiteral("u");
    credentials.fMyUserPassword = QStringLiteral("q");
    auth.setAuthCredentials(credentials);

    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    for (const QByteArray &item : input.split('\0')) {
        TMyMessage message;
        if (!message.tryUnSerialize(item))
            continue;
        const bool goOn = auth.processPeerMessage(message);
        // What a window would do: check the certificate when the methods come, and answer
        // every request for a one-time password it is shown.
        TMyMessage shown;
        while (auth.readMsgUI(shown)) {
            if (shown.fCode == TMyViewerAuth::MsgMethods) {
                auth.checkHostCertificate();
            } else if (shown.fCode == TMyViewerAuth::MsgNeedOtp) {
                TMyMessage otp;
                otp.fCode = TMyViewerAuth::MsgOtp;
                otp.fStringParam = QStringLiteral("code");
                auth.sendMsgUI(otp);
            }
        }
        LoginFuzz::takeOutput(auth);
        if (!goOn)
            break;
    }

    // A changed certificate is never written over by the dialogue itself.
    if ((flags & 6) == 2 && f.connection->fCertificate != Other)
        abort();
    LoginFuzz::checkEnd(auth, *f.connection);
    return 0;
}
