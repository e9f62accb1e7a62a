#include "remote/screenwindow/renderframe.h"

#include "foundation/util/debuglog.h"
#include "foundation/util/keymapper.h"
#include "foundation/widgets/busyindicator.h"
#include "remote/screen/renderprotocol.h"
#include "ui_renderframe.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSemaphore>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The dot pointer; hot spot at its top-left corner.
const char DotCursorResource[] = ":/other/other/point.png";

// v to the nearest integer, halves upward.
qint64 nearest(double v) {
    return static_cast<qint64>(std::floor(v + 0.5));
}

// The part of the rectangle with inclusive corners (left, top) and (right, bottom) inside an
// image of the given size; null when nothing is left. Works on 64-bit corners, so rectangles a
// host made up cannot overflow QRect's width arithmetic.
QRect clipTo(qint64 left, qint64 top, qint64 right, qint64 bottom, const QSize &size) {
    left = std::max<qint64>(left, 0);
    top = std::max<qint64>(top, 0);
    right = std::min<qint64>(right, qint64(size.width()) - 1);
    bottom = std::min<qint64>(bottom, qint64(size.height()) - 1);
    if (left > right || top > bottom)
        return QRect();
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

QRect clipTo(const QRect &r, const QSize &size) {
    return clipTo(r.left(), r.top(), r.right(), r.bottom(), size);
}

// Copies the target-sized area of source starting at sourceTopLeft into target of dest,
// replacing the pixels (no blending). Both areas lie inside their images. The host image is
// premultiplied ARGB; screen tiles arrive as RGB32 and are copied row by row.
void blit(QImage &dest, const QRect &target, const QImage &source, const QPoint &sourceTopLeft) {
    if (dest.format() != QImage::Format_ARGB32_Premultiplied) {
        QPainter painter(&dest);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target.topLeft(), source, QRect(sourceTopLeft, target.size()));
        return;
    }
    QImage converted;
    const QImage *from = &source;
    const bool opaque = source.format() == QImage::Format_RGB32;
    if (!opaque && source.format() != QImage::Format_ARGB32_Premultiplied) {
        converted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        from = &converted;
    }
    const int width = target.width();
    for (int row = 0; row < target.height(); ++row) {
        const quint32 *in = reinterpret_cast<const quint32 *>(from->constScanLine(sourceTopLeft.y() + row)) +
                            sourceTopLeft.x();
        quint32 *out = reinterpret_cast<quint32 *>(dest.scanLine(target.top() + row)) + target.left();
        if (opaque) {
            // RGB32 promises 0xff in the top byte; make sure, as the image is shown as ARGB.
            for (int i = 0; i < width; ++i)
                out[i] = in[i] | 0xff000000u;
        } else {
            std::memcpy(out, in, size_t(width) * 4);
        }
    }
}

// source scaled to width x height by nearest pixel (pixel centres mapped, as the toolkit's fast
// transformation does), for 32-bit pictures straight and row by row: a host screen at the
// pixel bound is half a gigabyte, which the toolkit's general path scales many times slower.
// Null when the pixels cannot be had.
QImage scaledNearest(const QImage &source, int width, int height) {
    if (source.depth() != 32 || source.isNull())
        return source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage result(width, height, source.format());
    if (result.isNull())
        return result;
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    std::vector<int> columns(static_cast<size_t>(width));
    for (qint64 x = 0; x < width; ++x)
        columns[size_t(x)] = int((2 * x + 1) * sw / (2 * qint64(width)));
    qint64 lastRow = -1;
    for (qint64 y = 0; y < height; ++y) {
        const qint64 row = (2 * y + 1) * sh / (2 * qint64(height));
        quint32 *out = reinterpret_cast<quint32 *>(result.scanLine(int(y)));
        if (row == lastRow) {
            // Rows that sample the same source row are copies of the one before.
            std::memcpy(out, result.constScanLine(int(y - 1)), size_t(width) * 4);
            continue;
        }
        const quint32 *in = reinterpret_cast<const quint32 *>(source.constScanLine(int(row)));
        for (int x = 0; x < width; ++x)
            out[x] = in[columns[size_t(x)]];
        lastRow = row;
    }
    return result;
}

QCursor makeDotCursor() {
    QPixmap dot(QString::fromLatin1(DotCursorResource), "PNG");
    if (dot.isNull()) {
        // The resource is part of the program; draw a small dot rather than fall back to
        // the toolkit's arrow if it is ever missing.
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.setBrush(Qt::black);
        painter.drawRect(0, 0, 2, 2);
        painter.end();
        dot = QPixmap::fromImage(image);
    }
    return QCursor(dot, 0, 0);
}

bool isExtendedKey(int key) {
    switch (key) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
        return true;
    default:
        return false;
    }
}

} // namespace

TRenderFrame::TRenderFrame(QWidget *parent) : QWidget(parent), ui(new Ui::TRenderFrame) {
    ui->setupUi(this);
    fDefaultCursor = new QCursor(makeDotCursor());
    // Black until the first tiles arrive, so no undefined pixels are ever shown.
    fImage = new QImage(1024, 768, QImage::Format_ARGB32_Premultiplied);
    fImage->fill(Qt::black);

    connect(this, &TRenderFrame::doUpdate, this, &TRenderFrame::doUpdateHandler, Qt::QueuedConnection);
    connect(this, &TRenderFrame::doResizeHostScreen, this, &TRenderFrame::resizeHostScreenHandler,
            Qt::QueuedConnection);
    connect(this, &TRenderFrame::doProcessCursor, this, &TRenderFrame::processCursorHandler,
            Qt::QueuedConnection);

    fIndicatorIndex = layout()->indexOf(ui->pnIndicator);
    styleIndicator(ui->pnIndicator);
    ui->pnIndicator->show();
    ui->lbReconnect->hide();

    fDimTimer.setSingleShot(true);
    fDimTimer.setInterval(0);
    connect(&fDimTimer, &QTimer::timeout, this, &TRenderFrame::makeImageGrayscale);
}

TRenderFrame::~TRenderFrame() {
    discardEvents();
    delete fCursorImage;
    delete fDefaultCursor;
    delete fImage;
    delete ui;
}

// --- Render channel side -------------------------------------------------------------------

bool TRenderFrame::changeHostDesktopSettings() {
    const qint64 width = fHostScreenWidth;
    const qint64 height = fHostScreenHeight;
    QImage current;
    {
        QMutexLocker lock(&fImageLock);
        if (!fImage)
            return false;
        if (!TRenderProtocol::isHostSizeValid(width, height)) {
            fHostScreenWidth = fImage->width();
            fHostScreenHeight = fImage->height();
            return false;
        }
        if (fImage->size() != QSize(int(width), int(height)))
            current = *fImage; // shares the pixels; nothing writes them until the swap below
    }
    if (!current.isNull()) {
        // Scaling a large picture takes long: it runs outside the lock, so painting goes on
        // meanwhile. Only this thread draws into the image, so the copy is still the picture
        // when the scaled one replaces it.
        QImage scaled = scaledNearest(current, int(width), int(height));
        current = QImage();
        // A null result means the pixels could not be allocated.
        if (scaled.isNull()) {
            QMutexLocker lock(&fImageLock);
            fHostScreenWidth = fImage->width();
            fHostScreenHeight = fImage->height();
            return false;
        }
        {
            QMutexLocker lock(&fImageLock);
            fImage->swap(scaled);
            fDimNextRow = -1;
        }
        // scaled now holds the old picture: freed here, outside the lock.
    }
    emit doResizeHostScreen();
    return true;
}

bool TRenderFrame::changeHostSize(qint32 aWidth, qint32 aHeight) {
    fHostScreenWidth = aWidth;
    fHostScreenHeight = aHeight;
    return changeHostDesktopSettings();
}

void TRenderFrame::renderIt(const QImage &tile, const QRect &rect) {
    if (fClosing)
        return;
    QRect changed;
    {
        QMutexLocker lock(&fImageLock);
        if (!fImage)
            return;
        fDimNextRow = -1; // what the next channel draws stays as it comes
        if (!tile.isNull()) {
            const qint64 left = rect.left();
            const qint64 top = rect.top();
            const QRect target =
                clipTo(left, top, left + tile.width() - 1, top + tile.height() - 1, fImage->size());
            if (!target.isNull())
                blit(*fImage, target, tile, QPoint(int(target.left() - left), int(target.top() - top)));
        }
        changed = clipTo(rect, fImage->size());
    }
    if (!changed.isNull())
        emitRepaint(changed);
}

QImage *TRenderFrame::lendPicture() {
    if (fClosing)
        return nullptr;
    fImageLock.lock();
    // The image is premultiplied ARGB32 (or another 0xAARRGGBB format): an opaque pixel is
    // 0xffRRGGBB in each.
    const QImage::Format format = fImage ? fImage->format() : QImage::Format_Invalid;
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32 &&
        format != QImage::Format_ARGB32) {
        fImageLock.unlock();
        return nullptr;
    }
    fDimNextRow = -1;
    return fImage;
}

void TRenderFrame::releasePicture(const QRect &rect) {
    const QRect changed = clipTo(rect, fImage->size());
    fImageLock.unlock();
    if (!changed.isNull())
        emitRepaint(changed);
}

void TRenderFrame::moveRect(const QRect &rect, const QPoint &source) {
    if (fClosing)
        return;
    QRect target;
    {
        QMutexLocker lock(&fImageLock);
        if (!fImage)
            return;
        // Keep the part of rect whose pixels and whose source pixels both lie in the image.
        const qint64 dx = qint64(source.x()) - rect.left();
        const qint64 dy = qint64(source.y()) - rect.top();
        const qint64 width = fImage->width();
        const qint64 height = fImage->height();
        const qint64 left = std::max<qint64>({rect.left(), 0, -dx});
        const qint64 top = std::max<qint64>({rect.top(), 0, -dy});
        const qint64 right = std::min<qint64>({rect.right(), width - 1, width - 1 - dx});
        const qint64 bottom = std::min<qint64>({rect.bottom(), height - 1, height - 1 - dy});
        if (left > right || top > bottom)
            return;
        fDimNextRow = -1;
        target = QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
        // Through a temporary copy, so overlapping source and target are handled.
        const QImage area = fImage->copy(target.translated(int(dx), int(dy)));
        blit(*fImage, target, area, QPoint(0, 0));
    }
    emitRepaint(target);
}

void TRenderFrame::processCursorFrame(const TCursorUpdate &cursor) {
    if (cursor.size <= 0)
        return;
    bool hidden = false;
    QRect previous;
    QRect current;
    {
        QMutexLocker lock(&fImageLock);
        if (!fImage)
            return;
        const QSize size = fImage->size();
        fCursorHotSpot = cursor.hotSpot;
        // The cursor area is no larger than the image and starts at most one side away from
        // it, so its corners stay far from the int range.
        const qint64 side = std::min<qint64>(cursor.size, std::max(size.width(), size.height()));
        const qint64 x = std::clamp<qint64>(cursor.x, -side, size.width());
        const qint64 y = std::clamp<qint64>(cursor.y, -side, size.height());
        const QRect area{int(x), int(y), int(side), int(side)};

        if (cursor.kind == TCursorUpdate::Move) {
            fCursorRect = area;
        } else if (cursor.kind == TCursorUpdate::Hide) {
            delete fCursorImage;
            fCursorImage = nullptr;
            hidden = true;
            emit doProcessCursor(false);
        } else {
            delete fCursorImage;
            fCursorImage = nullptr;
            fCursorRect = area;
            if (!cursor.shape.isNull())
                fCursorImage = new QImage(cursor.shape.convertToFormat(QImage::Format_ARGB32));
            emit doProcessCursor(true);
        }
        previous = fPrevCursorRect.isValid() ? clipTo(fPrevCursorRect, size) : QRect();
        fPrevCursorRect = fCursorRect;
        if (hidden || !drawsRemoteCursor()) {
            fCursorRect = QRect();
            fPrevCursorRect = QRect();
        } else {
            current = clipTo(fCursorRect, size);
        }
    }
    if (!previous.isNull())
        emitRepaint(previous);
    if (!current.isNull())
        emitRepaint(current);
}

void TRenderFrame::updateMonitorInfo(TXmlMonitorInfoList &list) {
    Q_UNUSED(list);
    qCDebug(lcKvzDebug) << "updateMonitorInfo";
}

void TRenderFrame::updateTerminalUsersList(TXmlTerminalSessionList &list) {
    Q_UNUSED(list);
    qCDebug(lcKvzDebug) << "updateTerminalUsersList";
}

void TRenderFrame::emitRepaint(const QRect &r) {
    // In image coordinates: the widget's size belongs to the GUI thread, whose handler maps
    // the area into a stretched view.
    const QRect area = r.adjusted(-2, -2, 2, 2);
    {
        // Changes gather until the GUI thread takes them: one update of many tiles is one
        // repaint, not one per tile.
        QMutexLocker lock(&fDirtyLock);
        if (area.isNull())
            fDirtyAll = true;
        else if (fDirty.rectCount() < MaxDirtyRects)
            fDirty += area;
        else
            fDirty = fDirty.boundingRect() | area;
        if (fRepaintPending)
            return;
        // Inside a frame block the repaint waits for its end, unless the block takes long.
        if (fBlockDepth > 0 && fBlockClock.isValid() && fBlockClock.elapsed() < BlockRepaintMs)
            return;
        fRepaintPending = true;
        fBlockClock.start();
    }
    emit doUpdate(area);
}

void TRenderFrame::beginBlock() {
    QMutexLocker lock(&fDirtyLock);
    if (fBlockDepth++ == 0)
        fBlockClock.start();
}

void TRenderFrame::endBlock() {
    QRect area;
    {
        QMutexLocker lock(&fDirtyLock);
        if (fBlockDepth > 0)
            --fBlockDepth;
        if (fBlockDepth > 0 || fRepaintPending || (!fDirtyAll && fDirty.isEmpty()))
            return;
        fRepaintPending = true;
        // One of the changes: the handler paints it with the others. Their bounding rectangle
        // would repaint whatever lies between far-apart tiles as well.
        area = fDirtyAll ? QRect() : *fDirty.begin();
    }
    emit doUpdate(area);
}

// --- Event buffer ----------------------------------------------------------------------------

void TRenderFrame::addEvent(const TMyInputEvent &event) {
    addEvent(new TMyInputEvent(event));
}

void TRenderFrame::addEvent(TMyInputEvent *event) {
    if (!event)
        return;
    QMutexLocker lock(&fEventLock);
    if (fActiveSlot > 1) {
        delete event;
        return;
    }
    fEventSlots[fActiveSlot].append(event);
    // At most one permit: it only says "look again".
    if (fInputWakeUp && fInputWakeUp->available() == 0)
        fInputWakeUp->release();
}

void TRenderFrame::setInputWakeUp(QSemaphore *wakeUp) {
    QMutexLocker lock(&fEventLock);
    fInputWakeUp = wakeUp;
}

void TRenderFrame::clearEventBuffer(unsigned char slot) {
    if (slot > 1)
        return;
    QMutexLocker lock(&fEventLock);
    qDeleteAll(fEventSlots[slot]);
    fEventSlots[slot].clear();
}

QByteArray TRenderFrame::takeInputBatch() {
    QMutexLocker lock(&fEventLock);
    const quint8 taken = fActiveSlot == 1 ? 1 : 0;
    fActiveSlot = taken ? 0 : 1;
    clearEventBuffer(fActiveSlot);
    QByteArray batch;
    batch.reserve(fEventSlots[taken].size() * TMyInputEvent::WireSize);
    for (const TMyInputEvent *event : fEventSlots[taken])
        event->appendTo(batch);
    return batch;
}

QVector<TMyInputEvent *> *TRenderFrame::getInputEvents(unsigned char slot) {
    if (slot > 1)
        return nullptr;
    return &fEventSlots[slot];
}

void TRenderFrame::discardEvents() {
    QMutexLocker lock(&fEventLock);
    clearEventBuffer(0);
    clearEventBuffer(1);
}

// --- Window side -----------------------------------------------------------------------------

void TRenderFrame::setRenderMode(int mode) {
    {
        QMutexLocker lock(&fImageLock);
        fRenderMode = mode;
    }
    update();
}

int TRenderFrame::renderMode() const {
    QMutexLocker lock(&fImageLock);
    return fRenderMode;
}

void TRenderFrame::applyCursorMode(int local, int remote) {
    {
        QMutexLocker lock(&fImageLock);
        fLocalCursorMode = local;
        fRemoteCursorMode = remote;
    }
    processCursorHandler(true);
}

void TRenderFrame::updateRemoteScreen() {
    addEvent(TMyInputEvent(TMyInputEvent::TypeRefresh, 0, 0, 0, 0));
}

void TRenderFrame::sendSasSequence() {
    if (capturesInput())
        addEvent(TMyInputEvent(TMyInputEvent::TypeSasSequence, 0, 0, 0, 0));
}

void TRenderFrame::showReconnectBanner() {
    if (fBannerShown)
        return;
    fBannerShown = true;
    // Whatever was captured after the channel ended must not reach the next one.
    discardEvents();
    {
        QMutexLocker lock(&fImageLock);
        if (fImage)
            fDimNextRow = 0;
    }
    makeImageGrayscale();
    showIndicator(true);
    ui->lbReconnect->show();
}

void TRenderFrame::styleIndicator(BusyIndicator *indicator) {
    // The spinner turns over the black start picture and over the dimmed last image of a
    // reconnect, whatever the host showed: light on a dark disc, like the banner's text.
    indicator->setColor(Qt::white);
    indicator->setPlate(QColor(0, 0, 0, 200));
}

void TRenderFrame::showIndicator(bool show) {
    if (!show) {
        // A spinner turns from its construction to its destruction, hidden or not: a hidden one
        // would still wake the window twenty times a second for as long as the screen shows.
        delete ui->pnIndicator;
        ui->pnIndicator = nullptr;
        return;
    }
    if (!ui->pnIndicator) {
        auto *indicator = new BusyIndicator(this);
        indicator->setObjectName(QStringLiteral("pnIndicator"));
        styleIndicator(indicator);
        if (auto *box = qobject_cast<QBoxLayout *>(layout()))
            box->insertWidget(fIndicatorIndex, indicator);
        ui->pnIndicator = indicator;
    }
    ui->pnIndicator->show();
}

void TRenderFrame::makeImageGrayscale() {
    // One slice of rows per turn of the event loop: a picture at the pixel bound is half a
    // gigabyte, which dimmed at once would hold the window for seconds.
    QRect dimmed;
    bool more = false;
    {
        QMutexLocker lock(&fImageLock);
        if (!fImage || fDimNextRow < 0 || fImage->isNull())
            return;
        const int width = fImage->width();
        const int height = fImage->height();
        const int first = fDimNextRow;
        const int last = int(std::min<qint64>(height, first + std::max<qint64>(1, DimSlicePixels / width)));
        if (fImage->depth() == 32) {
            // The grey of each pixel at 70 % over black, opaque.
            for (int y = first; y < last; ++y) {
                auto *row = reinterpret_cast<quint32 *>(fImage->scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const quint32 v = quint32(qGray(row[x])) * 7 / 10;
                    row[x] = 0xff000000u | v << 16 | v << 8 | v;
                }
            }
        }
        fDimNextRow = last < height ? last : -1;
        more = fDimNextRow >= 0;
        dimmed = QRect(0, first, width, last - first);
    }
    if (more)
        fDimTimer.start();
    if (renderMode() == RenderStretch)
        update();
    else
        update(dimmed);
}

QImage TRenderFrame::hostImage() const {
    QMutexLocker lock(&fImageLock);
    return fImage ? fImage->copy() : QImage();
}

QSize TRenderFrame::hostImageSize() const {
    QMutexLocker lock(&fImageLock);
    return fImage ? fImage->size() : QSize();
}

QRect TRenderFrame::cursorRect() const {
    QMutexLocker lock(&fImageLock);
    return fCursorRect;
}

QImage TRenderFrame::cursorImage() const {
    QMutexLocker lock(&fImageLock);
    return fCursorImage ? fCursorImage->copy() : QImage();
}

bool TRenderFrame::capturesInput() const {
    return fControl && fFirstUpdateDone && !fBannerShown;
}

bool TRenderFrame::drawsRemoteCursor() const {
    QMutexLocker lock(&fImageLock);
    return fRemoteCursorMode == 1 || (fRemoteCursorMode == 0 && !fControl);
}

// --- GUI-thread slots --------------------------------------------------------------------------

void TRenderFrame::doUpdateHandler(QRect aRect) {
    if (!fFirstUpdateDone) {
        fFirstUpdateDone = true;
        showIndicator(false);
        // From here the frame paints every pixel of itself: what lies below it need not be
        // painted first at each repaint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    if (fBannerShown) {
        fBannerShown = false;
        showIndicator(false);
        ui->lbReconnect->hide();
    }
    // Everything gathered since the signal went out, aRect among it.
    QRegion dirty;
    bool all;
    {
        QMutexLocker lock(&fDirtyLock);
        dirty.swap(fDirty);
        all = fDirtyAll || aRect.isNull();
        fDirtyAll = false;
        fRepaintPending = false;
    }
    // Painted here rather than through a posted paint request: that would wake the GUI thread
    // a second time for every update. Changes gather in fDirty until this runs, so this is
    // still one paint per batch of tiles.
    if (all)
        repaint();
    else if (renderMode() == RenderStretch)
        repaint(stretchedArea(dirty | aRect));
    else
        repaint(dirty | aRect);
}

QRegion TRenderFrame::stretchedArea(const QRegion &imageArea) const {
    QSize imageSize;
    {
        QMutexLocker lock(&fImageLock);
        imageSize = fImage ? fImage->size() : QSize();
    }
    if (imageSize.isEmpty())
        return QRegion(rect());
    const double sx = double(width()) / imageSize.width();
    const double sy = double(height()) / imageSize.height();
    // Each image rectangle as the widget pixels it reaches, with one pixel more on each side
    // for the smoothing, which blends neighbouring image pixels.
    QRegion area;
    for (const QRect &r : imageArea) {
        const int left = int(std::floor(r.left() * sx)) - 1;
        const int top = int(std::floor(r.top() * sy)) - 1;
        const int right = int(std::ceil((qint64(r.right()) + 1) * sx)) + 1;
        const int bottom = int(std::ceil((qint64(r.bottom()) + 1) * sy)) + 1;
        area += QRect(QPoint(left, top), QPoint(right, bottom)) & rect();
    }
    return area;
}

void TRenderFrame::resizeHostScreenHandler() {}

void TRenderFrame::processCursorHandler(bool aVisible) {
    if (fClosing)
        return;
    int localMode;
    {
        QMutexLocker lock(&fImageLock);
        localMode = fLocalCursorMode;
    }
    if (localMode == 1) {
        setCursor(*fDefaultCursor);
        return;
    }
    if (localMode == 2) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    QCursor pointer = *fDefaultCursor;
    {
        QMutexLocker lock(&fImageLock);
        if (fCursorImage && aVisible && fCursorImage->depth() == 32) {
            // The hot spot comes from the host; keep it on the shape.
            const int hotX = std::clamp(fCursorHotSpot.x(), 0, fCursorImage->width() - 1);
            const int hotY = std::clamp(fCursorHotSpot.y(), 0, fCursorImage->height() - 1);
            pointer = QCursor(QPixmap::fromImage(*fCursorImage), hotX, hotY);
        }
    }
    setCursor(pointer);
}

// --- Painting ----------------------------------------------------------------------------------

QRect TRenderFrame::stretchedCursorRect(const QSize &imageSize) const {
    const double sx = double(width()) / imageSize.width();
    const double sy = double(height()) / imageSize.height();
    const qint64 left = nearest(fCursorRect.left() * sx);
    const qint64 top = nearest(fCursorRect.top() * sy);
    const qint64 right = left + nearest(sx * (qint64(fCursorRect.right()) - fCursorRect.left() + 1)) - 1;
    const qint64 bottom = top + nearest(sy * (qint64(fCursorRect.bottom()) - fCursorRect.top() + 1)) - 1;
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

void TRenderFrame::paintEvent(QPaintEvent *event) {
    QMutexLocker lock(&fImageLock);
    if (!fImage || fClosing || !fFirstUpdateDone || fImage->isNull()) {
        lock.unlock();
        // Once the picture shows, the frame paints all of itself (see doUpdateHandler).
        if (testAttribute(Qt::WA_OpaquePaintEvent))
            QPainter(this).fillRect(event->rect(), Qt::black);
        else
            QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The host's picture is opaque: it is copied over what was there, not blended.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const bool cursorShown = fCursorRect.isValid() && fCursorImage;
    if (fRenderMode == RenderStretch) {
        painter.drawImage(rect(), *fImage);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (cursorShown)
            painter.drawImage(stretchedCursorRect(fImage->size()), *fCursorImage);
        return;
    }
    // Rectangle by rectangle: far-apart changes do not repaint what lies between them. What
    // lies beyond the picture (a frame not yet at the host's size) is black.
    const QRect picture = fRenderMode == RenderNormal ? fImage->rect() : QRect();
    for (const QRect &r : event->region()) {
        const QRect exposed = r & picture;
        if (!exposed.isEmpty())
            painter.drawImage(exposed.topLeft(), *fImage, exposed);
        if (exposed != r)
            for (const QRect &rest : QRegion(r).subtracted(exposed))
                painter.fillRect(rest, Qt::black);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (cursorShown && fRenderMode == RenderNormal)
        painter.drawImage(fCursorRect, *fCursorImage);
}

void TRenderFrame::closeEvent(QCloseEvent *event) {
    fClosing = true;
    qCDebug(lcKvzDebug) << "TRenderFrame::closeEvent";
    QWidget::closeEvent(event);
}

bool TRenderFrame::focusNextPrevChild(bool next) {
    if (fControl)
        return false;
    return QWidget::focusNextPrevChild(next);
}

// --- Input capture -----------------------------------------------------------------------------

void TRenderFrame::scaleMousePosition(const QPointF &pos, qint32 &x, qint32 &y) const {
    qint64 width;
    qint64 height;
    {
        QMutexLocker lock(&fImageLock);
        if (fRenderMode == RenderStretch || !fImage) {
            width = this->width();
            height = this->height();
        } else {
            width = fImage->width();
            height = fImage->height();
        }
    }
    // A drag that leaves the widget keeps reporting positions outside it; the host only
    // knows 0..65535.
    const auto scale = [](double local, qint64 extent) -> qint32 {
        if (extent <= 0)
            return 0;
        const qint64 v = std::clamp<qint64>(nearest(std::clamp(local, -1e9, 1e9)), 0, extent);
        return qint32(std::min<qint64>(v * TMyInputEvent::MaxPosition / extent, TMyInputEvent::MaxPosition));
    };
    x = scale(pos.x(), width);
    y = scale(pos.y(), height);
}

void TRenderFrame::addMouseEvent(QMouseEvent *event, qint32 flags) {
    TMyInputEvent e(TMyInputEvent::TypeMouse, 0, 0, 0, flags);
    scaleMousePosition(event->localPos(), e.x, e.y);
    addEvent(e);
}

void TRenderFrame::mousePressEvent(QMouseEvent *event) {
    if (capturesInput()) {
        qint32 flags = TMyInputEvent::MouseAbsolute;
        switch (event->button()) {
        case Qt::LeftButton:
            flags = TMyInputEvent::MouseLeftDown;
            break;
        case Qt::RightButton:
            flags = TMyInputEvent::MouseRightDown;
            break;
        case Qt::MiddleButton:
            flags = TMyInputEvent::MouseMiddleDown;
            break;
        default:
            break;
        }
        addMouseEvent(event, flags);
    }
    QWidget::mousePressEvent(event);
}

void TRenderFrame::mouseReleaseEvent(QMouseEvent *event) {
    if (capturesInput()) {
        qint32 flags = TMyInputEvent::MouseAbsolute;
        switch (event->button()) {
        case Qt::LeftButton:
            flags = TMyInputEvent::MouseLeftUp;
            break;
        case Qt::RightButton:
            flags = TMyInputEvent::MouseRightUp;
            break;
        case Qt::MiddleButton:
            flags = TMyInputEvent::MouseMiddleUp;
            break;
        default:
            break;
        }
        addMouseEvent(event, flags);
    }
    QWidget::mouseReleaseEvent(event);
}

void TRenderFrame::mouseMoveEvent(QMouseEvent *event) {
    if (capturesInput())
        addMouseEvent(event, TMyInputEvent::MouseMove);
    QWidget::mouseMoveEvent(event);
}

void TRenderFrame::wheelEvent(QWheelEvent *event) {
    event->accept();
    const bool captured = capturesInput();
    const TMyInputEvent e(TMyInputEvent::TypeWheel, 0, 0, 0, event->angleDelta().y());
    QWidget::wheelEvent(event);
    if (captured)
        addEvent(e);
}

void TRenderFrame::keyPressEvent(QKeyEvent *event) {
    if (!capturesInput() || processKeyEvent(event, true))
        QWidget::keyPressEvent(event);
}

void TRenderFrame::keyReleaseEvent(QKeyEvent *event) {
    if (!capturesInput() || processKeyEvent(event, false))
        QWidget::keyReleaseEvent(event);
}

bool TRenderFrame::processKeyEvent(QKeyEvent *event, bool pressed) {
    if (!event)
        return true;
    TMyInputEvent e;
    if (!pressed)
        e.flags = TMyInputEvent::KeyUp;
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Keys whose text is a control character go by virtual key: a host takes a bare control
    // character for text, not for the key.
    const bool virtualKey = event->text().isEmpty() ||
                            (modifiers & (Qt::ControlModifier | Qt::AltModifier)) || key == Qt::Key_Tab ||
                            key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter ||
                            key == Qt::Key_Delete || key == Qt::Key_Escape;
    if (!virtualKey) {
        e.type = TMyInputEvent::TypeUnicode;
        e.code = event->text().at(0).unicode();
        e.flags |= TMyInputEvent::UnicodeChar;
        addEvent(e);
        return true;
    }

    e.type = TMyInputEvent::TypeKey;
    // Tab goes to the host only; the frame keeps it from moving the focus.
    const bool result = key != Qt::Key_Tab;
    if (key == Qt::Key_Enter && (modifiers & Qt::KeypadModifier)) {
        e.flags |= TMyInputEvent::KeyExtended;
        e.code = 13;
        addEvent(e);
        return result;
    }
    // The key table pairs the value 0 with code 0x92, which is no key a host should get.
    const unsigned int vk = key > 0 ? TKeyMapper::qtKeyToWinVirtualKey(unsigned(key)) : 0;
    if (vk == 0)
        return result;
    e.code = qint32(vk);
    if (isExtendedKey(key))
        e.flags |= TMyInputEvent::KeyExtended;
    addEvent(e);
    return result;
}
