#pragma once
// The data folder of the demo (scripts/run.sh --demo): the files the viewer reads at
// start-up, written by the viewer's own record classes so that they are in the formats the
// viewer reads: "config.xml" with the stand-in sync server configured, and the built-in
// book "address_books/general_ab.xml" with one host reached directly and one reached by
// its ID through the stand-in relay.
#include <QString>

namespace DemoData {

// Where the stand-ins listen, all on 127.0.0.1.
struct TEndpoints {
    int hostPort = 0;  // the stand-in host a connection reaches directly
    int relayPort = 0; // the stand-in ID relay
    QString hostId;    // the ID the relay knows its host by (digits)
    int syncPort = 0;  // the stand-in sync server
    QString syncUser;  // the user name the sign-in dialog offers
};

// Texts the demo shows, also used by its tests.
inline const QString DirectCaption = QStringLiteral("Stand-in host (direct)");
inline const QString RelayedCaption = QStringLiteral("Stand-in host (by ID)");
inline const QString SyncCaption = QStringLiteral("Stand-in sync server");

// Writes both files into folder (the viewer's per-user data folder, created when missing),
// replacing what is there. False, with a reason in error, when a file cannot be written.
bool write(const QString &folder, const TEndpoints &endpoints, QString *error);

} // namespace DemoData
