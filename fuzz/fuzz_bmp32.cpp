#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

#include "foundation/util/graphicutils.h"

// Cursor bitmaps come straight from hosts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QImage image = TGraphicUtils::loadBmp32FromData(bytes);
    if (!image.isNull()) {
        // A decoded image never holds more pixel bytes than the input carried.
        if (qint64(image.width()) * image.height() * 4 > qint64(size))
            abort();
        volatile QRgb corner = image.pixel(image.width() - 1, image.height() - 1);
        (void)corner;
    }
    return 0;
}
