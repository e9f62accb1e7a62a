#pragma once
// A connection manager with two books (the built-in one and "B", both active) whose files live in
// a temporary folder, and helpers that hang folders and connections into it.
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QStandardPaths>
#include <QTemporaryDir>

struct TManagerFixture {
    QTemporaryDir dir;
    TConnectionManager m;
    QString general = TAddressBook::GeneralAddressBookId;
    QString bookB = QStringLiteral("B");

    TManagerFixture() {
        QStandardPaths::setTestModeEnabled(true);
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        TAddressBookList list;
        auto *b = new TAddressBook;
        b->fId = bookB;
        b->fCaption = QStringLiteral("Book B");
        b->fActive = true;
        b->fFileName = dir.filePath(QStringLiteral("b.xml"));
        list.fBooks.append(b);
        m.setAddressBookList(list);
        m.fillRoots();
    }

    QString fileOf(const QString &bookId) { return m.getAddressBookById(bookId)->fFileName; }

    // A folder below `parent` (null: the book's top); the manager owns it.
    TGroup *folder(const QString &book, TGroup *parent, const QString &caption,
                   const QString &storedId = QString()) {
        auto *g = new TGroup;
        if (!storedId.isEmpty())
            g->fInternalId = storedId;
        g->fAbId = book;
        g->fCaption = caption;
        g->fRuntimeParentId = parent ? parent->fRuntimeId : book;
        g->fParentGroupId = parent ? parent->fInternalId : QString();
        if (!m.addGroup(*g)) {
            delete g;
            return nullptr;
        }
        return g;
    }

    TConnection *conn(const QString &book, TGroup *parent, const QString &caption,
                      const QString &storedId = QString()) {
        auto *c = new TConnection;
        if (!storedId.isEmpty())
            c->fInternalId = storedId;
        c->fAbId = book;
        c->fCaption = caption;
        c->fRuntimeParentId = parent ? parent->fRuntimeId : book;
        c->fParentGroupId = parent ? parent->fInternalId : QString();
        if (!m.addConnection(*c)) {
            delete c;
            return nullptr;
        }
        return c;
    }
};

// A connection that reports its deletion through the flag, which must outlive it.
struct TTrackedConnection : TConnection {
    bool *deleted;
    explicit TTrackedConnection(bool *flag) : deleted(flag) {}
    ~TTrackedConnection() override { *deleted = true; }
};

// Captions of the items, in order.
template <class T> QStringList captionsOf(const QList<T *> &items) {
    QStringList captions;
    for (const T *item : items)
        captions.append(item->fCaption);
    return captions;
}
