// labels: unit peer
// The sync link: the version exchange read from plain bytes, and the connection thread
// against the stand-in sync server with each of its ways to be broken.
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/universallog.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnectthread.h"
#include "syncfixture.h"

#include <QtTest>

namespace {

// This builds the XML of a message with the given code. Its data is a serialised version unless
// withData is false. The callers add the length frame separately.
QByteArray versionAnswer(qint32 code, qint32 version, bool withData = true) {
    return TStandInSyncServer::messageXml(code, QString(), QString(), 0,
                                          withData ? TStandInSyncServer::versionXml(version) : QByteArray());
}

} // namespace

class TestSyncConnection : public QObject {
    Q_OBJECT

private slots:
    void readsVersionAnswer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("answer");
        using A = TSyncServerConnectThread::Answer;
        const QByteArray good = versionAnswer(1, 69160);
        // framed prefixes a message with its length as a little-endian 64-bit integer, the framing
        // readVersionAnswer reads.
        auto framed = [](const QByteArray &m) { return TWireWriter(TByteOrder::LittleEndian).block64(m).data(); };
        // These two rows pin the version boundary: 69160 is accepted and 69159 is refused as too
        // old.
        QTest::newRow("69160 proceeds") << framed(good) << int(A::Accepted);
        QTest::newRow("69159 too old") << framed(versionAnswer(1, 69159)) << int(A::TooOld);
        // A message with another code, code 1 without version data, or bytes that are no message
        // at all give NotVersion. This is a different result from a broken frame.
        QTest::newRow("code 2") << framed(versionAnswer(2, 70250)) << int(A::NotVersion);
        QTest::newRow("code 1, no data") << framed(versionAnswer(1, 70250, false)) << int(A::NotVersion);
        QTest::newRow("not a message") << framed("garbage") << int(A::NotVersion);
        // A length of 0, a negative length, a length above 1 MiB, or a frame shorter than its
        // length gives Broken before any parsing.
        QTest::newRow("length 0") << TWireCodec::encodeInt64(0, TByteOrder::LittleEndian) << int(A::Broken);
        QTest::newRow("length 1 MiB + 1")
            << TWireCodec::encodeInt64(1048577, TByteOrder::LittleEndian) + QByteArray(1048577, 'x')
            << int(A::Broken);
        QTest::newRow("negative length") << TWireCodec::encodeInt64(-1, TByteOrder::LittleEndian) << int(A::Broken);
        QTest::newRow("cut short") << framed(good).left(40) << int(A::Broken);
        // The bounds themselves are read: 1 byte and exactly 1 MiB.
        QTest::newRow("length 1") << framed("x") << int(A::NotVersion);
        QByteArray padded = good;
        // The good answer padded with spaces to exactly 1048576 bytes still gives Accepted. So 1
        // MiB itself is within bounds, and the trailing blanks do not stop the parse.
        padded.append(QByteArray(1048576 - good.size(), ' '));
        QTest::newRow("length 1 MiB") << framed(padded) << int(A::Accepted);
    }
    void readsVersionAnswer() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, answer);
        TBufferWireSource source(bytes);
        TVersion version;
        QCOMPARE(int(TSyncServerConnectThread::readVersionAnswer(source, version)), answer);
    }

    void helloCarriesViewerVersionAsKind6() {
        const QByteArray hello = TSyncServerConnectThread::helloBytes();
        qint64 length = 0;
        QVERIFY(hello.size() > 8);
        // The first 8 bytes hold the little-endian length of the rest. The rest is a code-1
        // message whose data is a version of kind 6.
        length = TWireCodec::decodeInt64(hello.constData(), TByteOrder::LittleEndian);
        QCOMPARE(length, qint64(hello.size() - 8));
        TSyncReceived message;
        QVERIFY(TStandInSyncServer::parseMessage(hello.mid(8), message));
        QCOMPARE(message.code, 1);
        TVersion version;
        QVERIFY(version.tryUnSerialize(message.data));
        QCOMPARE(version.fKind, 6);
    }

    // What each broken server leaves in fLastError, and whether the viewer still signed in.
    void endsWithCodeOfFault_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("error");
        // Broken frames and a silent server end with error 80. A wrong or old version ends the
        // link with 0. In every row the viewer is left signed out.
        QTest::newRow("zero length") << int(TStandInSyncServer::FaultZeroLength) << 80;
        QTest::newRow("over length") << int(TStandInSyncServer::FaultOverLength) << 80;
        QTest::newRow("not a version") << int(TStandInSyncServer::FaultNotVersion) << 0;
        QTest::newRow("old version") << int(TStandInSyncServer::FaultOldVersion) << 0;
        QTest::newRow("silent") << int(TStandInSyncServer::FaultSilent) << 80;
        QTest::newRow("bad item length") << int(TStandInSyncServer::FaultBadItemLength) << 80;
    }
    void endsWithCodeOfFault() {
        QFETCH(int, fault);
        QFETCH(int, error);
        TSyncFixture f;
        f.server.setFault(TStandInSyncServer::Fault(fault));
        QVERIFY(f.startServer());
        if (fault == TStandInSyncServer::FaultSilent)
            f.record->fReadTimeout = 3000; // what ends the link
        f.context->stopReConnection(); // one attempt only
        QVERIFY(f.signIn());
        QVERIFY(f.waitEnded());
        QCOMPARE(int(f.record->fLastError), error);
        QVERIFY(!f.record->fAuthorized);
        QVERIFY(f.errors.isEmpty());
    }

    void cannotConnectGives70AndPort0MeansDefault() {
        TSyncFixture f;
        GlobalViewer::Log->setToMemory(true);
        f.record->fPort = 0;
        f.record->fHost = QStringLiteral("127.0.0.2"); // nothing listens there
        f.record->fConnectTimeout = 2000;
        f.context->stopReConnection();
        QVERIFY(f.signIn());
        QVERIFY(f.waitEnded());
        QCOMPARE(int(f.record->fLastError), 70);
        QVERIFY(GlobalViewer::Log->lines().join('\n').contains(QStringLiteral("Connecting...: 127.0.0.2:5655")));
        GlobalViewer::Log->setToMemory(false);
    }

    void connectWhileConnectedChangesNothing() {
        TSyncFixture f;
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        TMyMessage queued;
        queued.fCode = 999;
        // The queued message still reaches the server on the running link. The second
        // connectToServer is refused and keeps the login and password already in use.
        f.record->send(&queued);
        QVERIFY(!f.record->connectToServer(QStringLiteral("other"), QStringLiteral("other")));
        QCOMPARE(f.record->fLogin, QStringLiteral("operator"));
        QCOMPARE(f.record->password(), QStringLiteral("secret"));
        QVERIFY(f.serverGot(0, 999));
    }

    void queuesAreDiscardedByNextConnect() {
        TSyncServerConnect record;
        // A record that was never connected accepts send(nullptr). Its read returns false and sets
        // the out-pointer to null, even when the pointer held another value before.
        QVERIFY(!record.getConnected());
        record.send(nullptr);
        TMyMessage *out = reinterpret_cast<TMyMessage *>(1);
        QVERIFY(!record.read(out));
        QVERIFY(out == nullptr);

        TSyncFixture f;
        QVERIFY(f.startServer());
        TMyMessage stale;
        stale.fCode = 777;
        // A message queued before signIn is discarded by the connect. The server sees code 100 but
        // never 777.
        f.record->send(&stale);
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QVERIFY(f.serverGot(0, 100));
        for (const TSyncReceived &m : f.server.received(0))
            QVERIFY(m.code != 777);
    }

    // A disconnect asked for while the server has not answered yet ends the link at once,
    // with no error code and so no reconnect.
    void disconnectDuringVersionExchangeEndsCleanly() {
        TSyncFixture f;
        f.server.setFault(TStandInSyncServer::FaultSilent);
        QVERIFY(f.startServer());
        f.record->fReadTimeout = 60000;
        QVERIFY(f.signIn());
        QVERIFY(f.serverSessions(1));
        QTest::qWait(200);
        QElapsedTimer timer;
        timer.start();
        // The server never answers, and the 60 s read time-out would hold the thread. The
        // elapsed-time check shows that disconnectAsync ends the link without waiting for it.
        f.record->disconnectAsync();
        QVERIFY(f.waitEnded(60000));
        QVERIFY2(timer.elapsed() < 20000, "the thread must not wait for the read time-out");
        QCOMPARE(int(f.record->fLastError), 0);
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }
};

QTEST_MAIN(TestSyncConnection)
#include "tst_syncconnection.moc"
