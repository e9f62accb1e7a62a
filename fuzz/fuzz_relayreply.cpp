// The relay's side of a relayed opening on arbitrary bytes, read exactly as the opening reads
// it from the socket: two replies (little-endian int64 length, a message), then, unless the
// second one redirects, the host's address list (big-endian int32 length, a text list) and the
// answering address (int32 n, n bytes). What the viewer writes meanwhile goes nowhere; the
// probe step checks the addresses the opening would probe.
#include "foundation/net/wire.h"
#include "remote/channel/idrelay.h"
#include "remote/channel/transportcontext.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TBufferWireSource source(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    int writes = 0;
    bool probed = false;
    TRelayRoute route;
    const bool routed = TIdRelay::readRoute(
        source,
        [&writes](const QByteArray &bytes) {
            if (bytes.size() < 4)
                abort();
            ++writes;
            return true;
        },
        QStringLiteral("123456789"),
        [&probed](const QStringList &list, const QString &hostAddress) {
            const QStringList probes = TTransportContext::probeAddresses(list, hostAddress);
            if (probes.size() > TTransportContext::MaxProbeAddresses)
                abort();
            if (!hostAddress.isEmpty() && list.size() < TTransportContext::MaxProbeAddresses &&
                !probes.contains(hostAddress))
                abort();
            probed = true;
            return true;
        },
        route);

    // A redirect is stored trimmed, is never blank, and ends the attempt before anything more
    // is sent or read.
    if (!route.redirect.isEmpty()) {
        if (route.redirect != route.redirect.trimmed() || !route.hostAddress.isEmpty() || writes != 0 ||
            probed || !routed)
            abort();
    }
    // An opening that goes on has sent the viewer's ID and the int32 0, and probed in between.
    if (routed && route.redirect.isEmpty() && (writes != 2 || !probed))
        abort();
    if (route.answer.size() * 2 > TIdRelay::MaxAnswerAddressBytes)
        abort();
    return 0;
}
