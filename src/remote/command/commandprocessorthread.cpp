#include "remote/command/commandprocessorthread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"

#include <QElapsedTimer>

#include <memory>

TCommandProcessorThread::TCommandProcessorThread(TConnectionManager &connections,
                                                 TTransportContextManager &contexts,
                                                 const QString &connectionId, const QByteArray &request)
    : fConnections(connections), fContexts(contexts), fConnectionId(connectionId), fRequest(request) {}

TCommandProcessorThread::~TCommandProcessorThread() {
    // Every wait of the exchange looks at the stop request, so this returns promptly.
    requestInterruption();
    wait();
}

// --- Plain bytes ---

QByteArray TCommandProcessorThread::buildRequest(int aCode, const QString &s1, const QString &s2,
                                                 const QString &s3, const QString &s4,
                                                 const QList<QString> *aList, const QByteArray *aData) {
    QList<QString> items{s1, s2, s3, s4};
    // Only trailing empty parameters are dropped: an empty one before a filled one keeps
    // its place, since the host reads the parameters by position.
    while (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    if (aList)
        items.append(*aList);
    items.append(QString::number(aCode));

    // The list length at the head is little-endian, unlike the channel's own integers.
    TWireWriter request(TByteOrder::LittleEndian);
    request.block32(TCommonUtils::saveTextAsStringListUtf16(items));
    if (aData)
        request.bytes(*aData);
    return request.data();
}

bool TCommandProcessorThread::decodeReply(const QByteArray &reply, int &code, QList<QString> &list,
                                          QByteArray &data) {
    code = 0;
    list.clear();
    data.clear();
    TBufferWireSource source(reply);
    TWireReader reader(source, TByteOrder::LittleEndian);
    QByteArray listBytes;
    if (!reader.readBlock32(listBytes, 1, source.remaining()))
        return false;

    QStringList items = TCommonUtils::parseStringListUtf16(listBytes);
    if (items.isEmpty())
        return false;
    bool ok = false;
    const int value = items.last().toInt(&ok, 10);
    if (!ok || value == 0)
        return false;
    items.removeLast();
    code = value;
    list = items;
    data = reply.mid(int(reply.size() - source.remaining()));
    return true;
}

// --- GUI thread ---

void TCommandProcessorThread::sendMessage(TConnectionManager &aConnections,
                                          TTransportContextManager &aContexts, QString aConnectionId,
                                          int aCode, QString s1, QString s2, QString s3, QString s4,
                                          QList<QString> *aList, QByteArray *aData) {
    if (!aConnections.getConnectionById(aConnectionId))
        return;
    auto *thread = new TCommandProcessorThread(aConnections, aContexts, aConnectionId,
                                               buildRequest(aCode, s1, s2, s3, s4, aList, aData));
    // The thread object lives on the GUI thread, so the handler runs there once the
    // exchange has ended; the thread is then deleted by the event loop.
    connect(thread, &QThread::finished, thread, [thread] {
        finishedHandler(*thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

void TCommandProcessorThread::sendMessage(QString aConnectionId, int aCode, QString s1, QString s2,
                                          QString s3, QString s4, QList<QString> *aList, QByteArray *aData) {
    TConnectionManager *connections = GlobalViewer::ConnectionManager;
    TTransportContextManager *contexts = GlobalViewer::ContextManager;
    if (connections && contexts)
        sendMessage(*connections, *contexts, aConnectionId, aCode, s1, s2, s3, s4, aList, aData);
}

void TCommandProcessorThread::finishedHandler(TCommandProcessorThread &aThread) {
    if (!aThread.fReplyReceived || aThread.fPending)
        return;
    int code = 0;
    QList<QString> list;
    QByteArray data;
    if (!decodeReply(aThread.fReply, code, list, data))
        return;
    if (TConnection *connection = aThread.fConnections.getConnectionById(aThread.fConnectionId))
        processor(aThread.fConnections, *connection, code, list, data);
}

void TCommandProcessorThread::processor(TConnectionManager &aConnections, TConnection &aConnection, int aCode,
                                        QList<QString> &, QByteArray &aData) {
    switch (aCode) {
    case CommandSystemInfo:
        // The whole record is replaced: what the reply leaves out goes back to its default.
        aConnection.fHostSystemInfo.unSerialize(aData);
        aConnections.doConnectionViewUpdate(aConnection.fRuntimeId);
        break;
    case CommandKeepAlive:
        aConnection.fMissedKeepAlives = 0;
        break;
    default:
        break;
    }
}

// --- Command thread ---

void TCommandProcessorThread::run() {
    TTransportContextManager &contexts = fContexts;
    // The record stays alive until the exchange has ended, even if it leaves the store meanwhile.
    const TConnectionHold hold = fConnections.holdConnectionById(fConnectionId);
    // The channel closes when the context goes back to the registry, on every path.
    std::shared_ptr<TTransportContext> context(
        contexts.createContext(), [&contexts](TTransportContext *c) { contexts.deleteContext(c); });
    int code = openChannel(*context);
    if (code == TEndReport::Running)
        code = sendRequest(*context);
    if (code == TEndReport::Running) {
        TSocketWireSource host(*context->fSocket);
        code = readAnswer(host, context->fSessionKeyHandle);
    }
    if (code == Completed && context->fHostVersionNumber >= ClosingZeroVersion) {
        // Releasing the context right after still sends it: the socket delivers what was
        // written before it is let go.
        TWireWriter(TByteOrder::BigEndian).int32(0).sendTo(*context->fSocket);
    }
    fEnd.end(code);
}

int TCommandProcessorThread::openChannel(TTransportContext &context) {
    TConnection *connection = fConnections.getConnectionById(fConnectionId);
    if (!connection)
        return NoConnection;
    context.fConnection = connection;
    context.fMode = TChannelMode::Command;
    context.fTimeouts = fTimeouts;
    if (!TTransportContext::makeConnection(context, true))
        return OpenFailed;
    return TEndReport::Running;
}

int TCommandProcessorThread::sendRequest(TTransportContext &context) {
    QByteArray payload;
    if (!TMyZLibCompressor::gzipCompress(fRequest, payload, -1) || payload.isEmpty())
        return SendFailed;
    // The key the channel was proved with: the one the login registered for the connection.
    if (!TMyEncryption::encryptData(context.fSessionKeyHandle, payload))
        return SendFailed;
    if (!TWireWriter(TByteOrder::BigEndian).block32(payload).sendTo(*context.fSocket))
        return SendFailed;
    return TEndReport::Running;
}

TCommandProcessorThread::EndCode TCommandProcessorThread::readAnswer(TWireSource &host, quint32 keyHandle) {
    TWireReader in(host, TByteOrder::BigEndian);
    // A host may take its time to prepare the answer, but not for ever: past the deadline
    // the channel and this thread are given up.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        qint32 ready = 0;
        if (!in.readInt32(ready))
            return isInterruptionRequested() ? Stopped : ReadFailed;
        if (ready != 0)
            break;
        if (isInterruptionRequested())
            return Stopped;
        if (waited.elapsed() >= fReadyDeadlineMs)
            return NotReady;
        if (fReadyPollMs > 0) {
            msleep(quint32(fReadyPollMs));
            if (isInterruptionRequested())
                return Stopped;
        }
    }

    qint32 status = 0;
    if (!in.readInt32(status))
        return ReadFailed;
    if (status == StatusNoReply) {
        fReplyReceived = false;
        fPending = false;
        return Completed;
    }
    // The length is checked before anything is allocated for it.
    QByteArray payload;
    if (!in.readBlock32(payload, 1, MaxReplyLength))
        return in.failure() == TWireReader::Failure::BadLength ? BadLength : ReadFailed;
    if (!TMyEncryption::decryptData(keyHandle, payload))
        return DecodeFailed;
    QByteArray reply;
    if (!TMyZLibCompressor::gzipDecompress(payload, reply, MaxReplyLength))
        return DecodeFailed;
    fReply = reply;
    fReplyReceived = true;
    fPending = false;
    return Completed;
}
