// Where a login to a host starts and ends: the login thread, the record's runtime state,
// the system-information request after a login, and the end of a session.
//
// This file is the one place where the connection store calls up into the channels to
// hosts (remote/login and remote/command); every other file under connections/ uses
// only the foundation. Keep that arrow single: new calls into remote/ belong here.
#include "connections/manager/connectionmanager.h"

#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/util/debuglog.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>

#include <memory>

namespace {

constexpr int SystemInformationCommand = 26;

// Emits authThreadFinished when the handler returns, whichever way it returns.
class TFinishedNotice {
public:
    TFinishedNotice(TConnectionManager &manager, TViewerAuthThread &thread)
        : fManager(manager), fThread(thread) {}
    ~TFinishedNotice() { emit fManager.authThreadFinished(fThread); }
    TFinishedNotice(const TFinishedNotice &) = delete;
    TFinishedNotice &operator=(const TFinishedNotice &) = delete;

private:
    TConnectionManager &fManager;
    TViewerAuthThread &fThread;
};

// Forgets the connection's session key. Takes the record lock. True when it had one.
bool dropSessionKey(TConnection &connection) {
    QMutexLocker lock(connection.fMutex);
    if (connection.fSessionKeyHandle == 0)
        return false;
    TMyEncryption::removeOpenSSLKey(connection.fSessionKeyHandle);
    connection.fSessionKeyHandle = 0;
    return true;
}

} // namespace

void TConnectionManager::tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon,
                                  bool aAllowInteract, TMyViewerAuthCredentials *aCredentials) {
    TMyViewerAuthCredentials credentials;
    {
        QMutexLocker lock(fLock);
        if (aConnection.fLoginInProgress)
            return;
        if (aCredentials) {
            credentials.assign(*aCredentials);
        } else {
            credentials.fPassword = aConnection.password();
            credentials.fMyUserName = aConnection.fMyUserName;
            credentials.fMyUserPassword = aConnection.myUserPassword();
        }
    }
    const bool interactive = aAllowInteract && fAuthWindowFactory;
    credentials.fNeedLogon = aNeedLogon;
    credentials.fAllowInteract = interactive;
    credentials.fNextAction = aModeAction;

    const QString id = aConnection.fRuntimeId;
    TViewerAuthThread *thread = createAndInitAuthThread(id, &credentials);
    // The thread holds its own copy; this one goes now.
    credentials.fPassword.clear();
    credentials.fMyUserPassword.clear();

    if (interactive) {
        const QString uid = fAuthWindowFactory(*this, *thread, id);
        QMutexLocker lock(&thread->fAuth->fLock);
        thread->fAuth->fCredentials->fUid = uid;
    }

    aConnection.fLoginInProgress = true;
    emit connectionViewUpdated(id);
    thread->start(QThread::InheritPriority);
}

TViewerAuthThread *TConnectionManager::createAndInitAuthThread(const QString &aRuntimeId,
                                                               TMyViewerAuthCredentials *aCredentials) {
    auto *thread = new TViewerAuthThread(*this, *GlobalViewer::ContextManager, aRuntimeId, aCredentials);
    // The login uses the record until its results are in. A thread that is never started lets
    // go when it is deleted, together with this connection.
    auto hold = std::make_shared<TConnectionHold>(holdConnectionById(aRuntimeId));
    // The thread object lives on the GUI thread, so this runs there after the login ended.
    QPointer<TConnectionManager> manager(this);
    connect(thread, &QThread::finished, thread, [manager, thread, hold] {
        if (manager)
            manager->authThreadFinishedHandler(*thread);
        hold->release();
        thread->deleteLater();
    });
    return thread;
}

void TConnectionManager::authThreadFinishedHandler(TViewerAuthThread &aThread) {
    qCDebug(lcKvzDebug) << "authThreadFinishedHandler";
    qCDebug(lcKvzDebug) << aThread.metaObject()->className();
    TFinishedNotice notice(*this, aThread);

    const QString id = aThread.fRuntimeId;
    TConnection *connection = getConnectionById(id);
    if (!connection)
        return;

    connection->fLoginInProgress = false;
    connection->fLoggedOn = aThread.success();
    connection->fOnline = aThread.authStarted();
    // A password typed for this login and not to be kept leaves the record however the
    // login ended (a successful one already dropped it when the key arrived).
    if (!connection->fSavePass)
        connection->setPassword(QString());
    // A connection that is not logged on holds no session key (a failed re-login ends the
    // earlier session too).
    if (!connection->fLoggedOn)
        dropSessionKey(*connection);
    emit connectionViewUpdated(id);

    if (!connection->fLoggedOn)
        return;
    TCommandProcessorThread::sendMessage(*this, *GlobalViewer::ContextManager, id, SystemInformationCommand,
                                         QString(), QString(), QString(), QString(), nullptr, nullptr);
    int nextAction = 0;
    {
        QMutexLocker lock(&aThread.fAuth->fLock);
        nextAction = aThread.fAuth->fCredentials->fNextAction;
    }
    if (nextAction > 0)
        emit startActionRequired(id, nextAction);
}

void TConnectionManager::logoffConnection(TConnection &aConnection) {
    QMutexLocker lock(aConnection.fMutex);
    const bool active = aConnection.fOnline || aConnection.fLoggedOn;
    // A key can outlive both flags (the online check or the keep-alive rule cleared them):
    // it is removed all the same, without a row update since nothing shown changed.
    if (!active && aConnection.fSessionKeyHandle == 0)
        return;
    aConnection.fLoggedOn = false;
    aConnection.fDirectAddress.clear();
    aConnection.fRedirectHost.clear();
    dropSessionKey(aConnection);
    if (active)
        emit connectionViewUpdated(aConnection.fRuntimeId);
}
