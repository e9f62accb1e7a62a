// Cost of one whole login (channel start, plain handshake, TLS, the message dialogue and
// the key proof) against the stand-in host on loopback, beside a bare TLS handshake with
// the same certificate over the program's socket in the same run.

#include "benchquiet.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/tcpsocket.h"
#include "hostlogin.h"
#include "peerserver.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "standinhost.h"
#include "testcerts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int SettleMs = 50;

// One login; its time in microseconds, or -1 when it failed.
qint64 timeLogin(TConnectionManager &connections, TTransportContextManager &contexts,
                 TConnection &connection) {
    TMyViewerAuthCredentials credentials;
    credentials.fPassword = THostLogin::Script().password;
    TViewerAuthThread thread(connections, contexts, connection.fRuntimeId, &credentials);
    // The host needs a pause after the handshake to switch to TLS; a short one here,
    // taken out of the figure again by the caller.
    thread.fSettleDelayMs = SettleMs;
    QElapsedTimer timer;
    timer.start();
    thread.start();
    thread.wait();
    const qint64 us = timer.nsecsElapsed() / 1000;
    if (connection.fSessionKeyHandle) {
        TMyEncryption::removeOpenSSLKey(connection.fSessionKeyHandle);
        connection.fSessionKeyHandle = 0;
    }
    return thread.success() ? us : -1;
}

// One bare TLS handshake with the program's socket; microseconds, or -1.
qint64 timeTlsHandshake(quint16 port) {
    TTCPSocket socket;
    socket.fHost = QStringLiteral("127.0.0.1");
    socket.fPort = port;
    socket.fTlsRole = 1;
    QElapsedTimer timer;
    timer.start();
    socket.start();
    if (!socket.waitConnected(5000))
        return -1;
    socket.doHandshake();
    const bool ok = socket.waitForEncrypted(5000);
    const qint64 us = timer.nsecsElapsed() / 1000;
    socket.myTerminate();
    return ok ? us : -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchQuiet::install();
    const int rounds = 30;
    const TestCert &cert = TestCerts::shared();

    TConnectionManager manager;
    TTransportContextManager contexts;

    TStandInHost host;
    THostLogin login(host);
    THostLogin::Script script;
    script.certificate = cert;
    login.setScript(script);
    if (!host.startHost()) {
        std::printf("cannot start the stand-in host\n");
        return 1;
    }
    auto *connection = new TConnection;
    connection->fPeerHost = QStringLiteral("127.0.0.1");
    connection->fPort = host.port();
    manager.addConnection(*connection);

    TPeerServer tlsPeer;
    tlsPeer.startTls(cert).goSilent();
    tlsPeer.setMaxConnections(rounds + 1);
    if (!tlsPeer.startListening()) {
        std::printf("cannot start the TLS peer\n");
        return 1;
    }

    // One of each first, to warm up the TLS library and the caches; then alternate, so
    // load from elsewhere on the machine touches both alike. The median counts.
    if (timeLogin(manager, contexts, *connection) < 0 || timeTlsHandshake(tlsPeer.port()) < 0) {
        std::printf("warm-up failed\n");
        return 1;
    }
    QList<qint64> logins, handshakes;
    for (int i = 0; i < rounds; ++i) {
        const qint64 l = timeLogin(manager, contexts, *connection);
        const qint64 h = timeTlsHandshake(tlsPeer.port());
        if (l < 0 || h < 0) {
            std::printf("round %d failed (%s)\n", i, l < 0 ? "login" : "TLS handshake");
            return 1;
        }
        logins.append(l);
        handshakes.append(h);
    }
    std::sort(logins.begin(), logins.end());
    std::sort(handshakes.begin(), handshakes.end());
    const double loginMs = logins.at(rounds / 2) / 1000.0 - SettleMs;
    const double tlsMs = handshakes.at(rounds / 2) / 1000.0;
    std::printf("login_median_ms_without_%dms_pause %.2f\n", SettleMs, loginMs);
    std::printf("bare_tls_handshake_median_ms %.2f\n", tlsMs);
    std::printf("ratio_login_to_tls %.1f\n", tlsMs > 0 ? loginMs / tlsMs : 0.0);
    // The login is a pre-authentication handshake, a TLS handshake, a few messages each way and
    // the key proof, all on loopback. The handshakes end as soon as their bytes are in; the
    // message dialogue goes at the pace of its turns (a pause of 10 ms each, as both sides take
    // them), about a dozen: the login is bounded by those turns, not by the handshake.
    std::printf("-- targets\n");
    std::printf("%-60s %10.1f ms\n", "login on loopback, median (<= 200)", loginMs);

    tlsPeer.stop();
    host.shutdown();
    return 0;
}
