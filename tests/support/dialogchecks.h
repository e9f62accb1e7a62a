#pragma once

// Checks that every dialog gets: texts shown whole, and placed over its parent.

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace DialogChecks {

// Object names of the visible labels, buttons and group boxes of the widget's current
// layout that are narrower than their text needs. Lay the widget out first (show it).
inline QStringList clippedTexts(QWidget &root) {
    QStringList clipped;
    const auto check = [&](QWidget *w, int needed) {
        if (w->isVisibleTo(&root) && w->width() < needed)
            clipped << QStringLiteral("%1 (%2 < %3)").arg(w->objectName()).arg(w->width()).arg(needed);
    };
    for (QLabel *label : root.findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && !label->wordWrap())
            check(label, label->minimumSizeHint().width());
    }
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty())
            check(button, button->sizeHint().width());
    }
    for (QGroupBox *group : root.findChildren<QGroupBox *>())
        check(group, group->minimumSizeHint().width());
    return clipped;
}

// Whether the dialog's centre lies within a few pixels of its parent window's.
inline bool centredOver(const QWidget &dialog, const QWidget &parent, int tolerance = 4) {
    const QPoint d = dialog.frameGeometry().center() - parent.window()->frameGeometry().center();
    return qAbs(d.x()) <= tolerance && qAbs(d.y()) <= tolerance;
}

} // namespace DialogChecks
