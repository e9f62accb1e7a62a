#pragma once

#include <QList>

#include "foundation/records/myxmlbase.h"
#include "foundation/util/vclrect.h"

// One monitor of a host.
class TXmlMonitorInfo : public TMyXmlBase {
public:
    TXmlMonitorInfo();
    ~TXmlMonitorInfo() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    qint64 fMonitorHandle = 0; // "monitor_handle"
    QString fDeviceName;       // "device_name"
    TVclRect fRcMonitor;       // "rc_monitor_left/top/right/bottom", desktop coordinates
    TVclRect fRcWork;          // "rc_work_left/top/right/bottom"
    quint32 fFlags = 0;        // "flags": the host's monitor bits, passed on unread
};

// A host's monitors. Owns its items.
class TXmlMonitorInfoList : public TMyXmlBase {
public:
    TXmlMonitorInfoList();
    ~TXmlMonitorInfoList() override;

    void serializeToNode(QDomElement &element) override;
    // Replaces the whole list with the document's items, in document order.
    void unSerializeFromNode(QDomElement &element) override;

    // Under fMutex: deletes every item and empties the list.
    void clearMonitorInfoList();

    QList<TXmlMonitorInfo *> fItems; // list "monitors"
};
