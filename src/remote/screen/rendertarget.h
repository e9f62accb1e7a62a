#pragma once

// What the screen channel needs from the surface that shows the host's screen (the remote-
// screen window's frame): drawing, for the channel's input thread, and the captured input,
// for its output thread. The channel sees nothing else of the surface, so its readers and
// the frame walker run against any implementation (tests, fuzzing, benchmarks).

#include "remote/screen/myinputevent.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>

class QSemaphore;
class TXmlMonitorInfoList;
class TXmlTerminalSessionList;

// One cursor record as the frame walker read it.
struct TCursorUpdate {
    enum Kind { Move, Hide, Shape };
    Kind kind = Move;
    QPoint hotSpot; // hot spot of the shape
    qint32 x = 0;   // top-left of the square cursor area, in image coordinates
    qint32 y = 0;
    qint32 size = 0; // side of the area; always > 0 (records of size 0 are not handed on)
    QImage shape;    // Shape: the decoded bitmap, null when it did not decode
};

class TRenderTarget {
public:
    virtual ~TRenderTarget() = default;

    // --- The channel's input thread ---

    // The host screen is now width x height (both positive, within PeerBounds::MaxPixelBytes).
    // False when the surface cannot take that size; the channel then ends.
    virtual bool changeHostSize(qint32 aWidth, qint32 aHeight) = 0;
    // Draws tile at its own size with its top-left corner at rect's, clipped to the image.
    // A null tile draws nothing but still asks for the repaint of rect. The tile's pixels are
    // the caller's and change after the call: keep a deep copy if any.
    virtual void renderIt(const QImage &aTile, const QRect &aRect) = 0;
    // For tiles decoded row by row: the picture, locked for writing (32 bits per pixel; what
    // is written are opaque 0xffRRGGBB pixels), so they go straight where renderIt would draw
    // them. Null when the target lends none (renderIt is used then). After a non-null result
    // the caller writes only inside the picture and then calls releasePicture with the tile's
    // rect, which unlocks it and asks for the repaint of rect as renderIt does.
    virtual QImage *lendPicture() { return nullptr; }
    virtual void releasePicture(const QRect &aRect) { Q_UNUSED(aRect); }
    // Copies the area of rect's size at source into rect (overlap allowed), clipped.
    virtual void moveRect(const QRect &aRect, const QPoint &aSource) = 0;
    virtual void processCursorFrame(const TCursorUpdate &aCursor) = 0;
    virtual void updateMonitorInfo(TXmlMonitorInfoList &aList) = 0;
    virtual void updateTerminalUsersList(TXmlTerminalSessionList &aList) = 0;
    // Around the records of one frame block (one update of the host's): what it changes may be
    // shown as one, at its end. Every beginBlock is followed by one endBlock, also when the
    // walk fails part way.
    virtual void beginBlock() {}
    virtual void endBlock() {}

    // --- Any thread ---

    virtual void addEvent(const TMyInputEvent &aEvent) = 0;
    // The wire bytes (TMyInputEvent::WireSize each) of the events captured since the last
    // call, oldest first; empty when there were none. The channel's output thread.
    virtual QByteArray takeInputBatch() = 0;
    // The channel's output thread sleeps on aWakeUp (null: none) until input comes: every
    // addEvent releases it to one permit. Borrowed; the thread sets null before it ends.
    virtual void setInputWakeUp(QSemaphore *aWakeUp) = 0;
};
