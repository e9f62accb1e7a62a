// labels: gui
#include <QtTest>

#include "foundation/widgets/busyindicator.h"

// Runs on a screen with a device pixel ratio of 2, which has to be chosen before the
// application object exists.
class TstBusyIndicatorScaled : public QObject {
    Q_OBJECT
private slots:
    void drawsAtDevicePixels();
};

// The picture of a 30-pixel indicator has 60 x 60 pixels and fills the widget's device pixels.
void TstBusyIndicatorScaled::drawsAtDevicePixels() {
    BusyIndicator indicator;
    indicator.resize(30, 30);
    indicator.setIndicatorStyle(BusyIndicator::StyleRect);
    indicator.setColor(Qt::black);
    if (indicator.devicePixelRatioF() != 2)
        QSKIP("the platform ignores QT_SCALE_FACTOR");
    while (indicator.angle() != 0)
        indicator.rotate();

    QCOMPARE(indicator.generatePixmap(30).size(), QSize(60, 60));

    const QImage image = indicator.grab().toImage();
    QCOMPARE(image.size(), QSize(60, 60));
    // The leading segment sits at the top centre; the centre of the wheel stays empty. Checked
    // on the device pixels of the grab, which would be blurred if a 30 x 30 picture were scaled up.
    QCOMPARE(qAlpha(image.pixel(30, 5)), 255);
    QCOMPARE(QColor(image.pixel(30, 5)).rgb(), QColor(Qt::black).rgb());
    QVERIFY(QColor(image.pixel(30, 30)) != QColor(Qt::black));
}

int main(int argc, char *argv[]) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TstBusyIndicatorScaled test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_busyindicatorscaled.moc"
