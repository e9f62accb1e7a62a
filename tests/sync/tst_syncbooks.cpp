// labels: peer slow
// A viewer against the stand-in sync server: sign-in, the offer of new books, contents,
// change notices, edits that a second session sees, the bytes of every edit as the server
// received them, pinning across connections, and the server's fault switches.
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "syncfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

namespace {

// Counts the sign-ins the viewer took, where it takes them: a link that ends soon after
// (a flood filling the input queue) may end in the same dispatch pass, before a poll of
// fAuthorized could see it.
class TSignInCountingContext : public TSyncServerConnectContextOfViewer {
public:
    bool processAuthResult(TSyncServerConnect &server, TMyMessage &message) override {
        const bool signedIn = TSyncServerConnectContextOfViewer::processAuthResult(server, message);
        fSignIns += signedIn ? 1 : 0;
        return signedIn;
    }
    int fSignIns = 0;
};

// Counts the change notices the dispatcher handed on.
class TNoticeCountingContext : public TSyncServerConnectContextOfViewer {
public:
    bool processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) override {
        ++fNotices;
        return TSyncServerConnectContextOfViewer::processABChangedNotify(server, message);
    }
    int fNotices = 0;
};

int countOf(const QList<TSyncReceived> &messages, qint32 code) {
    int n = 0;
    for (const TSyncReceived &m : messages)
        n += m.code == code ? 1 : 0;
    return n;
}

QList<TSyncReceived> ofCode(const QList<TSyncReceived> &messages, qint32 code) {
    QList<TSyncReceived> result;
    for (const TSyncReceived &m : messages)
        if (m.code == code)
            result << m;
    return result;
}

QDomElement rootOfData(const QByteArray &data) {
    QDomDocument doc;
    doc.setContent(data);
    return doc.documentElement();
}

// A second viewer's session: the base context with a record, remembering what it got.
struct TSecondViewer : TSyncServerConnectContext {
    QStringList notices;
    QStringList captions; // of the connections in the last content
    bool processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) override {
        notices << message.fStringParam;
        if (!message.fStringParam.isEmpty())
            requestABList(server.fId, message.fStringParam);
        return true;
    }
    bool processSetABContent(TSyncServerConnect &, TMyMessage &message) override {
        TMyABList list;
        list.unSerialize(message.fData);
        captions.clear();
        for (TMyABEntity *book : qAsConst(list.fAddressBooks))
            for (TMyABConnectionEntity *c : qAsConst(book->fConnections))
                captions << c->fCaption;
        return true;
    }
};

} // namespace

class TestSyncBooks : public QObject {
    Q_OBJECT

private slots:
    void addsOfferedBooksAndTheirContent() {
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        QCOMPARE(f.offers, 1);
        QCOMPARE(f.offeredCounts, QList<int>{2});
        QCOMPARE(f.listShown, (QStringList{QStringLiteral("office"), QStringLiteral("lab")}));
        for (const QString &id : {QStringLiteral("office"), QStringLiteral("lab")}) {
            TAddressBook *book = f.manager.getAddressBookById(id);
            QVERIFY(book);
            QVERIFY(book->fActive && book->fEnableOnlineSync && book->fOnline);
            QCOMPARE(book->fServerConnectId, f.record->fId);
            QCOMPARE(book->fFileName, f.dir.filePath(QStringLiteral("address_books/ab_sync_%1.xml").arg(id)));
            QVERIFY(QFileInfo::exists(book->fFileName));
            QVERIFY(f.manager.getRootByAddressBookId(id));
        }
        // One content request per chosen book.
        const QList<TSyncReceived> requests = ofCode(f.server.received(0), 510);
        QStringList asked;
        for (const TSyncReceived &r : requests)
            asked << TStandInSyncServer::parseUtf16List(r.data);
        QVERIFY(asked.contains(QStringLiteral("office")) && asked.contains(QStringLiteral("lab")));
        // The options were saved with both books.
        QFile config(f.dir.filePath(QStringLiteral("config.xml")));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray saved = config.readAll();
        QVERIFY(saved.contains("ab_sync_office.xml") && saved.contains("ab_sync_lab.xml"));
        // The tree of the content.
        TConnection *files = f.manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office"));
        TGroup *servers = f.manager.getXmlGroupById(QStringLiteral("g-servers"), QStringLiteral("office"), false);
        QVERIFY(servers);
        QCOMPARE(files->fRuntimeParentId, servers->fRuntimeId);
        QVERIFY(f.treeRefreshes > 0);
    }

    void declinedBooksAreSkippedAndNotOfferedAgain_data() {
        QTest::addColumn<bool>("offerAnswer");
        QTest::addColumn<int>("listResult");
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("Skip in the question") << false << 0 << QStringList() << QStringList{"lab", "office"};
        QTest::newRow("Skip checked") << true << int(TSyncPrompts::SkipChecked) << QStringList{"lab"}
                                      << QStringList{"office"};
        QTest::newRow("Cancel") << true << int(TSyncPrompts::Cancel) << QStringList() << QStringList();
        QTest::newRow("Add, nothing checked") << true << int(TSyncPrompts::Add) << QStringList{"lab", "office"}
                                              << QStringList();
    }
    void declinedBooksAreSkippedAndNotOfferedAgain() {
        QFETCH(bool, offerAnswer);
        QFETCH(int, listResult);
        QFETCH(QStringList, unchecked);
        QFETCH(QStringList, skipped);
        TSyncFixture f;
        f.offerAnswer = offerAnswer;
        f.listResult = listResult;
        f.listUnchecked = unchecked;
        f.addOfficeAndLab();
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QVERIFY(TSyncFixture::waitFor([&] { return f.offers == 1; }, 20000));
        QTest::qWait(300);
        for (const QString &id : {QStringLiteral("lab"), QStringLiteral("office")}) {
            QCOMPARE(TConnectionManager::isInSkipList(id), skipped.contains(id));
            QVERIFY(!f.manager.getAddressBookById(id));
        }
        // The list changes: what is skipped is not offered again, the rest is.
        f.listShown.clear();
        f.server.push(0, 110);
        QVERIFY(f.serverGot(0, 100, 2));
        const bool askAgain = skipped.size() < 2;
        QVERIFY(TSyncFixture::waitFor([&] { return f.offers == (askAgain ? 2 : 1); }, 20000));
        QTest::qWait(300);
        QCOMPARE(f.offers, askAgain ? 2 : 1);
        // Each question names as many books as it offers.
        QCOMPARE(f.offeredCounts.first(), 2);
        if (askAgain)
            QCOMPARE(f.offeredCounts.last(), 2 - skipped.size());
        for (const QString &id : skipped)
            QVERIFY(!f.listShown.contains(id));
    }

    void listsCloseTogetherGiveOneOffer() {
        TSyncFixture f;
        // Long enough that the three lists below arrive within it even on a busy machine.
        f.context->fOfferDelayMs = 4000;
        f.addOfficeAndLab();
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        // One notice after the other's answer went out: two notices that wait together are
        // answered with one list.
        f.server.push(0, 110);
        QVERIFY(f.serverGot(0, 100, 2));
        f.server.push(0, 110);
        QVERIFY(f.serverGot(0, 100, 3));
        QVERIFY(TSyncFixture::waitFor([&] { return f.offers >= 1; }, 20000));
        QTest::qWait(f.context->fOfferDelayMs + 1000);
        QCOMPARE(f.offers, 1);
    }

    void hostileBookIdsNeverBecomePaths() {
        TSyncFixture f;
        f.server.setFault(TStandInSyncServer::FaultHostileBookIds);
        QVERIFY(f.signInWithBooks());
        QCOMPARE(f.listShown, (QStringList{QStringLiteral("office"), QStringLiteral("lab")}));
        QStringList files;
        QDirIterator it(f.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(f.dir.path()).relativeFilePath(it.next());
        files.sort();
        // (The built-in book's file is made by the first save that writes it.)
        files.removeAll(QStringLiteral("address_books/general_ab.xml"));
        QCOMPARE(files, (QStringList{QStringLiteral("address_books/ab_sync_lab.xml"),
                                     QStringLiteral("address_books/ab_sync_office.xml"),
                                     QStringLiteral("config.xml")}));
        QVERIFY(!f.record->fABList.getAddressBookById(QStringLiteral("../../evil")));
    }

    void changeNoticesAskForContentOfOwnBooksOnly() {
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        const int before = countOf(f.server.received(0), 510);
        f.server.push(0, 110, QStringLiteral("unknown-book"));
        f.server.push(0, 110, QStringLiteral("office"));
        QVERIFY(f.serverGot(0, 510, before + 1));
        QTest::qWait(500);
        const QList<TSyncReceived> requests = ofCode(f.server.received(0), 510);
        QCOMPARE(requests.size(), before + 1);
        QCOMPARE(TStandInSyncServer::parseUtf16List(requests.last().data), QStringList{QStringLiteral("office")});

        // A changed book's new content replaces the old one.
        f.server.addConnection(QStringLiteral("office"), QStringLiteral("c-new"), QStringLiteral("New host"));
        f.server.push(0, 110, QStringLiteral("office"));
        QVERIFY(TSyncFixture::waitFor(
            [&] { return f.manager.getXmlConnectionById(QStringLiteral("c-new"), QStringLiteral("office")); },
            20000));
    }

    // A server that repeats a notice in a flood gets about one answer per turn of the link,
    // not one per notice, and still at least one.
    void floodOfRepeatedNoticesIsAnsweredOncePerTurn_data() {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<int>("answerCode");
        QTest::newRow("the list changed") << QString() << 100;
        QTest::newRow("a book changed") << QStringLiteral("office") << 510;
    }
    void floodOfRepeatedNoticesIsAnsweredOncePerTurn() {
        QFETCH(QString, bookId);
        QFETCH(int, answerCode);
        auto *context = new TNoticeCountingContext;
        TSyncFixture f(context);
        QVERIFY(f.signInWithBooks());
        const int before = countOf(f.server.received(0), answerCode);
        constexpr int Notices = 2000;
        for (int i = 0; i < Notices; ++i)
            f.server.push(0, 110, bookId);
        QVERIFY(TSyncFixture::waitFor([&] { return context->fNotices >= Notices; }, 60000));
        QVERIFY(f.serverGot(0, answerCode, before + 1));
        // What the last pass queued goes out in the link's next turns.
        QTest::qWait(1000);
        const int answers = countOf(f.server.received(0), answerCode) - before;
        QVERIFY2(answers <= Notices / 20,
                 qPrintable(QStringLiteral("%1 answers to %2 notices").arg(answers).arg(Notices)));
    }

    // A server that answers a content request with the book but without its lists has sent
    // no content: the book keeps what it holds.
    void contentReplyWithoutListsKeepsTheBook() {
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        const int requests = countOf(f.server.received(0), 510);
        f.server.setBookQuirk(TStandInSyncServer::ContentWithoutLists);
        f.server.push(0, 110, QStringLiteral("office"));
        QVERIFY(f.serverGot(0, 510, requests + 1));
        // A later content in the same stream shows that the one before it was handled.
        f.server.setBookQuirk(TStandInSyncServer::BooksAsStored);
        f.server.addConnection(QStringLiteral("lab"), QStringLiteral("c-marker"), QStringLiteral("Marker"));
        f.server.push(0, 110, QStringLiteral("lab"));
        QVERIFY(TSyncFixture::waitFor(
            [&] { return f.manager.getXmlConnectionById(QStringLiteral("c-marker"), QStringLiteral("lab")); }, 20000));
        QVERIFY(f.manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office")));
        QVERIFY(f.manager.getXmlConnectionById(QStringLiteral("c-print"), QStringLiteral("office")));
        QVERIFY(f.manager.getXmlGroupById(QStringLiteral("g-servers"), QStringLiteral("office"), false));
    }

    // An edit in one viewer reaches the other: the server applies it and tells the other
    // session, which then asks for the book and finds the change.
    void editReachesSecondSession() {
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        TSecondViewer second;
        auto *other = new TSyncServerConnect;
        other->fHost = QStringLiteral("127.0.0.1");
        other->fPort = f.server.serverPort();
        second.appendServer(other);
        second.startProcessing();
        QVERIFY(other->connectToServer(QStringLiteral("operator"), QStringLiteral("secret")));
        QVERIFY(TSyncFixture::waitFor([&] { return other->fAuthorized; }, 20000));
        QVERIFY(f.serverState(1, QStringLiteral("SignedIn")));

        auto *added = new TConnection;
        added->fCaption = QStringLiteral("Added in A");
        added->fPeerHost = QStringLiteral("10.1.2.3");
        added->fAbId = QStringLiteral("office");
        added->fRuntimeParentId = QStringLiteral("office");
        QVERIFY(f.manager.addConnection(*added));
        const int requestsBefore = countOf(f.server.received(0), 510);
        QVERIFY(f.manager.postAddEditConnection(QStringLiteral("office"), *added));

        QVERIFY(TSyncFixture::waitFor([&] { return second.captions.contains(QStringLiteral("Added in A")); }, 20000));
        QCOMPARE(second.notices, QStringList{QStringLiteral("office")});
        // The 530 as the server received it.
        const TSyncReceived edit = ofCode(f.server.received(0), 530).value(0);
        const QDomElement root = rootOfData(edit.data);
        QCOMPARE(root.tagName(), QStringLiteral("ab_entity"));
        QCOMPARE(root.attribute(QStringLiteral("id")), QStringLiteral("office"));
        const QDomElement entity =
            root.firstChildElement(QStringLiteral("kvz_ab_connections")).firstChildElement(QStringLiteral("kvz_ab_connection"));
        QCOMPARE(entity.attribute(QStringLiteral("id")), added->fInternalId);
        QCOMPARE(entity.firstChildElement(QStringLiteral("caption")).text(), QStringLiteral("Added in A"));
        QCOMPARE(entity.firstChildElement(QStringLiteral("peer_host")).text(), QStringLiteral("10.1.2.3"));
        QVERIFY(!root.firstChildElement(QStringLiteral("kvz_ab_groups")).isNull());
        // The first session is not told about its own edit, so it asks for nothing.
        QTest::qWait(1000);
        QCOMPARE(countOf(f.server.received(0), 510), requestsBefore);
    }

    // Moves and copies between books send what the server needs, byte for byte as it read them.
    void dropsPostTheirEdits_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<int>("code");
        QTest::newRow("move between books of the server") << "office" << "lab" << false << 560;
        QTest::newRow("move to a local book") << "office" << "general" << false << 540;
        QTest::newRow("copy from a local book") << "general" << "lab" << true << 530;
        QTest::newRow("copy between books of the server") << "office" << "lab" << true << 530;
    }
    void dropsPostTheirEdits() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, copy);
        QFETCH(int, code);
        TSyncFixture f;
        QVERIFY(f.signInWithBooks());
        const QString general = TAddressBook::GeneralAddressBookId;
        const QString source = from == QLatin1String("general") ? general : from;
        const QString target = to == QLatin1String("general") ? general : to;
        TConnection *moved = nullptr;
        if (source == general) {
            moved = new TConnection;
            moved->fCaption = QStringLiteral("Local host");
            moved->fAbId = general;
            moved->fRuntimeParentId = general;
            f.manager.addConnection(*moved);
        } else {
            moved = f.manager.getXmlConnectionById(QStringLiteral("c-files"), source);
        }
        QVERIFY(moved);
        const QString movedId = moved->fInternalId;
        TAbFragment drop;
        f.dragAndDrop({moved}, drop);
        const int before = countOf(f.server.received(0), code);
        QVERIFY(copy ? f.manager.copyObjectsEx(drop, target) : f.manager.moveObjectsEx(drop, target));
        QVERIFY(f.serverGot(0, code, before + 1));
        const TSyncReceived edit = ofCode(f.server.received(0), code).last();
        if (code == 560) {
            const QDomElement root = rootOfData(edit.data);
            QCOMPARE(root.tagName(), QStringLiteral("kvz_ab_operation_info"));
            QCOMPARE(root.firstChildElement(QStringLiteral("source_address_book_id")).text(), source);
            QCOMPARE(root.firstChildElement(QStringLiteral("dest_address_book_id")).text(), target);
            QCOMPARE(root.firstChildElement(QStringLiteral("dest_group_id")).text(), QString());
            QCOMPARE(TStandInSyncServer::parseUtf16List(
                         QByteArray::fromBase64(root.firstChildElement(QStringLiteral("data_1")).text().toLatin1())),
                     QStringList{movedId});
            QVERIFY(TSyncFixture::waitFor(
                [&] {
                    for (const TSyncEntity &c : f.server.book(target).connections)
                        if (c.id == movedId)
                            return true;
                    return false;
                },
                20000));
        } else if (code == 540) {
            QCOMPARE(edit.stringParam, source);
            QCOMPARE(TStandInSyncServer::parseUtf16List(edit.data), QStringList{movedId});
        } else {
            const QDomElement root = rootOfData(edit.data);
            QCOMPARE(root.attribute(QStringLiteral("id")), target);
            const QDomElement entity = root.firstChildElement(QStringLiteral("kvz_ab_connections"))
                                           .firstChildElement(QStringLiteral("kvz_ab_connection"));
            QVERIFY(!entity.isNull());
            QVERIFY(entity.attribute(QStringLiteral("id")) != movedId); // a copy has ids of its own
        }
    }

    // Certificate A pinned on first use; B next time: No goes on without pinning and asks again,
    // Cancel ends the link without an error code, so no reconnect follows.
    void changedCertificateIsAskedAboutEachTime() {
        TSyncFixture f;
        const TestCert a = TestCerts::makeSelfSigned(QStringLiteral("A"));
        const TestCert b = TestCerts::makeSelfSigned(QStringLiteral("B"));
        f.server.setCertificate(a);
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QCOMPARE(f.record->fPinnedCertificate, a.certificatePem);

        for (int answer : {int(QMessageBox::No), int(QMessageBox::No), int(QMessageBox::Cancel)}) {
            f.record->disconnectAsync();
            QVERIFY(f.waitEnded());
            f.server.setCertificate(b);
            f.certificateAnswer = answer;
            const int asked = f.certificateQuestions;
            QVERIFY(f.signIn());
            if (answer == QMessageBox::No) {
                QVERIFY(f.waitSignedIn());
            } else {
                QVERIFY(f.waitEnded());
                QCOMPARE(int(f.record->fLastError), 0);
                QVERIFY(!f.context->fReconnectTimer.isActive());
            }
            QCOMPARE(f.certificateQuestions, asked + 1);
            QCOMPARE(f.record->fPinnedCertificate, a.certificatePem);
            // The question names the server and has both keys to compare.
            QCOMPARE(f.lastCertificateQuestion.caption, QStringLiteral("stand-in"));
            QCOMPARE(f.lastCertificateQuestion.address,
                     QStringLiteral("127.0.0.1:%1").arg(f.server.serverPort()));
            QCOMPARE(f.lastCertificateQuestion.pinned, a.certificatePem);
            QCOMPARE(f.lastCertificateQuestion.presented, b.certificatePem);
        }
        f.certificateAnswer = QMessageBox::Yes;
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QCOMPARE(f.record->fPinnedCertificate, b.certificatePem);
    }

    void refusedSignInIsShownEvenWhenServerSaysByeAtOnce_data() {
        QTest::addColumn<bool>("bye");
        QTest::newRow("wrong password") << false;
        QTest::newRow("refusal then BYE") << true;
    }
    void refusedSignInIsShownEvenWhenServerSaysByeAtOnce() {
        QFETCH(bool, bye);
        TSyncFixture f;
        if (bye)
            f.server.setFault(TStandInSyncServer::FaultRefuseThenBye);
        QVERIFY(f.startServer());
        QVERIFY(f.signIn(bye ? QStringLiteral("secret") : QStringLiteral("wrong")));
        QVERIFY(f.waitEnded());
        QCOMPARE(int(f.record->fLastError), 20);
        QCOMPARE(f.errors, QStringList{QStringLiteral("Invalid username or password.")});
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }

    void serverEndsSessionWithoutReconnect_data() {
        QTest::addColumn<int>("code");
        for (int code : {10, 20, 30, 40})
            QTest::addRow("%d", code) << code;
        QTest::newRow("BYE") << 0;
    }
    void serverEndsSessionWithoutReconnect() {
        QFETCH(int, code);
        TSyncFixture f;
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        f.server.push(0, 150); // an access check while signed in changes nothing
        if (code)
            f.server.push(0, code);
        else
            f.server.pushBye(0);
        QVERIFY(f.waitEnded());
        QCOMPARE(int(f.record->fLastError), 0);
        QVERIFY(f.errors.isEmpty());
        QVERIFY(!f.context->fReconnectTimer.isActive());
    }

    // A server that floods notices neither freezes the window nor brings the viewer down: it
    // keeps dispatching (or ends that link), and signs in again afterwards.
    void floodingServerIsSurvived() {
        auto *context = new TSignInCountingContext;
        TSyncFixture f(context);
        f.server.setFault(TStandInSyncServer::FaultFlood);
        f.server.setFloodCount(60000);
        // A flood that fills the queue leaves it full for the dispatcher to hand out first:
        // 2,000 is handed out in seconds, the program's 50,000 in minutes on a loaded machine.
        f.record->fMaxQueuedMessages = 2000;
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(TSyncFixture::waitFor([&] { return context->fSignIns == 1; }, 60000));
        qint64 longestGap = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGap = qMax(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(20);
        QVERIFY(TSyncFixture::waitFor(
            [&] { return f.server.sessionState(0) == QLatin1String("Ended") || f.server.received(0).size() > 0; },
            20000));
        QTest::qWait(4000);
        tick.stop();
        QVERIFY2(longestGap < 2000, qPrintable(QStringLiteral("GUI stalled %1 ms").arg(longestGap)));
        f.context->stopReConnection();
        f.record->disconnectAsync();
        // What the flood left queued is handed out first, a budget per dispatch pass.
        QVERIFY(f.waitEnded(120000));
        f.server.setFault(TStandInSyncServer::FaultNone);
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn(60000));
    }
};

QTEST_MAIN(TestSyncBooks)
#include "tst_syncbooks.moc"
