#pragma once

#include "connections/manager/connectionmanager.h"

#include <QString>

#include <functional>

class TConnection;
class TConnectionManager;
class TMyViewerAuthCredentials;
class TTransportContextManager;
class TViewerAuthThread;

// The store's login side: what TConnectionManager::tryLogin, createAndInitAuthThread and
// authThreadFinishedHandler hand over. It prepares the credentials of one connection,
// creates the login thread and, when the user may be asked, the authorisation window, and
// when the thread has finished takes its results into the connection record, asks the host
// for its system information and tells the views that the pending action may go on. The
// store's signals carry these events. GUI thread.
class TLoginOrchestration : public TConnectionManagerLogin {
public:
    // manager: the store whose connections log in (and whose signals are emitted);
    // contexts: the registry the login and command channels come from. Both must outlive it.
    TLoginOrchestration(TConnectionManager &manager, TTransportContextManager &contexts);
    // Unsets itself from the store when it is the store's login side.
    ~TLoginOrchestration() override;
    TLoginOrchestration(const TLoginOrchestration &) = delete;
    TLoginOrchestration &operator=(const TLoginOrchestration &) = delete;

    // Creates the window that accompanies an interactive login (hidden until the user is
    // needed), wires it to the store's and the thread's signals and returns its uid, which
    // the login's credentials then carry. The window code registers it at start-up.
    using AuthWindowFactory = std::function<QString(TConnectionManager &, TViewerAuthThread &, const QString &)>;
    // An empty function unregisters. Without a window an interactive login runs without
    // interaction, since nobody could answer it.
    void setAuthWindowFactory(const AuthWindowFactory &aFactory) { fAuthWindowFactory = aFactory; }
    // Told, with the connection's runtime id, when an interactive login is asked for while the
    // connection's login runs already (its window may come forward); nothing else is started.
    using RunningLoginHook = std::function<void(const QString &)>;
    void setRunningLoginHook(const RunningLoginHook &aHook) { fRunningLoginHook = aHook; }

    void tryLogin(TConnection &aConnection, int aModeAction, bool aNeedLogon, bool aAllowInteract,
                  TMyViewerAuthCredentials *aCredentials) override;
    TViewerAuthThread *createAndInitAuthThread(const QString &aRuntimeId,
                                               TMyViewerAuthCredentials *aCredentials) override;
    void authThreadFinishedHandler(TViewerAuthThread &aThread) override;

private:
    TConnectionManager &fManager;
    TTransportContextManager &fContexts;
    AuthWindowFactory fAuthWindowFactory;
    RunningLoginHook fRunningLoginHook;
};
