// Cost of drawing screen updates of a 1920 x 1080 desktop-like picture, cut into tiles of 64,
// 256 and the whole screen, as zlib bitmaps and as JPEG, beside the honest floor of the same
// bytes: inflating the zlib tiles alone (into one reused buffer), decoding the JPEG tiles alone.
// Per block: the input thread's walker drawing it into a frame, against that floor.
// End to end: full-screen updates of 256-pixel zlib tiles from a small host in this program
// over loopback, through the whole channel (socket, decryption, walker, frame) and painted by
// a shown frame; the CPU the viewer spends per update (the process's CPU time less the host
// thread's own) against the CPU of inflating the same update alone. Then what an open but idle
// channel costs, with the event loop running, and how often each of its threads wakes (the GUI,
// render, input, output and socket threads; the system's count of their sleeps) with their CPU
// time. Small updates: a live 640 x 400 screen that changes by eight small zlib tiles once a
// second (as the demo host's does), the CPU with the screen open against the same time with it
// closed, beside the decode and paint of those tiles alone, beside the least two threads cost
// for them (one decodes, the GUI thread paints, once a second), and the wake-ups and CPU of the
// channel's threads meanwhile. A host screen at the pixel bound: size changes between
// 16384 x 8192 and 8192 x 16384 shown in a remote-screen window, the longest GUI-thread stall
// of each until the window has settled and the peak memory in pictures. Figures are the best of
// a few runs where they are rates, the two sides alternating, so a busy machine disturbs both
// alike. One figure per line; the targets follow, the end-to-end CPU ratio last. With the
// argument "small" it runs the small updates alone, to profile them.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/records/version.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/remotescreenform.h"
#include "remote/screenwindow/renderframe.h"

#include "benchstall.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QMutex>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int ScreenW = 1920;
constexpr int ScreenH = 1080;

QImage desktop() {
    QImage image(ScreenW, ScreenH, QImage::Format_RGB32);
    QRandomGenerator rng(11);
    QPainter p(&image);
    QLinearGradient wallpaper(0, 0, ScreenW, ScreenH);
    wallpaper.setColorAt(0, QColor(20, 60, 120));
    wallpaper.setColorAt(1, QColor(90, 160, 200));
    p.fillRect(image.rect(), wallpaper);
    for (int i = 0; i < 12; ++i) {
        const int w = 300 + int(rng.bounded(700)), h = 200 + int(rng.bounded(500));
        const int x = int(rng.bounded(ScreenW - 100)), y = int(rng.bounded(ScreenH - 100));
        p.fillRect(x, y, w, h, QColor(240, 240, 236));
        p.fillRect(x, y, w, 24, QColor(40 + i * 15, 80, 160));
        p.setPen(Qt::black);
        p.drawRect(x, y, w - 1, h - 1);
        for (int line = y + 40; line < y + h - 8; line += 14)
            p.fillRect(x + 10, line, int(rng.bounded(quint32(w - 20))), 6, QColor(50, 50, 50));
    }
    p.end();
    // A photo-like corner: noise the codecs cannot flatten.
    for (int y = 700; y < 1000; ++y)
        for (int x = 1400; x < 1800; ++x)
            image.setPixel(x, y, 0xff000000u | (rng.generate() & 0x3f3f3f) | 0x808080);
    return image;
}

QByteArray header(quint8 type, const QRect &r, qint32 dataLength, quint16 hostW = ScreenW,
                  quint16 hostH = ScreenH) {
    QByteArray h(36, '\0');
    char *p = h.data();
    qToLittleEndian<qint32>(dataLength, p + 4);
    qToLittleEndian<qint32>(r.left(), p + 8);
    qToLittleEndian<qint32>(r.top(), p + 12);
    qToLittleEndian<qint32>(r.left() + r.width(), p + 16);
    qToLittleEndian<qint32>(r.top() + r.height(), p + 20);
    qToLittleEndian<quint16>(hostW, p + 24);
    qToLittleEndian<quint16>(hostH, p + 26);
    p[34] = char(type);
    return h;
}

QByteArray encode(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return out;
}

QByteArray deflate(const QByteArray &in) {
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(int(size), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(in.constData()),
              uLong(in.size()), Z_DEFAULT_COMPRESSION);
    out.resize(int(size));
    return out;
}

// One tile as the raw path sees it.
struct Tile {
    bool jpeg;
    QByteArray payload;
    int inflatedSize;
};

struct Block {
    QByteArray bytes;
    QList<Tile> tiles;
};

Block makeBlock(const QImage &screen, int side, bool jpeg) {
    Block block;
    for (int y = 0; y < ScreenH; y += side)
        for (int x = 0; x < ScreenW; x += side) {
            const QRect r = QRect(x, y, side, side).intersected(screen.rect());
            const QImage tile = screen.copy(r);
            Tile t{jpeg, {}, 0};
            if (jpeg) {
                t.payload = encode(tile, "JPG");
            } else {
                const QByteArray bmp = encode(tile, "BMP");
                t.inflatedSize = bmp.size();
                t.payload = deflate(bmp);
            }
            block.bytes += header(jpeg ? 14 : 0, r, t.payload.size()) + t.payload;
            block.tiles.append(t);
        }
    return block;
}

// CPU time of the calling thread and of the whole process, in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The floor of a block: each zlib tile inflated into one buffer kept for the whole run, each
// JPEG tile decoded into one image kept likewise.
struct RawDecoder {
    QByteArray scratch = QByteArray(ScreenW * ScreenH * 4 + 4096, '\0');
    QImage picture;

    bool decode(const Block &block) {
        bool ok = true;
        for (const Tile &t : block.tiles) {
            if (t.jpeg) {
                QBuffer buffer;
                buffer.setData(t.payload);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer, "JPG");
                ok &= reader.read(&picture);
            } else {
                uLongf size = uLongf(scratch.size());
                ok &= uncompress(reinterpret_cast<Bytef *>(scratch.data()), &size,
                                 reinterpret_cast<const Bytef *>(t.payload.constData()),
                                 uLong(t.payload.size())) == Z_OK &&
                      int(size) == t.inflatedSize;
            }
        }
        return ok;
    }
};

// Milliseconds per call of f: the mean over one run of at least minMs.
template <class F> double meanMs(F f, int minMs) {
    QElapsedTimer timer;
    timer.start();
    int n = 0;
    while (timer.elapsed() < minMs) {
        f();
        ++n;
        QCoreApplication::removePostedEvents(nullptr);
    }
    return double(timer.nsecsElapsed()) / 1e6 / n;
}

// The best of a few alternating runs of a and b (ms per call each): other work on a shared
// machine only ever slows a run down, and alternating gives both the same conditions.
template <class A, class B>
std::pair<double, double> bestOfPaired(A a, B b, int rounds = 5, int minMs = 200) {
    a();
    b(); // warm-up
    double bestA = 1e300, bestB = 1e300;
    for (int i = 0; i < rounds; ++i) {
        bestA = std::min(bestA, meanMs(a, minMs));
        bestB = std::min(bestB, meanMs(b, minMs));
    }
    return {bestA, bestB};
}

// --- A host on loopback: the channel start, the opening and a stream of frame blocks. ---

bool readAll(QTcpSocket &s, qint64 n, QByteArray &out) {
    out.clear();
    while (out.size() < n) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(5000))
            return false;
        out += s.read(n - out.size());
    }
    return true;
}
qint32 be32(const QByteArray &b) {
    return qFromBigEndian<qint32>(b.constData());
}
QByteArray be32(qint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian<qint32>(v, b.data());
    return b;
}
void writeAll(QTcpSocket &s, const QByteArray &b) {
    s.write(b);
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(5000)) {
    }
}

// A block of the screen channel as the host sends it: sealed with the session key, framed as
// message 2.
QByteArray sealedBlock(quint32 keyHandle, const QByteArray &plain) {
    QByteArray sealed = plain;
    TMyEncryption::encryptData(keyHandle, sealed);
    return be32(2) + be32(sealed.size()) + sealed;
}

// A logged-on connection in the store to a stand-in host listening on loopback at port.
TConnection *loopbackConnection(TConnectionManager &manager, quint16 port, quint32 keyHandle) {
    auto *connection = new TConnection;
    connection->fPeerHost = QStringLiteral("127.0.0.1");
    connection->fPort = port;
    connection->fSessionKeyHandle = keyHandle;
    connection->fHostVersion->fVersion = 70250;
    connection->fLoggedOn = true;
    manager.addConnection(*connection);
    return connection;
}

// The host's side of a screen channel's start: the greeting, the key proof, the status, the
// state and the configuration of a width x height screen, and the viewer's answer. The
// connected socket (owned by server), or null.
QTcpSocket *acceptChannel(QTcpServer &server, quint32 keyHandle, int width, int height) {
    if (!server.waitForNewConnection(10000))
        return nullptr;
    QTcpSocket *s = server.nextPendingConnection();
    QByteArray b;
    // Greeting, mode, runtime id line.
    if (!readAll(*s, 12, b))
        return nullptr;
    QByteArray line;
    while (!line.endsWith("\r\n")) {
        if (!readAll(*s, 1, b))
            return nullptr;
        line += b;
    }
    // Key proof: theirs, ours, the verdict.
    if (!readAll(*s, 4, b) || !readAll(*s, be32(b), b))
        return nullptr;
    QByteArray proof;
    TMyEncryption::encryptStrUtf16(keyHandle, GlobalConst::R_AUTH_TEST_PHRASE, proof);
    writeAll(*s, be32(proof.size()) + proof);
    if (!readAll(*s, 4, b) || be32(b) != 1)
        return nullptr;
    // Status, state, configuration; the viewer's answer.
    TXmlRspConfigMsg config;
    config.fScreenWidth = width;
    config.fScreenHeight = height;
    QByteArray bytes;
    config.serialize(bytes);
    QByteArray length(8, '\0');
    qToLittleEndian<qint64>(bytes.size(), length.data());
    writeAll(*s, be32(1) + be32(0) + length + bytes);
    if (!readAll(*s, 8, b) || !readAll(*s, qFromLittleEndian<qint64>(b.constData()), b))
        return nullptr;
    return s;
}

// Sends the same full-screen updates in rounds: each round the blocks and a 12, timed until
// the viewer's 12 comes back (the input thread answers it after drawing everything before).
// A round starts when the main thread asks for it, so the raw decode can be timed between
// rounds in the same conditions.
struct LoopbackHost {
    quint32 keyHandle = 0;
    QList<QByteArray> sealedBlocks; // 2, length, envelope
    int rounds = 0;
    std::atomic<quint16> port{0};
    std::atomic<int> roundsAsked{0};
    std::atomic<int> roundsDone{0};
    std::atomic<bool> failed{false};
    QSemaphore idleDone;
    std::atomic<bool> abandon{false}; // the viewer side gave up
    QList<qint64> roundNs;            // written before roundsDone counts the round
    QList<double> roundCpuMs;         // this thread's CPU in each round
    QObject *wake = nullptr;          // told when a round is done

    void serve() {
        if (!converse())
            failed = true;
    }

    bool converse() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QTcpSocket *s = acceptChannel(server, keyHandle, ScreenW, ScreenH);
        if (!s)
            return false;
        QByteArray b;

        for (int round = 0; round < rounds; ++round) {
            while (roundsAsked <= round) {
                if (abandon)
                    return false;
                QThread::msleep(1);
            }
            QElapsedTimer timer;
            timer.start();
            const double cpu = threadCpuMs();
            for (const QByteArray &block : sealedBlocks)
                writeAll(*s, block);
            writeAll(*s, be32(12));
            // Everything before the viewer's 12 is heartbeats (3) and possibly input (4) or pings.
            for (;;) {
                if (!readAll(*s, 4, b))
                    return false;
                const qint32 code = be32(b);
                if (code == 12)
                    break;
                if (code == 4 || code == 13 || code == 14) {
                    if (!readAll(*s, 4, b) || !readAll(*s, be32(b), b))
                        return false;
                }
            }
            roundNs.append(timer.nsecsElapsed());
            roundCpuMs.append(threadCpuMs() - cpu);
            ++roundsDone;
            QMetaObject::invokeMethod(
                wake, [] {}, Qt::QueuedConnection);
        }
        // An open channel with nothing to show: the viewer should sleep until the host ends it
        // (and so does the host, not to count against it).
        idleDone.acquire();
        writeAll(*s, be32(5));
        s->waitForDisconnected(5000);
        return true;
    }
};

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs the event loop for ms.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// --- Small updates: the demo host's live screen ---

constexpr int SmallW = 640;
constexpr int SmallH = 400;
constexpr int SmallTile = 128;
constexpr int SmallUpdateMs = 1000; // the demo host's tick
constexpr int SmallUpdates = 8;
constexpr int SmallRounds = 5; // of the open screen, and of the two-thread floor beside it

// One tick of a live 640 x 400 screen: a bar moves along a strip at the bottom and a clock
// panel changes, sent as zlib bitmap tiles of at most 128 x 128 (eight tiles, about 1.2 KB).
struct SmallUpdate {
    QByteArray block;                      // the frame block, plain
    QList<QPair<QRect, QByteArray>> tiles; // each tile's rectangle and inflated bitmap, for the floor
    QList<QByteArray> payloads;            // and its zlib payload
};

QImage smallPicture(const QImage &background, int tick) {
    QImage image = background;
    QPainter p(&image);
    p.fillRect(QRect(0, 320, SmallW, 40), QColor(30, 30, 40));
    p.fillRect(QRect((tick * 40) % (SmallW - 60), 328, 60, 24), QColor(240, 170, 30));
    p.fillRect(QRect(168, 140, 304, 100), QColor(20, 20, 24));
    for (int digit = 0; digit < 6; ++digit)
        p.fillRect(QRect(184 + digit * 44, 160 + (tick + digit) % 3 * 6, 30, 48), QColor(120, 230, 140));
    return image;
}

SmallUpdate makeSmallUpdate(const QImage &picture, const QList<QRect> &areas) {
    SmallUpdate update;
    for (const QRect &area : areas) {
        for (int y = area.top(); y <= area.bottom(); y += SmallTile) {
            for (int x = area.left(); x <= area.right(); x += SmallTile) {
                const QRect r = QRect(x, y, SmallTile, SmallTile).intersected(area);
                const QByteArray bmp = encode(picture.copy(r), "BMP");
                const QByteArray payload = deflate(bmp);
                update.block += header(0, r, payload.size(), SmallW, SmallH) + payload;
                update.tiles.append({r, bmp});
                update.payloads.append(payload);
            }
        }
    }
    return update;
}

// Sends a whole first picture, then, when asked, one small update per tick; it takes (and
// drops) what the viewer sends meanwhile. Its own CPU while streaming is measured so the
// viewer's can be told apart.
struct SmallUpdateHost {
    quint32 keyHandle = 0;
    QByteArray firstBlock;     // sealed: 2, length, envelope
    QList<QByteArray> updates; // sealed, sent once in each round
    std::atomic<quint16> port{0};
    std::atomic<int> roundsAsked{0};
    std::atomic<int> roundsDone{0};
    std::atomic<bool> endAsked{false};
    std::atomic<bool> failed{false};
    std::vector<double> cpuMs;     // per round, each written before roundsDone counts it
    QEventLoop *waiting = nullptr; // quit when a round is done

    explicit SmallUpdateHost(int rounds) : cpuMs(size_t(rounds), 0.0) {}
    void serve() {
        if (!converse())
            failed = true;
        QMetaObject::invokeMethod(waiting, "quit", Qt::QueuedConnection);
    }
    static void drain(QTcpSocket &s, qint64 ms) {
        if (s.waitForReadyRead(int(qBound<qint64>(1, ms, 50))))
            s.readAll();
    }
    bool converse() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QTcpSocket *s = acceptChannel(server, keyHandle, SmallW, SmallH);
        if (!s)
            return false;
        writeAll(*s, firstBlock);
        for (int round = 0; round < int(cpuMs.size()); ++round) {
            while (roundsAsked <= round) {
                if (endAsked || s->state() != QAbstractSocket::ConnectedState)
                    return false;
                drain(*s, 20);
            }
            const double cpu = threadCpuMs();
            QElapsedTimer clock;
            clock.start();
            // Each update at its tick, and one tick after the last, so its cost is inside the time.
            for (int i = 0; i <= updates.size(); ++i) {
                while (clock.elapsed() < qint64(i) * SmallUpdateMs)
                    drain(*s, qint64(i) * SmallUpdateMs - clock.elapsed());
                if (i < updates.size())
                    writeAll(*s, updates.at(i));
            }
            cpuMs[round] = threadCpuMs() - cpu;
            ++roundsDone;
            QMetaObject::invokeMethod(waiting, "quit", Qt::QueuedConnection);
        }
        while (!endAsked)
            drain(*s, 20);
        writeAll(*s, be32(5));
        s->waitForDisconnected(5000);
        return true;
    }
};

// --- Memory ---

qint64 statusKib(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
// Starts the peak resident size afresh (Linux 4.0 and later).
bool resetPeakRss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// --- Wake-ups: how often each thread of a channel went to sleep and woke again, as the system
// counts it (its voluntary context switches), and its CPU time meanwhile (Linux). ---

// A channel's threads by their system names (a QThread takes its class name, cut to 15
// characters), and the GUI thread.
const QList<QPair<const char *, QString>> ChannelThreads{{"GUI", QString()},
                                                         {"render", QStringLiteral("TRenderThread")},
                                                         {"input", QStringLiteral("TRenderInputThr")},
                                                         {"output", QStringLiteral("TRenderOutputTh")},
                                                         {"socket", QStringLiteral("TTCPSocket")}};

struct ThreadCounts {
    qint64 wakeUps = -1;
    qint64 cpuNs = -1;
};

ThreadCounts countsOf(const QString &tid) {
    ThreadCounts counts;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.wakeUps = line.mid(int(qstrlen("voluntary_ctxt_switches:"))).trimmed().toLongLong();
        }
    }
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (schedstat.open(QIODevice::ReadOnly))
        counts.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
    return counts;
}

// The counts so far of each of ChannelThreads (the sums when several threads carry a name; -1
// when none does).
QList<ThreadCounts> channelCounts() {
    QList<ThreadCounts> all;
    const QStringList tids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &thread : ChannelThreads) {
        ThreadCounts sum;
        for (const QString &tid : tids) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            const bool gui = thread.second.isNull() && tid.toLongLong() == QCoreApplication::applicationPid();
            if (gui || (!thread.second.isNull() && comm.open(QIODevice::ReadOnly) &&
                        QString::fromUtf8(comm.readAll()).trimmed() == thread.second)) {
                const ThreadCounts one = countsOf(tid);
                if (one.wakeUps >= 0 && one.cpuNs >= 0) {
                    sum.wakeUps = qMax<qint64>(sum.wakeUps, 0) + one.wakeUps;
                    sum.cpuNs = qMax<qint64>(sum.cpuNs, 0) + one.cpuNs;
                }
            }
        }
        all.append(sum);
    }
    return all;
}

// Per thread, the wake-ups per second, then the CPU ms per second, between before and after.
void printThreadCounts(const char *what, const QList<ThreadCounts> &before, const QList<ThreadCounts> &after,
                       qint64 ms) {
    const double seconds = double(qMax<qint64>(1, ms)) / 1000.0;
    const auto known = [&](int i) { return before.value(i).wakeUps >= 0 && after.value(i).wakeUps >= 0; };
    for (int i = 0; i < ChannelThreads.size(); ++i)
        std::printf("%s wake-ups per second, %s thread: %.1f\n", what, ChannelThreads.at(i).first,
                    known(i) ? double(after.at(i).wakeUps - before.at(i).wakeUps) / seconds : -1.0);
    for (int i = 0; i < ChannelThreads.size(); ++i)
        std::printf("%s CPU ms per second, %s thread: %.3f\n", what, ChannelThreads.at(i).first,
                    known(i) ? double(after.at(i).cpuNs - before.at(i).cpuNs) / 1e6 / seconds : -1.0);
}

// A shown widget that paints the rectangles it is asked to repaint from a picture that another
// thread draws into, as the remote screen's frame does, with nothing else to it.
class PictureWidget : public QWidget {
public:
    PictureWidget(const QImage &picture, QMutex &lock) : fPicture(picture), fLock(lock) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QMutexLocker hold(&fLock);
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : event->region())
            painter.drawImage(r.topLeft(), fPicture, r);
    }

private:
    const QImage &fPicture;
    QMutex &fLock;
};

// The tiles of small updates decoded into a kept picture as the floors measure them: zlib's
// uncompress, the bitmap decode, and a copy of each tile into the picture.
struct SmallDecoder {
    QImage picture{SmallW, SmallH, QImage::Format_ARGB32_Premultiplied};
    QImage tile;
    QByteArray inflated{SmallTile * SmallTile * 4 + 4096, '\0'};

    SmallDecoder() { picture.fill(Qt::black); }
    void decode(const SmallUpdate &u) {
        for (int i = 0; i < u.tiles.size(); ++i) {
            uLongf size = uLongf(inflated.size());
            const QByteArray &payload = u.payloads.at(i);
            uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                       reinterpret_cast<const Bytef *>(payload.constData()), uLong(payload.size()));
            TFrameWalker::decodePlainBitmap(QByteArray::fromRawData(inflated.constData(), int(size)),
                                            qint64(SmallW) * SmallH * 4 + 4096, tile);
            QPainter into(&picture);
            into.setCompositionMode(QPainter::CompositionMode_Source);
            into.drawImage(u.tiles.at(i).first.topLeft(), tile);
        }
    }
};

// The least a screen of two threads costs for the updates, in CPU ms per update of those two
// threads: their tiles decoded by a thread that wakes once a tick, and the changed rectangles
// (areas) painted by a shown widget on this (the GUI) thread, which that thread wakes. No
// socket, no decryption, no channel (one left open meanwhile does not count): what an open
// screen costs beyond this is the channel's.
double twoThreadMsPerUpdate(const QList<SmallUpdate> &updates, const QList<QRect> &areas) {
    SmallDecoder decoder;
    QMutex pictureLock;
    PictureWidget shown(decoder.picture, pictureLock);
    shown.resize(SmallW, SmallH);
    shown.show();
    // As the screen is measured: once its first picture is in and painted, and a tick later.
    for (const SmallUpdate &u : updates)
        decoder.decode(u);
    shown.repaint();
    runEventLoop(SmallUpdateMs);
    QRegion changed;
    for (const QRect &area : areas)
        changed += area.adjusted(-2, -2, 2, 2);
    QEventLoop loop;
    double decodingMs = 0;
    const double before = threadCpuMs();
    std::thread decoding([&] {
        const double decodingBefore = threadCpuMs();
        for (const SmallUpdate &u : updates) {
            QThread::msleep(SmallUpdateMs);
            {
                QMutexLocker hold(&pictureLock);
                decoder.decode(u);
            }
            QMetaObject::invokeMethod(
                &shown, [&] { shown.repaint(changed); }, Qt::QueuedConnection);
        }
        decodingMs = threadCpuMs() - decodingBefore;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    decoding.join();
    QCoreApplication::processEvents();
    return (threadCpuMs() - before + decodingMs) / qMax(1, updates.size());
}

// The figures of the small updates that the targets take.
struct SmallFigures {
    // CPU screen open / the same ticks with the screen closed and the tiles decoded on a thread
    // and painted by the GUI thread, as a screen must: the target.
    double ratio = -1;
    double warmRatio = -1;   // CPU screen open / (closed + decode and paint on one thread, warm)
    double pausedRatio = -1; // the same with the decode and paint one update after a pause
};

// The small updates' figures beside the target, then (after the "-- targets" line, printed
// by the caller) its target line.
void printSmallPaused(const SmallFigures &figures) {
    std::printf("small update: CPU screen open / closed plus its decode and paint warm on one thread: %.2f\n",
                figures.warmRatio);
    std::printf("small update: CPU screen open / closed plus its decode and paint after a pause: %.2f\n",
                figures.pausedRatio);
}
void printSmallTarget(const SmallFigures &figures) {
    std::printf("small update: CPU screen open / closed with its tiles decoded and painted on two threads "
                "(<= 2) %.2f x\n",
                figures.ratio);
}

// Small updates, as the demo host sends them: one update of eight small zlib tiles per second
// to a shown 640 x 400 screen, beside the same process with the screen closed (the event loop
// running, nothing else), beside the decode and paint of those tiles alone, and beside the same
// ticks with the screen closed and the tiles decoded by a thread and painted by the GUI thread.
// That last is the target's measure: a screen decodes off the GUI thread and paints on it, and
// at one update a second each of the two threads wakes to cold caches, which costs several
// times the warm decode and paint on one thread (both are printed beside it). Prints its
// figures; false when the channel did not run.
bool runSmallUpdates(TConnectionManager &manager, TTransportContextManager &contexts, quint32 keyHandle,
                     SmallFigures &figures) {
    const QImage smallBackground = desktop().copy(0, 0, SmallW, SmallH);
    const QList<QRect> smallAreas{QRect(0, 320, SmallW, 40), QRect(168, 140, 304, 100)};
    QList<SmallUpdate> smallUpdates;
    for (int tick = 1; tick <= SmallUpdates; ++tick)
        smallUpdates.append(makeSmallUpdate(smallPicture(smallBackground, tick), smallAreas));
    qint64 smallBytes = 0;
    for (const SmallUpdate &u : smallUpdates)
        for (const QByteArray &payload : u.payloads)
            smallBytes += payload.size();
    SmallUpdateHost smallHost(SmallRounds);
    QEventLoop streamLoop;
    smallHost.waiting = &streamLoop;
    smallHost.keyHandle = keyHandle;
    smallHost.firstBlock = sealedBlock(
        keyHandle, makeSmallUpdate(smallPicture(smallBackground, 0), {QRect(0, 0, SmallW, SmallH)}).block);
    for (const SmallUpdate &u : smallUpdates)
        smallHost.updates.append(sealedBlock(keyHandle, u.block));
    std::thread smallHostThread([&smallHost] { smallHost.serve(); });
    while (smallHost.port == 0)
        std::this_thread::yield();
    TConnection *smallConnection = loopbackConnection(manager, smallHost.port, keyHandle);
    double smallOpenPercent = -1, smallClosedPercent = -1, smallOpenMsPerUpdate = -1;
    double smallTwoThreadMs = 1e300;
    QList<ThreadCounts> smallCountsBefore, smallCountsAfter;
    qint64 smallOpenMs = 0;
    {
        TRenderFrame smallFrame;
        smallFrame.resize(SmallW, SmallH);
        smallFrame.setRenderMode(TRenderFrame::RenderNormal);
        smallFrame.show();
        TRenderThread smallThread(smallConnection->fRuntimeId, &smallFrame, manager, contexts);
        smallThread.start();
        QElapsedTimer wait;
        wait.start();
        while (!smallFrame.firstUpdateDone() && !smallThread.isFinished() && wait.elapsed() < 30000)
            runEventLoop(10);
        runEventLoop(1000); // the first picture painted, the first heartbeat out
        // Rounds of the two sides in turn, the best of each counting: the cost of a wake-up to
        // cold caches moves by half from one stretch of seconds to the next on this kind of
        // machine, which a single stretch of each would take for a difference.
        for (int round = 0; round < SmallRounds && !smallHost.failed && !smallThread.isFinished(); ++round) {
            smallTwoThreadMs = std::min(smallTwoThreadMs, twoThreadMsPerUpdate(smallUpdates, smallAreas));
            runEventLoop(SmallUpdateMs);
            // The thread counts are read outside the CPU window: reading them from /proc costs
            // more than an update.
            const QList<ThreadCounts> countsBefore = channelCounts();
            QElapsedTimer open;
            open.start();
            const double before = processCpuMs();
            ++smallHost.roundsAsked;
            while (smallHost.roundsDone <= round && !smallHost.failed)
                streamLoop.exec();
            if (smallHost.roundsDone <= round)
                break;
            const double openMs = processCpuMs() - before - smallHost.cpuMs.at(round);
            const qint64 openElapsed = open.elapsed();
            const QList<ThreadCounts> countsAfter = channelCounts();
            if (smallOpenMsPerUpdate < 0 || openMs / SmallUpdates < smallOpenMsPerUpdate) {
                smallOpenMsPerUpdate = openMs / SmallUpdates;
                smallOpenPercent = openMs * 100.0 / openElapsed;
                smallOpenMs = openElapsed;
                smallCountsBefore = countsBefore;
                smallCountsAfter = countsAfter;
            }
        }
        smallHost.endAsked = true;
        smallThread.wait(30000);
        smallFrame.hide();
        smallThread.requestInterruption();
        smallThread.wait();
    }
    smallHostThread.join();
    if (smallHost.failed || smallOpenPercent < 0) {
        std::printf("small updates: the channel did not run\n");
        return false;
    }
    {
        // Closed: the same time with the event loop running and no screen.
        runEventLoop(500);
        QElapsedTimer closed;
        closed.start();
        const double before = processCpuMs();
        runEventLoop(SmallUpdates * SmallUpdateMs);
        smallClosedPercent = (processCpuMs() - before) * 100.0 / closed.elapsed();
    }
    // The floor: the tiles of an update inflated and converted into a kept picture, and the
    // changed rectangles painted from it into a window-sized image, as the shown frame would.
    // Measured warm, in a loop; and once more as the screen gets them, one update after a pause
    // of a tick, when the caches hold whatever ran meanwhile (both are shown beside the target,
    // which takes the two-thread floor).
    double smallFloorMs = 1e300;
    double smallPausedFloorMs = 0;
    {
        SmallDecoder decoder;
        QImage window(SmallW, SmallH, QImage::Format_ARGB32_Premultiplied);
        const auto floorUpdate = [&](const SmallUpdate &u) {
            decoder.decode(u);
            QPainter paint(&window);
            for (const QRect &area : smallAreas)
                paint.drawImage(area.adjusted(-2, -2, 2, 2), decoder.picture, area.adjusted(-2, -2, 2, 2));
        };
        const auto floorRun = [&] {
            for (const SmallUpdate &u : smallUpdates)
                floorUpdate(u);
        };
        floorRun();
        for (int i = 0; i < 5; ++i) {
            const double before = threadCpuMs();
            for (int run = 0; run < 20; ++run)
                floorRun();
            smallFloorMs = std::min(smallFloorMs, (threadCpuMs() - before) / 20 / SmallUpdates);
        }
        for (const SmallUpdate &u : smallUpdates) {
            QThread::msleep(SmallUpdateMs);
            const double before = threadCpuMs();
            floorUpdate(u);
            smallPausedFloorMs += (threadCpuMs() - before) / SmallUpdates;
        }
    }
    const double smallFloorPercent = smallFloorMs * 100.0 / SmallUpdateMs;
    figures.ratio = smallOpenMsPerUpdate / smallTwoThreadMs;
    figures.warmRatio = smallOpenPercent / (smallClosedPercent + smallFloorPercent);
    figures.pausedRatio =
        smallOpenPercent / (smallClosedPercent + smallPausedFloorMs * 100.0 / SmallUpdateMs);
    std::printf("small update: tiles per update: %lld, zlib bytes per update: %lld\n",
                qint64(smallUpdates.first().tiles.size()), smallBytes / SmallUpdates);
    std::printf("small update: CPU %% of a core, screen open (one update a second): %.3f\n",
                smallOpenPercent);
    std::printf("small update: CPU %% of a core, screen closed: %.3f\n", smallClosedPercent);
    std::printf("small update: viewer CPU ms per update, screen open: %.3f\n", smallOpenMsPerUpdate);
    std::printf("small update: decode and paint of its tiles alone CPU ms: %.3f\n", smallFloorMs);
    std::printf("small update: decode and paint of its tiles alone, one update after a pause, CPU ms: %.3f\n",
                smallPausedFloorMs);
    std::printf("small update: decoded on a thread, painted by the GUI thread, once a tick, CPU ms: %.3f\n",
                smallTwoThreadMs);
    std::printf("small update: that two-thread floor / (closed plus its decode and paint): %.2f\n",
                (smallTwoThreadMs * 100.0 / SmallUpdateMs) / (smallClosedPercent + smallFloorPercent));
    printThreadCounts("small update: screen open,", smallCountsBefore, smallCountsAfter, smallOpenMs);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb with a DISPLAY: a real X server).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "small": the small updates alone (to profile them), with their target.
    if (app.arguments().value(1) == QLatin1String("small")) {
        TConnectionManager manager;
        TTransportContextManager contexts;
        const quint32 keyHandle = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x5a'));
        SmallFigures small;
        if (!runSmallUpdates(manager, contexts, keyHandle, small))
            return 1;
        printSmallPaused(small);
        std::printf("-- targets\n");
        printSmallTarget(small);
        return 0;
    }
    const QImage screen = desktop();
    RawDecoder raw;

    double walkerTotal = 0, rawTotal = 0;
    Block e2eBlock;
    // The walker draws into a frame that is never shown (its repaint requests are dropped with
    // the other posted events between runs); it goes before the parts that count the window's
    // own work.
    auto blockFrame = std::make_unique<TRenderFrame>();
    for (const bool jpeg : {false, true}) {
        for (const int side : {64, 256, 0}) {
            const Block block = makeBlock(screen, side ? side : qMax(ScreenW, ScreenH), jpeg);
            const QString name = QStringLiteral("%1 %2").arg(
                jpeg ? "jpeg" : "zlib-bmp", side ? QString::number(side) : QStringLiteral("screen"));
            bool walked = true;
            bool decoded = true;
            TFrameWalker frameWalker(blockFrame.get());
            const auto [walker, floor] = bestOfPaired([&] { walked &= frameWalker.walk(block.bytes) == 0; },
                                                      [&] { decoded &= raw.decode(block); });
            if (!walked || !decoded) {
                std::printf("%s: walk or decode failed\n", qPrintable(name));
                return 1;
            }
            std::printf("%s block bytes: %lld\n", qPrintable(name), qint64(block.bytes.size()));
            std::printf("%s walker ms: %.3f\n", qPrintable(name), walker);
            std::printf("%s %s alone ms: %.3f\n", qPrintable(name), jpeg ? "decode" : "inflate", floor);
            std::printf("%s ratio: %.3f\n", qPrintable(name), walker / floor);
            walkerTotal += walker;
            rawTotal += floor;
            if (!jpeg && side == 256)
                e2eBlock = block;
        }
    }
    blockFrame.reset();

    // End to end: rounds of full-screen updates of 256-pixel zlib tiles through the channel into
    // a shown frame, whose paints run on this thread between the host's writes. The floor, the
    // CPU of inflating one such update, is measured before each round.
    auto shownFrame = std::make_unique<TRenderFrame>();
    TRenderFrame &frame = *shownFrame;
    frame.resize(ScreenW, ScreenH);
    frame.setRenderMode(TRenderFrame::RenderNormal);
    frame.show();
    QCoreApplication::processEvents();
    TConnectionManager manager;
    TTransportContextManager contexts;
    const QByteArray key(32, '\x5a');
    LoopbackHost host;
    QObject wake;
    host.wake = &wake;
    host.keyHandle = TMyEncryption::addOpenSSLKey(key);
    host.rounds = 7;
    const int updates = 60;
    constexpr int FloorRuns = 20;
    for (int i = 0; i < updates; ++i)
        host.sealedBlocks.append(sealedBlock(host.keyHandle, e2eBlock.bytes));
    std::thread hostThread([&host] { host.serve(); });
    while (host.port == 0)
        std::this_thread::yield();
    TConnection *connection = loopbackConnection(manager, host.port, host.keyHandle);
    TRenderThread thread(connection->fRuntimeId, &frame, manager, contexts);
    thread.start();

    Block inflateOnly = e2eBlock;
    PaintCounter paintCounter;
    frame.installEventFilter(&paintCounter);
    int paintsCounted = 0;
    int updatesCounted = 0;
    double floorCpu = 1e300;
    double viewerCpu = 1e300;
    QElapsedTimer guard;
    guard.start();
    const auto channelFailed = [&] { return host.failed || thread.isFinished() || guard.elapsed() > 180000; };
    for (int round = 0; round < host.rounds && !channelFailed(); ++round) {
        // The floor in the same conditions and measured the same way: this thread's CPU for
        // inflating the update, averaged over a run of them, the best run counting.
        const double floorBefore = threadCpuMs();
        for (int i = 0; i < FloorRuns; ++i)
            raw.decode(inflateOnly);
        floorCpu = std::min(floorCpu, (threadCpuMs() - floorBefore) / FloorRuns);
        const double before = processCpuMs();
        const int paintsBefore = paintCounter.paints;
        ++host.roundsAsked;
        while (host.roundsDone <= round && !channelFailed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The last paints of the round.
        QCoreApplication::processEvents();
        if (host.roundsDone > round) {
            viewerCpu = std::min(viewerCpu, (processCpuMs() - before - host.roundCpuMs.at(round)) / updates);
            paintsCounted += paintCounter.paints - paintsBefore;
            updatesCounted += updates;
        }
    }

    // Idle: the channel open, the frame shown, nothing sent.
    double idlePercent = -1;
    QList<ThreadCounts> idleCountsBefore, idleCountsAfter;
    qint64 idleMs = 0;
    if (host.roundsDone == host.rounds) {
        runEventLoop(500); // the last heartbeat and paints settle
        // With the event loop running, as the program's: whatever wakes the window counts.
        // The thread counts outside the CPU window, as for the small updates.
        idleCountsBefore = channelCounts();
        QElapsedTimer idle;
        idle.start();
        const double before = processCpuMs();
        runEventLoop(4000);
        idlePercent = (processCpuMs() - before) * 100.0 / qMax<qint64>(1, idle.elapsed());
        idleMs = idle.elapsed();
        idleCountsAfter = channelCounts();
    }
    host.abandon = true;
    host.idleDone.release();
    thread.requestInterruption();
    thread.wait();
    hostThread.join();
    if (host.roundsDone < host.rounds) {
        std::printf("end-to-end: the channel did not run (result %d)\n", thread.fResult.code());
        return 1;
    }
    const double e2eMs = double(*std::min_element(host.roundNs.begin(), host.roundNs.end())) / 1e6 / updates;
    std::printf("end-to-end full-screen updates per second: %.1f\n", 1000.0 / e2eMs);
    std::printf("end-to-end paints per update: %.2f\n", double(paintsCounted) / qMax(1, updatesCounted));
    std::printf("end-to-end viewer CPU ms per update: %.3f\n", viewerCpu);
    std::printf("end-to-end inflate alone CPU ms per update: %.3f\n", floorCpu);
    std::printf("idle channel CPU %% of a core (event loop running): %.3f\n", idlePercent);
    printThreadCounts("idle channel:", idleCountsBefore, idleCountsAfter, idleMs);
    std::printf("walker ratio to the floor, all blocks: %.3f\n", walkerTotal / rawTotal);
    // Closed as the program closes a screen: the frame goes with its window.
    frame.removeEventFilter(&paintCounter);
    shownFrame.reset();
    std::fflush(stdout);

    SmallFigures small;
    if (!runSmallUpdates(manager, contexts, host.keyHandle, small))
        return 1;

    // --- A host screen at the pixel bound: size changes between 16384 x 8192 and 8192 x 16384
    // (half a gigabyte of picture each), made as the channel's input thread makes them, shown
    // in a remote-screen window. The longest GUI-thread stall from each change until the
    // window has settled (fitted to the screen), and the peak memory beside one picture.
    const QList<QSize> bigSizes{{16384, 8192}, {8192, 16384}, {16384, 8192}, {8192, 16384}};
    const qint64 pictureBytes = qint64(16384) * 8192 * 4;
    double sizeStall = 0;
    double sizePeakPictures = -1;
    {
        auto *bigConnection = new TConnection; // not logged on: the window opens no channel
        bigConnection->fCaption = QStringLiteral("large host");
        manager.addConnection(*bigConnection);
        TRemoteScreenForm window(true, bigConnection->fRuntimeId, manager, contexts);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        runEventLoop(500);
        TRenderFrame *bigFrame = window.frame();
        bigFrame->renderIt(QImage(), QRect(0, 0, 1, 1)); // the first picture shows
        runEventLoop(200);
        const bool peakKnown = resetPeakRss();
        const qint64 rssBefore = statusKib("VmRSS:");
        for (const QSize &size : bigSizes) {
            std::atomic<bool> changed{false};
            bool taken = false;
            QElapsedTimer sinceChange;
            std::thread input;
            // Until the window has fitted itself: the size policy's restore and the fit after it.
            const int settleMs =
                TRemoteScreenForm::SizePolicyRestoreDelay + TRemoteScreenForm::ScreenFitDelay + 300;
            const double stall = BenchStall::longestStall(
                [&] {
                    input = std::thread([&] {
                        taken = bigFrame->changeHostSize(size.width(), size.height());
                        changed = true;
                    });
                },
                [&] {
                    if (!changed)
                        return false;
                    if (!sinceChange.isValid())
                        sinceChange.start();
                    return sinceChange.elapsed() >= settleMs;
                });
            input.join();
            if (!taken) {
                std::printf("host size: %d x %d was refused\n", size.width(), size.height());
                return 1;
            }
            sizeStall = std::max(sizeStall, stall);
        }
        if (peakKnown && rssBefore > 0)
            sizePeakPictures = double(statusKib("VmHWM:") - rssBefore) * 1024 / pictureBytes;
        window.close();
    }
    std::printf("host size: changes between 16384 x 8192 and 8192 x 16384: %lld\n", qint64(bigSizes.size()));
    std::printf("host size: longest GUI-thread stall ms: %.1f\n", sizeStall);
    std::printf("host size: peak memory beyond the start, pictures' worth (512 MiB each): %.2f\n",
                sizePeakPictures);

    // The same ratio against the floor the screen meets: its tiles decoded and painted one
    // update after a pause, as they come (informative; the target keeps the warm floor).
    printSmallPaused(small);
    std::printf("-- targets\n");
    std::printf("host size: longest GUI stall of a change at the bound (<= 100) %.1f ms\n", sizeStall);
    std::printf("host size: peak memory (<= 2) %.2f pictures\n", sizePeakPictures);
    printSmallTarget(small);
    std::printf("end-to-end CPU ratio to inflate alone (<= 1.3) %.3f x\n", viewerCpu / floorCpu);
    return 0;
}
