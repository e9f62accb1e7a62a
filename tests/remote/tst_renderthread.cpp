// labels: peer slow
// The screen channel against the stand-in host: opening and configuration, result codes,
// pictures after a fence, version rules, input batches, heartbeats and closing.

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/records/version.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "foundation/util/commonutils.h"
#include "framedpeer.h"
#include "hostscreen.h"
#include "peerwire.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/myinputevent.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/renderframe.h"
#include "standinhost.h"
#include "threadwakeups.h"

#include <QImageReader>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using Script = THostScreen::Script;
using Session = THostScreen::Session;

QByteArray randomKey() {
    QByteArray key(32, '\0');
    for (char &c : key)
        c = char(QRandomGenerator::global()->bounded(256));
    return key;
}

// The program's registries, a stand-in host with its screen side, one logged-on connection
// whose session key both sides hold, and the frame the channel draws into.
struct TScreenFixture {
    TConnectionManager manager;
    TTransportContextManager contexts;
    TStandInHost host;
    THostScreen screen{host};
    TConnection *connection = new TConnection;
    QByteArray key = randomKey();
    TRenderFrame frame;
    std::unique_ptr<TRenderThread> thread;

    explicit TScreenFixture(Script script = Script(), qint32 version = 70250) {
        script.key = key;
        script.hostVersion = version;
        screen.setScript(script);
        host.startHost();
        connection->fCaption = QStringLiteral("screen");
        connection->fPeerHost = QStringLiteral("127.0.0.1");
        connection->fPort = host.port();
        connection->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(key);
        connection->fHostVersion->fVersion = version;
        connection->fLoggedOn = true;
        host.registerKey(connection->fRuntimeId, key);
        manager.addConnection(*connection);
    }
    ~TScreenFixture() {
        stop();
        host.shutdown();
        TMyEncryption::removeOpenSSLKey(connection->fSessionKeyHandle);
    }

    TRenderThread &start(const QString &id = {}) {
        thread = std::make_unique<TRenderThread>(id.isNull() ? connection->fRuntimeId : id, &frame, manager,
                                                 contexts);
        thread->fPingInterval = 60000;
        return *thread;
    }
    void run() { start().start(); }
    bool finish(int ms = 60000) { return thread->wait(ms); }
    void stop() {
        if (thread) {
            thread->requestInterruption();
            thread->wait();
        }
    }
    int result() const { return thread->fResult.code(); }
};

// Steps of the scripts.
THostScreen::Step sendFrame(const QByteArray &block) {
    return [block](Session &s) { return s.sendFrameBlock(block); };
}
THostScreen::Step sendRaw(const QByteArray &bytes) {
    return [bytes](Session &s) { return s.send(bytes); };
}
THostScreen::Step fence() {
    return [](Session &s) { return s.fence(); };
}
THostScreen::Step waitFlag(std::shared_ptr<std::atomic<bool>> flag) {
    return [flag](Session &s) {
        return s.waitFor([flag](const THostScreen::Record &) { return flag->load(); }, 10000);
    };
}
QByteArray int32(qint32 v) {
    return PeerWire::int32(v, PeerWire::BigEndian);
}

QImage rgb(const QImage &image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestRenderThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QImageReader::supportedImageFormats().contains("jpg")); }

    void endsWithResult_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("configured");
        QTest::newRow("end of channel") << "end" << 0 << true;
        QTest::newRow("status 0") << "status0" << 0 << false;
        QTest::newRow("host state 1") << "state1" << 1 << true;
        QTest::newRow("host state 2 kept after a normal end") << "state2" << 2 << true;
        QTest::newRow("configuration not well-formed") << "configBroken" << 0 << false;
        QTest::newRow("configuration of another record") << "configOtherRoot" << 0 << false;
        QTest::newRow("configuration length negative") << "configNegative" << 6 << false;
        QTest::newRow("configuration length over the bound") << "configHuge" << 6 << false;
        QTest::newRow("host size 0") << "sizeZero" << 6 << false;
        QTest::newRow("unknown code reads nothing more") << "unknownCode" << 0 << true;
        QTest::newRow("zero-length frame block") << "zeroBlock" << 8 << true;
        QTest::newRow("tampered envelope") << "tampered" << 8 << true;
        QTest::newRow("frame length over the bound") << "hugeBlock" << 6 << true;
        QTest::newRow("tile that does not inflate") << "badZlib" << 3 << true;
        QTest::newRow("tile without data") << "zeroData" << 4 << true;
        QTest::newRow("host closes") << "close" << 6 << true;
        QTest::newRow("silent host") << "silent" << 6 << true;
        QTest::newRow("wrong key proof") << "wrongProof" << 2 << false;
        QTest::newRow("not logged on") << "loggedOff" << 2 << false;
        QTest::newRow("no connection record") << "noRecord" << 0 << false;
    }

    void endsWithResult() {
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(bool, configured);

        Script script;
        script.ending = THostScreen::EndSendEnd;
        const QByteArray tile =
            THostScreen::record(0, QRect(0, 0, 4, 4), 320, 200, 0,
                                THostScreen::zlib(THostScreen::bmp(QImage(4, 4, QImage::Format_RGB32), 24)));
        if (fault == "status0")
            script.status = 0;
        else if (fault == "state1")
            script.hostState = 1;
        else if (fault == "state2") {
            script.hostState = 2;
            script.steps = {sendFrame(tile), fence()};
        } else if (fault == "configBroken")
            script.configBytes = "<rsp_config_msg><screen_width>3";
        else if (fault == "configOtherRoot")
            script.configBytes = "<msg><screen_width>320</screen_width></msg>";
        else if (fault == "configNegative")
            script.configLength = -2;
        else if (fault == "configHuge")
            script.configLength = qint64(1) << 40;
        else if (fault == "sizeZero")
            script.screenWidth = 0;
        else if (fault == "unknownCode")
            script.steps = {sendRaw(int32(99)), fence()}; // a length read after 99 would eat the 12
        else if (fault == "zeroBlock")
            script.steps = {sendRaw(int32(2) + int32(0))};
        else if (fault == "tampered")
            script.steps = {[tile](Session &s) {
                QByteArray envelope;
                TFramedPeer::envelope(s.key(), tile, envelope);
                envelope.chop(1);
                return s.send(int32(2) + int32(envelope.size()) + envelope);
            }};
        else if (fault == "hugeBlock")
            script.steps = {sendRaw(int32(2) + int32(200 * 1024 * 1024))};
        else if (fault == "badZlib")
            script.steps = {
                sendFrame(THostScreen::record(0, QRect(0, 0, 4, 4), 320, 200, 0, "no zlib here"))};
        else if (fault == "zeroData")
            script.steps = {sendFrame(THostScreen::record(14, QRect(0, 0, 4, 4), 320, 200, 0, {}))};
        else if (fault == "close")
            script.ending = THostScreen::EndClose;
        else if (fault == "silent")
            script.ending = THostScreen::EndSilent;

        TScreenFixture f(script);
        if (fault == "wrongProof")
            f.host.setProofKnob(TStandInHost::ProofWrongKey);
        if (fault == "loggedOff")
            f.connection->fLoggedOn = false;
        TRenderThread &t = f.start(fault == "noRecord" ? QStringLiteral("{no-such-id}") : QString());
        if (fault == "silent")
            t.fTimeouts.read = 700;
        t.start();
        QVERIFY(f.finish());
        QCOMPARE(f.result(), result);
        QCOMPARE(t.fConfigured.load(), configured);
        if (fault == "unknownCode")
            QCOMPARE(f.screen.lastRecord().viewerEchoes, 1);
    }

    void answersConfiguration() {
        Script script;
        script.screenWidth = 333;
        script.screenHeight = 211;
        script.constTerminalSessionId = 9;
        TScreenFixture f(script);
        f.connection->fColorDepth = TCommonUtils::pf24bit;
        f.connection->fFps = 15;
        f.connection->fFlags = 0x2A;
        f.run();
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return !r.configAnswer.isEmpty(); }));

        TXmlRspConfigMsg answer;
        QVERIFY(answer.tryUnSerialize(f.screen.lastRecord().configAnswer));
        QCOMPARE(int(answer.fPixelFormat), 24);
        QCOMPARE(answer.fCpuUsage, 1);
        QCOMPARE(answer.fFps, 15);
        QCOMPARE(answer.fFlags, 0x2Au);
        QCOMPARE(answer.fUseCaching, false);
        QCOMPARE(answer.fNeedCursorImage, true);
        QCOMPARE(answer.fTerminalSessionId, qint64(-1));
        QCOMPARE(answer.fConstTerminalSessionId, qint64(9));
        QCOMPARE(answer.fScreenWidth, 333u);
        QCOMPARE(answer.fScreenHeight, 211u);

        QTRY_VERIFY_WITH_TIMEOUT(f.thread->fConfigured, 20000);
        QCOMPARE(f.thread->fHostScreenWidth, 333);
        QCOMPARE(f.frame.hostImageSize(), QSize(333, 211));
    }

    void showsHostPictureAfterFence() {
        const QImage reference = THostScreen::desktopImage(320, 200, 3);
        THostScreenCanvas canvas(320, 200);
        QByteArray first = canvas.fullScreen(reference, 64, false, 24);
        QByteArray second = canvas.bmpTile(reference.mirrored(true, false), QRect(5, 7, 61, 33), 32, 6);
        second += canvas.jpegTile(reference.mirrored(), QRect(100, 40, 90, 70));
        second += canvas.copy(QRect(30, 30, 120, 90), QPoint(50, 45));
        second += THostScreen::record(10, QRect(QPoint(2, 2), QPoint(9, 19)), 1, 0, 16,
                                      THostScreen::bmp(QImage(16, 16, QImage::Format_ARGB32), 32));
        second += THostScreen::record(10, QRect(QPoint(0, 0), QPoint(39, 29)), 777, 0, 16, {});
        const QImage expectedFirst = canvas.expected;

        // Then a new host size, covered completely by its first tiles.
        const QImage bigger = THostScreen::desktopImage(400, 240, 4);
        canvas.resize(400, 240);
        const QByteArray third = canvas.fullScreen(bigger, 128, true);
        const QImage expectedLast = canvas.expected;

        auto resume = std::make_shared<std::atomic<bool>>(false);
        Script script;
        script.steps = {sendFrame(first), sendFrame(second), sendFrame(QByteArray()),
                        fence(),          waitFlag(resume),  sendFrame(third),
                        fence()};
        TScreenFixture f(script);
        f.run();

        QVERIFY(f.screen.waitFor(
            [](const THostScreen::Record &r) { return r.fencesDone >= 1 && r.viewerEchoes >= 1; }));
        QVERIFY(rgb(f.frame.hostImage()) == expectedFirst);
        QCOMPARE(f.frame.cursorRect(), QRect(40, 30, 16, 16)); // moved to the move record's corner

        *resume = true;
        QVERIFY(f.screen.waitFor(
            [](const THostScreen::Record &r) { return r.fencesDone >= 2 && r.viewerEchoes >= 2; }));
        QCOMPARE(f.frame.hostImageSize(), QSize(400, 240));
        QVERIFY(rgb(f.frame.hostImage()) == expectedLast);

        f.stop();
        QCOMPARE(f.result(), 0);
        QVERIFY(f.screen.lastRecord().failure.isEmpty());
    }

    void followsVersionRules_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("68001") << 68001;
        QTest::newRow("68002") << 68002;
        QTest::newRow("69109") << 69109;
        QTest::newRow("69110") << 69110;
        QTest::newRow("70139") << 70139;
        QTest::newRow("70140") << 70140;
    }

    void followsVersionRules() {
        QFETCH(int, version);
        const QByteArray tile =
            THostScreen::record(0, QRect(0, 0, 4, 4), 320, 200, 0,
                                THostScreen::zlib(THostScreen::bmp(QImage(4, 4, QImage::Format_RGB32), 24)));
        Script script;
        script.ending = THostScreen::EndSendEnd;
        script.steps = {sendFrame(tile), sendFrame(tile),
                        // 7 is dropped; 11 goes plain to old viewers' rules and encrypted from 69110.
                        sendRaw(int32(7) + int32(3) + "abc"),
                        [version](Session &s) { return s.sendBlock(11, "<monitors/>", version >= 69110); },
                        // A ping echo (13, encrypted by version) and a secondary message (14, always).
                        [](Session &s) { return s.sendMessage(13, 1, 0, QByteArray(500, 'd')); },
                        [](Session &s) { return s.sendMessage(14, 99, 0, {}); },
                        // Terminal sessions (13, code 4) go to the frame and make no event.
                        [](Session &s) {
                            return s.sendMessage(
                                13, 4, 0,
                                "<sessions><session><session_id>2</session_id></session></sessions>");
                        },
                        fence(),
                        // The echo's link-speed event comes back in a batch; pings go out every 200 ms.
                        [](Session &s) {
                            s.waitFor([](const THostScreen::Record &r) { return !r.events.isEmpty(); }, 5000);
                            s.pump(700);
                            return true;
                        }};
        TScreenFixture f(script, version);
        f.start().fPingInterval = 200;
        f.thread->start();
        QVERIFY(f.finish());
        QCOMPARE(f.result(), 0);

        const THostScreen::Record r = f.screen.lastRecord();
        QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
        QCOMPARE(r.viewerEchoes, 1 + (version <= 68001 ? 2 : 0));
        // One link-speed event for the host's echo, plus one per answered ping.
        const bool sendsMessages = version >= 70140;
        QVERIFY(!r.events.isEmpty());
        for (const THostScreen::Event &e : r.events)
            QCOMPARE(e.type, 14);
        if (!sendsMessages)
            QCOMPARE(r.events.size(), 1);
        QCOMPARE(!r.pingTicks.isEmpty(), sendsMessages);
        QCOMPARE(r.viewerChannelCodes.contains(13), sendsMessages);
        QVERIFY(!r.viewerChannelCodes.contains(14));
    }

    void sendsCapturedInput() {
        Script script;
        script.answerPings = false;
        TScreenFixture f(script);
        f.run();
        QTRY_VERIFY_WITH_TIMEOUT(f.thread->fConfigured, 20000);

        const QList<TMyInputEvent> sent = {{1, 0, 100, 200, 0x8001}, {1, 0, 65535, 0, 0x8002},
                                           {2, 0x41, 0, 0, 0},       {2, 0x41, 0, 0, 2},
                                           {13, 0x263A, 0, 0, 4},    {6, 0, 0, 0, -120}};
        for (int i = 0; i < sent.size(); ++i) {
            f.frame.addEvent(sent.at(i));
            if (i == 2) // two batches at least
                QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return r.batches >= 1; }, 10000));
        }
        QVERIFY(
            f.screen.waitFor([&](const THostScreen::Record &r) { return r.events.size() >= sent.size(); }));
        const THostScreen::Record r = f.screen.lastRecord();
        QCOMPARE(r.badBatches, 0);
        QVERIFY(r.batches >= 2);
        QCOMPARE(r.events.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            const TMyInputEvent &e = sent.at(i);
            QVERIFY(r.events.at(i) == (THostScreen::Event{e.type, e.code, e.x, e.y, e.flags}));
        }
    }

    // Nothing else is due for a minute: only the captured input can wake the writer, and it
    // must go out at once.
    void inputWakesTheIdleWriter() {
        Script script;
        script.answerPings = false;
        TScreenFixture f(script);
        TRenderThread &t = f.start();
        t.fHeartbeatInterval = 60000;
        t.fPingInterval = 60000;
        t.start();
        QTRY_VERIFY(t.fConfigured);
        QTest::qWait(300); // the writer is asleep by now

        f.frame.addEvent(TMyInputEvent(TMyInputEvent::TypeMouse, 0, 10, 20, 0x8001));
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return r.events.size() == 1; }, 10000));
        QTest::qWait(200);
        f.frame.addEvent(TMyInputEvent(TMyInputEvent::TypeMouse, 0, 30, 40, 0x8001));
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return r.events.size() == 2; }, 10000));
        QVERIFY(f.screen.lastRecord().events.at(1) == (THostScreen::Event{1, 0, 30, 40, 0x8001}));
    }

    // A host that keeps asking for echoes and never reads the answers: what waits to go out
    // is bounded, and beyond the bound the channel ends as a broken link.
    void floodingHostEndsChannel() {
        Script script;
        script.steps = {[](Session &s) { return s.floodEchoes(qint64(256) * 1024 * 1024); }};
        // The host never ends the channel itself: only the viewer can.
        script.ending = THostScreen::EndSilent;
        script.maxSessionMs = 600000;
        TScreenFixture f(script);
        TRenderThread &t = f.start();
        t.fTimeouts.pendingOutput = 64 * 1024;
        t.start();
        // The answers first fill the socket buffers between the two (megabytes of small
        // answers, which a loaded machine takes a minute or more to make); without the bound
        // the channel would last until the host gives up, long after this.
        QVERIFY(f.finish(400000));
        QCOMPARE(f.result(), int(TRenderResult::Socket));
    }

    // A host that flips its size block by block and then stays: the picture ends at the last
    // size without a rescale per flip, also when nothing more comes after it.
    void hostSizeFlipsSettleOnTheLast() {
        const QImage tile = THostScreen::desktopImage(16, 16, 5);
        auto sizedTile = [&tile](int w, int h) {
            return THostScreen::record(0, QRect(0, 0, 16, 16), quint16(w), quint16(h), 0,
                                       THostScreen::zlib(THostScreen::bmp(tile, 24)));
        };
        Script script;
        for (int i = 0; i < 40; ++i)
            script.steps.append(sendFrame(i % 2 ? sizedTile(900, 500) : sizedTile(500, 900)));
        script.steps.append(sendFrame(sizedTile(700, 300)));
        TScreenFixture f(script);
        QSignalSpy resized(&f.frame, &TRenderFrame::doResizeHostScreen);
        QElapsedTimer timer;
        timer.start();
        f.run();
        QTRY_COMPARE_WITH_TIMEOUT(f.frame.hostImageSize(), QSize(700, 300), 10000);
        const qint64 took = timer.elapsed();
        // The configuration, then at most one change per settle time.
        QVERIFY2(resized.count() <= 3 + took / TFrameWalker::HostSizeSettleMs,
                 qPrintable(QStringLiteral("%1 rescales in %2 ms").arg(resized.count()).arg(took)));
        f.stop();
        QCOMPARE(f.result(), 0);
    }

    // A size held back, then a message that is still coming in when the settle time ends (an
    // echo split in two, the rest half a second later) and nothing after it: the held-back
    // size is applied when the echo is in, and the host is asked for its whole screen.
    void appliesHeldBackSizeAfterStraddlingMessage() {
        const QImage tile = THostScreen::desktopImage(16, 16, 6);
        auto sizedTile = [&tile](int w, int h) {
            return THostScreen::record(0, QRect(0, 0, 16, 16), quint16(w), quint16(h), 0,
                                       THostScreen::zlib(THostScreen::bmp(tile, 24)));
        };
        const QByteArray echo = int32(12);
        Script script;
        // One block, so the second size comes well within the settle time of the first; the
        // echo's first half is there before the walker asks for more.
        script.steps = {sendFrame(sizedTile(500, 900) + sizedTile(700, 300)), sendRaw(echo.left(2)),
                        [](Session &s) {
                            s.pump(TFrameWalker::HostSizeSettleMs * 2);
                            return true;
                        },
                        sendRaw(echo.mid(2))};
        // The host stays (quiet) for longer than the test waits.
        script.maxSessionMs = 120000;
        TScreenFixture f(script);
        f.run();
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return r.viewerEchoes >= 1; }));
        QTRY_COMPARE_WITH_TIMEOUT(f.frame.hostImageSize(), QSize(700, 300), 20000);
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) {
            return std::any_of(r.events.begin(), r.events.end(), [](const THostScreen::Event &e) {
                return e.type == TMyInputEvent::TypeRefresh;
            });
        }));
        f.stop();
        QCOMPARE(f.result(), 0);
    }

    void spacesHeartbeats() {
        TScreenFixture f;
        QMutex lock;
        QList<qint64> sent;
        QElapsedTimer clock;
        clock.start();
        TRenderThread &t = f.start();
        t.fHeartbeatInterval = 300;
        // Timed where they are sent: where the host reads them, one late arrival shortens the
        // next gap by as much as it was late.
        t.fHeartbeatSent = [&] {
            QMutexLocker locker(&lock);
            sent.append(clock.elapsed());
        };
        t.start();
        const auto sentCount = [&] {
            QMutexLocker locker(&lock);
            return sent.size();
        };
        QVERIFY(QTest::qWaitFor([&] { return sentCount() >= 6; }, 20000));
        // They are heartbeats on the wire.
        QVERIFY(
            f.screen.waitFor([](const THostScreen::Record &r) { return r.heartbeatMs.size() >= 5; }, 20000));
        f.stop();
        for (int i = 1; i < sent.size(); ++i) {
            const qint64 gap = sent.at(i) - sent.at(i - 1);
            QVERIFY2(gap >= 300, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
        }
        // Not much more either: the interval, not some other wait.
        const double mean = double(sent.last() - sent.first()) / (sent.size() - 1);
        QVERIFY2(mean <= 1000, qPrintable(QStringLiteral("mean gap %1 ms").arg(mean)));
    }

    // An open channel whose host has nothing to show: its three threads sleep until the host
    // sends something, a heartbeat or ping is due, or a stop comes. None wakes on its own to
    // look for a stop request.
    void quietChannelSleeps() {
        Script script;
        script.ending = THostScreen::EndSilent;
        TScreenFixture f(script);
        TRenderThread &t = f.start();
        t.fHeartbeatInterval = 60000;
        t.fPingInterval = 60000;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(t.fConfigured, 20000);
        const QStringList names{"TRenderThread", "TRenderInputThr", "TRenderOutputTh"};
        QList<qint64> tids;
        for (const QString &name : names) {
            QTRY_COMPARE(ThreadWakeUps::threadsNamed(name).size(), 1);
            tids += ThreadWakeUps::threadsNamed(name);
        }
        QTest::qWait(300); // asleep by now
        QCOMPARE(ThreadWakeUps::overWakeUpsInASecond(names, tids, 2), QString());
        QVERIFY(t.isRunning());
        QElapsedTimer timer;
        timer.start();
        t.requestInterruption();
        QVERIFY(t.wait(15000));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    }

    void closesAtOnce_data() {
        QTest::addColumn<bool>("duringOpening");
        QTest::newRow("host silent while the channel runs") << false;
        QTest::newRow("host silent in the configuration") << true;
    }

    void closesAtOnce() {
        QFETCH(bool, duringOpening);
        Script script;
        script.ending = THostScreen::EndSilent;
        if (duringOpening) {
            script.configBytes = "<rsp_config_msg>";
            script.configLength = 4000; // announced, never sent
        }
        TScreenFixture f(script);
        TRenderThread &t = f.start();
        t.fTimeouts.read = 15000;
        t.start();
        if (duringOpening)
            QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return !r.runtimeId.isEmpty(); }));
        else
            QTRY_VERIFY_WITH_TIMEOUT(t.fConfigured, 20000);
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        t.requestInterruption();
        QVERIFY(t.wait(5000));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    }
};

QTEST_MAIN(TestRenderThread)
#include "tst_renderthread.moc"
