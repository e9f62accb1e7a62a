#pragma once

#include "connections/manager/connectionmanager.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>

// Saves the address books without freezing the window. The books changed since their last
// good save are streamed into their documents on the GUI thread a slice at a time (a few ms
// each, between other events; see TConnectionManager::TBookStream), and a thread of the
// saver writes each finished document, one after another in the order asked, so an older
// copy never lands after a newer one. A book keeps its changed mark until its write has
// succeeded (and loses it only when nothing changed since), so a failed write, or a change
// made meanwhile, is saved by the next pass. A document begun before the store was reloaded
// from the files is dropped. GUI thread, except the writing.
class TBookSaver : public QObject {
    Q_OBJECT
public:
    // Longest a slice of streaming may hold the GUI thread, in ms.
    static constexpr int SliceBudgetMs = 8;

    explicit TBookSaver(TConnectionManager &aManager, QObject *parent = nullptr);
    // Waits for the writes still queued; books still being streamed keep their marks.
    ~TBookSaver() override;

    // Starts saving the changed books; returns at once. While an earlier save is still under
    // way this does nothing: the books stay marked for the next call.
    void saveChanged();
    // Finishes everything at once: the streams, then the writes, with their results handled.
    void waitForWrites();
    // Books being streamed or written.
    int pendingWrites() const { return fStreams.size() + fWriting; }

signals:
    // A book file could not be written (the book stays marked changed).
    void saveFailed(const QString &aError);
    // A book file was written.
    void saved(const QString &aBookId);

private:
    struct TJob {
        TConnectionManager::TBookFile fFile;
        std::unique_ptr<TConnectionManager::TBookStream> fStream;
    };

    // One slice of the first stream; hands finished documents to the writer.
    void streamSlice(int aBudgetMs);
    void startWrite(const TConnectionManager::TBookFile &aFile, quint64 aGeneration, QByteArray aBytes);
    void writeDone(const TConnectionManager::TBookFile &aFile, bool aOk, const QString &aError);

    TConnectionManager &fManager;
    QList<TJob *> fStreams; // owned, in order
    QTimer fSliceTimer;
    QThreadPool fWriter;
    int fWriting = 0;
};
