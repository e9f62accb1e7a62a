#pragma once

#include <QRecursiveMutex>

// The locks with which a reading thread and a writing thread share one socket. The owner of the
// two threads creates it (typically on its stack for the length of the conversation) and hands
// both threads a pointer; it must outlive them.
//
// Whoever reads a unit from the socket (a frame header and its payload, a message) holds
// fReadLock for the whole unit, so a unit is never split between two readers. A writer that may
// run beside another writer holds fWriteLock for each unit it writes, so the bytes of two units
// never interleave on the wire.
class TIOSynchronizer {
public:
    TIOSynchronizer() = default;
    TIOSynchronizer(const TIOSynchronizer &) = delete;
    TIOSynchronizer &operator=(const TIOSynchronizer &) = delete;

    QRecursiveMutex fReadLock;
    QRecursiveMutex fWriteLock;
};
