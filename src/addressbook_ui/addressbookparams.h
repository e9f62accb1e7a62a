#pragma once

#include <QString>
#include <QStringList>

// The answer of the add-address-book wizard and of the new-server-books dialog: a plain value.
struct TAddressBookParams {
    QString fPath;        // the chosen book file (local books)
    bool fCreateNew = false; // create a new empty file at fPath rather than open an existing one
    bool fRemote = false;    // books of the connected sync server
    QStringList fBookIds;    // ids of the server books to add
};
