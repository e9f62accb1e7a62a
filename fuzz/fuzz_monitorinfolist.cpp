// fuzz: -max_len=1048576
// Reads a host's monitor list from arbitrary bytes, as the render thread does, and checks that
// it survives a write and a second read unchanged, and that reading again replaces the items.
#include "foundation/records/xmlmonitorinfo.h"
#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    TXmlMonitorInfoList first, again;
    const QByteArray written = fuzzRoundTrip(input, first, again, [](TXmlMonitorInfoList &) {});
    fuzzCheck(again.fItems.size() == first.fItems.size());
    again.tryUnSerialize(input);
    fuzzCheck(fuzzBytesOf(again) == written);
    again.clearMonitorInfoList();
    fuzzCheck(again.fItems.isEmpty());
    return 0;
}
