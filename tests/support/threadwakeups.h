#pragma once

// How often threads of this process went to sleep and woke up again, as the system counts it
// (Linux: the voluntary context switches in /proc/self/task/<tid>/status). A thread asleep in a
// wait counts one for every wake-up; a busy machine does not add any to a sleeping thread, so a
// count over a second tells a thread that polls from one that sleeps until it is woken.
//
// Header-only.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadWakeUps {

// The system's id of the calling thread.
inline qint64 currentTid() {
    return qint64(::syscall(SYS_gettid));
}

// The wake-ups of thread tid so far; -1 when the thread is gone or the count unknown.
inline qint64 wakeUpsOf(qint64 tid) {
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(int(qstrlen("voluntary_ctxt_switches:"))).trimmed().toLongLong();
    }
    return -1;
}

// The threads of this process whose system name is name (a QThread takes its object name, or
// else its class name, cut to 15 characters).
inline QList<qint64> threadsNamed(const QString &name) {
    QList<qint64> tids;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(entry));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            tids.append(entry.toLongLong());
    }
    return tids;
}

// The wake-ups of each thread in tids during the next ms milliseconds, while the caller sleeps;
// -1 for a thread that went away meanwhile.
inline QHash<qint64, qint64> wakeUpsDuring(const QList<qint64> &tids, int ms) {
    QHash<qint64, qint64> before;
    for (qint64 tid : tids)
        before.insert(tid, wakeUpsOf(tid));
    QThread::msleep(ulong(ms));
    QHash<qint64, qint64> counts;
    for (qint64 tid : tids) {
        const qint64 after = wakeUpsOf(tid);
        counts.insert(tid, after < 0 || before.value(tid) < 0 ? -1 : after - before.value(tid));
    }
    return counts;
}

// Which of the threads (tids, named by names in the same order) woke more than aMost times, or
// went away, during a second: empty when none did, else a line for the first that did.
inline QString overWakeUpsInASecond(const QStringList &names, const QList<qint64> &tids, qint64 aMost) {
    const QHash<qint64, qint64> wakeUps = wakeUpsDuring(tids, 1000);
    for (int i = 0; i < names.size() && i < tids.size(); ++i) {
        const qint64 n = wakeUps.value(tids.at(i));
        if (n < 0 || n > aMost)
            return QStringLiteral("%1: %2 wake-ups in a second").arg(names.at(i)).arg(n);
    }
    return QString();
}

} // namespace ThreadWakeUps
