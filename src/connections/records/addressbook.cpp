/*
 * Reads and writes one address book's stored keys as child elements, and keeps an owning list of
 * books that can be looked up by id, caption and file name. The list's methods take its record
 * lock. assign copies another list by building new books from each source book's stored keys.
 * generateNewCaption asks isCaptionExists about each candidate until one is free. Both
 * unSerializeFromNode and the destructor free the list's books through clearBooks.
 */
#include "connections/records/addressbook.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUuid>
#include <typeinfo>

const QString TAddressBook::GeneralAddressBookId = QStringLiteral("general");

TAddressBook::TAddressBook() {
    XmlRootName = QStringLiteral("address_book");
    // Each new book gets a fresh id; reading an element replaces it.
    fId = QUuid::createUuid().toString();
}

TAddressBook::~TAddressBook() = default;

void TAddressBook::serializeToNode(QDomElement &element) {
    writeStringNodeValue(element, QStringLiteral("id"), fId);
    writeBoolNodeValue(element, QStringLiteral("active"), fActive);
    writeBoolNodeValue(element, QStringLiteral("default_book"), fDefaultBook);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeStringNodeValue(element, QStringLiteral("file_name"), fFileName);
    writeBoolNodeValue(element, QStringLiteral("enable_online_sync"), fEnableOnlineSync);
    writeStringNodeValue(element, QStringLiteral("server_connect_id"), fServerConnectId);
}

void TAddressBook::unSerializeFromNode(QDomElement &element) {
    // fOnline is runtime state and stays as it was.
    fId = readStringNodeValue(element, QStringLiteral("id"), QString());
    fActive = readBoolNodeValue(element, QStringLiteral("active"), false);
    fDefaultBook = readBoolNodeValue(element, QStringLiteral("default_book"), false);
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fFileName = readStringNodeValue(element, QStringLiteral("file_name"), QString());
    fEnableOnlineSync = readBoolNodeValue(element, QStringLiteral("enable_online_sync"), false);
    fServerConnectId = readStringNodeValue(element, QStringLiteral("server_connect_id"), QString());
}

bool TAddressBook::isFileAvailible() const {
    // The empty-name test runs first, so QFileInfo is never asked about an empty path.
    return !fFileName.isEmpty() && QFileInfo::exists(fFileName);
}

TAddressBookList::TAddressBookList() {
    XmlRootName = QStringLiteral("address_book_list");
}

TAddressBookList::~TAddressBookList() {
    clearBooks();
}

void TAddressBook::copyStoredKeys(const TAddressBook &aOther) {
    fId = aOther.fId;
    fActive = aOther.fActive;
    fDefaultBook = aOther.fDefaultBook;
    fCaption = aOther.fCaption;
    fFileName = aOther.fFileName;
    fEnableOnlineSync = aOther.fEnableOnlineSync;
    fServerConnectId = aOther.fServerConnectId;
}

void TAddressBookList::assign(TMyXmlBase &other) {
    auto *list = dynamic_cast<TAddressBookList *>(&other);
    // The fast path runs only for this exact class; a subclass or any other type goes through the
    // base assign.
    if (!list || typeid(*this) != typeid(other)) {
        TMyXmlBase::assign(other);
        return;
    }
    // Self-assignment would only rebuild the same books, so it returns early.
    if (list == this)
        return;
    QList<TAddressBook *> copies;
    {
        QMutexLocker locker(list->fMutex);
        copies.reserve(list->fBooks.size());
        for (const TAddressBook *book : qAsConst(list->fBooks)) {
            auto *copy = new TAddressBook;
            copy->copyStoredKeys(*book);
            copies.append(copy);
        }
    }
    QMutexLocker locker(fMutex);
    // The old books are deleted only after every copy exists; any pointer to an old book, such as
    // one from getAddressBookById, is invalid afterwards.
    qDeleteAll(fBooks);
    fBooks = copies;
}

void TAddressBookList::serializeToNode(QDomElement &element) {
    saveList(QStringLiteral("books"), fBooks, element);
}

void TAddressBookList::unSerializeFromNode(QDomElement &element) {
    clearBooks();
    loadList(QStringLiteral("books"), fBooks, element);
}

void TAddressBookList::clearBooks() {
    QMutexLocker locker(fMutex);
    qDeleteAll(fBooks);
    fBooks.clear();
}

TAddressBook *TAddressBookList::getAddressBookById(const QString &id) {
    QMutexLocker locker(fMutex);
    for (TAddressBook *book : qAsConst(fBooks)) {
        if (book->fId == id)
            return book;
    }
    return nullptr;
}

// Exact, case-sensitive comparison against each book in order; an empty list gives false.
bool TAddressBookList::isCaptionExists(const QString &caption) {
    QMutexLocker locker(fMutex);
    for (const TAddressBook *book : qAsConst(fBooks)) {
        if (book->fCaption == caption)
            return true;
    }
    return false;
}

// Exact, case-sensitive comparison of the stored path text; two spellings of the same file do not
// match.
bool TAddressBookList::isFileNameExists(const QString &fileName) {
    QMutexLocker locker(fMutex);
    for (const TAddressBook *book : qAsConst(fBooks)) {
        if (book->fFileName == fileName)
            return true;
    }
    return false;
}

QString TAddressBookList::generateNewCaption(const QString &pattern) {
    // QString::arg() replaces the lowest-numbered marker %1..%99 (optionally %L1); a pattern
    // without one would come back unchanged for every number and the search would never end.
    static const QRegularExpression marker(QStringLiteral("%L?[0-9]"));
    // isCaptionExists takes fMutex again while it is already held here.
    QMutexLocker locker(fMutex);
    if (!pattern.contains(marker)) {
        if (!isCaptionExists(pattern))
            return pattern;
        // For example, pattern "Book" with "Book" and "Book (1)" already taken gives "Book (2)".
        for (qint64 n = 1;; ++n) {
            const QString candidate = pattern + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
            if (!isCaptionExists(candidate))
                return candidate;
        }
    }
    // There are finitely many books, so some number is free.
    for (qint64 n = 1;; ++n) {
        // For example, pattern "Book %1" with "Book 1" taken and "Book 2" free gives "Book 2".
        const QString candidate = pattern.arg(n);
        if (!isCaptionExists(candidate))
            return candidate;
    }
}
