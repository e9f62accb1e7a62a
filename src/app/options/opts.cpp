/*
 * Maps the options record to and from its XML element, and builds the closures through which
 * connection records, the connection store and the sync context read or change parts of the
 * record, each under fMutex. handDown installs those closures at start-up. Each closure captures
 * this, so takeBack must clear them before the record is destroyed.
 */
#include "app/options/opts.h"

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"

#include <QMutexLocker>

namespace GlobalViewer {
TOpts *Opt = nullptr;
} // namespace GlobalViewer

const QString TOpts::OptionsFileName = QStringLiteral("config.xml");

TOpts::TOpts(const QString &fileName) : TOptBase(fileName) {
    XmlRootName = QStringLiteral("options");
}

TOpts::~TOpts() = default;

void TOpts::serializeToNode(QDomElement &element) {
    fAddressBookList.serializeToParentNode(element);
    writeDataNodeValue(element, QStringLiteral("state_main_window"), fStateMainWindow);
    writeDataNodeValue(element, QStringLiteral("geometry_main_window"), fGeometryMainWindow);
    writeDataNodeValue(element, QStringLiteral("state_items_header"), fStateItemsHeader);
    writeDataNodeValue(element, QStringLiteral("default_connection"), fDefaultConnection);
    writeStringNodeValue(element, QStringLiteral("last_xml_group_id"), fLastXmlGroupId);
    writeStringNodeValue(element, QStringLiteral("last_address_book_id"), fLastAddressBookId);
    writeInt32NodeValue(element, QStringLiteral("checked_mode"), fCheckedMode);
    writeStringNodeValue(element, QStringLiteral("skipped_ab_list"), fSkippedAbList);
    fServerConnectContext.serializeToParentNode(element);
}

void TOpts::unSerializeFromNode(QDomElement &element) {
    // A missing child record keeps its defaults: start from them.
    fAddressBookList.resetDefault();
    fAddressBookList.unSerializeFromParentNode(element);
    fStateMainWindow = readDataNodeValue(element, QStringLiteral("state_main_window"));
    fGeometryMainWindow = readDataNodeValue(element, QStringLiteral("geometry_main_window"));
    fStateItemsHeader = readDataNodeValue(element, QStringLiteral("state_items_header"));
    fDefaultConnection = readDataNodeValue(element, QStringLiteral("default_connection"));
    fLastXmlGroupId = readStringNodeValue(element, QStringLiteral("last_xml_group_id"), QString());
    fLastAddressBookId = readStringNodeValue(element, QStringLiteral("last_address_book_id"), QString());
    fCheckedMode = readInt32NodeValue(element, QStringLiteral("checked_mode"), 0);
    fSkippedAbList = readStringNodeValue(element, QStringLiteral("skipped_ab_list"), QString());
    // The sync context is reset for the same reason as the book list: a file without it gets
    // defaults, not leftovers from an earlier load.
    fServerConnectContext.resetDefault();
    fServerConnectContext.unSerializeFromParentNode(element);
}

std::function<QByteArray()> TOpts::defaultConnectionSource() {
    return [this] {
        // The bytes are copied out while the lock is held, so a reader never sees a value that a
        // concurrent load or write is changing.
        QMutexLocker locker(fMutex);
        return fDefaultConnection;
    };
}

std::function<void(const std::function<bool(QString &)> &)> TOpts::skipListAccess() {
    return [this](const std::function<bool(QString &)> &edit) {
        QMutexLocker locker(fMutex);
        // The edit works on a copy. If it returns false, the stored list and the file stay as they
        // were; if it returns true, the edited text replaces the list and is saved.
        QString text = fSkippedAbList;
        if (!edit(text))
            return;
        fSkippedAbList = text;
        save(false);
    };
}

std::function<void()> TOpts::bookListSaver(TConnectionManager &manager) {
    TConnectionManager *store = &manager;
    return [this, store] {
        QMutexLocker locker(fMutex);
        // The store's current book list replaces fAddressBookList before the write, so the file
        // lists a server book that was just made local.
        store->getAddressBookList(fAddressBookList);
        save(true);
    };
}

void TOpts::handDown(TConnectionManager &manager, TSyncServerConnectContextOfViewer &context) {
    // Each hook is bound to this record; takeBack passes null for each so that no hook calls into
    // a destroyed record.
    TConnection::setDefaultConnectionSource(defaultConnectionSource());
    TConnectionManager::setSkipListAccess(skipListAccess());
    context.fHooks.saveBookList = bookListSaver(manager);
}

void TOpts::takeBack(TSyncServerConnectContextOfViewer &context) {
    TConnection::setDefaultConnectionSource(nullptr);
    TConnectionManager::setSkipListAccess(nullptr);
    context.fHooks.saveBookList = nullptr;
}
