// labels: unit
// The background book save: documents streamed a slice at a time give the bytes of a save in
// one go, edits made between slices or during a write are not lost, writes land in order, a
// reload drops a document begun before it, and a failed write leaves the book to be saved
// again.
#include "connections/manager/booksaver.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalviewer.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The built-in book (read when used: static texts of the product are not set up yet here).
QString bookId() {
    return TAddressBook::GeneralAddressBookId;
}

// A store with the built-in book in a temporary folder, filled with folders and connections.
struct TStore {
    QTemporaryDir dir;
    TConnectionManager manager;
    QList<TConnection *> connections;
    QList<TGroup *> groups;

    explicit TStore(int folders = 20, int perFolder = 10) {
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        TAddressBookList none;
        manager.setAddressBookList(none);
        manager.fillRoots();
        QDir().mkpath(QFileInfo(file()).path());
        for (int f = 0; f < folders; ++f) {
            auto *g = new TGroup;
            g->fAbId = bookId();
            g->fRuntimeParentId = bookId();
            g->fCaption = QStringLiteral("Folder %1 <&>").arg(f);
            manager.addGroup(*g);
            groups << g;
            for (int i = 0; i < perFolder; ++i) {
                auto *c = new TConnection;
                c->fAbId = bookId();
                c->fRuntimeParentId = g->fRuntimeId;
                c->fParentGroupId = g->fInternalId;
                c->fCaption = QStringLiteral("Host %1-%2").arg(f).arg(i);
                c->fPeerHost = QStringLiteral("h%1-%2.example").arg(f).arg(i);
                c->fComment = QStringLiteral("]]> and \"quotes\"");
                manager.addConnection(*c);
                connections << c;
            }
        }
    }
    ~TStore() { GlobalViewer::ConfigPath.clear(); }

    QString file() const { return TConnectionManager::generalAddressBookFileName(); }
    QByteArray oneGo() {
        return TConnectionManager::addressBookBytes(bookId(), manager.connections(), manager.groups());
    }
    QByteArray onDisk() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Streams the book with a budget of 0 ms: one item per step.
QByteArray streamItemByItem(TConnectionManager &manager, const std::function<void(int step)> &between = {}) {
    TConnectionManager::TBookStream stream(manager, bookId());
    int step = 0;
    while (!stream.writeSome(0)) {
        if (between)
            between(step);
        ++step;
    }
    return stream.pieces().join();
}

} // namespace

class TestBookSaver : public QObject {
    Q_OBJECT
private slots:
    void streamedDocumentIsTheOneGoDocument_data();
    void streamedDocumentIsTheOneGoDocument();
    void itemDeletedBetweenSlicesIsLeftOutAndBookStaysChanged();
    void saverWritesChangedBooksOnly();
    void laterSaveWinsOverEarlierOne();
    void changeDuringTheWriteKeepsTheBookMarked();
    void reloadDuringTheStreamDropsTheDocument();
    void writeQueuedBeforeAReloadIsDroppedWithoutAFailure();
    void failedWriteKeepsTheBookMarked();
    void unreadableBookIsNeverWrittenAndSaysWhy();
};

void TestBookSaver::streamedDocumentIsTheOneGoDocument_data() {
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("perFolder");
    QTest::newRow("empty book") << 0 << 0;
    QTest::newRow("folders only") << 3 << 0;
    QTest::newRow("folders and connections") << 20 << 10;
}

void TestBookSaver::streamedDocumentIsTheOneGoDocument() {
    QFETCH(int, folders);
    QFETCH(int, perFolder);
    TStore store(folders, perFolder);
    const QByteArray expected = store.oneGo();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(streamItemByItem(store.manager), expected);
    // And in one step.
    TConnectionManager::TBookStream whole(store.manager, bookId());
    QVERIFY(whole.writeSome(std::numeric_limits<int>::max()));
    QCOMPARE(whole.pieces().join(), expected);
}

void TestBookSaver::itemDeletedBetweenSlicesIsLeftOutAndBookStaysChanged() {
    TStore store(4, 5);
    QList<TConnectionManager::TBookFile> books;
    QVERIFY(store.manager.changedBooks(books, true));
    store.manager.markBookSaved(books.first()); // as after a good write
    QVERIFY(!store.manager.isBookChanged(bookId()));
    TConnection *doomed = store.connections.last();
    const QString doomedCaption = doomed->fCaption;
    const QByteArray bytes = streamItemByItem(store.manager, [&](int step) {
        if (step == 2) {
            store.manager.deleteConnection(doomed->fRuntimeId);
            store.connections.first()->fCaption = QStringLiteral("renamed meanwhile");
            store.manager.markBookChanged(bookId());
        }
    });
    QVERIFY(!bytes.contains(doomedCaption.toUtf8()));
    QVERIFY(bytes.contains("renamed meanwhile"));   // written after the change
    QVERIFY(store.manager.isBookChanged(bookId())); // so the next save writes it again
    QCOMPARE(bytes, store.oneGo());
}

void TestBookSaver::saverWritesChangedBooksOnly() {
    TStore store;
    QVERIFY(store.manager.saveAddressBooks()); // as after a save
    QVERIFY(QFile::remove(store.file()));
    TBookSaver saver(store.manager);
    saver.saveChanged();
    saver.waitForWrites();
    QVERIFY(!QFileInfo::exists(store.file()));

    store.manager.markBookChanged(bookId());
    QSignalSpy saved(&saver, &TBookSaver::saved);
    saver.saveChanged();
    QVERIFY(saver.pendingWrites() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(saver.pendingWrites(), 0, 15000);
    QCOMPARE(saved.count(), 1);
    QCOMPARE(store.onDisk(), store.oneGo());
    QVERIFY(!store.manager.isBookChanged(bookId()));
}

void TestBookSaver::laterSaveWinsOverEarlierOne() {
    TStore store;
    TBookSaver saver(store.manager);
    for (int round = 0; round < 5; ++round) {
        store.connections.first()->fCaption = QStringLiteral("round %1").arg(round);
        store.manager.markBookChanged(bookId());
        saver.saveChanged();
        QTRY_COMPARE_WITH_TIMEOUT(saver.pendingWrites(), 0, 15000);
    }
    saver.waitForWrites();
    QVERIFY(store.onDisk().contains("round 4"));
    QVERIFY(!store.onDisk().contains("round 3"));
}

void TestBookSaver::changeDuringTheWriteKeepsTheBookMarked() {
    TStore store;
    TBookSaver saver(store.manager);
    saver.saveChanged();
    // Before the write's result is in: another edit.
    store.connections.first()->fCaption = QStringLiteral("edited while writing");
    store.manager.markBookChanged(bookId());
    saver.waitForWrites();
    QVERIFY(store.manager.isBookChanged(bookId()));
    saver.saveChanged();
    saver.waitForWrites();
    QVERIFY(!store.manager.isBookChanged(bookId()));
    QVERIFY(store.onDisk().contains("edited while writing"));
}

void TestBookSaver::reloadDuringTheStreamDropsTheDocument() {
    TStore store;
    QVERIFY(store.manager.saveAddressBooks());
    const QByteArray before = store.onDisk();
    TConnectionManager::TBookStream stream(store.manager, bookId());
    QVERIFY(!stream.writeSome(0));
    // The store is read again from the files (as the book manager does after a change).
    store.manager.loadAddressBooks();
    QVERIFY(stream.writeSome(std::numeric_limits<int>::max()));
    QVERIFY(stream.isStale());
    QVERIFY(stream.pieces().isEmpty());
    QCOMPARE(store.onDisk(), before);
}

// The book manager reloads the store while a document is already with the writer: the
// write is dropped, and since the files hold what the store now shows, that is no failure.
void TestBookSaver::writeQueuedBeforeAReloadIsDroppedWithoutAFailure() {
    TStore store;
    QVERIFY(store.manager.saveAddressBooks());
    const QByteArray before = store.onDisk();
    store.connections.first()->fCaption = QStringLiteral("edited before the reload");
    store.manager.markBookChanged(bookId());

    TBookSaver saver(store.manager);
    QSemaphore atWrite;
    QSemaphore goOn;
    saver.fBeforeWrite = [&] {
        atWrite.release();
        goOn.acquire();
    };
    QSignalSpy failed(&saver, &TBookSaver::saveFailed);
    QSignalSpy saved(&saver, &TBookSaver::saved);
    saver.saveChanged();
    QTRY_VERIFY_WITH_TIMEOUT(atWrite.available() > 0, 15000);
    store.manager.loadAddressBooks();
    goOn.release();
    saver.waitForWrites();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(store.onDisk(), before);
    QCOMPARE(saver.pendingWrites(), 0);
}

void TestBookSaver::failedWriteKeepsTheBookMarked() {
    TStore store;
    QVERIFY(QDir().mkpath(store.file())); // a folder where the file goes
    TBookSaver saver(store.manager);
    QSignalSpy failed(&saver, &TBookSaver::saveFailed);
    saver.saveChanged();
    saver.waitForWrites();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), bookId());
    QCOMPARE(failed.first().at(1).toString(), store.file());
    QCOMPARE(failed.first().at(2).value<TBookSaver::Failure>(), TBookSaver::Failure::WriteFailed);
    QVERIFY(failed.first().at(3).toString().contains(store.file())); // the system's reason
    QVERIFY(store.manager.isBookChanged(bookId()));

    QVERIFY(QDir(store.file()).removeRecursively());
    saver.saveChanged();
    saver.waitForWrites();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(store.onDisk(), store.oneGo());
}

// A book whose file is not a book keeps the file as it is: every pass says so (the window
// decides how often to tell the user) and nothing is written.
void TestBookSaver::unreadableBookIsNeverWrittenAndSaysWhy() {
    TStore store(1, 1);
    QFile file(store.file());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<options><not_a_book/></options>");
    file.close();
    store.manager.loadAddressBooks();
    QVERIFY(store.manager.isBookLoadFailed(bookId()));
    store.manager.markBookChanged(bookId());

    TBookSaver saver(store.manager);
    QSignalSpy failed(&saver, &TBookSaver::saveFailed);
    for (int pass = 0; pass < 2; ++pass) {
        saver.saveChanged();
        saver.waitForWrites();
    }
    QCOMPARE(failed.count(), 2);
    QCOMPARE(failed.first().at(2).value<TBookSaver::Failure>(), TBookSaver::Failure::FileUnreadable);
    QCOMPARE(store.onDisk(), QByteArray("<options><not_a_book/></options>"));
}

QTEST_MAIN(TestBookSaver)
#include "tst_booksaver.moc"
