#pragma once

#include "connections/records/addressbook.h"
#include "foundation/records/optbase.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QByteArray>
#include <QString>

#include <functional>

class TConnectionManager;

// The viewer's options ("options", kept as "config.xml" in the configuration folder): the
// books the user added, the main window's layout, the default connection, the last folder,
// the checked mode, the declined server books and the saved sync sign-in context.
// Loading and saving are TOptBase's. Every reader and writer holds fMutex.
class TOpts : public TOptBase {
public:
    static const QString OptionsFileName; // "config.xml"

    // An empty file name means TOptBase::fDefaultFileName.
    explicit TOpts(const QString &fileName = QString());
    ~TOpts() override;

    // In this order: "address_book_list", "state_main_window", "geometry_main_window",
    // "state_items_header", "default_connection", "last_xml_group_id",
    // "last_address_book_id", "checked_mode", "skipped_ab_list", "server_connect_context".
    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // What the parts below the options read from and write to this record, each under its
    // lock: new connections' defaults ("default_connection", for
    // TConnection::setDefaultConnectionSource), the list of declined server books
    // ("skipped_ab_list", for TConnectionManager::setSkipListAccess), and the store's book
    // list taken in and written at once after the sync context made a server book local
    // (TSyncViewerHooks::saveBookList). Each must not outlive the record.
    std::function<QByteArray()> defaultConnectionSource();
    std::function<void(const std::function<bool(QString &)> &)> skipListAccess();
    std::function<void()> bookListSaver(TConnectionManager &manager);
    // Hands all three down (start-up); takeBack withdraws them, before the record goes.
    // GUI thread.
    void handDown(TConnectionManager &manager, TSyncServerConnectContextOfViewer &context);
    void takeBack(TSyncServerConnectContextOfViewer &context);

    TAddressBookList fAddressBookList;
    QByteArray fStateMainWindow;
    QByteArray fGeometryMainWindow;
    QByteArray fStateItemsHeader;
    QByteArray fDefaultConnection;
    QString fLastXmlGroupId;
    QString fLastAddressBookId;
    qint32 fCheckedMode = 0;
    QString fSkippedAbList;
    TSyncServerConnectContextOfViewer fServerConnectContext;
};

namespace GlobalViewer {
// The program's options, owned by the application object; set while it lives.
extern TOpts *Opt;
} // namespace GlobalViewer
