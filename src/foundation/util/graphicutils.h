#pragma once

#include <QByteArray>
#include <QImage>

class TGraphicUtils {
public:
    // Decodes the byte image of a 32-bit bottom-up Windows bitmap file (hosts send cursor shapes
    // this way) into an ARGB32 image that owns its pixels. The bytes come from a peer: anything
    // that does not describe a whole 32-bit image inside the data gives a null image, and nothing
    // outside the buffer is read.
    static QImage loadBmp32FromData(const QByteArray &bytes);
};
