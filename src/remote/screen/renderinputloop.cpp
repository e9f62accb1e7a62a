/*
 * Reads the render channel one message per readMessage call: an int32 code, then whatever that
 * code carries. Frame blocks go to the frame walker, monitor lists go to the walker's render
 * target, and control messages go into message queues. Each handler returns Step::Next to go on,
 * Step::End at the end of the channel, or Step::Failed once fail has stored a TRenderResult code
 * in fResult. The host version decides which messages arrive encrypted and whether an echo is
 * written before a frame block.
 */
#include "remote/screen/renderinputloop.h"

#include "foundation/net/peerbounds.h"
#include "foundation/net/wire.h"
#include "foundation/records/xmlmonitorinfo.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"

using namespace TRenderProtocol;

TRenderInputLoop::TRenderInputLoop(TWireReader &aReader, TFrameWalker &aWalker, qint32 aHostVersion,
                                   Decrypt aDecrypt, WriteEcho aWriteEcho,
                                   TMsgManager<TMyMessage> *aPrimaryMessages,
                                   TMsgManager<TMyMessage> *aSecondaryMessages)
    : fReader(aReader), fWalker(aWalker), fHostVersion(aHostVersion), fDecrypt(std::move(aDecrypt)),
      fWriteEcho(std::move(aWriteEcho)), fPrimaryMessages(aPrimaryMessages),
      fSecondaryMessages(aSecondaryMessages) {}

TRenderInputLoop::Step TRenderInputLoop::readMessage() {
    qint32 code = 0;
    if (!fReader.readInt32(code))
        return readerFailed();
    switch (code) {
    case CodeFrameBlock:
        return frameBlock();
    case CodeEndOfChannel:
        return Step::End;
    case CodeDropped:
    case CodeMonitors:
        return droppedOrMonitors(code);
    case CodeEcho:
        return echo();
    case CodePrimaryMessage:
        // Primary messages are decrypted only from hosts at VersionEncryptedControl or later;
        // secondary messages are always decrypted.
        return controlMessage(fHostVersion >= VersionEncryptedControl, fPrimaryMessages);
    case CodeSecondaryMessage:
        return controlMessage(true, fSecondaryMessages);
    default:
        // Unknown codes carry no length the viewer could know.
        return Step::Next;
    }
}

TRenderInputLoop::Step TRenderInputLoop::frameBlock() {
    qint32 length = 0;
    if (!fReader.readInt32(length))
        return readerFailed();
    // A negative length or one above PeerBounds::MaxBlock ends the channel with Socket before any
    // buffer is sized for it.
    if (length < 0 || length > PeerBounds::MaxBlock)
        return fail(TRenderResult::Socket);
    // Hosts up to VersionEchoBeforeFrames get an echo before each non-empty block; a failed echo
    // has already stored Socket in fResult, so only Failed is returned here.
    if (length > 0 && fHostVersion <= VersionEchoBeforeFrames && echo() != Step::Next)
        return Step::Failed;
    // One buffer for every block (it is opened in place), so a stream of updates reads and
    // opens without new allocations. An empty frame block message cannot open: it fails
    // decryption like any other.
    if (!fReader.readBlock(length, fBlock))
        return readerFailed();
    if (!decrypt(fBlock))
        return fail(TRenderResult::Encryption);
    // Any walker code other than Normal (Compression, EmptyTile or Socket) becomes the loop's
    // result.
    const int code = fWalker.walk(fBlock);
    return code == TRenderResult::Normal ? Step::Next : fail(code);
}

TRenderInputLoop::Step TRenderInputLoop::droppedOrMonitors(qint32 aCode) {
    QByteArray bytes;
    // The block is read whatever the code, so the stream stays in step even when its content is
    // then ignored.
    if (!fReader.readBlock32(bytes, 0, PeerBounds::MaxBlock))
        return readerFailed();
    // Dropped messages, and monitor lists from hosts before VersionEncryptedControl, are read and
    // thrown away.
    if (aCode == CodeDropped || fHostVersion < VersionEncryptedControl)
        return Step::Next;
    if (!decrypt(bytes))
        return fail(TRenderResult::Encryption);
    // Without a render target, the decrypted monitor list is not parsed.
    if (TRenderTarget *target = fWalker.target()) {
        TXmlMonitorInfoList monitors;
        monitors.unSerialize(bytes);
        target->updateMonitorInfo(monitors);
    }
    return Step::Next;
}

TRenderInputLoop::Step TRenderInputLoop::controlMessage(bool aDecrypt, TMsgManager<TMyMessage> *aQueue) {
    qint32 length = 0;
    if (!fReader.readInt32(length))
        return readerFailed();
    // A zero or negative length reads nothing, queues nothing and lets the loop go on.
    if (length <= 0)
        return Step::Next;
    QByteArray bytes;
    if (!fReader.readBlock(length, bytes))
        return readerFailed();
    if (aDecrypt && !decrypt(bytes))
        return fail(TRenderResult::Encryption);
    // The message is built only when there is a queue, which then owns it.
    if (aQueue) {
        auto *message = new TMyMessage;
        message->unSerialize(bytes);
        aQueue->receiveMessageAdd(message);
    }
    return Step::Next;
}

TRenderInputLoop::Step TRenderInputLoop::echo() {
    // Without a write callback the echo is skipped and counts as sent.
    if (fWriteEcho && !fWriteEcho())
        return fail(TRenderResult::Socket);
    return Step::Next;
}

TRenderInputLoop::Step TRenderInputLoop::readerFailed() {
    // fReadFailed tells a failure of the read itself apart from the reader's other failures;
    // either way the result is Socket.
    fReadFailed = fReader.failure() == TWireReader::Failure::Read;
    return fail(TRenderResult::Socket);
}

TRenderInputLoop::Step TRenderInputLoop::fail(int aResult) {
    fResult = aResult;
    return Step::Failed;
}

bool TRenderInputLoop::decrypt(QByteArray &aData) {
    // Without a decrypt callback every decryption fails, so encrypted messages end the channel
    // with Encryption.
    return fDecrypt && fDecrypt(aData);
}
