// labels: gui
#include <QtTest>

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/util/keymapper.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/myinputevent.h"
#include "remote/screen/sendrecord.h"
#include "remote/screenwindow/renderframe.h"

namespace {

using Events = QList<TMyInputEvent>;

// Calls onEvent for each event of one type that reaches the object, while it lives.
class TEventCounter : public QObject {
public:
    TEventCounter(QObject *target, QEvent::Type type, std::function<void(QEvent *)> onEvent)
        : fTarget(target), fType(type), fOnEvent(std::move(onEvent)) {
        target->installEventFilter(this);
    }
    ~TEventCounter() override { fTarget->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == fType)
            fOnEvent(event);
        return false;
    }

private:
    QObject *fTarget;
    QEvent::Type fType;
    std::function<void(QEvent *)> fOnEvent;
};

// Counts the timer events of every object of the program while it lives.
class TTimerEventCounter : public QObject {
public:
    explicit TTimerEventCounter(std::function<void()> onTimer) : fOnTimer(std::move(onTimer)) {
        qApp->installEventFilter(this);
    }
    ~TTimerEventCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Timer)
            fOnTimer();
        return false;
    }

private:
    std::function<void()> fOnTimer;
};

bool indicatorShown(const TRenderFrame &frame) {
    const QWidget *indicator = frame.findChild<QWidget *>(QStringLiteral("pnIndicator"));
    return indicator && !indicator->isHidden();
}

// The image shown before any tile arrives, and the size the frame starts from.
const QSize InitialImageSize(1024, 768);

// Every pixel different, so a copy from the wrong place shows.
QImage patternImage(const QSize &size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4 | (y >> 8)) & 0xff));
    return image;
}

// The rectangle of that size at corner, its far corner held inside the int range the way a host's
// right and bottom edges are.
QRect rectAt(const QPoint &corner, const QSize &size) {
    return QRect(corner, QPoint(int(qMin<qint64>(qint64(corner.x()) + size.width() - 1, INT_MAX)),
                                int(qMin<qint64>(qint64(corner.y()) + size.height() - 1, INT_MAX))));
}

// A 32-bit bottom-up bitmap file as hosts send cursor shapes: one colour, fully opaque.
QByteArray bmp32(int width, int height, QRgb colour) {
    const int pixelBytes = width * height * 4;
    QByteArray bytes(54 + pixelBytes, '\0');
    char *p = bytes.data();
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<qint32>(bytes.size(), p + 2);
    qToLittleEndian<qint32>(54, p + 10);
    qToLittleEndian<qint32>(40, p + 14);
    qToLittleEndian<qint32>(width, p + 18);
    qToLittleEndian<qint32>(height, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(32, p + 28);
    qToLittleEndian<qint32>(pixelBytes, p + 34);
    for (int i = 0; i < width * height; ++i)
        qToLittleEndian<quint32>(colour, p + 54 + i * 4);
    return bytes;
}

TSendRecord cursorRecord(int subCode, int x, int y, int size, QPoint hotSpot = QPoint(3, 4)) {
    TSendRecord record;
    record.recordType = TSendRecord::TypeCursor;
    record.param1 = quint16(subCode);
    record.rect.left = hotSpot.x();
    record.rect.top = hotSpot.y();
    record.rect.right = x;
    record.rect.bottom = y;
    record.cursorSize = size;
    return record;
}

// A frame that has drawn its first tile (so it paints and captures), with the events of
// both slots readable in the order they were added.
struct Frame {
    TRenderFrame frame;

    explicit Frame(bool control = true) {
        frame.fControl = control;
        frame.doUpdateHandler(QRect());
    }
    Events events() {
        Events all;
        QMutexLocker lock(&frame.fEventLock);
        for (unsigned char slot : {quint8(frame.fActiveSlot ^ 1), frame.fActiveSlot})
            for (const TMyInputEvent *e : *frame.getInputEvents(slot))
                all << *e;
        return all;
    }
    // Shows the frame in that mode and size: false when it was never exposed.
    bool shown(int mode, const QSize &size) {
        frame.setRenderMode(mode);
        frame.resize(size);
        frame.show();
        return QTest::qWaitForWindowExposed(&frame);
    }
    void clearEvents() {
        QMutexLocker lock(&frame.fEventLock);
        frame.clearEventBuffer(0);
        frame.clearEventBuffer(1);
    }
    void setHostSize(int width, int height) {
        frame.fHostScreenWidth = width;
        frame.fHostScreenHeight = height;
        QVERIFY(frame.changeHostDesktopSettings());
    }
    // Hands one cursor record (with its payload when given) to the frame the way the
    // channel does: through the frame walker.
    void cursor(TSendRecord record, const QByteArray &payload = QByteArray()) {
        record.dataLength = payload.size();
        TFrameWalker walker(&frame);
        QCOMPARE(walker.walk(record.toBytes() + payload), 0);
    }
    void press(Qt::MouseButton button, QPointF pos, bool release = false) {
        QMouseEvent e(release ? QEvent::MouseButtonRelease : QEvent::MouseButtonPress, pos, button,
                      release ? Qt::NoButton : button, Qt::NoModifier);
        release ? frame.mouseReleaseEvent(&e) : frame.mousePressEvent(&e);
    }
    void move(QPointF pos) {
        QMouseEvent e(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        frame.mouseMoveEvent(&e);
    }
};

// What the widget shows, as an image.
QImage grabbed(TRenderFrame &frame) {
    return frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(TMyInputEvent)
Q_DECLARE_METATYPE(Events)

class TestRenderFrame : public QObject {
    Q_OBJECT
private slots:
    void inputEventHasItsWireLayout();

    void tileReplacesPixels_data();
    void tileReplacesPixels();
    void tileAsksForRepaintOfItsRectangle();
    void manyTilesAskForOneRepaint();
    void repaintRequestPaintsInItsTurn_data();
    void repaintRequestPaintsInItsTurn();

    void copyMovesPixels_data();
    void copyMovesPixels();

    void hostSizeRescalesImage();
    void paintingGoesOnWhileHostSizeChanges();
    void refusesHostSize_data();
    void refusesHostSize();

    void cursorRules_data();
    void cursorRules();
    void hostileCursorRecordsStayInsideImage();
    void pointerFollowsCursorMode();
    void controlFlipsWhileCursorRecordsArrive();

    void mouseScaling_data();
    void mouseScaling();
    void mouseButtons_data();
    void mouseButtons();
    void wheelSendsAngleDelta();

    void keyTable_data();
    void keyTable();
    void tabStaysInFrame();

    void paintsNothingBeforeFirstTile();
    void paintsNormalAndStretched();
    void stretchRepaintsWhatShowsTheChange();
    void drawsRemoteCursorIntoView();

    void bannerDimsImageUntilNextTile();
    void bannerDimsLargePictureInSlices();
    void shownScreenLeavesEventLoopAsleep();
    void repaintsOncePerFrameBlock();
    void blockRepaintsOnlyItsTiles();
    void paintsEveryPixelOnceShown();
    void spinnerShowsOnAnyPicture_data();
    void spinnerShowsOnAnyPicture();
    void staleInputIsDropped();
    void eventSlots();
};

void TestRenderFrame::inputEventHasItsWireLayout() {
    const TMyInputEvent wheel(TMyInputEvent::TypeWheel, 0x01020304, 65535, 1, -120);
    QCOMPARE(wheel.toBytes(), QByteArray::fromHex("06000000"
                                                  "04030201"
                                                  "ffff0000"
                                                  "01000000"
                                                  "88ffffff"));
    QByteArray batch;
    wheel.appendTo(batch);
    wheel.appendTo(batch);
    QCOMPARE(batch.size(), 2 * TMyInputEvent::WireSize);
}

// A tile lands at its rectangle's corner at its own size; what lies outside the image is cut
// off, and its pixels replace the old ones even where they are transparent.
void TestRenderFrame::tileReplacesPixels_data() {
    QTest::addColumn<QPoint>("corner");
    QTest::addColumn<QImage>("tile");

    QImage translucent(7, 5, QImage::Format_ARGB32);
    translucent.fill(qRgba(200, 100, 50, 0));
    translucent.setPixel(3, 2, qRgba(10, 20, 30, 128));
    QImage opaque = patternImage(QSize(33, 17)).convertToFormat(QImage::Format_RGB32);
    QImage indexed = patternImage(QSize(9, 9)).convertToFormat(QImage::Format_Indexed8);

    QTest::newRow("translucent ARGB inside") << QPoint(10, 20) << translucent;
    QTest::newRow("RGB32 inside") << QPoint(100, 50) << opaque;
    QTest::newRow("indexed inside") << QPoint(0, 0) << indexed;
    QTest::newRow("over the right and bottom edges") << QPoint(1010, 760) << opaque;
    QTest::newRow("over the left and top edges") << QPoint(-20, -10) << opaque;
    QTest::newRow("far outside") << QPoint(INT_MAX - 3, INT_MAX - 3) << opaque;
    QTest::newRow("far outside, negative") << QPoint(INT_MIN, INT_MIN) << opaque;
}

void TestRenderFrame::tileReplacesPixels() {
    QFETCH(QPoint, corner);
    QFETCH(QImage, tile);
    Frame f;
    const QImage background = patternImage(InitialImageSize);
    QImage whole = background;
    f.frame.renderIt(whole, QRect(QPoint(0, 0), InitialImageSize));

    f.frame.renderIt(tile, rectAt(corner, tile.size()));

    QImage expected = background;
    const QImage source = tile.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) {
            const qint64 ix = qint64(corner.x()) + x, iy = qint64(corner.y()) + y;
            if (ix >= 0 && iy >= 0 && ix < expected.width() && iy < expected.height())
                expected.setPixel(int(ix), int(iy), source.pixel(x, y));
        }
    QCOMPARE(f.frame.hostImage(), expected);
}

void TestRenderFrame::tileAsksForRepaintOfItsRectangle() {
    Frame f;
    f.frame.setRenderMode(TRenderFrame::RenderNormal);
    QSignalSpy spy(&f.frame, &TRenderFrame::doUpdate);
    QImage tile(30, 40, QImage::Format_RGB32);
    tile.fill(Qt::red);

    // Each request handled before the next tile, so each asks on its own.
    f.frame.renderIt(tile, QRect(10, 20, 30, 40));
    QCoreApplication::processEvents();
    f.frame.renderIt(tile, QRect(1000, 760, 30, 40));
    QCoreApplication::processEvents();
    f.frame.renderIt(tile, QRect(5000, 5000, 30, 40));
    QCoreApplication::processEvents();
    f.frame.setRenderMode(TRenderFrame::RenderStretch);
    f.frame.renderIt(tile, QRect(10, 20, 30, 40));

    QCOMPARE(spy.count(), 3);
    // Normal: the changed rectangle (cut to the image) and 2 pixels around it.
    QCOMPARE(spy.at(0).at(0).toRect(), QRect(8, 18, 34, 44));
    QCOMPARE(spy.at(1).at(0).toRect(), QRect(QPoint(998, 758), QPoint(1025, 769)));
    // Stretch: the same image rectangle; the handler maps it into the widget.
    QCOMPARE(spy.at(2).at(0).toRect(), QRect(8, 18, 34, 44));
}

// In stretch view a small change repaints the part of the widget that shows it (and a pixel
// around it, for the smoothing), not the whole widget.
void TestRenderFrame::stretchRepaintsWhatShowsTheChange() {
    Frame f;
    QVERIFY(f.shown(TRenderFrame::RenderStretch, InitialImageSize * 2));
    QCoreApplication::processEvents();
    QRegion painted;
    TEventCounter counter(&f.frame, QEvent::Paint,
                          [&](QEvent *e) { painted += static_cast<QPaintEvent *>(e)->region(); });
    QImage tile(30, 40, QImage::Format_RGB32);
    tile.fill(Qt::red);
    f.frame.renderIt(tile, QRect(100, 200, 30, 40));
    QTRY_VERIFY_WITH_TIMEOUT(!painted.isEmpty(), 20000);
    QCoreApplication::processEvents();
    // The tile shows at (200, 400) to (259, 479); with the 2-pixel margin in the image and the
    // pixel for the smoothing that is (195, 395) to (265, 485).
    QVERIFY(painted.contains(QRect(200, 400, 60, 80)));
    QVERIFY2(QRegion(QRect(QPoint(195, 395), QPoint(265, 485))).contains(painted.boundingRect()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(painted.boundingRect().x())
                            .arg(painted.boundingRect().y())
                            .arg(painted.boundingRect().width())
                            .arg(painted.boundingRect().height())));
    QImage shown(f.frame.size(), QImage::Format_RGB32);
    f.frame.render(&shown);
    QCOMPARE(shown.pixel(230, 440), qRgb(255, 0, 0));
}

// Tiles drawn while a repaint request is on its way to the GUI thread join it: one update of
// many tiles is one request and one paint of everything they changed.
void TestRenderFrame::manyTilesAskForOneRepaint() {
    Frame f;
    QVERIFY(f.shown(TRenderFrame::RenderNormal, InitialImageSize));
    QCoreApplication::processEvents();
    QSignalSpy spy(&f.frame, &TRenderFrame::doUpdate);
    int paints = 0;
    QRegion painted;
    TEventCounter counter(&f.frame, QEvent::Paint, [&](QEvent *e) {
        ++paints;
        painted += static_cast<QPaintEvent *>(e)->region();
    });

    QImage tile(64, 64, QImage::Format_RGB32);
    tile.fill(Qt::green);
    QRegion changed;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            const QRect r(x * 100, y * 150, 64, 64);
            f.frame.renderIt(tile, r);
            changed += r;
        }
    QCOMPARE(spy.count(), 1);
    QTRY_VERIFY(paints > 0);
    QCoreApplication::processEvents();

    QCOMPARE(paints, 1);
    QVERIFY(painted.contains(changed.boundingRect().topLeft()));
    QCOMPARE(painted.intersected(changed), changed);
    QCOMPARE(grabbed(f.frame).pixel(963, 513), qRgb(0, 255, 0));
}

// The repaint request of a tile paints when it is handled, in the same turn of the event loop,
// not in a further turn for a posted paint request of its own: one wake-up of the GUI thread per
// update.
void TestRenderFrame::repaintRequestPaintsInItsTurn_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("normal") << int(TRenderFrame::RenderNormal);
    QTest::newRow("stretch") << int(TRenderFrame::RenderStretch);
}

void TestRenderFrame::repaintRequestPaintsInItsTurn() {
    QFETCH(int, mode);
    Frame f;
    QVERIFY(f.shown(mode, InitialImageSize));
    QImage tile(64, 64, QImage::Format_RGB32);
    tile.fill(Qt::blue);
    // The first picture shows (and the busy indicator goes) first.
    f.frame.renderIt(tile, QRect(0, 0, 64, 64));
    QTRY_VERIFY(f.frame.firstUpdateDone());
    QCoreApplication::processEvents();
    int paints = 0;
    TEventCounter counter(&f.frame, QEvent::Paint, [&](QEvent *) { ++paints; });
    for (int update = 1; update <= 3; ++update) {
        f.frame.renderIt(tile, QRect(update * 100, 200, 64, 64));
        // Only the queued request itself, nothing posted after it.
        QCoreApplication::sendPostedEvents(&f.frame, QEvent::MetaCall);
        QCOMPARE(paints, update);
    }
    if (mode == TRenderFrame::RenderNormal)
        QCOMPARE(grabbed(f.frame).pixel(330, 230), qRgb(0, 0, 255));
}

// Copies against a pixel-by-pixel model: every target pixel whose source lies in the image takes
// the source's old value, whatever the overlap.
void TestRenderFrame::copyMovesPixels_data() {
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QPoint>("source");

    QTest::newRow("overlap, moving right and down") << QRect(105, 103, 50, 40) << QPoint(100, 100);
    QTest::newRow("overlap, moving left and up") << QRect(100, 100, 50, 40) << QPoint(105, 103);
    QTest::newRow("same place") << QRect(10, 10, 20, 20) << QPoint(10, 10);
    QTest::newRow("target over the edge") << QRect(1000, 700, 60, 100) << QPoint(0, 0);
    QTest::newRow("source over the edge") << QRect(0, 0, 60, 100) << QPoint(1000, 700);
    QTest::newRow("source left of the image") << QRect(0, 0, 60, 10) << QPoint(-30, 0);
    QTest::newRow("entirely outside") << QRect(2000, 0, 10, 10) << QPoint(0, 0);
    QTest::newRow("extreme corners") << QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX))
                                     << QPoint(INT_MAX, INT_MIN);
}

void TestRenderFrame::copyMovesPixels() {
    QFETCH(QRect, target);
    QFETCH(QPoint, source);
    Frame f;
    const QImage before = patternImage(InitialImageSize);
    QImage whole = before;
    f.frame.renderIt(whole, QRect(QPoint(0, 0), InitialImageSize));

    f.frame.moveRect(target, source);

    QImage expected = before;
    const qint64 dx = qint64(source.x()) - target.left(), dy = qint64(source.y()) - target.top();
    const qint64 x1 = qMax<qint64>(target.left(), 0), y1 = qMax<qint64>(target.top(), 0);
    const qint64 x2 = qMin<qint64>(target.right(), before.width() - 1);
    const qint64 y2 = qMin<qint64>(target.bottom(), before.height() - 1);
    for (qint64 y = y1; y <= y2; ++y)
        for (qint64 x = x1; x <= x2; ++x)
            if (before.valid(int(x + dx), int(y + dy)) && x + dx == int(x + dx) && y + dy == int(y + dy))
                expected.setPixel(int(x), int(y), before.pixel(int(x + dx), int(y + dy)));
    QCOMPARE(f.frame.hostImage(), expected);
}

void TestRenderFrame::hostSizeRescalesImage() {
    Frame f;
    QImage halves(InitialImageSize, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QImage red(InitialImageSize.width() / 2, InitialImageSize.height(), QImage::Format_RGB32);
    red.fill(Qt::red);
    f.frame.renderIt(halves, QRect(QPoint(0, 0), halves.size()));
    f.frame.renderIt(red, QRect(QPoint(0, 0), red.size()));
    QSignalSpy spy(&f.frame, &TRenderFrame::doResizeHostScreen);

    f.setHostSize(1920, 1080);

    QCOMPARE(spy.count(), 1);
    const QImage image = f.frame.hostImage();
    QCOMPARE(image.size(), QSize(1920, 1080));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(959, 1079), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(960, 0), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(1919, 1079), qRgb(0, 0, 255));
}

// A host size at the pixel bound takes long to scale into. The channel's thread does that
// while the GUI thread keeps painting: the picture's lock is held only to swap the new image in,
// never for the scaling (which used to block painting for seconds).
void TestRenderFrame::paintingGoesOnWhileHostSizeChanges() {
    Frame f;
    std::atomic<bool> done{false};
    QElapsedTimer scaling;
    scaling.start();
    std::unique_ptr<QThread> channel(QThread::create([&] {
        f.frame.fHostScreenWidth = 8192;
        f.frame.fHostScreenHeight = 8192;
        f.frame.changeHostDesktopSettings();
        done = true;
    }));
    channel->start();
    qint64 longestWait = 0;
    int looks = 0;
    while (!done) {
        QElapsedTimer wait;
        wait.start();
        f.frame.hostImageSize(); // takes the picture's lock, as painting does
        longestWait = qMax(longestWait, wait.elapsed());
        ++looks;
        QThread::msleep(1);
    }
    QVERIFY(channel->wait(60000));
    const qint64 took = scaling.elapsed();
    QCOMPARE(f.frame.hostImageSize(), QSize(8192, 8192));
    // Against the scale of the fault: a lock held for the scaling makes a look wait about as
    // long as the whole change.
    QVERIFY2(
        looks > 1 && longestWait * 4 < took,
        qPrintable(QStringLiteral("longest wait %1 ms of a change of %2 ms").arg(longestWait).arg(took)));
}

void TestRenderFrame::refusesHostSize_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("zero width") << 0 << 768;
    QTest::newRow("zero by zero") << 0 << 0;
    QTest::newRow("negative height") << 1024 << -1;
    QTest::newRow("over 512 MiB") << 16385 << 8192;
    QTest::newRow("product overflows") << INT_MAX << INT_MAX;
}

void TestRenderFrame::refusesHostSize() {
    QFETCH(int, width);
    QFETCH(int, height);
    Frame f;
    QSignalSpy spy(&f.frame, &TRenderFrame::doResizeHostScreen);
    f.frame.fHostScreenWidth = width;
    f.frame.fHostScreenHeight = height;

    QVERIFY(!f.frame.changeHostDesktopSettings());

    QCOMPARE(spy.count(), 0);
    QCOMPARE(f.frame.hostImageSize(), InitialImageSize);
    // The members go back to what the image is, so the window never sizes itself by them.
    QCOMPARE(QSize(f.frame.fHostScreenWidth, f.frame.fHostScreenHeight), InitialImageSize);
}

// A 16 x 16 shape at (100, 50), then the step of the row; which cursor is drawn and kept.
void TestRenderFrame::cursorRules_data() {
    QTest::addColumn<int>("remoteMode");
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("step");    // 0 none, or CursorMove / CursorHide after the shape
    QTest::addColumn<QRect>("drawn"); // null: not drawn into the view
    QTest::addColumn<bool>("hasShape");

    const QRect shape(100, 50, 16, 16);
    const int move = TSendRecord::CursorMove, hide = TSendRecord::CursorHide;
    QTest::newRow("mode 0 without control: drawn") << 0 << false << 0 << shape << true;
    QTest::newRow("mode 0 with control: not drawn") << 0 << true << 0 << QRect() << true;
    QTest::newRow("mode 1 with control: drawn") << 1 << true << 0 << shape << true;
    QTest::newRow("mode 2: never drawn") << 2 << false << 0 << QRect() << true;
    QTest::newRow("move") << 1 << false << move << QRect(200, 60, 24, 24) << true;
    QTest::newRow("move while not drawn") << 0 << true << move << QRect() << true;
    QTest::newRow("hide") << 1 << false << hide << QRect() << false;
}

void TestRenderFrame::cursorRules() {
    QFETCH(int, remoteMode);
    QFETCH(bool, control);
    QFETCH(int, step);
    QFETCH(QRect, drawn);
    QFETCH(bool, hasShape);
    Frame f(control);
    f.frame.applyCursorMode(0, remoteMode);

    f.cursor(cursorRecord(1, 100, 50, 16), bmp32(16, 16, 0xff00ff00));
    if (step)
        f.cursor(cursorRecord(step, 200, 60, 24));

    QCOMPARE(f.frame.cursorRect(), drawn);
    QCOMPARE(!f.frame.cursorImage().isNull(), hasShape);
    if (hasShape)
        QCOMPARE(f.frame.cursorImage().pixel(0, 0), 0xff00ff00u);
}

void TestRenderFrame::hostileCursorRecordsStayInsideImage() {
    Frame f(false);
    f.frame.setRenderMode(TRenderFrame::RenderNormal);
    f.frame.applyCursorMode(0, 1);
    QSignalSpy spy(&f.frame, &TRenderFrame::doUpdate);
    const QRect grownImage = QRect(QPoint(0, 0), InitialImageSize).adjusted(-2, -2, 2, 2);

    f.cursor(cursorRecord(1, INT_MAX, INT_MAX, INT_MAX, QPoint(INT_MIN, INT_MAX)), bmp32(4, 4, 0xff0000ff));
    f.cursor(cursorRecord(TSendRecord::CursorMove, INT_MIN, INT_MIN, INT_MAX));
    f.cursor(cursorRecord(TSendRecord::CursorMove, 1020, 760, 32));
    f.cursor(cursorRecord(TSendRecord::CursorMove, -8, -8, 16));
    f.cursor(cursorRecord(1, 0, 0, -16), bmp32(4, 4, 0xff0000ff));
    QCoreApplication::processEvents();

    QVERIFY(!spy.isEmpty());
    for (const QList<QVariant> &args : spy)
        QVERIFY2(grownImage.contains(args.at(0).toRect()),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(args.at(0).toRect().x())
                                .arg(args.at(0).toRect().y())
                                .arg(args.at(0).toRect().width())
                                .arg(args.at(0).toRect().height())));
    QCOMPARE(f.frame.cursorRect(), QRect(-8, -8, 16, 16));
    // A pointer made from a shape whose hot spot lies outside it still works.
    QVERIFY(!f.frame.cursor().pixmap().isNull());
    QVERIFY(!f.frame.grab().isNull());
}

void TestRenderFrame::pointerFollowsCursorMode() {
    Frame dot(false);
    dot.frame.applyCursorMode(1, 0);
    const QImage dotImage = dot.frame.cursor().pixmap().toImage();
    QVERIFY(!dotImage.isNull());
    QCOMPARE(dot.frame.cursor().hotSpot(), QPoint(0, 0));

    Frame f(false);
    f.frame.applyCursorMode(0, 0);
    f.cursor(cursorRecord(1, 100, 50, 16, QPoint(3, 4)), bmp32(16, 16, 0xffff0000));
    QCoreApplication::processEvents();
    QCOMPARE(f.frame.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(f.frame.cursor().hotSpot(), QPoint(3, 4));
    QCOMPARE(f.frame.cursor().pixmap().size(), QSize(16, 16));

    f.cursor(cursorRecord(TSendRecord::CursorHide, 0, 0, 16));
    QCoreApplication::processEvents();
    QCOMPARE(f.frame.cursor().pixmap().toImage(), dotImage);
    QCOMPARE(f.frame.cursor().hotSpot(), QPoint(0, 0));

    f.frame.applyCursorMode(2, 0);
    QCOMPARE(f.frame.cursor().shape(), Qt::ArrowCursor);
    f.frame.applyCursorMode(1, 0);
    QCOMPARE(f.frame.cursor().pixmap().toImage(), dotImage);
}

// The window flips control on the GUI thread while the channel's input thread handles cursor
// records, which decide by control whether the remote cursor is drawn.
void TestRenderFrame::controlFlipsWhileCursorRecordsArrive() {
    Frame f(false);
    f.frame.applyCursorMode(0, 0); // drawn only without control
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (int i = 0; i < 2000; ++i)
            f.cursor(cursorRecord(TSendRecord::CursorMove, i % 100, 10, 16));
        done = true;
    });
    bool control = false;
    while (!done) {
        control = !control;
        f.frame.fControl = control;
        QThread::yieldCurrentThread();
    }
    input.join();
    QCoreApplication::removePostedEvents(&f.frame);

    f.frame.fControl = true;
    f.cursor(cursorRecord(TSendRecord::CursorMove, 20, 30, 16));
    QVERIFY(f.frame.cursorRect().isNull());
    f.frame.fControl = false;
    f.cursor(cursorRecord(TSendRecord::CursorMove, 20, 30, 16));
    QCOMPARE(f.frame.cursorRect(), QRect(20, 30, 16, 16));
}

void TestRenderFrame::mouseScaling_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QPoint>("expected");

    const QSize host(1920, 1080);
    QTest::newRow("normal, origin") << 1 << host << QPointF(0, 0) << QPoint(0, 0);
    QTest::newRow("normal, last pixel") << 1 << host << QPointF(1919, 1079) << QPoint(65500, 65474);
    QTest::newRow("normal, rounds halves up") << 1 << host << QPointF(959.5, 539.4) << QPoint(32767, 32706);
    QTest::newRow("normal, widget size does not matter")
        << 1 << QSize(800, 600) << QPointF(1919, 0) << QPoint(65500, 0);
    QTest::newRow("stretch, by the widget")
        << 2 << QSize(960, 540) << QPointF(959, 539) << QPoint(65466, 65413);
    QTest::newRow("stretch, middle") << 2 << QSize(960, 540) << QPointF(480, 270) << QPoint(32767, 32767);
    QTest::newRow("drag beyond the right and bottom")
        << 1 << host << QPointF(5000, 2000) << QPoint(65535, 65535);
    QTest::newRow("drag beyond the left and top") << 2 << QSize(960, 540) << QPointF(-40, -1) << QPoint(0, 0);
}

void TestRenderFrame::mouseScaling() {
    QFETCH(int, mode);
    QFETCH(QSize, widget);
    QFETCH(QPointF, pos);
    QFETCH(QPoint, expected);
    Frame f;
    f.setHostSize(1920, 1080);
    f.frame.setRenderMode(mode);
    f.frame.resize(widget);

    f.move(pos);

    const Events events = f.events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first(), TMyInputEvent(TMyInputEvent::TypeMouse, 0, expected.x(), expected.y(), 0x8001));
}

void TestRenderFrame::mouseButtons_data() {
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("flags"); // -1: nothing is sent

    QTest::newRow("left press") << true << int(Qt::LeftButton) << false << 0x8002;
    QTest::newRow("left release") << true << int(Qt::LeftButton) << true << 0x8004;
    QTest::newRow("right press") << true << int(Qt::RightButton) << false << 0x8008;
    QTest::newRow("right release") << true << int(Qt::RightButton) << true << 0x8010;
    QTest::newRow("middle press") << true << int(Qt::MiddleButton) << false << 0x8020;
    QTest::newRow("middle release") << true << int(Qt::MiddleButton) << true << 0x8040;
    QTest::newRow("other button") << true << int(Qt::BackButton) << false << 0x8000;
    QTest::newRow("right release without control") << false << int(Qt::RightButton) << true << -1;
}

void TestRenderFrame::mouseButtons() {
    QFETCH(bool, control);
    QFETCH(int, button);
    QFETCH(bool, release);
    QFETCH(int, flags);
    Frame f(control);
    f.setHostSize(1920, 1080);
    f.frame.setRenderMode(TRenderFrame::RenderNormal);

    f.press(Qt::MouseButton(button), QPointF(1919, 0), release);

    const Events expected =
        flags < 0 ? Events() : Events{TMyInputEvent(TMyInputEvent::TypeMouse, 0, 65500, 0, flags)};
    QCOMPARE(f.events(), expected);
}

void TestRenderFrame::wheelSendsAngleDelta() {
    for (bool control : {true, false}) {
        Frame f(control);
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        f.frame.wheelEvent(&e);
        const Events expected =
            control ? Events{TMyInputEvent(TMyInputEvent::TypeWheel, 0, 0, 0, -240)} : Events();
        QCOMPARE(f.events(), expected);
    }
}

void TestRenderFrame::keyTable_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Events>("expected"); // press, then release

    const auto key = [](qint32 code, qint32 flags) {
        return Events{TMyInputEvent(TMyInputEvent::TypeKey, code, 0, 0, flags),
                      TMyInputEvent(TMyInputEvent::TypeKey, code, 0, 0, flags | 2)};
    };
    const int shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    QTest::newRow("Shift+A") << int(Qt::Key_A) << shift << "A"
                             << Events{TMyInputEvent(TMyInputEvent::TypeUnicode, 65, 0, 0, 4),
                                       TMyInputEvent(TMyInputEvent::TypeUnicode, 65, 0, 0, 6)};
    QTest::newRow("letter beyond Latin-1")
        << int(Qt::Key_unknown) << 0 << QString(QChar(0x0416))
        << Events{TMyInputEvent(TMyInputEvent::TypeUnicode, 0x0416, 0, 0, 4),
                  TMyInputEvent(TMyInputEvent::TypeUnicode, 0x0416, 0, 0, 6)};
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << "\x01" << key(0x41, 0);
    QTest::newRow("Alt+5") << int(Qt::Key_5) << alt << "5" << key(0x35, 0);
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << shift << "" << key(0x10, 0);
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << "\t" << key(0x09, 0);
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << "\b" << key(0x08, 0);
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << "\r" << key(0x0D, 0);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "\x1b" << key(0x1B, 0);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << key(13, 1);
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << "\x7f" << key(0x2E, 1);
    QTest::newRow("Left") << int(Qt::Key_Left) << 0 << "" << key(0x25, 1);
    QTest::newRow("Down") << int(Qt::Key_Down) << 0 << "" << key(0x28, 1);
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << "" << key(0x24, 1);
    QTest::newRow("PageUp is not extended") << int(Qt::Key_PageUp) << 0 << "" << key(0x21, 0);
    QTest::newRow("F12") << int(Qt::Key_F12) << 0 << "" << key(0x7B, 0);
    QTest::newRow("unmapped key") << int(Qt::Key_F30) << 0 << "" << Events();
    QTest::newRow("unknown key") << int(Qt::Key_unknown) << 0 << "" << Events();
    QTest::newRow("key value 0") << 0 << 0 << "" << Events();
    QTest::newRow("key value 0 with Ctrl") << 0 << ctrl << "\x01" << Events();
}

void TestRenderFrame::keyTable() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(Events, expected);
    Frame f;
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), text);

    f.frame.keyPressEvent(&press);
    f.frame.keyReleaseEvent(&release);

    QCOMPARE(f.events(), expected);

    // Without control nothing is sent.
    Frame viewOnly(false);
    viewOnly.frame.keyPressEvent(&press);
    QCOMPARE(viewOnly.events(), Events());
}

void TestRenderFrame::tabStaysInFrame() {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *frame = new TRenderFrame(&window);
    auto *other = new QLineEdit(&window);
    layout->addWidget(frame);
    layout->addWidget(other);
    frame->fControl = true;
    frame->doUpdateHandler(QRect());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    frame->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(frame->hasFocus(), 20000);

    QTest::keyClick(frame, Qt::Key_Tab);

    QVERIFY(frame->hasFocus());
    QMutexLocker lock(&frame->fEventLock);
    const QVector<TMyInputEvent *> &events = *frame->getInputEvents(frame->fActiveSlot);
    QCOMPARE(events.size(), 2);
    QCOMPARE(*events.at(0), TMyInputEvent(TMyInputEvent::TypeKey, 0x09, 0, 0, 0));
    QCOMPARE(*events.at(1), TMyInputEvent(TMyInputEvent::TypeKey, 0x09, 0, 0, 2));
    lock.unlock();

    // Without control Tab moves the focus as usual.
    frame->fControl = false;
    QTest::keyClick(frame, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 20000);
}

void TestRenderFrame::paintsNothingBeforeFirstTile() {
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::RenderNormal);
    frame.resize(200, 100);
    const QImage blank = grabbed(frame);
    QImage white(200, 100, QImage::Format_RGB32);
    white.fill(Qt::white);

    // Drawn into the image, but no repaint request has been handled yet.
    frame.renderIt(white, QRect(0, 0, 200, 100));
    QCOMPARE(grabbed(frame), blank);
    QVERIFY(!frame.firstUpdateDone());

    QCoreApplication::processEvents();
    QVERIFY(frame.firstUpdateDone());
    QCOMPARE(grabbed(frame).pixel(100, 50), qRgb(255, 255, 255));
}

void TestRenderFrame::paintsNormalAndStretched() {
    Frame f;
    f.setHostSize(100, 50);
    QImage quarters(100, 50, QImage::Format_RGB32);
    quarters.fill(Qt::red);
    QImage green(50, 25, QImage::Format_RGB32);
    green.fill(Qt::green);
    f.frame.renderIt(quarters, QRect(0, 0, 100, 50));
    f.frame.renderIt(green, QRect(50, 25, 50, 25));
    f.frame.resize(300, 200);

    f.frame.setRenderMode(TRenderFrame::RenderNormal);
    QImage shown = grabbed(f.frame);
    QCOMPARE(shown.pixel(10, 10), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(99, 49), qRgb(0, 255, 0));
    QVERIFY(shown.pixel(150, 100) != qRgb(255, 0, 0) && shown.pixel(150, 100) != qRgb(0, 255, 0));

    f.frame.setRenderMode(TRenderFrame::RenderStretch);
    shown = grabbed(f.frame);
    QCOMPARE(shown.pixel(10, 10), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(140, 90), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(160, 110), qRgb(0, 255, 0));
    QCOMPARE(shown.pixel(299, 199), qRgb(0, 255, 0));
}

void TestRenderFrame::drawsRemoteCursorIntoView() {
    Frame f(false);
    f.setHostSize(100, 50);
    QImage black(100, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    f.frame.renderIt(black, QRect(0, 0, 100, 50));
    f.frame.applyCursorMode(0, 1);
    f.cursor(cursorRecord(1, 20, 10, 8), bmp32(8, 8, 0xffffffff));

    f.frame.resize(100, 50);
    f.frame.setRenderMode(TRenderFrame::RenderNormal);
    QImage shown = grabbed(f.frame);
    QCOMPARE(shown.pixel(20, 10), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(27, 17), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(28, 18), qRgb(0, 0, 0));

    // Stretched to twice the size: the 8-pixel cursor at (20, 10) covers (40, 20) to (55, 35).
    f.frame.resize(200, 100);
    f.frame.setRenderMode(TRenderFrame::RenderStretch);
    shown = grabbed(f.frame);
    QCOMPARE(shown.pixel(41, 21), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(54, 34), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(58, 38), qRgb(0, 0, 0));

    // The image itself never holds the cursor.
    QCOMPARE(f.frame.hostImage().pixel(20, 10), qRgb(0, 0, 0));
}

void TestRenderFrame::bannerDimsImageUntilNextTile() {
    Frame f;
    QImage white(InitialImageSize, QImage::Format_RGB32);
    white.fill(Qt::white);
    f.frame.renderIt(white, QRect(QPoint(0, 0), InitialImageSize));
    QCoreApplication::processEvents();
    QLabel *label = f.frame.findChild<QLabel *>("lbReconnect");
    QVERIFY(label);
    QVERIFY(label->isHidden() && !indicatorShown(f.frame));

    f.frame.showReconnectBanner();

    QVERIFY(f.frame.bannerShown());
    QVERIFY(!label->isHidden() && indicatorShown(f.frame));
    const QRgb dimmed = f.frame.hostImage().pixel(500, 400);
    QCOMPARE(qRed(dimmed), qGreen(dimmed));
    QCOMPARE(qGreen(dimmed), qBlue(dimmed));
    QVERIFY2(qAbs(qRed(dimmed) - 178) <= 1, qPrintable(QString::number(qRed(dimmed))));

    // A second call does not dim again.
    f.frame.showReconnectBanner();
    QCOMPARE(f.frame.hostImage().pixel(500, 400), dimmed);

    QImage tile(10, 10, QImage::Format_RGB32);
    tile.fill(Qt::white);
    f.frame.renderIt(tile, QRect(0, 0, 10, 10));
    QCoreApplication::processEvents();
    QVERIFY(!f.frame.bannerShown());
    QVERIFY(label->isHidden() && !indicatorShown(f.frame));
}

// Once the screen shows, the frame leaves the event loop asleep between updates: nothing of
// it wakes the window while the host is quiet (a spinner that went on turning while hidden
// would, twenty times a second). Again after a reconnect's banner came and went.
void TestRenderFrame::shownScreenLeavesEventLoopAsleep() {
    TRenderFrame frame;
    frame.resize(200, 200);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(indicatorShown(frame));
    QImage tile(8, 8, QImage::Format_RGB32);
    tile.fill(Qt::blue);
    for (const bool afterBanner : {false, true}) {
        if (afterBanner) {
            frame.showReconnectBanner();
            QVERIFY(indicatorShown(frame));
            QTest::qWait(200);
        }
        frame.renderIt(tile, QRect(0, 0, 8, 8));
        QTRY_VERIFY_WITH_TIMEOUT(frame.firstUpdateDone() && !frame.bannerShown(), 20000);
        QVERIFY(!indicatorShown(frame));
        int timerEvents = 0;
        TTimerEventCounter timers([&timerEvents] { ++timerEvents; });
        QTest::qWait(1000);
        QVERIFY2(timerEvents <= 3, qPrintable(QString::number(timerEvents)));
    }
}

// The tiles of one frame block are one repaint, even while the GUI thread keeps turning between
// them (as it does while the input thread draws); without a block each tile would be one.
void TestRenderFrame::repaintsOncePerFrameBlock() {
    Frame f;
    QVERIFY(f.shown(TRenderFrame::RenderNormal, QSize(640, 480)));
    QCoreApplication::processEvents();
    QSignalSpy repaints(&f.frame, &TRenderFrame::doUpdate);
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(Qt::green);
    constexpr int Tiles = 20;
    QElapsedTimer clock;
    clock.start();
    f.frame.beginBlock();
    for (int i = 0; i < Tiles; ++i) {
        f.frame.renderIt(tile, QRect(i * 20, 10, 16, 16));
        QCoreApplication::processEvents();
    }
    f.frame.endBlock();
    const qint64 took = clock.elapsed();
    QCoreApplication::processEvents();
    QVERIFY(repaints.count() >= 1);
    // A block that takes long shows its progress every so often (50 ms here).
    QVERIFY2(repaints.count() <= 1 + took / 50,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(repaints.count()).arg(took)));
    QCOMPARE(f.frame.grab().toImage().pixel(Tiles * 20 - 10, 15), qRgb(0, 255, 0));
}

// A frame block's repaint covers what its tiles changed, not what lies between them.
void TestRenderFrame::blockRepaintsOnlyItsTiles() {
    Frame f;
    QVERIFY(f.shown(TRenderFrame::RenderNormal, QSize(640, 480)));
    QCoreApplication::processEvents();
    QRegion painted;
    TEventCounter counter(&f.frame, QEvent::Paint,
                          [&](QEvent *e) { painted += static_cast<QPaintEvent *>(e)->region(); });
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(Qt::green);
    const QRegion tiles = QRegion(10, 10, 16, 16) + QRegion(600, 440, 16, 16);
    f.frame.beginBlock();
    for (const QRect &r : tiles)
        f.frame.renderIt(tile, r);
    f.frame.endBlock();
    QTRY_VERIFY(!painted.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(painted.intersected(tiles), tiles);
    // The tiles and their 2-pixel margins, nothing more.
    QCOMPARE(painted, QRegion(8, 8, 20, 20) + QRegion(598, 438, 20, 20));
}

// Once the picture shows, the frame paints all of itself: beyond the picture (a frame not yet
// at the host's size) it is black, never what lay below it.
void TestRenderFrame::paintsEveryPixelOnceShown() {
    Frame f;
    f.frame.setRenderMode(TRenderFrame::RenderNormal);
    QVERIFY(f.frame.changeHostSize(100, 100));
    f.frame.resize(300, 300);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    f.frame.renderIt(white, QRect(0, 0, 100, 100));
    QCoreApplication::processEvents();
    // Over a red ground: whatever the frame leaves unpainted stays red.
    QImage shown(300, 300, QImage::Format_RGB32);
    shown.fill(Qt::red);
    f.frame.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(shown.pixel(50, 50), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(200, 200), qRgb(0, 0, 0));
}

// A picture many slices large is dimmed a slice per turn of the event loop, so the banner's
// work in one turn does not grow with the picture; a tile of the next channel ends the dimming
// and stays as it came.
void TestRenderFrame::bannerDimsLargePictureInSlices() {
    for (const bool tileComes : {false, true}) {
        Frame f;
        const int side = 2048; // four slices
        QVERIFY(f.frame.changeHostSize(side, side));
        QImage white(side, side, QImage::Format_RGB32);
        white.fill(Qt::white);
        f.frame.renderIt(white, QRect(0, 0, side, side));
        QCoreApplication::processEvents();

        f.frame.showReconnectBanner();
        const QRgb dimmed = f.frame.hostImage().pixel(0, 0);
        QVERIFY(qRed(dimmed) < 200);
        QCOMPARE(f.frame.hostImage().pixel(0, side - 1), qRgb(255, 255, 255));
        if (!tileComes) {
            QTRY_COMPARE_WITH_TIMEOUT(f.frame.hostImage().pixel(side - 1, side - 1), dimmed, 20000);
            continue;
        }
        QImage tile(16, 16, QImage::Format_RGB32);
        tile.fill(Qt::red);
        f.frame.renderIt(tile, QRect(0, side - 16, 16, 16));
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QCOMPARE(f.frame.hostImage().pixel(0, side - 1), qRgb(255, 0, 0));
        QCOMPARE(f.frame.hostImage().pixel(side - 1, side - 1), qRgb(255, 255, 255));
    }
}

// The spinner over the black start picture and over whatever the dimmed last image shows:
// a good part of it stands out from the picture behind it, dark or light.
void TestRenderFrame::spinnerShowsOnAnyPicture_data() {
    QTest::addColumn<QColor>("picture");
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("dimmed dark") << QColor(40, 40, 40);
    QTest::newRow("dimmed mid") << QColor(128, 128, 128);
    QTest::newRow("white") << QColor(Qt::white);
}

void TestRenderFrame::spinnerShowsOnAnyPicture() {
    QFETCH(QColor, picture);
    TRenderFrame frame;
    frame.resize(200, 200);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QWidget *indicator = frame.findChild<QWidget *>("pnIndicator");
    QVERIFY(indicator && indicator->isVisible());
    indicator->resize(40, 40);
    QImage image(indicator->size(), QImage::Format_RGB32);
    image.fill(picture);
    indicator->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int standOut = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAbs(qGray(image.pixel(x, y)) - qGray(picture.rgb())) >= 100)
                ++standOut;
        }
    }
    // The bright head of the arc alone covers more than a twentieth of the square.
    QVERIFY2(standOut * 20 >= image.width() * image.height(), qPrintable(QString::number(standOut)));
}

// Input made while no channel runs (before the first tile, between a broken channel and the
// first tile of the next) never reaches a host; window-made events still go.
void TestRenderFrame::staleInputIsDropped() {
    TRenderFrame frame;
    frame.fControl = true;
    frame.setRenderMode(TRenderFrame::RenderNormal);
    const auto count = [&frame] {
        QMutexLocker lock(&frame.fEventLock);
        return frame.getInputEvents(0)->size() + frame.getInputEvents(1)->size();
    };
    const auto click = [&frame] {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        frame.mousePressEvent(&e);
        QKeyEvent k(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        frame.keyPressEvent(&k);
        frame.sendSasSequence();
    };

    click();
    QCOMPARE(count(), 0);

    QImage tile(4, 4, QImage::Format_RGB32);
    tile.fill(Qt::gray);
    frame.renderIt(tile, QRect(0, 0, 4, 4));
    QCoreApplication::processEvents();
    click();
    QCOMPARE(count(), 3);

    // The channel broke with these still waiting; the window shows the banner.
    frame.showReconnectBanner();
    QCOMPARE(count(), 0);
    click();
    QCOMPARE(count(), 0);
    frame.updateRemoteScreen();
    QCOMPARE(count(), 1);

    frame.renderIt(tile, QRect(0, 0, 4, 4));
    QCoreApplication::processEvents();
    click();
    QCOMPARE(count(), 4);
}

// The output thread takes batches: each flips the slots, so events captured meanwhile go to
// the other slot and into the next batch, in the order they came.
void TestRenderFrame::eventSlots() {
    auto *frame = new TRenderFrame;
    const TMyInputEvent refresh(TMyInputEvent::TypeRefresh, 0, 0, 0, 0);
    const TMyInputEvent speed(TMyInputEvent::TypeLinkSpeed, 0, 0, 0, 1);
    frame->addEvent(refresh);
    frame->addEvent(new TMyInputEvent(speed));
    {
        QMutexLocker lock(&frame->fEventLock);
        QCOMPARE(frame->getInputEvents(0)->size(), 2);
        QCOMPARE(frame->getInputEvents(2), nullptr);
        frame->clearEventBuffer(7);
    }

    QCOMPARE(frame->takeInputBatch(), refresh.toBytes() + speed.toBytes());
    frame->updateRemoteScreen();
    QCOMPARE(frame->fActiveSlot, quint8(1));
    QCOMPARE(frame->takeInputBatch(), refresh.toBytes());
    QCOMPARE(frame->takeInputBatch(), QByteArray());
    frame->addEvent(speed);
    // The events still waiting are deleted with the frame (the leak checker watches).
    delete frame;
}

QTEST_MAIN(TestRenderFrame)
#include "tst_renderframe.moc"
