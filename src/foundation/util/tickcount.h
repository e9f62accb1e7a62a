#pragma once

#include <QtGlobal>

// The one clock for time-outs, intervals and periodic work: milliseconds since the
// program started, on a monotonic timer that ignores changes of the wall clock.
class TTickCount {
public:
    // Milliseconds since start-up; never decreases. Any thread may call it.
    // The timer starts during static initialisation (or on the first call, whichever
    // comes first), so early callers get a small count rather than garbage.
    static qint64 getTickCount();

private:
    TTickCount() = delete;
};
