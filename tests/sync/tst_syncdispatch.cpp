// labels: unit
// The dispatcher: which message is handled in which state, certificate pinning, the sign-in
// result, the reconnect back-off, and records removed while they are connected.
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"

#include <QElapsedTimer>
#include "sync/client/syncprotocol.h"
#include "syncfixture.h"

#include <QtTest>

namespace {

enum State { Fresh, Checked, SignedIn };

// Handles one message with only these fields set.
void dispatch(TSyncFixture &f, qint32 code, const QString &stringParam = QString(), qint64 intParam = 0,
              const QString &stringParam2 = QString()) {
    TMyMessage m;
    m.fCode = code;
    m.fStringParam = stringParam;
    m.fStringParam2 = stringParam2;
    m.fIntParam = intParam;
    f.context->processor(*f.record, m);
}

void putInState(TSyncServerConnect &record, State state) {
    record.fSecureChecked = state != Fresh;
    record.fAuthorized = state == SignedIn;
    record.fDisconnectRequested = false;
}

// Takes every message the record queued for sending.
QList<qint32> sentCodes(TSyncServerConnect &record) {
    QList<qint32> codes;
    for (TMyMessage *m : record.tryTakeOutput()) {
        codes << m->fCode;
        delete m;
    }
    return codes;
}

// What the record queued for sending, as "100" or "510:<book ids>", and the queue emptied as
// the connection thread empties it when it sends.
QStringList sentRequests(TSyncServerConnect &record) {
    QStringList sent;
    for (TMyMessage *m : record.tryTakeOutput()) {
        if (m->fCode == SyncProtocol::ContentRequest)
            sent << QStringLiteral("510:") +
                        TCommonUtils::parseStringListUtf16(m->fData).join(QLatin1Char(','));
        else
            sent << QString::number(m->fCode);
        delete m;
    }
    return sent;
}

// Every book list costs at least a millisecond on top of its parse, so a burst of them is
// longer than a dispatch pass by construction, however fast the machine.
class TSlowListContext : public TSyncServerConnectContextOfViewer {
public:
    bool processGetABList(TSyncServerConnect &server, TMyMessage &message) override {
        QThread::msleep(1);
        return TSyncServerConnectContextOfViewer::processGetABList(server, message);
    }
};

} // namespace

class TestSyncDispatch : public QObject {
    Q_OBJECT

private slots:
    // Which messages end the link in which state. 45 and 50 are covered by their own tests.
    void endsOrKeepsLinkByCodeAndState_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ends");
        for (int code : {10, 20, 30, 40})
            for (int state : {Fresh, Checked, SignedIn})
                QTest::addRow("%d in state %d", code, state) << code << state << true;
        for (int code : {0, 100, 110, 150, 500, 999}) {
            QTest::addRow("%d before the check", code) << code << int(Fresh) << true;
            QTest::addRow("%d before the sign-in", code) << code << int(Checked) << true;
            QTest::addRow("%d signed in", code) << code << int(SignedIn) << false;
        }
        QTest::newRow("code -1 signed in") << -1 << int(SignedIn) << false;
    }
    void endsOrKeepsLinkByCodeAndState() {
        QFETCH(int, code);
        QFETCH(int, state);
        QFETCH(bool, ends);
        TSyncFixture f;
        putInState(*f.record, State(state));
        dispatch(f, code);
        QCOMPARE(f.record->fDisconnectRequested, ends);
    }

    void signInResultIsTakenOnlyAfterTheCheck_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("error");
        QTest::newRow("accepted") << int(Checked) << qint64(1) << true << 0;
        QTest::newRow("refused") << int(Checked) << qint64(0) << false << 20;
        QTest::newRow("any other value") << int(Checked) << qint64(2) << false << 20;
        QTest::newRow("before the check") << int(Fresh) << qint64(1) << false << 0;
    }
    void signInResultIsTakenOnlyAfterTheCheck() {
        QFETCH(int, state);
        QFETCH(qint64, result);
        QFETCH(bool, signedIn);
        QFETCH(int, error);
        TSyncFixture f;
        putInState(*f.record, State(state));
        dispatch(f, 50, QStringLiteral("sid-7"), result, QStringLiteral("second"));
        QCOMPARE(f.record->fAuthorized, signedIn);
        QCOMPARE(int(f.record->fLastError), error);
        QCOMPARE(f.record->fDisconnectRequested, !signedIn);
        QCOMPARE(f.record->fSid, signedIn ? QStringLiteral("sid-7") : QString());
        // Signed in: the book list is asked for at once.
        QCOMPARE(sentCodes(*f.record).contains(100), signedIn);
    }

    // The session id and the second text are held to the text bound, the access record to
    // its own: one beyond it ends the link as a broken exchange (retried), nothing of it kept.
    void signInResultIsBounded_data() {
        QTest::addColumn<int>("sidLength");
        QTest::addColumn<int>("secondLength");
        QTest::addColumn<int>("accessBytes");
        QTest::addColumn<bool>("signedIn");
        const int bound = SyncProtocol::MaxTextLength;
        QTest::newRow("all at the bound") << bound << bound << SyncProtocol::MaxAccessRecordBytes << true;
        QTest::newRow("session id beyond") << bound + 1 << 0 << 0 << false;
        QTest::newRow("second text beyond") << 0 << bound + 1 << 0 << false;
        QTest::newRow("access record beyond") << 0 << 0 << SyncProtocol::MaxAccessRecordBytes + 1 << false;
        QTest::newRow("session id of 10 M") << 10 * 1024 * 1024 << 0 << 0 << false;
    }
    void signInResultIsBounded() {
        QFETCH(int, sidLength);
        QFETCH(int, secondLength);
        QFETCH(int, accessBytes);
        QFETCH(bool, signedIn);
        TSyncFixture f;
        putInState(*f.record, Checked);
        TMyMessage m;
        m.fCode = 50;
        m.fIntParam = 1;
        m.fStringParam = QString(sidLength, QLatin1Char('s'));
        m.fStringParam2 = QString(secondLength, QLatin1Char('t'));
        const QByteArray element("<kvz_user_access_user/>");
        m.fData = accessBytes > 0 ? element + QByteArray(accessBytes - element.size(), ' ') : QByteArray();
        f.context->processor(*f.record, m);
        QCOMPARE(f.record->fAuthorized, signedIn);
        QCOMPARE(f.record->fDisconnectRequested, !signedIn);
        QCOMPARE(int(f.record->fLastError), signedIn ? 0 : int(SyncProtocol::ErrProtocol));
        QCOMPARE(f.record->fSid.size(), signedIn ? sidLength : 0);
        QCOMPARE(f.record->fAuthParam2.size(), signedIn ? secondLength : 0);
        if (!signedIn) {
            f.context->disconnectServerHandler(*f.record);
            QVERIFY(f.context->fReconnectTimer.isActive());
            QVERIFY(f.errors.isEmpty());
        }
    }

    // First use pins; an equal certificate passes; a changed one asks (Yes pins, No goes on
    // without pinning, Cancel ends without an error code); none at all is error 50.
    void pinsAndComparesServerCertificate_data() {
        QTest::addColumn<QByteArray>("pinned");
        QTest::addColumn<QByteArray>("presented");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<QByteArray>("pinnedAfter");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("error");
        const QByteArray a = TestCerts::makeSelfSigned(QStringLiteral("A")).certificatePem;
        const QByteArray b = TestCerts::makeSelfSigned(QStringLiteral("B")).certificatePem;
        QTest::newRow("first use") << QByteArray() << a << 0 << true << a << 0 << 0;
        QTest::newRow("equal") << a << a << 0 << true << a << 0 << 0;
        QTest::newRow("changed, Yes") << a << b << int(QMessageBox::Yes) << true << b << 1 << 0;
        QTest::newRow("changed, No") << a << b << int(QMessageBox::No) << true << a << 1 << 0;
        QTest::newRow("changed, Cancel") << a << b << int(QMessageBox::Cancel) << false << a << 1 << 0;
        QTest::newRow("no certificate") << a << QByteArray() << 0 << false << a << 0 << 50;
    }
    void pinsAndComparesServerCertificate() {
        QFETCH(QByteArray, pinned);
        QFETCH(QByteArray, presented);
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        QFETCH(QByteArray, pinnedAfter);
        QFETCH(int, questions);
        QFETCH(int, error);
        TSyncFixture f;
        f.certificateAnswer = answer;
        f.record->fPinnedCertificate = pinned;
        f.record->fServerCertificate = presented;
        f.record->fLogin = QStringLiteral("operator");
        f.record->setPassword(QStringLiteral("secret"));
        dispatch(f, 45);
        QCOMPARE(f.record->fSecureChecked, goesOn);
        QCOMPARE(f.record->fDisconnectRequested, !goesOn);
        QCOMPARE(f.record->fPinnedCertificate, pinnedAfter);
        QCOMPARE(f.certificateQuestions, questions);
        QCOMPARE(int(f.record->fLastError), error);
        // Credentials go out only after the check passed.
        QList<TMyMessage *> sent = f.record->tryTakeOutput();
        QCOMPARE(sent.size(), goesOn ? 1 : 0);
        if (goesOn) {
            QCOMPARE(sent.first()->fCode, 50);
            QCOMPARE(sent.first()->fStringParam, QStringLiteral("operator"));
            QCOMPARE(sent.first()->fStringParam2, QStringLiteral("secret"));
        }
        qDeleteAll(sent);
    }

    // 1000 ms for four failures, 30000 ms for the next five, then 600000 ms; a sign-in that
    // fails soon after counts on, only a session that stayed up starts again from the
    // shortest wait; a sign-out stops it.
    void backsOffAfterFailures() {
        TSyncFixture f;
        QList<int> intervals;
        for (int i = 0; i < 11; ++i) {
            f.record->fLastError = 80;
            f.context->disconnectServerHandler(*f.record);
            QVERIFY(f.context->fReconnectTimer.isActive());
            intervals << f.context->fReconnectTimer.interval();
            f.context->fReconnectTimer.stop();
        }
        QCOMPARE(intervals, (QList<int>{1000, 1000, 1000, 1000, 30000, 30000, 30000, 30000, 30000, 600000, 600000}));

        putInState(*f.record, Checked);
        dispatch(f, 50, QStringLiteral("sid"), 1);
        QVERIFY(f.record->fAuthorized);
        f.record->fLastError = 80;
        f.context->disconnectServerHandler(*f.record);
        QCOMPARE(f.context->fReconnectTimer.interval(), 600000);

        f.context->fHealthySessionMs = 50;
        putInState(*f.record, Checked);
        dispatch(f, 50, QStringLiteral("sid"), 1);
        QTest::qWait(100);
        f.record->fLastError = 70;
        f.context->disconnectServerHandler(*f.record);
        QCOMPARE(f.context->fReconnectTimer.interval(), 1000);

        f.context->stopReConnection();
        f.record->fLastError = 80;
        f.context->disconnectServerHandler(*f.record);
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }

    void showsRefusalAndMissingCertificateOnceWithoutRetry_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << 20 << QStringLiteral("Invalid username or password.");
        QTest::newRow("no certificate") << 50 << QStringLiteral("Public key error.");
        QTest::newRow("ended on request") << 0 << QString();
    }
    void showsRefusalAndMissingCertificateOnceWithoutRetry() {
        QFETCH(int, error);
        QFETCH(QString, text);
        TSyncFixture f;
        int callbacks = 0;
        f.context->fStateCallback = [&](TSyncServerConnect &) { ++callbacks; };
        f.record->fLastError = error;
        f.context->disconnectServerHandler(*f.record);
        QCOMPARE(f.errors, text.isEmpty() ? QStringList() : QStringList{text});
        QCOMPARE(callbacks, 1);
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }

    // A burst of received messages is handed out over several passes, each short, and the end
    // of the link is handled once, after the last of them.
    void burstIsSpreadOverPassesAndEndComesLast() {
        TSyncFixture f(new TSlowListContext);
        putInState(*f.record, SignedIn);
        int ends = 0;
        f.context->fStateCallback = [&](TSyncServerConnect &) { ++ends; };
        // Book lists read on the GUI thread: 3000 of them take at least 3 s, a pass at most
        // its budget and one list more.
        const QByteArray list = TStandInSyncServer().bookListXml({}, false);
        for (int i = 0; i < 3000; ++i) {
            auto *books = new TMyMessage;
            books->fCode = 100;
            books->fData = list;
            QVERIFY(f.record->queueReceived(books));
        }
        f.record->fDisconnectNotice = true;
        QElapsedTimer pass;
        pass.start();
        f.context->processTimerHandler();
        QVERIFY2(pass.elapsed() < 1500, "one pass must stay short");
        int passes = 1;
        while (f.record->fDisconnectNotice && passes < 10000) {
            QCOMPARE(ends, 0);
            f.context->processTimerHandler();
            ++passes;
        }
        QVERIFY(passes > 1);
        QCOMPARE(ends, 1);
        TMyMessage *left = nullptr;
        QVERIFY(!f.record->read(left));
        QVERIFY(!f.record->fDisconnectRequested);
    }

    // Each distinct change notice is answered; a notice repeated while the answer to the
    // first still waits to be sent is covered by that answer, and asked again once it left.
    void repeatedNoticeIsCoveredByAnswerNotYetSent() {
        TSyncFixture f;
        putInState(*f.record, SignedIn);
        f.record->linkUp(); // as the connection thread marks it
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")}) {
            f.addSyncBook(id)->fOnline = true;
            auto *entity = new TMyABEntity;
            entity->fId = id;
            f.record->fABList.fAddressBooks.append(entity);
        }
        for (const QString &id : {"a", "b", "a", "A", "", "", "b"})
            dispatch(f, SyncProtocol::ChangeNotice, id);
        QCOMPARE(sentRequests(*f.record), (QStringList{"510:a", "510:b", "100", "510:a,b"}));
        for (const QString &id : {"a", ""})
            dispatch(f, SyncProtocol::ChangeNotice, id);
        QCOMPARE(sentRequests(*f.record), (QStringList{"510:a", "100", "510:a,b"}));
        QVERIFY(!f.record->fDisconnectRequested);
    }

    void reconnectUsesSelectedServerAndSessionPassword() {
        TSyncFixture f;
        QVERIFY(f.startServer());
        f.context->fSessionPassword = QStringLiteral("secret");
        f.context->fSelectedConnectId = f.record->fId.toUpper();
        f.context->processReConnectTimerHandler();
        QVERIFY(f.waitSignedIn());
        QCOMPARE(f.server.received(0).value(1).stringParam2, QStringLiteral("secret"));

        f.context->fSelectedConnectId = QStringLiteral("{no-such-server}");
        f.context->processReConnectTimerHandler();
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }

    void findsServersIgnoringCaseButMergesExactly() {
        TSyncServerConnectContext target;
        TSyncServerConnectContext source;
        auto *upper = new TSyncServerConnect;
        upper->fId = QStringLiteral("{ABC}");
        upper->fCaption = QStringLiteral("upper");
        source.appendServer(upper);
        auto *kept = new TSyncServerConnect;
        kept->fId = QStringLiteral("{abc}");
        target.appendServer(kept);
        QCOMPARE(target.getServerConnectById(QStringLiteral("{ABC}")), kept);
        target.assignServers(source);
        QCOMPARE(target.fServers.size(), 1);
        QCOMPARE(target.fServers.first()->fId, QStringLiteral("{ABC}"));
        QCOMPARE(target.fServers.first()->fCaption, QStringLiteral("upper"));
        TSyncServerConnectContext empty;
        target.assignServers(empty);
        QVERIFY(target.fServers.isEmpty());
    }

    // A connected record that leaves the list is disconnected and freed only once its
    // thread's end has been handled; its thread never sees a freed record.
    void removedConnectedRecordLivesUntilItsThreadEnded() {
        TSyncFixture f;
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        struct Tracked : TSyncServerConnect {
            bool *gone;
            explicit Tracked(bool *flag) : gone(flag) {}
            ~Tracked() override { *gone = true; }
        };
        bool gone = false;
        auto *second = new Tracked(&gone);
        second->fHost = QStringLiteral("127.0.0.1");
        second->fPort = f.server.serverPort();
        f.context->appendServer(second);
        QVERIFY(f.context->connectServer(second, QStringLiteral("operator"), QStringLiteral("secret")));
        QVERIFY(TSyncFixture::waitFor([&] { return second->fAuthorized; }, 20000));

        TSyncServerConnectContext onlyFirst;
        auto *copy = new TSyncServerConnect;
        copy->assign(*f.record);
        onlyFirst.appendServer(copy);
        f.context->assignServers(onlyFirst);
        QCOMPARE(f.context->fServers.size(), 1);
        QVERIFY(!gone); // still connected at that moment
        QVERIFY(TSyncFixture::waitFor([&] { return gone; }, 20000));
        QVERIFY(f.record->fAuthorized);
    }
};

QTEST_MAIN(TestSyncDispatch)
#include "tst_syncdispatch.moc"
