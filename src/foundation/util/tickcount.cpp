#include "foundation/util/tickcount.h"

#include <QElapsedTimer>

namespace {

// A function-local static rather than a global object: the clock is then valid for
// callers in other files' static initialisers, whatever the order of initialisation.
// The timer is never restarted, so concurrent reads of it need no lock.
const QElapsedTimer &startTimer() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Starts the clock at program start-up even if nobody asks for the time before main().
[[maybe_unused]] const bool startedAtLoad = (startTimer(), true);

} // namespace

qint64 TTickCount::getTickCount() {
    // QElapsedTimer uses the monotonic clock where the system has one (it has on every
    // platform we build for), so setting the wall clock back does not move it.
    return startTimer().elapsed();
}
