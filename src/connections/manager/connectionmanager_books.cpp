#include "connections/manager/connectionmanager.h"

#include "connections/records/connection.h"
#include "foundation/globalconst.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/safefile.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUuid>

// Book files: the built-in book, loading every active book, saving them, new empty files.

// Folder trees from files may be broken. Afterwards every folder has a stored id that is unique
// in the book and differs from the book's id, and no folder is its own ancestor; the folders that
// broke these rules hang directly below the book root. An item whose stored parent is the book's
// id is at the top of the book. Folders whose parent names no folder are left alone: they are
// kept and written back as they came.
void TConnectionManager::repairFolderTree(const QString &bookId, QList<TConnection *> &connections,
                                          QList<TGroup *> &groups) {
    QHash<QString, TGroup *> byStoredId;
    byStoredId.reserve(groups.size());
    for (TGroup *g : groups) {
        if (g->fInternalId == bookId || byStoredId.contains(g->fInternalId)) {
            g->fInternalId = QUuid::createUuid().toString();
            g->fParentGroupId.clear();
        }
        byStoredId.insert(g->fInternalId, g);
    }
    for (TGroup *g : groups) {
        if (g->fParentGroupId == bookId)
            g->fParentGroupId.clear();
    }
    for (TConnection *c : connections) {
        if (c->fParentGroupId == bookId)
            c->fParentGroupId.clear();
    }

    // Walk up from every folder; meeting a folder already on the current path closes a loop,
    // which is broken by putting that folder at the top.
    enum State { Unseen, OnPath, Done };
    QHash<TGroup *, State> state;
    state.reserve(groups.size());
    auto parentOf = [&](TGroup *g) -> TGroup * {
        return g->fParentGroupId.isEmpty() ? nullptr : byStoredId.value(g->fParentGroupId, nullptr);
    };
    for (TGroup *start : groups) {
        QVector<TGroup *> path;
        TGroup *g = start;
        while (g && state.value(g, Unseen) == Unseen) {
            state.insert(g, OnPath);
            path.append(g);
            g = parentOf(g);
        }
        if (g && state.value(g) == OnPath)
            g->fParentGroupId.clear();
        for (TGroup *p : path)
            state.insert(p, Done);
    }
}

QString TConnectionManager::generalAddressBookFileName() {
    return TCommonUtils::includeTrailingPathDelimiter(GlobalViewer::ConfigPath) + AddressBookSubfolder +
           QLatin1Char('/') + GeneralAddressBookFileName;
}

void TConnectionManager::setAddressBookList(TAddressBookList &aList) {
    QMutexLocker locker(fLock);
    fAddressBookList.clearBooks();
    fAddressBookList.assign(aList);
    auto *general = new TAddressBook;
    general->fId = TAddressBook::GeneralAddressBookId;
    general->fCaption = QStringLiteral("General");
    general->fActive = true;
    general->fDefaultBook = true;
    general->fFileName = generalAddressBookFileName();
    fAddressBookList.fBooks.insert(0, general);
}

void TConnectionManager::getAddressBookList(TAddressBookList &aList) {
    aList.clearBooks();
    aList.assign(fAddressBookList);
    for (int i = aList.fBooks.size() - 1; i >= 0; --i) {
        if (aList.fBooks.at(i)->fDefaultBook)
            delete aList.fBooks.takeAt(i);
    }
}

bool TConnectionManager::loadAddressBooks() {
    clearLists();
    {
        QMutexLocker locker(fLock);
        fillNormalRoots();
        fLoadFailed.clear();
    }
    bool ok = true;
    const QList<TAddressBook *> books = fAddressBookList.fBooks;
    for (TAddressBook *book : books) {
        if (!book->fActive || !QFileInfo::exists(book->fFileName))
            continue;
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        if (!loadAddressBooksFromFile(book->fId, book->fFileName, connections, groups)) {
            fLoadFailed.insert(qMakePair(book->fId, book->fFileName));
            ok = false;
            continue;
        }
        // Worker threads look connections up meanwhile: append under the lock.
        QMutexLocker locker(fLock);
        for (TGroup *g : groups)
            appendGroup(g);
        for (TConnection *c : connections)
            appendConnection(c);
    }
    return ok;
}

bool TConnectionManager::loadAddressBooksFromFile(const QString &aBookId, const QString &aFileName,
                                                  QList<TConnection *> &aConnections,
                                                  QList<TGroup *> &aGroups) {
    QFile file(aFileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    file.close();
    return loadAddressBookFromBytes(aBookId, bytes, aConnections, aGroups);
}

bool TConnectionManager::loadAddressBookFromBytes(const QString &aBookId, const QByteArray &aBytes,
                                                  QList<TConnection *> &aConnections,
                                                  QList<TGroup *> &aGroups) {
    if (aBytes.isEmpty())
        return false;
    QDomDocument doc;
    if (!doc.setContent(aBytes, false))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.isNull())
        return false;

    QList<TGroup *> groups;
    TMyXmlBase::loadList(XmlTagNameGroups, groups, root);
    for (int i = groups.size() - 1; i >= 0; --i) {
        if (groups.at(i)->fInternalId.isEmpty())
            delete groups.takeAt(i);
    }
    QList<TConnection *> connections;
    TMyXmlBase::loadList(XmlTagNameConnections, connections, root);

    repairFolderTree(aBookId, connections, groups);
    for (TGroup *g : groups) {
        g->fAbId = aBookId;
        g->fRuntimeId = g->fInternalId;
        g->fRuntimeParentId = g->fParentGroupId.isEmpty() ? aBookId : g->fParentGroupId;
    }
    for (TConnection *c : connections) {
        c->fAbId = aBookId;
        if (c->fPort == 0)
            c->fPort = TConnection::DefaultPort;
        c->fRuntimeParentId = c->fParentGroupId.isEmpty() ? aBookId : c->fParentGroupId;
    }
    renewGroupsIds(&connections, &groups);
    aGroups.append(groups);
    aConnections.append(connections);
    return true;
}

bool TConnectionManager::isBookLoadFailed(const QString &aBookId) const {
    for (const auto &failed : fLoadFailed) {
        if (failed.first == aBookId)
            return true;
    }
    return false;
}

bool TConnectionManager::saveAddressBooks() {
    bool ok = true;
    fLastSaveError.clear();
    const QList<TAddressBook *> books = fAddressBookList.fBooks;
    for (TAddressBook *book : books) {
        if (!book->fActive)
            continue;
        if (fLoadFailed.contains(qMakePair(book->fId, book->fFileName))) {
            // Writing the empty copy would destroy what the file may still hold.
            ok = false;
            fLastSaveError =
                QStringLiteral("The address book \"%1\" was not saved: its file \"%2\" could not "
                               "be read.")
                    .arg(book->fCaption, book->fFileName);
            continue;
        }
        QString error;
        if (!saveAddressBooksToFile(book->fId, book->fFileName, *fConnections, *fGroups, &error)) {
            ok = false;
            fLastSaveError = error;
        }
    }
    return ok;
}

QByteArray TConnectionManager::addressBookBytes(const QString &aBookId,
                                                const QList<TConnection *> &aConnections,
                                                const QList<TGroup *> &aGroups) {
    const QString version = QString::number(GlobalConst::VersionNumber);
    const QString text = QStringLiteral("<?xml version='1.0'?><") + XmlTagNameAddressBook +
                         QStringLiteral(" version='") + version + QStringLiteral("'></") +
                         XmlTagNameAddressBook + QStringLiteral(">");
    QDomDocument doc;
    if (!doc.setContent(text, false))
        return QByteArray();
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return QByteArray();

    QList<TGroup *> groups;
    for (TGroup *g : aGroups) {
        if (g->fAbId == aBookId && g->fKind == TGroup::KindNormal)
            groups.append(g);
    }
    TMyXmlBase::saveList(XmlTagNameGroups, groups, root);

    QList<TConnection *> connections;
    for (TConnection *c : aConnections) {
        if (c->fAbId != aBookId)
            continue;
        // A password the user chose not to keep leaves memory too, not only the file.
        if (!c->fSavePass)
            c->setPassword(QString());
        if (!c->fMyUserSavePassword)
            c->setMyUserPassword(QString());
        connections.append(c);
    }
    TMyXmlBase::saveList(XmlTagNameConnections, connections, root);
    return doc.toByteArray(1);
}

bool TConnectionManager::saveAddressBooksToFile(const QString &aBookId, const QString &aFileName,
                                                const QList<TConnection *> &aConnections,
                                                const QList<TGroup *> &aGroups, QString *aErrorText) {
    const QByteArray bytes = addressBookBytes(aBookId, aConnections, aGroups);
    if (bytes.isEmpty()) {
        if (aErrorText)
            *aErrorText = QStringLiteral("Cannot build the address book document.");
        return false;
    }
    return TSafeFile::write(aFileName, bytes, aErrorText);
}

bool TConnectionManager::createNewAddressBookFile(const QString &aFilePath) {
    return saveAddressBooksToFile(QString(), aFilePath, {}, {});
}
