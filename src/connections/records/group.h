#pragma once

#include "foundation/records/myxmlbase.h"

#include <QString>
#include <QVariant>

class TMyABGroupEntity;

// A folder of an address-book tree; the same class stands for a book root (kind 3) and for the
// single "up" row of the views (kind 8). Only kind 0 is ever written to a book file.
//
// A folder read from XML carries its stored ids as runtime ids; the connection manager renews
// the runtime ids after a load. Fields are used on the GUI thread without the lock, except the
// entity exchanges, which hold the record lock.
class TGroup : public TMyXmlBase {
public:
    enum Kind : qint32 { KindNormal = 0, KindRoot = 3, KindUp = 8 };

    // Kind 0, a fresh runtime id and a stored id equal to it.
    TGroup();
    ~TGroup() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // Exchange with the sync server's folder form; runtime ids, "description" and
    // "fragment_root" are not touched.
    void syncWithGroupEntity(TMyABGroupEntity &entity);
    void assignToGroupEntity(TMyABGroupEntity &entity);

    // The object pointer an item model keeps in its rows, as a folder, or null.
    static TGroup *toGroup(void *object);
    static TGroup *toGroup(const QVariant &value);

    QString fRuntimeId;       // never stored
    QString fRuntimeParentId; // runtime id of the parent folder, or the book id at the top
    QString fInternalId;      // attribute "id"
    QString fParentGroupId;   // attribute "parent_group_id"; empty at the top of a book
    QString fAbId;            // "ab_id"
    QString fCaption;         // "caption"
    QString fDescription;     // "description"
    qint32 fKind = KindNormal;
    bool fReadOnly = false;     // from the sync server's folder entity
    bool fFragmentRoot = false; // "fragment_root"
    quint32 fFlags = 0;         // the sync server's "flags", kept only to be given back
    qint32 fPosition = 0;       // book roots: 1-based position of the book in the manager's list
};
