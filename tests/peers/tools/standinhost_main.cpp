// Starts the stand-in host for manual runs:
//   standinhost_main [port] [extra 127/8 address ...]
// It listens on 127.0.0.1 (and the extra addresses) on the port (default 5650), knows the
// session key given in KVZ_STANDIN_KEY (base64 of 32 bytes) for every runtime id named in
// KVZ_STANDIN_RUNTIME_IDS (comma-separated), and prints what it received on exit (Ctrl+C).
#include "standinhost.h"

#include "waitforsignal.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const quint16 port = args.isEmpty() ? 5650 : quint16(args.first().toUInt());
    QStringList addresses = {QStringLiteral("127.0.0.1")};
    addresses += args.mid(1);

    TStandInHost host;
    const QByteArray key = QByteArray::fromBase64(qgetenv("KVZ_STANDIN_KEY"));
    for (const QString &id :
         QString::fromLocal8Bit(qgetenv("KVZ_STANDIN_RUNTIME_IDS")).split(',', Qt::SkipEmptyParts))
        host.registerKey(id, key);
    QTextStream out(stdout);
    if (!host.startHost(addresses, port)) {
        out << "cannot listen on port " << port << Qt::endl;
        return 1;
    }
    out << "stand-in host on " << addresses.join(", ") << " port " << host.port() << Qt::endl;
    StandInTool::waitForSignal();
    host.shutdown();
    for (const QString &line : host.log())
        out << line << Qt::endl;
    return 0;
}
