// Where a login to a host starts and ends. The login itself (its thread, its window, the
// system-information request after it) runs above the store; these calls hand it over to
// the login side start-up gave the store (TConnectionManagerLogin). The end of a session
// is the store's own.
#include "connections/manager/connectionmanager.h"

#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"

#include <QMutexLocker>

TConnectionManagerLogin::~TConnectionManagerLogin() = default;

void TConnectionManager::tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon,
                                  bool aAllowInteract, TMyViewerAuthCredentials *aCredentials) {
    if (fLogin)
        fLogin->tryLogin(aConnection, aModeAction, aNeedLogon, aAllowInteract, aCredentials);
}

TViewerAuthThread *TConnectionManager::createAndInitAuthThread(const QString &aRuntimeId,
                                                               TMyViewerAuthCredentials *aCredentials) {
    return fLogin ? fLogin->createAndInitAuthThread(aRuntimeId, aCredentials) : nullptr;
}

void TConnectionManager::authThreadFinishedHandler(TViewerAuthThread &aThread) {
    if (fLogin)
        fLogin->authThreadFinishedHandler(aThread);
    else
        emit authThreadFinished(aThread);
}

bool TConnectionManager::dropSessionKey(TConnection &aConnection) {
    QMutexLocker lock(aConnection.fMutex);
    if (aConnection.fSessionKeyHandle == 0)
        return false;
    TMyEncryption::removeOpenSSLKey(aConnection.fSessionKeyHandle);
    aConnection.fSessionKeyHandle = 0;
    return true;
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
