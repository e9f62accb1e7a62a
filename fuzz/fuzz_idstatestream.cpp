// The relay's side of an online-state check on arbitrary bytes: the reply to the hello
// (little-endian int64 length, bounded), then the length-framed stream without a key, whose
// records the check reads one by one until the first answer.
#include "foundation/net/msgtransportthread.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "remote/channel/idrelay.h"
#include "remote/idstate/checkidstatethread.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TBufferWireSource source(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    QByteArray reply;
    if (!TIdRelay::readReply(source, reply))
        return 0;
    QByteArray stream;
    source.take(source.remaining(), stream);

    TFrameStreamParser parser(0);
    parser.feed(stream);
    int code = 0;
    QByteArray record;
    QMap<QString, QString> states;
    while (parser.takeRecord(code, record) == TRecordBuffer::Taken) {
        TMyMessage message;
        if (TCheckIDStateThread::readRecord(record, message) != TCheckIDStateThread::TRecord::Message)
            continue;
        if (!TCheckIDStateThread::parseAnswer(message, states))
            continue;
        // Each entry came from an item with exactly one separator.
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (it.key().contains(QLatin1Char('=')) || it.value().contains(QLatin1Char('=')))
                abort();
        }
        break;
    }
    return 0;
}
