#pragma once

#include "foundation/records/myxmlbase.h"

#include <QList>
#include <QString>

// One address book: its id, name, file and whether a sync server keeps it. Fields are used on
// the GUI thread without the lock.
class TAddressBook : public TMyXmlBase {
public:
    // Id of the built-in book.
    static const QString GeneralAddressBookId;

    // Inactive book with a fresh UUID text as id.
    TAddressBook();
    ~TAddressBook() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // Whether a file exists at "file_name".
    bool isFileAvailible() const;
    // Takes the stored keys of aOther (what its element carries); fOnline stays as it is.
    void copyStoredKeys(const TAddressBook &aOther);

    QString fId;                    // "id" (a child element, not an attribute)
    bool fActive = false;           // "active": loaded and shown
    QString fCaption;               // "caption"
    QString fFileName;              // "file_name": full path of the book file
    bool fDefaultBook = false;      // "default_book": the built-in book
    bool fEnableOnlineSync = false; // "enable_online_sync"
    bool fOnline = false;           // runtime: the book's sync server reported it online
    QString fServerConnectId;       // "server_connect_id"
};

// The list of books kept by the options file, and the connection manager's copy of it. Owns its
// books. The lookups below hold the list's record lock and walk the list from its start.
class TAddressBookList : public TMyXmlBase {
public:
    TAddressBookList();
    ~TAddressBookList() override;

    void serializeToNode(QDomElement &element) override;
    // Deletes the books held so far, then reads the list.
    void unSerializeFromNode(QDomElement &element) override;
    // A copy of another list's books as a write and a read of it would give (new books with its
    // books' stored keys), made directly: a list of thousands of server books is copied often.
    void assign(TMyXmlBase &other) override;

    // Deletes every book and empties the list.
    void clearBooks();
    // The first book whose id equals the text exactly (case-sensitive); null when none. The list
    // keeps ownership.
    TAddressBook *getAddressBookById(const QString &id);
    bool isCaptionExists(const QString &caption);
    bool isFileNameExists(const QString &fileName);
    // The first of pattern.arg(1), pattern.arg(2), ... that no book has as caption. A pattern
    // without a place marker gives the pattern itself when free, else pattern + " (n)".
    QString generateNewCaption(const QString &pattern);

    QList<TAddressBook *> fBooks; // owned, in order; written as the list "books"
};
