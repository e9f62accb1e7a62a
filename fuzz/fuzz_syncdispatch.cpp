// Feeds sync-server messages from arbitrary bytes to the viewer's dispatcher, as the
// connection thread queues them, and checks the rules no server may break: credentials
// only after a passed certificate check, every object in the store once, every book id
// the server gave that became a file name a plain identifier.
//
// Input: one byte of flags (bits 0-1 the link's state: 0 new, 1 certificate checked,
// 2 signed in; bit 2 the server presented no certificate; bit 3 the pinned certificate
// differs), then message documents separated by NUL bytes, dispatched in order.
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/records/mymessage.h"
#include "sync/client/syncbooklist.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray Presented = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
const QByteArray Other = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";

struct Fixture {
    int argc = 1;
    char name[8] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts options{dir.filePath(QStringLiteral("config.xml"))};
    TSyncServerConnectContextOfViewer context;
    TSyncBridge bridge{manager, context}; // the store's sync side
    TSyncServerConnect *record = new TSyncServerConnect;

    Fixture() {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::Opt = &options;
        GlobalViewer::ServerConnectContext = &context;
        manager.setSyncBridge(&bridge);
        context.fHooks = TSyncViewerHooks(); // no boxes: no offer, Cancel
        options.handDown(manager, context);
        context.appendServer(record);
        TAddressBookList list;
        auto *book = new TAddressBook;
        book->fId = QStringLiteral("b1");
        book->fActive = true;
        book->fEnableOnlineSync = true;
        book->fOnline = true;
        book->fServerConnectId = record->fId;
        book->fFileName = dir.filePath(QStringLiteral("b1.xml"));
        list.fBooks.append(book);
        manager.setAddressBookList(list);
        manager.fillRoots();
    }
};

Fixture &fixture() {
    static Fixture *f = new Fixture; // lives for the whole run
    return *f;
}

void check(bool condition) {
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    Fixture &f = fixture();
    TSyncServerConnect &record = *f.record;
    const uint8_t flags = data[0];
    const int state = flags & 3;
    record.fSecureChecked = state >= 1;
    record.fAuthorized = state == 2;
    record.fServerCertificate = (flags & 4) ? QByteArray() : Presented;
    record.fPinnedCertificate = (flags & 8) ? Other : Presented;
    record.fLastError = 0;
    record.clearMsgInputQueues();

    const QList<QByteArray> items =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1, int(size - 1)).split('\0');
    for (const QByteArray &item : items) {
        TSyncReceivedMessage message;
        message.unSerialize(item);
        message.prepare();
        f.context.processor(record, message);
        for (TMyMessage *sent : record.tryTakeOutput()) {
            // Credentials go only to a server whose certificate check passed.
            if (sent->fCode == SyncProtocol::SignIn)
                check(record.fSecureChecked && !(flags & 4));
            delete sent;
        }
    }

    QSet<TConnection *> connections;
    for (TConnection *c : f.manager.connections()) {
        check(!connections.contains(c));
        connections.insert(c);
    }
    QSet<TGroup *> groups;
    for (TGroup *g : f.manager.groups()) {
        check(!groups.contains(g));
        groups.insert(g);
    }
    for (TMyABEntity *book : record.fABList.fAddressBooks)
        check(SyncProtocol::isSafeBookId(book->fId));
    return 0;
}
