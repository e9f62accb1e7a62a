#pragma once

#include <QRect>
#include <QtGlobal>

// A rectangle as hosts send it: four little-endian int32 in this order; right and bottom lie one
// past the last pixel.
struct TVclRect {
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;

    // Width right - left and height bottom - top.
    QRect toQRect() const;
};

// Read straight from host records: the layout must stay four packed int32.
static_assert(sizeof(TVclRect) == 16, "TVclRect must match the wire layout");
