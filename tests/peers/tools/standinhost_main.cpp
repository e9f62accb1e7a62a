// The stand-in host for a person at a viewer: see usage() below.
#include "manualhost.h"
#include "peerconstants.h"
#include "standinhost.h"

#include "waitforsignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

namespace {

// Given to the parser as the application description, so --help and every usage error print it.
const char Usage[] = "Starts a stand-in host module for trying the viewer by hand. A viewer reaches it\n"
                     "directly: add a connection whose address is the listen address and whose port is the\n"
                     "port below, then log on (or open full control) and give the password set here. The\n"
                     "host then answers keep-alives and system-information requests and shows a live\n"
                     "screen: a bar that moves and a clock that ticks once a second.\n"
                     "Its TLS certificate is made anew on every start, so a viewer that met an earlier run\n"
                     "asks about a changed certificate. It prints one line starting with \"ready\" once it\n"
                     "listens, then what happens on its channels; Ctrl+C stops it.\n"
                     "Example: standinhost_main --port 5650 --password secret";

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standinhost_main"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Usage));
    parser.addHelpOption();
    // The port defaults to PeerConst::HostPort; the value is still checked below, because the
    // parser accepts any text.
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on (default %1; 0 takes a free one).").arg(PeerConst::HostPort),
        QStringLiteral("port"), QString::number(PeerConst::HostPort));
    // There is no default: an absent --password reads as empty and is refused below.
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("The password a viewer logs in with (required)."),
                                            QStringLiteral("password"));
    const QCommandLineOption addressOption(
        QStringLiteral("listen-address"),
        QStringLiteral(
            "Address to listen on (default 127.0.0.1). Repeat it to listen on more addresses on the "
            "same port: the first is where a viewer connects, the others answer its probes."),
        QStringLiteral("address"));
    parser.addOption(portOption);
    parser.addOption(passwordOption);
    parser.addOption(addressOption);
    // process handles --help itself and exits there; an unknown option also ends the program here.
    parser.process(app);

    QTextStream err(stderr);
    // Every argument error prints the reason and the full help to stderr and exits with 2, which
    // keeps it apart from the exit code 1 used when listening fails.
    const auto fail = [&](const QString &why) {
        err << "standinhost_main: " << why << "\n\n" << parser.helpText() << '\n';
        err.flush();
        return 2;
    };
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Example: "70000" parses but is over 65535, and "abc" fails toUInt; both are refused, while 0
    // passes.
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535."));
    const QString password = parser.value(passwordOption);
    if (password.isEmpty())
        return fail(QStringLiteral("--password is required."));
    QStringList addresses = parser.values(addressOption);
    if (addresses.isEmpty())
        addresses.append(QStringLiteral("127.0.0.1"));
    for (const QString &address : qAsConst(addresses)) {
        // QHostAddress parses only numeric addresses, so a host name such as localhost is refused
        // here.
        if (QHostAddress(address).isNull())
            return fail(QStringLiteral("%1 is not an IP address.").arg(address));
    }

    TStandInHost host;
    // manual is declared after host, so it is destroyed before host, while host still exists.
    TManualHost manual(host, password);
    QTextStream out(stdout);
    if (!host.startHost(addresses, quint16(port))) {
        err << "standinhost_main: cannot listen on " << addresses.join(QStringLiteral(", ")) << " port "
            << port << Qt::endl;
        return 1;
    }
    // The port printed comes from host.port(), not from the option, so a run with --port 0 shows
    // the port the host reports.
    out << "ready: stand-in host on " << addresses.first() << ':' << host.port() << Qt::endl;

    // printed indexes the host log; each time waitForSignal calls the lambda, only the lines added
    // since the last call are written.
    int printed = 0;
    StandInTool::waitForSignal([&] {
        const QStringList lines = host.log();
        for (; printed < lines.size(); ++printed)
            out << lines.at(printed) << Qt::endl;
    });
    // Reached once waitForSignal returns; the program then exits with 0.
    host.shutdown();
    return 0;
}
