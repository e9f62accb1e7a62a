// Feeds arbitrary bytes to the reader of the peer's turns of the TLS transport, turn
// after turn, as a hostile peer could send them.
#include "foundation/net/opensslmsgtransportthread.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    TOpenSSLMsgTransportThread::BytesSource source(bytes);
    using Turn = TOpenSSLMsgTransportThread::TurnResult;
    for (;;) {
        QList<QByteArray> items;
        const Turn result = TOpenSSLMsgTransportThread::readPeerTurn(source, items);
        for (const QByteArray &item : items) {
            if (item.isEmpty() || item.size() > TOpenSSLMsgTransportThread::MaxItemLength)
                __builtin_trap();
        }
        if (result != Turn::Data && result != Turn::Nothing)
            break;
    }
    return 0;
}
