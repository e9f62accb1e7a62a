// labels: peer
// malloc unwinding: fast
// The offer of a sync server's books at scale and with awkward ids, against the stand-in
// server: many books declined, many books added, ids that differ only in letter case.
#include "syncfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

namespace {

QStringList skipListOf(const TOpts &options) {
    QStringList ids = options.fSkippedAbList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return ids;
}

QStringList syncBookFiles(const QTemporaryDir &dir) {
    QStringList files =
        QDir(dir.filePath(QStringLiteral("address_books"))).entryList({QStringLiteral("ab_sync_*")}, QDir::Files);
    files.sort();
    return files;
}

} // namespace

class TestSyncOffers : public QObject {
    Q_OBJECT

private slots:
    // A server that offers thousands of new long ids: declining them takes one pass over the
    // skip list (this took minutes when every id split and joined the whole list).
    void decliningManyBooksIsLinear() {
        constexpr int Offered = 5000;
        TSyncFixture f;
        f.server.setBookQuirk(TStandInSyncServer::FreshIds);
        f.server.setFreshIdCount(Offered);
        // From the answer "Skip" to the ids in the skip list.
        QElapsedTimer sinceAnswer;
        f.context->fHooks.offerNewBooks = [&](int) {
            ++f.offers;
            sinceAnswer.start();
            return false;
        };
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QVERIFY(TSyncFixture::waitFor([&] { return skipListOf(*f.options).size() == Offered; }, 100000));
        // This took minutes when every id split and joined the whole list: guard the scale,
        // not a quiet machine's figure.
        QVERIFY2(sinceAnswer.elapsed() < 30000, qPrintable(QStringLiteral("%1 ms").arg(sinceAnswer.elapsed())));
        QCOMPARE(f.offers, 1);
    }

    // Adding many books at once writes the options once and rebuilds the roots once, then
    // asks for every book's content.
    void addingManyBooksSavesOnce() {
        TSyncFixture f;
        constexpr int Books = 300;
        for (int i = 0; i < Books; ++i)
            f.server.addBook(QStringLiteral("b%1").arg(i), QStringLiteral("Book %1").arg(i));
        int saves = 0;
        const auto save = f.context->fHooks.saveBookList;
        f.context->fHooks.saveBookList = [&saves, save] {
            ++saves;
            save();
        };
        QVERIFY(f.startServer());
        QVERIFY(f.signIn());
        QVERIFY(f.waitSignedIn());
        QVERIFY(TSyncFixture::waitFor([&] { return f.offers == 1; }, 60000));
        QVERIFY(f.serverGot(0, 510, Books, 60000));
        QCOMPARE(saves, 1);
        // Beside the built-in book.
        QCOMPARE(f.manager.addressBookList().fBooks.size(), Books + 1);
        QCOMPARE(f.manager.getRoots().size(), Books + 1);
        QCOMPARE(f.options->fAddressBookList.fBooks.size(), Books);
        QCOMPARE(syncBookFiles(f.dir).size(), Books);
    }

    // "OFFICE" beside "office" and "General" beside the built-in "general" would share a file
    // where letter case is ignored: only the first of each becomes a book, and no file that is
    // there is written over.
    void idsEqualButForCaseMakeOneBook() {
        TSyncFixture f;
        f.server.setBookQuirk(TStandInSyncServer::CaseTwins);
        // A file left at the first book's name by an earlier book stays as it is.
        QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("address_books"))));
        QFile stale(f.dir.filePath(QStringLiteral("address_books/ab_sync_lab.xml")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("left here");
        stale.close();
        QVERIFY(f.signInWithBooks());
        QTest::qWait(500);
        QCOMPARE(f.offers, 1);
        QCOMPARE(f.listShown, (QStringList{QStringLiteral("office"), QStringLiteral("lab")}));
        QStringList ids;
        for (const TAddressBook *book : qAsConst(f.manager.addressBookList().fBooks))
            ids << book->fId;
        QCOMPARE(ids, (QStringList{TAddressBook::GeneralAddressBookId, QStringLiteral("office"), QStringLiteral("lab")}));
        QVERIFY(stale.open(QIODevice::ReadOnly));
        QCOMPARE(stale.readAll(), QByteArray("left here"));
        TAddressBook *lab = f.manager.getAddressBookById(QStringLiteral("lab"));
        QCOMPARE(QFileInfo(lab->fFileName).fileName(), QStringLiteral("ab_sync_lab.2.xml"));
        QVERIFY(f.manager.getXmlConnectionById(QStringLiteral("c-bench"), QStringLiteral("lab")));
    }
};

QTEST_MAIN(TestSyncOffers)
#include "tst_syncoffers.moc"
