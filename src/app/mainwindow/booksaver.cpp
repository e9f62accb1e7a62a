#include "app/mainwindow/booksaver.h"

#include "foundation/util/safefile.h"

#include <QCoreApplication>

#include <limits>

TBookSaver::TBookSaver(TConnectionManager &aManager, QObject *parent) : QObject(parent), fManager(aManager) {
    // One thread: writes run in the order they were queued.
    fWriter.setMaxThreadCount(1);
    fWriter.setExpiryTimeout(-1);
    // Slices run from the event loop, so input and painting go on between them.
    fSliceTimer.setInterval(0);
    connect(&fSliceTimer, &QTimer::timeout, this, [this] { streamSlice(SliceBudgetMs); });
}

TBookSaver::~TBookSaver() {
    // The books of unfinished streams keep their changed marks.
    qDeleteAll(fStreams);
    fWriter.waitForDone();
}

void TBookSaver::saveChanged() {
    // One save at a time: the books stay marked until their writes succeed, so the next
    // pass takes what this one has not done.
    if (pendingWrites() > 0)
        return;
    QList<TConnectionManager::TBookFile> books;
    if (!fManager.changedBooks(books, false))
        emit saveFailed(fManager.lastSaveError());
    for (const TConnectionManager::TBookFile &book : qAsConst(books)) {
        auto *job = new TJob;
        job->fFile = book;
        job->fStream = std::make_unique<TConnectionManager::TBookStream>(fManager, book.fBookId);
        fStreams.append(job);
    }
    if (!fStreams.isEmpty()) {
        streamSlice(SliceBudgetMs);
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
        // The store was reloaded from the files meanwhile: what was streamed is gone.
        delete job;
        if (fStreams.isEmpty())
            fSliceTimer.stop();
        return;
    }
    QByteArray bytes = job->fStream->bytes();
    if (bytes.isEmpty()) {
        // A document the stream could not mirror: written in one go (rare, and correct).
        bytes = TConnectionManager::addressBookBytes(job->fFile.fBookId, fManager.connections(),
                                                     fManager.groups());
    }
    startWrite(job->fFile, job->fStream->generation(), bytes);
    delete job;
    if (fStreams.isEmpty())
        fSliceTimer.stop();
}

void TBookSaver::startWrite(const TConnectionManager::TBookFile &aFile, quint64 aGeneration,
                            QByteArray aBytes) {
    ++fWriting;
    fWriter.start([this, aFile, aGeneration, aBytes] {
        QString error;
        bool ok = false;
        if (fManager.loadGeneration() != aGeneration)
            error = QStringLiteral("The address books were reloaded before the save.");
        else if (aBytes.isEmpty())
            error = QStringLiteral("Cannot build the address book document.");
        else
            ok = TSafeFile::write(aFile.fFileName, aBytes, &error);
        // The saver outlives its writes (its destructor waits for them); the result is
        // handled on the saver's thread.
        QMetaObject::invokeMethod(
            this, [this, aFile, ok, error] { writeDone(aFile, ok, error); }, Qt::QueuedConnection);
    });
}

void TBookSaver::waitForWrites() {
    while (!fStreams.isEmpty())
        streamSlice(std::numeric_limits<int>::max());
    fWriter.waitForDone();
    // The results were posted to this thread; handle them now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TBookSaver::writeDone(const TConnectionManager::TBookFile &aFile, bool aOk, const QString &aError) {
    --fWriting;
    if (aOk) {
        fManager.markBookSaved(aFile);
        emit saved(aFile.fBookId);
        return;
    }
    // The book keeps its changed mark, so the next save tries again.
    emit saveFailed(aError);
}
