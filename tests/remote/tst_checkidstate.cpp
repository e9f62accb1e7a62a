// labels: peer
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/msgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/mymessage.h"
#include "idstaterelay.h"
#include "remote/idstate/checkidstatethread.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

// "pub:<peer id>", "custom:<server>:<port>:<peer id>" or "off:<peer id>" (ID use switched off).
TConnection *makeConnection(const QString &desc) {
    // Fields are split on every colon, so "pub:" gives an empty peer id at index 1, and spaces
    // inside a field are kept, which the blank-id and untrimmed-name rows rely on.
    const QStringList f = desc.split(QLatin1Char(':'));
    auto *c = new TConnection;
    // Only the "off" prefix switches ID use off; "pub", "custom" or any other prefix leaves it on.
    c->fUseOrvendelId = f.at(0) != QLatin1String("off");
    c->fUseCustomOrvServer = f.at(0) == QLatin1String("custom");
    // Only the custom form carries a server and port; the other forms leave fOrvServer and
    // fOrvIdPort at whatever a new TConnection holds.
    if (c->fUseCustomOrvServer) {
        c->fOrvServer = f.at(1);
        c->fOrvIdPort = f.at(2).toInt();
        c->fPeerId = f.at(3);
    } else {
        c->fPeerId = f.at(1);
    }
    // The caller owns the new connection; groupsConnectionsByServer frees its list with
    // qDeleteAll.
    return c;
}

// "host|port|public|id,id".
QString describe(const TCheckIDStateThread::TMyIdServer &s) {
    // Produces the same shape as the expected rows, e.g. a public default group holding 123456789
    // and SABC gives "id.example.net|0|1|123456789,SABC"; ids appear in the order fIds iterates
    // them.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(s.fServer)
        .arg(s.fPort)
        .arg(s.fPublicServer ? 1 : 0)
        .arg(QStringList(s.fIds.begin(), s.fIds.end()).join(QLatin1Char(',')));
}

// A loopback port nobody listens on: connecting to it is refused at once.
quint16 refusedPort() {
    // The listener gets a free port chosen by the system and closes when it goes out of scope, so
    // the returned port has nobody listening on it and a connect to it is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The entry is left non-public; the fall-back test sets fPublicServer itself. Ids go through
// addId, so dashed or spaced forms such as "987-654-321" reach the relay normalised.
TCheckIDStateThread::TMyIdServer customServer(quint16 port, const QStringList &ids) {
    TCheckIDStateThread::TMyIdServer s;
    s.fServer = QStringLiteral("127.0.0.1");
    s.fPort = port;
    for (const QString &id : ids)
        s.addId(id);
    return s;
}

// A substring match over the in-memory log, so callers pass only the start of a line.
bool logHas(const QString &text) {
    for (const QString &line : GlobalViewer::Log->lines())
        if (line.contains(text))
            return true;
    return false;
}

} // namespace

class TstCheckIdState : public QObject {
    Q_OBJECT

private slots:
    // Keeping the log in memory is what lets logHas read it; init clears it before every test
    // function and data row, so a match can never come from an earlier test.
    void initTestCase() { GlobalViewer::Log->setToMemory(true); }
    void init() { GlobalViewer::Log->clearLines(); }

    void groupsConnectionsByServer_data() {
        QTest::addColumn<QString>("defaultServer");
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<QStringList>("servers");

        // The mixed-case default host is expected back lower-cased in every row that uses it.
        const QString def = QStringLiteral("Id.Example.NET");
        QTest::newRow("ID use off is skipped") << def << QStringList{"off:111222333"} << QStringList{};
        // "123-456-789" and " 123 456 789 " both become 123456789 and collapse into one id, and
        // "s-abc" becomes "SABC": spaces and dashes are dropped and letters upper-cased.
        QTest::newRow("default server, ids normalised, duplicates collapse, lower-case host")
            << def << QStringList{"pub:123-456-789", "pub: 123 456 789 ", "pub:s-abc"}
            << QStringList{"id.example.net|0|1|123456789,SABC"};
        // Two blank ids still yield one group with an empty id list, so that server is queried
        // anyway.
        QTest::newRow("server of empty ids still asked")
            << def << QStringList{"pub:", "pub:  "} << QStringList{"id.example.net|0|1|"};
        // Host names are compared without case; the group keeps the lower-cased name and the port
        // of the first connection, 7000, while 8000 is dropped.
        QTest::newRow("custom names differing in case share the first one's port")
            << def << QStringList{"custom:Relay.Example:7000:111", "custom:RELAY.example:8000:222"}
            << QStringList{"relay.example|7000|0|111,222"};
        // With this row and the next, whichever connection first names the default host decides
        // whether the group is public with port 0 or custom with that connection's port.
        QTest::newRow("custom named as default joins the default group made first")
            << def << QStringList{"pub:1", "custom:ID.example.net:7000:2"}
            << QStringList{"id.example.net|0|1|1,2"};
        QTest::newRow("custom named as default coming first makes the group custom")
            << def << QStringList{"custom:ID.example.net:7000:2", "pub:1"}
            << QStringList{"id.example.net|7000|0|1,2"};
        // Surrounding spaces make a second, distinct group, but a name of only spaces (next row)
        // counts as no name and falls back to the default server.
        QTest::newRow("custom name not trimmed")
            << def << QStringList{"custom: relay.example :7000:1", "custom:relay.example:7000:2"}
            << QStringList{" relay.example |7000|0|1", "relay.example|7000|0|2"};
        QTest::newRow("blank custom server asks the default server")
            << def << QStringList{"custom:   :7000:1", "pub:2"} << QStringList{"id.example.net|0|1|1,2"};
        // "off:4" produces no group, and the remaining groups keep the order in which their
        // servers first appear.
        QTest::newRow("servers in order of first appearance")
            << def << QStringList{"custom:b:1:1", "pub:2", "off:4", "custom:a:2:3"}
            << QStringList{"b|1|0|1", "id.example.net|0|1|2", "a|2|0|3"};
    }
    // The result is compared as an ordered list, so group order is part of what is checked.
    void groupsConnectionsByServer() {
        QFETCH(QString, defaultServer);
        QFETCH(QStringList, connections);
        QFETCH(QStringList, servers);
        TIdRelayEndpoints endpoints;
        endpoints.publicHost = defaultServer;
        QList<TConnection *> list;
        for (const QString &desc : connections)
            list.append(makeConnection(desc));
        QStringList got;
        for (const auto &s : TCheckIDStateThread::groupIdServers(list, endpoints))
            got.append(describe(s));
        // Freed before QCOMPARE, because a failing comparison returns from the function and would
        // otherwise leak the connections.
        qDeleteAll(list);
        QCOMPARE(got, servers);
    }

    // Each row shows a parsing rule: "junk" and "A=1=2" are dropped, "C=" keeps an empty state, a
    // later duplicate id overwrites an earlier one, and an empty id is kept.
    void parsesAnswerItems_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("states");
        QTest::newRow("online, offline, junk, empty state")
            << QStringList{"A=1", "B=0", "junk", "C="} << QStringLiteral("A=1;B=0;C=");
        QTest::newRow("later equal id wins") << QStringList{"A=1", "A=0"} << QStringLiteral("A=0");
        QTest::newRow("more than one separator skipped")
            << QStringList{"A=1=2", "B=1"} << QStringLiteral("B=1");
        QTest::newRow("empty id kept as given") << QStringList{"=1"} << QStringLiteral("=1");
        QTest::newRow("empty answer") << QStringList{} << QString();
    }
    void parsesAnswerItems() {
        QFETCH(QStringList, items);
        QFETCH(QString, states);
        // The thread is never started here; processMsg is called directly, so port 1 is never
        // contacted.
        TCheckIDStateThread thread(customServer(1, {}), true);
        thread.fIdStates.insert(QStringLiteral("OLD"), QStringLiteral("1")); // an earlier answer is replaced
        TTCPSocket socket;
        // An unconnected socket and transport exist only because processMsg takes a transport
        // argument.
        TMsgTransportThread transport(socket, 0);
        TMyMessage answer;
        // Code 10 is the answer code, the same code the query carries in asksRelayAndKeepsStates.
        answer.fCode = 10;
        answer.fData = idStateTextList(items);
        thread.processMsg(answer, transport);
        QStringList got;
        // fIdStates is a QMap, so the joined text comes out sorted by id regardless of answer
        // order.
        for (auto it = thread.fIdStates.cbegin(); it != thread.fIdStates.cend(); ++it)
            got.append(it.key() + QLatin1Char('=') + it.value());
        QCOMPARE(got.join(QLatin1Char(';')), states);
        // Even an empty answer ends the check as Answered.
        QCOMPARE(thread.fEnd.code(), int(TCheckIDStateThread::Answered));
    }
    void ignoresMessagesOfOtherCodes() {
        TCheckIDStateThread thread(customServer(1, {}), true);
        TTCPSocket socket;
        TMsgTransportThread transport(socket, 0);
        TMyMessage other;
        other.fCode = 11;
        other.fData = idStateTextList({"A=1"});
        thread.processMsg(other, transport);
        // A message of any other code neither ends the check nor touches the stored states.
        QVERIFY(!thread.fEnd.ended());
        QVERIFY(thread.fIdStates.isEmpty());
    }

    // The whole conversation with the stand-in relay: hello, query, answer.
    void asksRelayAndKeepsStates() {
        TIdStateRelay relay;
        relay.script().fStates = {{"123456789", "1"}, {"987654321", "0"}};
        // The extra items are appended to the relay's answer; "junk" is expected to be dropped and
        // "C=" kept with an empty state.
        relay.script().fExtraItems = QStringList{"junk", "C="};
        QVERIFY(relay.startListening());
        // "555" is asked but has no state in the script, so it is absent from the expected states.
        TCheckIDStateThread thread(customServer(relay.port(), {"987-654-321", "123 456 789", "555"}), true);
        thread.start();
        // The wait bounds the test; relay.failure() then explains any step of the conversation the
        // relay found wrong.
        QVERIFY(thread.wait(10000));
        QVERIFY2(relay.waitFinished(), qPrintable(relay.failure()));
        QVERIFY2(relay.succeeded(), qPrintable(relay.failure()));

        QVERIFY(thread.fEnd.endedNormally());
        const QMap<QString, QString> expected{{"123456789", "1"}, {"987654321", "0"}, {"C", ""}};
        QCOMPARE(thread.fIdStates, expected);

        const auto seen = relay.script().seen();
        QCOMPARE(seen.helloCode, 1);
        QCOMPARE(seen.helloIntParam, qint64(2));
        QVERIFY(!seen.viewerId.isEmpty());
        QCOMPARE(seen.queryMessageCode, 10);
        QVERIFY(seen.queryListMarked);
        // The relay sees the ids normalised and sorted, not in the dashed and spaced forms given
        // above.
        QCOMPARE(seen.askedIds, (QStringList{"123456789", "555", "987654321"}));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(relay.port());
        // Log lines name the server as host:port, which is why the expected text is built from the
        // relay's port.
        QVERIFY(logHas(QStringLiteral("Check ID Connection. Connected: ") + where));
        QVERIFY(logHas(QStringLiteral("Check ID Connection. After process message. Host: ") + where +
                       QStringLiteral(". MsgCode: 10")));
    }

    // Without a usable answer the thread gives up at the (lowered) answer limit with nothing done.
    void endsAtAnswerLimitWithoutAnswer_data() {
        // Both rows leave the thread without a code-10 answer: one relay never replies, the other
        // replies with code 11.
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("answerCode");
        QTest::newRow("silent relay") << true << 10;
        QTest::newRow("answer of another code") << false << 11;
    }
    void endsAtAnswerLimitWithoutAnswer() {
        QFETCH(bool, silent);
        QFETCH(int, answerCode);
        TIdStateRelay relay;
        relay.script().fStates = {{"1", "1"}};
        relay.script().fSilent = silent;
        relay.script().fAnswerMessageCode = answerCode;
        QVERIFY(relay.startListening());
        TCheckIDStateThread thread(customServer(relay.port(), {"1"}), true);
        // Lowering the answer limit to 600 ms lets the timing bounds show the check ends at that
        // limit and not earlier; a single query shows it is not sent again.
        thread.fAnswerTimeout = 600;
        QElapsedTimer timer;
        timer.start();
        thread.start();
        QVERIFY(thread.wait(10000));
        QVERIFY(timer.elapsed() >= 600);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(thread.fEnd.code(), int(TCheckIDStateThread::NoAnswer));
        QVERIFY(thread.fIdStates.isEmpty());
        QCOMPARE(relay.script().seen().queries, 1);
    }

    // 1048576 bytes (1 MiB) is the largest hello reply accepted; zero bytes or one byte more ends
    // the check as HelloFailed before any query is sent.
    void boundsHelloReply_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("end");
        QTest::newRow("0 bytes") << qint64(0) << int(TCheckIDStateThread::HelloFailed);
        QTest::newRow("1048577 bytes") << qint64(1048577) << int(TCheckIDStateThread::HelloFailed);
        QTest::newRow("1048576 bytes") << qint64(1048576) << int(TCheckIDStateThread::Answered);
    }
    void boundsHelloReply() {
        QFETCH(qint64, length);
        QFETCH(int, end);
        // Only an accepted hello leads to a query, which the queries count checks.
        const bool done = end == TCheckIDStateThread::Answered;
        TIdStateRelay relay;
        relay.script().fHelloReplyLength = length;
        relay.script().fStates = {{"1", "1"}};
        QVERIFY(relay.startListening());
        TCheckIDStateThread thread(customServer(relay.port(), {"1"}), true);
        QElapsedTimer timer;
        timer.start();
        thread.start();
        QVERIFY(thread.wait(10000));
        QCOMPARE(thread.fEnd.code(), end);
        QCOMPARE(relay.script().seen().queries, done ? 1 : 0);
        // A refused reply ends the check at once, not at the answer limit.
        QVERIFY(timer.elapsed() < 5000);
    }

    // A relay that trickles its hello reply a byte at a time never lets a read time out; the
    // query's deadline ends the check long before the reply would be complete.
    void tricklingRelayEndsQuery() {
        TIdStateRelay relay;
        // One byte every 100 ms keeps each read well inside the 5 s read limit, so only a limit
        // over the whole exchange can end the check under 10 s.
        relay.script().fHelloReplyTrickleMs = 100;
        relay.script().fStates = {{"1", "1"}};
        // The relay's own step limit is raised so it keeps trickling instead of giving up first.
        relay.setStepTimeout(60000);
        QVERIFY(relay.startListening());
        TCheckIDStateThread thread(customServer(relay.port(), {"1"}), true);
        thread.fTimeouts.read = 5000;
        thread.fTimeouts.opening = 1500;
        QElapsedTimer timer;
        timer.start();
        thread.start();
        QVERIFY(thread.wait(60000));
        QCOMPARE(thread.fEnd.code(), int(TCheckIDStateThread::HelloFailed));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        // Stops the relay, which may still be sending its reply after the check has ended.
        relay.stop();
    }

    // Stopping a running check (as its destructor does at program exit) returns at once, whatever
    // it waits for, and the check ends as stopped.
    void stopsPromptlyWhenAsked_data() {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("while connecting") << true;
        QTest::newRow("while waiting for the answer") << false;
    }
    void stopsPromptlyWhenAsked() {
        QFETCH(bool, connecting);
        // The test expects a thread aimed at this listener to be still connecting after 300 ms.
        TBacklogFullListener unanswered;
        QVERIFY(unanswered.isValid());
        TIdStateRelay relay;
        relay.script().fSilent = true;
        QVERIFY(relay.startListening());
        auto thread = std::make_unique<TCheckIDStateThread>(
            customServer(connecting ? unanswered.port() : relay.port(), {"1"}), true);
        thread->start();
        // The 300 ms lets the thread reach its connect step; otherwise the test waits until the
        // silent relay has the query, so the thread is waiting for the answer.
        if (connecting)
            QTest::qWait(300);
        else
            QVERIFY(relay.script().waitForQueries(1));
        QVERIFY(thread->isRunning());
        // What the destructor does: ask, then wait.
        QElapsedTimer timer;
        timer.start();
        thread->requestInterruption();
        QVERIFY(thread->wait(5000));
        // Under one second shows the interruption is noticed at once rather than after a connect
        // or answer limit.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(thread->fEnd.code(), int(TCheckIDStateThread::Stopped));
    }

    // Only the public server is asked again on the fall-back port when its own port fails.
    void retriesFallbackPortForPublicServerOnly_data() {
        QTest::addColumn<bool>("publicServer");
        QTest::newRow("public server") << true;
        QTest::newRow("custom server") << false;
    }
    void retriesFallbackPortForPublicServerOnly() {
        QFETCH(bool, publicServer);
        TIdStateRelay fallback;
        fallback.script().fStates = {{"1", "1"}};
        QVERIFY(fallback.startListening());
        const quint16 dead = refusedPort();

        TCheckIDStateThread::TMyIdServer server = customServer(dead, {"1"});
        server.fPublicServer = publicServer;
        // Port 0 on a public entry makes the thread use fRelay.publicPort, set to the dead port
        // below; the custom entry names the dead port directly.
        server.fPort = publicServer ? 0 : dead;
        TCheckIDStateThread thread(server, true);
        thread.fRelay.publicPort = dead;
        thread.fRelay.fallbackPort = fallback.port();
        thread.start();
        QVERIFY(thread.wait(15000));

        const QString host = QStringLiteral("127.0.0.1:");
        QVERIFY(logHas(QStringLiteral("Check ID Connection. Error_1 unable to connect: ") + host +
                       QString::number(dead)));
        QCOMPARE(logHas(QStringLiteral("Check ID Connection. Re-connecting...: ") + host +
                        QString::number(fallback.port())),
                 publicServer);
        QCOMPARE(thread.fEnd.code(),
                 int(publicServer ? TCheckIDStateThread::Answered : TCheckIDStateThread::CannotConnect));
        // No connection reaching the fall-back relay shows a custom server is never retried there.
        QCOMPARE(fallback.connectionCount(), publicServer ? 1 : 0);
        if (publicServer)
            QCOMPARE(thread.fIdStates.value("1"), QStringLiteral("1"));
    }

    // The grouping over a live manager: one thread per server, each handed to the receiver after
    // it ended, with its results.
    void reportsEachServerToReceiver() {
        TIdStateRelay publicRelay;
        publicRelay.script().fStates = {{"111", "1"}};
        TIdStateRelay customRelay;
        customRelay.script().fStates = {{"222", "0"}};
        QVERIFY(publicRelay.startListening());
        QVERIFY(customRelay.startListening(QHostAddress(QStringLiteral("127.0.0.2"))));
        TIdRelayEndpoints endpoints;
        endpoints.publicHost = QStringLiteral("127.0.0.1");
        endpoints.publicPort = publicRelay.port();

        TConnectionManager manager;
        // "off:333" makes no group, which is why exactly two threads are started.
        for (const QString &desc : {QStringLiteral("pub:111"), QStringLiteral("off:333"),
                                    QStringLiteral("custom:127.0.0.2:%1:222").arg(customRelay.port())}) {
            TConnection *c = makeConnection(desc);
            QVERIFY(manager.addConnection(*c));
        }

        QObject receiver;
        QList<TCheckIDStateThread *> finished;
        // The callback receives each thread once it has ended, and the test then owns it, freeing
        // all of them below.
        const int started = TCheckIDStateThread::checkIdConnectionsState(
            manager, receiver, [&finished](TCheckIDStateThread *t) { finished.append(t); }, true, endpoints);
        QCOMPARE(started, 2);
        // Keeps processing events for up to 15 s until both threads have been reported.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 15000);

        QMap<QString, QString> byServer;
        for (TCheckIDStateThread *t : finished) {
            QVERIFY(t->isFinished());
            QVERIFY(t->fEnd.endedNormally());
            QVERIFY(t->fFlag);
            // The key records each group's host and kind; each relay answers one id, so the first
            // entry is its only state.
            byServer.insert(t->fServer + (t->fPublicServer ? "/public" : "/custom"),
                            t->fIdStates.firstKey() + "=" + t->fIdStates.first());
        }
        qDeleteAll(finished);
        const QMap<QString, QString> expected{{"127.0.0.1/public", "111=1"}, {"127.0.0.2/custom", "222=0"}};
        QCOMPARE(byServer, expected);
    }

    // Once its results are read, a large answer is let go of at once: its states leave the
    // thread object (they are freed on a worker, which hands the heap back to the system).
    // A small one waits for the thread's deletion. What the process then holds is a figure of
    // the release build: the sanitizer's allocator keeps freed memory for itself.
    void disposalLetsGoOfLargeAnswer_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("large");
        QTest::newRow("small answer") << 2 << false;
        QTest::newRow("answer over a MiB") << 60000 << true;
    }
    void disposalLetsGoOfLargeAnswer() {
        QFETCH(int, items);
        QFETCH(bool, large);
        TIdStateRelay relay;
        // Ids run from 100000000 upward, one "100000000=1" item each; the requested id "1" has no
        // state in the script, so the answer holds exactly items states.
        for (int i = 0; i < items; ++i)
            relay.script().fExtraItems.append(QStringLiteral("%1=1").arg(100000000 + i));
        QVERIFY(relay.startListening());
        // A QPointer lets the test see the thread's later deletion without holding a dangling
        // pointer.
        QPointer<TCheckIDStateThread> thread =
            new TCheckIDStateThread(customServer(relay.port(), {"1"}), true);
        thread->start();
        QVERIFY(thread->wait(60000));
        QVERIFY(thread->fEnd.endedNormally());
        QCOMPARE(thread->fIdStates.size(), items);
        QCOMPARE(thread->fAnswerBytes >= TCheckIDStateThread::LargeAnswerBytes, large);
        TCheckIDStateThread::dispose(thread);
        // A large answer's states are gone as soon as dispose returns; a small one's remain until
        // the thread object is deleted.
        QCOMPARE(thread->fIdStates.isEmpty(), large);
        // Waits for the pool worker that frees a large answer, then delivers the deferred delete,
        // after which the thread must be gone.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(thread.isNull());
    }
};

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstCheckIdState)
#include "tst_checkidstate.moc"
