#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "foundation/util/commonutils.h"

// Text lists arrive inside peer messages (command lists, ID lists, state answers).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QStringList items = TCommonUtils::parseStringListUtf16(bytes);
    for (const QString &item : items) {
        if (item.contains(QLatin1Char('\n')))
            abort();
    }
    // Whatever was read writes back to a list that reads as the same items: the writer ends every
    // item with CR LF and the reader drops exactly that CR.
    if (TCommonUtils::parseStringListUtf16(TCommonUtils::saveTextAsStringListUtf16(items)) != items)
        abort();
    return 0;
}
