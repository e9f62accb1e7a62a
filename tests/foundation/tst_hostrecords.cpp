// labels: unit
#include <QDomDocument>
#include <QtTest>

#include <memory>

#include "foundation/records/myosinfo.h"
#include "foundation/records/orvendelidsettings.h"
#include "foundation/records/systeminformation.h"
#include "foundation/records/useraccessuser.h"
#include "foundation/records/xmlmonitorinfo.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "foundation/records/xmlterminalsession.h"
#include "xmltesthelpers.h"

namespace {

// Allocates a monitor record with every field set; shift moves both rectangles sideways so two
// monitors differ. The raw pointer is handed to a unique_ptr or appended to a list's fItems.
TXmlMonitorInfo *monitor(qint64 handle, const QString &name, int shift) {
    auto *m = new TXmlMonitorInfo();
    m->fMonitorHandle = handle;
    m->fDeviceName = name;
    // Negative coordinates test signed round trips; for example shift 1920 gives left 0 and right
    // 1921.
    m->fRcMonitor = {-1920 + shift, -5, 1 + shift, 1080};
    m->fRcWork = {-1900 + shift, 0, shift, 1040};
    // Both the top bit and bit 0 are set, so this value is above the largest signed 32-bit int.
    m->fFlags = 0x80000001u;
    return m;
}

// Session record whose station name carries the id, so id 7 gives RDP-Tcp#7.
TXmlTerminalSession *session(qint64 id, const QString &user, bool active) {
    auto *s = new TXmlTerminalSession();
    s->fSessionId = id;
    s->fProtocolType = 2;
    s->fWinStationName = QStringLiteral("RDP-Tcp#%1").arg(id);
    s->fUserName = user;
    s->fIsCurrentSessionActive = active;
    return s;
}

// A record of the named kind with every field away from its default, or an empty record.
std::unique_ptr<TMyXmlBase> makeRecord(const QString &kind, bool filled) {
    // An unrecognised kind falls through to nullptr, which the test functions dereference, so
    // every data row must use one of these kind names.
    if (kind == "rsp_config_msg") {
        auto r = std::make_unique<TXmlRspConfigMsg>();
        if (filled) {
            r->fPixelFormat = 24;
            // A negative CPU usage, a session id at the qint64 minimum and a constant id of
            // 0x100000000 check sign and values wider than 32 bits in the text form.
            r->fCpuUsage = -3;
            r->fFps = 30;
            // All 32 flag bits set.
            r->fFlags = 0xFFFFFFFFu;
            r->fUseCaching = true;
            r->fNeedCursorImage = true;
            r->fTerminalSessionId = std::numeric_limits<qint64>::min();
            r->fConstTerminalSessionId = 0x100000000LL;
            r->fScreenWidth = 3840;
            r->fScreenHeight = 2160;
        }
        return r;
    }
    if (kind == "monitor_info") {
        // The device name holds backslashes and the XML-special characters <, & and >, which have
        // to be escaped on writing and restored on reading.
        std::unique_ptr<TXmlMonitorInfo> r(filled ? monitor(0x7FFF00001234LL, "\\\\.\\DISPLAY1 <&>", 0)
                                                  : new TXmlMonitorInfo());
        return r;
    }
    if (kind == "monitor_info_list") {
        auto r = std::make_unique<TXmlMonitorInfoList>();
        if (filled)
            r->fItems << monitor(1, "A", 0) << monitor(2, "B", 1920);
        return r;
    }
    if (kind == "terminal_session") {
        // A non-ASCII user name checks that the text encoding survives the round trip.
        std::unique_ptr<TXmlTerminalSession> r(filled ? session(7, QStringLiteral("Jürgen"), true)
                                                      : new TXmlTerminalSession());
        return r;
    }
    if (kind == "terminal_session_list") {
        auto r = std::make_unique<TXmlTerminalSessionList>();
        if (filled)
            r->fItems << session(1, "a", false) << session(2, "b", true) << session(3, "", false);
        return r;
    }
    if (kind == "kvz_system_information") {
        auto r = std::make_unique<TSystemInformation>();
        if (filled)
            r->fCurrentUserName = QStringLiteral("DOMAIN\\operator");
        return r;
    }
    if (kind == "my_os_info") {
        auto r = std::make_unique<TMyOSInfo>();
        if (filled)
            r->fClientOs = 9;
        return r;
    }
    // This record is never filled, so its row expects a root with no child elements.
    if (kind == "kvz_user_access_user")
        return std::make_unique<TUserAccessUser>();
    if (kind == "kvz_orvendel_id_settings") {
        auto r = std::make_unique<TOrvendelIdSettings>();
        if (filled) {
            r->fOrvendelId = QStringLiteral("123-456-789");
            r->fUseOrvConnection = true;
            r->fOrvServer = QStringLiteral("relay.example.org");
            r->fUseCustomOrvServer = true;
            // 443 differs from the default port 5655 that the parse and reset tests expect.
            r->fOrvIdPort = 443;
            r->fUseOrvIdIpv6 = true;
            r->fOrvIdUsePin = true;
            // Leading zeros mean the PIN has to stay text; a numeric round trip would turn it into
            // 42.
            r->fOrvIdPin = QStringLiteral("0042");
        }
        return r;
    }
    return nullptr;
}

} // namespace

class TestHostRecords : public QObject {
    Q_OBJECT
private slots:
    // Each row names a record's child elements in the exact order the writer must emit them.
    void writesFieldsInOrderAndReadsThemBack_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("children");
        QTest::newRow("rsp_config_msg") << "rsp_config_msg"
                                        << QStringList{"pixel_format",
                                                       "cpu_usage",
                                                       "fps",
                                                       "flags",
                                                       "use_caching",
                                                       "need_cursor_image",
                                                       "terminal_session_id",
                                                       "const_terminal_session_id",
                                                       "screen_width",
                                                       "screen_height"};
        QTest::newRow("monitor_info") << "monitor_info"
                                      << QStringList{"monitor_handle",
                                                     "device_name",
                                                     "rc_monitor_left",
                                                     "rc_monitor_top",
                                                     "rc_monitor_right",
                                                     "rc_monitor_bottom",
                                                     "rc_work_left",
                                                     "rc_work_top",
                                                     "rc_work_right",
                                                     "rc_work_bottom",
                                                     "flags"};
        // A list record writes one container child that holds the items.
        QTest::newRow("monitor_info_list") << "monitor_info_list" << QStringList{"monitors"};
        QTest::newRow("terminal_session") << "terminal_session"
                                          << QStringList{"session_id", "protocol_type", "win_station_name",
                                                         "user_name", "is_current_session_active"};
        QTest::newRow("terminal_session_list") << "terminal_session_list" << QStringList{"sessions"};
        QTest::newRow("kvz_system_information")
            << "kvz_system_information" << QStringList{"current_user_name"};
        QTest::newRow("my_os_info") << "my_os_info" << QStringList{"client_os"};
        QTest::newRow("kvz_user_access_user") << "kvz_user_access_user" << QStringList{};
        QTest::newRow("kvz_orvendel_id_settings")
            << "kvz_orvendel_id_settings"
            << QStringList{"orvendel_id", "use_orv_connection", "orv_server",     "use_custom_orv_server",
                           "orv_id_port", "use_orv_id_ipv6",    "orv_id_use_pin", "orv_id_pin"};
    }
    // For each kind, checks the root tag, its version attribute and the child order, then that
    // reading the bytes into an empty record and copying with assign both write identical bytes.
    void writesFieldsInOrderAndReadsThemBack() {
        QFETCH(QString, kind);
        QFETCH(QStringList, children);
        auto original = makeRecord(kind, true);
        const QByteArray written = bytesOf(*original);
        const QDomElement root = rootOf(written);
        QCOMPARE(root.tagName(), kind);
        // The root carries this same version attribute for every kind.
        QCOMPARE(root.attribute("version"), QStringLiteral("70250"));
        QCOMPARE(childNames(root), children);

        // Every field was set away from its default, so a reader that skips or misnames one
        // changes the bytes written back.
        auto copy = makeRecord(kind, false);
        QVERIFY(copy->unSerialize(written));
        QCOMPARE(bytesOf(*copy), written);

        auto assigned = makeRecord(kind, false);
        // Copied through the TMyXmlBase interface; a field that assign skips keeps its default and
        // changes the bytes, just as a skipped read would.
        assigned->assign(*original);
        QCOMPARE(bytesOf(*assigned), written);
    }

    // Items are direct children of the container element, one per entry in fItems.
    void writesListItemsUnderTheirContainer_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("count");
        QTest::newRow("monitors") << "monitor_info_list"
                                  << "monitors"
                                  << "monitor_info" << 2;
        QTest::newRow("sessions") << "terminal_session_list"
                                  << "sessions"
                                  << "terminal_session" << 3;
    }
    void writesListItemsUnderTheirContainer() {
        QFETCH(QString, kind);
        QFETCH(QString, container);
        QFETCH(QString, item);
        QFETCH(int, count);
        auto record = makeRecord(kind, true);
        const QDomElement list = rootOf(bytesOf(*record)).firstChildElement(container);
        // A list of count copies of the item tag, for example 2 gives monitor_info twice.
        QCOMPARE(childNames(list), QStringList(QVector<QString>(count, item).toList()));
        // Nested items have no version attribute, unlike the root.
        QVERIFY(!list.firstChildElement(item).hasAttribute("version"));
    }

    // Reading a list drops its old items and builds new ones in document order; elements with
    // another tag inside the container are skipped, and a field missing from an item keeps its
    // default.
    void monitorListReadReplacesItemsInDocumentOrder() {
        TXmlMonitorInfoList list;
        list.fItems << monitor(99, "old", 0);
        const QByteArray first = "<monitor_info_list><monitors>"
                                 "<monitor_info><monitor_handle>3</monitor_handle></monitor_info>"
                                 "<other><monitor_handle>100</monitor_handle></other>"
                                 "<monitor_info><monitor_handle>1</monitor_handle></monitor_info>"
                                 "<monitor_info><monitor_handle>2</monitor_handle>"
                                 "<rc_work_right>-7</rc_work_right></monitor_info>"
                                 "</monitors></monitor_info_list>";
        QVERIFY(list.unSerialize(first));
        QCOMPARE(list.fItems.size(), 3);
        QCOMPARE(list.fItems[0]->fMonitorHandle, 3);
        QCOMPARE(list.fItems[1]->fMonitorHandle, 1);
        QCOMPARE(list.fItems[2]->fMonitorHandle, 2);
        // A negative value reads back with its sign.
        QCOMPARE(list.fItems[2]->fRcWork.right, -7);

        QVERIFY(list.unSerialize(
            "<monitor_info_list><monitors><monitor_info>"
            "<device_name>second</device_name></monitor_info></monitors></monitor_info_list>"));
        QCOMPARE(list.fItems.size(), 1);
        QCOMPARE(list.fItems[0]->fDeviceName, QStringLiteral("second"));

        // Text that is not XML still makes unSerialize return true, and the old items are cleared
        // anyway.
        QVERIFY(list.unSerialize("not xml"));
        QVERIFY(list.fItems.isEmpty());
    }

    // Sessions follow the same rule: reading replaces the two old items with the one in the
    // document.
    void sessionListReadReplacesItems() {
        TXmlTerminalSessionList list;
        list.fItems << session(1, "x", true) << session(2, "y", false);
        QVERIFY(list.unSerialize(
            "<terminal_session_list><sessions><terminal_session>"
            "<user_name>z</user_name><is_current_session_active>true"
            "</is_current_session_active></terminal_session></sessions></terminal_session_list>"));
        QCOMPARE(list.fItems.size(), 1);
        QCOMPARE(list.fItems[0]->fUserName, QStringLiteral("z"));
        QVERIFY(list.fItems[0]->fIsCurrentSessionActive);
        list.clearTerminalSessionList();
        QVERIFY(list.fItems.isEmpty());
    }

    // pixel_format keeps only the low eight bits of the parsed number: 280 = 256 + 24 gives 24,
    // 256 gives 0, -1 gives 255, and text that is not a number gives 0.
    void pixelFormatKeepsLowByte_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("24") << QByteArray("24") << 24;
        QTest::newRow("280") << QByteArray("280") << 24;
        QTest::newRow("255") << QByteArray("255") << 255;
        QTest::newRow("256") << QByteArray("256") << 0;
        QTest::newRow("-1") << QByteArray("-1") << 255;
        QTest::newRow("not a number") << QByteArray("x") << 0;
    }
    void pixelFormatKeepsLowByte() {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        TXmlRspConfigMsg msg;
        // fFps is set beforehand so the check below shows that a missing element resets the field
        // to 0 instead of leaving the old value.
        msg.fFps = 5;
        QVERIFY(
            msg.unSerialize("<rsp_config_msg><pixel_format>" + text + "</pixel_format></rsp_config_msg>"));
        QCOMPARE(int(msg.fPixelFormat), expected);
        QCOMPARE(msg.fFps, 0); // missing element
    }

    // orv_id_port falls back to 5655 when the element is missing, empty or not a number, or when
    // the document does not parse; an explicit 0 is kept, so 0 is not treated as missing.
    void idSettingsPortDefaultsTo5655_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("port");
        QTest::newRow("missing") << QByteArray("<kvz_orvendel_id_settings/>") << 5655;
        QTest::newRow("not a number")
            << QByteArray(
                   "<kvz_orvendel_id_settings><orv_id_port>https</orv_id_port></kvz_orvendel_id_settings>")
            << 5655;
        QTest::newRow("empty")
            << QByteArray("<kvz_orvendel_id_settings><orv_id_port></orv_id_port></kvz_orvendel_id_settings>")
            << 5655;
        // Two control bytes that are not XML; unSerialize still returns true.
        QTest::newRow("unparsable") << QByteArray("\x01\x02") << 5655;
        QTest::newRow("given")
            << QByteArray("<kvz_orvendel_id_settings><orv_id_port>0</orv_id_port></kvz_orvendel_id_settings>")
            << 0;
    }
    void idSettingsPortDefaultsTo5655() {
        QFETCH(QByteArray, doc);
        QFETCH(int, port);
        TOrvendelIdSettings settings;
        // Starting at 1 shows that reading sets the default rather than keeping a value from
        // construction.
        settings.fOrvIdPort = 1;
        QVERIFY(settings.unSerialize(doc));
        QCOMPARE(settings.fOrvIdPort, port);
    }

    // resetDefault must undo the filled values: port back to 5655, PIN empty and the connection
    // flag off.
    void idSettingsResetRestoresDefaultPort() {
        auto settings = makeRecord("kvz_orvendel_id_settings", true);
        settings->resetDefault();
        // The cast holds because makeRecord returns a TOrvendelIdSettings for this kind.
        auto *s = static_cast<TOrvendelIdSettings *>(settings.get());
        QCOMPARE(s->fOrvIdPort, 5655);
        QVERIFY(s->fOrvIdPin.isEmpty());
        QVERIFY(!s->fUseOrvConnection);
    }
};

QTEST_GUILESS_MAIN(TestHostRecords)
#include "tst_hostrecords.moc"
