// labels: unit
// The numbers the viewer and the stand-in sync server both need are written twice, once on
// each side; this pins them to each other.
#include "sync/client/syncprotocol.h"
#include "syncserver.h"

#include <QtTest>

class TestSyncConstants : public QObject {
    Q_OBJECT

private slots:
    // Casting both sides to qint32 lets QCOMPARE compare codes from two different enum types by
    // value. The first pair that differs fails the test and names both expressions.
    void viewerAndStandInAgree() {
        QCOMPARE(qint32(SyncProtocol::Hello), qint32(StandInSync::Hello));
        QCOMPARE(qint32(SyncProtocol::EndSession10), qint32(StandInSync::End10));
        QCOMPARE(qint32(SyncProtocol::EndSession20), qint32(StandInSync::End20));
        QCOMPARE(qint32(SyncProtocol::EndSession30), qint32(StandInSync::End30));
        QCOMPARE(qint32(SyncProtocol::EndSession40), qint32(StandInSync::End40));
        QCOMPARE(qint32(SyncProtocol::CertificateCheck), qint32(StandInSync::CertificateCheck));
        QCOMPARE(qint32(SyncProtocol::SignIn), qint32(StandInSync::SignIn));
        QCOMPARE(qint32(SyncProtocol::BookList), qint32(StandInSync::BookList));
        QCOMPARE(qint32(SyncProtocol::ChangeNotice), qint32(StandInSync::ChangeNotice));
        QCOMPARE(qint32(SyncProtocol::AccessCheck), qint32(StandInSync::AccessCheck));
        QCOMPARE(qint32(SyncProtocol::BookContent), qint32(StandInSync::BookContent));
        QCOMPARE(qint32(SyncProtocol::ContentRequest), qint32(StandInSync::ContentRequest));
        QCOMPARE(qint32(SyncProtocol::AddEditEntities), qint32(StandInSync::AddEdit));
        QCOMPARE(qint32(SyncProtocol::DeleteConnections), qint32(StandInSync::DeleteConnections));
        QCOMPARE(qint32(SyncProtocol::DeleteGroups), qint32(StandInSync::DeleteGroups));
        QCOMPARE(qint32(SyncProtocol::MoveEntities), qint32(StandInSync::Move));
        // The version bounds, port and viewer kind are compared as they are, with no cast.
        QCOMPARE(SyncProtocol::MinServerVersion, StandInSync::OldestVersionViewersTake);
        QCOMPARE(SyncProtocol::MaxVersionAnswer, StandInSync::MaxHello);
        QCOMPARE(SyncProtocol::DefaultPort, StandInSync::DefaultPort);
        QCOMPARE(SyncProtocol::ViewerKind, StandInSync::ViewerKind);
    }

    // Each row pairs an id with whether it may become part of a file name. The last two rows fix
    // the length bound: 128 characters is accepted and 129 is refused.
    void bookIdsThatMayNameAFile_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("uuid") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << true;
        QTest::newRow("plain") << "Office_2-b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent folder") << "../evil" << false;
        QTest::newRow("dots") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("drive") << "c:" << false;
        QTest::newRow("space") << "a b" << false;
        // The last character here is written as two UTF-8 bytes, so the id is refused for holding
        // a character outside ASCII.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("caf\xc3\xa9") << false;
        QTest::newRow("129 characters") << QString(129, QLatin1Char('a')) << false;
        QTest::newRow("128 characters") << QString(128, QLatin1Char('a')) << true;
    }
    // Checks that the file name follows the verdict. For the "plain" row, a safe id gives
    // "/cfg/address_books/ab_sync_Office_2-b.xml". For "../evil", a refused id gives an empty
    // QString instead of a path.
    void bookIdsThatMayNameAFile() {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(SyncProtocol::isSafeBookId(id), safe);
        const QString file = SyncProtocol::syncBookFileName(QStringLiteral("/cfg"), id);
        QCOMPARE(file, safe ? QStringLiteral("/cfg/address_books/ab_sync_%1.xml").arg(id) : QString());
    }
};

// Runs the test under a QCoreApplication, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestSyncConstants)
#include "tst_syncconstants.moc"
