// The relay's replies and address list on arbitrary bytes, read as the opening reads them:
// a little-endian int64 length that must pass the bound, then a reply that must parse as
// a message; and the same bytes as the host's address list, cut to the probe bound.
#include "foundation/net/mysocketbase.h"
#include "foundation/records/mymessage.h"
#include "remote/channel/transportcontext.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));

    if (input.size() >= 8) {
        const qint64 length = TMySocketBase::decodeInt64(input, false);
        if (TTransportContext::isRelayBlockLengthValid(length) && length <= input.size() - 8) {
            TMyMessage reply;
            if (TTransportContext::parseRelayReply(input.mid(8, int(length)), reply)) {
                QString redirect;
                QString hostAddress;
                TTransportContext::readSecondReply(reply, redirect, hostAddress);
                // A redirect is stored trimmed and is never blank.
                if (!redirect.isEmpty() && redirect != redirect.trimmed())
                    abort();
                if (!redirect.isEmpty() && !hostAddress.isEmpty())
                    abort();
            }
        }
    }

    const QStringList list = TTransportContext::parseAddressList(input);
    const QStringList probes = TTransportContext::probeAddresses(list, QStringLiteral("10.1.2.3"));
    if (probes.size() > TTransportContext::MaxProbeAddresses)
        abort();
    if (list.size() < TTransportContext::MaxProbeAddresses && !probes.contains(QStringLiteral("10.1.2.3")))
        abort();
    return 0;
}
