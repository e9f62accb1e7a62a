#include "remote/channel/idrelay.h"

#include "connections/records/connection.h"
#include "foundation/net/peerbounds.h"
#include "foundation/net/wire.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/version.h"
#include "foundation/util/commonutils.h"

#include <QMutexLocker>

namespace {

constexpr qint32 HelloCode = 1;
// Code of the second reply that routes the opening: a redirect or the host's own address.
constexpr qint32 RouteCode = 7;
// What the viewer sends once its probes are done: the relay then names the address that
// answered, if any.
constexpr qint32 ProbesDone = 0;

} // namespace

TIdRelayServer TIdRelay::configuredServer(TConnection &connection, const TIdRelayEndpoints &endpoints) {
    QMutexLocker lock(connection.fMutex);
    TIdRelayServer server;
    if (connection.fUseCustomOrvServer && !connection.fOrvServer.trimmed().isEmpty()) {
        // The name goes out exactly as stored; only the blank test trims.
        server.host = connection.fOrvServer;
        server.port = connection.fOrvIdPort;
        server.custom = true;
        server.sendPinHash = connection.fOrvIdUsePin;
    } else {
        server.host = endpoints.publicHost;
        server.port = endpoints.publicPort;
    }
    return server;
}

bool TIdRelay::makeHello(TMyMessage &hello, QString &viewerId) {
    hello.fCode = HelloCode;
    TVersion *version = TVersion::current();
    QMutexLocker lock(version->fMutex);
    if (version->fId.isEmpty())
        version->fId = TCommonUtils::generateViewerOrvendelId();
    viewerId = version->fId;
    return version->serialize(hello.fData);
}

bool TIdRelay::sendHello(TMySocketBase &socket, TMyMessage &hello) {
    QByteArray bytes;
    if (!hello.serialize(bytes))
        return false;
    return TWireWriter(TByteOrder::LittleEndian).block64(bytes).sendTo(socket);
}

bool TIdRelay::readReply(TWireSource &source, QByteArray &bytes) {
    TWireReader reader(source, TByteOrder::LittleEndian);
    return reader.readBlock64(bytes, 1, PeerBounds::MaxHelloReply);
}

bool TIdRelay::parseReply(const QByteArray &bytes, TMyMessage &reply) {
    return reply.tryUnSerialize(bytes);
}

void TIdRelay::readSecondReply(const TMyMessage &reply, QString &redirect, QString &hostAddress) {
    redirect.clear();
    hostAddress.clear();
    if (reply.fCode != RouteCode)
        return;
    const QString target = reply.fStringParam.trimmed();
    if (!target.isEmpty())
        redirect = target;
    else
        hostAddress = reply.fStringParam2;
}

bool TIdRelay::readRoute(TWireSource &source, const TWrite &write, const QString &viewerId,
                         const TProbe &probe, TRelayRoute &route) {
    route = TRelayRoute();

    // Two replies; only the second one's content matters, but both must be messages.
    QByteArray bytes;
    TMyMessage first;
    if (!readReply(source, bytes) || !parseReply(bytes, first))
        return false;
    TMyMessage second;
    if (!readReply(source, bytes) || !parseReply(bytes, second))
        return false;
    readSecondReply(second, route.redirect, route.hostAddress);
    route.unknownId = second.fCode == UnknownIdCode;
    if (!route.redirect.isEmpty())
        return true;

    TWireReader reader(source, TByteOrder::BigEndian);
    if (!write(TWireWriter(TByteOrder::BigEndian).utf16Text32(viewerId).data()))
        return false;
    QByteArray list;
    if (!reader.readBlock32(list, 1, PeerBounds::MaxHelloReply))
        return false;
    if (!probe(TCommonUtils::parseStringListUtf16(list), route.hostAddress))
        return false;

    if (!write(TWireWriter(TByteOrder::BigEndian).int32(ProbesDone).data()))
        return false;
    qint32 length = 0;
    if (!reader.readInt32(length))
        return false;
    // 0 or less: no host address answered, the channel stays on the relay (relays send -1).
    if (length <= 0)
        return true;
    QByteArray answer;
    if (length > MaxAnswerAddressBytes || !reader.readBlock(length, answer))
        return false;
    route.answer = TCommonUtils::utf16ByteArrayToString(answer);
    return true;
}
