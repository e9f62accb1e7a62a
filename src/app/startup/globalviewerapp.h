#pragma once

class QWidget;
class TAddressBookUiController;

// The shell's part of the program's singletons (the foundation, the connection store, the
// channels and the sync client declare theirs beside their classes).
namespace GlobalViewer {

// The main window, from just after its construction until its destructor clears it; the
// parent of the program's dialogs and boxes. Null while the main window is being built.
extern QWidget *AppMainForm;
// The controller of the main window's trees; made and deleted by the main window.
extern TAddressBookUiController *AddressBookUiController;

// Creates the program's singletons (log, icons, channel registry, connection store, live
// sync context) and registers every seam between the subsystems (login window, properties
// dialog, default connection, sync hooks). The one place that assigns them. GUI thread,
// once the application object exists; later calls change nothing.
void initGlobalViewer();

} // namespace GlobalViewer
