// labels: unit
// Books loaded while the window is up: their files read on a worker thread, their items handed to
// the store through the event loop, and no book written while its items are not all there.
#include <QtTest>

#include "connectionmanagerfixture.h"
#include "connections/manager/bookloader.h"

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A book file of `count` connections titled "<prefix> <n>".
QByteArray bookOf(const QString &prefix, int count) {
    QByteArray connections;
    for (int i = 0; i < count; ++i)
        connections += QStringLiteral("<connection id='{%1-%2}'><Caption>%1 %2</Caption></connection>")
                           .arg(prefix)
                           .arg(i)
                           .toUtf8();
    return "<?xml version='1.0'?>\n<address_book version=\"70250\"><groups/><connections>" + connections +
           "</connections></address_book>\n";
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

class TestBookLoader : public QObject {
    Q_OBJECT

private slots:
    // Until its read is handed back, a book is loading: edits of it are refused with a text
    // for the user (another book's go on), a save leaves its file as it is and says so when the
    // book has changes (here a certificate a login pinned on a record already in), and the
    // change is saved with the file's items once they are all in. A read of an earlier load
    // (the store reloaded since) adds nothing.
    void loadingBookIsWrittenOnlyOnceItsItemsAreIn() {
        TManagerFixture f;
        const QString file = f.fileOf(f.general);
        writeFile(file, bookOf(QStringLiteral("on disk"), 4));
        const QByteArray onDisk = readAll(file);

        const QList<TConnectionManager::TBookToRead> books = f.m.beginLoadingAddressBooks();
        const quint64 generation = f.m.loadGeneration();
        QCOMPARE(books.size(), 1); // book B has no file
        QCOMPARE(books.first().fBookId, f.general);
        QVERIFY(f.m.isLoadingBooks());
        QCOMPARE(f.m.bookState(f.general), TConnectionManager::TBookState::Loading);
        QVERIFY(f.m.connections().isEmpty());
        QVERIFY(!f.conn(f.general, nullptr, QStringLiteral("typed while loading")));
        QVERIFY(f.m.bookBusyText(f.general).contains(QStringLiteral("still being loaded")));
        QVERIFY(f.conn(f.bookB, nullptr, QStringLiteral("in book B")));
        QVERIFY(f.m.saveAddressBooks()); // the loading book has no changes yet
        QCOMPARE(readAll(file), onDisk);
        QVERIFY(readAll(f.fileOf(f.bookB)).contains("in book B")); // a book not loading saves as ever

        QList<TConnection *> connections;
        QList<TGroup *> groups;
        QString error;
        const auto read =
            TConnectionManager::readAddressBookFile(f.general, file, connections, groups, &error);
        QCOMPARE(connections.size(), 4);
        QVERIFY(f.m.addReadItems(generation, books.first(), connections.mid(0, 2), {}));
        connections.first()->setCertificate(QByteArrayLiteral("pinned while loading"));
        QVERIFY(!f.m.saveAddressBooks());
        QVERIFY(f.m.lastSaveError().contains(QStringLiteral("still being loaded")));
        QCOMPARE(readAll(file), onDisk);

        QVERIFY(f.m.takeReadBook(generation, books.first(), read, connections.mid(2), groups, error));
        QVERIFY(!f.m.isLoadingBooks());
        QVERIFY(f.m.isBookReady(f.general));
        QVERIFY(f.m.saveAddressBooks());
        QVERIFY(f.m.loadAddressBooks());
        QCOMPARE(sorted(captionsOf(f.m.connections())),
                 QStringList({"in book B", "on disk 0", "on disk 1", "on disk 2", "on disk 3"}));
        QCOMPARE(f.m.getXmlConnectionById(QStringLiteral("{on disk-0}"), f.general)->certificate(),
                 QByteArrayLiteral("pinned while loading"));

        // Read for a load that a reload overtook (with no loader to finish it, the reload
        // drops it).
        const QList<TConnectionManager::TBookToRead> again = f.m.beginLoadingAddressBooks();
        const quint64 overtaken = f.m.loadGeneration();
        QVERIFY(f.m.loadAddressBooks());
        QList<TConnection *> late;
        QList<TGroup *> lateGroups;
        const auto lateRead =
            TConnectionManager::readAddressBookFile(f.general, file, late, lateGroups, &error);
        QVERIFY(!f.m.takeReadBook(overtaken, again.first(), lateRead, late, lateGroups, error));
        QCOMPARE(f.m.connections().size(), 5);
    }

    void readStopsWhenAsked() {
        TManagerFixture f;
        const QString file = f.fileOf(f.general);
        writeFile(file, bookOf(QStringLiteral("host"), 3000)); // several chunks of input
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        QString error;
        int asked = 0;
        QCOMPARE(TConnectionManager::readAddressBookFile(f.general, file, connections, groups, &error,
                                                         [&] { return ++asked > 1; }),
                 TConnectionManager::TBookRead::Unreadable);
        QVERIFY(asked > 1);
        QVERIFY(connections.isEmpty() && groups.isEmpty());
        QCOMPARE(TConnectionManager::readAddressBookFile(f.general, file, connections, groups, &error,
                                                         [] { return false; }),
                 TConnectionManager::TBookRead::Loaded);
        QCOMPARE(connections.size(), 3000);
        qDeleteAll(connections);
    }

    // The loader: the store is empty at first, each book comes through the event loop (a large
    // one in slices) and is announced, then the end; the store then holds what a load in one go
    // gives, damaged books handled the same way. With no book file, the end comes all the same.
    void loaderBringsTheBooksThroughTheEventLoop() {
        TManagerFixture f;
        writeFile(f.fileOf(f.general), bookOf(QStringLiteral("general"), 1201));
        writeFile(f.fileOf(f.bookB), "<address_book><connections><connection>"); // damaged
        TBookLoader loader(f.m);
        QSignalSpy books(&loader, &TBookLoader::bookLoaded);
        QSignalSpy done(&loader, &TBookLoader::finished);
        loader.start();
        QVERIFY(f.m.connections().isEmpty());
        QVERIFY(!loader.isFinished());
        QVERIFY(done.wait(20000));
        QCOMPARE(books.count(), 2);
        QCOMPARE(done.count(), 1);
        QVERIFY(loader.isFinished());
        QVERIFY(!f.m.isLoadingBooks());
        QStringList general;
        for (int i = 0; i < 1201; ++i)
            general << QStringLiteral("general %1").arg(i);
        QCOMPARE(captionsOf(f.m.connections()), general);
        QVERIFY(QFileInfo::exists(f.fileOf(f.bookB) + ".bad"));

        TManagerFixture empty;
        TBookLoader nothing(empty.m);
        QSignalSpy ended(&nothing, &TBookLoader::finished);
        nothing.start();
        QVERIFY(ended.wait(5000));
        QVERIFY(nothing.isFinished());
    }

    // finishNow ends a load under way at once: every book is handed over (its signals come
    // before it returns) and nothing more comes through the event loop afterwards; a second
    // start finishes the first load before it begins.
    void finishNowHandsEveryBookOverAtOnce() {
        TManagerFixture f;
        writeFile(f.fileOf(f.general), bookOf(QStringLiteral("general"), 20000));
        writeFile(f.fileOf(f.bookB), bookOf(QStringLiteral("b"), 3));
        TBookLoader loader(f.m);
        QCOMPARE(f.m.loader(), &loader);
        QSignalSpy books(&loader, &TBookLoader::bookLoaded);
        QSignalSpy done(&loader, &TBookLoader::finished);
        loader.start();
        int waits = 0;
        QVERIFY(loader.finishNow(60000, [&waits] { ++waits; }));
        QCOMPARE(books.count(), 2);
        QCOMPARE(done.count(), 1);
        QVERIFY(!f.m.hasBusyBooks());
        QCOMPARE(f.m.connections().size(), 20003);
        QTest::qWait(50);
        QCOMPARE(books.count(), 2);
        QCOMPARE(done.count(), 1);

        loader.start();
        loader.start(); // the first of these two loads goes in whole before the second begins
        QCOMPARE(books.count(), 4);
        QVERIFY(done.wait(20000));
        QCOMPARE(books.count(), 6);
        QCOMPARE(f.m.connections().size(), 20003);
    }

    // A loader that goes before its books are in (the program ends) stops the reading; the
    // books stay loading, so no save writes over their files, and edits of them are refused.
    void loaderEndedEarlyLeavesTheBooksAlone() {
        TManagerFixture f;
        const QString file = f.fileOf(f.general);
        writeFile(file, bookOf(QStringLiteral("host"), 20000));
        const QByteArray onDisk = readAll(file);
        {
            TBookLoader loader(f.m);
            loader.start();
        }
        QCoreApplication::processEvents();
        QVERIFY(f.m.isLoadingBooks());
        QVERIFY(f.m.connections().isEmpty());
        QVERIFY(!f.conn(f.general, nullptr, QStringLiteral("typed")));
        QVERIFY(f.m.saveAddressBooks());
        QCOMPARE(readAll(file), onDisk);
    }
};

QTEST_GUILESS_MAIN(TestBookLoader)
#include "tst_bookloader.moc"
