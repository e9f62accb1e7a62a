#pragma once

// The screen channel of one remote-screen window: one TCP channel to a logged-on host,
// opened in screen mode. TRenderThread opens it and runs the configuration exchange, then
// starts TRenderInputThread (reads everything the host sends and draws it into the frame)
// and TRenderOutputThread (writes input batches, heartbeats, pings and queued messages),
// and handles the control messages the reader queues. When the channel ends it leaves a
// result code (Result*) that the window uses to reconnect, log in again or close.
//
// Wire: every integer the channel frames is a big-endian int32 (code, then length, then
// bytes); the configuration record goes as a little-endian int64 length and plain bytes;
// the frame records inside a decrypted frame block are little-endian (TSendRecord).
//
// Lengths a host sends are bounded before anything is allocated (MaxMessageLength), tiles
// inflate to at most the host screen's pixels plus headers, and host sizes above
// MaxPixelBytes are refused; a host that breaks a bound ends the channel with
// ResultSocket (lengths, sizes) or ResultCompression (inflated tiles).

#include "foundation/records/mymessage.h"
#include "remote/channel/channelmode.h"
#include "foundation/util/vclrect.h"
#include "remote/screen/msgmanager.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QBuffer;
class QImage;
class TIOSynchronizer;
class TRenderFrame;
class TTransportContext;
class TXmlRspConfigMsg;
class TConnection;

// The 36-byte header of one record inside a frame block, little-endian on the wire.
struct TSendRecord {
    qint32 reserved0 = 0;
    qint32 dataLength = 0; // payload bytes after the header
    // Target rectangle (right, bottom exclusive). Cursor records: hot-spot x, hot-spot y,
    // cursor x, cursor y.
    TVclRect rect;
    quint16 param1 = 0;    // tile: host width; copy: source x; cursor: sub-code
    quint16 param2 = 0;    // tile: host height; copy: source y
    qint32 cursorSize = 0; // cursor: side of the square area; 0 makes the record a no-op
    quint16 reserved1 = 0;
    quint8 recordType = 0; // RecordType
    quint8 reserved2 = 0;

    enum RecordType : quint8 {
        TypeZlibBmp = 0,
        TypeZlibBmp6 = 6,
        TypeZlibBmp7 = 7,
        TypeCursor = 10,
        TypeCopy = 12,
        TypeJpeg = 14
    };
    static constexpr int Size = 36;

    // Decodes the header from up to Size bytes at data; missing bytes read as zero.
    static TSendRecord fromBytes(const char *data, qint64 available);
    // The Size wire bytes of the header.
    QByteArray toBytes() const;
    bool isImageTile() const;
};
static_assert(sizeof(TSendRecord) == TSendRecord::Size, "TSendRecord must match the wire layout");

class TRenderThread : public QThread {
    Q_OBJECT
public:
    enum Result {
        ResultNormal = 0,
        ResultHostState1 = 1,
        ResultHostState2 = 2, // also: not logged on, or the key proof failed
        ResultCompression = 3,
        ResultEmptyTile = 4,
        ResultSocket = 6,
        ResultEncryption = 8
    };
    // Host versions from which the channel behaves differently.
    static constexpr qint32 VersionEchoBeforeFrames = 68001; // at or below: 12 before each frame block
    static constexpr qint32 VersionEncryptedControl = 69110; // from: 13 and 11 encrypted, 11 read
    static constexpr qint32 VersionSendsMessages = 70140;    // from: viewer may send 13 and 14

    // Longest frame block or message a host may announce (the transport's bound).
    static constexpr qint64 MaxMessageLength = 104857600;
    // Largest host screen or tile, in bytes of 32-bit pixels.
    static constexpr qint64 MaxPixelBytes = 512LL * 1024 * 1024;
    // Rate given to an echo answered in under a second, and the rate below which the
    // link counts as slow.
    static constexpr qint64 FastLinkRate = 104857600;
    static constexpr qint64 SlowLinkRate = 150000;
    // Longest step of a wait between two looks at the stop request.
    static constexpr int StopCheckMs = 20;

    // aFrame is borrowed and must outlive the thread (it may be null).
    TRenderThread(QString aConnectionId, TRenderFrame *aFrame);
    ~TRenderThread() override;

    // Handles one message of the primary receive queue (a ping echo, the terminal
    // sessions). Render thread; tests call it directly. Always true.
    bool processRspMsg(TMyMessage &aMessage);

    // The link-speed flags of a ping echo: false when the echo makes no event (empty
    // blob); otherwise flags is 1 for a slow link, 0 for a fast one.
    static bool linkSpeedFlags(qint64 aElapsedMs, qint64 aBytes, qint32 &aFlags);
    // The configuration answer built from the host's record and the connection's settings.
    static void fillConfigAnswer(TXmlRspConfigMsg &aRecord, TConnection &aConnection,
                                 qint64 aTerminalSessionId);
    // Whether a host screen (or tile) of that size is acceptable: positive, at most
    // MaxPixelBytes of 32-bit pixels.
    static bool isHostSizeValid(qint64 aWidth, qint64 aHeight);

    // --- Results: read after finished ---
    QString fConnectionId;
    std::atomic<qint32> fResult{0};
    std::atomic<bool> fConfigured{false};
    TRenderFrame *fFrame;
    qint32 fHostScreenWidth = 0;
    qint32 fHostScreenHeight = 0;
    qint64 fTerminalSessionId = -1;
    TMsgManager<TMyMessage> fPrimaryMessages;
    TMsgManager<TMyMessage> fSecondaryMessages;

    // --- Timing, lowered by tests (set before start) ---
    TChannelTimeouts fTimeouts;
    int fPollInterval = 200;
    int fHeartbeatInterval = 2000;
    int fPingInterval = 10000;

protected:
    void run() override;

private:
    // The opening steps; each returns false when the channel ends there (with fResult
    // set where it failed).
    bool openChannel(TTransportContext &aContext, TConnection *&aConnection);
    bool readHostStatus(TTransportContext &aContext);
    bool exchangeConfiguration(TTransportContext &aContext, TConnection &aConnection);
    void runWorkers(TTransportContext &aContext);
    // Sleeps aMs in short steps; false as soon as aStop holds, so a stop never waits for
    // the whole poll interval.
    bool pause(int aMs, const std::function<bool()> &aStop);
    void processReceivedMessages();
};

// Reads everything the host sends and draws frame blocks into the frame.
class TRenderInputThread : public QThread {
    Q_OBJECT
public:
    // Everything is borrowed. With a null context the thread can still walk frame blocks
    // (processFramesData), which is how tests and fuzzing use it.
    TRenderInputThread(TTransportContext *aContext, TRenderFrame *aFrame, TIOSynchronizer *aSynchronizer,
                       TMsgManager<TMyMessage> *aPrimaryMessages,
                       TMsgManager<TMyMessage> *aSecondaryMessages);
    ~TRenderInputThread() override;

    // Walks one decrypted frame block, drawing into the frame. True when every byte was
    // consumed; false (fResult set) when it stopped at an error.
    bool processFramesData(QByteArray &aData);

    // Most bytes a tile may inflate to: the 32-bit pixels of the host screen it belongs to
    // and room for the bitmap headers and a palette. 0 for an invalid host size.
    static qint64 maxTileBytes(qint64 aHostWidth, qint64 aHostHeight);

    TTransportContext *fContext;
    std::atomic<qint32> fResult{0};
    TRenderFrame *fFrame;
    TIOSynchronizer *fSynchronizer;
    TMsgManager<TMyMessage> *fPrimaryMessages;
    TMsgManager<TMyMessage> *fSecondaryMessages;
    // Host size last announced to the frame; the first tile always announces.
    qint32 fHostScreenWidth = 0;
    qint32 fHostScreenHeight = 0;

protected:
    void run() override;

private:
    // One host message after its code; false ends the thread (fResult set).
    bool processMessage(qint32 aCode);
    bool readFrameBlock();
    bool readBlock(qint32 aLength, QByteArray &aOut);
    bool readLength(qint32 &aLength);
    bool readControlMessage(bool aDecrypt, TMsgManager<TMyMessage> *aQueue);
    bool decrypt(QByteArray &aData);
    bool writeEcho();
    // A tile's image from its payload (JPEG or zlib BMP); false when inflating failed.
    bool decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, QImage &aImage);
    // Announces a new host size to the frame; false when the size is out of bounds.
    bool announceHostSize(qint32 aWidth, qint32 aHeight);
    qint32 hostVersion() const;
};

// Writes input batches, heartbeats, pings and queued control messages.
class TRenderOutputThread : public QThread {
    Q_OBJECT
public:
    TRenderOutputThread(TTransportContext *aContext, TRenderFrame *aFrame, TIOSynchronizer *aSynchronizer,
                        TMsgManager<TMyMessage> *aPrimaryMessages,
                        TMsgManager<TMyMessage> *aSecondaryMessages);
    ~TRenderOutputThread() override;

    std::atomic<qint32> fResult{0};
    TRenderFrame *fFrame;
    TIOSynchronizer *fSynchronizer;
    TTransportContext *fContext;
    TMsgManager<TMyMessage> *fPrimaryMessages;
    TMsgManager<TMyMessage> *fSecondaryMessages;
    int fHeartbeatInterval = 2000;
    int fPingInterval = 10000;

protected:
    void run() override;

private:
    // Each returns false when the thread must end (fResult set).
    bool sendQueuedMessages(TMsgManager<TMyMessage> *aQueue, qint32 aCode);
    // Sends the batch of captured events; taken is set when there were any.
    bool sendInputEvents(bool &aTaken);
    // code, length and the compressed, encrypted payload, under the write lock.
    bool sendPacked(qint32 aCode, const QByteArray &aPlain);
    bool writeCode(qint32 aCode);
};

// One host message as it goes on the wire: code, then (with a payload) its length and
// bytes, all under the synchronizer's write lock. False when the socket refused it.
bool renderWriteMessage(TTransportContext &aContext, TIOSynchronizer *aSynchronizer, qint32 aCode,
                        const QByteArray *aPayload = nullptr);
