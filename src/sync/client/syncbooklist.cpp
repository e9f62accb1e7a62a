#include "sync/client/syncbooklist.h"

#include "foundation/records/myabentity.h"
#include "sync/client/syncprotocol.h"

#include <QThreadPool>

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

} // namespace

namespace TSyncBookList {

Result read(const QByteArray &data, TMyABList &list) {
    if (!list.tryUnSerialize(data))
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
