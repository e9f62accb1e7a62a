#pragma once

// The longest time the GUI thread was held at once while some work runs.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace BenchStall {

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
    qint64 started = 0;
    bool worked = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (worked && done()) {
            if (aTotalMs)
                *aTotalMs = (now - started) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(5, &ticker, [&] {
        started = clock.nsecsElapsed();
        last = std::max(last, started);
        work();
        // Work that runs an event loop of its own (a wait that keeps the window alive) lets
        // the timer tick inside it: the gap is from its last tick.
        const qint64 after = clock.nsecsElapsed();
        longest = std::max(longest, after - last);
        last = after;
        worked = true;
    });
    clock.start();
    ticker.start();
    loop.exec();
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
