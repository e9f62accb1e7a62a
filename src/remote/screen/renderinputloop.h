#pragma once

// Reads what a host sends on a running screen channel, one message at a time, from any wire
// source: the channel's socket, or plain bytes in tests and fuzzing. By code:
//   2   length L, L bytes: a frame block, decrypted and walked into the render target; at
//       or below host version 68001 an echo (12) goes out before a non-empty block is read
//   5   the end of the channel
//   7   length, bytes: dropped
//   11  length, bytes: a monitor list (encrypted), for the target from host version 69110
//   12  answered with 12
//   13  length L (<= 0: nothing follows), bytes: a TMyMessage for the primary receive queue,
//       encrypted from host version 69110
//   14  the same, always encrypted, for the secondary receive queue
//   any other code: nothing more is read; what follows is read as the next code
// Lengths outside 0..PeerBounds::MaxBlock end the channel with Socket before anything is
// allocated, as does a read that fails; a block that does not decrypt ends it with
// Encryption; the frame walker's codes end it with theirs.

#include "foundation/records/mymessage.h"
#include "remote/screen/msgmanager.h"

#include <QByteArray>

#include <functional>

class TFrameWalker;
class TWireReader;

class TRenderInputLoop {
public:
    // Opens an envelope in place; false when it does not open.
    using Decrypt = std::function<bool(QByteArray &)>;
    // Sends the echo (12) to the host; false when the write failed.
    using WriteEcho = std::function<bool()>;

    enum class Step {
        Next,  // the message was handled; read the next one
        End,   // the host ended the channel (5)
        Failed // the channel ends with result()
    };

    // Everything is borrowed; the queues may be null (their messages are then dropped). The
    // reader must read big-endian.
    TRenderInputLoop(TWireReader &aReader, TFrameWalker &aWalker, qint32 aHostVersion, Decrypt aDecrypt,
                     WriteEcho aWriteEcho, TMsgManager<TMyMessage> *aPrimaryMessages,
                     TMsgManager<TMyMessage> *aSecondaryMessages);

    // Reads and handles one whole message, its code first.
    Step readMessage();
    // The channel's result code after Failed (TRenderResult).
    int result() const { return fResult; }
    // After Failed: whether it was a read that failed (the source ran dry, timed out or was
    // stopped), rather than a bad length, a decryption or the walker.
    bool readFailed() const { return fReadFailed; }

private:
    Step frameBlock();
    Step droppedOrMonitors(qint32 aCode);
    Step controlMessage(bool aDecrypt, TMsgManager<TMyMessage> *aQueue);
    Step echo();
    // Failed with the code for the reader's failure.
    Step readerFailed();
    Step fail(int aResult);
    bool decrypt(QByteArray &aData);

    TWireReader &fReader;
    TFrameWalker &fWalker;
    qint32 fHostVersion;
    Decrypt fDecrypt;
    WriteEcho fWriteEcho;
    TMsgManager<TMyMessage> *fPrimaryMessages;
    TMsgManager<TMyMessage> *fSecondaryMessages;
    int fResult = 0;
    bool fReadFailed = false;
    QByteArray fBlock; // the frame block being read, opened and walked
};
