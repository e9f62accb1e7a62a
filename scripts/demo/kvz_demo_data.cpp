// Writes the demo's data folder for scripts/run.sh --demo:
//   kvz-demo-data --host-port N --relay-port N --host-id ID --sync-port N [--sync-user NAME]
// The folder is the viewer's own per-user data folder as the environment places it
// (XDG_DATA_HOME), so the script points both this program and the viewer at a temporary one.
#include "demodata.h"

#include "foundation/globalconst.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

int main(int argc, char **argv) {
    // AppDataLocation, read at the end, is derived from this name, so the folder found is the
    // viewer's own rather than this program's.
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the viewer's demo data folder."));
    parser.addHelpOption();
    const QCommandLineOption hostPort(QStringLiteral("host-port"),
                                      QStringLiteral("Port of the stand-in host."), QStringLiteral("port"));
    const QCommandLineOption relayPort(QStringLiteral("relay-port"),
                                       QStringLiteral("Port of the stand-in ID relay."),
                                       QStringLiteral("port"));
    const QCommandLineOption hostId(QStringLiteral("host-id"),
                                    QStringLiteral("ID of the host behind the relay."), QStringLiteral("id"));
    const QCommandLineOption syncPort(QStringLiteral("sync-port"),
                                      QStringLiteral("Port of the stand-in sync server."),
                                      QStringLiteral("port"));
    // The only option with a default ("operator"), so the user name is never empty; the others are
    // empty when not given.
    const QCommandLineOption syncUser(QStringLiteral("sync-user"),
                                      QStringLiteral("User name offered at the sync sign-in."),
                                      QStringLiteral("name"), QStringLiteral("operator"));
    parser.addOptions({hostPort, relayPort, hostId, syncPort, syncUser});
    // Handles --help and refuses unknown options before any check below runs.
    parser.process(app);

    QTextStream err(stderr);
    DemoData::TEndpoints endpoints;
    // toInt fails on empty or non-numeric text, so a missing option is refused like a bad one;
    // "70000" parses but fails the range check.
    const auto port = [&](const QCommandLineOption &option, int &out) {
        bool ok = false;
        out = parser.value(option).toInt(&ok);
        if (ok && out > 0 && out < 65536)
            return true;
        // Names the option by its first name, e.g. "--relay-port".
        err << "kvz-demo-data: --" << option.names().first() << " needs a port from 1 to 65535\n";
        return false;
    };
    // Stops at the first bad port, so only one message is printed; exit code 2 is for bad
    // arguments, 1 for a failed write.
    if (!port(hostPort, endpoints.hostPort) || !port(relayPort, endpoints.relayPort) ||
        !port(syncPort, endpoints.syncPort))
        return 2;
    endpoints.hostId = parser.value(hostId);
    endpoints.syncUser = parser.value(syncUser);
    // Only emptiness is checked, not that the ID is digits.
    if (endpoints.hostId.isEmpty()) {
        err << "kvz-demo-data: --host-id is required\n";
        return 2;
    }

    // Empty when the platform offers no writable location, which is reported below instead of
    // writing.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString error;
    if (folder.isEmpty() || !DemoData::write(folder, endpoints, &error)) {
        err << "kvz-demo-data: " << (folder.isEmpty() ? QStringLiteral("no data folder") : error) << '\n';
        return 1;
    }
    // The folder goes to stdout on success so the calling script can read it.
    QTextStream(stdout) << folder << '\n';
    return 0;
}
