#include "remote/channel/checkdirectipthread.h"

#include "foundation/net/mysocketbase.h"
#include "foundation/net/tcpsocket.h"
#include "foundation/records/mymessage.h"
#include "remote/channel/channelmode.h"

#include <QElapsedTimer>

namespace {
constexpr qint32 GreetingMagic = 7;
constexpr qint32 GreetingDirect = 2;
} // namespace

TCheckDirectIpThread::TCheckDirectIpThread(const QString &ip, const QString &viewerId, int port,
                                           QObject *parent)
    : QThread(parent), fIp(ip), fViewerId(viewerId), fPort(port) {}

TCheckDirectIpThread::~TCheckDirectIpThread() {
    requestInterruption();
    wait();
}

QByteArray TCheckDirectIpThread::probeMessageBytes(const QString &viewerId, const QString &ip) {
    TMyMessage message;
    message.fStringParam = viewerId;
    message.fStringParam2 = ip;
    QByteArray bytes;
    if (!message.serialize(bytes))
        return QByteArray();
    return TMySocketBase::encodeInt32(bytes.size(), true) + bytes;
}

void TCheckDirectIpThread::run() {
    if (fPort < 1 || fPort > 65535 || fIp.isEmpty())
        return;
    const QByteArray message = probeMessageBytes(fViewerId, fIp);
    if (message.isEmpty())
        return;

    TTCPSocket socket;
    socket.fHost = fIp;
    socket.fPort = quint16(fPort);
    socket.fConnectTimeout = fConnectTimeout;
    socket.fReadTimeout = fReadTimeout;
    socket.start();
    if (!socket.waitConnected(fConnectTimeout))
        return;
    if (!socket.writeInt32(GreetingMagic, true) || !socket.writeInt32(GreetingDirect, true) ||
        !socket.writeInt32(qint32(TChannelMode::Probe), true) || !socket.writeData(message))
        return;
    // Give the host time to read before the socket closes; a stop request ends it early.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < fLingerMs && !isInterruptionRequested())
        QThread::msleep(20);
    // The socket's destructor stops its thread.
}
