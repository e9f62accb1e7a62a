#pragma once

// Waits of the test side on what a stand-in peer records from its own threads.

#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <functional>

namespace PeerWait {

// Polls `done` every 10 ms; true as soon as it holds, false once ms have passed without.
inline bool until(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done())
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(10);
    }
}

// How many of the records are marked done.
template <class Record> int doneCount(const QList<Record> &records) {
    int done = 0;
    for (const Record &record : records)
        done += record.done ? 1 : 0;
    return done;
}

} // namespace PeerWait
