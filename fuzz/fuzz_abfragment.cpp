// Reads drop data (an address-book fragment) from arbitrary bytes, as the item model does on a
// drop, and checks that the root lists agree with the items, that an owning fragment frees what it
// read, and that the fragment written back reads to the same document.
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

QByteArray bytesOf(TAbFragment &fragment) {
    QByteArray out;
    check(fragment.serialize(out));
    return out;
}

void checkRoots(TAbFragment &fragment) {
    int roots = 0;
    for (const TConnection *c : qAsConst(fragment.fConnections))
        roots += c->fFragmentRoot ? 1 : 0;
    check(fragment.getRootConnections().size() == roots);
    check(fragment.getRootConnectionXmlIds().size() <= roots);
    roots = 0;
    for (const TGroup *g : qAsConst(fragment.fGroups)) {
        roots += g->fFragmentRoot ? 1 : 0;
        check(g->fRuntimeId == g->fInternalId);
    }
    check(fragment.getRootGroups().size() == roots);
    check(fragment.getRootGroupsXmlIds().size() <= roots);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TAbFragment dropped;
    dropped.fOwnsItems = true;
    dropped.unSerialize(input);
    checkRoots(dropped);

    const QByteArray first = bytesOf(dropped);
    TAbFragment again;
    again.fOwnsItems = true;
    again.unSerialize(first);
    checkRoots(again);
    check(again.fConnections.size() == dropped.fConnections.size());
    check(again.fGroups.size() == dropped.fGroups.size());
    check(bytesOf(again) == first);

    // Matching against live lists (here: the other fragment's items) never fails.
    check(dropped.syncIdsWithLists(again.fConnections, again.fGroups));
    return 0;
}
