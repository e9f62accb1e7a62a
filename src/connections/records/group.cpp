/*
 * Writes a folder's stored ids and texts to its XML element and reads them back, trades the
 * server-kept fields with a sync entity under the record lock, and turns the pointer an item model
 * keeps in a row, plain or inside a QVariant, back into a folder.
 */
#include "connections/records/group.h"

#include "foundation/records/myabentity.h"

#include <QMutexLocker>
#include <QUuid>

TGroup::TGroup() {
    XmlRootName = QStringLiteral("group");
    fRuntimeId = QUuid::createUuid().toString();
    fInternalId = fRuntimeId;
}

TGroup::~TGroup() = default;

// Only the stored ids, ab_id, caption, description and fragment_root are written; kind, read-only
// flag, flags and position stay out, and a read leaves them as the record had them.
void TGroup::serializeToNode(QDomElement &element) {
    element.setAttribute(QStringLiteral("id"), xmlSafeText(fInternalId));
    element.setAttribute(QStringLiteral("parent_group_id"), xmlSafeText(fParentGroupId));
    writeStringNodeValue(element, QStringLiteral("ab_id"), fAbId);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeStringNodeValue(element, QStringLiteral("description"), fDescription);
    writeBoolNodeValue(element, QStringLiteral("fragment_root"), fFragmentRoot);
}

void TGroup::unSerializeFromNode(QDomElement &element) {
    // A folder read from XML carries its stored ids as runtime ids until the store renews them.
    fInternalId = element.attribute(QStringLiteral("id"));
    fRuntimeId = fInternalId;
    fParentGroupId = element.attribute(QStringLiteral("parent_group_id"));
    fRuntimeParentId = fParentGroupId;
    fAbId = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fDescription = readStringNodeValue(element, QStringLiteral("description"), QString());
    fFragmentRoot = readBoolNodeValue(element, QStringLiteral("fragment_root"), false);
}

void TGroup::syncWithGroupEntity(TMyABGroupEntity &e) {
    QMutexLocker locker(fMutex);
    fCaption = e.fCaption;
    // The stored id follows the server while fRuntimeId stays, so running code that refers to this
    // folder keeps finding it.
    fInternalId = e.fId;
    fParentGroupId = e.fParentId;
    fAbId = e.fAbId;
    fReadOnly = e.fReadOnly;
    fFlags = e.fFlags;
}

void TGroup::assignToGroupEntity(TMyABGroupEntity &e) {
    QMutexLocker locker(fMutex);
    e.fCaption = fCaption;
    e.fId = fInternalId;
    e.fParentId = fParentGroupId;
    e.fAbId = fAbId;
    e.fReadOnly = fReadOnly;
    e.fFlags = fFlags;
}

TGroup *TGroup::toGroup(void *object) {
    if (!object)
        return nullptr;
    // The pointer must have been stored as a TMyXmlBase; the dynamic cast gives null for any other
    // record, such as a connection.
    return dynamic_cast<TGroup *>(static_cast<TMyXmlBase *>(object));
}

TGroup *TGroup::toGroup(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return nullptr;
    if (value.userType() == QMetaType::VoidStar)
        return toGroup(value.value<void *>());
    // A variant of another type is converted first; when no conversion to a pointer exists the
    // result is null.
    QVariant converted(value);
    if (!converted.convert(QMetaType::VoidStar))
        return nullptr;
    return toGroup(converted.value<void *>());
}
