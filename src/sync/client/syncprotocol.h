#pragma once

#include "foundation/globalconst.h"
#include "foundation/net/peerbounds.h"

#include <QString>
#include <QtGlobal>

// What passes between the viewer and an address-book sync server, apart from the records
// themselves (messages, version record, book entities).
//
// Before TLS (little-endian):  viewer  int64 N, N bytes: message code 1, data = version record
//                              server  int64 L (1..MaxVersionAnswer), L bytes: the same back,
//                                      then one int32 whose value means nothing
// Then the TLS turn transport, each item one serialised message.
namespace SyncProtocol {

// Sync servers listen on the same port number as the ID relay servers.
inline constexpr qint32 DefaultPort = GlobalConst::OrvendelIdPort;
// Oldest server version the viewer talks to.
inline constexpr qint32 MinServerVersion = 69160;
// Kind the viewer's version record carries towards a sync server.
inline constexpr qint32 ViewerKind = 6;
// Bound of the server's version answer.
inline constexpr qint64 MaxVersionAnswer = PeerBounds::MaxHelloReply;

// Message codes (TMyMessage::fCode).
enum Code : qint32 {
    Hello = 1,
    EndSession10 = 10, // 10, 20, 30, 40: the server ends the session
    EndSession20 = 20,
    EndSession30 = 30,
    EndSession40 = 40,
    CertificateCheck = 45, // viewer first; the server's echo starts the certificate check
    SignIn = 50,           // viewer: user, password; server: int_param 1 = signed in, sid, text, access
    BookList = 100,        // viewer: request; server: ab_list without content
    ChangeNotice = 110,    // string_param: book id, empty when the list changed
    AccessCheck = 150,
    BookContent = 500,    // ab_list with content
    ContentRequest = 510, // data: UTF-16 text list of book ids
    AddEditEntities = 530,
    DeleteConnections = 540,
    DeleteGroups = 550,
    MoveEntities = 560,
};

// How a link to a sync server ended (TSyncServerConnect::fLastError).
enum Error : qint32 {
    ErrNone = 0,
    ErrSignInRefused = 20,
    ErrNoCertificate = 50,
    ErrCannotConnect = 70,
    ErrProtocol = 80, // version exchange, channel, or a server that breaks the bounds below
};

// Why a link ended, as the side that saw it knows it (TSyncServerConnect::fFailure), so the
// user is told the cause rather than a code. Refusals of the sign-in (ErrSignInRefused) and a
// missing certificate (ErrNoCertificate) are told by their error codes.
enum Failure : qint32 {
    FailNone = 0,
    FailRefused,            // the server's system refused the TCP connection
    FailNoAnswer,           // no connection, or no reply, within the wait
    FailNameNotFound,       // the server's name did not resolve
    FailUnreachable,        // another connect error
    FailBroken,             // the server broke the exchange or one of the bounds below
    FailLost,               // the link broke off after the server had answered
    FailSignInTimeout,      // the sign-in was not done within the record's fSignInTimeout
    FailCertificateRefused, // the user refused the server's changed certificate
};

// Bounds on what a server may make the viewer hold. A book list or content beyond them is
// refused whole; a connection whose input queue grows past them ends with ErrProtocol.
inline constexpr int MaxBooksPerList = 10000;
inline constexpr int MaxEntitiesPerBook = 200000;
inline constexpr int MaxTextLength = 65536; // characters of one caption, description or comment
// Bytes of the user-access record of a sign-in result (a record without fields of its own).
inline constexpr int MaxAccessRecordBytes = MaxTextLength;
inline constexpr int MaxQueuedMessages = 50000;
inline constexpr qint64 MaxQueuedBytes = 2 * PeerBounds::MaxBlock;

// Whether a server's book id may become part of a file name ("ab_sync_" + id + ".xml"):
// 1..128 characters, each a letter or digit of ASCII, '-', '_', '{' or '}'.
bool isSafeBookId(const QString &id);
// The file a server book is kept in: configPath (with or without its trailing separator)
// + "address_books/ab_sync_" + id + ".xml". Empty for an id that isSafeBookId refuses.
QString syncBookFileName(const QString &configPath, const QString &id);

} // namespace SyncProtocol
