#pragma once
// What the benchmarks of the address-book views and of sync share: the main window's two trees in
// a window of their own, a viewer's store with one synchronised book, and a sync server's content
// of a large book.
#include "app/options/opts.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "foundation/globalviewer.h"
#include "foundation/records/myabentity.h"
#include "foundation/widgets/qmytreeview.h"
#include "sync/client/syncbridge.h"
#include "sync/client/syncserverconnect.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QListView>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

namespace BenchTrees {

// The two trees side by side in a window, as the main window has them (its list view hidden),
// sorting enabled. The window is held apart so that a benchmark can time its end.
struct TTreesWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QMyTreeView *groupsTree = new QMyTreeView;
    QMyTreeView *itemsTree = new QMyTreeView;
    QListView *list = new QListView;

    explicit TTreesWindow(int aWidth = 1200, int aHeight = 800) {
        auto *layout = new QHBoxLayout(window.get());
        list->hide();
        layout->addWidget(groupsTree);
        layout->addWidget(itemsTree, 1);
        layout->addWidget(list);
        groupsTree->setSortingEnabled(true);
        itemsTree->setSortingEnabled(true);
        window->resize(aWidth, aHeight);
    }
};

// A store holding one synchronised book, the options and a sync context (a
// TSyncServerConnectContextOfViewer or one derived from it) with a signed-in record, installed
// as the globals; the sync hooks cleared.
template <class TContext> struct TSyncStore {
    QTemporaryDir dir;
    TConnectionManager manager;
    TOpts options{dir.filePath(QStringLiteral("config.xml"))};
    TContext context;
    TSyncBridge bridge{manager, context}; // the store's sync side
    TSyncServerConnect *record = new TSyncServerConnect;

    explicit TSyncStore(const QString &aBookId) {
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        GlobalViewer::ConnectionManager = &manager;
        GlobalViewer::Opt = &options;
        GlobalViewer::ServerConnectContext = &context;
        manager.setSyncBridge(&bridge);
        context.fHooks = TSyncViewerHooks();
        options.handDown(manager, context);
        record->fSecureChecked = record->fAuthorized = true;
        context.appendServer(record);
        TAddressBookList books;
        auto *book = new TAddressBook;
        book->fId = aBookId;
        book->fCaption = QStringLiteral("Branch offices");
        book->fActive = book->fEnableOnlineSync = true;
        book->fServerConnectId = record->fId;
        books.fBooks.append(book);
        manager.setAddressBookList(books);
        manager.fillRoots();
    }
    ~TSyncStore() {
        options.takeBack(context);
        GlobalViewer::ServerConnectContext = nullptr;
        GlobalViewer::Opt = nullptr;
        GlobalViewer::ConnectionManager = nullptr;
    }
};

// The book list a server sends with a book's content: folders "g<n>", the first ten at the book's
// top and the others below them, aPerFolder connections "c<folder>-<n>" in each.
inline QByteArray contentBytes(const QString &aBookId, int aFolders, int aPerFolder = 10) {
    TMyABList list;
    list.fSerializeOptions.fSerializeContent = true;
    auto *book = new TMyABEntity;
    book->fId = aBookId;
    book->fCaption = QStringLiteral("Branch offices");
    for (int f = 0; f < aFolders; ++f) {
        auto *g = new TMyABGroupEntity;
        g->fId = QStringLiteral("g%1").arg(f);
        g->fParentId = f >= 10 ? QStringLiteral("g%1").arg(f % 10) : QString();
        g->fCaption = QStringLiteral("Site %1").arg(f);
        book->fGroups.append(g);
        for (int i = 0; i < aPerFolder; ++i) {
            auto *c = new TMyABConnectionEntity;
            c->fId = QStringLiteral("c%1-%2").arg(f).arg(i);
            c->fParentId = g->fId;
            c->fCaption = QStringLiteral("Workstation %1-%2").arg(f).arg(i);
            c->fPeerHost = QStringLiteral("ws%1-%2.branch.example").arg(f).arg(i);
            c->fPort = 5650;
            c->fPeerId = QString::number(100000000 + f * aPerFolder + i);
            c->fUseOrvendelId = (i % 2) == 0;
            c->fComment = QStringLiteral("Rack %1, seat %2").arg(f % 40).arg(i);
            book->fConnections.append(c);
        }
    }
    list.fAddressBooks.append(book);
    QByteArray bytes;
    list.serialize(bytes);
    return bytes;
}

} // namespace BenchTrees
