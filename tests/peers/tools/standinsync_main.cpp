// Starts the stand-in sync server for manual runs:
//   standinsync_main [port] [--broken=<how>]
// It listens on 127.0.0.1 on the port (default 5655) with a certificate made at start, knows
// the user "operator" with the password "secret", and keeps two books: "Office" (a folder
// with two hosts) and "Lab" (one host). It prints what each session received on exit (Ctrl+C).
// --broken plays a broken server (see brokenServers below; --broken=list names them).
#include "syncserver.h"

#include "waitforsignal.h"

#include <QCoreApplication>
#include <QTextStream>

#include <functional>
#include <utility>
#include <vector>

namespace {

// The broken servers a viewer must survive, by the name --broken takes.
const std::vector<std::pair<QString, std::function<void(TStandInSyncServer &)>>> &brokenServers() {
    // Built once, on the first call. main looks up the --broken value by exact name and runs the
    // matching setter on the server before any user or book is added. "list" is not an entry, so
    // it reaches the unknown-name branch.
    static const std::vector<std::pair<QString, std::function<void(TStandInSyncServer &)>>> servers = {
        {QStringLiteral("silent"), [](TStandInSyncServer &s) { s.setFault(TStandInSyncServer::FaultSilent); }},
        {QStringLiteral("no-check-answer"),
         [](TStandInSyncServer &s) { s.setFault(TStandInSyncServer::FaultNoCheckAnswer); }},
        {QStringLiteral("long-caption-after-sign-in"),
         [](TStandInSyncServer &s) { s.setFault(TStandInSyncServer::FaultOversizedCaption); }},
        {QStringLiteral("huge-session-id"),
         [](TStandInSyncServer &s) {
             // The session ID is 10 * 1024 * 1024 = 10,485,760 characters long. The second text
             // and the access record are left empty.
             s.setSignInAnswer(QString(10 * 1024 * 1024, QLatin1Char('s')), QString(), QByteArray());
         }},
        {QStringLiteral("huge-second-text"),
         [](TStandInSyncServer &s) {
             s.setSignInAnswer(QStringLiteral("sid"), QString(10 * 1024 * 1024, QLatin1Char('t')), QByteArray());
         }},
        {QStringLiteral("huge-access-record"),
         [](TStandInSyncServer &s) {
             // A tag pair wrapped around 30 MiB of spaces, so the record's size comes almost
             // entirely from the filler.
             s.setSignInAnswer(QStringLiteral("sid"), QString(),
                               "<kvz_user_access_user>" + QByteArray(30 * 1024 * 1024, ' ') + "</kvz_user_access_user>");
         }},
        {QStringLiteral("refuse-then-bye"),
         [](TStandInSyncServer &s) { s.setFault(TStandInSyncServer::FaultRefuseThenBye); }},
        {QStringLiteral("flood"), [](TStandInSyncServer &s) { s.setFault(TStandInSyncServer::FaultFlood); }},
    };
    return servers;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QString broken;
    // Scans backwards so that takeAt(i) only shifts entries already visited. Each match overwrites
    // broken, so the earliest flag wins. For example, "--broken=a 7000 --broken=b" leaves broken =
    // "a" and args = ["7000"]. mid(9) drops the nine characters of "--broken=".
    for (int i = args.size() - 1; i >= 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--broken=")))
            broken = args.takeAt(i).mid(9);
    }
    // toUInt gives 0 for text that is not a number. A value above 65535 wraps in the quint16 cast,
    // for example 70000 becomes 4464.
    const quint16 port = args.isEmpty() ? quint16(StandInSync::DefaultPort) : quint16(args.first().toUInt());

    TStandInSyncServer server;
    if (!broken.isEmpty()) {
        bool known = false;
        // The loop does not stop at the first match. Every entry with that name is applied, and
        // known records whether any matched.
        for (const auto &entry : brokenServers()) {
            if (entry.first == broken) {
                entry.second(server);
                known = true;
            }
        }
        if (!known) {
            out << "--broken takes one of:";
            for (const auto &entry : brokenServers())
                out << ' ' << entry.first;
            out << Qt::endl;
            // Nothing has been configured or started yet. "list" exits with 0; any other unknown
            // name exits with 1.
            return broken == QLatin1String("list") ? 0 : 1;
        }
    }
    server.addUser(QStringLiteral("operator"), QStringLiteral("secret"));
    server.addBook(QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("Hosts of the office"));
    server.addGroup(QStringLiteral("office"), QStringLiteral("g-servers"), QStringLiteral("Servers"));
    // Both office connections name the group "g-servers", which was added just before. The lab
    // connection at 87 is added with only an ID and a caption.
    server.addConnection(QStringLiteral("office"), QStringLiteral("c-files"), QStringLiteral("File server"),
                         QStringLiteral("g-servers"), QStringLiteral("127.0.0.1"));
    server.addConnection(QStringLiteral("office"), QStringLiteral("c-print"), QStringLiteral("Print server"),
                         QStringLiteral("g-servers"), QStringLiteral("127.0.0.1"));
    server.addBook(QStringLiteral("lab"), QStringLiteral("Lab"), QStringLiteral("Test machines"));
    server.addConnection(QStringLiteral("lab"), QStringLiteral("c-bench"), QStringLiteral("Bench"));

    if (!server.startServer(port)) {
        out << "cannot listen on port " << port << Qt::endl;
        return 1;
    }
    out << "stand-in sync server on 127.0.0.1 port " << server.serverPort() << ", user operator / secret"
        << Qt::endl;
    // Blocks this thread in 100 ms sleeps until SIGINT or SIGTERM sets the stop flag.
    StandInTool::waitForSignal();
    server.shutdown();
    // Sessions are numbered from 0 up to sessionCount() - 1. Each prints its state, then its log
    // lines indented by two spaces.
    for (int i = 0; i < server.sessionCount(); ++i) {
        out << "session " << i << " (" << server.sessionState(i) << ")" << Qt::endl;
        for (const QString &line : server.sessionLog(i))
            out << "  " << line << Qt::endl;
    }
    return 0;
}
