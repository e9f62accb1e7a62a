// labels: peer
// The life of a link to the stand-in sync server as the user's edits see it: what was posted
// before a sign-out or the exit still goes out, nothing is taken once the link cannot send
// it, a book counts as connected only while its link runs, and what the link pins or the
// user edits about the server reaches the options file without waiting for the exit.
#include "app/options/opts.h"
#include "connections/records/connection.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/workerthreads.h"
#include "syncfixture.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

int countOf(const QList<TSyncReceived> &messages, qint32 code) {
    int n = 0;
    for (const TSyncReceived &m : messages)
        n += m.code == code ? 1 : 0;
    return n;
}

// A new connection at the top of the book, in the store.
TConnection *addToBook(TSyncFixture &f, const QString &bookId, const QString &caption) {
    auto *c = new TConnection;
    c->fCaption = caption;
    c->fAbId = bookId;
    c->fRuntimeParentId = bookId;
    return f.manager.addConnection(*c) ? c : nullptr;
}

// The record as the options' next regular pass writes it: nothing when the options were
// not marked changed, else the file written and read back.
struct TSavedServer {
    bool written = false;
    QString caption;
    QString sid;
    QByteArray pinned;
};

TSavedServer regularPass(TSyncFixture &f) {
    TSavedServer saved;
    {
        QMutexLocker locker(f.options->fMutex);
        if (!f.options->fModified)
            return saved;
        saved.written = f.options->save(true);
    }
    TOpts file(f.options->fFileName);
    file.load();
    if (TSyncServerConnect *server = file.fServerConnectContext.getServerConnectById(f.record->fId)) {
        saved.caption = server->fCaption;
        saved.sid = server->fSid;
        saved.pinned = server->fPinnedCertificate;
    }
    return saved;
}

} // namespace

class TestSyncLink : public QObject {
    Q_OBJECT

private slots:
    // An edit posted shortly before the link is stopped (sign-out, or the exit stopping every
    // worker) reaches the server; a post made once the stop was asked for is refused.
    void editPostedJustBeforeStopReachesServer_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("exit");
        for (int delay : {0, 20, 150, 400})
            QTest::addRow("sign-out after %d ms", delay) << delay << false;
        QTest::newRow("exit at once") << 0 << true;
    }
    void editPostedJustBeforeStopReachesServer() {
        QFETCH(int, delay);
        QFETCH(bool, exit);
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        TConnection *added = addToBook(f, QStringLiteral("office"), QStringLiteral("Added last"));
        QVERIFY(added);
        QVERIFY(f.manager.postAddEditConnection(QStringLiteral("office"), *added));
        QTest::qWait(delay);
        if (exit) {
            QCOMPARE(TWorkerThreads::stopAll(5000), 0);
        } else {
            f.record->disconnectAsync();
            QVERIFY(!f.manager.postAddEditConnection(QStringLiteral("office"), *added));
            QVERIFY(!f.manager.isBookConnected(QStringLiteral("office")));
        }
        QVERIFY(f.waitEnded());
        QVERIFY(f.serverGot(0, 530));
        QCOMPARE(f.server.book(QStringLiteral("office")).connections.last().caption(), QStringLiteral("Added last"));
    }

    // A server that takes its time over its turns does not hold the stop up: what was not
    // written by the flush deadline is dropped.
    void stopWaitsForUnsentEditsOnlyBriefly() {
        TSyncFixture f;
        f.record->fReadTimeout = 60000;
        f.record->fFlushTimeout = 200;
        QVERIFY(f.signInWithBooks());
        f.server.setTurnDelay(30000);
        QTest::qWait(500); // the server now holds its turn
        TConnection *added = addToBook(f, QStringLiteral("office"), QStringLiteral("Slow"));
        QVERIFY(f.manager.postAddEditConnection(QStringLiteral("office"), *added));
        QElapsedTimer stop;
        stop.start();
        f.record->disconnectAsync();
        QVERIFY(f.waitEnded());
        QVERIFY2(stop.elapsed() < 10000, qPrintable(QStringLiteral("stop took %1 ms").arg(stop.elapsed())));
        f.server.setTurnDelay(0);
    }

    // The pin of the first sign-in and its session id, servers edited in the server manager
    // and a "Yes" to a changed certificate are each written by the options' next regular
    // pass. OK in a manager opened before the pin was made keeps the pin.
    void pinsAndServerEditsReachTheRegularSave() {
        TSyncFixture f;
        QVERIFY(f.startServer());
        TSyncServerConnectContext managerCopy; // what the server manager works on, opened now
        managerCopy.assignServers(*f.context);
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        const QByteArray firstPin = f.record->fPinnedCertificate;
        QVERIFY(!firstPin.isEmpty());
        TSavedServer saved = regularPass(f);
        QVERIFY(saved.written);
        QCOMPARE(saved.pinned, firstPin);
        QCOMPARE(saved.sid, QStringLiteral("sid-0"));

        managerCopy.fServers.first()->fCaption = QStringLiteral("renamed in the manager");
        f.context->mergeServerEdits(managerCopy);
        QCOMPARE(f.record->fPinnedCertificate, firstPin);
        QCOMPARE(f.record->fSid, QStringLiteral("sid-0"));
        saved = regularPass(f);
        QVERIFY(saved.written);
        QCOMPARE(saved.caption, QStringLiteral("renamed in the manager"));
        QCOMPARE(saved.pinned, firstPin);

        f.record->disconnectAsync();
        QVERIFY(f.waitEnded());
        f.server.setCertificate(TestCerts::makeSelfSigned(QStringLiteral("replaced")));
        f.certificateAnswer = QMessageBox::Yes;
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QCOMPARE(f.certificateQuestions, 1);
        QVERIFY(f.record->fPinnedCertificate != firstPin);
        saved = regularPass(f);
        QVERIFY(saved.written);
        QCOMPARE(saved.pinned, f.record->fPinnedCertificate);
    }

    // The link ended (the server said BYE) and the dispatcher has not yet handled it: the
    // sign-in flag is still up, but the book is no longer connected and nothing is taken.
    void linkThatEndedIsNoLongerConnected() {
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        QVERIFY(f.manager.isBookConnected(QStringLiteral("office")));
        f.context->fProcessTimer.stop();
        f.server.pushBye(0);
        QVERIFY(TSyncFixture::waitFor([&] { return !f.record->getConnected(); }, 20000));
        QVERIFY(f.record->fAuthorized);

        QVERIFY(!f.manager.isBookConnected(QStringLiteral("office")));
        TMyMessage message;
        message.fCode = 540;
        QVERIFY(!f.manager.syncSendMessage(QStringLiteral("office"), message));
        QVERIFY(!f.manager.postDeleteEntities(QStringLiteral("office"), {QStringLiteral("c-files")}, {}));
        TConnection *files = f.manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office"));
        QVERIFY(files);
        QVERIFY(!f.manager.postAddEditConnection(QStringLiteral("office"), *files));
        QCOMPARE(countOf(f.server.received(0), 540) + countOf(f.server.received(0), 530), 0);
    }
};

QTEST_MAIN(TestSyncLink)
#include "tst_synclink.moc"
