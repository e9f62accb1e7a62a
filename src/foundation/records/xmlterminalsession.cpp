/*
 * Two records: one terminal session, mapped to and from five named child fields, and a list record
 * that holds heap-allocated session records and maps them through the base's saveList and loadList
 * under the name "sessions". The list owns its items. clearTerminalSessionList deletes them and is
 * called by both the destructor and each load, so a load replaces the list rather than adding to
 * it.
 */
#include "foundation/records/xmlterminalsession.h"

#include <QMutexLocker>

TXmlTerminalSession::TXmlTerminalSession() {
    XmlRootName = QStringLiteral("terminal_session");
}

TXmlTerminalSession::~TXmlTerminalSession() = default;

void TXmlTerminalSession::serializeToNode(QDomElement &element) {
    writeInt64NodeValue(element, QStringLiteral("session_id"), fSessionId);
    writeInt32NodeValue(element, QStringLiteral("protocol_type"), fProtocolType);
    writeStringNodeValue(element, QStringLiteral("win_station_name"), fWinStationName);
    writeStringNodeValue(element, QStringLiteral("user_name"), fUserName);
    writeBoolNodeValue(element, QStringLiteral("is_current_session_active"), fIsCurrentSessionActive);
}

void TXmlTerminalSession::unSerializeFromNode(QDomElement &element) {
    fSessionId = readInt64NodeValue(element, QStringLiteral("session_id"), 0);
    fProtocolType = readInt32NodeValue(element, QStringLiteral("protocol_type"), 0);
    fWinStationName = readStringNodeValue(element, QStringLiteral("win_station_name"), QString());
    fUserName = readStringNodeValue(element, QStringLiteral("user_name"), QString());
    fIsCurrentSessionActive = readBoolNodeValue(element, QStringLiteral("is_current_session_active"), false);
}

TXmlTerminalSessionList::TXmlTerminalSessionList() {
    XmlRootName = QStringLiteral("terminal_session_list");
}

TXmlTerminalSessionList::~TXmlTerminalSessionList() {
    // Deletes every item, so a pointer taken from fItems must not be used after the list is
    // destroyed.
    clearTerminalSessionList();
}

void TXmlTerminalSessionList::serializeToNode(QDomElement &element) {
    saveList<TXmlTerminalSession>(QStringLiteral("sessions"), fItems, element);
}

void TXmlTerminalSessionList::unSerializeFromNode(QDomElement &element) {
    // Clearing first means that loading the same document twice leaves one copy of each session,
    // not two.
    clearTerminalSessionList();
    loadList<TXmlTerminalSession>(QStringLiteral("sessions"), fItems, element);
}

void TXmlTerminalSessionList::clearTerminalSessionList() {
    QMutexLocker lock(fMutex);
    // qDeleteAll frees the items but leaves the pointers in place; the clear that follows removes
    // them, so a later load or the destructor never deletes them again.
    qDeleteAll(fItems);
    fItems.clear();
}
