#pragma once

#include "foundation/records/myxmlbase.h"

#include <QList>
#include <QString>
#include <QStringList>

class TConnection;
class TGroup;

// A piece cut out of the address books: connections and folders, with the items the user picked
// marked by their "fragment_root" flag. What a drag carries and a drop, copy or move consumes.
//
// The items are either live objects of the connection manager (not owned) or objects that reading
// the fragment created; fOwnsItems decides whether clearing or destroying the fragment deletes them.
class TAbFragment : public TMyXmlBase {
public:
    TAbFragment();
    ~TAbFragment() override;

    // Deletes the items when fOwnsItems is set (each object once), then empties both lists.
    // Holds the record lock.
    void clearLists();

    void serializeToNode(QDomElement &element) override;
    // Clears the lists first, then creates one new item per element read.
    void unSerializeFromNode(QDomElement &element) override;

    bool isConsistent() const { return true; }

    // Gives each item the runtime id and runtime parent of the live item with the same stored id
    // and book id (exact comparisons; the last match in list order wins). Items without a match
    // keep the ids they had. Returns true.
    bool syncIdsWithLists(const QList<TConnection *> &connections, const QList<TGroup *> &groups);

    // Items whose "fragment_root" flag is set, in list order.
    QList<TConnection *> getRootConnections();
    QList<TGroup *> getRootGroups();
    // Stored ids of the root items, in list order, each once.
    QStringList getRootConnectionXmlIds();
    QStringList getRootGroupsXmlIds();

    QString fConnectionsListName; // "connections"
    QString fGroupsListName;      // "groups"
    QList<TConnection *> fConnections;
    QList<TGroup *> fGroups; // kind 0 only
    bool fOwnsItems = false;
};
