#pragma once

#include <QtGlobal>

// Bounds on what a peer (host, ID relay, sync server) may make the program allocate or
// decode. Every reader of peer input checks a length against one of these before it
// allocates anything; a length outside ends that conversation with the failure code of
// the exchange it belongs to.
namespace PeerBounds {

// Largest block, item, frame or record a peer may announce where its protocol gives no
// bound of its own.
inline constexpr qint64 MaxBlock = 104857600;

// Largest pixel buffer (width x height x 4 bytes) a peer's sizes may make us allocate:
// a host screen, a tile or a cursor.
inline constexpr qint64 MaxPixelBytes = qint64(512) * 1024 * 1024;

// Most bytes a conversation may leave waiting to go out to a peer when it writes more: a
// peer that asks for answers and never reads them ends the conversation here instead of
// growing our memory without end.
inline constexpr qint64 MaxPendingOutput = 16 * 1024 * 1024;

// Largest reply to a plain hello (ID relay replies and address lists, the ID-state and
// sync-server version answers).
inline constexpr qint64 MaxHelloReply = 1048576;

} // namespace PeerBounds
