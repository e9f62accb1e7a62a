#include "connections/manager/bookloader.h"

#include "foundation/util/workerthreads.h"

#include <QElapsedTimer>
#include <QThread>

// One book as the reader read it. Items nobody took go with it.
struct TBookLoader::TRead {
    quint64 fGeneration = 0; // of the load it belongs to
    TConnectionManager::TBookToRead fBook;
    TConnectionManager::TBookRead fResult = TConnectionManager::TBookRead::Unreadable;
    QList<TConnection *> fConnections;
    QList<TGroup *> fGroups;
    QString fError;
    // The store has the items before these.
    int fNextConnection = 0;
    int fNextGroup = 0;

    bool allTaken() const { return fNextConnection == fConnections.size() && fNextGroup == fGroups.size(); }
    // The next slice of at most aCount items, folders first; the store takes them.
    void takeSlice(int aCount, QList<TConnection *> &aConnections, QList<TGroup *> &aGroups) {
        aGroups = fGroups.mid(fNextGroup, aCount);
        fNextGroup += aGroups.size();
        aConnections = fConnections.mid(fNextConnection, aCount - aGroups.size());
        fNextConnection += aConnections.size();
    }

    ~TRead() {
        qDeleteAll(fConnections.begin() + fNextConnection, fConnections.end());
        qDeleteAll(fGroups.begin() + fNextGroup, fGroups.end());
    }
};

namespace {

// A book's items join the store this many at a time, and slices follow each other in one turn
// of the event loop only within this budget, so that a large book never holds up the window.
constexpr int SliceItems = 500;
constexpr int SliceBudgetMs = 25;

} // namespace

class TBookLoader::TReader : public QThread {
public:
    TReader(TBookLoader &aLoader, quint64 aGeneration, const QList<TConnectionManager::TBookToRead> &aBooks)
        : fLoader(aLoader), fGeneration(aGeneration), fBooks(aBooks), fEntry(*this) {}
    ~TReader() override {
        requestInterruption();
        wait();
    }

protected:
    void run() override {
        const std::function<bool()> stopped = [this] { return isInterruptionRequested(); };
        for (const TConnectionManager::TBookToRead &book : qAsConst(fBooks)) {
            auto read = std::make_shared<TRead>();
            read->fGeneration = fGeneration;
            read->fBook = book;
            read->fResult = TConnectionManager::readAddressBookFile(book.fBookId, book.fFileName, read->fConnections,
                                                                    read->fGroups, &read->fError, stopped);
            // A read cut short by a stop is no verdict on the file.
            if (isInterruptionRequested())
                return;
            // Should the loader go first, the posted call goes with it, and the read with that.
            TBookLoader *loader = &fLoader;
            QMetaObject::invokeMethod(
                loader, [loader, read] { loader->take(read); }, Qt::QueuedConnection);
        }
    }

private:
    TBookLoader &fLoader;
    const quint64 fGeneration;
    const QList<TConnectionManager::TBookToRead> fBooks;
    TWorkerThreads::TEntry fEntry;
};

TBookLoader::TBookLoader(TConnectionManager &aManager, QObject *aParent) : QObject(aParent), fManager(aManager) {}

TBookLoader::~TBookLoader() = default;

void TBookLoader::start() {
    fReader.reset();
    const QList<TConnectionManager::TBookToRead> books = fManager.beginLoadingAddressBooks();
    fGeneration = fManager.loadGeneration();
    fLeft = books.size();
    fFinished = false;
    if (books.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                fFinished = true;
                emit finished();
            },
            Qt::QueuedConnection);
        return;
    }
    fReader = std::make_unique<TReader>(*this, fGeneration, books);
    fReader->start();
}

void TBookLoader::take(const std::shared_ptr<TRead> &aRead) {
    if (aRead->fGeneration != fGeneration)
        return; // a read of an earlier load
    const bool good = aRead->fResult == TConnectionManager::TBookRead::Loaded ||
                      aRead->fResult == TConnectionManager::TBookRead::Repaired;
    QElapsedTimer spent;
    spent.start();
    bool added = false;
    while (good && !aRead->allTaken()) {
        if (spent.elapsed() >= SliceBudgetMs) {
            QMetaObject::invokeMethod(
                this, [this, aRead] { take(aRead); }, Qt::QueuedConnection);
            return;
        }
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        aRead->takeSlice(SliceItems, connections, groups);
        // A reload overtook the load: takeReadBook below drops the rest.
        if (!fManager.addReadItems(fGeneration, aRead->fBook, connections, groups))
            break;
        added = true;
    }
    // The book's end, and what the window does then, in a turn of its own.
    if (added && aRead->allTaken()) {
        QMetaObject::invokeMethod(
            this, [this, aRead] { take(aRead); }, Qt::QueuedConnection);
        return;
    }
    // The store takes what is left (the items of a failed read are none), whatever it makes of it.
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    aRead->takeSlice(aRead->fConnections.size() + aRead->fGroups.size(), connections, groups);
    fManager.takeReadBook(fGeneration, aRead->fBook, aRead->fResult, connections, groups, aRead->fError);
    fFinished = --fLeft == 0;
    emit bookLoaded(aRead->fBook.fBookId);
    if (fFinished)
        emit finished();
}
