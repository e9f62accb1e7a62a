#pragma once

// The longest time the GUI thread was held at once while some work runs.

#include "foundation/util/heaptidy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace BenchStall {

// The system's monotonic clock in ns: the clock `perf record -k CLOCK_MONOTONIC` stamps its
// samples with, so that a profile can be cut to the longest stall.
inline qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// With KVZ_BENCH_STALL_LOG set, each measure tells on stderr where its longest gap lay on that
// clock (seconds), to find what held the GUI thread in a profile of the run.
inline void tellLongest(qint64 aEndNs, qint64 aGapNs) {
    if (!std::getenv("KVZ_BENCH_STALL_LOG"))
        return;
    std::fprintf(stderr, "longest gap %.1f ms: %.6f .. %.6f\n", aGapNs / 1e6, (aEndNs - aGapNs) / 1e9,
                 aEndNs / 1e9);
}

// What earlier work freed all at once (a raw DOM parse of hundreds of megabytes, a store torn
// down) is put together by the allocator now: glibc does it lazily, at the next large allocation,
// which would then fall inside the next measure. The program itself frees large sets a slice at
// a time, between which the event loop's own allocations keep the heap put together.
inline void settleHeap() {
    HeapTidy::giveBack();
}

// The longest gap, in ms, between two ticks of a 1 ms GUI-thread timer while work() runs and
// until done() holds after it (work() itself counts as one gap, or, when it runs an event loop
// of its own in which the timer ticks, as the gaps between those ticks). With aTotalMs, the time from
// the start of work() until done() held. done() is not asked before work() has run: what it
// waits for has not begun then.
inline double longestStall(const std::function<void()> &work, const std::function<bool()> &done,
                           double *aTotalMs = nullptr) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEnd = 0; // on the monotonic clock
    qint64 started = 0;
    bool worked = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QEventLoop loop;
    // A gap that ends now, since the last tick.
    const auto gapEnds = [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            longestEnd = monotonicNs();
        }
        last = now;
    };
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gapEnds();
        if (worked && done()) {
            if (aTotalMs)
                *aTotalMs = (last - started) / 1e6; // last: this tick
            loop.quit();
        }
    });
    QTimer::singleShot(5, &ticker, [&] {
        started = clock.nsecsElapsed();
        last = std::max(last, started);
        work();
        // Work that runs an event loop of its own (a wait that keeps the window alive) lets
        // the timer tick inside it: the gap is from its last tick.
        gapEnds();
        worked = true;
    });
    clock.start();
    ticker.start();
    loop.exec();
    tellLongest(longestEnd, longest);
    return longest / 1e6;
}

// The longest gap, in ms, between two ticks of that timer over aMs of the event loop's own
// work (nothing is added to it).
inline double longestGapOver(int aMs) {
    QElapsedTimer clock;
    clock.start();
    return longestStall([] {}, [&] { return clock.elapsed() >= aMs; });
}

} // namespace BenchStall
