#pragma once

// What a scripted side of a stand-in host shares between the test and the threads that
// serve its channels: the script each new channel plays, and one record per channel that
// the channel publishes as it goes. Every member takes `lock`.

#include "peerwait.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

template <class Script, class Record> struct TScriptedRecords {
    mutable QMutex lock;
    Script script;
    QList<Record> records;

    void setScript(const Script &value) {
        QMutexLocker locker(&lock);
        script = value;
    }
    Script currentScript() const {
        QMutexLocker locker(&lock);
        return script;
    }
    QList<Record> allRecords() const {
        QMutexLocker locker(&lock);
        return records;
    }

    // A new channel: appends its first record and hands out the script it plays; returns
    // the index to publish under.
    int open(const Record &record, Script &channelScript) {
        QMutexLocker locker(&lock);
        channelScript = script;
        records.append(record);
        return records.size() - 1;
    }
    void publish(int index, const Record &record) {
        QMutexLocker locker(&lock);
        if (index >= 0 && index < records.size())
            records[index] = record;
    }

    // Waits until count records are done, or ms passed.
    bool waitForDone(int count, int ms) const {
        return PeerWait::until([&] { return PeerWait::doneCount(allRecords()) >= count; }, ms);
    }
    // Waits up to ms for one record to be done, then the latest (an empty one when none).
    Record lastRecord(int ms) const {
        waitForDone(1, ms);
        const QList<Record> all = allRecords();
        return all.isEmpty() ? Record() : all.last();
    }
};
