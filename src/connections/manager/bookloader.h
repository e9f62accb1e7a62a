#pragma once

#include "connections/manager/connectionmanager.h"

#include <QMutex>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

// Loads the store's books without holding up the thread that shows them: a worker thread reads
// the book files one after the other, and each book's items join the store on the loader's own
// thread (the GUI thread) as soon as that book is read, in slices spread over turns of the event
// loop (each within TConnectionManager::SliceBudgetMs). Until its last slice the book is loading
// (TConnectionManager::beginLoadingAddressBooks): it is neither edited nor saved. The loader
// registers itself with the store, whose settleBooks finishes a load under way (finishNow).
class TBookLoader : public QObject {
    Q_OBJECT
public:
    explicit TBookLoader(TConnectionManager &aManager, QObject *aParent = nullptr);
    // Stops the reading and joins the thread; books not handed over yet stay unloaded.
    ~TBookLoader() override;

    // Empties the store and begins the load (a load under way, and server contents going in,
    // finish first: see TConnectionManager::settleBooks). The books arrive through the event
    // loop, then finished() comes, also when there was nothing to read.
    void start();
    // Whether every book of the load has been handed to the store.
    bool isFinished() const { return fFinished; }
    // Ends the load under way now: waits for the files still being read (calling aWhileWaiting
    // about every 50 ms), then hands every book to the store at once; its signals come before
    // this returns. False, with the books still loading, when the files were not read within
    // aDeadlineMs. GUI thread.
    bool finishNow(int aDeadlineMs, const std::function<void()> &aWhileWaiting = {});

    // The budget of one step of handing items to the store (tests lower it: 0 hands one slice
    // of items per step).
    int fSliceBudgetMs = TConnectionManager::SliceBudgetMs;
    // How many items join the store at a time; the clock is read after each such slice, so a
    // step ends within its budget plus one slice (well under a millisecond).
    static constexpr int DefaultSliceItems = 128;
    int fSliceItems = DefaultSliceItems;

signals:
    // A book's items joined the store (or its read failed, as a synchronous load reports it);
    // isFinished() already tells whether it was the last.
    void bookLoaded(QString aBookId);
    void finished();

private:
    class TReader;
    struct TRead;

    // Called from the reader thread: a book has been read.
    void arrived(const std::shared_ptr<TRead> &aRead);
    // Hands what has been read to the store for at most aBudgetMs (negative: all of it); the
    // end of a book comes in a step of its own, as does the next slice. Posts the next step
    // while there is more.
    void takeSome(int aBudgetMs);
    void postTake();
    // Hands the book's last items to the store and tells of it.
    void endBook(const std::shared_ptr<TRead> &aRead);

    TConnectionManager &fManager;
    std::unique_ptr<TReader> fReader;
    QMutex fArrivedLock;
    std::deque<std::shared_ptr<TRead>> fArrived; // read, not yet begun; under fArrivedLock
    std::shared_ptr<TRead> fCurrent;             // the book being handed over
    quint64 fGeneration = 0;
    int fLeft = 0;
    bool fFinished = true;
    bool fTakePosted = false;
};
