#pragma once

#include "foundation/records/myxmlbase.h"

// Access record a sync server sends with a successful sign-in. It carries no fields: the element is
// written empty and nothing is read from it.
class TUserAccessUser : public TMyXmlBase {
public:
    TUserAccessUser();
    ~TUserAccessUser() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;
};
