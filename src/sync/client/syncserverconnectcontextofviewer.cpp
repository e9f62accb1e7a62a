#include "sync/client/syncserverconnectcontextofviewer.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/crypto/passwordatrest.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnect.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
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

// Whether the answer to a change notice for the book (empty: the list) waits in the record's
// output queue. The list's answer is a list request queued together with the content
// requests of the server's books, and the connection thread takes the queue whole, so a
// waiting list request stands for all of it.
bool answerPending(TSyncServerConnect &server, const QString &bookId) {
    if (bookId.isEmpty())
        return server.outputPending([](const TMyMessage &m) { return m.fCode == SyncProtocol::BookList; });
    return server.outputPending([&bookId](const TMyMessage &m) {
        return m.fCode == SyncProtocol::ContentRequest &&
               TCommonUtils::parseStringListUtf16(m.fData).contains(bookId);
    });
}

// Book ids and book files compared as the file names they become, so that two never share
// a file on a file system that ignores letter case.
QString bookKey(const QString &text) {
    return text.toLower();
}

QSet<QString> localBookKeys(TConnectionManager &manager) {
    QSet<QString> keys;
    QMutexLocker locker(manager.lock());
    for (const TAddressBook *book : qAsConst(manager.addressBookList().fBooks))
        keys.insert(bookKey(book->fId));
    return keys;
}

// Makes the empty file of a new server book: "ab_sync_<id>.xml", or, where that name is taken
// on the disk or by a book, "ab_sync_<id>.2.xml" and so on; a file that is there already is
// never written over. The name made, or empty when none could be.
QString newBookFile(const QString &id, const QSet<QString> &usedKeys) {
    const QString first = SyncProtocol::syncBookFileName(GlobalViewer::ConfigPath, id);
    if (first.isEmpty())
        return QString();
    const QString stem = first.left(first.size() - 4); // without ".xml"
    constexpr int MaxTries = 100;
    for (int n = 1; n <= MaxTries; ++n) {
        const QString name = n == 1 ? first : QStringLiteral("%1.%2.xml").arg(stem).arg(n);
        if (usedKeys.contains(bookKey(QDir::cleanPath(name))))
            continue;
        if (TConnectionManager::createNewAddressBookFile(name))
            return name;
        if (!QFileInfo::exists(name))
            return QString(); // the folder cannot be written: another name would fail alike
    }
    return QString();
}

} // namespace

TSyncServerConnectContextOfViewer::TSyncServerConnectContextOfViewer() {
    // The time to the next attempt is shown: the attempt comes when it says.
    fReconnectTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fReconnectTimer, &QTimer::timeout, &fReconnectTimer,
                     [this]() { processReConnectTimerHandler(); }, Qt::DirectConnection);
    // Runs whenever the window has no events waiting.
    fContentTimer.setInterval(0);
    QObject::connect(&fContentTimer, &QTimer::timeout, &fContentTimer, [this]() { applyContentSlice(); },
                     Qt::DirectConnection);
    fAddBooksTimer.setInterval(0);
    fAddBooksTimer.setSingleShot(true);
    QObject::connect(&fAddBooksTimer, &QTimer::timeout, &fAddBooksTimer, [this]() { addBooksSlice(); },
                     Qt::DirectConnection);
    // Often enough that the seconds shown step with the clock.
    fStatusTicker.setInterval(StatusTickMs);
    QObject::connect(&fStatusTicker, &QTimer::timeout, &fStatusTicker, [this]() { renderStatus(); },
                     Qt::DirectConnection);
}

TSyncServerConnectContextOfViewer::~TSyncServerConnectContextOfViewer() {
    fReconnectTimer.stop();
    fContentTimer.stop();
    fAddBooksTimer.stop();
    fStatusTicker.stop();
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
    // What an earlier link ended with is no news once the user signs in again.
    if (server && !server->getConnected())
        clearEnd();
    return startLink(server, user, password);
}

bool TSyncServerConnectContextOfViewer::startLink(TSyncServerConnect *server, const QString &user,
                                                  const QString &password) {
    startProcessing();
    if (!server || server->getConnected())
        return false;
    fReconnectStopped = false;
    // A password the user did not save stays in memory only.
    server->setKeepPassword(!fLogonPassword.isEmpty());
    const bool started = server->connectToServer(user, password);
    // The sign-in settings the caller set, and the password the record keeps.
    if (started)
        storedChanged();
    if (fHooks.updateSignInInfo)
        fHooks.updateSignInInfo();
    return started;
}

void TSyncServerConnectContextOfViewer::stopReConnection() {
    fReconnectTimer.stop();
    fReconnectAttempts = 0;
    fReconnectStopped = true;
    // A retry that was promised is not coming any more.
    renderStatus();
}

void TSyncServerConnectContextOfViewer::signOut() {
    stopReConnection();
    for (TSyncServerConnect *server : qAsConst(fServers)) {
        if (server->getConnected())
            server->disconnectAsync();
    }
    clearEnd();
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
    // The failure stays told, now with the attempt under way.
    if (TSyncServerConnect *server = getServerConnectById(fSelectedConnectId))
        startLink(server, fLogonUserName, fSessionPassword);
    renderStatus();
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

void TSyncServerConnectContextOfViewer::showStatus(const QString &text) {
    fShownStatus = text;
    if (fHooks.showStatus)
        fHooks.showStatus(text);
}

void TSyncServerConnectContextOfViewer::disconnectServerHandler(TSyncServerConnect &server) {
    TSyncServerConnectContext::disconnectServerHandler(server);
    if (fStateCallback)
        fStateCallback(server);
    // Only a session that stayed up a while resets the back-off: a server that signs the
    // viewer in and then breaks is a failing server, not a recovered one.
    if (server.fSignedInSince.isValid() && server.fSignedInSince.elapsed() >= fHealthySessionMs)
        fReconnectAttempts = 0;
    server.fSignedInSince.invalidate();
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
    tellEnd(server);
}

void TSyncServerConnectContextOfViewer::tellEnd(TSyncServerConnect &server) {
    auto tr = [](const char *text) { return QCoreApplication::translate("QObject", text); };
    const int error = server.fLastError;
    const int failure = server.fFailure;
    QString why;
    switch (failure) {
    case SyncProtocol::FailRefused:
        why = tr("the connection was refused");
        break;
    case SyncProtocol::FailNoAnswer:
        why = tr("the server did not answer");
        break;
    case SyncProtocol::FailNameNotFound:
        why = tr("the server name was not found");
        break;
    case SyncProtocol::FailUnreachable:
        why = tr("the server cannot be reached");
        break;
    case SyncProtocol::FailLost:
        why = tr("the connection was lost");
        break;
    case SyncProtocol::FailSignInTimeout:
        why = tr("no sign-in within %1 s").arg(server.fSignInTimeout / 1000);
        break;
    case SyncProtocol::FailCertificateRefused:
        why = tr("its changed certificate was refused");
        break;
    default:
        if (error == SyncProtocol::ErrSignInRefused)
            why = tr("wrong user name or password");
        else if (error == SyncProtocol::ErrNoCertificate)
            why = tr("the server presented no certificate");
        else if (error != SyncProtocol::ErrNone)
            why = tr("the server broke the exchange");
        break;
    }
    if (why.isEmpty()) {
        // Ended on request (a sign-out, the exit) or by a server that is none: nothing new to
        // tell. An attempt the user stopped leaves the failure before it told as stopped.
        fToldEnd.clear();
        if (fReconnectStopped)
            renderStatus();
        else
            clearEnd();
        return;
    }
    TEnd end;
    end.caption = server.fCaption;
    end.address = QStringLiteral("%1:%2").arg(server.fHost).arg(server.effectivePort());
    end.why = why;
    end.retriable = error == SyncProtocol::ErrCannotConnect || error == SyncProtocol::ErrProtocol;
    fEnd = end;
    // Told afresh even when the text is the same: each failure is news to the status bar.
    fShownStatus.clear();
    renderStatus();
    // A server that keeps failing the same way is logged once, not at every retry.
    const QString told = server.fId + QLatin1Char('/') + QString::number(failure) + QLatin1Char('/') +
                         QString::number(error);
    if (told != fToldEnd) {
        fToldEnd = told;
        logLine(fShownStatus);
    }
}

QString TSyncServerConnectContextOfViewer::statusText() const {
    if (!fEnd)
        return QString();
    auto tr = [](const char *text) { return QCoreApplication::translate("QObject", text); };
    QString next;
    if (!fEnd->retriable) {
        next = tr("Sign in again to retry.");
    } else if (fReconnectTimer.isActive()) {
        // Whole seconds, rounded up: "0 s" never shows while the attempt is still to come.
        const qint64 left =
            (qBound(0, fReconnectTimer.remainingTime(), fReconnectTimer.interval()) + 999) / 1000;
        if (left < 60)
            next = tr("Next attempt in %1 s.").arg(left);
        else if (left % 60 == 0)
            next = tr("Next attempt in %1 min.").arg(left / 60);
        else
            next = tr("Next attempt in %1 min %2 s.").arg(left / 60).arg(left % 60);
    } else if (fReconnectStopped) {
        next = tr("Retrying stopped; sign in again to retry.");
    } else {
        bool trying = false;
        {
            QMutexLocker locker(fMutex);
            for (const TSyncServerConnect *server : qAsConst(fServers))
                trying = trying || server->getConnected();
        }
        next = trying ? tr("Trying again now...") : tr("No further attempts.");
    }
    return tr("Sync server \"%1\" (%2): %3. %4").arg(fEnd->caption, fEnd->address, fEnd->why, next);
}

void TSyncServerConnectContextOfViewer::renderStatus() {
    if (fReconnectTimer.isActive() && fEnd)
        fStatusTicker.start();
    else
        fStatusTicker.stop();
    const QString text = statusText();
    if (text != fShownStatus)
        showStatus(text);
}

void TSyncServerConnectContextOfViewer::clearEnd() {
    fEnd.reset();
    renderStatus();
}

bool TSyncServerConnectContextOfViewer::processAuthResult(TSyncServerConnect &server, TMyMessage &message) {
    if (!TSyncServerConnectContext::processAuthResult(server, message))
        return false;
    server.fSignedInSince.start();
    fToldEnd.clear();
    clearEnd();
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
    // One look at the skip list and the books for the whole offer: a server may offer
    // thousands. Lock order: the manager's lock is never taken under a record's.
    const QSet<QString> skipped = TConnectionManager::skipListIds();
    QSet<QString> taken = localBookKeys(*manager);
    QList<TMyABEntity *> kept;
    kept.reserve(offered.fAddressBooks.size());
    for (TMyABEntity *book : qAsConst(offered.fAddressBooks)) {
        // A book whose id differs from a local book's, or an earlier offered one's, only in
        // letter case would share its file on a file system that ignores case.
        if (skipped.contains(book->fId) || taken.contains(bookKey(book->fId))) {
            delete book;
            continue;
        }
        taken.insert(bookKey(book->fId));
        kept.append(book);
    }
    offered.fAddressBooks.swap(kept);
    if (offered.fAddressBooks.isEmpty() || !fHooks.offerNewBooks)
        return;

    fOfferOpen = true;
    const bool show = fHooks.offerNewBooks(offered.fAddressBooks.size());
    QStringList chosen;
    int result = 0;
    if (!show) {
        QStringList ids;
        ids.reserve(offered.fAddressBooks.size());
        for (TMyABEntity *book : qAsConst(offered.fAddressBooks))
            ids.append(book->fId);
        TConnectionManager::addToSkipList(ids);
    } else if (fHooks.chooseBooks) {
        result = fHooks.chooseBooks(offered, chosen);
    }
    fOfferOpen = false;

    if (result == TSyncViewerHooks::ChooseSkipChecked) {
        TConnectionManager::addToSkipList(chosen);
    } else if (result == TSyncViewerHooks::ChooseAdd) {
        // The questions ran nested event loops: the record may be gone by now.
        if (TSyncServerConnect *current = getServerConnectById(serverId))
            addServerBooks(*current, chosen);
    }
}

TAddressBook *TSyncServerConnectContextOfViewer::appendServerBook(TSyncServerConnect &server,
                                                                  const QString &id) {
    return appendServerBooks(server, {id}).value(0, nullptr);
}

QList<TAddressBook *> TSyncServerConnectContextOfViewer::appendServerBooks(TSyncServerConnect &server,
                                                                           const QStringList &ids) {
    TBooksToAdd job;
    job.serverId = server.fId;
    job.ids = ids;
    return appendServerBooks(server, job, QDeadlineTimer(QDeadlineTimer::Forever));
}

QList<TAddressBook *> TSyncServerConnectContextOfViewer::appendServerBooks(TSyncServerConnect &server,
                                                                           TBooksToAdd &job,
                                                                           const QDeadlineTimer &deadline) {
    QList<TAddressBook *> added;
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    if (!manager)
        return added;
    if (!job.known) {
        // What the server's list holds, by exact id, when the books are added: the list can be
        // replaced while the user chooses.
        QMutexLocker locker(server.fMutex);
        job.captions.reserve(server.fABList.fAddressBooks.size());
        for (const TMyABEntity *entity : qAsConst(server.fABList.fAddressBooks)) {
            if (!job.captions.contains(entity->fId))
                job.captions.insert(entity->fId, entity->fCaption);
        }
        job.known = true;
    }
    // The ids and files of the local books, looked at again when the list changed otherwise
    // than by this job since the last slice.
    if (job.bookCount != manager->addressBookList().fBooks.size()) {
        job.taken = localBookKeys(*manager);
        job.files.clear();
        QMutexLocker locker(manager->lock());
        for (const TAddressBook *book : qAsConst(manager->addressBookList().fBooks))
            job.files.insert(bookKey(QDir::cleanPath(book->fFileName)));
    }
    // At least one id per call, however short the time left.
    for (int looked = 0; job.next < job.ids.size() && (looked == 0 || !deadline.hasExpired()); ++job.next, ++looked) {
        const QString &id = job.ids.at(job.next);
        if (!SyncProtocol::isSafeBookId(id)) {
            logLine(QStringLiteral("Book id unfit for a file name refused"));
            continue;
        }
        const auto entity = job.captions.constFind(id);
        if (entity == job.captions.constEnd() || job.taken.contains(bookKey(id)))
            continue;
        const QString fileName = newBookFile(id, job.files);
        if (fileName.isEmpty()) {
            logLine(QStringLiteral("No free file for the server book %1").arg(id));
            continue;
        }
        job.taken.insert(bookKey(id));
        job.files.insert(bookKey(fileName));
        auto *book = new TAddressBook;
        book->fId = id;
        book->fActive = true;
        book->fCaption = entity.value();
        book->fFileName = fileName;
        book->fDefaultBook = false;
        book->fEnableOnlineSync = true;
        book->fServerConnectId = server.fId;
        added.append(book);
    }
    QMutexLocker locker(manager->lock());
    if (!added.isEmpty())
        manager->addressBookList().fBooks.append(added);
    job.bookCount = manager->addressBookList().fBooks.size();
    return added;
}

void TSyncServerConnectContextOfViewer::addServerBooks(TSyncServerConnect &server, const QStringList &ids) {
    TBooksToAdd job;
    job.serverId = server.fId;
    for (const QString &id : ids) {
        if (SyncProtocol::isSafeBookId(id))
            job.ids.append(id);
    }
    fBooksToAdd.push_back(std::move(job));
    if (fBooksToAdd.size() == 1)
        addBooksSlice();
}

void TSyncServerConnectContextOfViewer::addBooksSlice() {
    // Each new book's file is made and written safely, and each chosen book's content asked
    // for, which takes a while for thousands of books: they go a slice at a time between the
    // window's events.
    const QDeadlineTimer deadline(fSliceBudgetMs);
    while (!fBooksToAdd.empty()) {
        TBooksToAdd &job = fBooksToAdd.front();
        TSyncServerConnect *server = getServerConnectById(job.serverId);
        if (server && job.next < job.ids.size()) {
            for (const TAddressBook *book : appendServerBooks(*server, job, deadline))
                job.added.append(book->fId);
            if (job.next < job.ids.size()) {
                fAddBooksTimer.start();
                return;
            }
        }
        if (!job.ended) {
            job.ended = true;
            endAddingBooks(job);
            if (deadline.hasExpired()) {
                fAddBooksTimer.start();
                return;
            }
        }
        if (getServerConnectById(job.serverId)) {
            for (int asked = 0; job.nextRequest < job.ids.size() && (asked == 0 || !deadline.hasExpired()); ++asked)
                requestABList(job.serverId, job.ids.at(job.nextRequest++));
            if (job.nextRequest < job.ids.size()) {
                fAddBooksTimer.start();
                return;
            }
        }
        fBooksToAdd.pop_front();
        if (deadline.hasExpired() && !fBooksToAdd.empty()) {
            fAddBooksTimer.start();
            return;
        }
    }
    fAddBooksTimer.stop();
}

void TSyncServerConnectContextOfViewer::endAddingBooks(const TBooksToAdd &job) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    // Once for the lot rather than once per book: the roots, the options, the skip list. The
    // new books are no changed books: their empty files were written when they were made.
    if (!job.added.isEmpty() && manager) {
        manager->fillRoots();
        if (fHooks.saveBookList)
            fHooks.saveBookList();
        TConnectionManager::removeFromSkipList(job.added);
    }
    if (fHooks.refreshTrees)
        fHooks.refreshTrees();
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
    if (!manager) {
        TSyncBookList::deleteLater(contents.release());
        return true;
    }
    // The list is freed (on a worker) once the last of its books is applied.
    std::shared_ptr<TMyABList> list(contents.release(), [](TMyABList *done) { TSyncBookList::deleteLater(done); });
    for (TMyABEntity *entity : qAsConst(list->fAddressBooks)) {
        // A book without its lists is no content: it changes nothing. Empty lists are an
        // empty book.
        if (!entity->fHasContent) {
            logLine(QStringLiteral("Book content without its lists ignored: %1").arg(entity->fId));
            continue;
        }
        TAddressBook *book = bookOfServer(*manager, entity->fId, server);
        if (!book || !book->fActive || !book->fEnableOnlineSync)
            continue;
        PendingContent pending;
        pending.serverId = server.fId;
        pending.list = list;
        pending.entity = entity;
        pending.apply = std::make_unique<TConnectionManager::TContentApply>(*manager, *entity);
        fPendingContents.push_back(std::move(pending));
    }
    // A small content is applied here and now; a large one goes on in slices between the
    // window's events.
    applyContentSlice();
    return true;
}

void TSyncServerConnectContextOfViewer::applyContentSlice() {
    applyContents(fSliceBudgetMs);
}

void TSyncServerConnectContextOfViewer::finishContentApplies() {
    applyContents(-1);
}

void TSyncServerConnectContextOfViewer::applyContents(int aBudgetMs) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    QElapsedTimer clock;
    clock.start();
    bool applied = false;
    bool waiting = false;
    // Each call does some work, however small its budget.
    for (bool first = true; !fPendingContents.empty(); first = false) {
        const int left = aBudgetMs < 0 ? -1 : qMax(0, aBudgetMs - int(clock.elapsed()));
        if (!first && aBudgetMs >= 0 && left <= 0)
            break;
        PendingContent &pending = fPendingContents.front();
        // The book may have gone, or left its server, while its content waited (work that
        // began goes in whole as it goes: see TContentApply).
        TSyncServerConnect *server = getServerConnectById(pending.serverId);
        TAddressBook *book = server && manager ? bookOfServer(*manager, pending.entity->fId, *server) : nullptr;
        if (!book || !book->fActive || !book->fEnableOnlineSync) {
            fPendingContents.pop_front();
            continue;
        }
        // Contents go in only while no book loads: the slices resume once they are loaded.
        if (pending.apply->isWaiting()) {
            waiting = true;
            break;
        }
        if (!pending.apply->step(left))
            break;
        book->fCaption = pending.entity->fCaption;
        book->fOnline = true;
        fPendingContents.pop_front();
        applied = true;
    }
    if (fPendingContents.empty() || waiting)
        fContentTimer.stop();
    else if (!fContentTimer.isActive())
        fContentTimer.start();
    if (waiting && manager && !fWaitForBooks) {
        // Queued: the store tells of its ready books from inside its own work.
        fWaitForBooks = QObject::connect(
            manager, &TConnectionManager::booksReady, &fContentTimer,
            [this] {
                QObject::disconnect(fWaitForBooks);
                fWaitForBooks = QMetaObject::Connection();
                if (!fPendingContents.empty() && !fContentTimer.isActive())
                    fContentTimer.start();
            },
            Qt::QueuedConnection);
    }
    if (applied && manager && fHooks.refreshTrees) {
        manager->fillRoots();
        fHooks.refreshTrees();
    }
}

bool TSyncServerConnectContextOfViewer::contentPending() const {
    return !fPendingContents.empty();
}

bool TSyncServerConnectContextOfViewer::processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) {
    const QString bookId = message.fStringParam;
    // A server may repeat a notice as fast as it likes. While the answer to an earlier one
    // still waits to be sent, the server gets it after this notice too, so its reply covers
    // both: a flood is answered about once per turn of the link, and no change is missed.
    if (answerPending(server, bookId))
        return true;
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
        {
            QMutexLocker locker(server.fMutex);
            server.fPinnedCertificate = change.presented;
        }
        storedChanged();
        return true;
    }
    return answer == QMessageBox::No;
}

void TSyncServerConnectContextOfViewer::storedChanged() {
    if (fHooks.storedChanged)
        fHooks.storedChanged();
}
