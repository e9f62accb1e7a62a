// fuzz: -max_len=1048576
// Reads the screen configuration a host answers with, from arbitrary bytes, as the render
// thread does, and checks that it survives a write and a second read unchanged.
#include "foundation/records/xmlrspconfigmsg.h"
#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TXmlRspConfigMsg first, again;
    fuzzRoundTrip(fuzzInput(data, size), first, again, [](TXmlRspConfigMsg &) {});
    fuzzCheck(again.fPixelFormat == first.fPixelFormat && again.fScreenWidth == first.fScreenWidth &&
              again.fScreenHeight == first.fScreenHeight &&
              again.fTerminalSessionId == first.fTerminalSessionId);
    return 0;
}
