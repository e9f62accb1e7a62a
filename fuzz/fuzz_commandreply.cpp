// Decodes a host's command reply from arbitrary bytes, applies it to a connection as the
// GUI thread does, and checks that an accepted reply survives being written again.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "remote/command/commandprocessorthread.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    int code = 0;
    QList<QString> list;
    QByteArray extra;
    if (!TCommandProcessorThread::decodeReply(input, code, list, extra))
        return 0;
    if (code == 0 || extra.size() > input.size() - 4)
        abort();

    static TConnectionManager *connections = new TConnectionManager; // lives for the whole run
    TConnection connection;
    connection.fMissedKeepAlives = 7;
    TCommandProcessorThread::processor(*connections, connection, code, list, extra);
    if (code == 5 && connection.fMissedKeepAlives != 0)
        abort();

    // The request writer uses the same form: what was read must read back the same.
    const QByteArray again = TCommandProcessorThread::buildRequest(code, {}, {}, {}, {}, &list, &extra);
    int code2 = 0;
    QList<QString> list2;
    QByteArray extra2;
    if (!TCommandProcessorThread::decodeReply(again, code2, list2, extra2) || code2 != code ||
        list2 != list || extra2 != extra)
        abort();
    return 0;
}
