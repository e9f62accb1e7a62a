#pragma once

// A sync side for the store whose server is connected or not, and whose posts go or fail, as
// a test says. It keeps a copy of every connection posted (passwords included), so a test can
// see what the server would have been told.

#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"

#include <QList>
#include <QSharedPointer>

struct TFakeSync : TConnectionManagerSync {
    bool connected = true;
    bool postsGo = true;
    // One entry per post of connections, in order.
    QList<QList<QSharedPointer<TConnection>>> posts;

    bool isBookConnected(const QString &) override { return connected; }
    bool postAddEditEntities(const QString &, const QList<TConnection *> &connections,
                             const QList<TGroup *> &) override {
        QList<QSharedPointer<TConnection>> copies;
        for (TConnection *c : connections) {
            QSharedPointer<TConnection> copy(new TConnection);
            copy->assign(*c);
            copy->setPassword(c->password());
            copy->setMyUserPassword(c->myUserPassword());
            copies << copy;
        }
        posts << copies;
        return connected && postsGo;
    }
    bool postDeleteEntities(const QString &, const QStringList &, const QStringList &) override { return connected; }
    bool postMoveEntities(const QString &, const QString &, const QString &, const QStringList &,
                          const QStringList &) override {
        return connected;
    }

    // The comments of the connections of each post.
    QList<QStringList> postedComments() const {
        QList<QStringList> all;
        for (const auto &post : posts) {
            QStringList comments;
            for (const auto &c : post)
                comments << c->fComment;
            all << comments;
        }
        return all;
    }
};

// Gives the store one synchronised, active book "Shared" (id "shared") beside the built-in
// one, its file at aFileName, and moves aConnection (when given) to its top.
inline void addSharedSyncedBook(TConnectionManager &aManager, const QString &aFileName,
                                TConnection *aConnection = nullptr) {
    TAddressBookList books;
    auto *shared = new TAddressBook;
    shared->fId = QStringLiteral("shared");
    shared->fCaption = QStringLiteral("Shared");
    shared->fFileName = aFileName;
    shared->fActive = true;
    shared->fEnableOnlineSync = true;
    books.fBooks.append(shared);
    aManager.setAddressBookList(books);
    aManager.fillRoots();
    if (aConnection) {
        aConnection->fAbId = shared->fId;
        aConnection->fRuntimeParentId = shared->fId;
        aManager.reindexObject(*aConnection);
    }
}
