#pragma once

#include "connections/manager/connectionmanager.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

// Saves the address books without freezing the window. The books changed since their last
// good save are streamed into their documents on the GUI thread a slice at a time (a few ms
// each, between other events; see TConnectionManager::TBookStream), and a thread of the
// saver writes each finished document, one after another in the order asked, so an older
// copy never lands after a newer one. A book keeps its changed mark until its write has
// succeeded (and loses it only when nothing changed since), so a failed write, or a change
// made meanwhile, is saved by the next pass. A document begun or queued before the store was
// reloaded from the files describes records that are gone: it is dropped without a word
// (the reload took the books from their files; nothing of the save was lost). GUI thread,
// except the writing.
class TBookSaver : public QObject {
    Q_OBJECT
public:
    // Longest a slice of streaming may hold the GUI thread, in ms: the store's budget for any
    // slice of work on a large book.
    static constexpr int SliceBudgetMs = TConnectionManager::SliceBudgetMs;

    explicit TBookSaver(TConnectionManager &aManager, QObject *parent = nullptr);
    // Waits for the writes still queued; books still being streamed keep their marks.
    ~TBookSaver() override;

    // Why a book was not saved.
    enum class Failure {
        WriteFailed,    // its file could not be written (the reason says why)
        FileUnreadable, // its file could not be read when it was loaded: it is never written over
        BookBusy        // it was still loading or taking a server's content (the reason says which)
    };
    Q_ENUM(Failure)

    // Starts saving the changed books (with aCreateMissing, also every active book that has
    // no file yet); returns at once. While an earlier save is still under way this does
    // nothing: the books stay marked for the next call. Changed books that are not ready are
    // left for a later pass; with aReportBusy (a last save) each is told as a BookBusy failure.
    void saveChanged(bool aCreateMissing = false, bool aReportBusy = false);
    // Finishes everything at once: the streams, then the writes, with their results handled.
    void waitForWrites();
    // Books being streamed or written.
    int pendingWrites() const { return fStreams.size() + fWriting; }

    // Tests: runs on the writing thread just before each write.
    std::function<void()> fBeforeWrite;
    // The budget of one slice of streaming (tests lower it to see every overlap).
    int fSliceBudgetMs = SliceBudgetMs;

signals:
    // A changed book could not be saved; it stays marked changed, so later passes try again.
    // aReason: the system's text for a failed write; empty for an unreadable file.
    void saveFailed(const QString &aBookId, const QString &aFileName, TBookSaver::Failure aFailure,
                    const QString &aReason);
    // A book file was written.
    void saved(const QString &aBookId);

private:
    struct TJob {
        TConnectionManager::TBookFile fFile;
        std::unique_ptr<TConnectionManager::TBookStream> fStream;
    };

    // One slice of the first stream; hands finished documents to the writer.
    void streamSlice(int aBudgetMs);
    // Queues the write of a finished document (aPieces, in order; none when it could not be
    // built); the writer owns the bytes from here on.
    void startWrite(const TConnectionManager::TBookFile &aFile, quint64 aGeneration, QByteArrayList aPieces);
    // aStale: the store was reloaded before the write, which was dropped.
    void writeDone(const TConnectionManager::TBookFile &aFile, bool aOk, bool aStale, const QString &aError);

    TConnectionManager &fManager;
    QList<TJob *> fStreams; // owned, in order
    QTimer fSliceTimer;
    QThreadPool fWriter;
    int fWriting = 0;
};
