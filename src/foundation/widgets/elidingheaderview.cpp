/*
 * Measures whether a header section's text is elided, and on a tool-tip event shows the full text
 * over the section only in that case. isTextCut rebuilds the style option the header paints with
 * and subtracts the room that margins, a side sort arrow and a decoration icon take. viewportEvent
 * uses it only for sections whose model gives no tool tip and leaves the rest to the base header.
 */
#include "foundation/widgets/elidingheaderview.h"

#include <QHelpEvent>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QToolTip>

TElidingHeaderView::TElidingHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent) {
    setTextElideMode(Qt::ElideRight);
}

bool TElidingHeaderView::isTextCut(int logicalIndex) const {
    // Sections that are hidden, out of range or have no model count as not cut, so they get no
    // tool tip.
    if (!model() || logicalIndex < 0 || logicalIndex >= count() || isSectionHidden(logicalIndex))
        return false;
    const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty())
        return false;
    // The room the header leaves the text when it paints the section.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    option.text = text;
    // The section's rectangle in viewport coordinates, spanning the header's full thickness.
    option.rect = orientation() == Qt::Horizontal
                      ? QRect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height())
                      : QRect(0, sectionViewportPosition(logicalIndex), width(), sectionSize(logicalIndex));
    const bool sortedHere = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    if (sortedHere)
        option.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                          : QStyleOptionHeader::SortUp;
    // Starts from a margin on each side of the label. A sort arrow that is vertically centred sits
    // beside the text and takes its mark size, while an arrow drawn elsewhere takes no width.
    int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    const auto arrowAlignment =
        static_cast<Qt::Alignment>(style()->styleHint(QStyle::SH_Header_ArrowAlignment, nullptr, this));
    if (sortedHere && (arrowAlignment & Qt::AlignVCenter))
        margin += style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this);
    const QVariant decoration = model()->headerData(logicalIndex, orientation(), Qt::DecorationRole);
    if (!decoration.value<QIcon>().isNull() || !decoration.value<QPixmap>().isNull())
        margin += style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) +
                  style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    const QRect textRect = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    // The text counts as cut when eliding it to the remaining width changes it; for example, a
    // 120-pixel label rect with 8 pixels of margin leaves 112 pixels for the text.
    return option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width() - margin) != text;
}

bool TElidingHeaderView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip && model()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int section = logicalIndexAt(help->pos());
        // A section with its own model tool tip falls through to the base header, which shows that
        // tip.
        if (section >= 0 && model()->headerData(section, orientation(), Qt::ToolTipRole).isNull()) {
            if (isTextCut(section)) {
                const int start = sectionViewportPosition(section);
                const QRect area = orientation() == Qt::Horizontal
                                       ? QRect(start, 0, sectionSize(section), height())
                                       : QRect(0, start, width(), sectionSize(section));
                QToolTip::showText(help->globalPos(),
                                   model()->headerData(section, orientation(), Qt::DisplayRole).toString(),
                                   viewport(), area);
            } else {
                QToolTip::hideText();
            }
            // The event is consumed either way, so the base header adds no tip of its own.
            return true;
        }
    }
    return QHeaderView::viewportEvent(event);
}
