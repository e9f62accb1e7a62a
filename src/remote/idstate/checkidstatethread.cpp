#include "remote/idstate/checkidstatethread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/msgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/mymessage.h"
#include "foundation/net/wire.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/tickcount.h"

#include <QMutexLocker>

namespace {

const QString LogPrefix = QStringLiteral("Check ID Connection. ");

// The hello's "int_param" that asks for a state query instead of a channel; the query and the
// answer share one code.
constexpr qint64 HelloStateQuery = 2;
constexpr qint32 QueryCode = 10;

void logLine(const QString &text) {
    GlobalViewer::Log->log(LogPrefix + text, 0);
}

} // namespace

void TCheckIDStateThread::TMyIdServer::addId(const QString &id) {
    const QString normalised = TCommonUtils::normalizeOrvendelId(id);
    if (!normalised.isEmpty())
        fIds.insert(normalised);
}

QList<TCheckIDStateThread::TMyIdServer>
TCheckIDStateThread::groupIdServers(const QList<TConnection *> &aConnections, const TIdRelayEndpoints &aEndpoints) {
    QList<TMyIdServer> servers;
    for (TConnection *c : aConnections) {
        if (!c)
            continue;
        QMutexLocker locker(c->fMutex);
        if (!c->fUseOrvendelId)
            continue;
        const TIdRelayServer relay = TIdRelay::configuredServer(*c, aEndpoints);
        const QString host = relay.host.toLower();
        TMyIdServer *server = nullptr;
        for (TMyIdServer &s : servers) {
            if (s.fServer.toLower() == host) {
                server = &s;
                break;
            }
        }
        if (!server) {
            TMyIdServer s;
            s.fServer = host;
            s.fPort = relay.custom ? relay.port : 0;
            s.fPublicServer = !relay.custom;
            servers.append(s);
            server = &servers.last();
        }
        server->addId(c->fPeerId);
    }
    return servers;
}

int TCheckIDStateThread::checkIdConnectionsState(QObject &aContext, const TFinishedHandler &aHandler,
                                                 bool aFlag, TConnectionManager *aManager,
                                                 const TIdRelayEndpoints &aEndpoints) {
    TConnectionManager *manager = aManager ? aManager : GlobalViewer::ConnectionManager;
    if (!manager)
        return 0;
    QMutexLocker locker(manager->lock());
    const QList<TMyIdServer> servers = groupIdServers(manager->connections(), aEndpoints);
    for (const TMyIdServer &server : servers) {
        auto *thread = new TCheckIDStateThread(server, aFlag);
        thread->fRelay = aEndpoints;
        // finished is emitted by the ending thread itself, just before it returns; the wait()
        // makes sure it has, so the receiver may delete the thread at once.
        QObject::connect(thread, &QThread::finished, &aContext, [thread, aHandler]() {
            thread->wait();
            if (aHandler)
                aHandler(thread);
            else
                thread->deleteLater();
        });
        thread->start(QThread::InheritPriority);
    }
    return servers.size();
}

TCheckIDStateThread::TCheckIDStateThread(const TMyIdServer &aServer, bool aFlag)
    : fServer(aServer.fServer), fPort(aServer.fPort), fIds(aServer.fIds),
      fPublicServer(aServer.fPublicServer), fFlag(aFlag) {}

TCheckIDStateThread::~TCheckIDStateThread() {
    requestInterruption();
    wait();
}

TTCPSocket *TCheckIDStateThread::startSocket(int aPort) {
    auto *socket = new TTCPSocket;
    socket->fHost = fServer;
    socket->fPort = quint16(aPort);
    socket->fConnectTimeout = fConnectTimeout;
    socket->fReadTimeout = fReadTimeout;
    socket->start();
    return socket;
}

bool TCheckIDStateThread::connectToServer(TTCPSocket *&aSocket, TTCPSocket *&aFirstSocket, int &aPort) {
    aPort = fPublicServer ? fRelay.publicPort : (fPort != 0 ? fPort : GlobalConst::OrvendelIdPort);
    logLine(QStringLiteral("Connecting...: %1:%2").arg(fServer).arg(aPort));
    aSocket = startSocket(aPort);
    if (aSocket->waitConnected(fConnectTimeout))
        return true;
    logLine(QStringLiteral("Error_1 unable to connect: %1:%2").arg(fServer).arg(aPort));
    if (!fPublicServer || isInterruptionRequested())
        return false;

    // Networks that only let web traffic out still reach the public server on the fall-back port.
    aFirstSocket = aSocket;
    aPort = fRelay.fallbackPort;
    logLine(QStringLiteral("Re-connecting...: %1:%2").arg(fServer).arg(aPort));
    aSocket = startSocket(aPort);
    if (aSocket->waitConnected(fConnectTimeout))
        return true;
    logLine(QStringLiteral("Error_2 unable to connect: %1:%2").arg(fServer).arg(aPort));
    return false;
}

bool TCheckIDStateThread::exchangeHello(TTCPSocket &aSocket) {
    TMyMessage hello;
    QString viewerId;
    if (!TIdRelay::makeHello(hello, viewerId))
        return false;
    hello.fIntParam = HelloStateQuery;
    if (!TIdRelay::sendHello(aSocket, hello))
        return false;
    // The reply is not inspected, but its length is the relay's word: bounded before reading.
    TSocketWireSource source(aSocket);
    QByteArray reply;
    return TIdRelay::readReply(source, reply);
}

void TCheckIDStateThread::askAndWait(TTCPSocket &aSocket, int aPort) {
    TMsgTransportThread transport(aSocket, 0);
    transport.start();
    if (transport.waitForInit()) {
        TMyMessage query;
        query.fCode = QueryCode;
        query.fData = TCommonUtils::saveTextAsStringListUtf16(QList<QString>(fIds.begin(), fIds.end()));
        QByteArray bytes;
        if (query.serialize(bytes)) {
            transport.send(QueryCode, bytes);
            logLine(QStringLiteral("Request MsgTransportThread.Send. Host: %1:%2").arg(fServer).arg(aPort));

            const qint64 t0 = TTickCount::getTickCount();
            while (!isInterruptionRequested() && aSocket.fConnected && !aSocket.fStopped &&
                   aSocket.isRunning() && transport.isRunning()) {
                int code = 0;
                QByteArray data;
                if (transport.read(code, data)) {
                    if (!data.isEmpty()) {
                        TMyMessage msg;
                        if (msg.tryUnSerialize(data)) {
                            processMsg(msg, transport);
                            logLine(QStringLiteral("After process message. Host: %1:%2. MsgCode: %3")
                                        .arg(fServer)
                                        .arg(aPort)
                                        .arg(code));
                        } else {
                            logLine(QStringLiteral("Unreadable message. Host: %1:%2. MsgCode: %3")
                                        .arg(fServer)
                                        .arg(aPort)
                                        .arg(code));
                        }
                    }
                } else {
                    msleep(100);
                }
                // Checked after empty records too, so a relay that sends only those cannot hold
                // the thread past the limit.
                if (TTickCount::getTickCount() - t0 > fAnswerTimeout)
                    requestInterruption();
            }
        }
    }
    transport.requestInterruption();
    transport.wait();
}

void TCheckIDStateThread::run() {
    TTCPSocket *first = nullptr;
    TTCPSocket *socket = nullptr;
    int port = 0;
    if (connectToServer(socket, first, port)) {
        logLine(QStringLiteral("Connected: %1:%2").arg(fServer).arg(port));
        if (exchangeHello(*socket))
            askAndWait(*socket, port);
    }
    // Deleting a socket thread stops it and joins it.
    delete socket;
    delete first;
}

void TCheckIDStateThread::processMsg(TMyMessage &aMsg, TMsgTransportThread &aTransport) {
    if (aMsg.fCode != QueryCode)
        return;
    const QStringList items = TCommonUtils::parseStringListUtf16(aMsg.fData);
    fIdStates.clear();
    for (const QString &item : items) {
        const QStringList parts = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            fIdStates.insert(parts.at(0), parts.at(1));
    }
    fDone = true;
    aTransport.requestInterruption();
    requestInterruption();
}
