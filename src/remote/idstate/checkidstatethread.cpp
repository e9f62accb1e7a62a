#include "remote/idstate/checkidstatethread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/net/msgtransportthread.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/heaptidy.h"
#include "foundation/util/tickcount.h"

#include <QMutexLocker>
#include <QThreadPool>

#include <memory>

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

int TCheckIDStateThread::checkIdConnectionsState(TConnectionManager &aManager, QObject &aContext,
                                                 const TFinishedHandler &aHandler, bool aFlag,
                                                 const TIdRelayEndpoints &aEndpoints) {
    QMutexLocker locker(aManager.lock());
    const QList<TMyIdServer> servers = groupIdServers(aManager.connections(), aEndpoints);
    for (const TMyIdServer &server : servers) {
        // A context that goes before its threads end takes them along (stopped and freed)
        // instead of leaving them without an owner.
        auto *thread = new TCheckIDStateThread(server, aFlag);
        thread->setParent(&aContext);
        thread->fRelay = aEndpoints;
        // finished is emitted by the ending thread itself, just before it returns; the wait()
        // makes sure it has, so the receiver may delete the thread at once.
        QObject::connect(thread, &QThread::finished, &aContext, [thread, aHandler]() {
            thread->wait();
            if (aHandler)
                aHandler(thread);
            else
                dispose(thread);
        });
        thread->start(QThread::InheritPriority);
    }
    return servers.size();
}

void TCheckIDStateThread::dispose(TCheckIDStateThread *aThread) {
    if (!aThread)
        return;
    if (aThread->fAnswerBytes >= LargeAnswerBytes) {
        // Freeing a million states holds the GUI thread for a quarter of a second; the map's
        // nodes go back to the arena of the thread that made them wherever they are freed.
        auto *states = new QMap<QString, QString>;
        states->swap(aThread->fIdStates);
        QThreadPool::globalInstance()->start([states]() {
            delete states;
            HeapTidy::giveBack();
        });
    }
    aThread->deleteLater();
}

TCheckIDStateThread::TCheckIDStateThread(const TMyIdServer &aServer, bool aFlag)
    : fServer(aServer.fServer), fPort(aServer.fPort), fIds(aServer.fIds),
      fPublicServer(aServer.fPublicServer), fFlag(aFlag) {}

TCheckIDStateThread::~TCheckIDStateThread() {
    requestInterruption();
    wait();
}

// --- Readers ---

TCheckIDStateThread::TRecord TCheckIDStateThread::readRecord(const QByteArray &aData, TMyMessage &aMsg) {
    if (aData.isEmpty())
        return TRecord::Empty;
    return aMsg.tryUnSerialize(aData) ? TRecord::Message : TRecord::Unreadable;
}

bool TCheckIDStateThread::parseAnswer(const TMyMessage &aMsg, QMap<QString, QString> &aStates) {
    if (aMsg.fCode != QueryCode)
        return false;
    const QStringList items = TCommonUtils::parseStringListUtf16(aMsg.fData);
    aStates.clear();
    for (const QString &item : items) {
        const QStringList parts = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            aStates.insert(parts.at(0), parts.at(1));
    }
    return true;
}

void TCheckIDStateThread::processMsg(TMyMessage &aMsg, TMsgTransportThread &aTransport) {
    if (!parseAnswer(aMsg, fIdStates))
        return;
    fEnd.end(Answered);
    aTransport.requestInterruption();
    requestInterruption();
}

// --- Conversation ---

void TCheckIDStateThread::run() {
    fEnd.end(converse());
}

int TCheckIDStateThread::converse() {
    TTCPSocket *first = nullptr;
    TTCPSocket *socket = nullptr;
    int port = 0;
    int code = connectToServer(socket, first, port);
    // Deleting a socket thread stops it and joins it.
    std::unique_ptr<TTCPSocket> ownFirst(first);
    std::unique_ptr<TTCPSocket> ownSocket(socket);
    if (code != TEndReport::Running)
        return code;
    logLine(QStringLiteral("Connected: %1:%2").arg(fServer).arg(port));
    // The whole query, hello reply and answer, has one deadline, however the relay trickles
    // its bytes; the answer's own wait (fAnswerTimeout) lies within it.
    socket->setExchangeDeadline(fTimeouts.opening);
    code = exchangeHello(*socket);
    if (code != TEndReport::Running)
        return code;
    return askAndWait(*socket, port);
}

TTCPSocket *TCheckIDStateThread::startSocket(int aPort) {
    auto *socket = new TTCPSocket;
    socket->fHost = fServer;
    socket->fPort = quint16(aPort);
    socket->fConnectTimeout = fTimeouts.relayConnect;
    socket->fReadTimeout = fTimeouts.read;
    socket->fMaxOutputSize = fTimeouts.pendingOutput;
    socket->start();
    return socket;
}

int TCheckIDStateThread::connectToServer(TTCPSocket *&aSocket, TTCPSocket *&aFirstSocket, int &aPort) {
    aPort = fPublicServer ? fRelay.publicPort : (fPort != 0 ? fPort : GlobalConst::OrvendelIdPort);
    logLine(QStringLiteral("Connecting...: %1:%2").arg(fServer).arg(aPort));
    aSocket = startSocket(aPort);
    if (aSocket->waitConnected(fTimeouts.relayConnect))
        return TEndReport::Running;
    logLine(QStringLiteral("Error_1 unable to connect: %1:%2").arg(fServer).arg(aPort));
    if (isInterruptionRequested())
        return Stopped;
    if (!fPublicServer)
        return CannotConnect;

    // Networks that only let web traffic out still reach the public server on the fall-back port.
    aFirstSocket = aSocket;
    aPort = fRelay.fallbackPort;
    logLine(QStringLiteral("Re-connecting...: %1:%2").arg(fServer).arg(aPort));
    aSocket = startSocket(aPort);
    if (aSocket->waitConnected(fTimeouts.relayConnect))
        return TEndReport::Running;
    logLine(QStringLiteral("Error_2 unable to connect: %1:%2").arg(fServer).arg(aPort));
    return isInterruptionRequested() ? Stopped : CannotConnect;
}

int TCheckIDStateThread::exchangeHello(TTCPSocket &aSocket) {
    TMyMessage hello;
    QString viewerId;
    if (!TIdRelay::makeHello(hello, viewerId))
        return HelloFailed;
    hello.fIntParam = HelloStateQuery;
    if (!TIdRelay::sendHello(aSocket, hello))
        return HelloFailed;
    // The reply is not inspected, but its length is the relay's word: bounded before reading.
    TSocketWireSource source(aSocket);
    QByteArray reply;
    if (!TIdRelay::readReply(source, reply))
        return isInterruptionRequested() ? Stopped : HelloFailed;
    return TEndReport::Running;
}

int TCheckIDStateThread::askAndWait(TTCPSocket &aSocket, int aPort) {
    TMsgTransportThread transport(aSocket, 0);
    transport.start();
    int code = TransportFailed;
    if (transport.waitForInit()) {
        TMyMessage query;
        query.fCode = QueryCode;
        query.fData = TCommonUtils::saveTextAsStringListUtf16(QList<QString>(fIds.begin(), fIds.end()));
        QByteArray bytes;
        if (query.serialize(bytes)) {
            transport.send(QueryCode, bytes);
            logLine(QStringLiteral("Request MsgTransportThread.Send. Host: %1:%2").arg(fServer).arg(aPort));
            code = waitForAnswer(aSocket, transport, aPort);
        }
    } else if (isInterruptionRequested()) {
        code = Stopped;
    }
    transport.requestInterruption();
    transport.wait();
    return code;
}

int TCheckIDStateThread::waitForAnswer(TTCPSocket &aSocket, TMsgTransportThread &aTransport, int aPort) {
    const qint64 t0 = TTickCount::getTickCount();
    for (;;) {
        // processMsg ends the check when the answer has come.
        if (fEnd.ended())
            return fEnd.code();
        if (isInterruptionRequested())
            return Stopped;
        if (!aSocket.fConnected || aSocket.fStopped || !aSocket.isRunning() || !aTransport.isRunning())
            return TransportFailed;

        int code = 0;
        QByteArray data;
        if (aTransport.read(code, data)) {
            fAnswerBytes += data.size();
            TMyMessage msg;
            switch (readRecord(data, msg)) {
            case TRecord::Empty:
                break;
            case TRecord::Message:
                processMsg(msg, aTransport);
                logLine(QStringLiteral("After process message. Host: %1:%2. MsgCode: %3")
                            .arg(fServer)
                            .arg(aPort)
                            .arg(code));
                break;
            case TRecord::Unreadable:
                logLine(QStringLiteral("Unreadable message. Host: %1:%2. MsgCode: %3")
                            .arg(fServer)
                            .arg(aPort)
                            .arg(code));
                break;
            }
        } else {
            msleep(100);
        }
        // Checked after empty records too, so a relay that sends only those cannot hold the
        // thread past the limit.
        if (!fEnd.ended() && TTickCount::getTickCount() - t0 > fAnswerTimeout)
            return NoAnswer;
    }
}
