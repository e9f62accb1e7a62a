#pragma once

#include <QList>
#include <QRecursiveMutex>

class TTransportContext;

// The registry of live channel contexts. A channel user takes a context from
// createContext, holds it in a shared pointer whose deleter calls deleteContext on the
// same manager, and never reuses it for a second opening.
class TTransportContextManager {
public:
    TTransportContextManager();
    // Frees the list and the lock, not the contexts.
    virtual ~TTransportContextManager();
    TTransportContextManager(const TTransportContextManager &) = delete;
    TTransportContextManager &operator=(const TTransportContextManager &) = delete;

    // A new context with a new, unstarted socket, registered under fLock. Any thread.
    TTransportContext *createContext();
    // False for null or an unregistered pointer (left alone). Otherwise every occurrence
    // leaves the registry under fLock and the context is deleted after the lock is
    // released, so a socket still connecting never blocks the other channels. Any thread.
    bool deleteContext(TTransportContext *context);
    // Number of registered contexts. Any thread.
    int count();

    QRecursiveMutex fLock;
    QList<TTransportContext *> fContexts; // in order of creation
};

namespace GlobalViewer {

// The program's registry, owned by the application object; set while it lives.
extern TTransportContextManager *ContextManager;

} // namespace GlobalViewer
