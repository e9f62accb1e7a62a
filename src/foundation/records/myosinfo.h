#pragma once

#include "foundation/records/myxmlbase.h"

// Operating-system record embedded in every version record.
class TMyOSInfo : public TMyXmlBase {
public:
    // Value of "client_os" for the platform this program is built for.
    static constexpr qint32 ThisPlatformOs = 4;

    TMyOSInfo();
    ~TMyOSInfo() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // Fills "client_os" for the running platform.
    void getInfo();

    qint32 fClientOs = 0; // "client_os"
};
