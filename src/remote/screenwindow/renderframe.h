#pragma once

// The widget that shows one remote screen and captures the operator's mouse and keyboard.
//
// It keeps a copy of the host's screen (the host image) into which the render channel's
// input thread draws tiles, rectangle copies and cursor changes, under fImageLock; the
// frame then repaints on the GUI thread through the queued doUpdate signal. In the other
// direction, mouse, wheel and key events become TMyInputEvent records in a two-slot buffer
// (fEventSlots under fEventLock) from which the channel's output thread takes batches: it
// flips fActiveSlot, empties the new active slot and sends the other one.
//
// Everything a host chooses is bounded here too: host sizes must be positive with a pixel
// buffer of at most MaxPixelBytes, and tile, copy and cursor rectangles are clipped to the
// image, so no rectangle arithmetic can overflow.

#include "remote/screen/myinputevent.h"
#include "remote/screen/rendertarget.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QRecursiveMutex>
#include <QRegion>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <atomic>

class BusyIndicator;
class QCursor;
class QSemaphore;
class TXmlMonitorInfoList;
class TXmlTerminalSessionList;

namespace Ui {
class TRenderFrame;
}

class TRenderFrame : public QWidget, public TRenderTarget {
    Q_OBJECT
public:
    enum RenderMode { RenderNone = 0, RenderNormal = 1, RenderStretch = 2 };
    // Pixels the banner dims per turn of the event loop (a few milliseconds of work).
    static constexpr qint64 DimSlicePixels = 1 << 20;

    explicit TRenderFrame(QWidget *parent = nullptr);
    // Deletes the events still waiting in both slots.
    ~TRenderFrame() override;

    // --- Called by the render channel, on its threads (TRenderTarget) ---

    // Replaces the host image by a copy scaled to fHostScreenWidth x fHostScreenHeight, then
    // emits doResizeHostScreen. A size that is not positive or whose pixels would exceed
    // PeerBounds::MaxPixelBytes is refused: the image stays, the two members are set back to
    // its size, no signal is sent, and the result is false. The scaled copy is built outside
    // fImageLock and swapped in under it, so painting never waits for the scaling. Call it
    // from the thread that draws (the channel's input thread).
    bool changeHostDesktopSettings();
    // Sets fHostScreenWidth and fHostScreenHeight, then changeHostDesktopSettings.
    bool changeHostSize(qint32 aWidth, qint32 aHeight) override;
    // Draws tile at its own size with its top-left corner at rect's, replacing the pixels it
    // covers (its alpha is not blended over the old image); only the part inside the image
    // is drawn. A null tile draws nothing but still asks for the repaint. Takes fImageLock.
    void renderIt(const QImage &tile, const QRect &rect) override;
    // The host image under fImageLock (held until releasePicture), for the walker to convert
    // plain bitmap tiles straight into; null while closing.
    QImage *lendPicture() override;
    // Unlocks fImageLock and asks for the repaint of rect (clipped), as renderIt does.
    void releasePicture(const QRect &rect) override;
    // Copies the area of rect's size at source into rect; overlapping areas are handled.
    // Both areas are clipped to the image. Takes fImageLock.
    void moveRect(const QRect &rect, const QPoint &source) override;
    // Moves, hides or replaces the remote cursor. Takes fImageLock.
    void processCursorFrame(const TCursorUpdate &cursor) override;
    void updateMonitorInfo(TXmlMonitorInfoList &list) override;
    void updateTerminalUsersList(TXmlTerminalSessionList &list) override;
    // Repaint requests of the changes between the two gather and go out once, at the end
    // (or BlockRepaintMs into a block that takes longer), so an update of many tiles drawn on
    // the input thread while the GUI thread paints is one repaint, not one every few tiles.
    void beginBlock() override;
    void endBlock() override;

    // --- Event buffer; any thread ---

    // Appends a copy of event to the active slot. Takes fEventLock.
    void addEvent(const TMyInputEvent &event) override;
    // Appends event to the active slot and takes ownership of it. Takes fEventLock.
    void addEvent(TMyInputEvent *event);
    // Released (to one permit) by every addEvent. Takes fEventLock.
    void setInputWakeUp(QSemaphore *wakeUp) override;
    // Under fEventLock: flips fActiveSlot, empties the slot that has just become active and
    // returns the wire bytes of the events of the other one. The output thread.
    QByteArray takeInputBatch() override;
    // Deletes every event of that slot (nothing for a slot above 1). Hold fEventLock.
    void clearEventBuffer(unsigned char slot);
    // The events of that slot, still owned by the frame; null for a slot above 1. Hold
    // fEventLock.
    QVector<TMyInputEvent *> *getInputEvents(unsigned char slot);

    // --- Called by the window, GUI thread ---

    // 1 normal (one image pixel per widget pixel), 2 stretch (image scaled to the widget).
    void setRenderMode(int mode);
    int renderMode() const;
    // The connection's local and remote cursor modes; sets the pointer at once.
    void applyCursorMode(int local, int remote);
    // Asks the host for a whole new screen (always sent).
    void updateRemoteScreen();
    // Sends Ctrl-Alt-Del when the frame has control.
    void sendSasSequence();
    // Dims the image and shows "Connection was interrupted. Reconnecting..." with the busy
    // indicator until the next repaint request. Input captured since the channel ended is
    // dropped, and none is captured until the next channel draws, so nothing stale reaches
    // the new channel. The image is dimmed DimSlicePixels at a time, one slice per turn of the
    // event loop, the first before this returns; whatever the next channel draws ends it.
    void showReconnectBanner();

    // --- Inspection, any thread ---

    // A copy of the host image, taken under fImageLock.
    QImage hostImage() const;
    QSize hostImageSize() const;
    // Where the remote cursor is drawn (image coordinates; null when it is not drawn).
    QRect cursorRect() const;
    // The remote cursor shape; null when there is none.
    QImage cursorImage() const;
    bool firstUpdateDone() const { return fFirstUpdateDone; }
    bool bannerShown() const { return fBannerShown; }
    // Whether mouse, wheel and keys become events now: with control, once the first
    // repaint request came, and not while the reconnect banner is up.
    bool capturesInput() const;

    // Input handlers; public so that the window can hand them the keys it intercepts.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

signals:
    // A repaint is due: aRect (image coordinates; null: everything), and whatever else changed
    // until the handler runs (changes gather while one signal is on its way, so an update of
    // many tiles is one repaint).
    void doUpdate(QRect aRect);
    void doResizeHostScreen();
    void doProcessCursor(bool aVisible);

public slots:
    // GUI thread: ends the busy indicator and the banner, then schedules one repaint of rect
    // (a null rect: the whole widget) and of every change gathered since.
    void doUpdateHandler(QRect aRect);
    void resizeHostScreenHandler();
    // GUI thread: sets the pointer for the local cursor mode and the remote shape.
    void processCursorHandler(bool aVisible);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // With control, Tab is a key for the host and must not move the focus.
    bool focusNextPrevChild(bool next) override;

public:
    // Written by the render channel before changeHostDesktopSettings; read by the window
    // after doResizeHostScreen.
    qint32 fHostScreenWidth = 0;
    qint32 fHostScreenHeight = 0;
    // Full control: mouse, wheel and keys are captured and sent. Written by the window on the
    // GUI thread; read there and by the input thread, which draws the remote cursor by it.
    std::atomic<bool> fControl{false};
    // Guards fEventSlots and fActiveSlot.
    QRecursiveMutex fEventLock;
    // Slot (0 or 1) that receives new events; flipped by takeInputBatch under fEventLock.
    quint8 fActiveSlot = 0;

private:
    // Asks for the repaint of the image-coordinate rectangle r, grown by 2 pixels: emitted as
    // doUpdate in image coordinates, which are the widget's in normal mode.
    void emitRepaint(const QRect &r);
    // GUI thread: image areas as the widget area that shows them in stretch mode.
    QRegion stretchedArea(const QRegion &imageArea) const;
    // Returns whether the base handler still runs.
    bool processKeyEvent(QKeyEvent *event, bool pressed);
    void addMouseEvent(QMouseEvent *event, qint32 flags);
    // Position in 0..65535 across the image (normal mode) or the widget (stretch mode).
    void scaleMousePosition(const QPointF &pos, qint32 &x, qint32 &y) const;
    static void styleIndicator(BusyIndicator *indicator);
    // The busy indicator exists only while it shows (see the .cpp); it comes back where the
    // form put it.
    void showIndicator(bool show);
    // Dims the next slice of rows (from fDimNextRow) and schedules the one after.
    void makeImageGrayscale();
    void discardEvents();
    bool drawsRemoteCursor() const;
    // Cursor rectangle in stretch mode, mapped from image to widget coordinates.
    QRect stretchedCursorRect(const QSize &imageSize) const;

    // Guarded by fImageLock: the channel's threads read them.
    int fRenderMode = RenderNone;
    int fLocalCursorMode = 0;
    int fRemoteCursorMode = 0;
    // Set on the GUI thread, read by the channel's threads too.
    std::atomic<bool> fClosing{false};
    std::atomic<bool> fFirstUpdateDone{false};
    std::atomic<bool> fBannerShown{false};
    QPoint fCursorHotSpot;
    QRect fCursorRect;
    QRect fPrevCursorRect;
    QImage *fCursorImage = nullptr;
    QCursor *fDefaultCursor = nullptr;
    QImage *fImage = nullptr;
    // Guards fImage and the cursor members.
    mutable QRecursiveMutex fImageLock;
    // The first row still to dim for the banner; -1 when none is. Under fImageLock.
    int fDimNextRow = -1;
    QTimer fDimTimer;         // the next slice of dimming, GUI thread
    int fIndicatorIndex = -1; // the busy indicator's place in the layout
    QVector<TMyInputEvent *> fEventSlots[2];
    QSemaphore *fInputWakeUp = nullptr; // under fEventLock
    // Changes not yet handed to the GUI thread, under fDirtyLock. Past MaxDirtyRects pieces
    // the region becomes its bounding rectangle.
    static constexpr int MaxDirtyRects = 64;
    // The longest a frame block holds its changes back from the screen.
    static constexpr int BlockRepaintMs = 50;
    QMutex fDirtyLock;
    QRegion fDirty;
    bool fDirtyAll = false;
    bool fRepaintPending = false;
    int fBlockDepth = 0;       // frame blocks begun and not ended
    QElapsedTimer fBlockClock; // since the block began or its last repaint request
    Ui::TRenderFrame *ui = nullptr;
};
