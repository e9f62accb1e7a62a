/*
 * Sends one probe on its own thread. run() calls probe(), which builds the bytes with
 * probeBytes(), connects with the set time-outs, writes, lingers for fLingerMs and stores the end
 * code in fEnd. The destructor requests interruption and waits, so deleting the object joins the
 * thread.
 */
#include "remote/channel/checkdirectipthread.h"

#include "foundation/net/tcpsocket.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "remote/channel/channelmode.h"
#include "remote/channel/transportcontext.h"

#include <QElapsedTimer>

TCheckDirectIpThread::TCheckDirectIpThread(const QString &ip, const QString &viewerId, int port,
                                           QObject *parent)
    : QThread(parent), fIp(ip), fViewerId(viewerId), fPort(port) {}

TCheckDirectIpThread::~TCheckDirectIpThread() {
    requestInterruption();
    wait();
}

QByteArray TCheckDirectIpThread::probeBytes(const QString &viewerId, const QString &ip) {
    TMyMessage message;
    message.fStringParam = viewerId;
    message.fStringParam2 = ip;
    QByteArray bytes;
    // When the message cannot be serialised, the result is an empty array, which probe() reports
    // as WriteFailed.
    if (!message.serialize(bytes))
        return QByteArray();
    return TWireWriter(TByteOrder::BigEndian)
        .bytes(TTransportContext::greetingBytes(TChannelGreeting::Direct))
        .int32(qint32(TChannelMode::Probe))
        .block32(bytes)
        .data();
}

void TCheckDirectIpThread::run() {
    fEnd.end(probe());
}

int TCheckDirectIpThread::probe() {
    if (fPort < 1 || fPort > 65535 || fIp.isEmpty())
        return CannotConnect;
    const QByteArray bytes = probeBytes(fViewerId, fIp);
    if (bytes.isEmpty())
        return WriteFailed;

    TTCPSocket socket;
    socket.fHost = fIp;
    socket.fPort = quint16(fPort);
    socket.fConnectTimeout = fConnectTimeout;
    socket.fReadTimeout = fReadTimeout;
    socket.start();
    if (!socket.waitConnected(fConnectTimeout))
        return isInterruptionRequested() ? Stopped : CannotConnect;
    if (!socket.writeData(bytes))
        return WriteFailed;
    // Give the host time to read before the socket closes; a stop request ends it early.
    // The socket's destructor stops its thread and still delivers what was posted.
    QElapsedTimer timer;
    timer.start();
    // The 20 ms steps let a stop request end the linger quickly. A cut linger still returns Sent,
    // because the message was already posted.
    while (timer.elapsed() < fLingerMs && !isInterruptionRequested())
        QThread::msleep(20);
    return Sent;
}
