#pragma once

#include "connections/manager/connectionmanager.h"

class TAddressBook;
class TSyncServerConnectContext;

// The store's sync side (TConnectionManagerSync): whether a synchronised book can be changed
// now, the messages that tell its server about local additions, edits, deletions and moves
// (530 to 560), and the content requests. Start-up hands it to the store. GUI thread; lock
// order: the store's lock, then the sync context's.
class TSyncBridge : public TConnectionManagerSync {
public:
    // manager: the store whose books are synchronised; context: the live sync context with
    // their servers. Both must outlive the bridge.
    TSyncBridge(TConnectionManager &manager, TSyncServerConnectContext &context);
    // Unsets itself from the store when it is the store's sync side.
    ~TSyncBridge() override;
    TSyncBridge(const TSyncBridge &) = delete;
    TSyncBridge &operator=(const TSyncBridge &) = delete;

    // Active, synchronised, online, listed by its server, whose sign-in then decides (and
    // becomes the book's fOnline). False for an id the store does not know.
    bool isBookConnected(const QString &aBookId) override;
    bool isBookRecordConnected(TAddressBook &aBook) override;
    // Queues a copy of the message to the book's server; false when the book is not connected.
    bool syncSendMessage(const QString &aBookId, TMyMessage &aMessage) override;
    // 530 with the items (false when both lists are empty).
    bool postAddEditEntities(const QString &aBookId, const QList<TConnection *> &aConnections,
                             const QList<TGroup *> &aGroups) override;
    // 540 and 550 for the lists that are not empty.
    bool postDeleteEntities(const QString &aBookId, const QStringList &aConnectionIds,
                            const QStringList &aGroupIds) override;
    // 560, between connected books of one server only.
    bool postMoveEntities(const QString &aSourceBookId, const QString &aTargetBookId,
                          const QString &aTargetGroupXmlId, const QStringList &aConnectionIds,
                          const QStringList &aGroupIds) override;
    // Whether both books are synchronised by the same server record.
    bool isSameSyncServer(const QString &aBookId, const QString &aOtherBookId) override;
    // Asks the servers (one, or all when empty) for the content of their active synced books.
    void updateSyncBooks(const QString &aServerId) override;
    void finishContentApplies() override;

private:
    TConnectionManager &fManager;
    TSyncServerConnectContext &fContext;
};
