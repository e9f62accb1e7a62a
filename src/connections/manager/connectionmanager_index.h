#pragma once
// The store's lookup index, private to the connection manager's own sources.
#include "connections/manager/connectionmanager.h"
#include "foundation/util/slicedfree.h"

#include <QHash>
#include <QPair>
#include <QVector>

// Lookups by runtime id and by (stored id, book id). A bucket holds every object with that key,
// ordered by the position the object took when it entered the list, so the first entry is the
// first match a scan of the list would give. Objects only ever join at the end of a list, hence
// the insertion counter orders them as the list does.
template <class T> class TConnectionManager::TIndex {
public:
    using StoredKey = QPair<QString, QString>;

    bool contains(T *object) const { return fEntries.contains(object); }

    void insert(T *object) {
        if (fEntries.contains(object))
            return;
        Entry entry{fNext++, object->fRuntimeId, object->fInternalId, object->fAbId};
        fEntries.insert(object, entry);
        addTo(fByRuntime[entry.runtimeId], object, entry.seq);
        addTo(fByStored[StoredKey(entry.storedId, entry.abId)], object, entry.seq);
    }

    void remove(T *object) {
        auto it = fEntries.find(object);
        if (it == fEntries.end())
            return;
        dropFromBuckets(object, it.value());
        fEntries.erase(it);
    }

    // Re-keys an object whose ids changed; it keeps its place in the order.
    void update(T *object) {
        auto it = fEntries.find(object);
        if (it == fEntries.end())
            return;
        Entry &entry = it.value();
        if (entry.runtimeId == object->fRuntimeId && entry.storedId == object->fInternalId &&
            entry.abId == object->fAbId)
            return;
        dropFromBuckets(object, entry);
        entry.runtimeId = object->fRuntimeId;
        entry.storedId = object->fInternalId;
        entry.abId = object->fAbId;
        addTo(fByRuntime[entry.runtimeId], object, entry.seq);
        addTo(fByStored[StoredKey(entry.storedId, entry.abId)], object, entry.seq);
    }

    // The first object of `items` (the list the index follows) with that runtime id.
    T *byRuntime(const QString &id, const QList<T *> &items) {
        return find(firstIn(fByRuntime, id), items, runtimeMatch(id));
    }
    // The same when the index has it; null (without looking further) when it has not.
    T *indexedByRuntime(const QString &id) const {
        T *indexed = firstIn(fByRuntime, id);
        return indexed && runtimeMatch(id)(indexed) ? indexed : nullptr;
    }

    // The first object of `items` with that stored id and book id.
    T *byStored(const QString &storedId, const QString &abId, const QList<T *> &items) {
        return find(firstIn(fByStored, StoredKey(storedId, abId)), items, storedMatch(storedId, abId));
    }
    T *indexedByStored(const QString &storedId, const QString &abId) const {
        T *indexed = firstIn(fByStored, StoredKey(storedId, abId));
        return indexed && storedMatch(storedId, abId)(indexed) ? indexed : nullptr;
    }

    // Hands the entries to aFree, for an index nothing looks at any more.
    void freeInto(TSlicedFree &aFree) {
        aFree.add(fEntries);
        aFree.add(fByRuntime);
        aFree.add(fByStored);
    }

    void reserve(int size) {
        fEntries.reserve(size);
        fByRuntime.reserve(size);
        fByStored.reserve(size);
    }

    void rebuild(const QList<T *> &items) {
        fEntries.clear();
        fByRuntime.clear();
        fByStored.clear();
        fEntries.reserve(items.size());
        for (T *item : items)
            insert(item);
    }

private:
    // Records are plain data: code outside the manager may change their ids (a sync entity taken
    // over, a book id set) without a word. So what the index answers is checked against the
    // object's current ids, and a miss is checked against the list; when either shows the index
    // out of step, it is rebuilt. Lookups of ids that exist cost one hash lookup, a miss a scan.
    template <class Match> T *find(T *indexed, const QList<T *> &items, const Match &matches) {
        if (indexed && matches(indexed))
            return indexed;
        T *found = nullptr;
        for (T *item : items) {
            if (matches(item)) {
                found = item;
                break;
            }
        }
        if (found || indexed)
            rebuild(items);
        return found;
    }

    static auto runtimeMatch(const QString &id) {
        return [&id](const T *o) { return o->fRuntimeId == id; };
    }
    static auto storedMatch(const QString &storedId, const QString &abId) {
        return [&storedId, &abId](const T *o) { return o->fInternalId == storedId && o->fAbId == abId; };
    }

    // The first object listed under the key, or null.
    template <class Key> static T *firstIn(const QHash<Key, QVector<T *>> &hash, const Key &key) {
        const auto it = hash.constFind(key);
        return it == hash.constEnd() ? nullptr : it->first();
    }

    struct Entry {
        quint64 seq;
        QString runtimeId;
        QString storedId;
        QString abId;
    };
    using Bucket = QVector<T *>;

    void addTo(Bucket &bucket, T *object, quint64 seq) {
        int pos = bucket.size();
        while (pos > 0 && fEntries.value(bucket.at(pos - 1)).seq > seq)
            --pos;
        bucket.insert(pos, object);
    }

    template <class Key> static void dropFrom(QHash<Key, Bucket> &hash, const Key &key, T *object) {
        auto it = hash.find(key);
        if (it == hash.end())
            return;
        it->removeOne(object);
        if (it->isEmpty())
            hash.erase(it);
    }

    void dropFromBuckets(T *object, const Entry &entry) {
        dropFrom(fByRuntime, entry.runtimeId, object);
        dropFrom(fByStored, StoredKey(entry.storedId, entry.abId), object);
    }

    QHash<T *, Entry> fEntries;
    QHash<QString, Bucket> fByRuntime;
    QHash<StoredKey, Bucket> fByStored;
    quint64 fNext = 0;
};
