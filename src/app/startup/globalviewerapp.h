#pragma once

class MainWindow;
class QWidget;
class TAddressBookUiController;

// The shell's part of the program's singletons (the foundation, the connection store, the
// channels, the views and the sync client declare theirs beside their classes). The functions
// below are the only places that assign them; each runs on the GUI thread, in the order of the
// main window's start-up.
namespace GlobalViewer {

// The main window, from just after its construction until its destructor clears it; the
// parent of the program's dialogs and boxes. Null while the main window is being built.
extern QWidget *AppMainForm;

// Creates the program's singletons (log, icons, channel registry, connection store, live
// sync context) and registers the seams that need no window (default connection, login
// window, the sync context's parent and indicator). Later calls change nothing.
void initGlobalViewer();

// The per-user folder (AppDataLocation for the application name, with a trailing
// delimiter), the options file's default name in it, and the options record, loaded. Nothing
// is created on disk: the first save makes the folder.
void initOptions();

// Makes aController the program's address-book controller and lets the sync context refresh
// its trees. Null clears it (the main window's destructor, before it deletes the controller).
void setAddressBookUiController(TAddressBookUiController *aController);

} // namespace GlobalViewer
