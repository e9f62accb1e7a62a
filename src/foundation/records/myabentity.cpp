/*
 * Maps the sync server's address-book records to XML and back: connections and folders, the books
 * that own them, a list of books, and the parameters of a move. Each record writes its fields as
 * child elements through the base class helpers and reads them back with a default per field, so a
 * missing or malformed element leaves 0, false or empty text. Books own their connection and
 * folder entities and rebind each one to themselves on every read. The list owns its books and can
 * read a large document as a stream, or through the DOM when the stream gives up. Replacing or
 * clearing children takes the record's recursive mutex, which lets the clear helpers run inside an
 * already locked replacement.
 */
#include "foundation/records/myabentity.h"

#include <QMutexLocker>
#include <typeinfo>

#include "foundation/crypto/hashutils.h"
#include "foundation/records/xmlrecordstream.h"
#include "foundation/util/commonutils.h"

namespace {

// Element names of a book's two child lists and of the list's book list; the serializers spell the
// same names as literals, so a rename must change both places.
const QString ConnectionsTag = QStringLiteral("kvz_ab_connections");
const QString GroupsTag = QStringLiteral("kvz_ab_groups");
const QString BooksTag = QStringLiteral("ab_entities");

// Passwords go to the sync server as base64 of their UTF-16LE code units, not enciphered: the
// server needs them in the clear and only ever gets them inside its TLS channel.
QString encodePassword(const QString &password) {
    return THashUtils::DataToBase64(TCommonUtils::stringToUtf16ByteArray(password));
}

QString decodePassword(const QString &text) {
    return TCommonUtils::utf16ByteArrayToString(THashUtils::Base64ToData(text));
}
} // namespace

// ---- TMyABConnectionEntity ----

TMyABConnectionEntity::TMyABConnectionEntity() {
    // XmlRootName names this record's element wherever it is written as a whole record, for
    // example as one item of a book's list.
    XmlRootName = QStringLiteral("kvz_ab_connection");
}

TMyABConnectionEntity::~TMyABConnectionEntity() = default;

// Writes the inherited id attribute first, then parent_id as a second attribute, cleaned by
// xmlSafeText because attributes do not pass through writeStringNodeValue, which cleans its own
// text. Then each field follows as a child element, and only the two passwords go through
// encodePassword.
void TMyABConnectionEntity::serializeToNode(QDomElement &element) {
    TMyXmlBaseWithId::serializeToNode(element);
    element.setAttribute(QStringLiteral("parent_id"), xmlSafeText(fParentId));
    writeStringNodeValue(element, QStringLiteral("ab_id"), fAbId);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeBoolNodeValue(element, QStringLiteral("read_only"), fReadOnly);
    writeBoolNodeValue(element, QStringLiteral("sync_disabled"), fSyncDisabled);
    writeStringNodeValue(element, QStringLiteral("comment"), fComment);
    writeInt32NodeValue(element, QStringLiteral("sort_order"), fSortOrder);
    writeStringNodeValue(element, QStringLiteral("peer_host"), fPeerHost);
    writeInt32NodeValue(element, QStringLiteral("port"), fPort);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v6"), fUseIpV6);
    writeBoolNodeValue(element, QStringLiteral("use_cascade_connect"), fUseCascadeConnect);
    writeStringNodeValue(element, QStringLiteral("cascade_host"), fCascadeHost);
    writeBoolNodeValue(element, QStringLiteral("allow_callback"), fAllowCallback);
    writeBoolNodeValue(element, QStringLiteral("use_orvendel_id"), fUseOrvendelId);
    writeStringNodeValue(element, QStringLiteral("peer_id"), fPeerId);
    writeBoolNodeValue(element, QStringLiteral("use_custom_server"), fUseCustomServer);
    writeStringNodeValue(element, QStringLiteral("custom_server_address"), fCustomServerAddress);
    writeInt32NodeValue(element, QStringLiteral("custom_server_port"), fCustomServerPort);
    writeBoolNodeValue(element, QStringLiteral("use_orv_id_ip_v6"), fUseOrvIdIpV6);
    writeBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), fOrvIdUsePin);
    writeStringNodeValue(element, QStringLiteral("orv_id_pin"), fOrvIdPin);
    writeStringNodeValue(element, QStringLiteral("proxy_settings"), fProxySettings);
    writeBoolNodeValue(element, QStringLiteral("auto_logon"), fAutoLogon);
    writeBoolNodeValue(element, QStringLiteral("save_password"), fSavePassword);
    writeStringNodeValue(element, QStringLiteral("enc_pwd"), encodePassword(fPassword));
    writeBoolNodeValue(element, QStringLiteral("need_my_user_name"), fNeedMyUserName);
    writeStringNodeValue(element, QStringLiteral("my_user_name"), fMyUserName);
    writeStringNodeValue(element, QStringLiteral("my_user_password"), encodePassword(fMyUserPassword));
    writeBoolNodeValue(element, QStringLiteral("my_user_save_password"), fMyUserSavePassword);
}

// Each field falls back to its own default, so a document lacking some elements still loads: a
// missing "port", or one holding "abc", gives 0, and a "read_only" whose text is neither of
// GlobalConst's true or false spellings gives false. parent_id is empty when the attribute is
// absent.
void TMyABConnectionEntity::unSerializeFromNode(QDomElement &element) {
    TMyXmlBaseWithId::unSerializeFromNode(element);
    fParentId = element.attribute(QStringLiteral("parent_id"));
    fAbId = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fReadOnly = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    fSyncDisabled = readBoolNodeValue(element, QStringLiteral("sync_disabled"), false);
    fComment = readStringNodeValue(element, QStringLiteral("comment"), QString());
    fSortOrder = readInt32NodeValue(element, QStringLiteral("sort_order"), 0);
    fPeerHost = readStringNodeValue(element, QStringLiteral("peer_host"), QString());
    fPort = readInt32NodeValue(element, QStringLiteral("port"), 0);
    fUseIpV6 = readBoolNodeValue(element, QStringLiteral("use_ip_v6"), false);
    fUseCascadeConnect = readBoolNodeValue(element, QStringLiteral("use_cascade_connect"), false);
    fCascadeHost = readStringNodeValue(element, QStringLiteral("cascade_host"), QString());
    fAllowCallback = readBoolNodeValue(element, QStringLiteral("allow_callback"), false);
    fUseOrvendelId = readBoolNodeValue(element, QStringLiteral("use_orvendel_id"), false);
    fPeerId = readStringNodeValue(element, QStringLiteral("peer_id"), QString());
    fUseCustomServer = readBoolNodeValue(element, QStringLiteral("use_custom_server"), false);
    fCustomServerAddress = readStringNodeValue(element, QStringLiteral("custom_server_address"), QString());
    fCustomServerPort = readInt32NodeValue(element, QStringLiteral("custom_server_port"), 0);
    fUseOrvIdIpV6 = readBoolNodeValue(element, QStringLiteral("use_orv_id_ip_v6"), false);
    fOrvIdUsePin = readBoolNodeValue(element, QStringLiteral("orv_id_use_pin"), false);
    fOrvIdPin = readStringNodeValue(element, QStringLiteral("orv_id_pin"), QString());
    fProxySettings = readStringNodeValue(element, QStringLiteral("proxy_settings"), QString());
    fAutoLogon = readBoolNodeValue(element, QStringLiteral("auto_logon"), false);
    fSavePassword = readBoolNodeValue(element, QStringLiteral("save_password"), false);
    fPassword = decodePassword(readStringNodeValue(element, QStringLiteral("enc_pwd"), QString()));
    fNeedMyUserName = readBoolNodeValue(element, QStringLiteral("need_my_user_name"), false);
    fMyUserName = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    fMyUserPassword =
        decodePassword(readStringNodeValue(element, QStringLiteral("my_user_password"), QString()));
    fMyUserSavePassword = readBoolNodeValue(element, QStringLiteral("my_user_save_password"), false);
}

// ---- TMyABGroupEntity ----

TMyABGroupEntity::TMyABGroupEntity() {
    XmlRootName = QStringLiteral("kvz_ab_group");
}

TMyABGroupEntity::~TMyABGroupEntity() = default;

// Same layout as a connection's first fields: id and parent_id as attributes, then ab_id, caption,
// read_only and the unsigned flags.
void TMyABGroupEntity::serializeToNode(QDomElement &element) {
    TMyXmlBaseWithId::serializeToNode(element);
    element.setAttribute(QStringLiteral("parent_id"), xmlSafeText(fParentId));
    writeStringNodeValue(element, QStringLiteral("ab_id"), fAbId);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeBoolNodeValue(element, QStringLiteral("read_only"), fReadOnly);
    writeUInt32NodeValue(element, QStringLiteral("flags"), fFlags);
}

void TMyABGroupEntity::unSerializeFromNode(QDomElement &element) {
    TMyXmlBaseWithId::unSerializeFromNode(element);
    fParentId = element.attribute(QStringLiteral("parent_id"));
    fAbId = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fReadOnly = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    // A negative text such as "-1" is rejected by readUInt32NodeValue and gives 0, not a wrapped
    // 4294967295.
    fFlags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
}

// ---- TMyABEntity ----

TMyABEntity::TMyABEntity() {
    XmlRootName = QStringLiteral("ab_entity");
}

// The book owns its connection and folder entities, so destroying it deletes them; their
// fAddressBook back-pointers do not own the book.
TMyABEntity::~TMyABEntity() {
    clearConnections();
    clearGroups();
}

// Always writes the book's own fields; the lists follow only when the content flag is set, so
// without it the book goes out with caption, description and flags alone. The book's options are
// copied into every child before the lists are saved.
void TMyABEntity::serializeToNode(QDomElement &element) {
    TMyXmlBaseWithId::serializeToNode(element);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeStringNodeValue(element, QStringLiteral("description"), fDescription);
    writeBoolNodeValue(element, QStringLiteral("read_only"), fReadOnly);
    writeUInt32NodeValue(element, QStringLiteral("flags"), fFlags);
    if (!fSerializeOptions.fSerializeContent)
        return;
    for (TMyABConnectionEntity *connection : qAsConst(fConnections))
        connection->fSerializeOptions = fSerializeOptions;
    for (TMyABGroupEntity *group : qAsConst(fGroups))
        group->fSerializeOptions = fSerializeOptions;
    saveList<TMyABConnectionEntity>(QStringLiteral("kvz_ab_connections"), fConnections, element);
    saveList<TMyABGroupEntity>(QStringLiteral("kvz_ab_groups"), fGroups, element);
}

// Shared by the DOM read and the stream read: readStream hands it a scratch element built from the
// stream, so both paths parse the fields the same way, id attribute included.
void TMyABEntity::readFields(QDomElement &element) {
    TMyXmlBaseWithId::unSerializeFromNode(element);
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fDescription = readStringNodeValue(element, QStringLiteral("description"), QString());
    fReadOnly = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    fFlags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
}

// Order matters: the old children are deleted before the swap, so afterwards the caller's lists
// are empty and the new entities belong to this book alone. The mutex is recursive, so
// clearConnections and clearGroups can lock it again inside this lock.
void TMyABEntity::takeContent(QList<TMyABConnectionEntity *> &connections, QList<TMyABGroupEntity *> &groups,
                              bool hasContent) {
    QMutexLocker lock(fMutex);
    clearConnections();
    clearGroups();
    fConnections.swap(connections);
    fGroups.swap(groups);
    fHasContent = hasContent;
    // Children belong to the book they were read in, whatever "ab_id" the sender wrote.
    for (TMyABConnectionEntity *connection : qAsConst(fConnections)) {
        // fId is already the document's id here, because both callers run readFields before
        // takeContent.
        connection->fAbId = fId;
        connection->fAddressBook = this;
    }
    for (TMyABGroupEntity *group : qAsConst(fGroups)) {
        group->fAbId = fId;
        group->fAddressBook = this;
    }
}

void TMyABEntity::unSerializeFromNode(QDomElement &element) {
    readFields(element);
    // The lists are read whether or not this side asked for content.
    QList<TMyABConnectionEntity *> connections;
    QList<TMyABGroupEntity *> groups;
    loadList<TMyABConnectionEntity>(ConnectionsTag, connections, element);
    loadList<TMyABGroupEntity>(GroupsTag, groups, element);
    // Content counts only when both list elements exist: a book with "kvz_ab_connections" but no
    // "kvz_ab_groups" keeps the connections it read, yet fHasContent is false.
    takeContent(connections, groups,
                !element.firstChildElement(ConnectionsTag).isNull() &&
                    !element.firstChildElement(GroupsTag).isNull());
}

void TMyABEntity::readStream(TXmlRecordStream &stream) {
    // The book's few fields are gathered into an element of their own, in document order, and
    // read from it as from the DOM; the lists go item by item. As in the DOM read, the first
    // element of each name counts.
    QDomDocument scratch;
    // The scratch element takes the book's own root name and id attribute, so readFields sees the
    // same shape a DOM read would.
    QDomElement fields = scratch.createElement(XmlRootName);
    fields.setAttribute(QStringLiteral("id"), stream.attribute(QStringLiteral("id")));
    static const QStringList fieldNames{QStringLiteral("caption"), QStringLiteral("description"),
                                        QStringLiteral("read_only"), QStringLiteral("flags")};
    QList<TMyABConnectionEntity *> connections;
    QList<TMyABGroupEntity *> groups;
    // Once a list has been read its flag is set, so a repeated list element fails both list tests
    // and the field-name test and is skipped like any unknown child.
    bool connectionsRead = false;
    bool groupsRead = false;
    while (stream.nextChild()) {
        const QString name = stream.name();
        if (!connectionsRead && name == ConnectionsTag) {
            connectionsRead = true;
            stream.enterChild();
            loadList(stream, connections);
        } else if (!groupsRead && name == GroupsTag) {
            groupsRead = true;
            stream.enterChild();
            loadList(stream, groups);
        } else if (fieldNames.contains(name)) {
            // A null element ends the loop early; the fields and lists gathered up to that point
            // are still applied below.
            const QDomElement field = stream.readChild();
            if (field.isNull())
                break;
            fields.appendChild(scratch.importNode(field, true));
        }
    }
    readFields(fields);
    // Content needs both list elements, as in unSerializeFromNode; lists read before an early stop
    // are still taken.
    takeContent(connections, groups, connectionsRead && groupsRead);
}

// Locks even when called from takeContent or the destructor; the recursive mutex allows the nested
// lock.
void TMyABEntity::clearConnections() {
    QMutexLocker lock(fMutex);
    qDeleteAll(fConnections);
    fConnections.clear();
}

void TMyABEntity::clearGroups() {
    QMutexLocker lock(fMutex);
    qDeleteAll(fGroups);
    fGroups.clear();
}

// ---- TMyABList ----

TMyABList::TMyABList() {
    XmlRootName = QStringLiteral("ab_list");
}

TMyABList::~TMyABList() {
    clearAddressBookList();
}

// Copies by writing the other list to bytes and reading them back as a stream. Anything that is
// not a TMyABList of exactly this type, or is this very list, goes to the base assign, which makes
// no change in those cases.
void TMyABList::assign(TMyXmlBase &other) {
    auto *list = dynamic_cast<TMyABList *>(&other);
    if (!list || typeid(*this) != typeid(other) || list == this) {
        TMyXmlBase::assign(other);
        return;
    }
    // The other list's mutex is held only while it writes, not during the read into this list; a
    // null result, when the envelope does not parse, leaves this list untouched.
    const QByteArray bytes = writeDocument(list->XmlRootName, [list](QDomElement &root) {
        QMutexLocker locker(list->fMutex);
        list->serializeToNode(root);
    });
    if (!bytes.isNull())
        tryUnSerializeStreamed(bytes);
}

// Writes every book with no content check of its own: each book receives the list's options and
// decides from them whether to add its lists.
void TMyABList::serializeToNode(QDomElement &element) {
    TMyXmlBaseWithId::serializeToNode(element);
    for (TMyABEntity *book : qAsConst(fAddressBooks))
        book->fSerializeOptions = fSerializeOptions;
    saveList<TMyABEntity>(QStringLiteral("ab_entities"), fAddressBooks, element);
}

// The old books are deleted first, so afterwards the list holds only what loadList reads from this
// element.
void TMyABList::unSerializeFromNode(QDomElement &element) {
    TMyXmlBaseWithId::unSerializeFromNode(element);
    clearAddressBookList();
    loadList<TMyABEntity>(QStringLiteral("ab_entities"), fAddressBooks, element);
}

// The inner block holds the stream and the books read so far; it ends before the DOM fallback, so
// the stream is destroyed before tryUnSerialize parses the same bytes.
bool TMyABList::tryUnSerializeStreamed(const QByteArray &in) {
    {
        TXmlRecordStream stream(in);
        QList<TMyABEntity *> books;
        QString id;
        // The stream path runs only when the root element is read and is named like this record's
        // root, "ab_list"; any other root goes to the fallback.
        bool read = stream.readRoot() && stream.rootName() == XmlRootName;
        if (read) {
            id = stream.attribute(QStringLiteral("id"));
            bool booksRead = false;
            while (stream.nextChild()) {
                // Only the first "ab_entities" element is entered; other children of the root, and
                // later elements of that name, are passed over.
                if (booksRead || stream.name() != BooksTag)
                    continue;
                booksRead = true;
                stream.enterChild();
                // A temporary book supplies the element name each item must have; children with
                // any other name inside the list are skipped.
                const QString bookName = TMyABEntity().XmlRootName;
                while (stream.nextChild()) {
                    if (stream.name() != bookName)
                        continue;
                    auto *book = new TMyABEntity;
                    // The book joins the list before it is read, so a book whose read stopped
                    // midway is still deleted with the rest if the document is abandoned.
                    books.append(book);
                    stream.enterChild();
                    book->readStream(stream);
                }
            }
            // finish decides the outcome: if the stream gave up anywhere, the whole read falls
            // back to the DOM and the books built so far are discarded.
            read = stream.finish();
        }
        if (read) {
            // The new id and books replace the old in one locked step: the old books are deleted
            // and the list takes ownership of the new ones.
            QMutexLocker lock(fMutex);
            fId = id;
            clearAddressBookList();
            fAddressBooks.swap(books);
            return true;
        }
        qDeleteAll(books);
        // A document the stream read to its end as the DOM would, but whose root is another
        // record's, is read through the DOM too: that read fills what it can from it.
    }
    return tryUnSerialize(in);
}

void TMyABList::clearAddressBookList() {
    QMutexLocker lock(fMutex);
    qDeleteAll(fAddressBooks);
    fAddressBooks.clear();
}

// With books "abc" and "ABC", a lookup for "Abc" matches both and returns "ABC", the later one,
// because the loop runs to the end. A padded " abc" passes the blank test but matches neither.
TMyABEntity *TMyABList::getAddressBookById(const QString &id) {
    if (id.trimmed().isEmpty())
        return nullptr;
    const QString wanted = id.toLower();
    QMutexLocker lock(fMutex);
    TMyABEntity *found = nullptr;
    for (TMyABEntity *book : qAsConst(fAddressBooks)) {
        if (book->fId.toLower() == wanted)
            found = book;
    }
    return found;
}

// ---- TMyABOperationInfo ----

TMyABOperationInfo::TMyABOperationInfo() {
    XmlRootName = QStringLiteral("kvz_ab_operation_info");
}

TMyABOperationInfo::~TMyABOperationInfo() = default;

// Unlike the other records here, this one writes no id attribute: it derives from TMyXmlBase, not
// TMyXmlBaseWithId, and writes only its six elements, the two byte fields as base64 text.
void TMyABOperationInfo::serializeToNode(QDomElement &element) {
    writeStringNodeValue(element, QStringLiteral("source_address_book_id"), fSourceAddressBookId);
    writeStringNodeValue(element, QStringLiteral("dest_address_book_id"), fDestAddressBookId);
    writeStringNodeValue(element, QStringLiteral("source_group_id"), fSourceGroupId);
    writeStringNodeValue(element, QStringLiteral("dest_group_id"), fDestGroupId);
    writeDataNodeValue(element, QStringLiteral("data_1"), fData1);
    writeDataNodeValue(element, QStringLiteral("data_2"), fData2);
}

// A missing id element reads as empty text and a missing data element as empty bytes.
void TMyABOperationInfo::unSerializeFromNode(QDomElement &element) {
    fSourceAddressBookId = readStringNodeValue(element, QStringLiteral("source_address_book_id"), QString());
    fDestAddressBookId = readStringNodeValue(element, QStringLiteral("dest_address_book_id"), QString());
    fSourceGroupId = readStringNodeValue(element, QStringLiteral("source_group_id"), QString());
    fDestGroupId = readStringNodeValue(element, QStringLiteral("dest_group_id"), QString());
    fData1 = readDataNodeValue(element, QStringLiteral("data_1"));
    fData2 = readDataNodeValue(element, QStringLiteral("data_2"));
}
