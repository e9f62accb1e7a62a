#include "foundation/util/workerthreads.h"

#include "foundation/util/stopwait.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace TWorkerThreads {
namespace {

struct TList {
    QMutex mutex;
    QList<QThread *> threads;
};

// Never destroyed: threads may still end while static data goes away at exit.
TList &list() {
    static TList *const instance = new TList;
    return *instance;
}

QList<QThread *> snapshot() {
    TList &l = list();
    QMutexLocker locker(&l.mutex);
    return l.threads;
}

} // namespace

TEntry::TEntry(QThread &aThread) : fThread(aThread) {
    TList &l = list();
    QMutexLocker locker(&l.mutex);
    l.threads.append(&fThread);
}

TEntry::~TEntry() {
    TList &l = list();
    QMutexLocker locker(&l.mutex);
    l.threads.removeOne(&fThread);
}

int stopAll(int aDeadlineMs) {
    // The waits run without the list's lock: a thread may start and list threads of its own
    // while it winds down.
    const QList<QThread *> threads = snapshot();
    // Through requestStop, so that threads asleep in a wait that a stop wakes end at once.
    for (QThread *thread : threads)
        TStopWait::requestStop(*thread);
    QDeadlineTimer deadline(aDeadlineMs);
    int running = 0;
    for (QThread *thread : threads) {
        if (!thread->wait(deadline))
            ++running;
    }
    return running;
}

int runningCount() {
    int running = 0;
    for (QThread *thread : snapshot()) {
        if (thread->isRunning())
            ++running;
    }
    return running;
}

} // namespace TWorkerThreads
