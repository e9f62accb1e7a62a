#pragma once
// The columns of the items tree and the facts about a connection that both its cell texts and
// its sort order are made of, so the two cannot disagree.

class TConnection;

namespace ItemColumns {

enum Column {
    Title = 0,
    Address = 1,       // "IP address/DNS"
    OrvendelId = 2,
    ConnectionType = 3,
    Status = 4,
    Ping = 5,
    SortOrder = 6,
    AutoLogon = 7,
    LastIp = 8,
    User = 9,
    Version = 10,
    UpdateRequired = 11,
    Comment = 12,
    Count = 13
};

// 0 direct (no ID service), 1 the public ID service, 2 a custom ID server.
int connectionTypeRank(const TConnection &aConnection);
// 0 logged on, 1 online (not logged on), 2 offline or unknown.
int statusRank(const TConnection &aConnection);
// The host's program is known ("last_version" above 0) and older than this program, comparing
// (version, beta) as a pair.
bool needsUpdate(const TConnection &aConnection);

} // namespace ItemColumns
