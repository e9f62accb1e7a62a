/*
 * Checks book ids sent by a server against a length bound and a small ASCII character set. It
 * builds a synced book's file path only from an id that passes the check.
 */
#include "sync/client/syncprotocol.h"

#include "connections/manager/connectionmanager.h"
#include "foundation/util/commonutils.h"

namespace SyncProtocol {

bool isSafeBookId(const QString &id) {
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        // Each UTF-16 code unit is compared, so every non-ASCII character is refused, and '.', '/'
        // and '\\' are outside the set, so an id can add neither a separator nor an extension to
        // the path.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '_' || u == '{' || u == '}';
        if (!plain)
            return false;
    }
    return true;
}

QString syncBookFileName(const QString &configPath, const QString &id) {
    if (!isSafeBookId(id))
        return QString();
    return TCommonUtils::includeTrailingPathDelimiter(configPath) + TConnectionManager::AddressBookSubfolder +
           QStringLiteral("/ab_sync_") + id + QStringLiteral(".xml");
}

} // namespace SyncProtocol
