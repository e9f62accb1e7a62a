#include "remote/screen/renderthread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/iosynchronizer.h"
#include "foundation/net/peerbounds.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "foundation/records/xmlterminalsession.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/debuglog.h"
#include "foundation/util/myzlibcompressor.h"
#include "foundation/util/stopwait.h"
#include "foundation/util/tickcount.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/screen/myinputevent.h"
#include "remote/screen/renderinputloop.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <climits>
#include <memory>

using namespace TRenderProtocol;

namespace {

// Sends one message built by the writer in one write, under the synchronizer's write lock,
// so the code, length and bytes of one message never interleave with another's.
bool sendMessage(TTransportContext *aContext, TIOSynchronizer *aSynchronizer, const TWireWriter &aMessage) {
    TTCPSocket *socket = aContext ? aContext->fSocket : nullptr;
    if (!socket)
        return false;
    QMutexLocker lock(aSynchronizer ? &aSynchronizer->fWriteLock : nullptr);
    return aMessage.sendTo(*socket);
}

TWireWriter channelMessage(qint32 aCode) {
    TWireWriter writer(TByteOrder::BigEndian);
    writer.int32(aCode);
    return writer;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TRenderThread

TRenderThread::TRenderThread(QString aConnectionId, TRenderTarget *aFrame, TConnectionManager &aConnections,
                             TTransportContextManager &aContexts)
    : fConnectionId(std::move(aConnectionId)), fFrame(aFrame), fConnections(aConnections),
      fContexts(aContexts) {}

TRenderThread::~TRenderThread() {
    qCDebug(lcKvzDebug) << "~TRenderThread";
}

bool TRenderThread::linkSpeedFlags(qint64 aElapsedMs, qint64 aBytes, qint32 &aFlags) {
    if (aBytes <= 0)
        return false;
    const double seconds = double(aElapsedMs) / 1000.0;
    const qint64 rate = seconds < 1.0 ? FastLinkRate : qRound64(double(aBytes) / seconds);
    aFlags = rate < SlowLinkRate ? 1 : 0;
    return true;
}

void TRenderThread::fillConfigAnswer(TXmlRspConfigMsg &aRecord, TConnection &aConnection,
                                     qint64 aTerminalSessionId) {
    QMutexLocker lock(aConnection.fMutex);
    aRecord.fPixelFormat =
        quint8(TCommonUtils::pixelFormatToInt(TCommonUtils::TVclPixelFormat(aConnection.fColorDepth)));
    aRecord.fCpuUsage = 1;
    aRecord.fFps = aConnection.fFps;
    aRecord.fFlags = aConnection.fFlags;
    aRecord.fUseCaching = false;
    aRecord.fNeedCursorImage = true;
    aRecord.fTerminalSessionId = aTerminalSessionId;
}

void TRenderThread::requestInterruption() {
    TStopWait::requestStop(*this);
}

void TRenderThread::run() {
    // Every stop of this thread wakes its waits (requestInterruption above): they sleep until
    // what they wait for happens.
    const TStopWait::TWakingStops wakingStops;
    runChannel();
    // Every path that did not end with a failure ends here, with the host state if one came.
    fResult.end(fHostState);
}

void TRenderThread::runChannel() {
    // The record stays alive until the session has ended, even if it leaves the store meanwhile.
    const TConnectionHold hold = fConnections.holdConnectionById(fConnectionId);
    TTransportContextManager &contexts = fContexts;
    // The deleter hands the context back to its registry, which closes the socket.
    std::shared_ptr<TTransportContext> context(
        contexts.createContext(), [&contexts](TTransportContext *c) { contexts.deleteContext(c); });
    if (!context)
        return;

    TConnection *connection = nullptr;
    if (!openChannel(*context, connection))
        return;
    if (!readHostStatus(*context))
        return;
    if (!exchangeConfiguration(*context, *connection))
        return;
    runWorkers(*context);
}

bool TRenderThread::openChannel(TTransportContext &aContext, TConnection *&aConnection) {
    aConnection = fConnections.getConnectionById(fConnectionId);
    if (!aConnection)
        return false;
    if (!aConnection->fLoggedOn) {
        fResult.end(TRenderResult::HostState2);
        return false;
    }
    aContext.fConnection = aConnection;
    aContext.fMode = TChannelMode::Screen;
    aContext.fTimeouts = fTimeouts;
    if (!TTransportContext::makeConnection(aContext, false)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    if (!TTransportContext::authConnection(aContext)) {
        fResult.end(TRenderResult::HostState2);
        return false;
    }
    return true;
}

bool TRenderThread::readHostStatus(TTransportContext &aContext) {
    TSocketWireSource source(*aContext.fSocket);
    TWireReader reader(source, TByteOrder::BigEndian);
    qint32 status = 0;
    if (!reader.readInt32(status)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    if (status != 1)
        return false;
    qint32 state = 0;
    if (!reader.readInt32(state)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    // Kept as the result even when the channel then runs and ends normally.
    if (state == TRenderResult::HostState1 || state == TRenderResult::HostState2)
        fHostState = state;
    return true;
}

bool TRenderThread::exchangeConfiguration(TTransportContext &aContext, TConnection &aConnection) {
    // The configuration record goes both ways plain, after a little-endian int64 length.
    TSocketWireSource source(*aContext.fSocket);
    TWireReader reader(source, TByteOrder::LittleEndian);
    QByteArray bytes;
    if (!reader.readBlock64(bytes, 0, PeerBounds::MaxBlock)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    TXmlRspConfigMsg record;
    if (!record.tryUnSerialize(bytes))
        return false;
    if (!TRenderProtocol::isHostSizeValid(record.fScreenWidth, record.fScreenHeight)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    fHostScreenWidth = qint32(record.fScreenWidth);
    fHostScreenHeight = qint32(record.fScreenHeight);

    fillConfigAnswer(record, aConnection, fTerminalSessionId);
    QByteArray answer;
    if (!record.serialize(answer) ||
        !TWireWriter(TByteOrder::LittleEndian).block64(answer).sendTo(*aContext.fSocket)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }

    if (fFrame && !fFrame->changeHostSize(fHostScreenWidth, fHostScreenHeight)) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    // From here the host streams for as long as the window shows it: only the read time-out
    // and each read's own limit apply.
    aContext.endOpening();
    fConfigured = true;
    return true;
}

void TRenderThread::runWorkers(TTransportContext &aContext) {
    TIOSynchronizer synchronizer;
    TRenderInputThread input(&aContext, fFrame, &synchronizer, &fPrimaryMessages, &fSecondaryMessages);
    // The frame has the configured size already: a first tile of that size changes nothing.
    input.fWalker.setTargetHostSize(fHostScreenWidth, fHostScreenHeight);
    TRenderOutputThread output(&aContext, fFrame, &synchronizer, &fPrimaryMessages, &fSecondaryMessages);
    output.fHeartbeatInterval = fHeartbeatInterval;
    output.fPingInterval = fPingInterval;
    // This thread sleeps until there is something to do: a received message, the end of either
    // worker, or a stop request (which wakes it through the wait scope). Nothing else wakes it.
    QSemaphore wakeUp;
    const auto wake = [&wakeUp] {
        if (wakeUp.available() == 0)
            wakeUp.release();
    };
    fPrimaryMessages.setReceiveWakeUp(&wakeUp);
    fSecondaryMessages.setReceiveWakeUp(&wakeUp);
    // finished comes after run has returned, when the worker's result is set (isFinished may
    // still be false then).
    connect(&input, &QThread::finished, &input, wake, Qt::DirectConnection);
    connect(&output, &QThread::finished, &output, wake, Qt::DirectConnection);
    output.fHeartbeatSent = fHeartbeatSent;
    input.start(QThread::InheritPriority);
    output.start(QThread::InheritPriority);

    const auto channelEnds = [&] {
        return isInterruptionRequested() || input.isInterruptionRequested() || input.fResult.ended() ||
               output.fResult.ended();
    };
    {
        const TStopWait::TWaitScope scope(wake);
        while (!channelEnds()) {
            wakeUp.tryAcquire(1, scope.stepMs());
            processReceivedMessages();
        }
    }
    fPrimaryMessages.setReceiveWakeUp(nullptr);
    fSecondaryMessages.setReceiveWakeUp(nullptr);

    TStopWait::requestStop(input);
    output.stop();
    input.wait();
    output.wait();
    // A host state taken at the opening is kept; otherwise the output thread's code wins.
    int code = fHostState;
    if (code == TRenderResult::Normal)
        code = output.fResult.code() > 0 ? output.fResult.code() : qMax(0, input.fResult.code());
    fResult.end(code);
}

void TRenderThread::processReceivedMessages() {
    while (TMyMessage *message = fPrimaryMessages.receiveMessageGet()) {
        std::unique_ptr<TMyMessage> owned(message);
        processRspMsg(*owned);
    }
    // The host's secondary messages carry nothing the viewer acts on.
    while (TMyMessage *message = fSecondaryMessages.receiveMessageGet())
        delete message;
}

bool TRenderThread::processRspMsg(TMyMessage &aMessage) {
    switch (aMessage.fCode) {
    case MessagePingEcho: {
        qint32 flags = 0;
        if (!linkSpeedFlags(TTickCount::getTickCount() - aMessage.fIntParam, aMessage.fData.size(), flags))
            break;
        if (fFrame)
            fFrame->addEvent(TMyInputEvent(TMyInputEvent::TypeLinkSpeed, 0, 0, 0, flags));
        break;
    }
    case MessageTerminalSessions:
        if (fFrame) {
            TXmlTerminalSessionList sessions;
            sessions.unSerialize(aMessage.fData);
            fFrame->updateTerminalUsersList(sessions);
        }
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TRenderInputThread

TRenderInputThread::TRenderInputThread(TTransportContext *aContext, TRenderTarget *aFrame,
                                       TIOSynchronizer *aSynchronizer,
                                       TMsgManager<TMyMessage> *aPrimaryMessages,
                                       TMsgManager<TMyMessage> *aSecondaryMessages)
    : fContext(aContext), fSynchronizer(aSynchronizer), fPrimaryMessages(aPrimaryMessages),
      fSecondaryMessages(aSecondaryMessages), fWalker(aFrame) {}

TRenderInputThread::~TRenderInputThread() = default;

void TRenderInputThread::run() {
    // Stopped only by its render thread, through TStopWait::requestStop: its reads sleep until
    // the host sends something, the socket ends or that stop comes.
    const TStopWait::TWakingStops wakingStops;
    readMessages();
    fResult.end(TRenderResult::Normal);
}

void TRenderInputThread::readMessages() {
    TTCPSocket *socket = fContext ? fContext->fSocket : nullptr;
    if (!socket)
        return;
    TSocketWireSource source(*socket);
    TWireReader reader(source, TByteOrder::BigEndian);
    const quint32 key = fContext->fSessionKeyHandle;
    TRenderInputLoop loop(
        reader, fWalker, fContext->fHostVersionNumber,
        [key](QByteArray &data) { return TMyEncryption::decryptData(key, data); },
        [this] { return sendMessage(fContext, fSynchronizer, channelMessage(CodeEcho)); }, fPrimaryMessages,
        fSecondaryMessages);
    while (!isInterruptionRequested() && socket->fConnected) {
        // The whole message, drawing included, is handled under the read lock.
        QMutexLocker readLock(fSynchronizer ? &fSynchronizer->fReadLock : nullptr);
        if (!settlePendingHostSize(*socket)) {
            fResult.end(TRenderResult::Socket);
            break;
        }
        const TRenderInputLoop::Step step = loop.readMessage();
        if (step == TRenderInputLoop::Step::End) {
            // The loop ends at its next check, with the result unchanged.
            requestInterruption();
        } else if (step == TRenderInputLoop::Step::Failed) {
            // A stop request ends a read too; that is not a failure of the link.
            if (!(loop.readFailed() && isInterruptionRequested()))
                fResult.end(loop.result());
            break;
        }
    }
}

bool TRenderInputThread::settlePendingHostSize(TTCPSocket &aSocket) {
    // A host size held back (the host changed it again too soon) is applied once the host has
    // been quiet for the rest of the settle time, also when nothing more comes; bytes that come
    // first are read, since the next tile may change the size again. The socket's wait takes 0
    // for "no limit", so it is only asked with the time that is left, never with 0: a message
    // that straddled the end of the settle time leaves nothing to wait for.
    while (fWalker.hasPendingHostSize()) {
        if (isInterruptionRequested() || !aSocket.fConnected || aSocket.fStopped)
            return true;
        const int wait = fWalker.pendingHostSizeWaitMs();
        if (wait <= 0)
            return fWalker.applyPendingHostSize();
        if (aSocket.checkForDataOnSource(wait))
            return true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TRenderOutputThread

TRenderOutputThread::TRenderOutputThread(TTransportContext *aContext, TRenderTarget *aFrame,
                                         TIOSynchronizer *aSynchronizer,
                                         TMsgManager<TMyMessage> *aPrimaryMessages,
                                         TMsgManager<TMyMessage> *aSecondaryMessages)
    : fFrame(aFrame), fSynchronizer(aSynchronizer), fContext(aContext), fPrimaryMessages(aPrimaryMessages),
      fSecondaryMessages(aSecondaryMessages) {}

TRenderOutputThread::~TRenderOutputThread() {
    qCDebug(lcKvzDebug) << "~TRenderOutputThread()";
}

void TRenderOutputThread::run() {
    writeMessages();
    fResult.end(TRenderResult::Normal);
}

void TRenderOutputThread::stop() {
    requestInterruption();
    wake();
}

void TRenderOutputThread::wake() {
    if (fWakeUp.available() == 0)
        fWakeUp.release();
}

void TRenderOutputThread::writeMessages() {
    // Captured input wakes this thread; otherwise it sleeps until the next heartbeat or ping
    // is due, or until stop().
    if (fFrame)
        fFrame->setInputWakeUp(&fWakeUp);
    QElapsedTimer clock;
    clock.start();
    qint64 lastHeartbeat = 0;
    qint64 lastPing = TTickCount::getTickCount();
    while (!isInterruptionRequested()) {
        if (!sendQueuedMessages(fSecondaryMessages, CodeSecondaryMessage) ||
            !sendQueuedMessages(fPrimaryMessages, CodePrimaryMessage))
            break;
        if (clock.elapsed() - lastHeartbeat > fHeartbeatInterval) {
            if (!writeCode(CodeHeartbeat))
                break;
            // Before the next interval starts, so no pause here can shorten a spacing seen there.
            if (fHeartbeatSent)
                fHeartbeatSent();
            lastHeartbeat = clock.elapsed();
        }
        bool taken = false;
        if (!sendInputEvents(taken))
            break;
        if (taken)
            continue; // more input may have come meanwhile
        const qint64 now = TTickCount::getTickCount();
        if (now - lastPing > fPingInterval) {
            auto *ping = new TMyMessage;
            ping->fCode = PingCode;
            ping->fIntParam = now;
            lastPing = now;
            if (fPrimaryMessages) {
                fPrimaryMessages->sendMessageAdd(ping);
                continue; // it goes out on the next pass, at once
            }
            delete ping;
        }
        // "More than" the interval: due one millisecond after it.
        const qint64 heartbeatDue = lastHeartbeat + fHeartbeatInterval + 1 - clock.elapsed();
        const qint64 pingDue = lastPing + fPingInterval + 1 - TTickCount::getTickCount();
        fWakeUp.tryAcquire(1, int(qBound<qint64>(1, qMin(heartbeatDue, pingDue), INT_MAX)));
    }
    if (fFrame)
        fFrame->setInputWakeUp(nullptr);
}

bool TRenderOutputThread::sendQueuedMessages(TMsgManager<TMyMessage> *aQueue, qint32 aCode) {
    if (!aQueue)
        return true;
    const bool hostReads = fContext && fContext->fHostVersionNumber >= VersionSendsMessages;
    while (TMyMessage *message = aQueue->sendMessageGet()) {
        std::unique_ptr<TMyMessage> owned(message);
        if (!hostReads)
            continue;
        QByteArray plain;
        if (!owned->serialize(plain))
            continue;
        if (!sendPacked(aCode, plain))
            return false;
    }
    return true;
}

bool TRenderOutputThread::sendInputEvents(bool &aTaken) {
    aTaken = false;
    if (!fFrame)
        return true;
    const QByteArray batch = fFrame->takeInputBatch();
    if (batch.isEmpty())
        return true;
    aTaken = true;
    return sendPacked(CodeInputBatch, batch);
}

bool TRenderOutputThread::sendPacked(qint32 aCode, const QByteArray &aPlain) {
    QByteArray packed;
    if (!TMyZLibCompressor::gzipCompress(aPlain, packed, -1)) {
        fResult.end(TRenderResult::Compression);
        return false;
    }
    if (!fContext || !TMyEncryption::encryptData(fContext->fSessionKeyHandle, packed)) {
        fResult.end(TRenderResult::Encryption);
        return false;
    }
    if (!sendMessage(fContext, fSynchronizer, channelMessage(aCode).block32(packed))) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    return true;
}

bool TRenderOutputThread::writeCode(qint32 aCode) {
    if (!sendMessage(fContext, fSynchronizer, channelMessage(aCode))) {
        fResult.end(TRenderResult::Socket);
        return false;
    }
    return true;
}
