// fuzz: -max_len=1048576
// Loads an address-book file from arbitrary bytes into a connection manager, then walks the tree.
// Broken trees must come out repaired: stored folder ids unique and different from the book's,
// and every walk ends. What was loaded is saved as the manager saves it (streamed), which must
// give the bytes of the same document built through the DOM.
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QCoreApplication>
#include <QSet>
#include <cstdlib>

#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_addressbook";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QString book = TAddressBook::GeneralAddressBookId;
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    const QByteArray bytes = fuzzInput(data, size);
    if (!TConnectionManager::loadAddressBookFromBytes(book, bytes, connections, groups))
        return 0;

    const QByteArray saved = TConnectionManager::addressBookBytes(book, connections, groups);
    const QByteArray built = TMyXmlBase::writeDocument(
        TConnectionManager::XmlTagNameAddressBook,
        [&](QDomElement &root) {
            TMyXmlBase::saveList(TConnectionManager::XmlTagNameGroups, groups, root);
            TMyXmlBase::saveList(TConnectionManager::XmlTagNameConnections, connections, root);
        },
        TMyXmlBase::WriteMode::Dom);
    fuzzCheck(saved == built);

    QSet<QString> storedIds;
    for (TGroup *g : groups) {
        if (g->fInternalId.isEmpty() || g->fInternalId == book || storedIds.contains(g->fInternalId))
            abort();
        storedIds.insert(g->fInternalId);
    }

    TConnectionManager manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    manager.fillRoots();
    for (TGroup *g : groups) {
        if (!manager.addGroup(*g))
            delete g;
    }
    for (TConnection *c : connections) {
        if (!manager.addConnection(*c))
            delete c;
    }
    manager.getGroupList(book, true);
    manager.getConnectionList(book, true);
    manager.enumGroups([](TGroup &, int) { return true; }, book, book, true);
    manager.enumConnections([](TConnection &) { return true; }, book, book, true);
    for (TGroup *g : manager.groups())
        manager.isChildGroupOfParent(g->fRuntimeId, book);
    return 0;
}
