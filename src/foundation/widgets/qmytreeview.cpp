#include "foundation/widgets/qmytreeview.h"

#include "foundation/widgets/elidingheaderview.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QToolTip>

QMyTreeView::QMyTreeView(QWidget *parent) : QTreeView(parent) {
    // The tree's own header, set up as the one QTreeView makes, but with texts that show where
    // they are cut.
    auto *header = new TElidingHeaderView(Qt::Horizontal, this);
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHeader(header);
}

void QMyTreeView::edit(const QModelIndex &index) {
    QAbstractItemView::edit(index);
}

bool QMyTreeView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) {
    const EditTriggers allowed = editTriggers();
    if (trigger != AllEditTriggers) {
        // Any bit the view does not allow refuses; so does a bare event forwarded without a
        // trigger, unless the view allows no trigger at all.
        if ((EditTriggers(trigger) & ~allowed) != 0)
            return false;
        if (trigger == NoEditTriggers && allowed != NoEditTriggers)
            return false;
    }
    if (trigger == SelectedClicked) {
        // The base view would open the editor a moment after any release on a selected row,
        // whatever came between; the slow click decides here, and the timer opens it.
        if (fPressMayRename && index.isValid() && index == fPressIndex) {
            fRenameIndex = index;
            fRenameTimer.start(QApplication::doubleClickInterval(), this);
        }
        fPressMayRename = false;
        return false;
    }
    if (fEditingHandler && !fEditingHandler(index, trigger))
        return false;
    return QTreeView::edit(index, trigger, event);
}

void QMyTreeView::cancelSlowClick() {
    fRenameTimer.stop();
    fPressMayRename = false;
}

void QMyTreeView::mousePressEvent(QMouseEvent *event) {
    cancelSlowClick();
    const QModelIndex index = indexAt(event->pos());
    const QModelIndex current = currentIndex();
    // The row must have been current for longer than a double-click lasts: a row that the
    // first click of a double-click selected is never renamed by its second click.
    fPressMayRename = event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier &&
                      index.isValid() && current.isValid() && index.row() == current.row() &&
                      index.parent() == current.parent() && selectionModel() &&
                      selectionModel()->isSelected(index) && fCurrentSince.isValid() &&
                      fCurrentSince.elapsed() >= QApplication::doubleClickInterval() && isOnText(index, event->pos());
    fPressIndex = index;
    QTreeView::mousePressEvent(event);
}

void QMyTreeView::mouseDoubleClickEvent(QMouseEvent *event) {
    cancelSlowClick();
    QTreeView::mouseDoubleClickEvent(event);
}

void QMyTreeView::keyPressEvent(QKeyEvent *event) {
    cancelSlowClick();
    QTreeView::keyPressEvent(event);
}

void QMyTreeView::focusOutEvent(QFocusEvent *event) {
    cancelSlowClick();
    QTreeView::focusOutEvent(event);
}

void QMyTreeView::timerEvent(QTimerEvent *event) {
    if (event->timerId() != fRenameTimer.timerId()) {
        QTreeView::timerEvent(event);
        return;
    }
    fRenameTimer.stop();
    const QModelIndex index = fRenameIndex;
    fRenameIndex = QPersistentModelIndex();
    if (!index.isValid() || index != currentIndex() || state() == EditingState)
        return;
    if (fEditingHandler && !fEditingHandler(index, SelectedClicked))
        return;
    QTreeView::edit(index, AllEditTriggers, nullptr);
}

void QMyTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    if (current.row() != previous.row() || current.parent() != previous.parent() || !current.isValid())
        fCurrentSince.restart();
    QTreeView::currentChanged(current, previous);
}

QStyleOptionViewItem QMyTreeView::cellOption(const QModelIndex &index) const {
    QStyleOptionViewItem option = viewOptions();
    option.rect = visualRect(index);
    return option;
}

bool QMyTreeView::isTextCut(const QModelIndex &index) const {
    if (!index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty())
        return false;
    const QStyleOptionViewItem option = cellOption(index);
    const QAbstractItemDelegate *delegate = itemDelegate(index);
    return delegate && delegate->sizeHint(option, index).width() > option.rect.width();
}

bool QMyTreeView::isOnText(const QModelIndex &index, const QPoint &pos) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!index.isValid() || text.isEmpty())
        return false;
    QStyleOptionViewItem option = cellOption(index);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    if (!index.data(Qt::DecorationRole).isNull())
        option.features |= QStyleOptionViewItem::HasDecoration;
    QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    // The text area reaches to the cell's end; the text itself, with the margins the style
    // draws it with, is what counts.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int width = qMin(textRect.width(), option.fontMetrics.horizontalAdvance(text) + 2 * margin);
    if (isRightToLeft())
        textRect.setLeft(textRect.right() - width + 1);
    else
        textRect.setWidth(width);
    return textRect.contains(pos);
}

bool QMyTreeView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && index.data(Qt::ToolTipRole).isNull()) {
            if (isTextCut(index))
                QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                                   visualRect(index));
            else
                QToolTip::hideText();
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}
