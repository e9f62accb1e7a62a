#include "remote/screenwindow/remotescreenform.h"
#include "ui_remotescreenform.h"

#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/programresources.h"
#include "remote/login/viewerauththread.h"
#include "remote/screen/myinputevent.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/renderframe.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>

namespace {

// Nearest integer, halves upward.
int nearest(double v) {
    return int(std::floor(v + 0.5));
}

// Each further window opens this far right of and below the one before.
constexpr int CascadeStep = 32;

// The size of each connection's last closed window, for its next one while the program runs.
QHash<QString, QSize> &rememberedSizes() {
    static QHash<QString, QSize> sizes;
    return sizes;
}

} // namespace

TRemoteScreenForm::TRemoteScreenForm(bool aFullControl, QString aConnectionId,
                                     TConnectionManager &aConnections, TTransportContextManager &aContexts,
                                     QWidget *parent)
    : QMainWindow(nullptr), fPlacementParent(parent), fConnections(aConnections), fContexts(aContexts),
      ui(new Ui::TRemoteScreenForm) {
    ProgramResources::init();

    fToolbarTimer = new QTimer(this);
    fToolbarTimer->setInterval(ToolbarCheckInterval);
    fSizePolicyTimer = new QTimer(this);
    fSizePolicyTimer->setInterval(SizePolicyRestoreDelay);
    fSizePolicyTimer->setSingleShot(true);
    fEdgeScrollTimer = new QTimer(this);
    fEdgeScrollTimer->setInterval(EdgeScrollInterval);
    fReconnectTimer = new QTimer(this);
    fReconnectTimer->setInterval(ReconnectDelay);
    fReconnectTimer->setSingleShot(true);
    fCloseTimer = new QTimer(this);
    fCloseTimer->setInterval(CloseDelay);
    fCloseTimer->setSingleShot(true);

    ui->setupUi(this);
    auto *viewGroup = new QActionGroup(this);
    viewGroup->setExclusive(true);
    viewGroup->addAction(ui->actRmNormal);
    viewGroup->addAction(ui->actRmStretch);

    setAttribute(Qt::WA_DeleteOnClose);
    fConnectionId = aConnectionId;

    fLoginStarter = [this](TConnection &c, int aMode, bool aNeedLogon, bool aAllowInteract) {
        fConnections.tryLogin(c, aMode, aNeedLogon, aAllowInteract, nullptr);
    };
    fLogoff = [this](TConnection &c) { fConnections.logoffConnection(c); };
    connect(&fConnections, &TConnectionManager::authThreadFinished, this, [this](TViewerAuthThread &aThread) {
        if (fWaitingForLogin && aThread.fRuntimeId == fConnectionId) {
            fWaitingForLogin = false;
            reConnectTimerHandler();
        }
    });

    connect(fToolbarTimer, &QTimer::timeout, this, &TRemoteScreenForm::toolbarTimerHandler);
    connect(fEdgeScrollTimer, &QTimer::timeout, this, &TRemoteScreenForm::edgeScrollTimerHandler);

    fFrame = new TRenderFrame(this);
    fFrame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui->horizontalLayout->addWidget(fFrame);
    // The first picture of a new channel ends the wait. Queued like the frame's own handler,
    // which was connected first and so has hidden the banner when this runs.
    connect(
        fFrame, &TRenderFrame::doUpdate, this,
        [this] {
            if (fReconnecting && !fFrame->bannerShown()) {
                setReconnecting(false);
                bringToFront();
            }
        },
        Qt::QueuedConnection);
    const QSize remembered = rememberedSize(aConnectionId);
    if (remembered.isValid())
        resize(remembered);

    fToolbarHandle = new QFrame(this);
    fToolbarHandle->setAutoFillBackground(true);
    fToolbarHandle->setFrameShape(QFrame::Panel);
    fToolbarHandle->setFrameShadow(QFrame::Raised);
    fToolbarHandle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int w = width();
    fToolbarHandle->setGeometry(QRect(QPoint(w / 2 - HandleMinWidth / 2, 0),
                                      QPoint(w / 2 + HandleMinWidth / 2 - 1, HandleHeight - 1)));
    fToolbarHandle->show();
    fToolbarHandle->raise();

    fToolbarHandle->installEventFilter(this);
    installEventFilter(this);
    fFrame->installEventFilter(this);
    ui->scrollArea->viewport()->installEventFilter(this);

    connect(fFrame, &TRenderFrame::doResizeHostScreen, this, &TRemoteScreenForm::resizeHostScreenHandler);
    connect(fSizePolicyTimer, &QTimer::timeout, this, &TRemoteScreenForm::restoreSizePolicyTimerHandler);
    connect(fCloseTimer, &QTimer::timeout, this, &QWidget::close);
    connect(fReconnectTimer, &QTimer::timeout, this, &TRemoteScreenForm::reConnectTimerHandler);

    applyConnectionProperties();
    createToolbar();
    syncToolbar();
    fFrame->show();
    updateRenderMode();
    ui->actFullControl->setChecked(aFullControl);
    updateCaption();
    makeConnectionToHost();
}

TRemoteScreenForm::~TRemoteScreenForm() {
    setReconnecting(false);
    if (fRenderThread) {
        fRenderThread->requestInterruption();
        fRenderThread->wait();
        delete fRenderThread;
        fRenderThread = nullptr;
    }
    delete ui;
}

TConnection *TRemoteScreenForm::connection() const {
    return fConnections.getConnectionById(fConnectionId);
}

QSize TRemoteScreenForm::rememberedSize(const QString &aConnectionId) {
    return rememberedSizes().value(aConnectionId);
}

// ---- placement ----

void TRemoteScreenForm::showEvent(QShowEvent *event) {
    if (!fPlaced && !event->spontaneous()) {
        fPlaced = true;
        placeOverParent();
    }
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        bringToFront();
}

void TRemoteScreenForm::placeOverParent() {
    QWidget *anchor = fPlacementParent ? fPlacementParent->window() : nullptr;
    if (!anchor || !anchor->isVisible())
        return;
    QScreen *screen = anchor->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Cascaded from the other windows already open, each a step further, starting over the
    // main window's top left corner and wrapping before the screen's edge.
    int others = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != this && widget->isVisible() && qobject_cast<TRemoteScreenForm *>(widget))
            ++others;
    }
    const QSize frameExtra = anchor->frameGeometry().size() - anchor->size();
    const QSize outer = size() + frameExtra;
    // A window not yet shown has no frame: it is placed by its inside, which then lies where
    // the main window's inside does, the frames over each other.
    const QPoint start = anchor->geometry().topLeft();
    const int room = qMax(1, qMin(available.right() - outer.width() - start.x(),
                                  available.bottom() - outer.height() - start.y()) /
                                     CascadeStep +
                                 1);
    const int step = CascadeStep * (others % room);
    QPoint at = start + QPoint(step, step);
    // Whole on the screen where it fits, else from the screen's top left corner.
    at.setX(qBound(available.left(), at.x(), qMax(available.left(), available.right() - outer.width() + 1)));
    at.setY(qBound(available.top(), at.y(), qMax(available.top(), available.bottom() - outer.height() + 1)));
    if (windowHandle())
        windowHandle()->setScreen(screen);
    move(at);
}

void TRemoteScreenForm::bringToFront() {
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

void TRemoteScreenForm::setReconnecting(bool aOn) {
    if (fReconnecting == aOn)
        return;
    fReconnecting = aOn;
    TConnection *c = connection();
    if (!c)
        return;
    c->fReconnectingWindows = qMax(0, c->fReconnectingWindows + (aOn ? 1 : -1));
    emit fConnections.connectionViewUpdated(fConnectionId);
}

// ---- toolbar ----

void TRemoteScreenForm::createToolbar() {
    auto *bar = new QFrame(this);
    bar->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(bar);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *controlButton = new QToolButton(bar);
    controlButton->setDefaultAction(ui->actFullControl);
    layout->addWidget(controlButton);

    auto *settingsButton = new QToolButton(bar);
    settingsButton->setDefaultAction(ui->actSettings);
    layout->addWidget(settingsButton);

    auto *menuButton = new QToolButton(bar);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setToolTip(tr("Menu"));
    menuButton->setIcon(QIcon(QStringLiteral(":/images/menu-vertical-filled-24.svg")));
    auto *menu = new QMenu(menuButton);
    menu->addSection(tr("View mode"));
    menu->addAction(ui->actRmNormal);
    menu->addAction(ui->actRmStretch);
    menu->addSeparator();
    menu->addAction(ui->actSendAltCtrlDel);
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);

    // So that the shortcut works while the frame has the focus.
    fFrame->addAction(ui->actSendAltCtrlDel);

    fToolbar = bar;
    fToolbar->adjustSize();
    showToolbar(false);
}

void TRemoteScreenForm::placeToolbar() {
    if (!fToolbar || !fToolbarHandle)
        return;
    const int w = width();
    const int toolbarWidth = fToolbar->width();
    const int handleWidth = toolbarWidth >= WideToolbarWidth ? toolbarWidth / 2 : HandleMinWidth;
    fToolbarHandle->setGeometry(w / 2 - handleWidth / 2, 0, handleWidth, HandleHeight);
    fToolbar->move(w / 2 - toolbarWidth / 2, 0);
}

void TRemoteScreenForm::showToolbar(bool aShow) {
    placeToolbar();
    fToolbarHandle->setVisible(!aShow);
    fToolbar->setVisible(aShow);
    if (aShow)
        fToolbar->raise();
    fToolbar->adjustSize();
}

void TRemoteScreenForm::syncToolbar() {
    TConnection *c = connection();
    const int mode = c ? c->fRenderMode : fRenderMode;
    ui->actRmNormal->setChecked(mode == 1);
    ui->actRmStretch->setChecked(mode == 2);
}

void TRemoteScreenForm::toolbarTimerHandler() {
    const QWidget *under = QApplication::widgetAt(QCursor::pos());
    if (under && (under == fToolbar || under->parentWidget() == fToolbar))
        return;
    fToolbarTimer->stop();
    showToolbar(false);
}

// ---- events ----

bool TRemoteScreenForm::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
        if (watched == fToolbarHandle) {
            showToolbar(true);
            fToolbarTimer->start();
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Tab)
            break;
        // Tab never moves the focus here; with control it is a key for the host. It stays
        // accepted whatever the frame did with it, or it would travel on to the parents,
        // which would move the focus and hand it to the frame once more.
        if (fFrame) {
            if (event->type() == QEvent::KeyPress)
                fFrame->keyPressEvent(key);
            else
                fFrame->keyReleaseEvent(key);
        }
        key->accept();
        return true;
    }
    case QEvent::MouseMove:
        if (watched == fFrame)
            processAdvancedMouseScroll(static_cast<QMouseEvent *>(event)->localPos().toPoint());
        break;
    case QEvent::Wheel:
        if (watched == ui->scrollArea->viewport())
            return true;
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TRemoteScreenForm::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    placeToolbar();
    updateView();
}

void TRemoteScreenForm::closeEvent(QCloseEvent *event) {
    if (fSettingsOpen) {
        // The properties dialog is a child of this window running its own event loop: a
        // close now (the close timer) would delete it under its feet. Close after it.
        fCloseAfterSettings = true;
        event->ignore();
        return;
    }
    fClosing = true;
    fReconnectTimer->stop();
    setReconnecting(false);
    rememberedSizes().insert(fConnectionId, size());
    // Let the channel wind down now, so that the destructor's join finds it (nearly) done.
    if (fRenderThread)
        fRenderThread->requestInterruption();
    TConnection *c = connection();
    if (c && c->fLogoffOnDisconnect && fLogoff)
        fLogoff(*c);
    event->accept();
    QMainWindow::closeEvent(event);
}

// ---- edge scrolling ----

void TRemoteScreenForm::processAdvancedMouseScroll(const QPoint &p) {
    if (!fFrame || !fAdvMouseScroll || fRenderMode != 1 || !fFrame->rect().contains(p)) {
        // Nothing to scroll from here: a running tick would only spin.
        fEdgeScrollTimer->stop();
        return;
    }
    QScrollArea *area = ui->scrollArea;
    const QPoint q = fFrame->mapTo(area, p);
    bool scrolled = false;

    QScrollBar *h = area->horizontalScrollBar();
    if (h->minimum() == 0 && h->maximum() != 0) {
        const int w = area->width();
        const int zone = w / 5;
        if (q.x() > w - zone && h->value() < h->maximum()) {
            h->setValue(h->value() + EdgeScrollStep);
            scrolled = true;
        } else if (q.x() < zone && h->value() > 0) {
            h->setValue(h->value() - EdgeScrollStep);
            scrolled = true;
        }
    }
    QScrollBar *v = area->verticalScrollBar();
    if (v->minimum() == 0 && v->maximum() != 0) {
        const int hgt = area->height();
        const int zone = hgt / 5;
        if (q.y() > hgt - zone && v->value() < v->maximum()) {
            v->setValue(v->value() + EdgeScrollStep);
            scrolled = true;
        } else if (q.y() < zone && v->value() > 0) {
            v->setValue(v->value() - EdgeScrollStep);
            scrolled = true;
        }
    }

    if (scrolled) {
        if (!fEdgeScrollTimer->isActive())
            fEdgeScrollTimer->start(EdgeScrollInterval);
    } else {
        fEdgeScrollTimer->stop();
    }
}

void TRemoteScreenForm::edgeScrollTimerHandler() {
    if (!fFrame) {
        fEdgeScrollTimer->stop();
        return;
    }
    processAdvancedMouseScroll(fFrame->mapFromGlobal(QCursor::pos()));
}

// ---- view mode ----

void TRemoteScreenForm::applyConnectionProperties() {
    if (TConnection *c = connection()) {
        fRenderMode = c->fRenderMode;
        fConstProportions = c->fConstProportions;
        fAdvMouseScroll = c->fAdvMouseSroll;
    }
    updateRenderMode();
    updateCursorMode();
}

void TRemoteScreenForm::updateRenderMode() {
    TConnection *c = connection();
    const int mode = c ? c->fRenderMode : fRenderMode;
    if (mode == 2) {
        fRenderMode = 2;
        ui->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        // Full-screen modes and unknown values show in normal view.
        // "RenderMode" is a stored key: the book is saved with the change.
        if (mode != 1 && c)
            c->setStoredKey(&TConnection::fRenderMode, 1);
        fRenderMode = 1;
        ui->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    if (fFrame)
        fFrame->setRenderMode(fRenderMode);
    updateView();
}

void TRemoteScreenForm::updateCursorMode() {
    TConnection *c = connection();
    if (c && fFrame)
        fFrame->applyCursorMode(c->fLocalCursorMode, c->fRemoteCursorMode);
}

void TRemoteScreenForm::updateView() {
    if (!fFrame || !fFrame->isVisible())
        return;
    fFrame->adjustSize();
    const int hostWidth = fFrame->fHostScreenWidth;
    const int hostHeight = fFrame->fHostScreenHeight;
    const bool hostKnown = hostWidth > 0 && hostHeight > 0;
    const QSize areaSize = ui->scrollArea->size();
    if (fRenderMode == 1) {
        // Until the first configuration the host size is unknown; the frame then fills the
        // view so that its busy indicator shows.
        fFrame->setFixedSize(hostKnown ? QSize(hostWidth, hostHeight) : areaSize);
        fFrame->adjustSize();
    } else if (fRenderMode == 2) {
        int w = areaSize.width();
        int h = areaSize.height();
        // Without a host size the proportion is undefined: the frame takes the whole view.
        if (fConstProportions && hostKnown && w > 0 && h > 0) {
            const double r = double(hostWidth) / double(hostHeight);
            if (double(w) / double(h) > r)
                w = nearest(h * r);
            else
                h = nearest(w / r);
        }
        fFrame->setFixedSize(w, h);
    }
}

void TRemoteScreenForm::resizeHostScreenHandler() {
    updateView();
    if (fRenderMode != 1)
        return;
    // Each new channel announces the host's size again: only a new size, or the first one of
    // a window that has no size from before, refits the window.
    const QSize hostSize(fFrame->fHostScreenWidth, fFrame->fHostScreenHeight);
    const bool keepSize = hostSize == fFittedHostSize ||
                          (!fFittedHostSize.isValid() && rememberedSize(fConnectionId).isValid());
    fFittedHostSize = hostSize;
    if (keepSize)
        return;
    ui->scrollArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The window grows around the frame, but never past the screen's available area: a host
    // screen larger than that is fitted into it anyway (fitToScreen), and a window the size of
    // a picture at the pixel bound would cost a backing store of that size, painted whole.
    const QScreen *s = screen();
    ui->scrollArea->setMinimumSize(s ? fFrame->size().boundedTo(s->availableSize()) : fFrame->size());
    adjustSize();
    fSizePolicyTimer->start();
}

void TRemoteScreenForm::restoreSizePolicyTimerHandler() {
    ui->scrollArea->setMinimumSize(0, 0);
    ui->scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Bound to the window: dropped when it is destroyed first.
    QTimer::singleShot(fScreenFitDelay, this, &TRemoteScreenForm::fitToScreen);
}

void TRemoteScreenForm::fitToScreen() {
    if (!fFrame || !fFrame->isVisible() || fRenderMode != 1)
        return;
    const QScreen *s = screen();
    if (!s)
        return;
    const QRect available = s->availableGeometry();
    // The window stopped growing at the available area (resizeHostScreenHandler): a frame that
    // does not fit is what calls for the fit.
    if (width() > available.width() || fFrame->width() > available.width()) {
        move(available.left(), y());
        resize(available.width(), height());
    }
    if (height() > available.height() || fFrame->height() > available.height()) {
        move(x(), available.top());
        resize(width(), available.height() - style()->pixelMetric(QStyle::PM_TitleBarHeight));
    }
}

QSize TRemoteScreenForm::sizeHint() const {
    const QSize invalid(-1, -1);
    if (!fFrame || !fFrame->isVisible() || fRenderMode != 1)
        return invalid;
    const QScreen *s = screen();
    if (!s)
        return invalid;
    const QSize available = s->availableSize();
    const int w = fFrame->width();
    const int h = fFrame->height();
    if (w > available.width())
        return QSize(available.width(), h > available.height() ? available.height() : h);
    if (h > available.height())
        return QSize(w, available.height());
    return invalid;
}

void TRemoteScreenForm::updateCaption() {
    TConnection *c = connection();
    const QString caption = c ? c->fCaption : QString();
    setWindowTitle(QStringLiteral("%1 %2").arg(caption, ui->actFullControl->isChecked() ? tr("[Control]")
                                                                                        : tr("[View]")));
}

// ---- actions ----

void TRemoteScreenForm::on_actRmNormal_triggered(bool checked) {
    if (!checked)
        return;
    if (TConnection *c = connection())
        c->setStoredKey(&TConnection::fRenderMode, 1);
    fRenderMode = 1;
    updateRenderMode();
}

void TRemoteScreenForm::on_actRmStretch_triggered(bool checked) {
    if (!checked)
        return;
    if (TConnection *c = connection())
        c->setStoredKey(&TConnection::fRenderMode, 2);
    fRenderMode = 2;
    updateRenderMode();
}

void TRemoteScreenForm::on_actFullControl_toggled(bool arg1) {
    if (fFrame)
        fFrame->fControl = arg1;
    updateCaption();
}

void TRemoteScreenForm::on_actSendAltCtrlDel_triggered() {
    if (fFrame)
        fFrame->sendSasSequence();
}

void TRemoteScreenForm::on_actSettings_triggered() {
    TConnection *c = connection();
    if (!c)
        return;
    const quint32 oldFlags = c->fFlags;
    const quint8 oldColorDepth = c->fColorDepth;

    QList<TConnection *> list{c};
    QPointer<TRemoteScreenForm> self(this);
    fSettingsOpen = true;
    // On the heap: it is this window's child, which a deletion of the window while the
    // dialog runs would delete with it.
    QPointer<TConnectionPropertiesForm> dialog = new TConnectionPropertiesForm(&list, this, &fConnections);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog.data();
    // The dialog runs its own event loop: the window or the record may be gone by now.
    if (!self)
        return;
    fSettingsOpen = false;
    if (fCloseAfterSettings) {
        close();
        return;
    }
    if (!accepted)
        return;
    c = connection();
    if (!c)
        return;

    if (c->fFlags != oldFlags)
        fFrame->addEvent(TMyInputEvent(TMyInputEvent::TypeConnectionFlags, 0, 0, 0, qint32(c->fFlags)));
    if (c->fColorDepth != oldColorDepth) {
        fFrame->addEvent(
            TMyInputEvent(TMyInputEvent::TypeColorDepth, 0, 0, 0,
                          TCommonUtils::pixelFormatToInt(TCommonUtils::TVclPixelFormat(c->fColorDepth))));
        // The host answers a new depth with new tiles; ask for a whole screen once it has
        // switched. Bound to the window: dropped when it is destroyed first.
        QTimer::singleShot(fRefreshDelay, this, [this] {
            if (fFrame)
                fFrame->updateRemoteScreen();
        });
    }
    applyConnectionProperties();
    // The dialog may have changed the view mode: keep the menu's check marks in step.
    syncToolbar();
    updateCaption();
}

// ---- channel ----

void TRemoteScreenForm::makeConnectionToHost() {
    if (fRenderThread)
        return;
    TConnection *c = connection();
    if (!c || !c->fLoggedOn)
        return;
    // Whatever was captured while no channel ran must not reach the host now.
    {
        QMutexLocker lock(&fFrame->fEventLock);
        fFrame->clearEventBuffer(0);
        fFrame->clearEventBuffer(1);
    }
    auto *thread = new TRenderThread(fConnectionId, fFrame, fConnections, fContexts);
    fRenderThread = thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (fRenderThread == thread)
            fRenderThread = nullptr;
        renderThreadFinishedHandler(thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

void TRemoteScreenForm::renderThreadFinishedHandler(TRenderThread *aThread) {
    if (aThread && aThread->fConfigured)
        fReloginTried = false;
    if (fClosing)
        return;
    TConnection *c = connection();
    if (!c) {
        fCloseTimer->start();
        return;
    }
    const int result = aThread ? aThread->fResult.code() : int(TRenderResult::Normal);
    switch (result) {
    case TRenderResult::Socket:
        if (c->fLoggedOn) {
            fFrame->showReconnectBanner();
            setReconnecting(true);
            fReconnectTimer->start();
        } else {
            fCloseTimer->start();
        }
        break;
    case TRenderResult::HostState2:
        if (!fReloginTried) {
            fReloginTried = true;
            if (fLoginStarter)
                fLoginStarter(*c, -1, true, true);
        }
        fFrame->showReconnectBanner();
        setReconnecting(true);
        fReconnectTimer->start();
        break;
    default:
        if (fLoginStarter)
            fLoginStarter(*c, 0, false, false);
        fCloseTimer->start();
        break;
    }
}

void TRemoteScreenForm::reConnectTimerHandler() {
    if (fClosing)
        return;
    TConnection *c = connection();
    // The connection still reads as logged on while a login runs, but its session may be the
    // one the host forgot: a channel opened now fails its key proof and starts the next
    // reconnect, again and again while the user is being asked.
    if (c && c->fLoginInProgress) {
        fWaitingForLogin = true;
        return;
    }
    if (c && c->fLoggedOn)
        makeConnectionToHost();
    else
        fCloseTimer->start();
}
