// Feeds arbitrary bytes, as a relay server could send them, through the receiving side of the
// length-framed transport: frame headers, inflation, record headers and records.
#include "foundation/net/msgtransportthread.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

// Takes every complete record and checks that what comes out is consistent.
void drain(TFrameStreamParser &parser) {
    int code = 0;
    QByteArray data;
    TRecordBuffer::TakeResult result;
    while ((result = parser.takeRecord(code, data)) == TRecordBuffer::Taken)
        check(data.size() <= TFramedWire::MaxRecordLength);
    check(result != TRecordBuffer::Malformed || parser.result() == TFramedWire::RecordMalformed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte chooses where the stream is cut in two, so frames split across reads are
    // covered as well as whole ones.
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int cut = input.isEmpty() ? 0 : int(data[0]) % (input.size() + 1);

    TFrameStreamParser whole;
    whole.feed(input);
    drain(whole);

    TFrameStreamParser split;
    split.feed(input.left(cut));
    split.feed(input.mid(cut));
    drain(split);
    check(split.result() == whole.result());
    check(split.keepAlives() == whole.keepAlives());
    check(split.frames() == whole.frames());

    // The same bytes taken as opened frame contents: the record layer alone.
    TRecordBuffer records;
    records.append(input.left(cut));
    records.append(input.mid(cut));
    int code = 0;
    QByteArray bytes;
    while (records.take(code, bytes) == TRecordBuffer::Taken)
        check(bytes.size() <= TFramedWire::MaxRecordLength);
    return 0;
}
