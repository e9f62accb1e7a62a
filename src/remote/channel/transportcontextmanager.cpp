#include "remote/channel/transportcontextmanager.h"

#include "remote/channel/transportcontext.h"

#include <QMutexLocker>

namespace GlobalViewer {
TTransportContextManager *ContextManager = nullptr;
} // namespace GlobalViewer

TTransportContextManager::TTransportContextManager() = default;

TTransportContextManager::~TTransportContextManager() = default;

TTransportContext *TTransportContextManager::createContext() {
    auto *context = new TTransportContext;
    QMutexLocker lock(&fLock);
    fContexts.append(context);
    return context;
}

bool TTransportContextManager::deleteContext(TTransportContext *context) {
    if (!context)
        return false;
    {
        QMutexLocker lock(&fLock);
        if (fContexts.removeAll(context) == 0)
            return false;
    }
    // Deleting joins the context's socket thread. That is prompt even while it is still
    // connecting, but it is done outside the lock all the same, so no channel ever waits
    // on another one's socket.
    delete context;
    return true;
}

int TTransportContextManager::count() {
    QMutexLocker lock(&fLock);
    return fContexts.size();
}
