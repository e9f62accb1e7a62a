#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QWidget>

// A small spinning progress widget. It turns by 30 degrees every 50 ms from construction
// to destruction; hiding it only stops the painting. Each picture (size, pixel ratio,
// angle, style, colour) is drawn once and then taken from the process-wide pixmap cache.
// GUI thread only.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    enum IndicatorStyle { StyleRect = 0, StyleEllipse = 1, StyleArc = 2 };

    explicit BusyIndicator(QWidget *parent = nullptr);

    void setIndicatorStyle(IndicatorStyle style);
    IndicatorStyle indicatorStyle() const { return fStyle; }
    // The new colour shows at the next repaint.
    void setColor(QColor color);
    QColor color() const { return fColor; }
    // A disc of this colour behind the drawing, so that it shows on any background; none when
    // the colour is invalid (the default).
    void setPlate(QColor plate);
    QColor plate() const { return fPlate; }
    // Degrees, 0 to 330 in steps of 30.
    int angle() const { return fAngle; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The picture for a square of side logical pixels at the current angle and style:
    // side times the device pixel ratio pixels wide and high, transparent around the drawing.
    QPixmap generatePixmap(int side);

public slots:
    void rotate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Each draws in a 200 x 200 square centred on the painter's origin.
    void drawRectStyle(QPainter *painter);
    void drawEllipseStyle(QPainter *painter);
    void drawArcStyle(QPainter *painter);

    QTimer fTimer;
    int fAngle = 0;
    IndicatorStyle fStyle = StyleArc;
    QColor fColor;
    QColor fPlate;
};
