#include "connections/manager/bookloader.h"

#include "foundation/util/workerthreads.h"

#include <QThread>
#include <utility>

// One book as the reader read it. Items nobody took go with it.
struct TBookLoader::TRead {
    quint64 fGeneration = 0; // of the load it belongs to
    TConnectionManager::TBookToRead fBook;
    TConnectionManager::TBookRead fResult = TConnectionManager::TBookRead::Unreadable;
    QList<TConnection *> fConnections;
    QList<TGroup *> fGroups;
    QString fError;

    ~TRead() {
        qDeleteAll(fConnections);
        qDeleteAll(fGroups);
    }
};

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
    // The store takes the items, whatever it makes of them.
    const QList<TConnection *> connections = std::exchange(aRead->fConnections, {});
    const QList<TGroup *> groups = std::exchange(aRead->fGroups, {});
    fManager.takeReadBook(fGeneration, aRead->fBook, aRead->fResult, connections, groups, aRead->fError);
    fFinished = --fLeft == 0;
    emit bookLoaded(aRead->fBook.fBookId);
    if (fFinished)
        emit finished();
}
