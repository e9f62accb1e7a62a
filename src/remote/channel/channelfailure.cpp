#include "remote/channel/channelfailure.h"

#include "foundation/net/tcpsocket.h"

#include <QAbstractSocket>
#include <QtGlobal>

#include <QThread>
#include <climits>

namespace {

bool callerInterrupted() {
    QThread *self = QThread::currentThread();
    return self && self->isInterruptionRequested();
}

} // namespace

TChannelFailure TChannelFailure::make(Kind kind, Peer peer, const TTCPSocket &socket) {
    TChannelFailure f;
    f.kind = kind;
    f.peer = peer;
    f.host = socket.fHost;
    f.port = socket.fPort;
    return f;
}

TChannelFailure TChannelFailure::fromConnect(TTCPSocket &socket, Peer peer) {
    Kind kind = Unreachable;
    switch (socket.connectError()) {
    case QAbstractSocket::ConnectionRefusedError:
        kind = Refused;
        break;
    case QAbstractSocket::HostNotFoundError:
        kind = NameNotFound;
        break;
    case QAbstractSocket::SocketTimeoutError:
        kind = NoAnswer;
        break;
    case QAbstractSocket::UnknownSocketError:
        // No verdict of the socket: the attempt was stopped on request.
        if (callerInterrupted())
            return TChannelFailure();
        break;
    default:
        break;
    }
    TChannelFailure f = make(kind, peer, socket);
    f.waitedMs = socket.fConnectTimeout;
    if (kind == Unreachable)
        f.detail = socket.connectErrorText();
    return f;
}

TChannelFailure TChannelFailure::fromExchange(TTCPSocket &socket, Peer peer) {
    if (callerInterrupted())
        return TChannelFailure();
    if (socket.peerClosed())
        return make(Closed, peer, socket);
    // A reader takes bytes as they come, so while it waits only its time limits stop the
    // socket for a failure: silence for a read time-out, or an answer that trickles in.
    if (socket.hasFailed()) {
        const TMySocketBase::SlowPeer why = socket.slowPeer();
        if (why == TMySocketBase::SlowPeer::TooSlow || why == TMySocketBase::SlowPeer::DeadlinePassed) {
            TChannelFailure f = make(TooSlow, peer, socket);
            f.waitedMs = int(qMin<qint64>(socket.slowPeerWaitedMs(), INT_MAX));
            return f;
        }
        TChannelFailure f = make(NoAnswer, peer, socket);
        f.waitedMs = socket.fReadTimeout;
        return f;
    }
    return make(BadReply, peer, socket);
}
