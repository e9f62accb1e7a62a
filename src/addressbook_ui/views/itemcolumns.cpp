#include "addressbook_ui/views/itemcolumns.h"

#include "connections/records/connection.h"
#include "foundation/records/version.h"

namespace ItemColumns {

int connectionTypeRank(const TConnection &aConnection) {
    if (!aConnection.fUseOrvendelId)
        return 0;
    return aConnection.fUseCustomOrvServer ? 2 : 1;
}

int statusRank(const TConnection &aConnection) {
    if (aConnection.fLoggedOn)
        return 0;
    return aConnection.fOnline ? 1 : 2;
}

bool needsUpdate(const TConnection &aConnection) {
    return aConnection.fLastVersion > 0 &&
           TVersion::compareWithCurrent(aConnection.fLastVersion, aConnection.fLastBetaVersion) ==
               TVersion::vsOlder;
}

} // namespace ItemColumns
