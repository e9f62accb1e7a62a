// fuzz: -max_len=1048576
// Reads a sync server's book list from arbitrary bytes, as the sync dispatcher does, and checks
// the ownership rules (every child belongs to the book it was read in) and that the list, written
// with content, reads back to the same document.
#include "foundation/records/myabentity.h"
#include "recordcheck.h"

namespace {

void checkOwnership(TMyABList &list) {
    for (TMyABEntity *book : qAsConst(list.fAddressBooks)) {
        for (TMyABConnectionEntity *connection : qAsConst(book->fConnections))
            fuzzCheck(connection->fAddressBook == book && connection->fAbId == book->fId);
        for (TMyABGroupEntity *group : qAsConst(book->fGroups))
            fuzzCheck(group->fAddressBook == book && group->fAbId == book->fId);
        TMyABEntity *found = list.getAddressBookById(book->fId);
        fuzzCheck(book->fId.trimmed().isEmpty() ? found == nullptr : found != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    TMyABList list;
    list.tryUnSerialize(input);
    checkOwnership(list);

    list.fSerializeOptions.fSerializeContent = true;
    const QByteArray first = fuzzBytesOf(list);
    TMyABList again;
    fuzzCheck(again.tryUnSerialize(first));
    checkOwnership(again);
    fuzzCheck(again.fAddressBooks.size() == list.fAddressBooks.size());
    again.fSerializeOptions.fSerializeContent = true;
    fuzzCheck(fuzzBytesOf(again) == first);

    // A second read into a filled list replaces its books.
    fuzzCheck(again.tryUnSerialize(input) == list.tryUnSerialize(input));
    fuzzCheck(again.fAddressBooks.size() == list.fAddressBooks.size());
    return 0;
}
