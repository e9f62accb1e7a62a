#pragma once

#include <QByteArray>
#include <QList>

#include "foundation/records/myxmlbase.h"

class TMyABEntity;
class TXmlRecordStream;

// Whether a book is written with its content. Books and lists hand theirs to their children
// before writing.
struct TMySerializeOptions {
    bool fSerializeAll = false; // set by the sender of entity edits together with the other; read by nothing
    bool fSerializeContent = false; // the content flag: books write their connection and folder lists
};

// A connection as the sync server knows it.
class TMyABConnectionEntity : public TMyXmlBaseWithId {
public:
    TMyABConnectionEntity();
    ~TMyABConnectionEntity() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fAbId;                       // "ab_id"
    TMyABEntity *fAddressBook = nullptr; // the book it was read in; not owned, not stored
    QString fParentId;                   // attribute "parent_id"
    QString fCaption;                    // "caption"
    bool fReadOnly = false;              // "read_only"
    bool fSyncDisabled = false;          // "sync_disabled"
    TMySerializeOptions fSerializeOptions;
    QString fComment;                 // "comment"
    qint32 fSortOrder = 0;            // "sort_order"
    QString fPeerHost;                // "peer_host"
    qint32 fPort = 0;                 // "port"
    bool fUseIpV6 = false;            // "use_ip_v6"
    bool fUseCascadeConnect = false;  // "use_cascade_connect"
    QString fCascadeHost;             // "cascade_host"
    bool fAllowCallback = false;      // "allow_callback"
    bool fUseOrvendelId = false;      // "use_orvendel_id"
    QString fPeerId;                  // "peer_id"
    bool fUseCustomServer = false;    // "use_custom_server"
    QString fCustomServerAddress;     // "custom_server_address"
    qint32 fCustomServerPort = 0;     // "custom_server_port"
    bool fUseOrvIdIpV6 = false;       // "use_orv_id_ip_v6"
    bool fOrvIdUsePin = false;        // "orv_id_use_pin"
    QString fOrvIdPin;                // "orv_id_pin"
    QString fProxySettings;           // "proxy_settings"
    bool fAutoLogon = false;          // "auto_logon"
    bool fSavePassword = false;       // "save_password"
    QString fPassword;                // "enc_pwd": base64 of UTF-16LE; never logged
    bool fNeedMyUserName = false;     // "need_my_user_name"
    QString fMyUserName;              // "my_user_name"
    QString fMyUserPassword;          // "my_user_password": base64 of UTF-16LE; never logged
    bool fMyUserSavePassword = false; // "my_user_save_password"
};

// A folder as the sync server knows it.
class TMyABGroupEntity : public TMyXmlBaseWithId {
public:
    TMyABGroupEntity();
    ~TMyABGroupEntity() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fAbId;                       // "ab_id"
    TMyABEntity *fAddressBook = nullptr; // the book it was read in; not owned, not stored
    QString fParentId;                   // attribute "parent_id"
    QString fCaption;                    // "caption"
    bool fReadOnly = false;              // "read_only"
    quint32 fFlags = 0;                  // "flags"
    TMySerializeOptions fSerializeOptions;
};

// One address book on a sync server, optionally with its connections and folders. Owns them.
class TMyABEntity : public TMyXmlBaseWithId {
public:
    TMyABEntity();
    ~TMyABEntity() override;

    // Writes the lists only when fSerializeOptions carries the content flag, after handing the
    // options to every child.
    void serializeToNode(QDomElement &element) override;
    // Replaces the children with the document's lists (whatever the content flag) and gives every
    // child this book's id as "ab_id" and this book as its book.
    void unSerializeFromNode(QDomElement &element) override;

    // The same read as unSerializeFromNode, from a stream that has just entered the book's
    // element (TXmlRecordStream::enterChild), which it leaves at the element's end. Where the
    // stream gives up (declined()), the book holds what was read so far.
    void readStream(TXmlRecordStream &stream);

    // Under fMutex: delete every connection (folder) entity and empty the list.
    void clearConnections();
    void clearGroups();

    QString fCaption;                            // "caption"
    QString fDescription;                        // "description"
    bool fReadOnly = false;                      // "read_only"
    quint32 fFlags = 0;                          // "flags"
    QList<TMyABConnectionEntity *> fConnections; // list "kvz_ab_connections"
    QList<TMyABGroupEntity *> fGroups;           // list "kvz_ab_groups"
    TMySerializeOptions fSerializeOptions;
    // Not stored: the element last read held both lists. A book without them carries no
    // content (a list reply), which is not the same as an empty book.
    bool fHasContent = false;

private:
    // The book's own fields ("id", "caption", "description", "read_only", "flags").
    void readFields(QDomElement &element);
    // Takes the lists read (deleting what the book held), and makes them this book's children.
    void takeContent(QList<TMyABConnectionEntity *> &connections, QList<TMyABGroupEntity *> &groups,
                     bool hasContent);
};

// The books a sync server offers. Owns them.
class TMyABList : public TMyXmlBaseWithId {
public:
    TMyABList();
    ~TMyABList() override;

    // The base's copy, written and read as a stream (a server may offer thousands of books):
    // no tree of the document is built where the stream can mirror it.
    void assign(TMyXmlBase &other) override;
    // Hands fSerializeOptions to every book before writing.
    void serializeToNode(QDomElement &element) override;
    // Replaces the books with the document's.
    void unSerializeFromNode(QDomElement &element) override;
    // tryUnSerialize, read as a stream where it can be: no tree of the whole document is
    // built, so a large content costs time and memory in proportion to its size. Where the
    // stream gives up (TXmlRecordStream), or the root is not this record's, the document is
    // read through the DOM instead. The list and the result are tryUnSerialize's either way.
    bool tryUnSerializeStreamed(const QByteArray &in);

    // Under fMutex: delete every book and empty the list.
    void clearAddressBookList();
    // Null for an id that is blank after trimming; otherwise, under fMutex, the last book whose id
    // equals the (untrimmed) id ignoring case, or null. The book stays owned by the list.
    TMyABEntity *getAddressBookById(const QString &id);

    QList<TMyABEntity *> fAddressBooks; // list "ab_entities"
    TMySerializeOptions fSerializeOptions;
};

// Parameters of a move between books or folders of one sync server.
class TMyABOperationInfo : public TMyXmlBase {
public:
    TMyABOperationInfo();
    ~TMyABOperationInfo() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fSourceAddressBookId; // "source_address_book_id"
    QString fDestAddressBookId;   // "dest_address_book_id"
    QString fSourceGroupId;       // "source_group_id"
    QString fDestGroupId;         // "dest_group_id"
    QByteArray fData1;            // "data_1": stored ids of the moved connections, UTF-16 text list
    QByteArray fData2;            // "data_2": stored ids of the moved folders, UTF-16 text list
};
