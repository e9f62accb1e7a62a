#include "foundation/globalviewer.h"

namespace GlobalViewer {

TUniversalLog *defaultLog() {
    // Created on first use and never destroyed: threads may still log during exit.
    static TUniversalLog *const log = new TUniversalLog;
    return log;
}

TUniversalLog *Log = defaultLog();

TIconLib *defaultIconLib() {
    static TIconLib *const iconLib = new TIconLib;
    return iconLib;
}

TIconLib *IconLib = nullptr;

} // namespace GlobalViewer
