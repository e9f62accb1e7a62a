/*
 * Keeps a registry of the waits in progress, keyed by thread, so that a stop request can wake
 * them, and builds pause() on it. A TWaitScope enters itself under the current thread when
 * constructed and leaves when destroyed; requestStop calls the wake of every scope listed for its
 * thread. Both hold the registry mutex, so a scope is never woken after its destructor returns.
 * TWakingStops sets a thread-local flag that each new scope reads once to choose its step.
 */
#include "foundation/util/stopwait.h"

#include <QElapsedTimer>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

namespace TStopWait {
namespace {

// The waits in progress, by thread.
struct TRegistry {
    QMutex mutex;
    QMultiHash<QThread *, const TWaitScope *> waits;
};

// Never destroyed: threads may still wait while static data goes away at exit.
TRegistry &registry() {
    static TRegistry *const instance = new TRegistry;
    return *instance;
}

thread_local bool tWakingStops = false;

} // namespace

void requestStop(QThread &aThread) {
    // The flag is set before the scan, so a wait that registered and then looks at the flag either
    // sees it or is listed here and woken.
    aThread.requestInterruption();
    TRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    const auto waits = r.waits.equal_range(&aThread);
    for (auto it = waits.first; it != waits.second; ++it)
        it.value()->wake();
}

TWakingStops::TWakingStops() {
    tWakingStops = true;
}

TWakingStops::~TWakingStops() {
    tWakingStops = false;
}

bool hasWakingStops() {
    return tWakingStops;
}

TWaitScope::TWaitScope(std::function<void()> aWake)
    : fThread(QThread::currentThread()), fWake(std::move(aWake)),
      fStepMs(tWakingStops ? SafetyNetMs : StopCheckMs) {
    TRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.waits.insert(fThread, this);
}

TWaitScope::~TWaitScope() {
    TRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.waits.remove(fThread, this);
}

bool pause(int ms, const std::function<bool()> &stop) {
    QSemaphore woken;
    const TWaitScope scope([&woken] {
        // At most one permit: several wakes before the sleeper takes one still leave a single
        // permit, not a backlog of immediate returns.
        if (woken.available() == 0)
            woken.release();
    });
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop())
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        // With ms = 50 the sleeps are at most 20, 20 and then 10 ms; a wake cuts one short, and
        // the loop asks stop again.
        woken.tryAcquire(1, int(qMin<qint64>(left, StepMs)));
    }
}

} // namespace TStopWait
