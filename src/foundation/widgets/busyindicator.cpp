#include "foundation/widgets/busyindicator.h"

#include <QConicalGradient>
#include <QLocale>
#include <QPainter>
#include <QPixmapCache>

namespace {
constexpr int TickMs = 50;
constexpr int StepDegrees = 30;
constexpr int Segments = 360 / StepDegrees;

QString shortestNumber(qreal value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The first segment has the colour as it is; the others fade in steps of 1/12 towards it, so
// the trail behind the leading segment grows lighter. Computed in floating point: with an
// integer division every segment but the first would come out fully transparent.
QColor segmentColor(const QColor &color, int segment) {
    if (segment == 0)
        return color;
    QColor c = color;
    c.setAlphaF(segment * qreal(StepDegrees) / 360.0);
    return c;
}
} // namespace

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent), fColor(palette().color(palette().currentColorGroup(), QPalette::WindowText)) {
    fTimer.setInterval(TickMs);
    connect(&fTimer, &QTimer::timeout, this, &BusyIndicator::rotate);
    fTimer.start();
}

void BusyIndicator::rotate() {
    fAngle = (fAngle + StepDegrees) % 360;
    update();
}

void BusyIndicator::setIndicatorStyle(IndicatorStyle style) {
    fStyle = style;
    update();
}

void BusyIndicator::setColor(QColor color) {
    fColor = color;
}

void BusyIndicator::setPlate(QColor plate) {
    fPlate = plate;
    update();
}

QSize BusyIndicator::minimumSizeHint() const {
    return QSize(20, 20);
}

QSize BusyIndicator::sizeHint() const {
    return QSize(30, 30);
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    const int side = qMin(width(), height());
    if (side <= 0)
        return;
    const qreal r = devicePixelRatioF();
    // The colour is part of the key: indicators of different colours share the cache, and a
    // picture drawn in one colour must not be handed to another.
    const QString key = QStringLiteral("%1:%2:%3:%4:%5:%6")
                            .arg(QString::fromLatin1(metaObject()->className()), shortestNumber(r * width()),
                                 shortestNumber(r * height()), QString::number(fAngle),
                                 QString::number(fStyle), fColor.name(QColor::HexArgb));
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = generatePixmap(side);
        QPixmapCache::insert(key, picture);
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2 - side / 2, height() / 2 - side / 2);
    QRect target(0, 0, side, side);
    if (fPlate.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fPlate);
        painter.drawEllipse(QRectF(target));
        // The drawing reaches the edge of its square: inside the disc it keeps a rim of plate.
        const int rim = side / 6;
        target.adjust(rim, rim, -rim, -rim);
    }
    painter.drawPixmap(target, picture, picture.rect());
}

QPixmap BusyIndicator::generatePixmap(int side) {
    const int n = int(devicePixelRatioF() * side);
    if (n <= 0)
        return QPixmap();
    QPixmap pixmap(n, n);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(n / 2, n / 2);
    painter.scale(n / 200.0, n / 200.0);
    switch (fStyle) {
    case StyleRect:
        drawRectStyle(&painter);
        break;
    case StyleEllipse:
        drawEllipseStyle(&painter);
        break;
    case StyleArc:
        drawArcStyle(&painter);
        break;
    }
    return pixmap;
}

void BusyIndicator::drawRectStyle(QPainter *painter) {
    painter->setPen(Qt::NoPen);
    painter->rotate(fAngle);
    for (int i = 0; i < Segments; ++i) {
        painter->fillRect(QRectF(-8, -100, 16, 35), segmentColor(fColor, i));
        painter->rotate(StepDegrees);
    }
}

void BusyIndicator::drawEllipseStyle(QPainter *painter) {
    painter->setPen(Qt::NoPen);
    painter->rotate(fAngle);
    for (int i = 0; i < Segments; ++i) {
        painter->setBrush(segmentColor(fColor, i));
        painter->drawEllipse(QRectF(-10, -100, 30, 30));
        painter->rotate(StepDegrees);
    }
}

void BusyIndicator::drawArcStyle(QPainter *painter) {
    QConicalGradient gradient(0, 0, -fAngle);
    QColor transparent = fColor;
    transparent.setAlpha(0);
    QColor opaque = fColor;
    opaque.setAlpha(255);
    gradient.setColorAt(0.0, fColor);
    gradient.setColorAt(0.8, transparent);
    gradient.setColorAt(1.0, opaque);
    painter->setPen(QPen(QBrush(gradient), 30));
    painter->setBrush(Qt::NoBrush);
    painter->drawArc(QRectF(-85, -85, 170, 170), 0, 360 * 16);
}
