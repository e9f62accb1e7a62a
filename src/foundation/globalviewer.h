#pragma once

#include "foundation/util/universallog.h"
#include "foundation/widgets/iconlib.h"

// The program's singletons. This header holds the foundation's part; the connection
// store, the channels, the views and the shell reopen the namespace in their own
// headers.
namespace GlobalViewer {

// The program log. It exists before main() runs and is never null nor destroyed;
// start-up may configure its outputs. Code that runs during static initialisation
// must call defaultLog() instead, since Log may not be set yet at that point.
extern TUniversalLog *Log;

// The log that Log points to by default, created on first use.
TUniversalLog *defaultLog();

// The icons of the address-book views. Null until start-up sets it (to defaultIconLib()):
// icons need the application object, which does not exist yet while static data is
// initialised. Tests that skip the start-up set it the same way.
extern TIconLib *IconLib;

// An icon library created on first use and never destroyed. GUI thread only, once the
// application object exists.
TIconLib *defaultIconLib();

} // namespace GlobalViewer
