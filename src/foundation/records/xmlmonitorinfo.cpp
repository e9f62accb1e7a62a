/*
 * Reads and writes one monitor's handle, device name, two rectangles and flags as named child
 * values, and a list of such monitors under "monitors". Each serializeToNode and
 * unSerializeFromNode pair must use the same names for the same fields, or a written record reads
 * back with wrong values. The list owns its item pointers. It deletes them whenever it is cleared,
 * before it reads and when it is destroyed.
 */
#include "foundation/records/xmlmonitorinfo.h"

#include <QMutexLocker>

TXmlMonitorInfo::TXmlMonitorInfo() {
    XmlRootName = QStringLiteral("monitor_info");
}

TXmlMonitorInfo::~TXmlMonitorInfo() = default;

void TXmlMonitorInfo::serializeToNode(QDomElement &element) {
    // Each rectangle is written as four separate int32 values, one per edge. unSerializeFromNode
    // rebuilds it from the same four names.
    writeInt64NodeValue(element, QStringLiteral("monitor_handle"), fMonitorHandle);
    writeStringNodeValue(element, QStringLiteral("device_name"), fDeviceName);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_left"), fRcMonitor.left);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_top"), fRcMonitor.top);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_right"), fRcMonitor.right);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_bottom"), fRcMonitor.bottom);
    writeInt32NodeValue(element, QStringLiteral("rc_work_left"), fRcWork.left);
    writeInt32NodeValue(element, QStringLiteral("rc_work_top"), fRcWork.top);
    writeInt32NodeValue(element, QStringLiteral("rc_work_right"), fRcWork.right);
    writeInt32NodeValue(element, QStringLiteral("rc_work_bottom"), fRcWork.bottom);
    writeUInt32NodeValue(element, QStringLiteral("flags"), fFlags);
}

void TXmlMonitorInfo::unSerializeFromNode(QDomElement &element) {
    fMonitorHandle = readInt64NodeValue(element, QStringLiteral("monitor_handle"), 0);
    fDeviceName = readStringNodeValue(element, QStringLiteral("device_name"), QString());
    fRcMonitor.left = readInt32NodeValue(element, QStringLiteral("rc_monitor_left"), 0);
    fRcMonitor.top = readInt32NodeValue(element, QStringLiteral("rc_monitor_top"), 0);
    fRcMonitor.right = readInt32NodeValue(element, QStringLiteral("rc_monitor_right"), 0);
    fRcMonitor.bottom = readInt32NodeValue(element, QStringLiteral("rc_monitor_bottom"), 0);
    fRcWork.left = readInt32NodeValue(element, QStringLiteral("rc_work_left"), 0);
    fRcWork.top = readInt32NodeValue(element, QStringLiteral("rc_work_top"), 0);
    fRcWork.right = readInt32NodeValue(element, QStringLiteral("rc_work_right"), 0);
    fRcWork.bottom = readInt32NodeValue(element, QStringLiteral("rc_work_bottom"), 0);
    fFlags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
}

TXmlMonitorInfoList::TXmlMonitorInfoList() {
    XmlRootName = QStringLiteral("monitor_info_list");
}

// Clearing here deletes every owned item, so the list leaves no monitor records behind.
TXmlMonitorInfoList::~TXmlMonitorInfoList() {
    clearMonitorInfoList();
}

void TXmlMonitorInfoList::serializeToNode(QDomElement &element) {
    saveList<TXmlMonitorInfo>(QStringLiteral("monitors"), fItems, element);
}

void TXmlMonitorInfoList::unSerializeFromNode(QDomElement &element) {
    // Clearing first deletes the items from any earlier read. Without it, loadList would add to
    // them and the old pointers would leak or mix with the new ones.
    clearMonitorInfoList();
    loadList<TXmlMonitorInfo>(QStringLiteral("monitors"), fItems, element);
}

void TXmlMonitorInfoList::clearMonitorInfoList() {
    // The lock covers both the deletion and the clear. Code that also takes fMutex therefore never
    // sees pointers that were deleted but are still in fItems.
    QMutexLocker lock(fMutex);
    qDeleteAll(fItems);
    fItems.clear();
}
