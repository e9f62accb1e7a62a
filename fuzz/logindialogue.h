#pragma once
// What the login dialogue's fuzz targets share: one connection in a store for the whole run,
// the certificate the host is taken to present, and the rules no host may break, checked after
// each message: no credentials and no one-time password before the certificate check passed,
// a login only with a registered 32-byte key.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/records/mymessage.h"
#include "remote/login/loginconstants.h"
#include "remote/login/myviewerauth.h"

#include <cstdlib>

namespace LoginFuzz {

inline const QByteArray Presented = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

struct Fixture {
    TConnectionManager manager;
    TConnection *connection = new TConnection;
    Fixture() {
        // The destructors' debug lines would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        manager.addConnection(*connection);
    }
};

inline Fixture &fixture() {
    static Fixture *f = new Fixture; // lives for the whole run
    return *f;
}

// Takes what the viewer would send now; no secret may go to a host whose certificate has
// not passed.
inline void takeOutput(TMyViewerAuth &auth) {
    for (TMyMessage *out : auth.takeOutputMessages()) {
        const bool secret =
            out->fCode == TMyViewerAuth::MsgCredentials || out->fCode == TMyViewerAuth::MsgOtp;
        if (secret && !auth.hostCertificateTrusted())
            abort();
        delete out;
    }
}

// After the dialogue: a login stands on a trusted certificate and a registered 32-byte key.
// Then lets go of keys of earlier messages that the connection no longer names.
inline void checkEnd(TMyViewerAuthQt &auth, TConnection &connection) {
    if (auth.fSuccess) {
        QByteArray key;
        if (!auth.hostCertificateTrusted() ||
            !TMyEncryption::getOpenSSLKey(connection.fSessionKeyHandle, key) ||
            key.size() != LoginConstants::SessionKeyLength)
            abort();
    }
    if (auth.sessionKeyHandle() && auth.sessionKeyHandle() != connection.fSessionKeyHandle)
        TMyEncryption::removeOpenSSLKey(auth.sessionKeyHandle());
}

} // namespace LoginFuzz
