// labels: gui
#include <QtTest>

#include "foundation/globalviewer.h"
#include "foundation/widgets/iconlib.h"

namespace {
// Renders an icon at 24 x 24 on transparent ground.
QImage renderIcon(const QIcon &icon) {
    // Converting to ARGB32 lets images from different sources compare pixel by pixel and gives
    // qAlpha a defined alpha channel.
    return icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts pixels more than half opaque, alpha above 128 of 255; a 24 x 24 image has 576 pixels in
// all.
int opaquePixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                ++count;
    return count;
}
} // namespace

class TstIconLib : public QObject {
    Q_OBJECT
private slots:
    void loadsEveryNamedIcon_data();
    void loadsEveryNamedIcon();
    void connectionStatesLookDifferent();
    void unknownNamesGetTheEmptyIcon_data();
    void unknownNamesGetTheEmptyIcon();
    void clearAndReloadIcons();
    void defaultLibraryIsSharedAndLoaded();
};

// Each named icon is paired with the SVG resource it has to come from.
void TstIconLib::loadsEveryNamedIcon_data() {
    QTest::addColumn<int>("name");
    QTest::addColumn<QString>("resource");
    QTest::newRow("folder") << int(TIconLib::IconFolder) << ":/il/icon_lib/ab-folder.svg";
    QTest::newRow("online") << int(TIconLib::IconConnectionOnline)
                            << ":/il/icon_lib/ab-connection-online.svg";
    QTest::newRow("offline") << int(TIconLib::IconConnectionOffline)
                             << ":/il/icon_lib/ab-connection-offline.svg";
    QTest::newRow("available") << int(TIconLib::IconConnectionAvailable)
                               << ":/il/icon_lib/ab-connection-available.svg";
    QTest::newRow("sand clock") << int(TIconLib::IconSandClock) << ":/il/icon_lib/ab-sandclock.svg";
    QTest::newRow("arrow up") << int(TIconLib::IconArrowUp) << ":/il/icon_lib/ab-arrow-up.svg";
}

// The library alone must make the resources reachable: they live in a static library.
void TstIconLib::loadsEveryNamedIcon() {
    QFETCH(int, name);
    QFETCH(QString, resource);
    TIconLib lib;
    // The resource must exist in this binary just by linking the library, before any icon is
    // requested.
    QVERIFY2(QFile::exists(resource), qPrintable(resource));

    QIcon *icon = lib.getIcon(TIconLib::IconName(name));
    QVERIFY(icon != nullptr);
    QVERIFY(!icon->isNull());
    QCOMPARE(lib.getIcon(TIconLib::IconName(name)), icon); // the same object every time
    // Drawn, not merely named: a missing or broken SVG gives an empty picture.
    QVERIFY(opaquePixels(renderIcon(*icon)) > 24);
    // The rendering must match an icon built straight from the resource, so each name maps to its
    // own file.
    QCOMPARE(renderIcon(*icon), renderIcon(QIcon(resource)));
}

// The three connection states must render to three different images, so no two of these names may
// share a file.
void TstIconLib::connectionStatesLookDifferent() {
    TIconLib lib;
    const QImage online = renderIcon(*lib.getIcon(TIconLib::IconConnectionOnline));
    const QImage offline = renderIcon(*lib.getIcon(TIconLib::IconConnectionOffline));
    const QImage available = renderIcon(*lib.getIcon(TIconLib::IconConnectionAvailable));
    QVERIFY(online != offline);
    QVERIFY(online != available);
    QVERIFY(offline != available);
}

// Values that name no icon: a negative, a small and a very large one.
void TstIconLib::unknownNamesGetTheEmptyIcon_data() {
    QTest::addColumn<int>("name");
    QTest::newRow("-1") << -1;
    QTest::newRow("6") << 6;
    QTest::newRow("large") << 1000000;
}

// An unknown name still gets a non-null pointer, to a null QIcon distinct from every named icon,
// so callers need no null check.
void TstIconLib::unknownNamesGetTheEmptyIcon() {
    QFETCH(int, name);
    TIconLib lib;
    QIcon *icon = lib.getIcon(TIconLib::IconName(name));
    QVERIFY(icon != nullptr);
    QVERIFY(icon->isNull());
    // The loop relies on IconFolder through IconArrowUp forming one contiguous range of names.
    for (int known = TIconLib::IconFolder; known <= TIconLib::IconArrowUp; ++known)
        QVERIFY(icon != lib.getIcon(TIconLib::IconName(known)));
}

// After clearIcons every name falls back to the same empty icon that unknown names get; initIcons
// restores real icons, and calling it twice must still leave each one loaded.
void TstIconLib::clearAndReloadIcons() {
    TIconLib lib;
    QIcon *empty = lib.getIcon(TIconLib::IconName(-1));
    lib.clearIcons();
    for (int name = TIconLib::IconFolder; name <= TIconLib::IconArrowUp; ++name)
        QCOMPARE(lib.getIcon(TIconLib::IconName(name)), empty);

    lib.initIcons();
    lib.initIcons(); // reloading replaces the icons instead of adding to them (the sanitiser sees leaks)
    for (int name = TIconLib::IconFolder; name <= TIconLib::IconArrowUp; ++name) {
        QIcon *icon = lib.getIcon(TIconLib::IconName(name));
        QVERIFY(icon != empty);
        QVERIFY(!icon->isNull());
    }
}

// The global library is created once, the same pointer comes back on every call, and its icons are
// already loaded.
void TstIconLib::defaultLibraryIsSharedAndLoaded() {
    TIconLib *lib = GlobalViewer::defaultIconLib();
    QVERIFY(lib != nullptr);
    QCOMPARE(GlobalViewer::defaultIconLib(), lib);
    QVERIFY(!lib->getIcon(TIconLib::IconFolder)->isNull());
}

QTEST_MAIN(TstIconLib)
#include "tst_iconlib.moc"
