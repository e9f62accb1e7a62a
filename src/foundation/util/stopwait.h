#pragma once

#include <QtGlobal>

#include <functional>

class QThread;

// Waits of worker threads that a stop request ends.
//
// QThread::requestInterruption only sets a flag; it wakes nobody. A wait that must end on it
// therefore looks at the flag on its own, at least every StopCheckMs. That costs a wake-up ten
// times a second for as long as the wait lasts, which on an open but quiet channel is nearly all
// the time. Instead, a stop request can wake the waits of its thread at once:
//
// - requestStop(thread) sets the flag and then wakes every wait the thread is in;
// - a wait says how to wake it while it sleeps (a TWaitScope: release the semaphore it sleeps
//   on), and looks at the flag again after every wake-up;
// - a thread whose every stop comes through requestStop says so with a TWakingStops at the top
//   of its run(). Its waits then sleep until what they wait for happens (data, a deadline, a
//   peer's close, a stop), looking at the flag on their own only every SafetyNetMs. Waits of other
//   threads keep looking every StopCheckMs, since a plain requestInterruption may stop them.
namespace TStopWait {

// Longest step of pause() between two looks at its stop condition, well inside the 100 ms within
// which every wait of a worker must notice that its thread is asked to stop.
constexpr int StepMs = 20;
// Longest sleep of a wait on a thread that may be stopped by a plain requestInterruption.
constexpr int StopCheckMs = 100;
// Longest sleep of a wait on a thread whose stops all wake it: only a stop that bypassed
// requestStop (a programming error) is seen this late. Long, so that a quiet thread wakes for
// it only rarely; short enough that such an error still ends in seconds, not never.
constexpr int SafetyNetMs = 10000;

// Asks aThread to stop (QThread::requestInterruption) and wakes every wait it is in. Any thread.
void requestStop(QThread &aThread);

// Declares, for its lifetime, that every stop request of the current thread comes through
// requestStop. Declare one at the top of run(); not copied or moved.
class TWakingStops {
public:
    TWakingStops();
    ~TWakingStops();
    TWakingStops(const TWakingStops &) = delete;
    TWakingStops &operator=(const TWakingStops &) = delete;
};

// Whether the current thread declared TWakingStops.
bool hasWakingStops();

// A wait of the current thread, for its lifetime: requestStop of this thread calls aWake, which
// must make the wait look again (release the semaphore it sleeps on, at most to one permit). The
// wake runs on the stopping thread under the registry's lock: it only releases, never blocks.
// Register before the last look at the stop flag, so that a stop between the look and the sleep
// is not lost. Not copied or moved.
class TWaitScope {
public:
    explicit TWaitScope(std::function<void()> aWake);
    ~TWaitScope();
    TWaitScope(const TWaitScope &) = delete;
    TWaitScope &operator=(const TWaitScope &) = delete;

    // The longest the wait may sleep before it looks at the stop flag on its own: SafetyNetMs
    // on a thread with waking stops, StopCheckMs otherwise.
    int stepMs() const { return fStepMs; }
    // How long to sleep for something due in aDueMs: at most stepMs(), at least 1 ms.
    int sleepMs(qint64 aDueMs) const { return int(qBound<qint64>(1, aDueMs, fStepMs)); }

    // Called by requestStop; registry lock held.
    void wake() const { fWake(); }

private:
    QThread *fThread;
    std::function<void()> fWake;
    int fStepMs;
};

// Sleeps ms, looking at stop every StepMs and whenever a requestStop of the current thread wakes
// it. False as soon as stop holds (it is asked before the first step too); true when the whole
// time passed.
bool pause(int ms, const std::function<bool()> &stop);

} // namespace TStopWait
