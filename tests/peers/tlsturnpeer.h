#pragma once

// The peer side of the TLS turn transport, written independently of the product's
// transport: TLS as server with a test certificate, the version exchange (it reads
// first), then alternating turns (the client writes first). Little-endian throughout:
// int32 command 10 DATA / 20 NOTHING / 30 BYE; after DATA, int64 length + item per
// item, then int64 0.
//
// Knobs choose the branches: the version it answers, items to send, raw turns
// (unknown command, bad lengths, BYE), no TLS at all, silence after TLS, close after
// some turns. It logs every client turn with its arrival time.

#include "peerserver.h"

#include <QElapsedTimer>

class TTlsTurnPeer : public TPeerServer {
    Q_OBJECT
public:
    struct ClientTurn {
        qint64 atMs; // since the connection was accepted
        qint32 command;
        QList<QByteArray> items;
    };

    explicit TTlsTurnPeer(QObject *parent = nullptr);
    ~TTlsTurnPeer() override;

    // --- Knobs (before startListening unless marked) ---
    void setCertificate(const TestCert &cert) { fCert = cert; }
    void setVersion(qint32 version) { fVersion = version; }
    // Never starts TLS: the client's handshake never completes.
    void setNoTls(bool on) { fNoTls = on; }
    // After TLS, neither answers the version nor takes turns.
    void setSilentAfterTls(bool on) { fSilentAfterTls = on; }
    // Closes the connection after this many own turns (-1: never).
    void setCloseAfterTurns(int turns) { fCloseAfterTurns = turns; }
    // Its first own turn is DATA followed by items of this size, without end, for as long
    // as the client takes them (0: off).
    void setEndlessItems(int itemSize) { fEndlessItemSize = itemSize; }
    // Any time: items for the next own turn (sent as one DATA turn).
    void queueItems(const QList<QByteArray> &items);
    // Any time: the next own turn writes these bytes verbatim instead (in order).
    void queueRawTurn(const QByteArray &bytes);
    // A DATA turn of the given items, as the bytes a correct peer writes.
    static QByteArray dataTurn(const QList<QByteArray> &items);
    static QByteArray commandTurn(qint32 command);
    // Reads the items of a DATA turn whose command has been read, up to the closing length 0.
    // False when the connection ends or stops first, or when an item length is negative or
    // over the limit (then error, when given, says which).
    static bool readDataItems(TPeerConnection &connection, QList<QByteArray> &items,
                              QString *error = nullptr);

    // --- Results (any thread) ---
    qint32 clientVersion() const { return fClientVersion; }
    bool versionReceived() const { return fVersionReceived; }
    QList<ClientTurn> clientTurns() const;
    QList<QByteArray> clientItems() const;
    // Bytes of the first read after TLS (the client's version).
    QByteArray firstBytesAfterTls() const;

protected:
    bool handleConnection(TPeerConnection &connection) override;

private:
    bool readClientTurn(TPeerConnection &connection, QElapsedTimer &clock);
    // DATA, then items until the client stops taking them.
    void sendEndlessTurn(TPeerConnection &connection);

    TestCert fCert;
    qint32 fVersion = 70250;
    bool fNoTls = false;
    bool fSilentAfterTls = false;
    int fCloseAfterTurns = -1;
    int fEndlessItemSize = 0;

    mutable QMutex fPeerLock;
    QList<QByteArray> fPendingItems;
    QList<QByteArray> fRawTurns;
    QList<ClientTurn> fClientTurns;
    QByteArray fFirstBytes;
    std::atomic<qint32> fClientVersion{0};
    std::atomic<bool> fVersionReceived{false};
};
