#include "foundation/widgets/qmytreeview.h"

QMyTreeView::QMyTreeView(QWidget *parent) : QTreeView(parent) {}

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
    if (fEditingHandler && !fEditingHandler(index, trigger))
        return false;
    return QTreeView::edit(index, trigger, event);
}
