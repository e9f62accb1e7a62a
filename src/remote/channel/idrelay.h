#pragma once

#include "foundation/globalconst.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class TConnection;
class TMyMessage;
class TMySocketBase;
class TWireSource;

// Where the ID relay service is reached when a connection names no server of its own, and
// the port tried when a relay server does not answer on its own port. Defaults are the
// service's; tests point them at stand-ins (binding 443 needs privileges).
struct TIdRelayEndpoints {
    QString publicHost = GlobalConst::IdServerAddress;
    int publicPort = GlobalConst::OrvendelIdPort;
    int fallbackPort = 443;
};

// The relay server a connection's ID channels and online-state checks go to.
struct TIdRelayServer {
    QString host;             // a custom server's name as stored (untrimmed), or the public host
    int port = 0;             // "orv_id_port" of a custom server, the public port otherwise
    bool custom = false;      // a custom server, as opposed to the public one
    bool sendPinHash = false; // a custom server with "orv_id_use_pin" set
};

// What the relay said during one relayed opening, after the hello.
struct TRelayRoute {
    QString redirect;       // not empty: start again at this relay host (trimmed), same port
    QString hostAddress;    // the host's own address from the second reply (untrimmed)
    QString answer;         // the address that answered a probe; empty: stay on the relay
    bool unknownId = false; // the second reply said the relay knows no host by the ID
};

// The ID relay service as the viewer speaks to it: the server a connection uses, the hello
// that starts every conversation with a relay (the channel opening's and the online-state
// check's), the bounded replies to it, and the rest of a relayed opening. The readers run on
// any TWireSource, so the same code reads a socket in the viewer and plain bytes in tests and
// fuzz targets.
//
// Byte orders: the hello and its replies carry a little-endian int64 length; every integer
// after the replies is a big-endian int32.
class TIdRelay {
public:
    // The configured server of a connection: its custom server when "use_custom_orv_server"
    // is set and "orv_server" is not blank after trimming, else the public one. A blank custom
    // name would reach nothing, so those hosts are asked at the public server too. Redirects
    // are not applied here. Takes the connection's lock.
    static TIdRelayServer configuredServer(TConnection &connection, const TIdRelayEndpoints &endpoints);

    // A hello of code 1 whose "data" is the current version record. The record is read under
    // its own lock and first given a new viewer ID when it has none; viewerId receives the ID
    // it carries. False when the record cannot be serialised. Callers add their own fields.
    static bool makeHello(TMyMessage &hello, QString &viewerId);
    // Posts the hello: int64 little-endian length of its byte form, then the bytes.
    static bool sendHello(TMySocketBase &socket, TMyMessage &hello);
    // One reply to a hello: int64 little-endian length in 1..PeerBounds::MaxHelloReply
    // (checked before anything is read for it), then that many bytes.
    static bool readReply(TWireSource &source, QByteArray &bytes);

    // Sends a step of the viewer's side (already in wire form); false when it failed.
    using TWrite = std::function<bool(const QByteArray &bytes)>;
    // Called with the host's address list and own address once the list has arrived; runs
    // (or skips) the probes. False abandons the opening (the caller was asked to stop).
    using TProbe = std::function<bool(const QStringList &addressList, const QString &hostAddress)>;

    // The relay's side of a relayed opening after the hello went out, as the viewer reads it:
    // two replies that must parse as messages; unless the second one redirects, the viewer's
    // ID goes out (int32 length, UTF-16), the host's address list comes in (int32 length in
    // 1..MaxHelloReply, a text list), probe runs, int32 0 goes out and the answering address
    // comes in (int32 n; n bytes of UTF-16 when n > 0; n <= 0 means none). False at the first
    // failed read, write, bound or parse, or when probe returns false; route holds what was
    // learnt up to then.
    static bool readRoute(TWireSource &source, const TWrite &write, const QString &viewerId,
                          const TProbe &probe, TRelayRoute &route);

    // --- Pieces of readRoute, callable on their own ---

    // A reply's message: true when the bytes are a well-formed document whose root is a
    // message; reply is filled either way.
    static bool parseReply(const QByteArray &bytes, TMyMessage &reply);
    // The second reply's meaning: a redirect (trimmed "string_param" of code 7, not blank)
    // or else the host's own address (code 7's untrimmed "string_param_2"; empty otherwise).
    static void readSecondReply(const TMyMessage &reply, QString &redirect, QString &hostAddress);

    // Code of a second reply by which the relay says it knows no host by the ID. The opening
    // goes on as after any reply that is not a route; the relay then ends the conversation,
    // and this is the reason the viewer reports.
    static constexpr qint32 UnknownIdCode = 9;
    // Longest answering address (bytes of UTF-16) a relay may name after int32 0.
    static constexpr qint32 MaxAnswerAddressBytes = 1024;

    TIdRelay() = delete;
};
