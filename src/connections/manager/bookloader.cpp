#include "connections/manager/bookloader.h"

#include "foundation/util/workerthreads.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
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
    bool fAdded = false;   // items joined the store in slices
    bool fEndNext = false; // the book's end comes in the next step

    bool good() const {
        return fResult == TConnectionManager::TBookRead::Loaded ||
               fResult == TConnectionManager::TBookRead::Repaired;
    }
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

// How often finishNow wakes while it waits for the files.
constexpr int WaitStepMs = 50;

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
            fLoader.arrived(read);
        }
    }

private:
    TBookLoader &fLoader;
    const quint64 fGeneration;
    const QList<TConnectionManager::TBookToRead> fBooks;
    TWorkerThreads::TEntry fEntry;
};

TBookLoader::TBookLoader(TConnectionManager &aManager, QObject *aParent)
    : QObject(aParent), fManager(aManager) {
    fManager.setLoader(this);
}

TBookLoader::~TBookLoader() {
    fReader.reset();
    if (fManager.loader() == this)
        fManager.setLoader(nullptr);
}

void TBookLoader::start() {
    // Every reload lets the work under way end first (see the store's class comment).
    if (fManager.hasBusyBooks())
        fManager.settleBooks(TConnectionManager::SettleDeadlineMs);
    fReader.reset();
    {
        QMutexLocker locker(&fArrivedLock);
        fArrived.clear();
    }
    fCurrent.reset();
    const QList<TConnectionManager::TBookToRead> books = fManager.beginLoadingAddressBooks();
    fGeneration = fManager.loadGeneration();
    fLeft = books.size();
    fFinished = false;
    if (books.isEmpty()) {
        const quint64 generation = fGeneration;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation != fGeneration || fFinished)
                    return;
                fFinished = true;
                emit finished();
            },
            Qt::QueuedConnection);
        return;
    }
    fReader = std::make_unique<TReader>(*this, fGeneration, books);
    fReader->start();
}

void TBookLoader::arrived(const std::shared_ptr<TRead> &aRead) {
    {
        QMutexLocker locker(&fArrivedLock);
        fArrived.push_back(aRead);
    }
    // Should the loader go first, the posted call goes with it.
    QMetaObject::invokeMethod(
        this, [this] { takeSome(fSliceBudgetMs); }, Qt::QueuedConnection);
}

void TBookLoader::postTake() {
    QMetaObject::invokeMethod(
        this, [this] { takeSome(fSliceBudgetMs); }, Qt::QueuedConnection);
}

void TBookLoader::takeSome(int aBudgetMs) {
    QElapsedTimer spent;
    spent.start();
    const bool bounded = aBudgetMs >= 0;
    for (;;) {
        if (!fCurrent) {
            QMutexLocker locker(&fArrivedLock);
            if (fArrived.empty())
                return;
            fCurrent = fArrived.front();
            fArrived.pop_front();
        }
        const std::shared_ptr<TRead> read = fCurrent;
        if (read->fGeneration != fGeneration) {
            fCurrent.reset(); // a read of an earlier load
            continue;
        }
        if (read->good() && !read->allTaken()) {
            QList<TConnection *> connections;
            QList<TGroup *> groups;
            read->takeSlice(fSliceItems, connections, groups);
            if (!fManager.addReadItems(fGeneration, read->fBook, connections, groups)) {
                // The store was reloaded meanwhile: the end of the book drops the rest.
                fCurrent.reset();
                endBook(read);
                continue;
            }
            read->fAdded = true;
            if (bounded && spent.elapsed() >= aBudgetMs) {
                postTake();
                return;
            }
            continue;
        }
        // The book's end, and what the window does then, in a step of its own after its slices.
        if (bounded && read->fAdded && !read->fEndNext) {
            read->fEndNext = true;
            postTake();
            return;
        }
        fCurrent.reset();
        endBook(read);
        if (bounded) {
            // One book's end per step; the next book goes on in the next.
            QMutexLocker locker(&fArrivedLock);
            if (!fArrived.empty())
                postTake();
            return;
        }
    }
}

void TBookLoader::endBook(const std::shared_ptr<TRead> &aRead) {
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

bool TBookLoader::finishNow(int aDeadlineMs, const std::function<void()> &aWhileWaiting) {
    if (fFinished)
        return true;
    QDeadlineTimer deadline(aDeadlineMs);
    while (fReader && !fReader->isFinished()) {
        if (fReader->wait(QDeadlineTimer(qMin<qint64>(WaitStepMs, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        if (aWhileWaiting)
            aWhileWaiting();
        if (fFinished) // the wait let the loader's own steps run
            return true;
    }
    // Every file is read (a reader that was stopped left some books unread: they stay loading).
    while (!fFinished) {
        {
            QMutexLocker locker(&fArrivedLock);
            if (!fCurrent && fArrived.empty())
                break;
        }
        takeSome(-1);
    }
    return fFinished;
}
