#pragma once

// The screen channel of one remote-screen window: one TCP channel to a logged-on host,
// opened in screen mode. TRenderThread opens it and runs the configuration exchange, then
// starts TRenderInputThread (reads everything the host sends and draws it into the frame)
// and TRenderOutputThread (writes input batches, heartbeats, pings and queued messages),
// and handles the control messages the reader queues. When the channel ends it leaves a
// result code (TRenderResult, in fResult) that the window uses to reconnect, log in again or
// close.
//
// Wire: every integer the channel frames is a big-endian int32 (code, then length, then
// bytes); the configuration record goes as a little-endian int64 length and plain bytes;
// the frame records inside a decrypted frame block are little-endian (TSendRecord). The
// codes are in renderprotocol.h; what the host sends is read by TRenderInputLoop and
// TFrameWalker, which hold the bounds on it.

#include "foundation/net/endreport.h"
#include "foundation/records/mymessage.h"
#include "foundation/util/workerthreads.h"
#include "remote/channel/channelmode.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/msgmanager.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class TConnectionManager;
class TIOSynchronizer;
class TRenderTarget;
class TTransportContextManager;
class TTransportContext;
class TTCPSocket;
class TXmlRspConfigMsg;
class TConnection;

class TRenderThread : public QThread {
    Q_OBJECT
public:
    // Rate given to an echo answered in under a second, and the rate below which the
    // link counts as slow.
    static constexpr qint64 FastLinkRate = 104857600;
    static constexpr qint64 SlowLinkRate = 150000;

    // Everything is borrowed and must outlive the thread; aFrame may be null. The connection
    // is looked up in aConnections, the channel's context made by aContexts.
    TRenderThread(QString aConnectionId, TRenderTarget *aFrame, TConnectionManager &aConnections,
                  TTransportContextManager &aContexts);
    ~TRenderThread() override;

    // Asks the thread to stop and wakes it at once, whatever it waits for (TStopWait::requestStop).
    // Hides QThread::requestInterruption, which wakes nobody: the window's and the tests' stops
    // go through a TRenderThread, the exit's through TWorkerThreads. A stop through a plain
    // QThread pointer would only be seen within TStopWait::SafetyNetMs.
    void requestInterruption();

    // Handles one message of the primary receive queue (a ping echo, the terminal
    // sessions). Render thread; tests call it directly. Always true.
    bool processRspMsg(TMyMessage &aMessage);

    // The link-speed flags of a ping echo: false when the echo makes no event (empty
    // blob); otherwise flags is 1 for a slow link, 0 for a fast one.
    static bool linkSpeedFlags(qint64 aElapsedMs, qint64 aBytes, qint32 &aFlags);
    // The configuration answer built from the host's record and the connection's settings.
    static void fillConfigAnswer(TXmlRspConfigMsg &aRecord, TConnection &aConnection,
                                 qint64 aTerminalSessionId);

    // --- Results: read after finished ---
    QString fConnectionId;
    // How the channel ended (TRenderResult): the first failure, else the host state, else
    // the workers' codes (the output thread's first), else Normal.
    TEndReport fResult;
    std::atomic<bool> fConfigured{false};
    TRenderTarget *fFrame;
    qint32 fHostScreenWidth = 0;
    qint32 fHostScreenHeight = 0;
    qint64 fTerminalSessionId = -1;
    TMsgManager<TMyMessage> fPrimaryMessages;
    TMsgManager<TMyMessage> fSecondaryMessages;

    // --- Timing, lowered by tests (set before start) ---
    TChannelTimeouts fTimeouts;
    int fHeartbeatInterval = 2000;
    int fPingInterval = 10000;
    // Called on the output thread after each heartbeat went to the socket: their spacing
    // is made there, not where the host reads them. Tests set it (before start).
    std::function<void()> fHeartbeatSent;

protected:
    void run() override;

private:
    void runChannel();
    // The opening steps; each returns false when the channel ends there (with fResult
    // ended where it failed).
    bool openChannel(TTransportContext &aContext, TConnection *&aConnection);
    bool readHostStatus(TTransportContext &aContext);
    bool exchangeConfiguration(TTransportContext &aContext, TConnection &aConnection);
    void runWorkers(TTransportContext &aContext);
    void processReceivedMessages();

    TConnectionManager &fConnections;
    TTransportContextManager &fContexts;
    // The host state (1 or 2) taken at the opening, 0 for none.
    int fHostState = 0;
    // Listed while it lives, so the exit stops it (after the destructor has joined it).
    TWorkerThreads::TEntry fWorkerEntry{*this};
};

// Reads everything the host sends (TRenderInputLoop over the channel's socket) and draws
// frame blocks into the frame.
class TRenderInputThread : public QThread {
    Q_OBJECT
public:
    // Everything is borrowed.
    TRenderInputThread(TTransportContext *aContext, TRenderTarget *aFrame, TIOSynchronizer *aSynchronizer,
                       TMsgManager<TMyMessage> *aPrimaryMessages,
                       TMsgManager<TMyMessage> *aSecondaryMessages);
    ~TRenderInputThread() override;

    TTransportContext *fContext;
    TEndReport fResult; // Normal, or the code of the failure that ended the reading
    TIOSynchronizer *fSynchronizer;
    TMsgManager<TMyMessage> *fPrimaryMessages;
    TMsgManager<TMyMessage> *fSecondaryMessages;
    // Draws the frame blocks; it keeps the host size last announced to the frame.
    TFrameWalker fWalker;

protected:
    void run() override;

private:
    void readMessages();
    // Applies a held-back host size once its settle time is over, unless bytes come first.
    // False when the frame refused the size.
    bool settlePendingHostSize(TTCPSocket &aSocket);
};

// Writes input batches, heartbeats, pings and queued control messages.
class TRenderOutputThread : public QThread {
    Q_OBJECT
public:
    TRenderOutputThread(TTransportContext *aContext, TRenderTarget *aFrame, TIOSynchronizer *aSynchronizer,
                        TMsgManager<TMyMessage> *aPrimaryMessages,
                        TMsgManager<TMyMessage> *aSecondaryMessages);
    ~TRenderOutputThread() override;

    // Asks the thread to stop and wakes it at once.
    void stop();
    // Wakes the thread for a pass (work was queued for it). Any thread.
    void wake();

    TEndReport fResult; // Normal, or the code of the failure that ended the writing
    TRenderTarget *fFrame;
    TIOSynchronizer *fSynchronizer;
    TTransportContext *fContext;
    TMsgManager<TMyMessage> *fPrimaryMessages;
    TMsgManager<TMyMessage> *fSecondaryMessages;
    int fHeartbeatInterval = 2000;
    int fPingInterval = 10000;
    std::function<void()> fHeartbeatSent; // see TRenderThread

protected:
    void run() override;

private:
    void writeMessages();
    // Each returns false when the thread must end (fResult ended).
    bool sendQueuedMessages(TMsgManager<TMyMessage> *aQueue, qint32 aCode);
    // Sends the batch of captured events; taken is set when there were any.
    bool sendInputEvents(bool &aTaken);
    // code, length and the compressed, encrypted payload, under the write lock.
    bool sendPacked(qint32 aCode, const QByteArray &aPlain);
    bool writeCode(qint32 aCode);

    // Released by captured input (through the frame), by wake() and by stop(); the thread
    // sleeps on it between passes, never polling.
    QSemaphore fWakeUp{0};
};
