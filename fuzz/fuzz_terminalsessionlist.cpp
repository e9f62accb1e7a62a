// fuzz: -max_len=1048576
// Reads a host's terminal sessions from arbitrary bytes, as the render thread does, and checks
// that they survive a write and a second read unchanged, and that reading again replaces them.
#include "foundation/records/xmlterminalsession.h"
#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    TXmlTerminalSessionList first, again;
    const QByteArray written = fuzzRoundTrip(input, first, again, [](TXmlTerminalSessionList &) {});
    fuzzCheck(again.fItems.size() == first.fItems.size());
    again.tryUnSerialize(input);
    fuzzCheck(fuzzBytesOf(again) == written);
    again.clearTerminalSessionList();
    fuzzCheck(again.fItems.isEmpty());
    return 0;
}
