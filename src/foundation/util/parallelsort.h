#pragma once
// A large sort, and the work in chunks it needs beforehand (its keys), shared by this thread and
// the global thread pool's threads.
//
// Sorting 50,000 rows by their collation keys holds a thread for tens of milliseconds; cut into
// chunks sorted at once on several cores and merged, it takes a fraction of that. The calling
// thread sorts chunks too, so the sort ends however busy the pool is.
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QVector>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace ParallelSort {

// Chunks smaller than this are not worth a thread.
constexpr int MinChunk = 4096;

// Runs aWork(chunk) once for every chunk in [0, aChunks), on this thread and the global pool's
// threads at once, and returns when every chunk is done (this thread takes chunks too, so it
// ends however busy the pool is). aWork is called from several threads at once.
inline void forEachChunk(int aChunks, const std::function<void(int)> &aWork) {
    if (aChunks <= 0)
        return;
    // What a pool thread that starts late still touches outlives this call; aWork, and what it
    // reaches, is only called for a chunk a thread claimed, and every chunk is done before this
    // returns.
    struct TShared {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        int chunks = 0;
        QMutex mutex;
        QWaitCondition finished;
        std::function<void(int)> work;
        void run() {
            for (int chunk = next++; chunk < chunks; chunk = next++) {
                work(chunk);
                if (++done == chunks) {
                    QMutexLocker locker(&mutex);
                    finished.wakeAll();
                }
            }
        }
    };
    auto shared = std::make_shared<TShared>();
    shared->chunks = aChunks;
    shared->work = aWork;
    const int helpers = qMin(aChunks, QThread::idealThreadCount()) - 1;
    for (int i = 0; i < helpers; ++i)
        QThreadPool::globalInstance()->start([shared] { shared->run(); });
    shared->run();
    QMutexLocker locker(&shared->mutex);
    while (shared->done.load() < aChunks)
        shared->finished.wait(&shared->mutex);
}

// forEachChunk over the ranges [begin, end) that cut [0, aCount) into pieces of aChunkSize.
inline void forEachRange(int aCount, int aChunkSize, const std::function<void(int, int)> &aWork) {
    forEachChunk((aCount + aChunkSize - 1) / aChunkSize,
                 [&](int aChunk) { aWork(aChunk * aChunkSize, qMin(aCount, (aChunk + 1) * aChunkSize)); });
}

// Sorts aItems as std::sort would with aLess (not stable). aLess is called from several threads
// at once: it must only read, and what it reads must not change until the sort returns.
template <class T, class Less> void sort(QVector<T> &aItems, const Less &aLess) {
    const int size = aItems.size();
    const int chunks = qMin(QThread::idealThreadCount(), size / MinChunk);
    T *items = aItems.data(); // detached here, on the calling thread
    if (chunks < 2) {
        std::sort(items, items + size, aLess);
        return;
    }
    QVector<int> bounds(chunks + 1);
    for (int i = 0; i <= chunks; ++i)
        bounds[i] = int(qint64(size) * i / chunks);
    forEachChunk(chunks, [items, &bounds, &aLess](int aChunk) {
        std::sort(items + bounds[aChunk], items + bounds[aChunk + 1], aLess);
    });
    // The sorted chunks merged pairwise, a level at a time.
    for (int width = 1; width < chunks; width *= 2) {
        for (int first = 0; first + width < chunks; first += 2 * width) {
            const int last = qMin(first + 2 * width, chunks);
            std::inplace_merge(items + bounds[first], items + bounds[first + width], items + bounds[last],
                               aLess);
        }
    }
}

} // namespace ParallelSort
