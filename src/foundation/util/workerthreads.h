#pragma once

#include <QThread>

// The program's conversation threads (logins, commands, ID-state checks, screen channels,
// sync links), listed from construction to destruction so that the exit can stop them all
// before the objects they use go away. A thread lists itself with a TEntry member; threads
// that a listed thread owns and joins (sockets, transports, probes) need no entry.
namespace TWorkerThreads {

// Lists its thread while it lives. Declare it as a member of the thread class: it is
// destroyed after the class's destructor has stopped and joined the thread.
class TEntry {
public:
    explicit TEntry(QThread &aThread);
    ~TEntry();
    TEntry(const TEntry &) = delete;
    TEntry &operator=(const TEntry &) = delete;

private:
    QThread &fThread;
};

// Asks every listed thread to stop (TStopWait::requestStop) and waits for the running ones
// until aDeadlineMs have passed in all. Returns how many are still running then. Call it on
// the thread that deletes the listed threads (the GUI thread), so none goes away meanwhile.
int stopAll(int aDeadlineMs);

// How many listed threads are running now.
int runningCount();

} // namespace TWorkerThreads
