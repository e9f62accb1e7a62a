#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

class TConnectionManager;

// Saves the address books without freezing the window: the GUI thread takes the bytes of
// the books changed since their last good save (streamed, a few ms even for a large book)
// and a thread of the saver writes them, one file after another in the order asked, so an
// older copy never lands after a newer one. A failed write marks its book changed again,
// so the next save tries again. GUI thread, except the writing.
class TBookSaver : public QObject {
    Q_OBJECT
public:
    explicit TBookSaver(TConnectionManager &aManager, QObject *parent = nullptr);
    // Waits for the writes still queued.
    ~TBookSaver() override;

    // Queues the changed books for writing; returns once their bytes are taken.
    void saveChanged();
    // Blocks until every queued write is done and its result handled.
    void waitForWrites();
    // Writes still queued or running.
    int pendingWrites() const { return fPending; }

signals:
    // A book file could not be written (after the book was marked changed again).
    void saveFailed(const QString &aError);
    // A book file was written.
    void saved(const QString &aBookId);

private:
    void writeDone(const QString &aBookId, bool aOk, const QString &aError);

    TConnectionManager &fManager;
    QThreadPool fWriter;
    int fPending = 0;
};
