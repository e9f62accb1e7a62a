#pragma once

#include <QString>

class TTCPSocket;

// Why a channel to a host could not be opened, or ended before its conversation began, as
// the code that saw it knows it: the socket's connect error, the relay's answer, the reads
// of the first exchange. It travels with the end code of the thread that opened the channel,
// so whoever reports the failure names its cause instead of guessing it.
struct TChannelFailure {
    enum Kind {
        None,
        Refused,      // the peer's system refused the connection
        NoAnswer,     // nothing came within waitedMs (the connect, or a read)
        TooSlow,      // bytes came, but the answer was still not complete after waitedMs
        NameNotFound, // the peer's name did not resolve
        Unreachable,  // another connect error; detail holds the system's text
        UnknownId,    // the ID relay does not know the host's ID (detail)
        Closed,       // the peer closed the channel before the conversation began
        BadReply,     // the peer's answer broke the protocol
        HostTooOld    // the host's protocol version (value) is below the lowest we speak
    };
    // Whose failure it is: the host's, or the ID relay's the opening went through.
    enum Peer { Host, Relay };

    Kind kind = None;
    Peer peer = Host;
    QString host; // as it was tried: a name or an address
    int port = 0;
    int waitedMs = 0;
    QString detail;
    int value = 0;

    bool isSet() const { return kind != None; }

    // A failure of that kind on socket's fHost:fPort.
    static TChannelFailure make(Kind kind, Peer peer, const TTCPSocket &socket);
    // The failed connect of socket to its fHost:fPort, which waited up to its
    // fConnectTimeout. None when the attempt was stopped on request.
    static TChannelFailure fromConnect(TTCPSocket &socket, Peer peer);
    // A read or write on the connected socket failed: Closed after the peer's close,
    // NoAnswer when the read time-out (its fReadTimeout) ended it, TooSlow when the peer kept
    // sending but too slowly for the read's limit or the opening's deadline, BadReply when the
    // socket is fine (what the peer sent broke the protocol), None when the caller was asked
    // to stop.
    static TChannelFailure fromExchange(TTCPSocket &socket, Peer peer);
};
