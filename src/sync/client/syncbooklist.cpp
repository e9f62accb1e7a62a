#include "sync/client/syncbooklist.h"

#include "foundation/records/myabentity.h"
#include "sync/client/syncprotocol.h"

#include <QThreadPool>
#include <QXmlStreamReader>

namespace {

bool textFits(const QString &text) {
    return text.size() <= SyncProtocol::MaxTextLength;
}

bool bookFits(const TMyABEntity &book) {
    if (book.fConnections.size() + book.fGroups.size() > SyncProtocol::MaxEntitiesPerBook)
        return false;
    if (!textFits(book.fId) || !textFits(book.fCaption) || !textFits(book.fDescription))
        return false;
    for (const TMyABGroupEntity *g : book.fGroups) {
        if (!textFits(g->fId) || !textFits(g->fParentId) || !textFits(g->fCaption))
            return false;
    }
    for (const TMyABConnectionEntity *c : book.fConnections) {
        for (const QString *text : {&c->fId, &c->fParentId, &c->fCaption, &c->fComment, &c->fPeerHost,
                                    &c->fCascadeHost, &c->fPeerId, &c->fCustomServerAddress, &c->fOrvIdPin,
                                    &c->fProxySettings, &c->fPassword, &c->fMyUserName, &c->fMyUserPassword}) {
            if (!textFits(*text))
                return false;
        }
    }
    return true;
}

// Counts the books and the items of each book as the stream goes, before anything is built,
// and stops as soon as a bound is passed: a content beyond the bounds costs no more than its
// bytes. Counts every element of those names wherever it stands, so it never counts fewer than
// the read would take. A document type is refused: what its entities expand to is not counted.
TSyncBookList::Result scanBounds(const QByteArray &data) {
    QXmlStreamReader reader(data);
    int books = 0;
    int openBooks = 0;
    int items = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return TSyncBookList::Result::NotParsed;
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.qualifiedName();
            if (name == QLatin1String("ab_entity")) {
                if (++books > SyncProtocol::MaxBooksPerList)
                    return TSyncBookList::Result::OutOfBounds;
                if (openBooks++ == 0)
                    items = 0;
            } else if (openBooks > 0 &&
                       (name == QLatin1String("kvz_ab_connection") || name == QLatin1String("kvz_ab_group"))) {
                if (++items > SyncProtocol::MaxEntitiesPerBook)
                    return TSyncBookList::Result::OutOfBounds;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (openBooks > 0 && reader.qualifiedName() == QLatin1String("ab_entity"))
                --openBooks;
            break;
        default:
            break;
        }
    }
    // A document that breaks is left to the read, which tells it from a good one.
    return TSyncBookList::Result::Ok;
}

} // namespace

namespace TSyncBookList {

Result read(const QByteArray &data, TMyABList &list) {
    const Result scanned = scanBounds(data);
    if (scanned != Result::Ok) {
        list.clearAddressBookList();
        return scanned;
    }
    if (!list.tryUnSerializeStreamed(data))
        return Result::NotParsed;
    bool fits = list.fAddressBooks.size() <= SyncProtocol::MaxBooksPerList;
    for (int i = 0; fits && i < list.fAddressBooks.size(); ++i)
        fits = bookFits(*list.fAddressBooks.at(i));
    if (!fits) {
        list.clearAddressBookList();
        return Result::OutOfBounds;
    }
    return Result::Ok;
}

QStringList dropUnsafeBooks(TMyABList &list) {
    QStringList dropped;
    QMutexLocker locker(list.fMutex);
    for (int i = list.fAddressBooks.size() - 1; i >= 0; --i) {
        if (!SyncProtocol::isSafeBookId(list.fAddressBooks.at(i)->fId)) {
            dropped.prepend(list.fAddressBooks.at(i)->fId);
            delete list.fAddressBooks.takeAt(i);
        }
    }
    return dropped;
}

void deleteLater(TMyABList *list) {
    if (!list)
        return;
    if (list->fAddressBooks.isEmpty()) {
        delete list;
        return;
    }
    QThreadPool::globalInstance()->start([list]() { delete list; });
}

} // namespace TSyncBookList

TSyncReceivedMessage::TSyncReceivedMessage() = default;
TSyncReceivedMessage::~TSyncReceivedMessage() = default;

void TSyncReceivedMessage::prepare() {
    if (fCode != SyncProtocol::BookList && fCode != SyncProtocol::BookContent)
        return;
    fBooks = std::make_unique<TMyABList>();
    fBooksResult = TSyncBookList::read(fData, *fBooks);
}
