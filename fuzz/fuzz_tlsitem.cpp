// Feeds arbitrary bytes to the reader of the peer's turns of the TLS transport, turn
// after turn, as a hostile peer could send them. The first byte lowers the bounds of a
// turn, so short inputs reach them too.
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/wire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    using Transport = TOpenSSLMsgTransportThread;
    const bool lowered = data[0] & 0x80;
    const qint64 maxTurnBytes = lowered ? data[0] & 0x7f : Transport::MaxTurnBytes;
    const int maxTurnItems = lowered ? (data[0] & 0x0f) + 1 : Transport::MaxTurnItems;
    TBufferWireSource source(QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1)));
    for (;;) {
        qint64 turnBytes = 0;
        int turnItems = 0;
        const auto deliver = [&](QByteArray &item) {
            if (item.isEmpty() || item.size() > Transport::MaxItemLength)
                __builtin_trap();
            turnBytes += item.size();
            ++turnItems;
        };
        const Transport::TurnResult result =
            Transport::readPeerTurn(source, deliver, maxTurnBytes, maxTurnItems);
        if (turnBytes > maxTurnBytes || turnItems > maxTurnItems)
            __builtin_trap();
        if (result != Transport::TurnResult::Data && result != Transport::TurnResult::Nothing)
            break;
    }
    return 0;
}
