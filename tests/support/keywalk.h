#pragma once

// Walks a window with the keyboard as a user does: Tab from the widget that has the focus,
// noting each stop by a readable name.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <QtTest>

namespace KeyWalk {

// The object name of the focused widget, or of the spin box or combo box it belongs to;
// buttons without a name of their own (those of a button box or a wizard) go by their text
// without the mnemonic mark. Null reads "(none)".
inline QString stopName(QWidget *w) {
    if (!w)
        return QStringLiteral("(none)");
    if (QWidget *parent = w->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox *>(parent))
            w = parent;
    }
    auto *button = qobject_cast<QAbstractButton *>(w);
    if (button && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("__qt__")) ||
                   w->objectName().startsWith(QLatin1String("qt_wizard_"))))
        return QString(button->text()).remove(QLatin1Char('&'));
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The stops Tab visits in the shown, active window, beginning with the widget that has the
// focus ("(none)" when nothing has it), until the focus comes back there (or after 40 presses,
// so a walk that never comes back shows its stops). A widget that keeps the focus on a press
// (a label walking its links) is noted once per press.
inline QStringList tabStops(QWidget &window) {
    QStringList stops;
    QWidget *first = QApplication::focusWidget();
    QWidget *at = first;
    for (int i = 0; i < 40; ++i) {
        stops << stopName(at);
        QTest::keyClick(at ? at : &window, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        if (i > 0 && next == first && at != first)
            break;
        at = next;
        if (at && at != &window && !window.isAncestorOf(at))
            break;
    }
    return stops;
}

// Shows the window and waits until it is the active one, so that keys reach it.
inline bool showActive(QWidget &window) {
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

} // namespace KeyWalk
