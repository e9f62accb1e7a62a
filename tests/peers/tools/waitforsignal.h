#pragma once

// The command-line stand-ins run until Ctrl+C or a termination request.

#include <QThread>

#include <atomic>
#include <csignal>

namespace StandInTool {

inline std::atomic<bool> gStop{false};

inline void onSignal(int) {
    gStop = true;
}

// Blocks until SIGINT or SIGTERM arrives.
inline void waitForSignal() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop)
        QThread::msleep(100);
}

} // namespace StandInTool
