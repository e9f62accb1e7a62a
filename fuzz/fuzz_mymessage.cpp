// fuzz: -max_len=1048576
// Reads a message from arbitrary bytes, as a receiver does with a peer's record, and
// checks that what it read survives a write and a second read unchanged.
#include "foundation/records/mymessage.h"
#include "recordcheck.h"

namespace {

// Texts come back as written, but for the characters XML cannot carry.
bool sameText(const QString &written, const QString &read) {
    return read == TMyXmlBase::xmlSafeText(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TMyMessage message;
    message.tryUnSerialize(fuzzInput(data, size));

    const QByteArray bytes = fuzzBytesOf(message);
    TMyMessage again;
    // Whatever was read must be writable as a document the reader accepts.
    fuzzCheck(again.tryUnSerialize(bytes));
    fuzzCheck(again.fCode == message.fCode && again.fIntParam == message.fIntParam &&
              again.fInt32Param == message.fInt32Param && again.fData == message.fData &&
              sameText(message.fStringParam, again.fStringParam) &&
              sameText(message.fStringParam2, again.fStringParam2) &&
              sameText(message.fStringParam3, again.fStringParam3));
    return 0;
}
