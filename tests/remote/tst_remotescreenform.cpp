// labels: gui peer
// The remote-screen window: what follows the end of a channel (reconnect, one re-login,
// close), closing, view modes and the frame's size, the toolbar and its handle, edge
// scrolling, the caption, the settings dialog's events, and whole sessions against the
// stand-in host's screen side.
#include "addressbook_ui/dialogs/connectionpropertiesform.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"
#include "hostfixture.h"
#include "hostlogin.h"
#include "hostscreen.h"
#include "modalanswer.h"
#include "peerconstants.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginorchestration.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/authform.h"
#include "remote/screen/myinputevent.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/remotescreenform.h"
#include "remote/screenwindow/renderframe.h"
#include "standinhost.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Builds a 32-byte key with each byte drawn from 0 to 255. Every session fixture gets a new one,
// so no two tests share a session key.
QByteArray randomKey() {
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(QRandomGenerator::global()->bounded(256));
    return key;
}

// The types of the events waiting in the frame's active slot.
QList<int> waitingEventTypes(TRenderFrame *frame) {
    QList<int> types;
    // The lock is needed because the window's render thread can reach the same slots. The list is
    // read under this lock.
    QMutexLocker lock(&frame->fEventLock);
    // getInputEvents can return null for the slot, and then the list stays empty. Each entry adds
    // only its type, in queue order.
    if (const QVector<TMyInputEvent *> *slot = frame->getInputEvents(frame->fActiveSlot))
        for (const TMyInputEvent *e : *slot)
            types << e->type;
    return types;
}

// Turns a space-separated list of event types into numbers, skipping empty parts. So "" gives an
// empty list and "7 3 4" gives {7, 3, 4}. A token that is not a number becomes 0 through toInt.
QList<int> typesOf(const QString &text) {
    QList<int> types;
    for (const QString &t : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        types << t.toInt();
    return types;
}

QImage rgb(const QImage &image) {
    // Both sides of a picture comparison go through this. Images held in different pixel formats
    // then compare by their pixels.
    return image.convertToFormat(QImage::Format_RGB32);
}

// Tells every size a widget takes.
class TResizeWatch : public QObject {
public:
    // The watch has no parent, so the caller's scope decides how long it filters. Qt removes the
    // filter from the widget when this object is destroyed.
    TResizeWatch(QWidget *aWidget, std::function<void(const QSize &)> aSeen) : fSeen(std::move(aSeen)) {
        aWidget->installEventFilter(this);
    }
    // Every event of the watched widget comes here. Only resizes are reported, with the new size.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize)
            fSeen(static_cast<QResizeEvent *>(event)->size());
        // Returning false lets the widget still handle each event, the resize included.
        return false;
    }

private:
    std::function<void(const QSize &)> fSeen;
};

// A store with one connection, and windows whose logins and logoffs are recorded instead of
// run. The connection is not logged on unless a test says so, so no channel starts.
struct TWindowFixture {
    // The store the window looks its connection up in, by runtime id.
    TConnectionManager manager;
    TTransportContextManager contexts;
    // The record the window is opened on. Tests change its fields before or after open() to choose
    // the window's behaviour.
    TConnection *connection = new TConnection;
    QStringList logins; // "mode:needLogon:allowInteract"
    // Counts the calls the window makes to its fLogoff hook.
    int logoffs = 0;
    // Becomes null once the window is destroyed. Tests wait on isNull() to see that a window
    // closed itself.
    QPointer<TRemoteScreenForm> window;

    TWindowFixture() {
        // Captions are expected as "Office PC [Control]" or "Office PC [View]", built from this
        // value.
        connection->fCaption = QStringLiteral("Office PC");
        manager.addConnection(*connection);
    }
    // delete on a null pointer does nothing, so a window that already deleted itself is skipped.
    ~TWindowFixture() { delete window.data(); }

    TRemoteScreenForm *open(bool fullControl = true) {
        // Each call makes a new window and points window at it. An earlier window is not deleted
        // here.
        window = new TRemoteScreenForm(fullControl, connection->fRuntimeId, manager, contexts, nullptr);
        // The window's login hook is replaced by a recorder. For example, mode -1 with logon
        // needed and interaction allowed is stored as "-1:1:1".
        window->fLoginStarter = [this](TConnection &, int mode, bool needLogon, bool allowInteract) {
            logins << QStringLiteral("%1:%2:%3").arg(mode).arg(int(needLogon)).arg(int(allowInteract));
        };
        // The logoff hook only counts calls, so no real logoff runs.
        window->fLogoff = [this](TConnection &) { ++logoffs; };
        return window;
    }
    // Looks the scroll area up by its object name, so a renamed widget gives null.
    QScrollArea *scrollArea() const { return window->findChild<QScrollArea *>(QStringLiteral("scrollArea")); }
    QAction *action(const char *name) const { return window->findChild<QAction *>(QLatin1String(name)); }
};

// A window on a logged-on connection whose session key the stand-in host holds.
struct TSessionFixture : TWindowFixture {
    // The order matters: host is built before screen, which is constructed on it, and key is drawn
    // before the constructor body uses it.
    TStandInHost host;
    THostScreen screen{host};
    QByteArray key = randomKey();

    explicit TSessionFixture(const THostScreen::Script &script) {
        // The fixture's key is written into the script, so the host side answers with the same key
        // the viewer holds.
        THostScreen::Script s = script;
        s.key = key;
        screen.setScript(s);
        // The host is started before port() is read for the connection.
        host.startHost();
        connection->fPeerHost = QStringLiteral("127.0.0.1");
        connection->fPort = host.port();
        // Logged on and online, so a window opened on this connection starts a render channel at
        // once.
        connection->fLoggedOn = true;
        connection->fOnline = true;
        connection->fHostVersion->fVersion = s.hostVersion;
        // The same key goes into the viewer's key store and, under the connection's runtime id,
        // into the host. The channel's key proof depends on both matching.
        connection->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(key);
        host.registerKey(connection->fRuntimeId, key);
    }
    ~TSessionFixture() {
        // The window goes first, so its channel ends before the host shuts down. The base
        // destructor then finds a null pointer and deletes nothing.
        delete window.data();
        host.shutdown();
        // The key handle added in the constructor is taken out of the key store last.
        TMyEncryption::removeOpenSSLKey(connection->fSessionKeyHandle);
    }
    void setScript(THostScreen::Script s) {
        // A later script keeps the fixture's key, so the next channel's key proof still matches.
        s.key = key;
        screen.setScript(s);
    }
};

// Host steps: one frame block, then a fence so that everything before it has been drawn.
THostScreen::Step sendBlock(const QByteArray &block) {
    // && sends the fence only after the block was sent. The step reports false if either part
    // fails.
    return [block](THostScreen::Session &s) { return s.sendFrameBlock(block) && s.fence(); };
}

} // namespace

// QTEST_MAIN runs each private slot as a test. A slot ending in _data gives the rows for the test
// of the same name.
class TstRemoteScreenForm : public QObject {
    Q_OBJECT

private slots:
    // Threads joined a moment ago may still be leaving; let them go before the process ends
    // and the leak check stops every thread.
    void cleanupTestCase() { QTest::qWait(200); }

    // ---- end of a channel ----

    void endOfChannel_data() {
        // For example, "2 6c 2" means three channel ends: host state 2, then a configured link
        // failure, then host state 2 again.
        QTest::addColumn<QString>("results"); // channel results in order; "c": configured
        QTest::addColumn<bool>("loggedOn");
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<QString>("logins");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<bool>("close");

        // A link failure while logged on shows the banner and arms a reconnect instead of closing.
        QTest::newRow("link failure while logged on") << "6" << true << true << "" << true << true << false;
        QTest::newRow("link failure after logoff") << "6" << false << true << "" << false << false << true;
        // The re-login is recorded as "-1:1:1": mode -1, logon needed, interaction allowed.
        QTest::newRow("host state 2: one interactive login")
            << "2" << true << true << "-1:1:1" << true << true << false;
        // Three host-state-2 ends in a row without a configured channel lead to only one login.
        QTest::newRow("host state 2 again: no second login")
            << "2 2 2" << true << true << "-1:1:1" << true << true << false;
        // The second end is from a configured channel, so a second re-login is allowed, and two
        // logins are recorded.
        QTest::newRow("configured channel allows a new re-login")
            << "2 2c" << true << true << "-1:1:1 -1:1:1" << true << true << false;
        // The configured link failure in the middle clears the re-login, so the final host state 2
        // gets its own login.
        QTest::newRow("configured link failure clears the re-login")
            << "2 6c 2" << true << true << "-1:1:1 -1:1:1" << true << true << false;
        QTest::newRow("host state 2 while logged off")
            << "2" << false << true << "-1:1:1" << true << true << false;
        // A normal end after configuration asks for a login with "0:0:0", shows no banner and only
        // arms the close timer.
        QTest::newRow("normal end") << "0c" << true << true << "0:0:0" << false << false << true;
        QTest::newRow("host state 1") << "1c" << true << true << "0:0:0" << false << false << true;
        QTest::newRow("compression") << "3c" << true << true << "0:0:0" << false << false << true;
        QTest::newRow("encryption") << "8c" << true << true << "0:0:0" << false << false << true;
        // Once the record is gone, no login, banner or reconnect follows any result. The window
        // only closes.
        QTest::newRow("no connection record") << "6" << true << false << "" << false << false << true;
        QTest::newRow("no connection record, host state 2")
            << "2" << true << false << "" << false << false << true;
    }
    void endOfChannel() {
        QFETCH(QString, results);
        QFETCH(bool, loggedOn);
        QFETCH(bool, hasRecord);
        QFETCH(QString, logins);
        QFETCH(bool, banner);
        QFETCH(bool, reconnect);
        QFETCH(bool, close);

        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        // The fixture's connection is not logged on when the window opens, so no channel was
        // started.
        QVERIFY(!w->fRenderThread);
        // Logged-on state is set only after opening, so the window never started a real channel.
        f.connection->fLoggedOn = loggedOn;
        // Removing the record makes the window's lookup of its connection fail.
        if (!hasRecord)
            QVERIFY(f.manager.deleteConnection(f.connection->fRuntimeId));

        for (const QString &step : results.split(QLatin1Char(' '))) {
            // The thread object is never started. It only carries the result and flags the handler
            // reads.
            TRenderThread thread(f.connection->fRuntimeId, nullptr, f.manager, f.contexts);
            thread.fConfigured = step.endsWith(QLatin1Char('c'));
            // For example, "6c" gives fConfigured true and a result of 6, and "2" gives
            // fConfigured false and a result of 2.
            thread.fResult.end(QString(step).remove(QLatin1Char('c')).toInt());
            w->renderThreadFinishedHandler(&thread);
        }

        // Logins are compared as one space-joined string, so both order and count are checked.
        QCOMPARE(f.logins.join(QLatin1Char(' ')), logins);
        QCOMPARE(w->frame()->bannerShown(), banner);
        QCOMPARE(w->fReconnectTimer->isActive(), reconnect);
        QCOMPARE(w->fCloseTimer->isActive(), close);
        // Intervals are checked in every row: 2000 ms before a reconnect and 1000 ms before a
        // close, both single-shot.
        QCOMPARE(w->fReconnectTimer->interval(), 2000);
        QCOMPARE(w->fCloseTimer->interval(), 1000);
        QVERIFY(w->fReconnectTimer->isSingleShot() && w->fCloseTimer->isSingleShot());
    }

    // Reconnecting repeats while the connection stays logged on; the first attempt after a
    // logoff closes the window.
    void reconnectsWhileLoggedOnThenCloses() {
        // Listening and then closing at once gives a local port where nothing listens, so each
        // connect attempt is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 refusedPort = probe.serverPort();
        probe.close();

        TWindowFixture f;
        f.connection->fPeerHost = QStringLiteral("127.0.0.1");
        f.connection->fPort = refusedPort;
        TRemoteScreenForm *w = f.open();
        // 50 ms instead of the usual interval, so three attempts fit well inside the timeout.
        w->fReconnectTimer->setInterval(50);
        f.connection->fLoggedOn = true;

        // Each attempt is refused: link failure, banner, next attempt. What was captured
        // while no channel ran does not go to the next one.
        QSignalSpy attempts(w->fReconnectTimer, &QTimer::timeout);
        // With no channel running, a refresh request is queued in the frame. The next lines check
        // that starting a channel drops it.
        w->frame()->updateRemoteScreen();
        QCOMPARE(waitingEventTypes(w->frame()), QList<int>{TMyInputEvent::TypeRefresh});
        // Calling the timer handler directly starts the first channel attempt.
        w->reConnectTimerHandler();
        QVERIFY(w->fRenderThread);
        QVERIFY(waitingEventTypes(w->frame()).isEmpty());
        // At least three timer firings show that each refusal arms another reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(attempts.count() >= 3, 10000);
        QVERIFY(w->frame()->bannerShown());
        QVERIFY(f.logins.isEmpty());

        // After logoff, the next refused attempt closes the window, and the window then deletes
        // itself.
        f.connection->fLoggedOn = false;
        QTRY_VERIFY_WITH_TIMEOUT(f.window.isNull(), 10000);
    }

    void closeLogsOffAndIgnoresLateChannels_data() {
        QTest::addColumn<bool>("logoffOnDisconnect");
        QTest::newRow("logoff on disconnect") << true;
        QTest::newRow("stay logged on") << false;
    }
    void closeLogsOffAndIgnoresLateChannels() {
        QFETCH(bool, logoffOnDisconnect);
        TWindowFixture f;
        // This flag decides whether closing the window calls the logoff hook.
        f.connection->fLogoffOnDisconnect = logoffOnDisconnect;
        TRemoteScreenForm *w = f.open();
        f.connection->fLoggedOn = true;
        w->show();
        // close() returns true, so the close is accepted.
        QVERIFY(w->close());
        QCOMPARE(f.logoffs, logoffOnDisconnect ? 1 : 0);

        // A channel that ends after the close starts nothing.
        for (int result : {6, 2, 0}) {
            TRenderThread thread(f.connection->fRuntimeId, nullptr, f.manager, f.contexts);
            thread.fResult.end(result);
            w->renderThreadFinishedHandler(&thread);
        }
        // A reconnect timer firing late after the close must not start a channel either.
        w->reConnectTimerHandler();
        QVERIFY(f.logins.isEmpty());
        QVERIFY(!w->fReconnectTimer->isActive() && !w->fCloseTimer->isActive());
        QVERIFY(!w->fRenderThread);
        // The window deletes itself later. 20 s leaves room for its shutdown.
        QTRY_VERIFY_WITH_TIMEOUT(f.window.isNull(), 20000);
    }

    // Without a test's stand-ins the window logs in and off through the connection manager it
    // was given.
    void loginAndLogoffGoToTheManager() {
        // The same refused-port trick as above, so the real login fails quickly.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 refusedPort = probe.serverPort();
        probe.close();

        // Here the window has no test hooks: a real login orchestration is attached to the
        // manager, and logins and logoffs run through it.
        TConnectionManager manager;
        TTransportContextManager contexts;
        TLoginOrchestration logins(manager, contexts);
        manager.setLoginOrchestration(&logins);
        // The login thread the manager starts finds the record through the program's store.
        GlobalViewer::ConnectionManager = &manager;
        // fLogoffOnDisconnect is set, so closing the window logs the connection off through the
        // manager.
        auto *c = new TConnection;
        c->fPeerHost = QStringLiteral("127.0.0.1");
        c->fPort = refusedPort;
        c->fLogoffOnDisconnect = true;
        manager.addConnection(*c);
        QPointer<TRemoteScreenForm> w =
            new TRemoteScreenForm(true, c->fRuntimeId, manager, contexts, nullptr);

        // A HostState2 result makes the window start a re-login through the manager. That is seen
        // as fLoginInProgress straight after the call.
        TRenderThread thread(c->fRuntimeId, nullptr, manager, contexts);
        thread.fResult.end(TRenderResult::HostState2);
        w->renderThreadFinishedHandler(&thread);
        QVERIFY(c->fLoginInProgress);
        // The login to the refused port fails, and in-progress is cleared without logging on.
        QTRY_VERIFY_WITH_TIMEOUT(!c->fLoginInProgress, 15000);
        QVERIFY(!c->fLoggedOn);

        // A logged-on state with a key in the store is set up by hand, so the logoff on close has
        // something to undo.
        c->fLoggedOn = true;
        c->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(randomKey());
        const quint32 handle = c->fSessionKeyHandle;
        w->close();
        // The logoff clears the logged-on flag and the handle. Removing the old handle a second
        // time then returns false.
        QVERIFY(!c->fLoggedOn);
        QCOMPARE(c->fSessionKeyHandle, 0u);
        QVERIFY(!TMyEncryption::removeOpenSSLKey(handle)); // already gone
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 20000);
        // The global store pointer set above is cleared again.
        GlobalViewer::ConnectionManager = nullptr;
    }

    // The close timer may fire while the properties dialog (a child of the window) runs its
    // own loop; the window waits for the dialog before it closes.
    void closeWaitsForSettingsDialog() {
        TWindowFixture f;
        bool aliveInDialog = false;
        TRemoteScreenForm *w = f.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The callback runs while the properties dialog is up. It fires the close timer after 10
        // ms and waits 200 ms inside the dialog's loop before accepting.
        TModalAnswer user([&](QWidget *dialog) {
            QPointer<QWidget> window(dialog->parentWidget());
            f.window->fCloseTimer->start(10);
            QTest::qWait(200);
            // Records whether the dialog's parent window survived and stayed visible while the
            // close timer had already fired.
            aliveInDialog = !window.isNull() && window->isVisible();
            qobject_cast<QDialog *>(dialog)->accept();
        });
        // Triggering the settings action opens the dialog. After it returns, the callback must
        // have answered it.
        f.action("actSettings")->trigger();
        QVERIFY(user.answered());
        QVERIFY(aliveInDialog);
        // Once the dialog is gone, the pending close goes ahead and the window deletes itself.
        QTRY_VERIFY_WITH_TIMEOUT(f.window.isNull(), 20000);
    }

    // ---- view modes and sizes ----

    void viewModeFromConnection_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("mode");
        QTest::newRow("normal") << 1 << 1;
        QTest::newRow("stretch") << 2 << 2;
        QTest::newRow("full screen shows normal") << 3 << 1;
        QTest::newRow("unknown shows normal") << 0 << 1;
    }
    void viewModeFromConnection() {
        QFETCH(int, stored);
        QFETCH(int, mode);
        TWindowFixture f;
        f.connection->fRenderMode = stored;
        TRemoteScreenForm *w = f.open();
        QCOMPARE(w->fRenderMode, mode);
        QCOMPARE(f.connection->fRenderMode, mode);
        QCOMPARE(w->frame()->renderMode(), mode);
        QCOMPARE(f.action("actRmNormal")->isChecked(), mode == 1);
        QCOMPARE(f.action("actRmStretch")->isChecked(), mode == 2);
        // Normal view shows scroll bars as needed. Stretch view never shows them, since the frame
        // fits the view.
        const Qt::ScrollBarPolicy bars = mode == 1 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        QCOMPARE(f.scrollArea()->horizontalScrollBarPolicy(), bars);
        QCOMPARE(f.scrollArea()->verticalScrollBarPolicy(), bars);
    }

    void viewActionsSwitchMode() {
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        // Stretch mode reaches the connection and the frame, and unchecks the normal action, so
        // the two actions behave as a pair.
        f.action("actRmStretch")->trigger();
        QCOMPARE(f.connection->fRenderMode, 2);
        QCOMPARE(w->frame()->renderMode(), 2);
        QVERIFY(!f.action("actRmNormal")->isChecked());
        QCOMPARE(f.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        f.action("actRmNormal")->trigger();
        QCOMPARE(f.connection->fRenderMode, 1);
        QCOMPARE(w->frame()->renderMode(), 1);
        QVERIFY(!f.action("actRmStretch")->isChecked());
    }

    void stretchSize_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("host");
        QTest::addColumn<bool>("keepProportions");
        QTest::addColumn<QSize>("frame");
        // Host 1024 x 768 in a 1600 x 900 view: height limits, 900 * 1024 / 768 = 1200, giving
        // 1200 x 900.
        QTest::newRow("wider view") << QSize(1600, 900) << QSize(1024, 768) << true << QSize(1200, 900);
        // Width limits: 800 * 768 / 1024 = 600, giving 800 x 600.
        QTest::newRow("taller view") << QSize(800, 900) << QSize(1024, 768) << true << QSize(800, 600);
        // Without kept proportions, the frame fills the whole view.
        QTest::newRow("proportions free")
            << QSize(1600, 900) << QSize(1024, 768) << false << QSize(1600, 900);
        // Host 3 x 2 in 2000 x 501: 501 * 3 / 2 = 751.5 is rounded up to 752, giving 752 x 501.
        QTest::newRow("half rounds up") << QSize(2000, 501) << QSize(3, 2) << true << QSize(752, 501);
        // A host size of 0 x 0 cannot give proportions, so the frame fills the view.
        QTest::newRow("host size unknown") << QSize(1600, 900) << QSize(0, 0) << true << QSize(1600, 900);
    }
    void stretchSize() {
        QFETCH(QSize, area);
        QFETCH(QSize, host);
        QFETCH(bool, keepProportions);
        QFETCH(QSize, frame);
        TWindowFixture f;
        f.connection->fRenderMode = 2;
        f.connection->fConstProportions = keepProportions;
        TRemoteScreenForm *w = f.open();
        // The host's size is set directly on the frame, in place of a channel announcing it.
        w->frame()->fHostScreenWidth = host.width();
        w->frame()->fHostScreenHeight = host.height();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->resize(area);
        // The scroll area takes the whole client size of the window, so area doubles as the window
        // size.
        QCOMPARE(f.scrollArea()->size(), area);
        QCOMPARE(w->frame()->size(), frame);
    }

    // Normal view: the frame takes the host's size; the scroll area holds it for a moment
    // so that the window can grow around it, then lets go.
    void normalViewFollowsHostSize() {
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The window is resized before any host size is known, so the frame can only follow the
        // scroll area.
        w->resize(700, 500);
        // No host size yet: the frame fills the view (its busy indicator shows).
        QCOMPARE(w->frame()->size(), f.scrollArea()->size());

        w->frame()->fHostScreenWidth = 640;
        w->frame()->fHostScreenHeight = 480;
        // changeHostDesktopSettings applies the new host size and reports true here.
        QVERIFY(w->frame()->changeHostDesktopSettings());
        QCOMPARE(w->frame()->size(), QSize(640, 480));
        // The scroll area is pinned at the frame's size with a fixed policy, so the window grows
        // around it.
        QCOMPARE(f.scrollArea()->minimumSize(), QSize(640, 480));
        QCOMPARE(f.scrollArea()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QVERIFY(w->fSizePolicyTimer->isActive());
        QCOMPARE(w->fSizePolicyTimer->interval(), 500);
        // After the 500 ms timer, the minimum drops to 0 and the policies return to Expanding. The
        // frame keeps the host size and scroll bars take over.
        QTRY_COMPARE_WITH_TIMEOUT(f.scrollArea()->minimumSize(), QSize(0, 0), 20000);
        QCOMPARE(f.scrollArea()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(f.scrollArea()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w->frame()->size(), QSize(640, 480));
    }

    // A new channel to a screen of the same size leaves the window as the user sized it, and
    // the next window of the connection opens in the size the last one had.
    void keepsItsSizeWhileTheProgramRuns() {
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        // A zero delay makes the window fit to the screen at once after each size announcement.
        w->fScreenFitDelay = 0;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Announces a host size, waits for the size-policy timer to finish, then gives pending
        // resize events 50 ms.
        auto announce = [](TRemoteScreenForm *window, int width, int height) {
            window->frame()->fHostScreenWidth = width;
            window->frame()->fHostScreenHeight = height;
            QVERIFY(window->frame()->changeHostDesktopSettings());
            QTRY_VERIFY(!window->fSizePolicyTimer->isActive());
            QTest::qWait(50);
        };
        announce(w, 640, 480);
        w->resize(500, 400);
        QTRY_COMPARE(w->size(), QSize(500, 400));
        // The same 640 x 480 again, as after a reconnect, must leave the user's 500 x 400 alone.
        announce(w, 640, 480); // the reconnect's configuration
        QCOMPARE(w->size(), QSize(500, 400));
        // A different host size makes the window refit, so its size moves away from the user's.
        announce(w, 800, 600); // the host's screen changed
        QVERIFY(w->size() != QSize(500, 400));
        w->resize(520, 410);
        QTRY_COMPARE(w->size(), QSize(520, 410));
        w->close();
        QTRY_VERIFY(f.window.isNull());
        // rememberedSize, keyed by runtime id, gives the size the window had when it closed.
        QCOMPARE(TRemoteScreenForm::rememberedSize(f.connection->fRuntimeId), QSize(520, 410));

        // A new window on the same connection opens at that remembered size.
        TRemoteScreenForm *next = f.open();
        next->show();
        QVERIFY(QTest::qWaitForWindowExposed(next));
        QCOMPARE(next->size(), QSize(520, 410));
        // Announcing 800 x 600 here does not resize the remembered window.
        announce(next, 800, 600);
        QCOMPARE(next->size(), QSize(520, 410));
    }

    // Over the main window on its screen, each further window a step down and right, and in
    // front when it opens.
    void opensOverTheMainWindowCascaded() {
        // The main window's frame sits near 300, 200. The first remote window is expected over it.
        QMainWindow main;
        main.setGeometry(300, 200, 700, 500);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        TWindowFixture f;
        // Gone before the fixture whose store they use, also when a check fails.
        std::vector<std::unique_ptr<TRemoteScreenForm>> windows;
        // Each call adds one window, parented to the main window, sized 400 x 300 and shown.
        auto open = [&] {
            windows.emplace_back(
                new TRemoteScreenForm(true, f.connection->fRuntimeId, f.manager, f.contexts, &main));
            TRemoteScreenForm *w = windows.back().get();
            // Deletion on close is turned off, so the unique_ptr is the only one that deletes the
            // window.
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            w->resize(400, 300);
            w->show();
            return w;
        };
        TRemoteScreenForm *first = open();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // The window is given the main window as parent, yet it ends up as a top-level window with
        // no parent widget.
        QVERIFY(!first->parentWidget());
        // Over the main window: the frames lie over each other, give or take a frame's width.
        QVERIFY2(
            (first->frameGeometry().topLeft() - main.frameGeometry().topLeft()).manhattanLength() <= 16,
            qPrintable(
                QStringLiteral("%1,%2").arg(first->frameGeometry().x()).arg(first->frameGeometry().y())));
        // The new window becomes the active one.
        QTRY_COMPARE(QApplication::activeWindow(), first);
        TRemoteScreenForm *second = open();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        // The second window lies 32 pixels right and 32 down from the first.
        QCOMPARE(second->frameGeometry().topLeft(), first->frameGeometry().topLeft() + QPoint(32, 32));
        QTRY_COMPARE(QApplication::activeWindow(), second);
        // Never off the screen: a main window at the bottom right edge puts it further in.
        const QRect available = main.screen()->availableGeometry();
        main.move(available.right() - 100, available.bottom() - 100);
        // Destroying the second window leaves one open before the third is made.
        windows.pop_back();
        TRemoteScreenForm *third = open();
        QVERIFY(QTest::qWaitForWindowExposed(third));
        // The whole frame of the third window stays inside the screen's available area.
        QVERIFY(available.contains(third->frameGeometry()));
    }

    // While a window waits to reconnect, the connection's row says so; the first picture of
    // the new channel, or closing the window, ends that.
    void reconnectingShowsInTheList_data() {
        QTest::addColumn<bool>("pictureReturns");
        QTest::newRow("picture returns") << true;
        QTest::newRow("window closes") << false;
    }
    void reconnectingShowsInTheList() {
        QFETCH(bool, pictureReturns);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        // 60 s keeps the reconnect timer from firing while the test runs.
        w->fReconnectTimer->setInterval(60000);
        f.connection->fLoggedOn = true;
        QSignalSpy updates(&f.manager, &TConnectionManager::connectionViewUpdated);
        TRenderThread thread(f.connection->fRuntimeId, nullptr, f.manager, f.contexts);
        // A socket failure while logged on puts the window into waiting to reconnect. That adds
        // one to the connection's counter and emits one update carrying the runtime id.
        thread.fResult.end(TRenderResult::Socket);
        w->renderThreadFinishedHandler(&thread);
        QVERIFY(w->isReconnecting());
        QCOMPARE(f.connection->fReconnectingWindows, 1);
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.first().first().toString(), f.connection->fRuntimeId);
        // A second failure while already reconnecting does not count the window twice.
        w->renderThreadFinishedHandler(&thread); // the next failed attempt
        QCOMPARE(f.connection->fReconnectingWindows, 1);
        if (pictureReturns) {
            // Emitting doUpdate acts as the new channel's first picture, which ends the
            // reconnecting state.
            emit w->frame()->doUpdate(QRect(0, 0, 10, 10));
            QTRY_VERIFY(!w->isReconnecting());
        } else {
            w->close();
            QTRY_VERIFY(f.window.isNull());
        }
        QCOMPARE(f.connection->fReconnectingWindows, 0);
        // Two updates in all: one when reconnecting began and one when it ended.
        QCOMPARE(updates.count(), 2);
    }

    void sizeHintClipsToScreen_data() {
        // For example, "too wide" gives a frame 100 wider and 100 lower than the available area.
        QTest::addColumn<QSize>("over"); // frame size beyond the available area (<= 0: fits)
        // A hint of 0 x 0 is null and means an invalid size hint. Otherwise, -1 in a dimension
        // takes the available size and 0 takes the frame's.
        QTest::addColumn<QSize>("hint"); // -1: the available size, 0: invalid hint
        QTest::newRow("fits") << QSize(-100, -100) << QSize(0, 0);
        QTest::newRow("too wide") << QSize(100, -100) << QSize(-1, 0);
        QTest::newRow("too tall") << QSize(-100, 100) << QSize(0, -1);
        QTest::newRow("too big") << QSize(100, 100) << QSize(-1, -1);
    }
    void sizeHintClipsToScreen() {
        QFETCH(QSize, over);
        QFETCH(QSize, hint);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QSize available = w->screen()->availableSize();
        // The frame's host size is set relative to the screen the window is on.
        const QSize frame = available + over;
        w->frame()->fHostScreenWidth = frame.width();
        w->frame()->fHostScreenHeight = frame.height();
        QVERIFY(w->frame()->changeHostDesktopSettings());
        QCOMPARE(w->frame()->size(), frame);
        // A frame that fits needs no hint, so sizeHint is invalid.
        if (hint.isNull()) {
            QVERIFY(!w->sizeHint().isValid());
        } else {
            // For example, "too wide": the hint width is clipped to the available width, and the
            // hint height is the frame's own height.
            QCOMPARE(w->sizeHint(), QSize(hint.width() < 0 ? available.width() : frame.width(),
                                          hint.height() < 0 ? available.height() : frame.height()));
        }
        // In stretch mode the frame follows the view, so the hint is invalid again.
        f.action("actRmStretch")->trigger();
        QVERIFY(!w->sizeHint().isValid());
    }

    // A host larger than the screen: the window grows around the frame up to the screen's
    // available area, never past it (its backing store and its paints would grow with the
    // host's picture), and is fitted into that area.
    void fitsLargeHostToScreen_data() {
        QTest::addColumn<QSize>("over"); // host size beyond the available area
        QTest::newRow("a little larger") << QSize(300, 200);
        QTest::newRow("many screens") << QSize(3000, 2500);
    }
    void fitsLargeHostToScreen() {
        QFETCH(QSize, over);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The available geometry is taken from the window's own screen.
        const QRect available = w->screen()->availableGeometry();
        QSize largest;
        // Keeps the largest width and height the window took during the fit. That covers passing
        // sizes that were later undone.
        TResizeWatch watch(w, [&largest](const QSize &size) { largest = largest.expandedTo(size); });
        w->frame()->fHostScreenWidth = available.width() + over.width();
        w->frame()->fHostScreenHeight = available.height() + over.height();
        QVERIFY(w->frame()->changeHostDesktopSettings());
        // The window ends as wide as the available area.
        QTRY_COMPARE_WITH_TIMEOUT(w->width(), available.width(), 20000);
        // In height, the title bar's pixel metric is taken off the available height, since
        // height() is the client area.
        QTRY_COMPARE_WITH_TIMEOUT(
            w->height(), available.height() - w->style()->pixelMetric(QStyle::PM_TitleBarHeight), 20000);
        QCOMPARE(w->pos(), available.topLeft());
        // The frame keeps the host's full size inside the scroll area, larger than the window.
        QCOMPARE(w->frame()->size(), available.size() + over);
        // No resize along the way went past the available area in either dimension.
        QVERIFY2(largest.width() <= available.width() && largest.height() <= available.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(largest.width()).arg(largest.height())));
    }

    // ---- toolbar ----

    void toolbarHandleGeometry_data() {
        QTest::addColumn<int>("toolbarWidth");
        QTest::addColumn<int>("handleWidth");
        // The handle is half the toolbar's width, at least 100: 150 gives 75, raised to 100.
        QTest::newRow("narrow toolbar") << 150 << 100;
        // 201 / 2 = 100 in integer division, which still sits at the 100 minimum.
        QTest::newRow("just narrow") << 201 << 100;
        // 202 / 2 = 101 is the first width above the minimum.
        QTest::newRow("just wide") << 202 << 101;
        QTest::newRow("wide toolbar") << 300 << 150;
    }
    void toolbarHandleGeometry() {
        QFETCH(int, toolbarWidth);
        QFETCH(int, handleWidth);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        // A 1000-pixel-wide window puts the centre at x = 500 for both toolbar and handle.
        w->resize(1000, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QFrame *handle = w->toolbarHandle();
        // Before any hover, the handle is 100 x 7 from x 450 to 549, centred on 500, and the
        // toolbar is hidden.
        QCOMPARE(handle->geometry(), QRect(QPoint(450, 0), QPoint(549, 6)));
        QVERIFY(handle->isVisible());
        QVERIFY(!w->toolbar()->isVisible());

        w->toolbar()->setFixedWidth(toolbarWidth);
        // An Enter event sent directly to the handle acts as the pointer arriving, with no real
        // pointer movement.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(handle, &enter);
        // The toolbar appears, the handle hides, and the hide timer starts.
        QVERIFY(w->toolbar()->isVisible());
        QVERIFY(!handle->isVisible());
        QVERIFY(w->fToolbarTimer->isActive());
        // For example, a toolbar 150 wide sits at x = 500 - 75 = 425.
        QCOMPARE(w->toolbar()->geometry().topLeft(), QPoint(500 - toolbarWidth / 2, 0));
        // For example, a 300-wide toolbar gives a 150-wide handle at x = 500 - 75 = 425, 7 pixels
        // high.
        QCOMPARE(handle->geometry(), QRect(500 - handleWidth / 2, 0, handleWidth, 7));

        // Resizing re-centres both.
        w->resize(800, 600);
        // At 800 wide the centre moves to 400. A 150-wide toolbar then sits at 325.
        QCOMPARE(w->toolbar()->x(), 400 - toolbarWidth / 2);
        QCOMPARE(handle->x(), 400 - handleWidth / 2);
    }

    void toolbarHidesWhenPointerLeaves() {
        TWindowFixture f;
        TRemoteScreenForm *w = f.open();
        w->resize(1000, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The usual delay before hiding is 1000 ms. It is shortened so the test runs quickly.
        QCOMPARE(w->fToolbarTimer->interval(), 1000);
        w->fToolbarTimer->setInterval(20);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(w->toolbarHandle(), &enter);

        // The pointer over one of its buttons keeps it up.
        QWidget *button = w->toolbar()->childAt(w->toolbar()->rect().center());
        // A button at the toolbar's centre must exist for the pointer to rest on.
        QVERIFY(button);
        // The real cursor is moved, because the hide check uses where the pointer actually is.
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        // 150 ms covers several 20 ms timer periods, all of which must find the pointer over the
        // toolbar.
        QTest::qWait(150);
        QVERIFY(w->toolbar()->isVisible());
        QVERIFY(w->fToolbarTimer->isActive());

        // Moving the pointer into the window's middle, away from the toolbar, lets the next timer
        // period hide it.
        QCursor::setPos(w->mapToGlobal(QPoint(500, 400)));
        QTRY_VERIFY_WITH_TIMEOUT(!w->toolbar()->isVisible(), 20000);
        // Hiding brings the handle back and stops the timer.
        QVERIFY(w->toolbarHandle()->isVisible());
        QVERIFY(!w->fToolbarTimer->isActive());
    }

    // ---- edge scrolling ----

    void edgeScrolling_data() {
        // In these rows the left zone starts below x 200 and the right zone above x 800. The edge
        // values 200 and 800 themselves do not scroll.
        QTest::addColumn<QPoint>("pointer"); // in the scroll area's coordinates (1000 x 700)
        QTest::addColumn<QPoint>("start");   // scroll bar values; -1: the maximum
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<QPoint>("moved"); // change of the values
        // One move event inside a zone moves the bar by 7 at once.
        QTest::newRow("right zone") << QPoint(801, 350) << QPoint(100, 100) << true << QPoint(7, 0);
        QTest::newRow("right zone edge") << QPoint(800, 350) << QPoint(100, 100) << true << QPoint(0, 0);
        QTest::newRow("left zone") << QPoint(199, 350) << QPoint(100, 100) << true << QPoint(-7, 0);
        QTest::newRow("left zone edge") << QPoint(200, 350) << QPoint(100, 100) << true << QPoint(0, 0);
        // A bar already at 0 cannot move left. The timer does not run, since nothing moved.
        QTest::newRow("left at 0") << QPoint(10, 350) << QPoint(0, 100) << true << QPoint(0, 0);
        // -1 in start means the maximum. A bar at its maximum cannot move right.
        QTest::newRow("right at maximum") << QPoint(990, 350) << QPoint(-1, 100) << true << QPoint(0, 0);
        QTest::newRow("bottom zone") << QPoint(500, 600) << QPoint(100, 100) << true << QPoint(0, 7);
        QTest::newRow("top zone") << QPoint(500, 100) << QPoint(100, 100) << true << QPoint(0, -7);
        // In a corner zone, both bars move 7 at once.
        QTest::newRow("corner") << QPoint(900, 650) << QPoint(100, 100) << true << QPoint(7, 7);
        QTest::newRow("middle") << QPoint(500, 350) << QPoint(100, 100) << true << QPoint(0, 0);
        // With the connection's edge-scroll setting off, even a corner position does not scroll.
        QTest::newRow("switched off") << QPoint(900, 650) << QPoint(100, 100) << false << QPoint(0, 0);
    }
    void edgeScrolling() {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, start);
        QFETCH(bool, advanced);
        QFETCH(QPoint, moved);
        TWindowFixture f;
        f.connection->fAdvMouseSroll = advanced;
        TRemoteScreenForm *w = f.open();
        // A 3000 x 2000 host in a 1000 x 700 window gives both bars room to move either way.
        w->frame()->fHostScreenWidth = 3000;
        w->frame()->fHostScreenHeight = 2000;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->resize(1000, 700);
        QScrollArea *area = f.scrollArea();
        QCOMPARE(area->size(), QSize(1000, 700));
        QScrollBar *h = area->horizontalScrollBar();
        QScrollBar *v = area->verticalScrollBar();
        // The bar ranges are set after layout. Values are only placed once both maxima are above
        // 0.
        QTRY_VERIFY_WITH_TIMEOUT(h->maximum() > 0 && v->maximum() > 0, 20000);
        h->setValue(start.x() < 0 ? h->maximum() : start.x());
        v->setValue(start.y() < 0 ? v->maximum() : start.y());
        const QPoint before(h->value(), v->value());

        // The pointer is given in scroll-area coordinates. It is mapped into the frame, which is
        // scrolled and larger.
        const QPoint local = w->frame()->mapFrom(area, pointer);
        QMouseEvent move(QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w->frame(), &move);
        QCOMPARE(QPoint(h->value(), v->value()) - before, moved);
        // The scroll timer keeps going only when this move scrolled, and then it ticks every 10
        // ms.
        QCOMPARE(w->fEdgeScrollTimer->isActive(), !moved.isNull());
        if (!moved.isNull())
            QCOMPARE(w->fEdgeScrollTimer->interval(), 10);
        // The timer is stopped so it cannot move the bars after the checks.
        w->fEdgeScrollTimer->stop();
    }

    // ---- caption and actions ----

    void caption_data() {
        QTest::addColumn<bool>("fullControl");
        QTest::newRow("full control") << true;
        QTest::newRow("view only") << false;
    }
    void caption() {
        QFETCH(bool, fullControl);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open(fullControl);
        // The caption ends in [Control] when the window has full control and in [View] otherwise.
        const QString control = QStringLiteral("Office PC [Control]");
        const QString view = QStringLiteral("Office PC [View]");
        QCOMPARE(w->windowTitle(), fullControl ? control : view);
        QCOMPARE(w->frame()->fControl.load(), fullControl);
        // The full-control action flips the mode. The title and the frame's atomic fControl flag
        // follow it.
        f.action("actFullControl")->trigger();
        QCOMPARE(w->windowTitle(), fullControl ? view : control);
        QCOMPARE(w->frame()->fControl.load(), !fullControl);
    }

    void settingsChangesBecomeEvents_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("changeFlags");
        QTest::addColumn<bool>("changeDepth");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("later");
        // Turning the lock-control box on queues one event of type 7 at once. Nothing more comes
        // later.
        QTest::newRow("flags") << true << true << false << "7"
                               << "7";
        // A colour depth change queues type 3 at once, and type 4 follows after the refresh delay.
        QTest::newRow("colour depth") << true << false << true << "3"
                                      << "3 4";
        // With both changes, 7 and 3 come at once and 4 follows.
        QTest::newRow("both") << true << true << true << "7 3"
                              << "7 3 4";
        QTest::newRow("nothing changed") << true << false << false << ""
                                         << "";
        // Cancel applies nothing, even though both controls were changed in the dialog.
        QTest::newRow("rejected") << false << true << true << ""
                                  << "";
    }
    void settingsChangesBecomeEvents() {
        QFETCH(bool, accept);
        QFETCH(bool, changeFlags);
        QFETCH(bool, changeDepth);
        QFETCH(QString, events);
        QFETCH(QString, later);
        TWindowFixture f;
        // Flags start at 5. Clicking the lock-control box makes them 7.
        f.connection->fFlags = 5;
        f.connection->fColorDepth = TCommonUtils::pf8bit;
        f.connection->fCaption = QStringLiteral("Old");
        // The connection's address book is "general", which lets the test check that the book is
        // marked as changed.
        f.connection->fAbId = QStringLiteral("general");
        // View-only window, which the title expects as "[View]".
        TRemoteScreenForm *w = f.open(false);
        // A 50 ms refresh delay makes the later event arrive within the 150 ms wait.
        w->fRefreshDelay = 50;
        QVERIFY(f.action("actSettings")->isEnabled());
        // The user in the connection's properties dialog.
        QString title;
        // parent and title are written inside the modal callback and checked once the dialog has
        // gone.
        QWidget *parent = nullptr;
        TModalAnswer user([&](QWidget *modal) {
            auto *dialog = qobject_cast<TConnectionPropertiesForm *>(modal);
            // Any other modal window is closed untouched, so only the properties dialog is filled
            // in.
            if (!dialog) {
                modal->close();
                return;
            }
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            if (changeFlags)
                dialog->findChild<QCheckBox *>(QStringLiteral("cbLockControl"))->click(); // 5 -> 7
            if (changeDepth)
                dialog->findChild<QRadioButton *>(QStringLiteral("rbColor16"))->click();
            // A new caption and stretch mode are set in every row. The title and mode then show
            // whether the dialog was accepted.
            dialog->findChild<QLineEdit *>(QStringLiteral("leCaption"))->setText(QStringLiteral("Renamed"));
            dialog->findChild<QRadioButton *>(QStringLiteral("rbStretch"))->click();
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            // The dialog ends through its own Ok or Cancel button, as a user click would.
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        f.action("actSettings")->trigger();
        QVERIFY(user.answered());
        QCOMPARE(user.fClassName, QStringLiteral("TConnectionPropertiesForm"));
        QCOMPARE(title, QStringLiteral("Properties: Old"));
        QCOMPARE(parent, w);
        // Events are read straight after the dialog closes. The 150 ms wait then lets the delayed
        // event arrive.
        QCOMPARE(waitingEventTypes(w->frame()), typesOf(events));
        QTest::qWait(150);
        QCOMPARE(waitingEventTypes(w->frame()), typesOf(later));

        {
            // The active slot is walked under the same lock the render side uses.
            QMutexLocker lock(&w->frame()->fEventLock);
            for (const TMyInputEvent *e : *w->frame()->getInputEvents(w->frame()->fActiveSlot)) {
                // The flags event carries the new value 7, and the colour depth event carries 16.
                if (e->type == TMyInputEvent::TypeConnectionFlags)
                    QCOMPARE(e->flags, 7);
                if (e->type == TMyInputEvent::TypeColorDepth)
                    QCOMPARE(e->flags, 16);
            }
        }
        if (accept) {
            QCOMPARE(w->windowTitle(), QStringLiteral("Renamed [View]"));
            QCOMPARE(w->fRenderMode, 2);
            QVERIFY(f.action("actRmStretch")->isChecked());
            // The window does not save; the book is marked, so its next save writes the change.
            QVERIFY(f.manager.isBookChanged(QStringLiteral("general")));
        } else {
            QCOMPARE(w->windowTitle(), QStringLiteral("Old [View]"));
            QCOMPARE(w->fRenderMode, 1);
            // The cancelled caption leaves the record's caption unchanged.
            QCOMPARE(f.connection->fCaption, QStringLiteral("Old"));
            // Nothing was applied, so the book is not marked as changed.
            QVERIFY(!f.manager.isBookChanged(QStringLiteral("general")));
        }
    }

    // Tab stays with the frame instead of moving the focus, and with control reaches the
    // host once per press and release; the wheel does not scroll the view.
    void tabAndWheelStayOutOfTheView_data() {
        QTest::addColumn<bool>("fullControl");
        QTest::newRow("full control") << true;
        QTest::newRow("view only") << false;
    }
    void tabAndWheelStayOutOfTheView() {
        QFETCH(bool, fullControl);
        TWindowFixture f;
        TRemoteScreenForm *w = f.open(fullControl);
        // The host is larger than the 600 x 400 window, so the vertical bar gets a range the wheel
        // could use.
        w->frame()->fHostScreenWidth = 1200;
        w->frame()->fHostScreenHeight = 900;
        w->show();
        // Waiting for the window to be active lets it take keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->resize(600, 400);
        w->frame()->doUpdateHandler(QRect()); // as after the first tile: input is captured
        w->frame()->setFocus();
        QCOMPARE(QApplication::focusWidget(), w->frame());

        // A Tab click leaves focus on the frame. With control, a press and a release are queued,
        // each of type 2. View-only queues nothing.
        QTest::keyClick(w->frame(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->frame());
        QCOMPARE(waitingEventTypes(w->frame()), fullControl ? typesOf("2 2") : QList<int>());

        QScrollBar *v = f.scrollArea()->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(v->maximum() > 0, 20000);
        // The bar starts at 0, so any wheel scroll would show up as a change.
        v->setValue(0);
        // A wheel turn of -120, sent to the viewport, must leave the bar at 0.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.scrollArea()->viewport(), &wheel);
        QCOMPARE(v->value(), 0);
    }

    // ---- whole sessions against the stand-in host ----

    void showsHostPictureAndSendsInput() {
        // Builds the host's picture and the frame block that draws it. canvas.expected then holds
        // what the frame should show.
        const QImage reference = THostScreen::desktopImage(640, 400, 3);
        THostScreenCanvas canvas(640, 400);
        const QByteArray block = canvas.fullScreen(reference, 64, false, 24);
        THostScreen::Script script;
        script.screenWidth = 640;
        script.screenHeight = 400;
        // The host runs one step: it sends the block, then a fence.
        script.steps << sendBlock(block);
        TSessionFixture f(script);
        TRemoteScreenForm *w = f.open(true);
        w->resize(700, 460);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The connection is logged on, so opening the window started its channel.
        QVERIFY(w->fRenderThread);

        // The fence being done means the host has sent everything before it. The next checks
        // compare the drawn picture.
        QTRY_VERIFY_WITH_TIMEOUT(f.screen.lastRecord().fencesDone >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w->frame()->firstUpdateDone(), 20000);
        // Both images are brought to RGB32, so only the pixels decide.
        QVERIFY(rgb(w->frame()->hostImage()) == rgb(canvas.expected));
        // In normal view, the frame takes the host's 640 x 400 size.
        QTRY_COMPARE_WITH_TIMEOUT(w->frame()->size(), QSize(640, 400), 20000);
        QCOMPARE(w->windowTitle(), QStringLiteral("Office PC [Control]"));
        // Saves the window into the temp folder so its looks can be inspected. The test does not
        // compare these pictures.
        const QString png = QDir::temp().filePath(QStringLiteral("kvz_remotescreenform.png"));
        QTest::qWait(100);
        QVERIFY(w->grab().save(png));
        qInfo("window picture: %s", qPrintable(png));
        // Shows the toolbar before the second grab, so both looks are saved.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(w->toolbarHandle(), &enter);
        const QString withToolbar = QDir::temp().filePath(QStringLiteral("kvz_remotescreenform_toolbar.png"));
        QVERIFY(w->grab().save(withToolbar));
        qInfo("with its toolbar: %s", qPrintable(withToolbar));

        // A click and Ctrl-Alt-Del reach the host.
        QTest::mouseClick(w->frame(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // The SAS action sends the secure attention sequence after the click.
        f.action("actSendAltCtrlDel")->trigger();
        // Positions are scaled to 0..65535 by integer division: x = 655350 / 640 = 1023 and y =
        // 655350 / 400 = 1638.
        const THostScreen::Event down{TMyInputEvent::TypeMouse, 0, 10 * 65535 / 640, 10 * 65535 / 400,
                                      TMyInputEvent::MouseLeftDown};
        const THostScreen::Event up{TMyInputEvent::TypeMouse, 0, 10 * 65535 / 640, 10 * 65535 / 400,
                                    TMyInputEvent::MouseLeftUp};
        const THostScreen::Event sas{TMyInputEvent::TypeSasSequence, 0, 0, 0, 0};
        // Waits until the SAS event is in the host's record. Since it comes after the click, the
        // click events should be recorded by then.
        QVERIFY(
            f.screen.waitFor([&](const THostScreen::Record &r) { return r.events.contains(sas); }, 10000));
        const QList<THostScreen::Event> got = f.screen.lastRecord().events;
        QVERIFY(got.contains(down) && got.contains(up));
        // The order down, up, SAS matches the order the input was given.
        QVERIFY(got.indexOf(down) < got.indexOf(up) && got.indexOf(up) < got.indexOf(sas));
        // The host reports no badly formed input batches.
        QCOMPARE(f.screen.lastRecord().badBatches, 0);

        // Closing returns at once and ends the channel.
        QElapsedTimer clock;
        clock.start();
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(f.window.isNull(), 20000);
        // Closing must not block on the channel: the window is gone within 1500 ms.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // The host sees the viewer close the channel.
        QVERIFY(f.screen.waitFor([](const THostScreen::Record &r) { return r.viewerClosed; }, 5000));
    }

    // The host stops sending anything; closing still returns at once.
    void closeReturnsAtOnceOnSilentHost() {
        THostScreen::Script script;
        // This ending makes the host stop sending after configuration.
        script.ending = THostScreen::EndSilent;
        TSessionFixture f(script);
        TRemoteScreenForm *w = f.open(true);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // A configuration answer shows the channel was set up. The 300 ms wait then lets it sit
        // waiting on the silent host.
        QTRY_VERIFY_WITH_TIMEOUT(!f.screen.lastRecord().configAnswer.isEmpty(), 10000);
        QTest::qWait(300);
        QVERIFY(w->fRenderThread);

        QElapsedTimer clock;
        clock.start();
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(f.window.isNull(), 20000);
        // Closing still finishes within 1500 ms, although the channel is waiting on a host that
        // sends nothing.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }

    // The host came back with a new key and has forgotten the session: the channel fails its
    // key proof, the window logs in again, and the login asks about the changed key. While
    // the question waits, no channel is opened; after Yes the password window has the
    // keyboard, and once the login is done the session comes back.
    void reloginQuestionHoldsTheReconnects() {
        // Here one host has both a login side and a screen side. The connection and manager come
        // from the fixture.
        THostFixture f;
        THostLogin login{f.host};
        THostScreen screen{f.host};
        QMainWindow mainWindow; // where the login's boxes go, as in the program
        mainWindow.show();
        // Password windows are built through the logins registry with the main window as the place
        // their boxes go.
        TAuthForm::registerWith(f.logins, [&mainWindow] { return &mainWindow; });
        const QString id = f.connection->fRuntimeId;
        // The stored certificate is made before the restart. The login later finds the host's key
        // changed and asks about it.
        f.connection->fCertificate =
            TestCerts::makeSelfSigned(QStringLiteral("before restart")).certificatePem;
        f.connection->fLoggedOn = true;
        f.connection->fOnline = true;
        // The viewer and the host each hold a different random key, so the screen channel fails
        // its key proof.
        f.connection->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(randomKey());
        f.host.registerKey(id, randomKey());
        // Counts the channels the host saw in screen mode only, leaving out login channels.
        auto screenChannels = [&f] {
            int n = 0;
            for (const THostChannel &c : f.host.channels())
                n += c.mode == PeerConst::ModeScreen ? 1 : 0;
            return n;
        };

        // Goes before the fixture, whatever the test's end: the window and the logins it
        // started use the registries.
        struct TGuard {
            THostFixture &f;
            QPointer<TRemoteScreenForm> w;
            // Deletes the window, closes any password window still open, and waits for the
            // manager's threads. Declared after f, the guard is destroyed before it.
            ~TGuard() {
                delete w.data();
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (qobject_cast<TAuthForm *>(top))
                        top->close();
                f.waitForManagerThreads();
            }
        } guard{f, new TRemoteScreenForm(true, id, f.manager, f.contexts, nullptr)};
        QPointer<TRemoteScreenForm> &w = guard.w;
        // A 100 ms reconnect interval would open many channels during a 1.5 s question if
        // reconnects were not held.
        w->fReconnectTimer->setInterval(100);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // The question is left open for a while: a reconnect every 100 ms would show.
        int atQuestion = -1;
        int duringQuestion = -1;
        QElapsedTimer asked;
        TModalAnswer user(
            [&](QWidget *modal) {
                // Channels opened while the question waited. Expected 0.
                duringQuestion = screenChannels() - atQuestion;
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box);
                box->button(QMessageBox::Yes)->click();
            },
            [&] {
                // The first call of the second callable records the channel count and starts the
                // clock. It returns true only after 1500 ms, which is what lets the answer go.
                if (atQuestion < 0) {
                    atQuestion = screenChannels();
                    asked.start();
                }
                return asked.elapsed() >= 1500;
            });
        QTRY_VERIFY_WITH_TIMEOUT(user.answered(), 20000);
        QCOMPARE(user.fTitle, QStringLiteral("Security alert"));
        // At least one screen channel failed before the login asked.
        QVERIFY(atQuestion >= 1);
        QCOMPARE(duringQuestion, 0);
        QVERIFY(w);
        // The window is still open and shows its banner while the login runs.
        QVERIFY(w->frame()->bannerShown());

        // The password window comes up in front, its password field with the keyboard.
        TAuthForm *form = nullptr;
        // After Yes, a password window for this connection becomes the active window.
        QTRY_VERIFY_WITH_TIMEOUT((form = qobject_cast<TAuthForm *>(QApplication::activeWindow())) != nullptr,
                                 10000);
        QCOMPARE(form->runtimeId(), id);
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->objectName() == QLatin1String("edPassword"));
        // While the password is awaited, still no new screen channel is opened.
        QCOMPARE(screenChannels(), atQuestion);

        // Types the password the host's login side expects, then Return.
        QTest::keyClicks(QApplication::focusWidget(), login.script().password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(f.connection->fLoggedOn && !f.connection->fLoginInProgress, 20000);
        // The finished login stores a certificate again.
        QVERIFY(!f.connection->fCertificate.isEmpty());

        // At once, the new session's key opens the next channel.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.lastRecord().configAnswer.isEmpty(), 10000);
        // Exactly one new screen channel, and the host's verdict on it is 1.
        QCOMPARE(screenChannels(), atQuestion + 1);
        QCOMPARE(f.host.channels().last().verdict, 1);
        QVERIFY(w->fRenderThread);
    }

    // The host drops the channel: banner, a new channel 2000 ms later, the new picture.
    void reconnectsAfterLinkFailure() {
        const QImage first = THostScreen::desktopImage(320, 200, 1);
        const QImage second = THostScreen::desktopImage(320, 200, 2);
        THostScreenCanvas firstCanvas(320, 200);
        THostScreenCanvas secondCanvas(320, 200);
        THostScreen::Script dropping;
        // The first channel draws one picture, then the host closes it.
        dropping.steps << sendBlock(firstCanvas.fullScreen(first, 64, false));
        dropping.ending = THostScreen::EndClose;
        THostScreen::Script staying;
        // The second channel draws a different picture and stays open.
        staying.steps << sendBlock(secondCanvas.fullScreen(second, 64, true));

        TSessionFixture f(dropping);
        TRemoteScreenForm *w = f.open(true);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY_WITH_TIMEOUT(f.screen.lastRecord().fencesDone >= 1, 10000);
        // The script is swapped after the first fence, so the reconnect meets the staying script.
        f.setScript(staying);

        QTRY_VERIFY_WITH_TIMEOUT(w->frame()->bannerShown(), 10000);
        // The clock starts when the banner shows. The second channel should not come before the
        // 2000 ms interval.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->fReconnectTimer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(f.screen.records().size() == 2, 10000);
        // 1800 ms rather than 2000, because the clock started after the drop, not when the timer
        // was armed.
        QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));

        // The new channel's first picture takes the banner away.
        QTRY_VERIFY_WITH_TIMEOUT(!w->frame()->bannerShown(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.screen.lastRecord().fencesDone >= 1, 10000);
        QVERIFY(rgb(w->frame()->hostImage()) == rgb(secondCanvas.expected));
        // A link failure reconnects without a login and without arming the close timer.
        QVERIFY(f.logins.isEmpty());
        QVERIFY(!w->fCloseTimer->isActive());
    }
};

// Creates the application and runs the slots. The moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_MAIN(TstRemoteScreenForm)
#include "tst_remotescreenform.moc"
