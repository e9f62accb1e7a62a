#include "remote/command/commandprocessorthread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"

#include <QElapsedTimer>

#include <memory>

namespace {

constexpr bool BigEndian = true;
constexpr bool LittleEndian = false;

} // namespace

TCommandProcessorThread::TCommandProcessorThread(const QString &connectionId, const QByteArray &request)
    : fConnectionId(connectionId), fRequest(request) {}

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

    const QByteArray list = TCommonUtils::saveTextAsStringListUtf16(items);
    QByteArray request = TMySocketBase::encodeInt32(qint32(list.size()), LittleEndian);
    request += list;
    if (aData)
        request += *aData;
    return request;
}

bool TCommandProcessorThread::decodeReply(const QByteArray &reply, int &code, QList<QString> &list,
                                          QByteArray &data) {
    code = 0;
    list.clear();
    data.clear();
    if (reply.size() < 4)
        return false;
    const qint32 length = TMySocketBase::decodeInt32(reply, LittleEndian);
    if (length <= 0 || length > reply.size() - 4)
        return false;

    QStringList items = TCommonUtils::parseStringListUtf16(reply.mid(4, length));
    if (items.isEmpty())
        return false;
    bool ok = false;
    const int value = items.last().toInt(&ok, 10);
    if (!ok || value == 0)
        return false;
    items.removeLast();
    code = value;
    list = items;
    data = reply.mid(4 + length);
    return true;
}

// --- GUI thread ---

void TCommandProcessorThread::sendMessage(QString aConnectionId, int aCode, QString s1, QString s2,
                                          QString s3, QString s4, QList<QString> *aList, QByteArray *aData) {
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    if (!manager || !manager->getConnectionById(aConnectionId))
        return;
    auto *thread =
        new TCommandProcessorThread(aConnectionId, buildRequest(aCode, s1, s2, s3, s4, aList, aData));
    // The thread object lives on the GUI thread, so the handler runs there once the
    // exchange has ended; the thread is then deleted by the event loop.
    connect(thread, &QThread::finished, thread, [thread] {
        finishedHandler(*thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

void TCommandProcessorThread::finishedHandler(TCommandProcessorThread &aThread) {
    if (!aThread.fReplyReceived || aThread.fPending)
        return;
    int code = 0;
    QList<QString> list;
    QByteArray data;
    if (!decodeReply(aThread.fReply, code, list, data))
        return;
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    TConnection *connection = manager ? manager->getConnectionById(aThread.fConnectionId) : nullptr;
    if (connection)
        processor(*connection, code, list, data);
}

void TCommandProcessorThread::processor(TConnection &aConnection, int aCode, QList<QString> &,
                                        QByteArray &aData) {
    switch (aCode) {
    case 26:
        // The whole record is replaced: what the reply leaves out goes back to its default.
        aConnection.fHostSystemInfo.unSerialize(aData);
        if (GlobalViewer::ConnectionManager)
            GlobalViewer::ConnectionManager->doConnectionViewUpdate(aConnection.fRuntimeId);
        break;
    case 5:
        aConnection.fMissedKeepAlives = 0;
        break;
    default:
        break;
    }
}

// --- Command thread ---

void TCommandProcessorThread::run() {
    TTransportContextManager *contexts = GlobalViewer::ContextManager;
    TConnectionManager *connections = GlobalViewer::ConnectionManager;
    if (!contexts || !connections) {
        fResult = Result::NoConnection;
        return;
    }
    // The record stays alive until the exchange has ended, even if it leaves the store meanwhile.
    const TConnectionHold hold = connections->holdConnectionById(fConnectionId);
    // The channel closes when the context goes back to the registry, on every path.
    std::shared_ptr<TTransportContext> context(
        contexts->createContext(), [contexts](TTransportContext *c) { contexts->deleteContext(c); });
    if (!context) {
        fResult = Result::OpenFailed;
        return;
    }

    Result result = openChannel(*context, *connections);
    if (result == Result::Running)
        result = sendRequest(*context);
    if (result == Result::Running)
        result = waitUntilReady(*context->fSocket);
    if (result == Result::Running)
        result = readReply(*context);

    if ((result == Result::NoReply || result == Result::ReplyReceived) &&
        context->fHostVersionNumber >= ClosingZeroVersion) {
        // Releasing the context right after still sends it: the socket delivers what was
        // written before it is let go.
        context->fSocket->writeInt32(0, BigEndian);
    }
    fResult = result;
}

TCommandProcessorThread::Result TCommandProcessorThread::openChannel(TTransportContext &context,
                                                                     TConnectionManager &connections) {
    TConnection *connection = connections.getConnectionById(fConnectionId);
    if (!connection)
        return Result::NoConnection;
    context.fConnection = connection;
    context.fMode = TChannelMode::Command;
    context.fTimeouts = fTimeouts;
    context.fSocket->fReadTimeout = fTimeouts.read;
    if (!TTransportContext::makeConnection(context, true))
        return Result::OpenFailed;
    return Result::Running;
}

TCommandProcessorThread::Result TCommandProcessorThread::sendRequest(TTransportContext &context) {
    QByteArray payload;
    if (!TMyZLibCompressor::gzipCompress(fRequest, payload, -1) || payload.isEmpty())
        return Result::SendFailed;
    // The key the channel was proved with: the one the login registered for the connection.
    if (!TMyEncryption::encryptData(context.fSessionKeyHandle, payload))
        return Result::SendFailed;
    if (!context.fSocket->writeInt32(qint32(payload.size()), BigEndian) ||
        !context.fSocket->writeData(payload))
        return Result::SendFailed;
    return Result::Running;
}

TCommandProcessorThread::Result TCommandProcessorThread::waitUntilReady(TTCPSocket &socket) {
    // A host may take its time to prepare the answer, but not for ever: past the deadline
    // the channel and this thread are given up.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int ready = 0;
        if (!socket.readInt32(ready, BigEndian))
            return isInterruptionRequested() ? Result::Stopped : Result::ReadFailed;
        if (ready != 0)
            return Result::Running;
        if (isInterruptionRequested())
            return Result::Stopped;
        if (waited.elapsed() >= fReadyDeadlineMs)
            return Result::NotReady;
        msleep(quint32(qMax(1, fReadyPollMs)));
        if (isInterruptionRequested())
            return Result::Stopped;
    }
}

TCommandProcessorThread::Result TCommandProcessorThread::readReply(TTransportContext &context) {
    TTCPSocket &socket = *context.fSocket;
    int status = 0;
    if (!socket.readInt32(status, BigEndian))
        return Result::ReadFailed;
    if (status == StatusNoReply) {
        fReplyReceived = false;
        fPending = false;
        return Result::NoReply;
    }

    int length = 0;
    if (!socket.readInt32(length, BigEndian))
        return Result::ReadFailed;
    // Checked before anything is allocated for it.
    if (length <= 0 || length > MaxReplyLength)
        return Result::BadLength;
    QByteArray payload;
    if (!socket.readData(length, payload))
        return Result::ReadFailed;
    if (!TMyEncryption::decryptData(context.fSessionKeyHandle, payload))
        return Result::DecodeFailed;
    QByteArray reply;
    if (!TMyZLibCompressor::gzipDecompress(payload, reply, MaxReplyLength))
        return Result::DecodeFailed;
    fReply = reply;
    fReplyReceived = true;
    fPending = false;
    return Result::ReplyReceived;
}
