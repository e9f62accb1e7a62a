#pragma once

// The screen channel of the stand-in host: what a host does after the channel start on
// mode 1. Written by hand from the wire description, with its own codecs (zlib, its own
// bitmap writer, the AES envelope of TFramedPeer, QImage for JPEG):
//   host    int32 status (1); int32 host state; int64 LE length + configuration record
//   viewer  int64 LE length + its configuration answer
//   then    host: scripted messages (2 frame block, 5 end, 7, 11, 12, 13, 14)
//           viewer: 3 heartbeat, 4 input batch, 12 echo, 13/14 messages (pings)
// Every integer the channel frames is big-endian; the records inside a frame block and the
// 20-byte input events are little-endian.
//
// Attach it with THostScreen screen(host): it installs itself as the host's mode-1
// handler. Its state is shared with the handler, so the host may outlive it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <limits>
#include <memory>

class TPeerConnection;
class TStandInHost;

class THostScreen {
public:
    // One input event as the host decoded it from a batch.
    struct Event {
        qint32 type = 0, code = 0, x = 0, y = 0, flags = 0;
        bool operator==(const Event &o) const {
            return type == o.type && code == o.code && x == o.x && y == o.y && flags == o.flags;
        }
    };

    // One screen channel as the host saw it.
    struct Record {
        QString runtimeId;
        QByteArray configAnswer;          // the viewer's record bytes; empty when none came
        QList<qint64> heartbeatMs;        // arrival of each 3, ms since the session started
        QList<qint64> pingTicks;          // "int_param" of every ping (13, code 1)
        QList<qint32> viewerMessageCodes; // codes of every 13/14 message received, in order
        QList<qint32> viewerChannelCodes; // every int32 code the viewer sent, in order
        QList<Event> events;              // decoded input batches, concatenated
        int batches = 0;
        int badBatches = 0;   // batches that did not open, inflate or split into 20s
        int viewerEchoes = 0; // 12s from the viewer
        int fencesDone = 0;
        int frameBlocksSent = 0; // frame block messages with a non-empty payload
        bool viewerClosed = false;
        bool done = false;
        QString failure;
    };

    class Session;
    using Step = std::function<bool(Session &)>;

    enum Ending {
        EndWaitForClose, // keep reading (and answering pings) until the viewer closes
        EndSendEnd,      // message 5, then wait for the viewer to close
        EndClose,        // close the socket
        EndSilent        // read without answering anything until the viewer closes
    };

    struct Script {
        QByteArray key;             // the session key (32 bytes); empty: the host's key for the runtime id
        qint32 hostVersion = 70250; // decides the encryption of 11 and 13
        qint32 status = 1;          // anything but 1 ends the opening there
        qint32 hostState = 0;
        quint32 screenWidth = 320;
        quint32 screenHeight = 200;
        qint64 constTerminalSessionId = 3;
        qint32 pixelFormat = 32;
        QByteArray configBytes; // sent instead of the record when not empty
        bool sendConfigLength = true;
        static constexpr qint64 RealLength = std::numeric_limits<qint64>::min();
        qint64 configLength = RealLength; // announced instead of the real length
        bool answerPings = true;
        int pingEchoBytes = 4000; // size of the echo's blob
        QList<Step> steps;
        Ending ending = EndWaitForClose;
        int maxSessionMs = 20000;
    };

    // The host's side of one session, handed to each step.
    class Session {
    public:
        Session(TPeerConnection &connection, THostScreen::Record &record, const Script &script,
                std::function<void(const Record &)> publish);
        bool send(const QByteArray &bytes);
        // 2, length, the block in the envelope.
        bool sendFrameBlock(const QByteArray &plainBlock);
        // code, length, bytes (in the envelope when encrypt).
        bool sendBlock(qint32 code, const QByteArray &plain, bool encrypt);
        // 13 or 14 with a serialised message; 13 is encrypted from version 69110, 14 always.
        bool sendMessage(qint32 code, qint32 messageCode, qint64 intParam, const QByteArray &data);
        // Sends 12 and reads until the viewer has answered every 12 it owes so far.
        bool fence(int ms = 20000);
        // Reads what the viewer sends for ms (0: what is there now), answering pings.
        void pump(int ms);
        // Reads until pred holds for the record, the viewer closes, or ms passed.
        bool waitFor(const std::function<bool(const Record &)> &pred, int ms);
        // A host that asks and never listens: sends up to bytes of echo requests (12) and
        // takes nothing the viewer sends, with the smallest receive buffers the system
        // allows; it ends early when the viewer closes or stops taking requests for long.
        // True when the viewer closed the channel.
        bool floodEchoes(qint64 bytes);
        const QByteArray &key() const { return fScript.key; }
        qint64 elapsedMs() const;
        void publish() { fPublish(fRecord); }
        Record &record() { return fRecord; }
        bool closed() const { return fRecord.viewerClosed; }
        // The host is shutting down: every wait returns at once from here on.
        bool stopRequested() const;

    private:
        void parseViewer();
        void answerPing(qint64 tick);
        TPeerConnection &fConnection;
        Record &fRecord;
        const Script &fScript;
        std::function<void(const Record &)> fPublish;
        QByteArray fInput;
        qint64 fStartMs;
    };

    explicit THostScreen(TStandInHost &host);
    ~THostScreen();
    THostScreen(const THostScreen &) = delete;
    THostScreen &operator=(const THostScreen &) = delete;

    // Any time; applies to channels that start later.
    void setScript(const Script &script);
    QList<Record> records() const;
    // Waits until pred holds for the last record, or ms passed.
    bool waitFor(const std::function<bool(const Record &)> &pred, int ms = 20000) const;
    Record lastRecord() const;

    // --- Builders of frame-block records (plain bytes, before the envelope) ---
    // The 36-byte header and the payload. rect's right and bottom go out one past its last
    // pixel (so a cursor record's x, y are rect.right() + 1, rect.bottom() + 1). dataLength
    // -1 announces the payload's size; any other value is announced as it is.
    static QByteArray record(quint8 type, const QRect &rect, quint16 param1, quint16 param2,
                             qint32 cursorSize, const QByteArray &payload, qint32 dataLength = -1);
    // A Windows bitmap file of image: 24 or 32 bits per pixel, bottom-up, rows padded to 4.
    static QByteArray bmp(const QImage &image, int bitsPerPixel);
    static QByteArray zlib(const QByteArray &bytes);
    static QByteArray jpeg(const QImage &image, int quality = 80);
    // A picture with the features of a desktop: flat areas, gradients, sharp edges, noise.
    static QImage desktopImage(int width, int height, int seed = 1);
    // Decodes a batch payload (after the envelope and inflating) into events.
    static bool splitEvents(const QByteArray &plain, QList<Event> &out);

    struct State;

private:
    std::shared_ptr<State> fState;
};

// Builds frame blocks from a reference picture and keeps the picture the viewer should
// show after them (tiles as decoded, copies applied).
class THostScreenCanvas {
public:
    THostScreenCanvas(int width, int height);
    // A new host size for the tiles that follow; the expected picture starts black.
    void resize(int width, int height);
    // One zlib BMP tile (record type 0, 6 or 7) of source's area r.
    QByteArray bmpTile(const QImage &source, const QRect &r, int bitsPerPixel, quint8 type = 0);
    // One JPEG tile; the expected picture takes the JPEG as QImage decodes it.
    QByteArray jpegTile(const QImage &source, const QRect &r, int quality = 80);
    // A copy of the area of target's size at source into target (inside the picture).
    QByteArray copy(const QRect &target, const QPoint &source);
    // Tiles of side tile covering the whole picture of source.
    QByteArray fullScreen(const QImage &source, int tile, bool asJpeg, int bitsPerPixel = 24);

    QImage expected; // RGB32
    int width;
    int height;
};
