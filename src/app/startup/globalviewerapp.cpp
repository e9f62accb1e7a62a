/*
 * Points the viewer's global pointers at the services the application object owns, and nulls them
 * again when it ends.
 */
#include "app/startup/globalviewerapp.h"

#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "remote/channel/transportcontextmanager.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

namespace GlobalViewer {

QWidget *AppMainForm = nullptr;

void initGlobalViewer(const TViewerServices &services) {
    ContextManager = &services.contexts;
    ConnectionManager = &services.store;
    ServerConnectContext = &services.sync;
    Opt = &services.options;
}

void clearGlobalViewer() {
    // Cleared in the reverse of the order initGlobalViewer set them.
    Opt = nullptr;
    ServerConnectContext = nullptr;
    ConnectionManager = nullptr;
    ContextManager = nullptr;
}

} // namespace GlobalViewer
