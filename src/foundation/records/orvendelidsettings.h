#pragma once

#include "foundation/globalconst.h"
#include "foundation/records/myxmlbase.h"

// The ID relay settings of one connection. Never stored on its own: a connection copies its relay
// fields into one and back, and the settings dialogs edit a copy made with assign().
class TOrvendelIdSettings : public TMyXmlBase {
public:
    static constexpr qint32 DefaultOrvIdPort = GlobalConst::OrvendelIdPort;

    TOrvendelIdSettings();
    ~TOrvendelIdSettings() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fOrvendelId;                  // "orvendel_id": the host's ID at the relay service
    bool fUseOrvConnection = false;       // "use_orv_connection"
    QString fOrvServer;                   // "orv_server": host of a custom relay server
    bool fUseCustomOrvServer = false;     // "use_custom_orv_server"
    qint32 fOrvIdPort = DefaultOrvIdPort; // "orv_id_port"
    bool fUseOrvIdIpv6 = false;           // "use_orv_id_ipv6"
    bool fOrvIdUsePin = false;            // "orv_id_use_pin"
    QString fOrvIdPin;                    // "orv_id_pin": as typed; never logged
};
