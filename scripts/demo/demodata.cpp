/*
 * Builds two host connections in memory, saves them as the general address book under the folder,
 * then writes the options file with one sync server that is also the selected one. Each step stops
 * at its first failure and returns false, so a failure at the options leaves the address book file
 * already written. The connections are held by unique_ptr and deleted when write returns; the list
 * handed to the save holds plain pointers to them only for that call.
 */
#include "demodata.h"

#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "sync/client/syncserverconnect.h"

#include <QDir>

#include <memory>

namespace {

const QString LoopbackAddress = QStringLiteral("127.0.0.1");

// A host reached by address: loopback with endpoints.hostPort, filed in the general book like the
// relayed one.
std::unique_ptr<TConnection> directHost(const DemoData::TEndpoints &endpoints) {
    auto connection = std::make_unique<TConnection>();
    connection->fCaption = DemoData::DirectCaption;
    connection->fPeerHost = LoopbackAddress;
    connection->fPort = endpoints.hostPort;
    connection->fComment = QStringLiteral("Reached at its own address and port");
    connection->fAbId = TAddressBook::GeneralAddressBookId;
    return connection;
}

// The relay is a custom ID server, so nothing needs the public relay's name to resolve.
std::unique_ptr<TConnection> relayedHost(const DemoData::TEndpoints &endpoints) {
    auto connection = std::make_unique<TConnection>();
    connection->fCaption = DemoData::RelayedCaption;
    // Reaching by ID, with the ID server overridden to loopback at endpoints.relayPort.
    connection->fUseOrvendelId = true;
    connection->fPeerId = endpoints.hostId;
    connection->fUseCustomOrvServer = true;
    connection->fOrvServer = LoopbackAddress;
    connection->fOrvIdPort = endpoints.relayPort;
    connection->fComment = QStringLiteral("Reached by its ID through the ID relay");
    connection->fAbId = TAddressBook::GeneralAddressBookId;
    return connection;
}

} // namespace

bool DemoData::write(const QString &folder, const TEndpoints &endpoints, QString *error) {
    // cleanPath drops a trailing slash, so exactly one slash joins folder and file names:
    // "/tmp/d/" gives "/tmp/d/address_books".
    const QString base = QDir::cleanPath(folder) + QLatin1Char('/');
    // mkpath creates the folder and its subfolder together and succeeds when both already exist.
    if (!QDir().mkpath(base + QStringLiteral("address_books"))) {
        if (error)
            *error = QStringLiteral("cannot create %1address_books").arg(base);
        return false;
    }

    std::unique_ptr<TConnection> direct = directHost(endpoints);
    std::unique_ptr<TConnection> relayed = relayedHost(endpoints);
    const QList<TConnection *> connections{direct.get(), relayed.get()};
    if (!TConnectionManager::saveAddressBooksToFile(TAddressBook::GeneralAddressBookId,
                                                    base + QStringLiteral("address_books/") +
                                                        TConnectionManager::GeneralAddressBookFileName,
                                                    connections, {}, error))
        return false;

    TOpts options(base + TOpts::OptionsFileName);
    auto *server = new TSyncServerConnect;
    server->fCaption = SyncCaption;
    server->fHost = LoopbackAddress;
    server->fPort = endpoints.syncPort;
    options.fServerConnectContext.appendServer(server); // the context owns it
    options.fServerConnectContext.fLogonUserName = endpoints.syncUser;
    // The selected id is read from the server object just appended, so the selection names that
    // entry.
    options.fServerConnectContext.fSelectedConnectId = server->fId;
    // On failure the reason is only the file's path, not a message from TOpts.
    if (!options.save(true)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(base + TOpts::OptionsFileName);
        return false;
    }
    return true;
}
