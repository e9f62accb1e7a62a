#pragma once

// The viewer's side of a test against the stand-in sync server: a configuration folder in a
// temporary directory, the connection manager (with the sync bridge as its sync side), the
// options (handing down what the store reads from them) and the live sync context
// installed as the globals for the fixture's lifetime, and a stand-in server on loopback with
// the user "operator" / "secret". The context's questions are answered by the members below
// instead of boxes, and every error it would show is recorded.

#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/abfragment.h"
#include "connections/records/addressbook.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"
#include "sync/dialogs/syncprompts.h"
#include "syncserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

struct TSyncFixture {
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts *options = nullptr;
    TSyncServerConnectContextOfViewer *context = nullptr;
    std::unique_ptr<TSyncBridge> bridge; // the manager's sync side
    TStandInSyncServer server;
    TSyncServerConnect *record = nullptr; // owned by the context

    // Answers and records.
    QStringList errors;
    int offers = 0;
    QList<int> offeredCounts; // the number of books each offer named
    bool offerAnswer = true;
    int listResult = TSyncPrompts::Add;
    QStringList listUnchecked; // ids the user unchecks in the new-books dialog
    QStringList listShown;     // ids the dialog was given, in order
    int certificateAnswer = QMessageBox::Cancel;
    int certificateQuestions = 0;
    TChangedCertificate lastCertificateQuestion; // what the last question was given
    int treeRefreshes = 0;

    // context: the live context to install instead of a plain one (a test's subclass); the
    // fixture owns it.
    explicit TSyncFixture(TSyncServerConnectContextOfViewer *ownContext = nullptr) {
        QStandardPaths::setTestModeEnabled(true);
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        TOptBase::fDefaultFileName = dir.filePath(QStringLiteral("config.xml"));
        GlobalViewer::ConnectionManager = &manager;
        TAddressBookList none;
        manager.setAddressBookList(none);
        manager.fillRoots();
        options = new TOpts;
        GlobalViewer::Opt = options;
        context = ownContext ? ownContext : new TSyncServerConnectContextOfViewer;
        GlobalViewer::ServerConnectContext = context;
        bridge = std::make_unique<TSyncBridge>(manager, *context);
        manager.setSyncBridge(bridge.get());
        options->handDown(manager, *context);
        context->fOfferDelayMs = 50;
        context->fHooks.showError = [this](const QString &text) { errors << text; };
        context->fHooks.offerNewBooks = [this](int aCount) {
            ++offers;
            offeredCounts << aCount;
            return offerAnswer;
        };
        context->fHooks.chooseBooks = [this](TMyABList &books, QStringList &chosen) {
            for (TMyABEntity *book : qAsConst(books.fAddressBooks)) {
                listShown << book->fId;
                if (!listUnchecked.contains(book->fId))
                    chosen << book->fId;
            }
            return listResult;
        };
        context->fHooks.askChangedCertificate = [this](const TChangedCertificate &change) {
            ++certificateQuestions;
            lastCertificateQuestion = change;
            return certificateAnswer;
        };
        context->fHooks.refreshTrees = [this]() { ++treeRefreshes; };

        server.addUser(QStringLiteral("operator"), QStringLiteral("secret"));
        record = new TSyncServerConnect;
        record->fCaption = QStringLiteral("stand-in");
        record->fHost = QStringLiteral("127.0.0.1");
        context->appendServer(record);
        context->fSelectedConnectId = record->fId;
        context->fLogonUserName = QStringLiteral("operator");
    }

    ~TSyncFixture() {
        options->takeBack(*context);
        bridge.reset();
        delete context; // ends and joins the connection threads first
        GlobalViewer::ServerConnectContext = nullptr;
        server.shutdown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GlobalViewer::Opt = nullptr;
        delete options;
        GlobalViewer::ConnectionManager = nullptr;
    }

    TSyncFixture(const TSyncFixture &) = delete;
    TSyncFixture &operator=(const TSyncFixture &) = delete;

    bool startServer() {
        if (!server.startServer())
            return false;
        record->fPort = server.serverPort();
        return true;
    }

    // Signs in with the password (the session password of later reconnects too).
    bool signIn(const QString &password = QStringLiteral("secret")) {
        context->fSessionPassword = password;
        return context->connectServer(record, context->fLogonUserName, password);
    }

    bool waitSignedIn(int ms = 20000) { return waitFor([this] { return record->fAuthorized; }, ms); }
    // Until the connection thread has ended and the dispatcher has handled its end.
    bool waitEnded(int ms = 20000) {
        return waitFor([this] { return !record->getConnected() && !record->fDisconnectNotice; }, ms);
    }

    static bool waitFor(const std::function<bool()> &condition, int ms) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Waits for the server's side while the viewer's event loop runs (the stand-in's own
    // waits block the calling thread, which here is the viewer's GUI thread).
    bool serverGot(int session, qint32 code, int count = 1, int ms = 20000) {
        return waitFor([&] { return server.waitForCode(session, code, count, 0); }, ms);
    }
    bool serverState(int session, const QString &state, int ms = 20000) {
        return waitFor([&] { return server.sessionState(session) == state; }, ms);
    }
    bool serverSessions(int count, int ms = 20000) {
        return waitFor([&] { return server.sessionCount() >= count; }, ms);
    }

    // The server's two books: "office" with folder "Servers" holding "Files" and "Print", and
    // "lab" with "Bench".
    void addOfficeAndLab() {
        server.addBook(QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("the office"));
        server.addGroup(QStringLiteral("office"), QStringLiteral("g-servers"), QStringLiteral("Servers"));
        server.addConnection(QStringLiteral("office"), QStringLiteral("c-files"), QStringLiteral("Files"),
                             QStringLiteral("g-servers"));
        server.addConnection(QStringLiteral("office"), QStringLiteral("c-print"), QStringLiteral("Print"),
                             QStringLiteral("g-servers"));
        server.addBook(QStringLiteral("lab"), QStringLiteral("Lab"));
        server.addConnection(QStringLiteral("lab"), QStringLiteral("c-bench"), QStringLiteral("Bench"));
    }

    // Starts the server with those books, signs in and adds both through the offer; true once
    // their contents have arrived.
    bool signInWithBooks() {
        addOfficeAndLab();
        if (!startServer() || !signIn() || !waitSignedIn())
            return false;
        return waitFor(
            [this] {
                return manager.getXmlConnectionById(QStringLiteral("c-bench"), QStringLiteral("lab")) &&
                       manager.getXmlConnectionById(QStringLiteral("c-files"), QStringLiteral("office"));
            },
            20000);
    }

    // What a drop of the connections carries: the fragment of a drag, read back from its bytes.
    void dragAndDrop(const QList<TConnection *> &connections, TAbFragment &drop) {
        TAbFragment drag;
        manager.fillFragment(connections, {}, drag, false);
        QByteArray bytes;
        QVERIFY(drag.serialize(bytes));
        drop.unSerialize(bytes);
    }

    // A synchronised book of the record's server in the manager's list.
    TAddressBook *addSyncBook(const QString &id, const QString &caption = QString()) {
        auto *book = new TAddressBook;
        book->fId = id;
        book->fCaption = caption.isEmpty() ? id : caption;
        book->fActive = true;
        book->fEnableOnlineSync = true;
        book->fServerConnectId = record->fId;
        book->fFileName = dir.filePath(QStringLiteral("address_books/ab_sync_%1.xml").arg(id));
        manager.addressBookList().fBooks.append(book);
        manager.fillRoots();
        return book;
    }
};
