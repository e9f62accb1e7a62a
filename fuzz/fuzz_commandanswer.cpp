// Reads a host's answer on the command channel (ready flags, status, the sealed reply)
// from arbitrary bytes, as the command thread does from its socket.
//
// Input: one byte of mode, then the rest. Mode bit 0 clear: the rest is the answer as it
// would come off the wire. Mode bit 0 set: the rest is the plain reply, sealed here the
// way a host does (compressed, then encrypted under the session key) after (mode >> 1)
// ready flags of 0; it must read back exactly.
#include "connections/manager/connectionmanager.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/wire.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Fixture {
    TConnectionManager connections;
    TTransportContextManager contexts;
    quint32 key = 0;
    Fixture() {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        key = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x5A'));
    }
};

Fixture &fixture() {
    static Fixture *f = new Fixture; // lives for the whole run
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    Fixture &f = fixture();
    const uint8_t mode = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));

    QByteArray wire = rest;
    // A host has nothing to seal for an empty reply.
    const bool sealed = (mode & 1) != 0 && !rest.isEmpty();
    if (sealed) {
        QByteArray payload;
        if (!TMyZLibCompressor::gzipCompress(rest, payload, -1) ||
            !TMyEncryption::encryptData(f.key, payload))
            abort();
        TWireWriter host(TByteOrder::BigEndian);
        for (int i = 0; i < (mode >> 1); ++i)
            host.int32(0);
        host.int32(1).int32(0).block32(payload);
        wire = host.data();
    }

    TCommandProcessorThread thread(f.connections, f.contexts, QStringLiteral("{fuzz}"), QByteArray());
    thread.fReadyPollMs = 0;
    TBufferWireSource source(wire);
    const TCommandProcessorThread::EndCode end = thread.readAnswer(source, f.key);

    if (end == TCommandProcessorThread::Completed) {
        if (thread.fPending ||
            (thread.fReplyReceived && thread.fReply.size() > TCommandProcessorThread::MaxReplyLength))
            abort();
    } else if (!thread.fPending || thread.fReplyReceived) {
        abort();
    }
    if (sealed &&
        (end != TCommandProcessorThread::Completed || !thread.fReplyReceived || thread.fReply != rest))
        abort();
    // Whatever was read must be safe to decode.
    int code = 0;
    QList<QString> list;
    QByteArray extra;
    TCommandProcessorThread::decodeReply(thread.fReply, code, list, extra);
    return 0;
}
