#pragma once

// A double-click as the window system delivers it to a widget: press, release, press, the
// double-click event itself, release. QTest's own double-click sends the last event only.

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

inline void realDoubleClick(QWidget *widget, QPoint pos) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}
