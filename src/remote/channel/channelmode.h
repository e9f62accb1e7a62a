#pragma once

#include "foundation/net/peerbounds.h"

#include <QtGlobal>

// What a channel to a host is for: the number sent after the greeting. A probe is not a
// channel of its own; the number names its greeting.
enum class TChannelMode : qint32 {
    None = 0,
    Screen = 1,
    Command = 2,
    Login = 3,
    Probe = 22,
};

// The two integers every channel to a host starts with: Magic, then how the channel came:
// Direct straight to the host (probes too), Relayed through the ID relay (also when the
// opening switched to a direct socket after the relay named an address).
struct TChannelGreeting {
    static constexpr qint32 Magic = 7;
    static constexpr qint32 Direct = 2;
    static constexpr qint32 Relayed = 3;
};

// The waits of opening a channel and talking on it, in ms, and what the channel may leave
// unsent. One set per thread that opens channels; tests lower them.
struct TChannelTimeouts {
    int directConnect = 5000;  // to the host's own address
    int relayConnect = 10000;  // to an ID relay server (and its fall-back port)
    int switchConnect = 10000; // to the address the relay names after int32 0
    int read = 15000;          // every read on the channel's socket
    // The whole opening (connects, relay replies, probes, key proof, and the first exchange
    // of the channel after it): a peer that answers byte by byte cannot hold it open longer.
    int opening = 60000;
    // Bytes the channel may leave waiting to go out before it ends (TMySocketBase).
    qint64 pendingOutput = PeerBounds::MaxPendingOutput;

    // Every connect of an opening with the same wait.
    void setConnect(int ms) { directConnect = relayConnect = switchConnect = ms; }
};
