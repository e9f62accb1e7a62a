#pragma once

// The peer side of the length-framed transport, written independently of the product's
// transport and codecs: its own zlib calls, its own AES-256-CBC envelope (tag int32 70250
// little-endian, 16-byte IV, cipher text) and its own frame and record parsing.
//   frame   int64 length, big-endian, then the payload; length 0 is a keep-alive
//   payload zlib stream of records, inside the envelope when a key is set
//   record  int32 code and int64 length, little-endian, then the data
//
// While connected it reads and logs every frame the client sends and, between reads, does
// what the test queued: a frame of records, raw bytes (hand-made frames, bad lengths, half a
// frame), or a close. Optionally it sends keep-alives on its own. A peer that is given nothing
// to do is a silent peer.

#include "peerserver.h"

#include <QList>
#include <QMutex>

#include <atomic>

class TFramedPeer : public TPeerServer {
    Q_OBJECT
public:
    struct Record {
        qint32 code;
        QByteArray data;
        int frame; // index of the client's data frame it came in, from 0
    };
    using RecordList = QList<QPair<qint32, QByteArray>>;

    explicit TFramedPeer(QObject *parent = nullptr);
    ~TFramedPeer() override;

    // --- Knobs ---
    // Raw 32-byte key of the envelope, for both directions; empty = no envelope. Any time.
    void setKey(const QByteArray &key);
    // Sends a keep-alive every ms milliseconds on its own (0 = never, the default). Any time.
    void setKeepAliveInterval(int ms) { fKeepAliveMs = ms; }

    // --- Actions, done in order by the peer's thread as soon as it gets to them (any time) ---
    // One frame carrying these records, under the current key.
    void sendRecords(const RecordList &records);
    // These bytes verbatim.
    void sendRaw(const QByteArray &bytes);
    // Closes the connection.
    void closeConnection();

    // --- Wire builders, independent of the product ---
    static QByteArray recordBytes(qint32 code, const QByteArray &data);
    static QByteArray recordHeader(qint32 code, qint64 length);
    static QByteArray frameBytes(const QByteArray &payload);
    static QByteArray keepAlive();
    // The zlib stream of records, in the envelope under key when key is not empty.
    static QByteArray seal(const QByteArray &records, const QByteArray &key);
    // Reverses seal; false when the envelope or the stream does not open.
    static bool open(const QByteArray &payload, const QByteArray &key, QByteArray &records);
    // A zlib stream of exactly size bytes (stored blocks, so its size is known in advance) whose
    // content is one record with the given code and zero bytes as data; recordDataLength
    // receives the length of that data.
    static QByteArray storedStreamOfSize(qint64 size, qint32 code, qint64 &recordDataLength);
    static bool envelope(const QByteArray &key, const QByteArray &plain, QByteArray &out);
    static bool unenvelope(const QByteArray &key, const QByteArray &envelope, QByteArray &plain);

    // --- Results (any thread) ---
    QList<Record> records() const;
    int keepAlivesReceived() const { return fKeepAlives; }
    int dataFramesReceived() const { return fFrames; }
    // Waits until at least count records have arrived (or ms passed).
    bool waitForRecords(int count, int ms = 20000) const;
    bool connected() const { return fConnected; }

protected:
    bool handleConnection(TPeerConnection &connection) override;

private:
    struct Action {
        enum Kind { Records, Raw, Close } kind;
        QByteArray bytes;
    };
    void queue(const Action &action);
    // Takes frames and records from fInput; false (after fail) on a malformed frame or record.
    bool parseInput();

    mutable QMutex fPeerLock;
    QList<Action> fActions;
    QByteArray fKey;
    QList<Record> fRecords;
    std::atomic<int> fKeepAliveMs{0};
    std::atomic<int> fKeepAlives{0};
    std::atomic<int> fFrames{0};
    std::atomic<bool> fConnected{false};
    // Used by the peer's thread only.
    QByteArray fInput;
    QByteArray fRecordBytes;
};
