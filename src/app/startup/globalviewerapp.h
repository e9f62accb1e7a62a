#pragma once

#include "app/startup/viewerservices.h"

class QWidget;

// The shell's part of the program's singletons (the foundation, the connection store, the
// channels, the views and the sync client declare theirs beside their classes). The
// application object (TViewerApp) is the one place that sets and clears them; GUI thread.
// They are read only where no caller can hand the collaborator in.
namespace GlobalViewer {

// The main window, from just after its construction until its end; the parent of the
// program's dialogs and boxes. Null while the main window is being built.
extern QWidget *AppMainForm;

// Points the singletons at the application object's services: ContextManager,
// ConnectionManager, ServerConnectContext and Opt (Log and IconLib are the foundation's own).
void initGlobalViewer(const TViewerServices &services);
// Clears what initGlobalViewer set (the application object's end).
void clearGlobalViewer();

} // namespace GlobalViewer
