// labels: peer
// The stand-in host as a person meets it (the standinhost_main program): the viewer's own
// login, command and screen threads run a whole session against a host set up the way the
// program sets it up, knowing nothing but its port and password.
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "hostfixture.h"
#include "manualhost.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/idstate/checkidstatethread.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "remote/screen/renderthread.h"
#include "remote/screenwindow/renderframe.h"

#include <QDeadlineTimer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString Password = QStringLiteral("open sesame");

// The program's registries, a stand-in host set up as the manual program sets it up (its
// screen moving every 100 ms instead of every second), and one connection that points at it.
// The viewer's threads keep the program's time-outs and pause before TLS: the stand-ins, a
// separate program among them, may need them on a loaded machine.
struct TManualFixture : THostFixture {
    TManualHost manual{host, Password, 100};

    // One login attempt of the viewer without a window, as the connection manager starts it.
    std::unique_ptr<TViewerAuthThread> logIn(const QString &password) {
        TMyViewerAuthCredentials credentials;
        credentials.fPassword = password;
        auto thread =
            std::make_unique<TViewerAuthThread>(manager, contexts, connection->fRuntimeId, &credentials);
        thread->start();
        if (!thread->wait(60000))
            qWarning("login thread did not finish");
        // What the connection manager does with a successful login.
        connection->fLoggedOn = thread->success();
        return thread;
    }

    std::unique_ptr<TCommandProcessorThread> command(int code) {
        auto thread = std::make_unique<TCommandProcessorThread>(
            manager, contexts, connection->fRuntimeId,
            TCommandProcessorThread::buildRequest(code, {}, {}, {}, {}, nullptr, nullptr));
        thread->start();
        if (!thread->wait(60000))
            qWarning("command thread did not finish");
        return thread;
    }
};

// Starts a stand-in program and reads its output up to the line that matches readyLine,
// whose first group is the port it listens on; 0 when none came.
int startProgram(QProcess &program, const QString &name, const QStringList &arguments,
                 const QString &readyLine) {
    program.start(QStringLiteral(KVZ_PEER_TOOLS_DIR "/") + name, arguments);
    if (!program.waitForStarted(10000))
        return 0;
    const QRegularExpression ready(readyLine);
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!program.canReadLine() && !QTest::qWaitFor([&] { return program.canReadLine(); }, 100))
            continue;
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(program.readLine()).trimmed());
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

QImage rgb(const QImage &image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// The picture with its moving areas blacked out: the same at every tick.
QImage stillPart(const QImage &picture) {
    QImage still = rgb(picture);
    QPainter painter(&still);
    for (const QRect &area : TManualHost::movingAreas())
        painter.fillRect(area, Qt::black);
    return still;
}

QImage movingPart(const QImage &picture) {
    QImage moving(picture.size(), QImage::Format_RGB32);
    moving.fill(Qt::black);
    QPainter painter(&moving);
    for (const QRect &area : TManualHost::movingAreas())
        painter.drawImage(area.topLeft(), rgb(picture), area);
    return moving;
}

} // namespace

class TestManualHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    void servesWholeSessionToViewerThatLoggedIn() {
        TManualFixture f;
        auto login = f.logIn(Password);
        QVERIFY(login->success());
        QCOMPARE(login->fAuth->fState.load(), 30);
        QVERIFY(f.connection->fSessionKeyHandle != 0);

        // Command channels: the keep-alive and the system information, applied as the GUI
        // thread applies them.
        f.connection->fMissedKeepAlives = 3;
        auto keepAlive = f.command(5);
        QCOMPARE(keepAlive->fEnd.code(), int(TCommandProcessorThread::Completed));
        QVERIFY(keepAlive->fReplyReceived);
        TCommandProcessorThread::finishedHandler(*keepAlive);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), 0);
        auto info = f.command(26);
        QCOMPARE(info->fEnd.code(), int(TCommandProcessorThread::Completed));
        QVERIFY(info->fReplyReceived);
        TCommandProcessorThread::finishedHandler(*info);
        QVERIFY(!f.connection->fHostSystemInfo.fCurrentUserName.isEmpty());

        // The screen channel: the whole picture, then areas that move.
        TRenderFrame frame;
        TRenderThread screen(f.connection->fRuntimeId, &frame, f.manager, f.contexts);
        screen.start();
        const QImage still = stillPart(TManualHost::picture(0, QTime(0, 0)));
        QImage shown;
        const bool whole = QTest::qWaitFor(
            [&] {
                shown = frame.hostImage();
                return shown.size() == still.size() && stillPart(shown) == still;
            },
            30000);
        const QImage before = movingPart(shown);
        const bool moved =
            whole && QTest::qWaitFor([&] { return movingPart(frame.hostImage()) != before; }, 30000);
        screen.requestInterruption();
        QVERIFY(screen.wait(30000));
        QVERIFY2(whole, "the whole picture did not arrive");
        QVERIFY2(moved, "the picture did not move");
        QCOMPARE(screen.fResult.code(), 0);

        // Every channel named the runtime id the login taught the host and passed its proof.
        QVERIFY(f.host.waitForChannels(4, 30000));
        for (const THostChannel &channel : f.host.channels()) {
            QCOMPARE(channel.runtimeId, f.connection->fRuntimeId);
            if (channel.mode != 3)
                QCOMPARE(channel.verdict, 1);
        }
        QCOMPARE(f.manual.screen().lastRecord().runtimeId, f.connection->fRuntimeId);
    }

    void refusesWrongPassword() {
        TManualFixture f;
        auto login = f.logIn(QStringLiteral("not the password"));
        QVERIFY(!login->success());
        QCOMPARE(login->fAuth->fState.load(), 10010); // the host's "wrong password"
        QVERIFY(f.manual.login().issuedKey(f.connection->fRuntimeId).isEmpty());
    }

    // A viewer that never logged in holds no key the host knows: its channels fail the proof.
    void refusesChannelsOfUnknownRuntimeId() {
        TManualFixture f;
        QByteArray key(32, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
        f.connection->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(key);
        f.connection->fLoggedOn = true;
        auto command = f.command(26);
        QCOMPARE(command->fEnd.code(), int(TCommandProcessorThread::OpenFailed));
        QVERIFY(f.host.waitForChannels(1));
        const THostChannel channel = f.host.channels().first();
        QVERIFY(!channel.viewerProofValid);
        QVERIFY(channel.verdict != 1);
        QVERIFY(f.manual.commands().records().isEmpty());
    }

    void programSaysWhenReadyAndLogsViewerIn() {
        TManualFixture f; // its own host stays idle; the program's host is the peer here
        QProcess program;
        f.connection->fPort = startProgram(
            program, QStringLiteral("standinhost_main"),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--password"), Password},
            QStringLiteral("^ready: stand-in host on 127\\.0\\.0\\.1:(\\d+)$"));
        QVERIFY2(f.connection->fPort > 0, qPrintable(program.errorString()));
        auto login = f.logIn(Password);
        QVERIFY(login->success());
        auto info = f.command(26);
        QCOMPARE(info->fEnd.code(), int(TCommandProcessorThread::Completed));
        QVERIFY(info->fReplyReceived);

        program.terminate();
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!program.readAll().contains(Password.toUtf8()));
    }

    // The relay program with a password: its host logs a viewer in through the relay and
    // answers commands there, and the relay reports that host online.
    void relayProgramLogsViewerInThroughTheRelay() {
        TManualFixture f;
        const QString id = QStringLiteral("100200300");
        QProcess program;
        const int relayPort = startProgram(
            program, QStringLiteral("standinrelay_main"),
            {QStringLiteral("--password"), Password, QStringLiteral("0"), id, QStringLiteral("0")},
            QStringLiteral("^stand-in relay on port (\\d+),"));
        QVERIFY2(relayPort > 0, qPrintable(program.errorString()));
        f.connection->fUseOrvendelId = true;
        f.connection->fPeerId = id;
        f.connection->fUseCustomOrvServer = true;
        f.connection->fOrvServer = QStringLiteral("127.0.0.1");
        f.connection->fOrvIdPort = relayPort;

        const auto servers = TCheckIDStateThread::groupIdServers({f.connection});
        QCOMPARE(servers.size(), 1);
        TCheckIDStateThread state(servers.first(), true);
        state.start();
        QVERIFY(state.wait(60000));
        QCOMPARE(state.fIdStates.value(id), QStringLiteral("1"));

        auto login = f.logIn(Password);
        QVERIFY(login->success());
        auto info = f.command(26);
        QCOMPARE(info->fEnd.code(), int(TCommandProcessorThread::Completed));
        QVERIFY(info->fReplyReceived);
        QVERIFY(f.host.channels().isEmpty()); // the fixture's own host saw nothing

        program.terminate();
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!program.readAll().contains(Password.toUtf8()));
    }

    void programRefusesBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("no password") << QStringList{"--port", "0"} << "--password is required";
        QTest::newRow("port not a number") << QStringList{"--port", "x", "--password", "p"} << "--port needs";
        QTest::newRow("port too large")
            << QStringList{"--port", "70000", "--password", "p"} << "--port needs";
        QTest::newRow("address not an address")
            << QStringList{"--port", "0", "--password", "p", "--listen-address", "nowhere"}
            << "nowhere is not an IP address";
    }
    void programRefusesBadOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        QProcess program;
        program.start(QStringLiteral(KVZ_PEER_TOOLS_DIR "/standinhost_main"), arguments);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 2);
        const QString error = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(error.contains(complaint), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("--listen-address")), "no usage text");
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }
};

QTEST_MAIN(TestManualHost)
#include "tst_manualhost.moc"
