#pragma once

#include "connections/records/addressbook.h"
#include "foundation/records/optbase.h"
#include "sync/client/syncserverconnectcontextofviewer.h"

#include <QByteArray>
#include <QString>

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

    // The "default_connection" bytes of GlobalViewer::Opt under its lock; empty without
    // options. What start-up registers as the connections' default-connection source.
    static QByteArray defaultConnectionBytes();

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
// The program's options; created and loaded at start-up, never destroyed.
extern TOpts *Opt;
} // namespace GlobalViewer
