/*
 * Derives from a connection the ranks and the update flag that the items tree uses both for its
 * cell texts and for its sort order.
 */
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
    // The login thread writes the versions: read under the record's lock.
    const TConnection::TLastVersion last = aConnection.lastVersion();
    // A version of 0 means the host's program is unknown, so such a connection is never flagged
    // for update.
    return last.version > 0 &&
           TVersion::compareWithCurrent(last.version, last.betaVersion) == TVersion::vsOlder;
}

} // namespace ItemColumns
