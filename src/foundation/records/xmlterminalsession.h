#pragma once

#include <QList>

#include "foundation/records/myxmlbase.h"

// One terminal session on a host.
class TXmlTerminalSession : public TMyXmlBase {
public:
    TXmlTerminalSession();
    ~TXmlTerminalSession() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    qint64 fSessionId = 0;                // "session_id"
    qint32 fProtocolType = 0;             // "protocol_type": the host's numbering, passed on unread
    QString fWinStationName;              // "win_station_name"
    QString fUserName;                    // "user_name"
    bool fIsCurrentSessionActive = false; // "is_current_session_active"
};

// A host's terminal sessions. Owns its items.
class TXmlTerminalSessionList : public TMyXmlBase {
public:
    TXmlTerminalSessionList();
    ~TXmlTerminalSessionList() override;

    void serializeToNode(QDomElement &element) override;
    // Replaces the whole list with the document's items, in document order.
    void unSerializeFromNode(QDomElement &element) override;

    // Under fMutex: deletes every item and empties the list.
    void clearTerminalSessionList();

    QList<TXmlTerminalSession *> fItems; // list "sessions"
};
