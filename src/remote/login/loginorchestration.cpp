#include "remote/login/loginorchestration.h"

#include "connections/records/connection.h"
#include "foundation/util/debuglog.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>

#include <memory>

namespace {

// Emits the store's authThreadFinished when the handler returns, whichever way it returns.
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

} // namespace

TLoginOrchestration::TLoginOrchestration(TConnectionManager &manager, TTransportContextManager &contexts)
    : fManager(manager), fContexts(contexts) {}

TLoginOrchestration::~TLoginOrchestration() {
    if (fManager.loginOrchestration() == this)
        fManager.setLoginOrchestration(nullptr);
}

void TLoginOrchestration::tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon,
                                   bool aAllowInteract, TMyViewerAuthCredentials *aCredentials) {
    TMyViewerAuthCredentials credentials;
    bool running = false;
    {
        QMutexLocker lock(fManager.lock());
        running = aConnection.fLoginInProgress;
        if (!running && aCredentials) {
            credentials.assign(*aCredentials);
        } else if (!running) {
            credentials.fPassword = aConnection.password();
            credentials.fMyUserName = aConnection.fMyUserName;
            credentials.fMyUserPassword = aConnection.myUserPassword();
        }
    }
    if (running) {
        // One login per connection: the one that runs may show its window instead.
        if (aAllowInteract && fRunningLoginHook)
            fRunningLoginHook(aConnection.fRuntimeId);
        return;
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
        const QString uid = fAuthWindowFactory(fManager, *thread, id);
        QMutexLocker lock(&thread->fAuth->fLock);
        thread->fAuth->fCredentials->fUid = uid;
    }

    aConnection.fLoginInProgress = true;
    fManager.doConnectionViewUpdate(id);
    thread->start(QThread::InheritPriority);
}

TViewerAuthThread *TLoginOrchestration::createAndInitAuthThread(const QString &aRuntimeId,
                                                                TMyViewerAuthCredentials *aCredentials) {
    auto *thread = new TViewerAuthThread(fManager, fContexts, aRuntimeId, aCredentials);
    // The login uses the record until its results are in. A thread that is never started lets
    // go when it is deleted, together with this connection.
    auto hold = std::make_shared<TConnectionHold>(fManager.holdConnectionById(aRuntimeId));
    // The thread object lives on the GUI thread, so this runs there after the login ended.
    QPointer<TConnectionManager> manager(&fManager);
    QObject::connect(thread, &QThread::finished, thread, [manager, thread, hold] {
        if (manager)
            manager->authThreadFinishedHandler(*thread);
        hold->release();
        thread->deleteLater();
    });
    return thread;
}

void TLoginOrchestration::authThreadFinishedHandler(TViewerAuthThread &aThread) {
    qCDebug(lcKvzDebug) << "authThreadFinishedHandler";
    qCDebug(lcKvzDebug) << aThread.metaObject()->className();
    TFinishedNotice notice(fManager, aThread);

    const QString id = aThread.fRuntimeId;
    TConnection *connection = fManager.getConnectionById(id);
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
        TConnectionManager::dropSessionKey(*connection);
    fManager.doConnectionViewUpdate(id);

    if (!connection->fLoggedOn)
        return;
    TCommandProcessorThread::sendMessage(fManager, fContexts, id, TCommandProcessorThread::CommandSystemInfo,
                                         QString(), QString(), QString(), QString(), nullptr, nullptr);
    int nextAction = 0;
    {
        QMutexLocker lock(&aThread.fAuth->fLock);
        nextAction = aThread.fAuth->fCredentials->fNextAction;
    }
    if (nextAction > 0)
        emit fManager.startActionRequired(id, nextAction);
}
