#include "foundation/util/vclrect.h"

QRect TVclRect::toQRect() const {
    // QRect stores the inclusive corner; widening first keeps hostile extremes from overflowing.
    return QRect(QPoint(left, top),
                 QPoint(static_cast<int>(qint64(right) - 1), static_cast<int>(qint64(bottom) - 1)));
}
