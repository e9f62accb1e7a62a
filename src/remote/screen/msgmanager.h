#pragma once

#include <QList>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSemaphore>

// Two queues of owned items that pass between threads: what was received (filled by a
// reading thread, drained by the thread that handles it) and what is to be sent (filled by
// anyone, drained by the writing thread). Each queue has its own lock, taken only for the
// append or removal itself. Items are oldest first; whoever takes one owns it.
template <class T> class TMsgManager {
public:
    TMsgManager() = default;
    // Deletes every item still waiting.
    virtual ~TMsgManager() { clearMsgQueues(); }
    TMsgManager(const TMsgManager &) = delete;
    TMsgManager &operator=(const TMsgManager &) = delete;

    // Takes ownership of item (null is ignored). Any thread. A received item also wakes the
    // thread that handles them (setReceiveWakeUp).
    void receiveMessageAdd(T *item) {
        if (!item)
            return;
        QMutexLocker lock(&fReceiveLock);
        fReceiveQueue.append(item);
        // At most one permit: it only says "look again".
        if (fReceiveWakeUp && fReceiveWakeUp->available() == 0)
            fReceiveWakeUp->release();
    }
    // Released (to one permit) by every receiveMessageAdd; null: none. Borrowed.
    void setReceiveWakeUp(QSemaphore *wakeUp) {
        QMutexLocker lock(&fReceiveLock);
        fReceiveWakeUp = wakeUp;
    }
    void sendMessageAdd(T *item) {
        if (!item)
            return;
        QMutexLocker lock(&fSendLock);
        fSendQueue.append(item);
    }

    bool isMessagesToReceive() {
        QMutexLocker lock(&fReceiveLock);
        return !fReceiveQueue.isEmpty();
    }
    bool isMessagesToSend() {
        QMutexLocker lock(&fSendLock);
        return !fSendQueue.isEmpty();
    }
    // The oldest item, removed from its queue; null when the queue is empty. The caller
    // owns it.
    T *receiveMessageGet() {
        QMutexLocker lock(&fReceiveLock);
        return fReceiveQueue.isEmpty() ? nullptr : fReceiveQueue.takeFirst();
    }
    T *sendMessageGet() {
        QMutexLocker lock(&fSendLock);
        return fSendQueue.isEmpty() ? nullptr : fSendQueue.takeFirst();
    }
    // Deletes every item of the send queue, then of the receive queue (one lock at a time).
    void clearMsgQueues() {
        {
            QMutexLocker lock(&fSendLock);
            qDeleteAll(fSendQueue);
            fSendQueue.clear();
        }
        QMutexLocker lock(&fReceiveLock);
        qDeleteAll(fReceiveQueue);
        fReceiveQueue.clear();
    }

    QRecursiveMutex fReceiveLock;
    QRecursiveMutex fSendLock;
    QList<T *> fReceiveQueue;
    QList<T *> fSendQueue;

private:
    QSemaphore *fReceiveWakeUp = nullptr; // under fReceiveLock
};
