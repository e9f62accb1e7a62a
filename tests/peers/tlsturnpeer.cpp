/*
 * Plays the server side of the TLS turn transport for tests. handleConnection runs TLS, answers
 * the client's four-byte version with its own, then loops: it reads one client turn and writes one
 * own turn until the client stops, a knob ends the session, or BYE is sent. The turns to send come
 * from raw turns and queued items that test threads add under fPeerLock. Each client turn read is
 * stored under that lock with its arrival time. dataTurn, commandTurn and readDataItems encode and
 * decode the wire format.
 */
#include "tlsturnpeer.h"

#include "peerwire.h"

#include <QMutexLocker>

namespace {
constexpr qint32 Data = 10;
constexpr qint32 Bye = 30;
// readDataItems refuses item lengths above 100 MiB (104,857,600 bytes).
constexpr qint64 ItemLimit = 104857600;
} // namespace

TTlsTurnPeer::TTlsTurnPeer(QObject *parent) : TPeerServer(parent) {}

TTlsTurnPeer::~TTlsTurnPeer() {
    // The server thread calls our handleConnection: end it before our members go.
    stop();
    wait();
}

void TTlsTurnPeer::queueItems(const QList<QByteArray> &items) {
    QMutexLocker lock(&fPeerLock);
    fPendingItems.append(items);
}

void TTlsTurnPeer::queueRawTurn(const QByteArray &bytes) {
    QMutexLocker lock(&fPeerLock);
    fRawTurns.append(bytes);
}

// Example: items {"ab"} give int32 10, then int64 2 and the two bytes, then int64 0, which is 22
// bytes in all.
QByteArray TTlsTurnPeer::dataTurn(const QList<QByteArray> &items) {
    QByteArray turn = PeerWire::int32(Data, PeerWire::LittleEndian);
    for (const QByteArray &item : items)
        turn += PeerWire::block64(item, PeerWire::LittleEndian);
    turn += PeerWire::int64(0, PeerWire::LittleEndian);
    return turn;
}

QByteArray TTlsTurnPeer::commandTurn(qint32 command) {
    return PeerWire::int32(command, PeerWire::LittleEndian);
}

QList<TTlsTurnPeer::ClientTurn> TTlsTurnPeer::clientTurns() const {
    QMutexLocker lock(&fPeerLock);
    return fClientTurns;
}

// Flattens the items of every recorded turn in arrival order; non-DATA turns add none.
QList<QByteArray> TTlsTurnPeer::clientItems() const {
    QMutexLocker lock(&fPeerLock);
    QList<QByteArray> items;
    for (const ClientTurn &turn : fClientTurns)
        items += turn.items;
    return items;
}

QByteArray TTlsTurnPeer::firstBytesAfterTls() const {
    QMutexLocker lock(&fPeerLock);
    return fFirstBytes;
}

bool TTlsTurnPeer::handleConnection(TPeerConnection &connection) {
    // Started at accept, so each ClientTurn's atMs counts from the start of the connection.
    QElapsedTimer clock;
    clock.start();
    if (fNoTls) {
        addLog(QStringLiteral("no tls: silent"));
        connection.goSilent();
        return true;
    }
    // Without a certificate set, the process-wide shared one is used.
    if (!connection.startTls(fCert.isNull() ? TestCerts::shared() : fCert)) {
        fail(QStringLiteral("TLS as server failed: ") + connection.socket().errorString());
        return false;
    }
    addLog(QStringLiteral("tls up"));
    if (fSilentAfterTls) {
        connection.goSilent();
        return true;
    }

    // Version exchange: the client writes first.
    QByteArray first;
    if (!connection.readExact(4, first)) {
        fail(QStringLiteral("no version from the client"));
        return false;
    }
    qint32 version = 0;
    PeerWire::toInt32(first, 0, PeerWire::LittleEndian, version);
    {
        QMutexLocker lock(&fPeerLock);
        fFirstBytes = first;
    }
    fClientVersion = version;
    fVersionReceived = true;
    if (!connection.write(PeerWire::int32(fVersion, PeerWire::LittleEndian))) {
        fail(QStringLiteral("cannot send the version"));
        return false;
    }

    // Each pass reads one client turn and then writes one own turn, so the client goes first in
    // every pair; turns counts the own turns already written.
    for (int turns = 0;; ++turns) {
        if (!readClientTurn(connection, clock)) {
            addLog(QStringLiteral("client turn not read"));
            return true; // the client ended (or the test stopped us)
        }
        if (fEndlessItemSize > 0) {
            sendEndlessTurn(connection);
            return true;
        }
        // Example: with fCloseAfterTurns 2, the first two client turns are answered, and the third
        // is read and then answered by closing; with 0, the first client turn gets no answer.
        if (fCloseAfterTurns >= 0 && turns >= fCloseAfterTurns) {
            addLog(QStringLiteral("closing after %1 turns").arg(turns));
            connection.close();
            return true;
        }
        QByteArray turn;
        {
            // Raw turns go first, one per pass. Otherwise every queued item goes out in one DATA
            // turn, and with nothing queued the turn is NOTHING (20).
            QMutexLocker lock(&fPeerLock);
            if (!fRawTurns.isEmpty()) {
                turn = fRawTurns.takeFirst();
            } else if (!fPendingItems.isEmpty()) {
                turn = dataTurn(fPendingItems);
                fPendingItems.clear();
            } else {
                turn = commandTurn(20);
            }
        }
        if (!connection.write(turn)) {
            addLog(QStringLiteral("own turn not written"));
            return true;
        }
        // Only a turn that is exactly the four BYE bytes ends the session here; after it the peer
        // goes silent instead of reading another turn.
        if (turn == commandTurn(Bye)) {
            addLog(QStringLiteral("bye sent"));
            connection.goSilent();
            return true;
        }
    }
}

void TTlsTurnPeer::sendEndlessTurn(TPeerConnection &connection) {
    // Items are written 16 at a time, so the logged count is a multiple of 16; the closing length
    // 0 is never sent.
    const QByteArray item = PeerWire::block64(QByteArray(fEndlessItemSize, 'e'), PeerWire::LittleEndian);
    QByteArray burst;
    for (int i = 0; i < 16; ++i)
        burst += item;
    if (!connection.write(PeerWire::int32(Data, PeerWire::LittleEndian)))
        return;
    qint64 items = 0;
    while (!connection.stopRequested() && connection.write(burst))
        items += 16;
    addLog(QStringLiteral("endless turn ended after %1 items").arg(items));
}

bool TTlsTurnPeer::readDataItems(TPeerConnection &connection, QList<QByteArray> &items, QString *error) {
    for (;;) {
        qint64 length = 0;
        if (!connection.readInt64(false, length))
            return false;
        // A length of 0 closes the turn. A connection that ends leaves error empty, so
        // readClientTurn stops without failing the test.
        if (length == 0)
            return true;
        if (length < 0 || length > ItemLimit) {
            if (error)
                *error = QStringLiteral("item length %1").arg(length);
            return false;
        }
        QByteArray item;
        if (!connection.readExact(length, item))
            return false;
        items.append(item);
    }
}

bool TTlsTurnPeer::readClientTurn(TPeerConnection &connection, QElapsedTimer &clock) {
    qint32 command = 0;
    if (!connection.readInt32(false, command))
        return false;
    // Any command other than DATA, unknown ones included, is recorded with no items; a turn is
    // stored only once it has been fully read.
    ClientTurn turn{clock.elapsed(), command, {}};
    QString error;
    if (command == Data && !readDataItems(connection, turn.items, &error)) {
        if (!error.isEmpty())
            fail(QStringLiteral("client sent ") + error);
        return false;
    }
    QMutexLocker lock(&fPeerLock);
    fClientTurns.append(turn);
    return true;
}
