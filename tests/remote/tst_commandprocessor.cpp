// labels: peer
// The command channel against the stand-in host: the request bytes, the host's ready
// flags, status and reply, the closing 0, the bounds on what the host controls, and what
// a reply does to the connection.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/records/version.h"
#include "hostcommand.h"
#include "hostfixture.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"
#include "standinhost.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QByteArray randomKey() {
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(QRandomGenerator::global()->bounded(256));
    return key;
}

// The program's registries, a stand-in host with its command side, and one logged-on
// connection whose session key the host holds.
struct TCommandFixture : THostFixture {
    THostCommand commands{host};
    QByteArray key = randomKey();

    // Applies the script before touching the connection, and copies the script's host version onto
    // the connection so version-dependent steps follow the script. Passing hostKnowsKey false
    // leaves the host without the session key, so the key proof fails at channel open.
    explicit TCommandFixture(const THostCommand::Script &script = THostCommand::Script(),
                             bool hostKnowsKey = true) {
        commands.setScript(script);
        connection->fLoggedOn = true;
        connection->fOnline = true;
        connection->fHostVersion->fVersion = script.hostVersion;
        connection->fSessionKeyHandle = TMyEncryption::addOpenSSLKey(key);
        if (hostKnowsKey)
            host.registerKey(connection->fRuntimeId, key);
    }

    // Builds a thread for a request that carries only the code, without starting it, so a test can
    // lower deadlines or raise time-outs first. The fixture keeps no ownership; the caller's
    // pointer decides when the thread object is destroyed.
    std::unique_ptr<TCommandProcessorThread> thread(int code) {
        auto t = std::make_unique<TCommandProcessorThread>(
            manager, contexts, connection->fRuntimeId,
            TCommandProcessorThread::buildRequest(code, {}, {}, {}, {}, nullptr, nullptr));
        // The program's time-outs: a loaded machine may need them, and tests about a
        // time-out set their own.
        return t;
    }
    // Starts the thread and blocks for up to 60 s. A thread that overruns only logs a warning, so
    // the checks that follow still report the state it reached.
    std::unique_ptr<TCommandProcessorThread> run(int code) {
        auto t = thread(code);
        t->start();
        if (!t->wait(60000))
            qWarning("command thread did not finish");
        return t;
    }
    THostCommand::Record lastRecord() { return commands.lastRecord(); }
};

using End = TCommandProcessorThread::EndCode;

} // namespace

class TestCommandProcessor : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the four parameters, an optional extra list, optional data and the code, and
    // the items the request must carry. Trailing empty parameters are dropped and inner ones kept:
    // {"", "x", "", ""} with code 5 gives {"", "x", "5"}. The extra list follows the parameters
    // and comes before the code, and the code always comes last.
    void requestBytes_data() {
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QStringList>("extraList");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("expectedList");
        QTest::newRow("all empty") << QStringList{"", "", "", ""} << QStringList() << QByteArray() << 26
                                   << QStringList{"26"};
        QTest::newRow("inner empty kept") << QStringList{"", "x", "", ""} << QStringList() << QByteArray()
                                          << 5 << QStringList{"", "x", "5"};
        QTest::newRow("only s4") << QStringList{"", "", "", "y"} << QStringList() << QByteArray() << 5
                                 << QStringList{"", "", "", "y", "5"};
        QTest::newRow("list and data")
            << QStringList{"a", "", "", ""} << QStringList{"l1", "l2"} << QByteArray("\x00\x01xyz", 5) << 31
            << QStringList{"a", "l1", "l2", "31"};
        QTest::newRow("non-latin text")
            << QStringList{QString::fromUtf8("Ωmega"), "", "", ""} << QStringList() << QByteArray() << 5
            << QStringList{QString::fromUtf8("Ωmega"), "5"};
    }
    void requestBytes() {
        QFETCH(QStringList, params);
        QFETCH(QStringList, extraList);
        QFETCH(QByteArray, data);
        QFETCH(int, code);
        QFETCH(QStringList, expectedList);
        // buildRequest takes pointers, so an empty list or empty data is passed as nullptr; the
        // rows therefore also cover the null path.
        const QList<QString> list = extraList;
        const QByteArray request = TCommandProcessorThread::buildRequest(
            code, params[0], params[1], params[2], params[3], extraList.isEmpty() ? nullptr : &list,
            data.isEmpty() ? nullptr : &data);
        // The stand-in host's own builder and parser, written apart from the product.
        QCOMPARE(request, THostCommand::commandBytes(expectedList, data));
        QStringList items;
        QByteArray extra;
        // Parsing the product's bytes back must give the same items and data that built the
        // expected bytes.
        QVERIFY(THostCommand::parseCommandBytes(request, items, extra));
        QCOMPARE(items, expectedList);
        QCOMPARE(extra, data);
    }

    // Pins the exact request for code 5 with no parameters, list or data, byte for byte.
    void keepAliveRequestIsTwelveBytes() {
        const QByteArray expected("\x08\x00\x00\x00\xFF\xFE\x35\x00\x0D\x00\x0A\x00", 12);
        QCOMPARE(TCommandProcessorThread::buildRequest(5, {}, {}, {}, {}, nullptr, nullptr), expected);
    }

    // Accepted rows show that the last item is the code, earlier items form the list (empty ones
    // kept), and the trailing bytes are the data. Rejected rows cover no bytes, a buffer too short
    // for a length, an empty list, a negative or overlong length, a mark with nothing after it,
    // code 0 and a code that is not a number.
    void decodeReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QByteArray>("data");
        const QByteArray info("<kvz_system_information/>");
        QTest::newRow("system information")
            << THostCommand::commandBytes({"26"}, info) << true << 26 << QStringList() << info;
        QTest::newRow("items before the code") << THostCommand::commandBytes({"a", "", "5"}, "z") << true << 5
                                               << QStringList{"a", ""} << QByteArray("z");
        QTest::newRow("empty") << QByteArray() << false << 0 << QStringList() << QByteArray();
        QTest::newRow("three bytes") << QByteArray("\x08\x00\x00", 3) << false << 0 << QStringList()
                                     << QByteArray();
        QTest::newRow("list length 0")
            << THostCommand::commandBytes({}, "data") << false << 0 << QStringList() << QByteArray();
        QTest::newRow("negative length")
            << QByteArray("\xFF\xFF\xFF\xFF\xFF\xFE", 6) << false << 0 << QStringList() << QByteArray();
        // Dropping the final byte leaves a declared length that reaches past the end of the
        // buffer.
        QByteArray cut = THostCommand::commandBytes({"5"}, {});
        cut.chop(1);
        QTest::newRow("length beyond the bytes") << cut << false << 0 << QStringList() << QByteArray();
        QTest::newRow("only the mark")
            << QByteArray("\x02\x00\x00\x00\xFF\xFE", 6) << false << 0 << QStringList() << QByteArray();
        QTest::newRow("code 0") << THostCommand::commandBytes({"0"}, {}) << false << 0 << QStringList()
                                << QByteArray();
        QTest::newRow("code not a number")
            << THostCommand::commandBytes({"x5"}, {}) << false << 0 << QStringList() << QByteArray();
    }
    void decodeReply() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        QFETCH(int, code);
        QFETCH(QStringList, list);
        QFETCH(QByteArray, data);
        // The outputs are only compared when the reply is accepted; after a refusal their contents
        // are not checked.
        int gotCode = -1;
        QList<QString> gotList;
        QByteArray gotData;
        QCOMPARE(TCommandProcessorThread::decodeReply(reply, gotCode, gotList, gotData), accepted);
        if (accepted) {
            QCOMPARE(gotCode, code);
            QCOMPARE(QStringList(gotList), list);
            QCOMPARE(gotData, data);
        }
    }

    // A completed code 5 round trip leaves the missed count untouched on the worker thread. Only
    // finishedHandler sets it to 0 and removes the transport context.
    void keepAliveResetsMissedCount() {
        TCommandFixture f;
        f.connection->fMissedKeepAlives = 4;
        auto t = f.run(5);
        QCOMPARE(t->fEnd.code(), int(End::Completed));
        QVERIFY(t->fReplyReceived);
        QVERIFY(t->fReplyReceived);
        QVERIFY(!t->fPending);

        // The host's record must hold the same request bytes the thread sent, and the key it was
        // given must have matched.
        const THostCommand::Record r = f.lastRecord();
        QVERIFY(r.keyKnown);
        QVERIFY(r.requestOpened);
        QCOMPARE(r.request, t->fRequest);
        QCOMPARE(r.commandList, QStringList{"5"});
        QCOMPARE(f.host.channels().last().mode, 2);

        QCOMPARE(f.connection->fMissedKeepAlives.load(), 4); // only the GUI thread applies it
        TCommandProcessorThread::finishedHandler(*t);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), 0);
        QCOMPARE(f.contexts.count(), 0);
    }

    // The scripted host reports currentUserName in its system information. finishedHandler
    // replaces the connection's record with it and emits connectionViewUpdated once, carrying the
    // runtime id.
    void systemInformationReplacesRecordAndRefreshesRow() {
        THostCommand::Script script;
        script.currentUserName = QStringLiteral("remote-admin");
        TCommandFixture f(script);
        f.connection->fHostSystemInfo.fCurrentUserName = QStringLiteral("previous");
        QSignalSpy updated(&f.manager, &TConnectionManager::connectionViewUpdated);

        auto t = f.run(26);
        QCOMPARE(t->fEnd.code(), int(End::Completed));
        QVERIFY(t->fReplyReceived);
        QCOMPARE(f.lastRecord().code, 26);
        TCommandProcessorThread::finishedHandler(*t);
        QCOMPARE(f.connection->fHostSystemInfo.fCurrentUserName, QStringLiteral("remote-admin"));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.first().first().toString(), f.connection->fRuntimeId);

        // A record that names nothing replaces the old one entirely.
        TSystemInformation empty;
        // Calls processor directly with a serialized empty record and no thread, which shows that
        // fields missing from a reply are cleared rather than kept. The view signal fires a second
        // time.
        QByteArray xml;
        QVERIFY(empty.serialize(xml));
        QList<QString> noItems;
        TCommandProcessorThread::processor(f.manager, *f.connection, 26, noItems, xml);
        QVERIFY(f.connection->fHostSystemInfo.fCurrentUserName.isEmpty());
        QCOMPARE(updated.count(), 2);
    }

    // Hosts below 70180 get nothing after the answer. From 70180 on they get four zero bytes,
    // whether or not they sent a reply. The 70250 row shows the version acts as a lower bound, not
    // as one exact value.
    void closingZeroFromVersion70180_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("noReply");
        QTest::addColumn<QByteArray>("after");
        const QByteArray zero(4, '\0');
        QTest::newRow("70179 reply") << 70179 << false << QByteArray();
        QTest::newRow("70179 no reply") << 70179 << true << QByteArray();
        QTest::newRow("70180 reply") << 70180 << false << zero;
        QTest::newRow("70180 no reply") << 70180 << true << zero;
        QTest::newRow("70250 reply") << 70250 << false << zero;
    }
    void closingZeroFromVersion70180() {
        QFETCH(int, version);
        QFETCH(bool, noReply);
        QFETCH(QByteArray, after);
        THostCommand::Script script;
        script.hostVersion = version;
        script.noReply = noReply;
        TCommandFixture f(script);
        auto t = f.run(5);
        QCOMPARE(t->fEnd.code(), int(End::Completed));
        // A host that answers with the no-reply status still ends as Completed, just without a
        // received reply.
        QCOMPARE(t->fReplyReceived, !noReply);
        const THostCommand::Record r = f.lastRecord();
        QVERIFY(r.done);
        QCOMPARE(r.afterAnswer, after);
    }

    // Both codes run on the same fixture, so lastRecord is the code 26 exchange. Its status of -1
    // means no reply, and after finishedHandler neither the missed count, the user name nor the
    // view signal has changed.
    void noReplyStatusLeavesConnectionUntouched() {
        THostCommand::Script script;
        script.noReply = true;
        TCommandFixture f(script);
        f.connection->fMissedKeepAlives = 2;
        f.connection->fHostSystemInfo.fCurrentUserName = QStringLiteral("kept");
        QSignalSpy updated(&f.manager, &TConnectionManager::connectionViewUpdated);

        for (int code : {5, 26}) {
            auto t = f.run(code);
            QCOMPARE(t->fEnd.code(), int(End::Completed));
            QVERIFY(!t->fReplyReceived);
            QVERIFY(!t->fPending);
            TCommandProcessorThread::finishedHandler(*t);
        }
        QCOMPARE(f.lastRecord().status, -1);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), 2);
        QCOMPARE(f.connection->fHostSystemInfo.fCurrentUserName, QStringLiteral("kept"));
        QCOMPARE(updated.count(), 0);
    }

    // The host sends three 0 ready flags before it reports ready. The thread pauses fReadyPollMs
    // after each, so with a 100 ms poll the run must take at least 3 * 100 - 20 = 280 ms; the 20
    // ms allows for timer granularity.
    void readyZerosArePolled() {
        THostCommand::Script script;
        script.readyZeros = 3;
        script.readyIntervalMs = 5;
        TCommandFixture f(script);
        QElapsedTimer timer;
        timer.start();
        auto t = f.run(5);
        QCOMPARE(t->fEnd.code(), int(End::Completed));
        QVERIFY(t->fReplyReceived);
        QCOMPARE(f.lastRecord().readyZerosSent, 3);
        // One pause of the poll interval after each 0.
        QVERIFY2(timer.elapsed() >= 3 * t->fReadyPollMs - 20, qPrintable(QString::number(timer.elapsed())));
    }

    // The deadline is lowered to 500 ms before start; setting it after start would race the
    // polling loop.
    void hostNeverReadyEndsAtDeadline() {
        THostCommand::Script script;
        script.neverReady = true;
        TCommandFixture f(script);
        auto t = f.thread(5);
        t->fReadyDeadlineMs = 500;
        QElapsedTimer timer;
        timer.start();
        t->start();
        QVERIFY(t->wait(30000));
        QCOMPARE(t->fEnd.code(), int(End::NotReady));
        // The lowered deadline, not the program's 30 s.
        QVERIFY(timer.elapsed() >= 500);
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        // A request that never got through stays pending and has no reply. The channel is still
        // closed and the transport context removed.
        QVERIFY(t->fPending);
        QVERIFY(!t->fReplyReceived);
        // The channel is given back: the host sees it close.
        const THostCommand::Record r = f.lastRecord();
        QVERIFY(r.done);
        QVERIFY(r.readyZerosSent >= 3);
        QCOMPARE(f.contexts.count(), 0);
    }

    // Waiting until the host has sent more than one 0 ensures the thread is inside the polling
    // loop when the interruption arrives. It must then end as Stopped within 10 s.
    void stopEndsReadyPollingPromptly() {
        THostCommand::Script script;
        script.neverReady = true;
        TCommandFixture f(script);
        auto t = f.thread(5);
        t->start();
        QTRY_VERIFY_WITH_TIMEOUT(
            !f.commands.records().isEmpty() && f.commands.records().last().readyZerosSent > 1, 20000);
        QElapsedTimer timer;
        timer.start();
        t->requestInterruption();
        // Not the ready deadline (30 s).
        QVERIFY(t->wait(30000));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(t->fEnd.code(), int(End::Stopped));
    }

    // Zero, negative, INT_MIN, one past MaxReplyLength and INT_MAX are each refused as BadLength.
    void replyLengthBounds_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -20;
        QTest::newRow("minimum int") << int(INT_MIN);
        QTest::newRow("one above the bound") << int(TCommandProcessorThread::MaxReplyLength + 1);
        QTest::newRow("maximum int") << int(INT_MAX);
    }
    void replyLengthBounds() {
        QFETCH(int, length);
        THostCommand::Script script;
        script.forceReplyLength = true;
        script.forcedReplyLength = length;
        TCommandFixture f(script);
        auto t = f.thread(26);
        // The read time-out is raised to 60 s, so the 20 s limit below can only pass if the length
        // is refused before any read of the body.
        t->fTimeouts.read = 60000;
        QElapsedTimer timer;
        timer.start();
        t->start();
        QVERIFY(t->wait(60000));
        QCOMPARE(t->fEnd.code(), int(End::BadLength));
        // Refused at once, not after a read time-out.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!t->fReplyReceived);
        QVERIFY(t->fReply.isEmpty());
    }

    // A wrong reply key ends as DecodeFailed. A reply with no numeric code, or with a list length
    // past the buffer, still ends as Completed, so Completed alone does not mean anything was
    // applied; finishedHandler must change nothing in all three cases.
    void undecodableRepliesChangeNothing_data() {
        QTest::addColumn<bool>("wrongKey");
        QTest::addColumn<QByteArray>("rawReply");
        QTest::addColumn<int>("end");
        QTest::newRow("wrong key") << true << QByteArray() << int(End::DecodeFailed);
        QTest::newRow("no code") << false << THostCommand::commandBytes({"hello"}, "x")
                                 << int(End::Completed);
        QTest::newRow("list length beyond")
            << false << QByteArray("\x40\x00\x00\x00\xFF\xFE", 6) << int(End::Completed);
    }
    void undecodableRepliesChangeNothing() {
        QFETCH(bool, wrongKey);
        QFETCH(QByteArray, rawReply);
        QFETCH(int, end);
        THostCommand::Script script;
        script.wrongReplyKey = wrongKey;
        script.rawReply = rawReply;
        TCommandFixture f(script);
        f.connection->fMissedKeepAlives = 3;
        f.connection->fHostSystemInfo.fCurrentUserName = QStringLiteral("kept");
        QSignalSpy updated(&f.manager, &TConnectionManager::connectionViewUpdated);
        auto t = f.run(5);
        QCOMPARE(t->fEnd.code(), end);
        TCommandProcessorThread::finishedHandler(*t);
        QCOMPARE(f.connection->fMissedKeepAlives.load(), 3);
        QCOMPARE(f.connection->fHostSystemInfo.fCurrentUserName, QStringLiteral("kept"));
        QCOMPARE(updated.count(), 0);
    }

    // The host does see one channel, with an invalid viewer proof, but records no command. The
    // thread ends as OpenFailed and gives its transport context back.
    void failedKeyProofSendsNoRequest() {
        TCommandFixture f(THostCommand::Script(), false);
        auto t = f.run(5);
        QCOMPARE(t->fEnd.code(), int(End::OpenFailed));
        QVERIFY(f.host.waitForChannels(1, 20000));
        QVERIFY(f.commands.records().isEmpty());
        QVERIFY(!f.host.channels().first().viewerProofValid);
        QCOMPARE(f.contexts.count(), 0);
    }

    // An unknown runtime id ends as NoConnection before any channel opens.
    void unknownConnectionOpensNothing() {
        TCommandFixture f;
        auto t = std::make_unique<TCommandProcessorThread>(f.manager, f.contexts,
                                                           QStringLiteral("{no-such-id}"), QByteArray("x"));
        t->start();
        QVERIFY(t->wait(20000));
        QCOMPARE(t->fEnd.code(), int(End::NoConnection));

        TCommandProcessorThread::sendMessage(f.manager, f.contexts, QStringLiteral("{no-such-id}"), 5, {}, {},
                                             {}, {}, nullptr, nullptr);
        // The 200 ms wait gives any thread that sendMessage started time to reach the host. The
        // host's connection count stays 0 afterwards.
        QTest::qWait(200);
        QCOMPARE(f.host.connectionCount(), 0);
    }

    // sendMessage returns at once. QTRY spins the event loop, so the reply is applied through
    // queued work on this thread. The second parameter "x" with an empty first one gives the list
    // {"", "x", "26"}, and the context count drains back to 0 once the thread finishes.
    void sendMessageAppliesReplyOnGuiThread() {
        TCommandFixture f;
        QSignalSpy updated(&f.manager, &TConnectionManager::connectionViewUpdated);
        TCommandProcessorThread::sendMessage(f.manager, f.contexts, f.connection->fRuntimeId, 26, {},
                                             QStringLiteral("x"), {}, {}, nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(f.connection->fHostSystemInfo.fCurrentUserName,
                                  THostCommand::Script().currentUserName, 30000);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(f.lastRecord().commandList, (QStringList{"", "x", "26"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.contexts.count(), 0, 20000);
    }
};

// Runs under QCoreApplication; the file needs no widgets.
QTEST_GUILESS_MAIN(TestCommandProcessor)
#include "tst_commandprocessor.moc"
