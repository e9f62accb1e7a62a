#pragma once

#include "universallog.h"

// The program's singletons. This header holds the foundation's part; later subsystems
// reopen the namespace in their own headers.
namespace GlobalViewer {

// The program log. It exists before main() runs and is never null nor destroyed;
// start-up may configure its outputs. Code that runs during static initialisation
// must call defaultLog() instead, since Log may not be set yet at that point.
extern TUniversalLog *Log;

// The log that Log points to by default, created on first use.
TUniversalLog *defaultLog();

} // namespace GlobalViewer
