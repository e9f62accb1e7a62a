#include "foundation/widgets/modalmainwindow.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>

TModalMainWindow::TModalMainWindow(QWidget *parent) : QMainWindow(parent) {
    // With a parent a main window would become a child widget: it stays a window of its own.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

TModalMainWindow::~TModalMainWindow() {
    if (fLoop)
        fLoop->quit();
}

void TModalMainWindow::showModal() {
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_ShowModal, true);
    fFinishing = false;
    placeOverParent();
    QEventLoop loop;
    fLoop = &loop;
    QPointer<TModalMainWindow> self(this);
    show();
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (self)
        fLoop = nullptr;
}

void TModalMainWindow::finish() {
    fFinishing = true;
    close();
}

void TModalMainWindow::closeEvent(QCloseEvent *event) {
    if (!fFinishing)
        closeRequested();
    fFinishing = false;
    QMainWindow::closeEvent(event);
}

void TModalMainWindow::keyPressEvent(QKeyEvent *event) {
    // As a dialog: Escape that no child took closes the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TModalMainWindow::hideEvent(QHideEvent *event) {
    QMainWindow::hideEvent(event);
    // A spontaneous hide (the window system minimising it) does not end the window.
    if (!event->spontaneous() && fLoop)
        fLoop->quit();
}

void TModalMainWindow::placeOverParent() {
    QWidget *parent = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(parent && parent->isVisible() ? parent->frameGeometry().center() : available.center());
    // Whole on the screen even when the parent is near an edge.
    frame.moveLeft(
        qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width())));
    frame.moveTop(
        qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height())));
    move(frame.topLeft());
}
