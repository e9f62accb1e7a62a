// labels: gui unit
// malloc unwinding: fast
// Work on a book that overlaps other work on it: a load in slices, a server's content in
// slices, background and synchronous saves, the book manager's reload, sign-outs and the end of
// the program. First each overlap that once lost, doubled or freed records, then a seeded
// generator that drives all of them in random order and checks, after every step, what must
// always hold.
//
// KVZ_INTERLEAVE_SEEDS=<n> runs seeds 1 to n (default 200), KVZ_INTERLEAVE_SEED=<s> only seed s.
#include "../sync/syncfixture.h"
#include "addressbook_ui/dialogs/addressbooklistform.h"
#include "addressbook_ui/views/abitemsmodel.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/viewroles.h"
#include "connections/manager/booksaver.h"
#include "connections/manager/bookloader.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/util/safefile.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"

#include <QListView>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardItem>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

const QString LocalId = QStringLiteral("local");
const QString SharedId = QStringLiteral("shared");

// A book as the test means it: stored ids of folders (with their parent's stored id, empty at
// the top) and of connections (with theirs).
struct TBookPlan {
    QHash<QString, QString> folders;
    QHash<QString, QString> connections;
    QHash<QString, QByteArray> certificates; // by connection id, where one was pinned
};

// The stored ids and parents of a book as a file holds it.
bool readPlan(const QString &bookId, const QString &file, TBookPlan &plan,
              QByteArray *certificatesOf = nullptr) {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    if (!TConnectionManager::loadAddressBooksFromFile(bookId, file, connections, groups))
        return false;
    for (const TGroup *g : qAsConst(groups))
        plan.folders.insert(g->fInternalId, g->fParentGroupId);
    for (TConnection *c : qAsConst(connections)) {
        plan.connections.insert(c->fInternalId, c->fParentGroupId);
        if (!c->certificate().isEmpty())
            plan.certificates.insert(c->fInternalId, c->certificate());
    }
    Q_UNUSED(certificatesOf)
    qDeleteAll(connections);
    qDeleteAll(groups);
    return true;
}

// The trees of the main window as the book manager rebuilds them.
struct TTrees : TAddressBookTrees {
    TAddressBookUiController *controller = nullptr;
    void syncGroupsTree() override { controller->syncGroupsTree(); }
    void syncItemsTree() override { controller->syncItemsTree(); }
};

// The store with a local book and a book synchronised with the stand-in sync server's content,
// the loader, the saver, and the main window's two trees with their controller, as start-up
// makes them. Its slices are as small as they go, so that other work comes between them.
// The folders of a book in the store.
QList<TGroup *> foldersOf(TConnectionManager &aManager, const QString &aBookId) {
    QList<TGroup *> folders;
    for (TGroup *g : aManager.groups()) {
        if (g->fAbId == aBookId)
            folders << g;
    }
    return folders;
}

// A load of the store's one active book begun by hand: its file read, nothing handed over yet.
struct THandLoad {
    TConnectionManager::TBookToRead book;
    quint64 generation = 0;
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    QString error;
    TConnectionManager::TBookRead read = TConnectionManager::TBookRead::Unreadable;
    bool one = false;

    explicit THandLoad(TConnectionManager &aManager) {
        const QList<TConnectionManager::TBookToRead> books = aManager.beginLoadingAddressBooks();
        generation = aManager.loadGeneration();
        one = books.size() == 1;
        if (!one)
            return;
        book = books.first();
        read = TConnectionManager::readAddressBookFile(book.fBookId, book.fFileName, connections, groups,
                                                       &error);
    }
    bool begun() const { return one; }
};

struct TRig {
    TSyncFixture f;
    TTransportContextManager contexts;
    QListView list;
    QMyTreeView items;
    QMyTreeView groups;
    std::unique_ptr<TAddressBookUiController> controller;
    TTrees trees;
    std::unique_ptr<TBookLoader> loader;
    std::unique_ptr<TBookSaver> saver;

    TRig() {
        TAddressBookList books;
        auto *local = new TAddressBook;
        local->fId = LocalId;
        local->fCaption = QStringLiteral("Local");
        local->fActive = true;
        local->fFileName = f.dir.filePath(QStringLiteral("local.xml"));
        books.fBooks << local;
        f.manager.setAddressBookList(books);
        TAddressBook *shared = f.addSyncBook(SharedId, QStringLiteral("Shared"));
        shared->fOnline = true;
        signIn();
        controller =
            std::make_unique<TAddressBookUiController>(f.manager, contexts, nullptr, list, items, groups);
        controller->initItemsTreeHeader();
        registerAddressBookViews(*f.context, *controller);
        trees.controller = controller.get();
        loader = std::make_unique<TBookLoader>(f.manager);
        loader->fSliceBudgetMs = 0;
        loader->fSliceItems = 16;
        saver = std::make_unique<TBookSaver>(f.manager);
        saver->fSliceBudgetMs = 0;
        f.context->fSliceBudgetMs = 0;
    }
    ~TRig() {
        saver.reset();
        loader.reset();
        controller.reset();
    }

    QString fileOf(const QString &bookId) { return f.manager.getAddressBookById(bookId)->fFileName; }

    void signIn() {
        f.record->fSecureChecked = true;
        f.record->fAuthorized = true;
        QMutexLocker locker(f.record->fMutex);
        if (!f.record->fABList.getAddressBookById(SharedId)) {
            auto *listed = new TMyABEntity;
            listed->fId = SharedId;
            listed->fCaption = QStringLiteral("Shared");
            f.record->fABList.fAddressBooks.append(listed);
        }
    }
    void signOut() {
        f.context->signOut();
        f.record->fAuthorized = false;
        f.context->disconnectServerHandler(*f.record);
    }

    // The server's content of the synchronised book, as its connection thread reads it and the
    // GUI thread dispatches it.
    void deliver(const TBookPlan &content) {
        TStandInSyncServer server;
        server.addBook(SharedId, QStringLiteral("Shared"));
        QStringList folders = content.folders.keys();
        folders.sort();
        for (const QString &id : qAsConst(folders))
            server.addGroup(SharedId, id, QStringLiteral("Folder ") + id, content.folders.value(id));
        QStringList connections = content.connections.keys();
        connections.sort();
        for (const QString &id : qAsConst(connections))
            server.addConnection(SharedId, id, QStringLiteral("Host ") + id, content.connections.value(id));
        TSyncReceivedMessage message;
        message.fCode = SyncProtocol::BookContent;
        message.fData = server.bookListXml({SharedId}, true);
        message.prepare();
        f.context->processor(*f.record, message);
    }

    // What the store holds of a book now.
    TBookPlan storePlan(const QString &bookId) {
        TBookPlan plan;
        for (const TGroup *g : f.manager.groups()) {
            if (g->fAbId == bookId)
                plan.folders.insert(g->fInternalId, g->fParentGroupId);
        }
        for (TConnection *c : f.manager.connections()) {
            if (c->fAbId != bookId)
                continue;
            plan.connections.insert(c->fInternalId, c->fParentGroupId);
            if (!c->certificate().isEmpty())
                plan.certificates.insert(c->fInternalId, c->certificate());
        }
        return plan;
    }

    // The end of the program, as the application object runs it: the work under way ends,
    // then the last save.
    void end() {
        f.manager.settleBooks(60000);
        f.manager.settleBooks(0);
        saver->waitForWrites();
        saver->saveChanged(true, true);
        saver->waitForWrites();
    }

    // One turn of the event loop, and a moment for the reader and writer threads.
    static void turn() {
        QCoreApplication::processEvents();
        QThread::yieldCurrentThread();
    }
    bool turnUntil(const std::function<bool()> &condition, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            turn();
            QThread::usleep(200);
        }
        return true;
    }

    // What must hold at every turn. Empty when it holds, else what is wrong.
    QString brokenRule() {
        TConnectionManager &m = f.manager;
        QSet<const void *> live;
        QHash<QString, QSet<QString>> ids; // book -> stored ids of connections
        for (TConnection *c : m.connections()) {
            if (live.contains(c))
                return QStringLiteral("a connection is twice in the store");
            live.insert(c);
            if (ids[c->fAbId].contains(c->fInternalId))
                return QStringLiteral("two connections %1 in book %2").arg(c->fInternalId, c->fAbId);
            ids[c->fAbId].insert(c->fInternalId);
        }
        QHash<QString, TGroup *> folders; // runtime id -> folder
        for (TGroup *g : m.groups()) {
            if (live.contains(g))
                return QStringLiteral("a folder is twice in the store");
            live.insert(g);
            folders.insert(g->fRuntimeId, g);
        }
        for (TGroup *root : m.getRoots())
            live.insert(root);
        live.insert(&m.upItem());
        // Every row of either tree shows a record the store holds.
        for (int row = 0; row < controller->fItemsModel->rowCount(); ++row) {
            const TMyXmlBase *object = controller->fItemsModel->objectAt(row);
            if (object && !live.contains(object))
                return QStringLiteral("a row of the items tree shows a record that is not in the store");
        }
        QVector<QStandardItem *> pending{controller->fGroupsModel->invisibleRootItem()};
        while (!pending.isEmpty()) {
            QStandardItem *parent = pending.takeLast();
            for (int row = 0; row < parent->rowCount(); ++row) {
                QStandardItem *item = parent->child(row, 0);
                if (!item)
                    continue;
                const TMyXmlBase *object = AbViewRoles::objectOf(item);
                if (object && !live.contains(object))
                    return QStringLiteral("a row of the groups tree shows a record that is not in the store");
                if (item->hasChildren())
                    pending.append(item);
            }
        }
        // Every record of a ready book hangs below the book's root.
        for (TConnection *c : m.connections()) {
            if (!m.isBookReady(c->fAbId))
                continue;
            QString parent = c->fRuntimeParentId;
            for (int depth = 0; parent != c->fAbId; ++depth) {
                TGroup *g = folders.value(parent);
                if (!g || depth > 10000)
                    return QStringLiteral("connection %1 cannot be reached from its book")
                        .arg(c->fInternalId);
                parent = g->fRuntimeParentId;
            }
        }
        return QString();
    }
};

// Compares what a book holds with what it should; empty when equal.
QString differences(const QString &what, const TBookPlan &is, const TBookPlan &shouldBe,
                    bool withParents = true) {
    auto keysOf = [](const QHash<QString, QString> &hash) {
        QStringList keys = hash.keys();
        keys.sort();
        return keys;
    };
    if (keysOf(is.connections) != keysOf(shouldBe.connections))
        return QStringLiteral("%1: connections %2, expected %3")
            .arg(what, keysOf(is.connections).join(QLatin1Char(',')),
                 keysOf(shouldBe.connections).join(QLatin1Char(',')));
    if (keysOf(is.folders) != keysOf(shouldBe.folders))
        return QStringLiteral("%1: folders %2, expected %3")
            .arg(what, keysOf(is.folders).join(QLatin1Char(',')),
                 keysOf(shouldBe.folders).join(QLatin1Char(',')));
    if (withParents && (is.connections != shouldBe.connections || is.folders != shouldBe.folders))
        return QStringLiteral("%1: an item hangs elsewhere").arg(what);
    for (auto it = shouldBe.certificates.cbegin(); it != shouldBe.certificates.cend(); ++it) {
        if (is.certificates.value(it.key()) != it.value())
            return QStringLiteral("%1: the certificate of %2 is lost").arg(what, it.key());
    }
    return QString();
}

// What differs from the plan in the book as the store holds it, then in its file once saved;
// empty when both hold the plan.
QString storedAndSaved(TRig &rig, const QString &bookId, const TBookPlan &plan) {
    const QString stored = differences(QStringLiteral("store"), rig.storePlan(bookId), plan);
    if (!stored.isEmpty())
        return stored;
    if (!rig.f.manager.saveAddressBooks())
        return QStringLiteral("the save failed: ") + rig.f.manager.lastSaveError();
    TBookPlan file;
    if (!readPlan(bookId, rig.fileOf(bookId), file))
        return QStringLiteral("the file is not a well-formed book");
    return differences(QStringLiteral("file"), file, plan);
}

// A book file of the plan, written as the program writes books.
void writeBook(const QString &bookId, const QString &file, const TBookPlan &plan) {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    for (auto it = plan.folders.cbegin(); it != plan.folders.cend(); ++it) {
        auto *g = new TGroup;
        g->fAbId = bookId;
        g->fInternalId = it.key();
        g->fParentGroupId = it.value();
        g->fCaption = QStringLiteral("Folder ") + it.key();
        groups << g;
    }
    for (auto it = plan.connections.cbegin(); it != plan.connections.cend(); ++it) {
        auto *c = new TConnection;
        c->fAbId = bookId;
        c->fInternalId = it.key();
        c->fParentGroupId = it.value();
        c->fCaption = QStringLiteral("Host ") + it.key();
        connections << c;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QVERIFY(TConnectionManager::saveAddressBooksToFile(bookId, file, connections, groups));
    qDeleteAll(connections);
    qDeleteAll(groups);
}

// A book of `connections` connections "<prefix><n>" spread over `folders` folders (some nested).
TBookPlan planOf(const QString &prefix, int connections, int folders, QRandomGenerator *rng = nullptr) {
    TBookPlan plan;
    for (int i = 0; i < folders; ++i) {
        const QString parent = i > 0 && rng && rng->bounded(3) == 0
                                   ? QStringLiteral("%1f%2").arg(prefix).arg(rng->bounded(i))
                                   : QString();
        plan.folders.insert(QStringLiteral("%1f%2").arg(prefix).arg(i), parent);
    }
    for (int i = 0; i < connections; ++i) {
        const int at = folders > 0 ? (rng ? int(rng->bounded(folders + 1)) : i % (folders + 1)) : folders;
        plan.connections.insert(QStringLiteral("%1%2").arg(prefix).arg(i),
                                at < folders ? QStringLiteral("%1f%2").arg(prefix).arg(at) : QString());
    }
    return plan;
}

} // namespace

class TestBookOverlaps : public QObject {
    Q_OBJECT

private slots:
    // Rows of records a server's content no longer lists leave the trees in the turn the
    // content goes in, before the removed queue frees any of them (it frees all but 1,000):
    // the selection, read after every turn, never points at a freed record.
    void rowsLeaveWithTheirRecords() {
        TRig rig;
        writeBook(SharedId, rig.fileOf(SharedId), planOf(QStringLiteral("s"), 3000, 0));
        rig.loader->start();
        QVERIFY(rig.turnUntil([&] { return rig.loader->isFinished(); }));
        QVERIFY(rig.controller->gotoGroup(SharedId));
        QCOMPARE(rig.controller->getConnections().size(), 3000);
        // The first record to go: the removed queue frees the oldest beyond its bound.
        rig.controller->selectItemsObjects(
            {rig.f.manager.getXmlConnectionById(QStringLiteral("s0"), SharedId)});
        QCOMPARE(rig.controller->getSelectedConnections().size(), 1);

        rig.deliver(TBookPlan()); // lists none of them
        int turns = 0;
        while (rig.f.context->contentPending()) {
            for (TConnection *c : rig.controller->getSelectedConnections())
                QVERIFY(rig.f.manager.connections().contains(c));
            const QString broken = rig.brokenRule();
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
            TRig::turn();
            ++turns;
        }
        QVERIFY(turns > 1);
        QVERIFY(rig.controller->getSelectedConnections().isEmpty());
        QCOMPARE(rig.storePlan(SharedId).connections.size(), 0);
        QVERIFY(rig.brokenRule().isEmpty());
    }

    // A background save holds an older document while a synchronous save writes a newer one:
    // when the older write comes, it does not land over the newer, and the book stays as saved.
    void aNewerSaveAlwaysWins() {
        TRig rig;
        writeBook(LocalId, rig.fileOf(LocalId), planOf(QStringLiteral("l"), 3, 0));
        rig.loader->start();
        QVERIFY(rig.turnUntil([&] { return rig.loader->isFinished(); }));
        QSemaphore release;
        QSemaphore held;
        std::atomic<bool> holdNext{true};
        rig.saver->fBeforeWrite = [&] {
            if (holdNext.exchange(false)) {
                held.release();
                release.acquire();
            }
        };
        TConnection *first = rig.f.manager.getXmlConnectionById(QStringLiteral("l0"), LocalId);
        QVERIFY(first->setStoredKey(&TConnection::fComment, QStringLiteral("edit 1")));
        rig.saver->saveChanged();
        QVERIFY(rig.turnUntil([&] { return held.available() > 0; }));
        QVERIFY(first->setStoredKey(&TConnection::fComment, QStringLiteral("edit 2")));
        QVERIFY(rig.f.manager.saveAddressBooks());
        release.release();
        rig.saver->waitForWrites();
        QByteArray bytes;
        QVERIFY(TSafeFile::read(rig.fileOf(LocalId), bytes));
        QVERIFY(bytes.contains("edit 2"));
        QVERIFY(!rig.f.manager.isBookChanged(LocalId));
    }

    // A server's content for a book half loaded waits until its load is in, then replaces it:
    // the book ends with the server's 10 connections once each, in the store and in its file.
    void aContentWaitsForItsBooksLoad() {
        TRig rig;
        const TBookPlan onDisk = planOf(QStringLiteral("s"), 10, 0);
        writeBook(SharedId, rig.fileOf(SharedId), onDisk);
        THandLoad load(rig.f.manager);
        QVERIFY(load.begun());
        QVERIFY(rig.f.manager.addReadItems(load.generation, load.book, load.connections.mid(0, 5), {}));

        TBookPlan fromServer = planOf(QStringLiteral("s"), 10, 0);
        fromServer.connections.remove(QStringLiteral("s9"));
        fromServer.connections.insert(QStringLiteral("n1"), QString());
        rig.deliver(fromServer);
        for (int i = 0; i < 20; ++i)
            TRig::turn();
        QVERIFY(rig.f.context->contentPending());
        QCOMPARE(rig.f.manager.bookState(SharedId), TConnectionManager::TBookState::Loading);

        QVERIFY(rig.f.manager.takeReadBook(load.generation, load.book, load.read, load.connections.mid(5),
                                           load.groups, load.error));
        QVERIFY(rig.turnUntil([&] { return !rig.f.context->contentPending(); }));
        QCOMPARE(storedAndSaved(rig, SharedId, fromServer), QString());
    }

    // A folder whose book is still loading cannot be deleted (its connections arrive after the
    // folders): the delete is refused with a text for the user, and once the load is in every
    // connection is there once, below its folder, in the store and in the file.
    void aFolderOfALoadingBookStays() {
        TRig rig;
        const TBookPlan onDisk = planOf(QStringLiteral("l"), 3, 1);
        writeBook(LocalId, rig.fileOf(LocalId), onDisk);
        THandLoad load(rig.f.manager);
        QVERIFY(load.begun());
        QVERIFY(rig.f.manager.addReadItems(load.generation, load.book, {}, load.groups));
        TGroup *folder = rig.f.manager.getXmlGroupById(QStringLiteral("lf0"), LocalId, false);
        QVERIFY(folder);
        QVERIFY(!rig.f.manager.deleteGroup(folder->fRuntimeId));
        QCOMPARE(rig.f.manager.deleteObjects({}, {folder->fRuntimeId}), 0);
        QVERIFY(!rig.controller->checkBooksReady({LocalId}));
        QVERIFY(rig.f.manager.takeReadBook(load.generation, load.book, load.read, load.connections, {},
                                           load.error));
        QCOMPARE(rig.brokenRule(), QString());
        QCOMPARE(differences(QStringLiteral("store"), rig.storePlan(LocalId), onDisk), QString());
        rig.f.manager.markBookChanged(LocalId);
        QCOMPARE(storedAndSaved(rig, LocalId, onDisk), QString());
    }

    // A content given up after it began to change records of its book (the book left the
    // list) goes in whole first: no record keeps a part of it. And while another book loads, a
    // content waits instead of starting again at every slice of that load.
    void aContentIsNeverLeftHalfDone() {
        TRig rig;
        writeBook(SharedId, rig.fileOf(SharedId), planOf(QStringLiteral("s"), 2000, 20));
        rig.loader->start();
        QVERIFY(rig.turnUntil([&] { return rig.loader->isFinished(); }));
        TBookPlan renamed = planOf(QStringLiteral("s"), 2000, 40); // every 20th of them hangs elsewhere
        rig.deliver(renamed);
        // Until it has changed a record (s20 moves from the top into a folder).
        QVERIFY(rig.turnUntil([&] {
            return rig.f.manager.getXmlConnectionById(QStringLiteral("s20"), SharedId)->fParentGroupId ==
                   QStringLiteral("sf20");
        }));
        QCOMPARE(rig.f.manager.bookState(SharedId), TConnectionManager::TBookState::Applying);
        rig.f.manager.getAddressBookById(SharedId)->fActive = false; // its content is given up
        QVERIFY(rig.turnUntil([&] { return !rig.f.context->contentPending(); }));
        QVERIFY(rig.f.manager.isBookReady(SharedId));
        QCOMPARE(differences(QStringLiteral("store"), rig.storePlan(SharedId), renamed), QString());
        rig.f.manager.getAddressBookById(SharedId)->fActive = true;

        writeBook(LocalId, rig.fileOf(LocalId), planOf(QStringLiteral("l"), 5000, 0));
        rig.loader->start();
        QVERIFY(rig.f.manager.isLoadingBooks());
        const TBookPlan next = planOf(QStringLiteral("t"), 50, 0);
        rig.deliver(next);
        int loadTurns = 0;
        while (rig.f.manager.isLoadingBooks()) {
            QVERIFY(rig.f.context->contentPending());
            QVERIFY(rig.f.manager.bookState(SharedId) != TConnectionManager::TBookState::Applying);
            TRig::turn();
            ++loadTurns;
        }
        QVERIFY(loadTurns > 1);
        QVERIFY(rig.turnUntil([&] { return !rig.f.context->contentPending(); }));
        QCOMPARE(differences(QStringLiteral("store"), rig.storePlan(SharedId), next), QString());
    }

    // Loads, contents, edits, folder deletes, saves of both kinds, reloads, sign-outs and the
    // end of the program in random order, seed after seed.
    void randomOverlapsKeepEveryRecordOnce() {
        int seeds = qEnvironmentVariableIntValue("KVZ_INTERLEAVE_SEEDS");
        if (seeds <= 0)
            seeds = 200;
        bool one = false;
        const int only = qEnvironmentVariableIntValue("KVZ_INTERLEAVE_SEED", &one);
        // Every seed runs; the failing ones are told together (the first few in full).
        QStringList failures;
        int failed = 0;
        for (int seed = one ? only : 1; seed <= (one ? only : seeds); ++seed) {
            const QString failure = runSeed(quint32(seed));
            if (failure.isEmpty())
                continue;
            if (++failed <= 5)
                failures << QStringLiteral("seed %1 (replay: KVZ_INTERLEAVE_SEED=%1): %2").arg(seed).arg(failure);
            else
                failures << QStringLiteral("seed %1").arg(seed);
        }
        if (!failures.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 of the seeds failed:\n").arg(failed) + failures.join(QLatin1Char('\n'))));
    }

private:
    // One seeded run; what went wrong, or empty.
    static QString runSeed(quint32 seed);
};

QString TestBookOverlaps::runSeed(quint32 seed) {
    QRandomGenerator rng(seed);
    TRig rig;
    TConnectionManager &m = rig.f.manager;
    QStringList log; // the steps so far, for a failure's report
    auto fail = [&](const QString &what) {
        return what + QStringLiteral("\n  steps: ") +
               log.mid(qMax(0, log.size() - 30)).join(QStringLiteral(", "));
    };

    // What each book must hold once it is ready: the file's items, the user's edits, the
    // server's last content.
    // Books of a few slices each (16 items per slice of the load, 64 of a content).
    TBookPlan local = planOf(QStringLiteral("l"), int(rng.bounded(10, 150)), int(rng.bounded(0, 10)), &rng);
    TBookPlan shared = planOf(QStringLiteral("s"), int(rng.bounded(0, 120)), int(rng.bounded(0, 5)), &rng);
    writeBook(LocalId, rig.fileOf(LocalId), local);
    writeBook(SharedId, rig.fileOf(SharedId), shared);
    auto writes = std::make_shared<std::atomic<int>>(int(seed));
    rig.saver->fBeforeWrite = [writes] {
        // Writes take their time now and then, so that saves overtake each other.
        if (writes->fetch_add(1) % 3 == 0)
            QThread::msleep(2);
    };
    rig.loader->start();
    bool signedIn = true;
    int made = 0;
    int contents = 0;

    const int steps = int(rng.bounded(30, 120));
    for (int step = 0; step < steps; ++step) {
        const int dice = int(rng.bounded(100));
        if (dice < 40) {
            log << QStringLiteral("turn");
            TRig::turn();
        } else if (dice < 48) {
            // The user adds a connection to a folder of the local book (refused while it is busy).
            const QList<TGroup *> folders = foldersOf(m, LocalId);
            TGroup *into = folders.isEmpty() || rng.bounded(3) == 0
                               ? nullptr
                               : folders.at(int(rng.bounded(folders.size())));
            auto *c = new TConnection;
            c->fAbId = LocalId;
            c->fInternalId = QStringLiteral("new%1").arg(made++);
            c->fRuntimeParentId = into ? into->fRuntimeId : LocalId;
            c->fParentGroupId = into ? into->fInternalId : QString();
            const bool ready = m.isBookReady(LocalId);
            const bool added = m.addConnection(*c);
            log << QStringLiteral("add:%1").arg(added);
            if (added != ready)
                return fail(QStringLiteral("an add was %1 while the book was %2")
                                .arg(added ? "taken" : "refused", ready ? "ready" : "busy"));
            if (added)
                local.connections.insert(c->fInternalId, c->fParentGroupId);
            else
                delete c;
        } else if (dice < 53) {
            // The user deletes a folder of the local book, with what lies below it.
            const QList<TGroup *> folders = foldersOf(m, LocalId);
            if (folders.isEmpty())
                continue;
            TGroup *gone = folders.at(int(rng.bounded(folders.size())));
            QSet<QString> goneFolders{gone->fInternalId};
            for (TGroup *g : m.getGroupList(gone->fRuntimeId, true))
                goneFolders.insert(g->fInternalId);
            const bool ready = m.isBookReady(LocalId);
            const bool deleted = m.deleteGroup(gone->fRuntimeId);
            log << QStringLiteral("deleteFolder:%1").arg(deleted);
            if (deleted != ready)
                return fail(QStringLiteral("a folder delete was %1 while the book was %2")
                                .arg(deleted ? "done" : "refused", ready ? "ready" : "busy"));
            if (deleted) {
                for (const QString &id : qAsConst(goneFolders))
                    local.folders.remove(id);
                for (auto it = local.connections.begin(); it != local.connections.end();) {
                    if (goneFolders.contains(it.value())) {
                        local.certificates.remove(it.key());
                        it = local.connections.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        } else if (dice < 59) {
            // A login pins a certificate on some record (any book, ready or not).
            const QList<TConnection *> all = m.connections();
            if (all.isEmpty())
                continue;
            TConnection *c = all.at(int(rng.bounded(all.size())));
            const QByteArray pinned = QByteArray::number(seed) + '-' + QByteArray::number(step);
            c->setCertificate(pinned);
            log << QStringLiteral("pin:%1").arg(c->fAbId);
            if (c->fAbId == LocalId)
                local.certificates.insert(c->fInternalId, pinned);
        } else if (dice < 67) {
            if (!signedIn)
                continue;
            // The server sends the book's content: some of what it had, some new, moved about.
            TBookPlan content;
            const int folders = int(rng.bounded(0, 6));
            for (int i = 0; i < folders; ++i)
                content.folders.insert(QStringLiteral("sf%1").arg(i), QString());
            const int count = int(rng.bounded(0, 200));
            for (int i = 0; i < count; ++i) {
                const QString id = QStringLiteral("s%1").arg(rng.bounded(240));
                content.connections.insert(id, folders > 0 && rng.bounded(2)
                                                   ? QStringLiteral("sf%1").arg(rng.bounded(folders))
                                                   : QString());
            }
            rig.deliver(content);
            shared = content;
            ++contents;
            log << QStringLiteral("content:%1").arg(content.connections.size());
        } else if (dice < 74) {
            log << QStringLiteral("backgroundSave");
            rig.saver->saveChanged();
        } else if (dice < 77) {
            // The book manager's save before it changes the list.
            log << QStringLiteral("syncSave");
            m.settleBooks(60000);
            if (!m.saveAddressBooks())
                return fail(QStringLiteral("a save of settled books failed: ") + m.lastSaveError());
        } else if (dice < 80) {
            // The book manager closes after a change of its list: it reloads every book.
            log << QStringLiteral("reload");
            TAddressBookListForm form(m, rig.trees, nullptr);
            form.fChanged = true;
            form.close();
        } else if (dice < 83) {
            log << (signedIn ? QStringLiteral("signOut") : QStringLiteral("signIn"));
            if (signedIn)
                rig.signOut();
            else
                rig.signIn();
            signedIn = !signedIn;
        } else {
            log << QStringLiteral("turns");
            for (int i = int(rng.bounded(1, 20)); i > 0; --i)
                TRig::turn();
        }

        const QString broken = rig.brokenRule();
        if (!broken.isEmpty())
            return fail(broken);
        if (m.isBookReady(LocalId) && !m.isLoadingBooks()) {
            const QString wrong =
                differences(QStringLiteral("the local book"), rig.storePlan(LocalId), local);
            if (!wrong.isEmpty())
                return fail(wrong);
        }
        if (m.isBookReady(SharedId) && !m.isLoadingBooks() && !rig.f.context->contentPending()) {
            const QString wrong =
                differences(QStringLiteral("the shared book"), rig.storePlan(SharedId), shared);
            if (!wrong.isEmpty())
                return fail(wrong);
        }
    }

    log << QStringLiteral("end");
    rig.end();
    QString broken = rig.brokenRule();
    if (!broken.isEmpty())
        return fail(broken);
    if (m.hasBusyBooks())
        return fail(QStringLiteral("a book is still busy after the end"));
    for (const auto &book : {qMakePair(LocalId, &local), qMakePair(SharedId, &shared)}) {
        const QString wrong = differences(book.first + QStringLiteral(" in the store"),
                                          rig.storePlan(book.first), *book.second);
        if (!wrong.isEmpty())
            return fail(wrong);
        TBookPlan file;
        if (!readPlan(book.first, rig.fileOf(book.first), file))
            return fail(book.first + QStringLiteral("'s file is no well-formed book"));
        const QString differs =
            differences(book.first + QStringLiteral("'s file"), file, rig.storePlan(book.first));
        if (!differs.isEmpty())
            return fail(differs);
    }
    Q_UNUSED(contents)
    return QString();
}

QTEST_MAIN(TestBookOverlaps)
#include "tst_bookoverlaps.moc"
