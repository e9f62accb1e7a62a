// fuzz: -max_len=1048576
// Reads drop data (an address-book fragment) from arbitrary bytes, as the item model does on a
// drop, and checks that the root lists agree with the items, that an owning fragment frees what it
// read, and that the fragment written back reads to the same document.
#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "recordcheck.h"

namespace {

void checkRoots(TAbFragment &fragment) {
    int roots = 0;
    for (const TConnection *c : qAsConst(fragment.fConnections))
        roots += c->fFragmentRoot ? 1 : 0;
    fuzzCheck(fragment.getRootConnections().size() == roots);
    fuzzCheck(fragment.getRootConnectionXmlIds().size() <= roots);
    roots = 0;
    for (const TGroup *g : qAsConst(fragment.fGroups)) {
        roots += g->fFragmentRoot ? 1 : 0;
        fuzzCheck(g->fRuntimeId == g->fInternalId);
    }
    fuzzCheck(fragment.getRootGroups().size() == roots);
    fuzzCheck(fragment.getRootGroupsXmlIds().size() <= roots);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    TAbFragment dropped;
    dropped.fOwnsItems = true;
    dropped.unSerialize(input);
    checkRoots(dropped);

    const QByteArray first = fuzzBytesOf(dropped);
    TAbFragment again;
    again.fOwnsItems = true;
    again.unSerialize(first);
    checkRoots(again);
    fuzzCheck(again.fConnections.size() == dropped.fConnections.size());
    fuzzCheck(again.fGroups.size() == dropped.fGroups.size());
    fuzzCheck(fuzzBytesOf(again) == first);

    // Matching against live lists (here: the other fragment's items) never fails.
    fuzzCheck(dropped.syncIdsWithLists(again.fConnections, again.fGroups));
    return 0;
}
