#include "manualhost.h"

#include "standinhost.h"

#include <QPainter>

namespace {

constexpr int TileSide = 128;
// What a live screen keeps of each list in its channel's record: enough for a test to look
// at, bounded for a session that runs for hours.
constexpr int KeptEntries = 1000;

const QRect BarStrip(0, 320, TManualHost::ScreenWidth, 40);
const QRect ClockPanel(168, 140, 304, 100);
constexpr int BarWidth = 60;
constexpr int BarStep = 40;
constexpr int DigitWidth = 30;
constexpr int DigitHeight = 60;
constexpr int Stroke = 6;

// Segments a (top) to g (middle) of each decimal digit, bit 0 for a.
constexpr quint8 Segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void drawDigit(QPainter &p, int x, int y, int digit, const QColor &color) {
    const int w = DigitWidth, h = DigitHeight, s = Stroke, half = h / 2;
    const QRect parts[7] = {QRect(x, y, w, s),                   // a
                            QRect(x + w - s, y, s, half),        // b
                            QRect(x + w - s, y + half, s, half), // c
                            QRect(x, y + h - s, w, s),           // d
                            QRect(x, y + half, s, half),         // e
                            QRect(x, y, s, half),                // f
                            QRect(x, y + half - s / 2, w, s)};   // g
    for (int i = 0; i < 7; ++i)
        if (Segments[digit] & (1 << i))
            p.fillRect(parts[i], color);
}

QImage background() {
    static const QImage image =
        THostScreen::desktopImage(TManualHost::ScreenWidth, TManualHost::ScreenHeight, 7);
    return image;
}

// Zlib bitmap tiles of the areas of image, as one frame block.
QByteArray tiles(const QImage &image, const QList<QRect> &areas) {
    QByteArray block;
    for (const QRect &area : areas) {
        for (int y = area.top(); y <= area.bottom(); y += TileSide) {
            for (int x = area.left(); x <= area.right(); x += TileSide) {
                const QRect r = QRect(x, y, TileSide, TileSide).intersected(area);
                block += THostScreen::record(0, r, quint16(image.width()), quint16(image.height()), 0,
                                             THostScreen::zlib(THostScreen::bmp(image.copy(r), 24)));
            }
        }
    }
    return block;
}

template <class T> void keepRecent(QList<T> &list) {
    if (list.size() > KeptEntries)
        list.erase(list.begin(), list.end() - KeptEntries);
}

void keepRecent(THostScreen::Record &record) {
    keepRecent(record.heartbeatMs);
    keepRecent(record.pingTicks);
    keepRecent(record.viewerMessageCodes);
    keepRecent(record.viewerChannelCodes);
    keepRecent(record.events);
}

// The screen channel's step: the whole picture, then each tick the areas that moved, while
// answering the viewer's pings and taking its input, until the viewer closes, the host
// stops or the manual host goes away.
THostScreen::Step liveScreen(std::shared_ptr<std::atomic<bool>> ending, int tickMs) {
    return [ending, tickMs](THostScreen::Session &session) {
        int tick = 0;
        const QImage first = TManualHost::picture(tick, QTime::currentTime());
        if (!session.sendFrameBlock(tiles(first, {first.rect()})))
            return false;
        for (;;) {
            session.pump(tickMs);
            if (session.closed() || session.stopRequested() || *ending)
                return true;
            keepRecent(session.record());
            const QImage next = TManualHost::picture(++tick, QTime::currentTime());
            if (!session.sendFrameBlock(tiles(next, TManualHost::movingAreas())))
                return false;
        }
    };
}

} // namespace

TManualHost::TManualHost(TStandInHost &host, const QString &password, int tickMs)
    : fLogin(host), fCommands(host), fScreen(host), fEnding(std::make_shared<std::atomic<bool>>(false)) {
    THostLogin::Script login;
    login.password = password;
    login.offeredMethods = 1; // single password
    fLogin.setScript(login);

    THostScreen::Script screen; // the key is the one the login handed out
    screen.screenWidth = ScreenWidth;
    screen.screenHeight = ScreenHeight;
    screen.pixelFormat = 24;
    screen.steps = {liveScreen(fEnding, qMax(1, tickMs))};
    fScreen.setScript(screen);
}

TManualHost::~TManualHost() {
    *fEnding = true;
}

QList<QRect> TManualHost::movingAreas() {
    return {BarStrip, ClockPanel};
}

QImage TManualHost::picture(int tick, const QTime &time) {
    QImage image = background();
    QPainter p(&image);
    p.fillRect(BarStrip, QColor(30, 30, 40));
    const int travel = ScreenWidth - BarWidth;
    const int x = (tick * BarStep) % (2 * travel);
    p.fillRect(QRect(x <= travel ? x : 2 * travel - x, BarStrip.top() + 8, BarWidth, BarStrip.height() - 16),
               QColor(240, 170, 30));

    p.fillRect(ClockPanel, QColor(20, 20, 24));
    const QColor lit(120, 230, 140);
    const QString text = time.toString(QStringLiteral("HH:mm:ss"));
    int cx = ClockPanel.left() + 16;
    const int cy = ClockPanel.top() + (ClockPanel.height() - DigitHeight) / 2;
    for (const QChar c : text) {
        if (c.isDigit()) {
            drawDigit(p, cx, cy, c.digitValue(), lit);
            cx += DigitWidth + 10;
        } else {
            p.fillRect(QRect(cx + 2, cy + 14, Stroke, Stroke), lit);
            p.fillRect(QRect(cx + 2, cy + DigitHeight - 20, Stroke, Stroke), lit);
            cx += 16;
        }
    }
    p.end();
    return image;
}
