// Starts the stand-in ID relay for manual runs:
//   standinrelay_main [--password <password>] [port] [host-id host-port [address ...]]
// It listens on 127.0.0.1 and 127.0.0.2 on the port (default 5655) and on a fall-back
// port, and pipes openings for host-id to a stand-in host on 127.0.0.1:host-port that the
// relay starts itself, reporting the addresses given as the host's address list and the
// host-id as online to state queries. With --password that host logs viewers in with it and
// shows a live screen, as standinhost_main does; without, it has no login side. It prints
// what it saw on exit (Ctrl+C).
#include "manualhost.h"
#include "standinrelay.h"

#include "waitforsignal.h"

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString password;
    const int passwordAt = args.indexOf(QStringLiteral("--password"));
    if (passwordAt >= 0 && passwordAt + 1 < args.size()) {
        password = args.at(passwordAt + 1);
        args.erase(args.begin() + passwordAt, args.begin() + passwordAt + 2);
    }
    const quint16 port = args.isEmpty() ? 5655 : quint16(args.first().toUInt());
    QTextStream out(stdout);

    TStandInHost host;
    std::unique_ptr<TManualHost> manual;
    if (!password.isEmpty())
        manual = std::make_unique<TManualHost>(host, password);
    TStandInRelay relay;
    if (args.size() >= 3) {
        QStringList addresses = args.mid(3);
        QStringList listen = {QStringLiteral("127.0.0.1")};
        for (const QString &address : addresses)
            if (!listen.contains(address))
                listen.append(address);
        if (!host.startHost(listen, quint16(args.at(2).toUInt()))) {
            out << "cannot start the host" << Qt::endl;
            return 1;
        }
        relay.registerHost(args.at(1), &host, addresses);
        relay.stateScript().fStates.insert(args.at(1), QStringLiteral("1"));
        out << "stand-in host " << args.at(1) << " on port " << host.port() << Qt::endl;
    }
    if (!relay.startRelay(port, QStringLiteral("127.0.0.2"), true)) {
        out << "cannot listen on port " << port << Qt::endl;
        return 1;
    }
    out << "stand-in relay on port " << relay.primaryPort() << ", fall-back port " << relay.fallbackPort()
        << Qt::endl;
    StandInTool::waitForSignal();
    relay.shutdown();
    host.shutdown();
    manual.reset();
    for (const QString &line : relay.log() + host.log())
        out << line << Qt::endl;
    return 0;
}
