#pragma once

// The viewer's side of a test against the stand-in host: the program's registries (the
// connection manager with its login side, and the transport contexts) installed as the
// globals for the fixture's lifetime, a stand-in host listening on loopback, and one connection in the
// manager that points at it. Tests add the host's login or command side as members of a
// fixture derived from this one; those sides keep their state shared with the host, so
// the order in which they go does not matter.
//
// Header-only: the stand-in peers themselves never use the product's classes.

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/util/workerthreads.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/loginorchestration.h"
#include "standinhost.h"
#include "standinrelay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtTest>

struct THostFixture {
    TConnectionManager manager;
    TTransportContextManager contexts;
    TLoginOrchestration logins{manager, contexts}; // the manager's login side
    TStandInHost host;
    TConnection *connection = new TConnection; // owned by the manager once added

    THostFixture() {
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::ContextManager = &contexts;
        manager.setLoginOrchestration(&logins);
        host.startHost();
        connection->fCaption = QStringLiteral("stand-in");
        connection->fPeerHost = QStringLiteral("127.0.0.1");
        connection->fPort = host.port();
        manager.addConnection(*connection);
    }

    // Stops the host before the registries go; the session key a login left is dropped.
    ~THostFixture() {
        host.shutdown();
        if (connection->fSessionKeyHandle)
            TMyEncryption::removeOpenSSLKey(connection->fSessionKeyHandle);
        GlobalViewer::ConnectionManager = nullptr;
        GlobalViewer::ContextManager = nullptr;
    }

    THostFixture(const THostFixture &) = delete;
    THostFixture &operator=(const THostFixture &) = delete;

    // Routes the connection through a started relay: the relay knows the host under peerId
    // and answers without a redirect; the connection names the relay as its own ID server.
    void routeThroughRelay(TStandInRelay &relay, const QString &peerId = QStringLiteral("123456789")) {
        relay.registerHost(peerId, &host, {QStringLiteral("127.0.0.1")});
        relay.setAnswer(TStandInRelay::AnswerNone);
        connection->fUseOrvendelId = true;
        connection->fPeerId = peerId;
        connection->fUseCustomOrvServer = true;
        connection->fOrvServer = QStringLiteral("127.0.0.1");
        connection->fOrvIdPort = relay.primaryPort();
    }

    // Lets threads the manager started (a login and the commands after it) end and their
    // finished handlers run, so nothing of theirs outlives the registries. For destructors
    // of fixtures whose tests leave such threads running. A thread that was started but has
    // not made its channel yet shows in no registry but the list of worker threads.
    void waitForManagerThreads(int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while ((contexts.count() > 0 || connection->fLoginInProgress || TWorkerThreads::runningCount() > 0) &&
               !deadline.hasExpired())
            QTest::qWait(10);
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
