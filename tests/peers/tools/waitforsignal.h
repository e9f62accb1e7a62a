#pragma once

// The command-line stand-ins run until Ctrl+C or a termination request.

#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>

namespace StandInTool {

inline std::atomic<bool> gStop{false};

inline void onSignal(int) {
    gStop = true;
}

// Blocks until SIGINT or SIGTERM arrives, calling everyPoll (when given) about every 100 ms.
inline void waitForSignal(const std::function<void()> &everyPoll = {}) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop) {
        if (everyPoll)
            everyPoll();
        QThread::msleep(100);
    }
}

} // namespace StandInTool
