// Starts the stand-in sync server for manual runs:
//   standinsync_main [port]
// It listens on 127.0.0.1 on the port (default 5655) with a certificate made at start, knows
// the user "operator" with the password "secret", and keeps two books: "Office" (a folder
// with two hosts) and "Lab" (one host). It prints what each session received on exit (Ctrl+C).
#include "syncserver.h"

#include "waitforsignal.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const quint16 port = args.isEmpty() ? quint16(StandInSync::DefaultPort) : quint16(args.first().toUInt());

    TStandInSyncServer server;
    server.addUser(QStringLiteral("operator"), QStringLiteral("secret"));
    server.addBook(QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("Hosts of the office"));
    server.addGroup(QStringLiteral("office"), QStringLiteral("g-servers"), QStringLiteral("Servers"));
    server.addConnection(QStringLiteral("office"), QStringLiteral("c-files"), QStringLiteral("File server"),
                         QStringLiteral("g-servers"), QStringLiteral("127.0.0.1"));
    server.addConnection(QStringLiteral("office"), QStringLiteral("c-print"), QStringLiteral("Print server"),
                         QStringLiteral("g-servers"), QStringLiteral("127.0.0.1"));
    server.addBook(QStringLiteral("lab"), QStringLiteral("Lab"), QStringLiteral("Test machines"));
    server.addConnection(QStringLiteral("lab"), QStringLiteral("c-bench"), QStringLiteral("Bench"));

    QTextStream out(stdout);
    if (!server.startServer(port)) {
        out << "cannot listen on port " << port << Qt::endl;
        return 1;
    }
    out << "stand-in sync server on 127.0.0.1 port " << server.serverPort() << ", user operator / secret"
        << Qt::endl;
    StandInTool::waitForSignal();
    server.shutdown();
    for (int i = 0; i < server.sessionCount(); ++i) {
        out << "session " << i << " (" << server.sessionState(i) << ")" << Qt::endl;
        for (const QString &line : server.sessionLog(i))
            out << "  " << line << Qt::endl;
    }
    return 0;
}
