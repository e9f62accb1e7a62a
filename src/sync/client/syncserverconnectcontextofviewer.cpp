#include "sync/client/syncserverconnectcontextofviewer.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/crypto/passwordatrest.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMutexLocker>

#include <memory>

namespace GlobalViewer {
TSyncServerConnectContextOfViewer *ServerConnectContext = nullptr;
} // namespace GlobalViewer

namespace {

const QString LogPrefix = QStringLiteral("Sync server connection. ");

void logLine(const QString &text) {
    GlobalViewer::Log->log(LogPrefix + text, 0);
}

// A book the record's server keeps for this viewer: messages about books of another server
// (or local books) are not taken from it.
TAddressBook *bookOfServer(TConnectionManager &manager, const QString &bookId, TSyncServerConnect &server) {
    TAddressBook *book = manager.getAddressBookById(bookId);
    if (!book || book->fServerConnectId.compare(server.fId, Qt::CaseInsensitive) != 0)
        return nullptr;
    return book;
}

} // namespace

TSyncServerConnectContextOfViewer::TSyncServerConnectContextOfViewer() {
    QObject::connect(&fReconnectTimer, &QTimer::timeout, &fReconnectTimer,
                     [this]() { processReConnectTimerHandler(); }, Qt::DirectConnection);
}

TSyncServerConnectContextOfViewer::~TSyncServerConnectContextOfViewer() {
    fReconnectTimer.stop();
}

void TSyncServerConnectContextOfViewer::serializeToNode(QDomElement &element) {
    TSyncServerConnectContext::serializeToNode(element);
    writeStringNodeValue(element, QStringLiteral("logon_user_name"), fLogonUserName);
    // Written as an envelope even when empty, so the element never holds a readable value.
    writeStringNodeValue(element, QStringLiteral("logon_password"), TPasswordAtRest::encode(fLogonPassword, false));
    writeStringNodeValue(element, QStringLiteral("selected_connect_id"), fSelectedConnectId);
    writeBoolNodeValue(element, QStringLiteral("auto_sign_in"), fAutoSignIn);
}

void TSyncServerConnectContextOfViewer::unSerializeFromNode(QDomElement &element) {
    TSyncServerConnectContext::unSerializeFromNode(element);
    fLogonUserName = readStringNodeValue(element, QStringLiteral("logon_user_name"), QString());
    fLogonPassword = TPasswordAtRest::decode(readStringNodeValue(element, QStringLiteral("logon_password"), QString()));
    fSelectedConnectId = readStringNodeValue(element, QStringLiteral("selected_connect_id"), QString());
    fAutoSignIn = readBoolNodeValue(element, QStringLiteral("auto_sign_in"), false);
}

bool TSyncServerConnectContextOfViewer::connectServer(TSyncServerConnect *server, const QString &user,
                                                      const QString &password) {
    startProcessing();
    if (!server || server->getConnected())
        return false;
    fReconnectStopped = false;
    // A password the user did not save stays in memory only.
    server->setKeepPassword(!fLogonPassword.isEmpty());
    const bool started = server->connectToServer(user, password);
    if (fHooks.updateSignInInfo)
        fHooks.updateSignInInfo();
    return started;
}

void TSyncServerConnectContextOfViewer::stopReConnection() {
    fReconnectTimer.stop();
    fReconnectAttempts = 0;
    fReconnectStopped = true;
}

TSyncServerConnect *TSyncServerConnectContextOfViewer::getLoggedOnServer() {
    QMutexLocker locker(fMutex);
    for (TSyncServerConnect *server : qAsConst(fServers)) {
        if (server->fAuthorized)
            return server;
    }
    return nullptr;
}

TSyncServerConnect *TSyncServerConnectContextOfViewer::getConnectedServer() {
    QMutexLocker locker(fMutex);
    for (TSyncServerConnect *server : qAsConst(fServers)) {
        if (server->getConnected())
            return server;
    }
    return nullptr;
}

void TSyncServerConnectContextOfViewer::processReConnectTimerHandler() {
    fReconnectTimer.stop();
    if (TSyncServerConnect *server = getServerConnectById(fSelectedConnectId))
        connectServer(server, fLogonUserName, fSessionPassword);
}

int TSyncServerConnectContextOfViewer::reconnectInterval(int attempt) {
    if (attempt <= 3)
        return ShortRetryMs;
    if (attempt <= 8)
        return MediumRetryMs;
    return LongRetryMs;
}

void TSyncServerConnectContextOfViewer::showError(const QString &text) {
    if (fHooks.showError)
        fHooks.showError(text);
}

void TSyncServerConnectContextOfViewer::disconnectServerHandler(TSyncServerConnect &server) {
    TSyncServerConnectContext::disconnectServerHandler(server);
    if (fStateCallback)
        fStateCallback(server);
    switch (int(server.fLastError)) {
    case SyncProtocol::ErrSignInRefused:
        showError(QCoreApplication::translate("QObject", "Invalid username or password."));
        break;
    case SyncProtocol::ErrNoCertificate:
        showError(QCoreApplication::translate("QObject", "Public key error."));
        break;
    case SyncProtocol::ErrCannotConnect:
    case SyncProtocol::ErrProtocol:
        if (!fReconnectStopped) {
            fReconnectTimer.setInterval(reconnectInterval(fReconnectAttempts++));
            fReconnectTimer.start();
        }
        break;
    default:
        break;
    }
}

bool TSyncServerConnectContextOfViewer::processAuthResult(TSyncServerConnect &server, TMyMessage &message) {
    if (!TSyncServerConnectContext::processAuthResult(server, message))
        return false;
    // A link that came up counts as recovered: the next failure waits the shortest time again.
    fReconnectAttempts = 0;
    sendCode(server, SyncProtocol::BookList);
    if (GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager->updateSyncBooks(QString());
    if (fHooks.updateSignInInfo)
        fHooks.updateSignInInfo();
    return true;
}

bool TSyncServerConnectContextOfViewer::processGetABList(TSyncServerConnect &server, TMyMessage &message) {
    const bool stored = TSyncServerConnectContext::processGetABList(server, message);
    if (stored)
        scheduleOffer(server.fId);
    return stored;
}

void TSyncServerConnectContextOfViewer::scheduleOffer(const QString &serverId) {
    const QString key = serverId.toLower();
    // Lists that arrive close together give one offer, made from the latest of them.
    if (fOfferPending.contains(key))
        return;
    fOfferPending.insert(key);
    QTimer::singleShot(fOfferDelayMs, &fReconnectTimer, [this, serverId, key]() {
        fOfferPending.remove(key);
        offerNewBooks(serverId);
    });
}

void TSyncServerConnectContextOfViewer::offerNewBooks(const QString &serverId) {
    if (fOfferOpen) {
        // One question at a time; ask again once the open one is answered.
        scheduleOffer(serverId);
        return;
    }
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    TSyncServerConnect *server = getServerConnectById(serverId);
    if (!manager || !server || !server->getConnected())
        return;

    TMyABList offered;
    {
        QMutexLocker locker(server->fMutex);
        offered.assign(server->fABList);
    }
    // Lock order: the manager's lock is never taken under a record's.
    for (int i = offered.fAddressBooks.size() - 1; i >= 0; --i) {
        const QString &id = offered.fAddressBooks.at(i)->fId;
        if (TConnectionManager::isInSkipList(id) || manager->getAddressBookById(id))
            delete offered.fAddressBooks.takeAt(i);
    }
    if (offered.fAddressBooks.isEmpty() || !fHooks.offerNewBooks)
        return;

    fOfferOpen = true;
    const bool show = fHooks.offerNewBooks();
    QStringList chosen;
    int result = 0;
    if (!show) {
        for (TMyABEntity *book : qAsConst(offered.fAddressBooks))
            TConnectionManager::addToSkipList(book->fId);
    } else if (fHooks.chooseBooks) {
        result = fHooks.chooseBooks(offered, chosen);
    }
    fOfferOpen = false;

    if (result == TSyncViewerHooks::ChooseSkipChecked) {
        for (const QString &id : qAsConst(chosen))
            TConnectionManager::addToSkipList(id);
    } else if (result == TSyncViewerHooks::ChooseAdd) {
        // The questions ran nested event loops: the record may be gone by now.
        if (TSyncServerConnect *current = getServerConnectById(serverId))
            addServerBooks(*current, chosen);
    }
}

TAddressBook *TSyncServerConnectContextOfViewer::appendServerBook(TSyncServerConnect &server,
                                                                  const QString &id) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    if (!manager || !SyncProtocol::isSafeBookId(id) || manager->getAddressBookById(id))
        return nullptr;
    QString bookId;
    QString caption;
    {
        QMutexLocker locker(server.fMutex);
        TMyABEntity *entity = server.fABList.getAddressBookById(id);
        if (!entity)
            return nullptr; // the list was replaced since the user chose
        bookId = entity->fId;
        caption = entity->fCaption;
    }
    const QString fileName = SyncProtocol::syncBookFileName(GlobalViewer::ConfigPath, bookId);
    if (fileName.isEmpty())
        return nullptr;
    // A file that cannot be made now is written with the book's first content.
    if (!TConnectionManager::createNewAddressBookFile(fileName))
        logLine(QStringLiteral("Cannot create the book file %1").arg(fileName));
    auto *book = new TAddressBook;
    book->fId = bookId;
    book->fActive = true;
    book->fCaption = caption;
    book->fFileName = fileName;
    book->fDefaultBook = false;
    book->fEnableOnlineSync = true;
    book->fServerConnectId = server.fId;
    {
        QMutexLocker locker(manager->lock());
        manager->addressBookList().fBooks.append(book);
    }
    return book;
}

void TSyncServerConnectContextOfViewer::addServerBooks(TSyncServerConnect &server, const QStringList &ids) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    QStringList requested;
    for (const QString &id : ids) {
        if (!SyncProtocol::isSafeBookId(id)) {
            logLine(QStringLiteral("Book id unfit for a file name refused"));
            continue;
        }
        requested.append(id);
        TAddressBook *book = appendServerBook(server, id);
        if (!book)
            continue;
        manager->saveAddressBooks();
        manager->fillRoots();
        if (fHooks.saveBookList)
            fHooks.saveBookList();
        TConnectionManager::removeFromSkipList(book->fId);
    }
    if (fHooks.refreshTrees)
        fHooks.refreshTrees();
    for (const QString &id : qAsConst(requested))
        requestABList(server.fId, id);
}

bool TSyncServerConnectContextOfViewer::processSetABContent(TSyncServerConnect &server, TMyMessage &message) {
    // The connection thread has usually read the list already; otherwise read it here.
    std::unique_ptr<TMyABList> contents;
    TSyncBookList::Result result = TSyncBookList::Result::NotParsed;
    auto *received = dynamic_cast<TSyncReceivedMessage *>(&message);
    if (received && received->fBooks) {
        contents = std::move(received->fBooks);
        result = received->fBooksResult;
    } else {
        contents = std::make_unique<TMyABList>();
        result = TSyncBookList::read(message.fData, *contents);
    }
    if (result == TSyncBookList::Result::OutOfBounds) {
        logLine(QStringLiteral("Book contents beyond the bounds refused: %1").arg(server.fHost));
        server.fLastError = SyncProtocol::ErrProtocol;
        return false;
    }
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    if (manager) {
        for (TMyABEntity *entity : qAsConst(contents->fAddressBooks)) {
            TAddressBook *book = bookOfServer(*manager, entity->fId, server);
            if (!book || !book->fActive || !book->fEnableOnlineSync)
                continue;
            book->fCaption = entity->fCaption;
            manager->syncAddressBookContent(*entity);
            book->fOnline = true;
        }
        if (fHooks.refreshTrees) {
            manager->fillRoots();
            fHooks.refreshTrees();
        }
    }
    TSyncBookList::deleteLater(contents.release());
    return true;
}

bool TSyncServerConnectContextOfViewer::processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) {
    const QString bookId = message.fStringParam;
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    if (!bookId.isEmpty()) {
        TAddressBook *book = manager ? bookOfServer(*manager, bookId, server) : nullptr;
        if (book && manager->isBookConnected(*book))
            requestABList(server.fId, bookId);
        return true;
    }
    sendCode(server, SyncProtocol::BookList);
    if (manager)
        manager->updateSyncBooks(server.fId);
    return true;
}

bool TSyncServerConnectContextOfViewer::invalidPublicKeyHandler(TSyncServerConnect &server) {
    TChangedCertificate change;
    {
        QMutexLocker locker(server.fMutex);
        change.caption = server.fCaption;
        change.address = QStringLiteral("%1:%2").arg(server.fHost).arg(server.effectivePort());
        change.pinned = server.fPinnedCertificate;
        change.presented = server.fServerCertificate;
    }
    const int answer =
        fHooks.askChangedCertificate ? fHooks.askChangedCertificate(change) : int(QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        QMutexLocker locker(server.fMutex);
        server.fPinnedCertificate = change.presented;
        return true;
    }
    return answer == QMessageBox::No;
}
