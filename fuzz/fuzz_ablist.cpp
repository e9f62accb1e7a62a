// Reads a sync server's book list from arbitrary bytes, as the sync dispatcher does, and checks
// the ownership rules (every child belongs to the book it was read in) and that the list, written
// with content, reads back to the same document.
#include "foundation/records/myabentity.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

QByteArray bytesOf(TMyABList &list) {
    QByteArray out;
    check(list.serialize(out));
    return out;
}

void checkOwnership(TMyABList &list) {
    for (TMyABEntity *book : qAsConst(list.fAddressBooks)) {
        for (TMyABConnectionEntity *connection : qAsConst(book->fConnections))
            check(connection->fAddressBook == book && connection->fAbId == book->fId);
        for (TMyABGroupEntity *group : qAsConst(book->fGroups))
            check(group->fAddressBook == book && group->fAbId == book->fId);
        TMyABEntity *found = list.getAddressBookById(book->fId);
        check(book->fId.trimmed().isEmpty() ? found == nullptr : found != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TMyABList list;
    list.tryUnSerialize(input);
    checkOwnership(list);

    list.fSerializeOptions.fSerializeContent = true;
    const QByteArray first = bytesOf(list);
    TMyABList again;
    check(again.tryUnSerialize(first));
    checkOwnership(again);
    check(again.fAddressBooks.size() == list.fAddressBooks.size());
    again.fSerializeOptions.fSerializeContent = true;
    check(bytesOf(again) == first);

    // A second read into a filled list replaces its books.
    check(again.tryUnSerialize(input) == list.tryUnSerialize(input));
    check(again.fAddressBooks.size() == list.fAddressBooks.size());
    return 0;
}
