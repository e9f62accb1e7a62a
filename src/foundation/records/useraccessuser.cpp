/*
 * Writes and reads nothing, so only the "kvz_user_access_user" root element goes on the wire.
 */
#include "foundation/records/useraccessuser.h"

TUserAccessUser::TUserAccessUser() {
    XmlRootName = QStringLiteral("kvz_user_access_user");
}

TUserAccessUser::~TUserAccessUser() = default;

void TUserAccessUser::serializeToNode(QDomElement &) {}

void TUserAccessUser::unSerializeFromNode(QDomElement &) {}
