#include "remote/screen/renderthread.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/net/iosynchronizer.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/xmlmonitorinfo.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "foundation/records/xmlterminalsession.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/myzlibcompressor.h"
#include "foundation/util/tickcount.h"
#include "remote/channel/transportcontext.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/screen/myinputevent.h"
#include "remote/screenwindow/renderframe.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QMutexLocker>
#include <QtEndian>

#include <memory>

namespace {

// Room for the bitmap file and info headers, colour masks and a 256-entry palette.
constexpr qint64 TileHeaderRoom = 4096;

// Codes of the channel messages, both directions.
enum ChannelCode : qint32 {
    CodeFrameBlock = 2,
    CodeHeartbeat = 3,
    CodeInputBatch = 4,
    CodeEndOfChannel = 5,
    CodeDropped = 7,
    CodeMonitors = 11,
    CodeEcho = 12,
    CodePrimaryMessage = 13,
    CodeSecondaryMessage = 14
};

enum RspCode : qint32 { RspPingEcho = 1, RspTerminalSessions = 4 };
constexpr qint32 PingCode = 1;

qint32 readLe32(const char *p) {
    return qFromLittleEndian<qint32>(p);
}
quint16 readLe16(const char *p) {
    return qFromLittleEndian<quint16>(p);
}

TTCPSocket *socketOf(TTransportContext *context) {
    return context ? context->fSocket : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TSendRecord

TSendRecord TSendRecord::fromBytes(const char *data, qint64 available) {
    char raw[Size] = {};
    if (data && available > 0)
        memcpy(raw, data, size_t(qMin<qint64>(available, Size)));
    TSendRecord r;
    r.reserved0 = readLe32(raw);
    r.dataLength = readLe32(raw + 4);
    r.rect.left = readLe32(raw + 8);
    r.rect.top = readLe32(raw + 12);
    r.rect.right = readLe32(raw + 16);
    r.rect.bottom = readLe32(raw + 20);
    r.param1 = readLe16(raw + 24);
    r.param2 = readLe16(raw + 26);
    r.cursorSize = readLe32(raw + 28);
    r.reserved1 = readLe16(raw + 32);
    r.recordType = quint8(raw[34]);
    r.reserved2 = quint8(raw[35]);
    return r;
}

QByteArray TSendRecord::toBytes() const {
    QByteArray out(Size, '\0');
    char *p = out.data();
    qToLittleEndian<qint32>(reserved0, p);
    qToLittleEndian<qint32>(dataLength, p + 4);
    qToLittleEndian<qint32>(rect.left, p + 8);
    qToLittleEndian<qint32>(rect.top, p + 12);
    qToLittleEndian<qint32>(rect.right, p + 16);
    qToLittleEndian<qint32>(rect.bottom, p + 20);
    qToLittleEndian<quint16>(param1, p + 24);
    qToLittleEndian<quint16>(param2, p + 26);
    qToLittleEndian<qint32>(cursorSize, p + 28);
    qToLittleEndian<quint16>(reserved1, p + 32);
    p[34] = char(recordType);
    p[35] = char(reserved2);
    return out;
}

bool TSendRecord::isImageTile() const {
    return recordType == TypeZlibBmp || recordType == TypeZlibBmp6 || recordType == TypeZlibBmp7 ||
           recordType == TypeJpeg;
}

// ---------------------------------------------------------------------------------------
// Wire helper

bool renderWriteMessage(TTransportContext &aContext, TIOSynchronizer *aSynchronizer, qint32 aCode,
                        const QByteArray *aPayload) {
    TTCPSocket *socket = aContext.fSocket;
    if (!socket)
        return false;
    // One write per message: code, length and bytes can never be split by another writer.
    QByteArray wire = TMySocketBase::encodeInt32(aCode, true);
    if (aPayload) {
        wire += TMySocketBase::encodeInt32(qint32(aPayload->size()), true);
        wire += *aPayload;
    }
    QMutexLocker lock(aSynchronizer ? &aSynchronizer->fWriteLock : nullptr);
    return socket->writeData(wire);
}

// ---------------------------------------------------------------------------------------
// TRenderThread

TRenderThread::TRenderThread(QString aConnectionId, TRenderFrame *aFrame)
    : fConnectionId(std::move(aConnectionId)), fFrame(aFrame) {}

TRenderThread::~TRenderThread() {
    qDebug() << "~TRenderThread";
}

bool TRenderThread::isHostSizeValid(qint64 aWidth, qint64 aHeight) {
    // Divided, not multiplied: any two int64 sizes are judged without overflow.
    return aWidth > 0 && aHeight > 0 && aWidth <= MaxPixelBytes / 4 / aHeight;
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

void TRenderThread::run() {
    TTransportContextManager *contexts = GlobalViewer::ContextManager;
    if (!contexts)
        return;
    // The record stays alive until the session has ended, even if it leaves the store meanwhile.
    const TConnectionHold hold =
        GlobalViewer::ConnectionManager ? GlobalViewer::ConnectionManager->holdConnectionById(fConnectionId)
                                        : TConnectionHold();
    // The deleter hands the context back to its registry, which closes the socket.
    std::shared_ptr<TTransportContext> context(
        contexts->createContext(), [contexts](TTransportContext *c) { contexts->deleteContext(c); });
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
    aConnection = GlobalViewer::ConnectionManager
                      ? GlobalViewer::ConnectionManager->getConnectionById(fConnectionId)
                      : nullptr;
    if (!aConnection)
        return false;
    if (!aConnection->fLoggedOn) {
        fResult = ResultHostState2;
        return false;
    }
    aContext.fConnection = aConnection;
    aContext.fMode = TChannelMode::Screen;
    aContext.fTimeouts = fTimeouts;
    if (aContext.fSocket)
        aContext.fSocket->fReadTimeout = fTimeouts.read;
    if (!TTransportContext::makeConnection(aContext, false)) {
        fResult = ResultSocket;
        return false;
    }
    if (!TTransportContext::authConnection(aContext)) {
        fResult = ResultHostState2;
        return false;
    }
    return true;
}

bool TRenderThread::readHostStatus(TTransportContext &aContext) {
    qint32 status = 0;
    if (!aContext.fSocket->readInt32(status, true)) {
        fResult = ResultSocket;
        return false;
    }
    if (status != 1)
        return false;
    qint32 state = 0;
    if (!aContext.fSocket->readInt32(state, true)) {
        fResult = ResultSocket;
        return false;
    }
    if (state == ResultHostState1 || state == ResultHostState2)
        fResult = state;
    return true;
}

bool TRenderThread::exchangeConfiguration(TTransportContext &aContext, TConnection &aConnection) {
    TTCPSocket &socket = *aContext.fSocket;
    qint64 length = 0;
    if (!socket.readInt64(length, false) || length < 0 || length > MaxMessageLength) {
        fResult = ResultSocket;
        return false;
    }
    QByteArray bytes;
    if (length > 0 && !socket.readData(length, bytes)) {
        fResult = ResultSocket;
        return false;
    }
    TXmlRspConfigMsg record;
    if (!record.tryUnSerialize(bytes))
        return false;
    if (!isHostSizeValid(record.fScreenWidth, record.fScreenHeight)) {
        fResult = ResultSocket;
        return false;
    }
    fHostScreenWidth = qint32(record.fScreenWidth);
    fHostScreenHeight = qint32(record.fScreenHeight);

    fillConfigAnswer(record, aConnection, fTerminalSessionId);
    QByteArray answer;
    if (!record.serialize(answer)) {
        fResult = ResultSocket;
        return false;
    }
    if (!socket.writeData(TMySocketBase::encodeInt64(answer.size(), false) + answer)) {
        fResult = ResultSocket;
        return false;
    }

    if (fFrame) {
        fFrame->fHostScreenWidth = fHostScreenWidth;
        fFrame->fHostScreenHeight = fHostScreenHeight;
        if (!fFrame->changeHostDesktopSettings()) {
            fResult = ResultSocket;
            return false;
        }
    }
    fConfigured = true;
    return true;
}

void TRenderThread::runWorkers(TTransportContext &aContext) {
    TIOSynchronizer synchronizer;
    TRenderInputThread input(&aContext, fFrame, &synchronizer, &fPrimaryMessages, &fSecondaryMessages);
    TRenderOutputThread output(&aContext, fFrame, &synchronizer, &fPrimaryMessages, &fSecondaryMessages);
    output.fHeartbeatInterval = fHeartbeatInterval;
    output.fPingInterval = fPingInterval;
    input.start(QThread::InheritPriority);
    output.start(QThread::InheritPriority);

    const auto channelEnds = [&] {
        return isInterruptionRequested() || !isRunning() || input.isInterruptionRequested() ||
               input.isFinished() || output.isFinished();
    };
    while (!channelEnds()) {
        if (!pause(fPollInterval, channelEnds))
            break;
        processReceivedMessages();
    }

    input.requestInterruption();
    output.requestInterruption();
    input.wait();
    output.wait();
    // A host state taken at the opening is kept; otherwise the output thread's code wins.
    if (fResult == ResultNormal) {
        if (input.fResult != 0)
            fResult = input.fResult.load();
        if (output.fResult != 0)
            fResult = output.fResult.load();
    }
}

bool TRenderThread::pause(int aMs, const std::function<bool()> &aStop) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (aStop())
            return false;
        const qint64 left = aMs - clock.elapsed();
        if (left <= 0)
            return true;
        msleep(quint32(qMin<qint64>(left, StopCheckMs)));
    }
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
    case RspPingEcho: {
        qint32 flags = 0;
        if (!linkSpeedFlags(TTickCount::getTickCount() - aMessage.fIntParam, aMessage.fData.size(), flags))
            break;
        if (fFrame)
            fFrame->addEvent(TMyInputEvent(TMyInputEvent::TypeLinkSpeed, 0, 0, 0, flags));
        break;
    }
    case RspTerminalSessions:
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

TRenderInputThread::TRenderInputThread(TTransportContext *aContext, TRenderFrame *aFrame,
                                       TIOSynchronizer *aSynchronizer,
                                       TMsgManager<TMyMessage> *aPrimaryMessages,
                                       TMsgManager<TMyMessage> *aSecondaryMessages)
    : fContext(aContext), fFrame(aFrame), fSynchronizer(aSynchronizer), fPrimaryMessages(aPrimaryMessages),
      fSecondaryMessages(aSecondaryMessages) {}

TRenderInputThread::~TRenderInputThread() = default;

qint32 TRenderInputThread::hostVersion() const {
    return fContext ? fContext->fHostVersionNumber : 0;
}

void TRenderInputThread::run() {
    TTCPSocket *socket = socketOf(fContext);
    while (!isInterruptionRequested() && socket && socket->fConnected) {
        // The whole message, drawing included, is handled under the read lock.
        QMutexLocker readLock(fSynchronizer ? &fSynchronizer->fReadLock : nullptr);
        qint32 code = 0;
        if (!socket->readInt32(code, true)) {
            // A stop request ends the read too; that is not a failure of the link.
            if (!isInterruptionRequested())
                fResult = TRenderThread::ResultSocket;
            break;
        }
        if (!processMessage(code))
            break;
    }
}

bool TRenderInputThread::processMessage(qint32 aCode) {
    switch (aCode) {
    case CodeFrameBlock:
        return readFrameBlock();
    case CodeEndOfChannel:
        requestInterruption();
        return true;
    case CodeDropped:
    case CodeMonitors: {
        qint32 length = 0;
        QByteArray bytes;
        if (!readLength(length) || !readBlock(length, bytes))
            return false;
        if (aCode == CodeDropped || hostVersion() < TRenderThread::VersionEncryptedControl)
            return true;
        if (!decrypt(bytes))
            return false;
        if (fFrame) {
            TXmlMonitorInfoList monitors;
            monitors.unSerialize(bytes);
            fFrame->updateMonitorInfo(monitors);
        }
        return true;
    }
    case CodeEcho:
        return writeEcho();
    case CodePrimaryMessage:
        return readControlMessage(hostVersion() >= TRenderThread::VersionEncryptedControl, fPrimaryMessages);
    case CodeSecondaryMessage:
        return readControlMessage(true, fSecondaryMessages);
    default:
        // Unknown codes carry no length the viewer could know; what follows is read as
        // the next code.
        return true;
    }
}

bool TRenderInputThread::readLength(qint32 &aLength) {
    TTCPSocket *socket = socketOf(fContext);
    if (!socket || !socket->readInt32(aLength, true) || aLength > TRenderThread::MaxMessageLength) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    return true;
}

bool TRenderInputThread::readBlock(qint32 aLength, QByteArray &aOut) {
    aOut.clear();
    if (aLength < 0) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    if (aLength == 0)
        return true;
    TTCPSocket *socket = socketOf(fContext);
    if (!socket || !socket->readData(aLength, aOut)) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    return true;
}

bool TRenderInputThread::decrypt(QByteArray &aData) {
    if (!fContext || !TMyEncryption::decryptData(fContext->fSessionKeyHandle, aData)) {
        fResult = TRenderThread::ResultEncryption;
        return false;
    }
    return true;
}

bool TRenderInputThread::writeEcho() {
    if (!fContext || !renderWriteMessage(*fContext, fSynchronizer, CodeEcho)) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    return true;
}

bool TRenderInputThread::readFrameBlock() {
    qint32 length = 0;
    if (!readLength(length))
        return false;
    if (length > 0 && hostVersion() <= TRenderThread::VersionEchoBeforeFrames && !writeEcho())
        return false;
    QByteArray block;
    // An empty frame block message cannot open: it fails decryption like any other.
    if (!readBlock(length, block) || !decrypt(block))
        return false;
    return processFramesData(block);
}

bool TRenderInputThread::readControlMessage(bool aDecrypt, TMsgManager<TMyMessage> *aQueue) {
    qint32 length = 0;
    if (!readLength(length))
        return false;
    if (length <= 0)
        return true;
    QByteArray bytes;
    if (!readBlock(length, bytes))
        return false;
    if (aDecrypt && !decrypt(bytes))
        return false;
    auto *message = new TMyMessage;
    message->unSerialize(bytes);
    if (aQueue)
        aQueue->receiveMessageAdd(message);
    else
        delete message;
    return true;
}

qint64 TRenderInputThread::maxTileBytes(qint64 aHostWidth, qint64 aHostHeight) {
    if (!TRenderThread::isHostSizeValid(aHostWidth, aHostHeight))
        return 0;
    return aHostWidth * aHostHeight * 4 + TileHeaderRoom;
}

bool TRenderInputThread::decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, QImage &aImage) {
    // A tile is drawn at its own size, clipped to the host image: it may be larger than its
    // rectangle, but nothing larger than the host image can show.
    const qint64 bound = maxTileBytes(aRecord.param1, aRecord.param2);
    QByteArray inflated;
    const QByteArray *encoded = &aPayload;
    const char *format = "JPG";
    if (aRecord.recordType != TSendRecord::TypeJpeg) {
        if (bound <= 0 || !TMyZLibCompressor::gzipDecompress(aPayload, inflated, bound, bound))
            return false;
        encoded = &inflated;
        format = "BMP";
    }
    // The image header names its own size; an image larger than the host image would
    // allocate what the host chose, so it is not decoded (the frame gets a null image).
    QBuffer buffer;
    buffer.setData(*encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > bound) {
        aImage = QImage();
        return true;
    }
    aImage = reader.read();
    return true;
}

bool TRenderInputThread::announceHostSize(qint32 aWidth, qint32 aHeight) {
    if (aWidth == fHostScreenWidth && aHeight == fHostScreenHeight)
        return true;
    if (!TRenderThread::isHostSizeValid(aWidth, aHeight))
        return false;
    fHostScreenWidth = aWidth;
    fHostScreenHeight = aHeight;
    if (fFrame) {
        fFrame->fHostScreenWidth = aWidth;
        fFrame->fHostScreenHeight = aHeight;
        // False when the frame could not take the size (its pixels could not be had).
        return fFrame->changeHostDesktopSettings();
    }
    return true;
}

bool TRenderInputThread::processFramesData(QByteArray &aData) {
    if (aData.isEmpty())
        return true;
    QBuffer buffer(&aData);
    buffer.open(QIODevice::ReadOnly);
    const qint64 size = aData.size();
    while (buffer.pos() < size) {
        const qint64 start = buffer.pos();
        TSendRecord record = TSendRecord::fromBytes(aData.constData() + start, size - start);
        const qint64 payloadStart = qMin(start + TSendRecord::Size, size);
        if (record.dataLength < 0) {
            fResult = TRenderThread::ResultSocket;
            return false;
        }
        // Every record's payload is passed by its length, whatever the frame read of it.
        const qint64 payloadEnd = qMin(payloadStart + qint64(record.dataLength), size);
        buffer.seek(payloadStart);

        if (record.isImageTile()) {
            if (payloadEnd <= payloadStart) {
                fResult = TRenderThread::ResultEmptyTile;
                return false;
            }
            // The tile's host size bounds its decoding, so it is checked first.
            if (!TRenderThread::isHostSizeValid(record.param1, record.param2)) {
                fResult = TRenderThread::ResultSocket;
                return false;
            }
            const QByteArray payload =
                QByteArray::fromRawData(aData.constData() + payloadStart, int(payloadEnd - payloadStart));
            QImage image;
            if (!decodeTile(record, payload, image)) {
                fResult = TRenderThread::ResultCompression;
                return false;
            }
            if (!announceHostSize(record.param1, record.param2)) {
                fResult = TRenderThread::ResultSocket;
                return false;
            }
            if (fFrame)
                fFrame->renderIt(image, record.rect.toQRect());
        } else if (record.recordType == TSendRecord::TypeCursor) {
            if (fFrame)
                fFrame->processCursorFrame(buffer, record);
        } else if (record.recordType == TSendRecord::TypeCopy) {
            QPoint source(record.param1, record.param2);
            if (fFrame)
                fFrame->moveRect(record.rect.toQRect(), source);
        }
        buffer.seek(payloadEnd);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TRenderOutputThread

TRenderOutputThread::TRenderOutputThread(TTransportContext *aContext, TRenderFrame *aFrame,
                                         TIOSynchronizer *aSynchronizer,
                                         TMsgManager<TMyMessage> *aPrimaryMessages,
                                         TMsgManager<TMyMessage> *aSecondaryMessages)
    : fFrame(aFrame), fSynchronizer(aSynchronizer), fContext(aContext), fPrimaryMessages(aPrimaryMessages),
      fSecondaryMessages(aSecondaryMessages) {}

TRenderOutputThread::~TRenderOutputThread() {
    qDebug() << "~TRenderOutputThread()";
}

void TRenderOutputThread::run() {
    QElapsedTimer clock;
    clock.start();
    qint64 lastHeartbeat = 0;
    qint64 lastPing = TTickCount::getTickCount();
    while (!isInterruptionRequested()) {
        if (!sendQueuedMessages(fSecondaryMessages, CodeSecondaryMessage) ||
            !sendQueuedMessages(fPrimaryMessages, CodePrimaryMessage))
            return;
        if (clock.elapsed() - lastHeartbeat > fHeartbeatInterval) {
            if (!writeCode(CodeHeartbeat))
                return;
            lastHeartbeat = clock.elapsed();
        }
        bool taken = false;
        if (!sendInputEvents(taken))
            return;
        if (!taken) {
            const qint64 now = TTickCount::getTickCount();
            if (now - lastPing > fPingInterval) {
                auto *ping = new TMyMessage;
                ping->fCode = PingCode;
                ping->fIntParam = now;
                if (fPrimaryMessages)
                    fPrimaryMessages->sendMessageAdd(ping);
                else
                    delete ping;
                lastPing = now;
            }
            msleep(1);
        }
    }
}

bool TRenderOutputThread::sendQueuedMessages(TMsgManager<TMyMessage> *aQueue, qint32 aCode) {
    if (!aQueue)
        return true;
    const bool hostReads = fContext && fContext->fHostVersionNumber >= TRenderThread::VersionSendsMessages;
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
    QByteArray batch;
    {
        QMutexLocker lock(&fFrame->fEventLock);
        const unsigned char taken = fFrame->fActiveSlot;
        fFrame->fActiveSlot = taken ? 0 : 1;
        fFrame->clearEventBuffer(fFrame->fActiveSlot);
        const auto *events = fFrame->getInputEvents(taken);
        if (!events || events->empty())
            return true;
        // The records are copied under the lock; compressing and sending happen outside it.
        batch.reserve(int(events->size()) * TMyInputEvent::WireSize);
        for (const TMyInputEvent *event : *events)
            event->appendTo(batch);
    }
    aTaken = true;
    return sendPacked(CodeInputBatch, batch);
}

bool TRenderOutputThread::sendPacked(qint32 aCode, const QByteArray &aPlain) {
    QByteArray packed;
    if (!TMyZLibCompressor::gzipCompress(aPlain, packed, -1)) {
        fResult = TRenderThread::ResultCompression;
        return false;
    }
    if (!fContext || !TMyEncryption::encryptData(fContext->fSessionKeyHandle, packed)) {
        fResult = TRenderThread::ResultEncryption;
        return false;
    }
    if (!renderWriteMessage(*fContext, fSynchronizer, aCode, &packed)) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    return true;
}

bool TRenderOutputThread::writeCode(qint32 aCode) {
    if (!fContext || !renderWriteMessage(*fContext, fSynchronizer, aCode)) {
        fResult = TRenderThread::ResultSocket;
        return false;
    }
    return true;
}
