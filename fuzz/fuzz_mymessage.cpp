// Reads a message from arbitrary bytes, as a receiver does with a peer's record, and
// checks that what it read survives a write and a second read unchanged.
#include "foundation/records/mymessage.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Text that XML drops as insignificant when it is all a text node holds.
bool xmlBlank(const QString &text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r') &&
            c != QLatin1Char('\n'))
            return false;
    return true;
}

bool sameText(const QString &written, const QString &read) {
    const QString expected = TMyXmlBase::xmlSafeText(written);
    return xmlBlank(expected) ? read.isEmpty() : read == expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TMyMessage message;
    message.tryUnSerialize(input);

    QByteArray bytes;
    if (!message.serialize(bytes))
        abort();
    TMyMessage again;
    // Whatever was read must be writable as a document the reader accepts.
    if (!again.tryUnSerialize(bytes))
        abort();
    if (again.fCode != message.fCode || again.fIntParam != message.fIntParam ||
        again.fInt32Param != message.fInt32Param || again.fData != message.fData ||
        !sameText(message.fStringParam, again.fStringParam) ||
        !sameText(message.fStringParam2, again.fStringParam2) ||
        !sameText(message.fStringParam3, again.fStringParam3))
        abort();
    return 0;
}
