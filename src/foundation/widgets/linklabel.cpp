#include "foundation/widgets/linklabel.h"

#include <QFocusEvent>

TLinkLabel::TLinkLabel(QWidget *parent) : QLabel(parent) {}

void TLinkLabel::focusInEvent(QFocusEvent *event) {
    QLabel::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason ||
        !text().contains(QLatin1String("href")))
        return;
    // The label itself shows no focus; its text control highlights the link it moves to.
    focusNextPrevChild(reason != Qt::BacktabFocusReason);
}
