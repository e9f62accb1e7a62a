#pragma once

#include "foundation/records/myxmlbase.h"

// What a host reports about itself on the command channel.
class TSystemInformation : public TMyXmlBase {
public:
    TSystemInformation();
    ~TSystemInformation() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fCurrentUserName; // "current_user_name": the user signed in at the host
};
