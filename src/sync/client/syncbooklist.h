#pragma once

#include "foundation/records/mymessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class TMyABList;

// A sync server's book list (message 100) or book contents (message 500), read from the
// message's data with the bounds a server must keep: at most SyncProtocol::MaxBooksPerList
// books, SyncProtocol::MaxEntitiesPerBook connections and folders per book, and texts of
// at most SyncProtocol::MaxTextLength characters.
namespace TSyncBookList {

enum class Result {
    Ok,
    NotParsed,  // not a well-formed "ab_list" document; the list holds what the read gave
    OutOfBounds // parsed, but beyond a bound: the list is emptied
};

// Reads the list from the data (any thread).
Result read(const QByteArray &data, TMyABList &list);
// Removes, and deletes, the books whose id may not become part of a file name; returns their ids.
QStringList dropUnsafeBooks(TMyABList &list);
// Deletes the list on a worker thread: freeing a large book's entities would stall the GUI
// thread about as long as applying them. Nothing may use the list afterwards.
void deleteLater(TMyABList *list);

} // namespace TSyncBookList

// A message as the connection thread queues it: for a book list or book contents the
// list is already read there, so the GUI thread does not parse large documents.
class TSyncReceivedMessage : public TMyMessage {
public:
    TSyncReceivedMessage();
    ~TSyncReceivedMessage() override;

    // Reads fBooks from fData when the code is 100 or 500.
    void prepare();

    std::unique_ptr<TMyABList> fBooks; // null unless prepared
    TSyncBookList::Result fBooksResult = TSyncBookList::Result::NotParsed;
};
