// Runs the viewer's side of the login's plain handshake on arbitrary host bytes and
// checks what it sends: the identification blob only when asked for, the echo value,
// and the two closing integers only after a host that returned the echo.
#include "foundation/net/wire.h"
#include "remote/login/loginconstants.h"
#include "remote/login/viewerauththread.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

qint32 bigEndianAt(const QByteArray &bytes, int at) {
    return qFromBigEndian<qint32>(bytes.constData() + at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)quiet;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TBufferWireSource host(input);
    QByteArray sent;
    int sends = 0;
    TViewerAuthThread::THandshakeReply reply;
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
        return 0;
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
        return 0;
    }
    if (result == TViewerAuthThread::Handshake::Done) {
        if (input.size() < 24 || sent.size() != at + 8 || bigEndianAt(sent, at) != 0 ||
            bigEndianAt(sent, at + 4) != LoginConstants::FormatVersion ||
            reply.protocolVersion != bigEndianAt(input, 8) || reply.noLogin != bigEndianAt(input, 16))
            abort();
    } else if (input.size() >= 24) {
        abort(); // enough bytes for the whole handshake
    }
    return 0;
}
