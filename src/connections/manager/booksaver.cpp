#include "connections/manager/booksaver.h"

#include <QCoreApplication>

#include <limits>

TBookSaver::TBookSaver(TConnectionManager &aManager, QObject *parent) : QObject(parent), fManager(aManager) {
    qRegisterMetaType<TBookSaver::Failure>();
    // One thread: writes run in the order they were queued.
    fWriter.setMaxThreadCount(1);
    fWriter.setExpiryTimeout(-1);
    // Slices run from the event loop, so input and painting go on between them.
    fSliceTimer.setInterval(0);
    connect(&fSliceTimer, &QTimer::timeout, this, [this] { streamSlice(fSliceBudgetMs); });
}

TBookSaver::~TBookSaver() {
    // The books of unfinished streams keep their changed marks.
    qDeleteAll(fStreams);
    fWriter.waitForDone();
}

void TBookSaver::saveChanged(bool aCreateMissing, bool aReportBusy) {
    // One save at a time: the books stay marked until their writes succeed, so the next
    // pass takes what this one has not done.
    if (pendingWrites() > 0)
        return;
    QList<TConnectionManager::TBookFile> books;
    // Books still loading or taking a server's content are left for a pass once they are
    // ready; they keep their marks and are no failure of this pass.
    QStringList busy;
    if (!fManager.changedBooks(books, aCreateMissing, &busy)) {
        // Changed books whose files could not be read are left out: writing them would
        // destroy what their files may still hold.
        const QList<TAddressBook *> all = fManager.addressBookList().fBooks;
        for (const TAddressBook *book : all) {
            if (book->fActive && fManager.isBookChanged(book->fId) && fManager.isBookLoadFailed(book->fId))
                emit saveFailed(book->fId, book->fFileName, Failure::FileUnreadable, QString());
        }
    }
    for (const QString &id : qAsConst(busy)) {
        const TAddressBook *book = aReportBusy ? fManager.getAddressBookById(id) : nullptr;
        if (book)
            emit saveFailed(id, book->fFileName, Failure::BookBusy, fManager.bookBusyText(id));
    }
    for (const TConnectionManager::TBookFile &book : qAsConst(books)) {
        auto *job = new TJob;
        job->fFile = book;
        job->fStream = std::make_unique<TConnectionManager::TBookStream>(fManager, book.fBookId);
        fStreams.append(job);
    }
    if (!fStreams.isEmpty()) {
        streamSlice(fSliceBudgetMs);
        if (!fStreams.isEmpty())
            fSliceTimer.start();
    }
}

void TBookSaver::streamSlice(int aBudgetMs) {
    if (fStreams.isEmpty()) {
        fSliceTimer.stop();
        return;
    }
    TJob *job = fStreams.first();
    if (!job->fStream->writeSome(aBudgetMs))
        return;
    fStreams.removeFirst();
    if (job->fStream->isStale()) {
        // The store was reloaded from the files meanwhile (what was streamed is gone), or the
        // book stopped being ready: it keeps its marks for a later pass.
        delete job;
        if (fStreams.isEmpty())
            fSliceTimer.stop();
        return;
    }
    // The document goes to the writer in the pieces it was made in: none of it is copied on
    // this thread.
    QByteArrayList pieces = job->fStream->pieces();
    if (pieces.isEmpty()) {
        // A document the stream could not mirror: written in one go (rare, and correct).
        const QByteArray bytes = TConnectionManager::addressBookBytes(
            job->fFile.fBookId, fManager.connections(), fManager.groups());
        if (!bytes.isEmpty())
            pieces.append(bytes);
    }
    startWrite(job->fFile, job->fStream->generation(), std::move(pieces));
    delete job;
    if (fStreams.isEmpty())
        fSliceTimer.stop();
}

void TBookSaver::startWrite(const TConnectionManager::TBookFile &aFile, quint64 aGeneration,
                            QByteArrayList aPieces) {
    ++fWriting;
    fWriter.start([this, aFile, aGeneration, aPieces = std::move(aPieces)] {
        if (fBeforeWrite)
            fBeforeWrite();
        QString error;
        // The store's one write path: a document made before a reload is dropped, and so is one
        // older than what another save already wrote to the file.
        const TConnectionManager::TWriteResult result =
            fManager.writeBookFile(aFile, aGeneration, aPieces, &error);
        const bool ok = result == TConnectionManager::TWriteResult::Written ||
                        result == TConnectionManager::TWriteResult::Superseded;
        const bool stale = result == TConnectionManager::TWriteResult::Stale;
        // The saver outlives its writes (its destructor waits for them); the result is
        // handled on the saver's thread.
        QMetaObject::invokeMethod(
            this, [this, aFile, ok, stale, error] { writeDone(aFile, ok, stale, error); }, Qt::QueuedConnection);
    });
}

void TBookSaver::waitForWrites() {
    while (!fStreams.isEmpty())
        streamSlice(std::numeric_limits<int>::max());
    fWriter.waitForDone();
    // The results were posted to this thread; handle them now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TBookSaver::writeDone(const TConnectionManager::TBookFile &aFile, bool aOk, bool aStale,
                           const QString &aError) {
    --fWriting;
    if (aStale)
        return;
    if (aOk) {
        fManager.markBookSaved(aFile);
        emit saved(aFile.fBookId);
        return;
    }
    // The book keeps its changed mark, so the next save tries again.
    emit saveFailed(aFile.fBookId, aFile.fFileName, Failure::WriteFailed, aError);
}
