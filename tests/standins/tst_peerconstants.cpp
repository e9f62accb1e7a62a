// labels: unit
// The stand-in peers keep their own copies of what both ends of a conversation must agree
// on. Each copy is pinned here to the value the viewer uses, and each record the two sides
// exchange is written by one side and read by the other, both ways, so a wrong number or
// element name on either side fails here instead of passing both ends.
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalconst.h"
#include "foundation/net/opensslmsgtransportthread.h"
#include "foundation/net/peerbounds.h"
#include "foundation/records/mymessage.h"
#include "foundation/records/systeminformation.h"
#include "foundation/records/version.h"
#include "foundation/records/xmlrspconfigmsg.h"
#include "peerconstants.h"
#include "peerrecords.h"
#include "remote/channel/channelmode.h"
#include "remote/channel/idrelay.h"
#include "remote/command/commandprocessorthread.h"
#include "remote/login/loginconstants.h"
#include "remote/screen/renderprotocol.h"
#include "xmltesthelpers.h"

#include <QtTest>

#include <limits>

namespace {

// A text with markup characters, non-Latin letters and a character outside the BMP.
const QString Awkward = QStringLiteral("a<b>&\"c' \u00e9\u4e2d\U0001F600");

// Gives the root's tag name, then its "version" attribute (empty when absent), then whatever
// childNames lists for the root. Comparing two such lists fails on a renamed root, a changed
// version attribute or a different list of children, before any contents are read.
QStringList rootAndChildren(const QByteArray &bytes) {
    const QDomElement root = rootOf(bytes);
    return QStringList{root.tagName(), root.attribute(QStringLiteral("version"))} + childNames(root);
}

TPeerMessage peerOf(const TMyMessage &m) {
    TPeerMessage p;
    p.code = m.fCode;
    p.stringParam = m.fStringParam;
    p.stringParam2 = m.fStringParam2;
    p.stringParam3 = m.fStringParam3;
    p.intParam = m.fIntParam;
    p.int32Param = m.fInt32Param;
    p.data = m.fData;
    return p;
}

// Compares every field that peerOf copies, so a field that one side drops or alters when reading
// makes QVERIFY fail.
bool operator==(const TPeerMessage &a, const TPeerMessage &b) {
    return a.code == b.code && a.stringParam == b.stringParam && a.stringParam2 == b.stringParam2 &&
           a.stringParam3 == b.stringParam3 && a.intParam == b.intParam && a.int32Param == b.int32Param &&
           a.data == b.data;
}

// Dereferences fMyOSInfo, so the version must carry an OS-info object; the test writes through
// that same pointer before calling this.
TPeerVersion peerOf(const TVersion &v) {
    TPeerVersion p;
    p.product = v.fProduct;
    p.version = v.fVersion;
    p.textVersion = v.fTextVersion;
    p.betaVersion = v.fBetaVersion;
    p.protocolVersion = v.fProtocolVersion;
    p.kind = v.fKind;
    p.module = v.fModule;
    p.id = v.fId;
    p.deviceName = v.fDeviceName;
    p.countryCode = v.fCountryCode;
    p.userData = v.fUserData;
    p.systemHash = v.fSystemHash;
    p.isAgent = v.fIsAgent;
    p.isAdmin = v.fIsAdmin;
    p.bphVersion = v.fBphVersion;
    p.clientOs = v.fMyOSInfo->fClientOs;
    return p;
}

// Covers all sixteen fields that peerOf fills, clientOs included.
bool operator==(const TPeerVersion &a, const TPeerVersion &b) {
    return a.product == b.product && a.version == b.version && a.textVersion == b.textVersion &&
           a.betaVersion == b.betaVersion && a.protocolVersion == b.protocolVersion && a.kind == b.kind &&
           a.module == b.module && a.id == b.id && a.deviceName == b.deviceName &&
           a.countryCode == b.countryCode && a.userData == b.userData && a.systemHash == b.systemHash &&
           a.isAgent == b.isAgent && a.isAdmin == b.isAdmin && a.bphVersion == b.bphVersion &&
           a.clientOs == b.clientOs;
}

// Copies the screen configuration, so each of its ten fields is checked in both directions.
TPeerScreenConfig peerOf(const TXmlRspConfigMsg &c) {
    TPeerScreenConfig p;
    p.pixelFormat = c.fPixelFormat;
    p.cpuUsage = c.fCpuUsage;
    p.fps = c.fFps;
    p.flags = c.fFlags;
    p.useCaching = c.fUseCaching;
    p.needCursorImage = c.fNeedCursorImage;
    p.terminalSessionId = c.fTerminalSessionId;
    p.constTerminalSessionId = c.fConstTerminalSessionId;
    p.screenWidth = c.fScreenWidth;
    p.screenHeight = c.fScreenHeight;
    return p;
}

// Compares the same ten fields that peerOf fills, in the same order.
bool operator==(const TPeerScreenConfig &a, const TPeerScreenConfig &b) {
    return a.pixelFormat == b.pixelFormat && a.cpuUsage == b.cpuUsage && a.fps == b.fps &&
           a.flags == b.flags && a.useCaching == b.useCaching && a.needCursorImage == b.needCursorImage &&
           a.terminalSessionId == b.terminalSessionId &&
           a.constTerminalSessionId == b.constTerminalSessionId && a.screenWidth == b.screenWidth &&
           a.screenHeight == b.screenHeight;
}

} // namespace

// Each private slot is a test case, and a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestPeerConstants : public QObject {
    Q_OBJECT

private slots:
    // Every value is widened to qint64 so that ports, enumerators and constants of any integer
    // type share one column type. PeerConst::FormatVersion appears in three rows, against the
    // login format number, GlobalConst::VersionNumber and the envelope tag, so all three of the
    // viewer's numbers must also equal one another.
    void numbersMatchTheViewer_data() {
        QTest::addColumn<qint64>("peer");
        QTest::addColumn<qint64>("viewer");
        QTest::newRow("host port") << qint64(PeerConst::HostPort) << qint64(TConnection::DefaultPort);
        QTest::newRow("relay port") << qint64(PeerConst::RelayPort) << qint64(GlobalConst::OrvendelIdPort);
        QTest::newRow("relay: unknown ID")
            << qint64(PeerConst::RelayUnknownId) << qint64(TIdRelay::UnknownIdCode);
        QTest::newRow("mode screen") << qint64(PeerConst::ModeScreen) << qint64(TChannelMode::Screen);
        QTest::newRow("mode command") << qint64(PeerConst::ModeCommand) << qint64(TChannelMode::Command);
        QTest::newRow("mode login") << qint64(PeerConst::ModeLogin) << qint64(TChannelMode::Login);
        QTest::newRow("mode probe") << qint64(PeerConst::ModeProbe) << qint64(TChannelMode::Probe);
        QTest::newRow("ask identification")
            << qint64(PeerConst::AskIdentification) << qint64(LoginConstants::AskIdentification);
        QTest::newRow("handshake echo")
            << qint64(PeerConst::HandshakeEcho) << qint64(LoginConstants::HandshakeEcho);
        QTest::newRow("min protocol version")
            << qint64(PeerConst::MinProtocolVersion) << qint64(LoginConstants::MinProtocolVersion);
        QTest::newRow("no-login flag")
            << qint64(PeerConst::NoLoginGranted) << qint64(LoginConstants::NoLoginGranted);
        QTest::newRow("handshake format number")
            << qint64(PeerConst::FormatVersion) << qint64(LoginConstants::FormatVersion);
        QTest::newRow("format number of records and transport")
            << qint64(PeerConst::FormatVersion) << qint64(GlobalConst::VersionNumber);
        QTest::newRow("envelope tag")
            << qint64(PeerConst::FormatVersion) << qint64(TMyEncryption::EnvelopeTag);
        QTest::newRow("session key length")
            << qint64(PeerConst::SessionKeyLength) << qint64(LoginConstants::SessionKeyLength);
        QTest::newRow("turn data") << qint64(PeerConst::TurnData)
                                   << qint64(TOpenSSLMsgTransportThread::CmdData);
        QTest::newRow("turn nothing")
            << qint64(PeerConst::TurnNothing) << qint64(TOpenSSLMsgTransportThread::CmdNothing);
        QTest::newRow("turn bye") << qint64(PeerConst::TurnBye) << qint64(TOpenSSLMsgTransportThread::CmdBye);
        QTest::newRow("command closing zero from")
            << qint64(PeerConst::VersionClosingZero) << qint64(TCommandProcessorThread::ClosingZeroVersion);
        QTest::newRow("command no reply")
            << qint64(PeerConst::StatusNoReply) << qint64(TCommandProcessorThread::StatusNoReply);
        QTest::newRow("screen echo before frames up to")
            << qint64(PeerConst::VersionEchoBeforeFrames) << qint64(TRenderProtocol::VersionEchoBeforeFrames);
        QTest::newRow("screen encrypted control from")
            << qint64(PeerConst::VersionEncryptedControl) << qint64(TRenderProtocol::VersionEncryptedControl);
        QTest::newRow("hello reply bound")
            << qint64(PeerConst::MaxHelloReply) << qint64(PeerBounds::MaxHelloReply);
    }
    // Runs once per row from numbersMatchTheViewer_data, and a mismatch reports the row's name.
    void numbersMatchTheViewer() {
        QFETCH(qint64, peer);
        QFETCH(qint64, viewer);
        QCOMPARE(peer, viewer);
    }

    // The peer's texts are Latin-1 byte strings, so they are converted before they are compared
    // with the viewer's QStrings.
    void textsMatchTheViewer_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("viewer");
        QTest::newRow("handshake phrase")
            << QString::fromLatin1(PeerConst::AuthTestPhrase) << GlobalConst::R_AUTH_TEST_PHRASE;
        QTest::newRow("identification text") << QString::fromLatin1(PeerConst::IdentificationText)
                                             << QString::fromLatin1(LoginConstants::IdentificationText);
        QTest::newRow("true") << QString::fromLatin1(PeerConst::TrueText) << GlobalConst::sTrue;
        QTest::newRow("false") << QString::fromLatin1(PeerConst::FalseText) << GlobalConst::sFalse;
    }
    void textsMatchTheViewer() {
        QFETCH(QString, peer);
        QFETCH(QString, viewer);
        QCOMPARE(peer, viewer);
    }

    // Each field takes an edge value: a negative code, text with markup and non-BMP characters,
    // the lowest qint64, the highest qint32, and bytes that include NUL and 0xFF.
    void messageCrossesBothWays() {
        TMyMessage viewer;
        viewer.fCode = -17;
        viewer.fStringParam = Awkward;
        viewer.fStringParam2 = QStringLiteral("second");
        viewer.fStringParam3 = QStringLiteral("third");
        viewer.fIntParam = std::numeric_limits<qint64>::min();
        viewer.fInt32Param = std::numeric_limits<qint32>::max();
        // The explicit length of 10 keeps the leading NUL: three escaped bytes, one space and the
        // six letters of "binary".
        viewer.fData = QByteArray("\x00\xff\x10 binary", 10);
        const TPeerMessage expected = peerOf(viewer);
        const QByteArray viewerBytes = bytesOf(viewer);
        const QByteArray peerBytes = expected.toXml();
        // The element structure is compared before the contents, so a misnamed element fails here
        // instead of only showing up as a field that was lost.
        QCOMPARE(rootAndChildren(peerBytes), rootAndChildren(viewerBytes));

        TPeerMessage readByPeer;
        QVERIFY(TPeerMessage::fromXml(viewerBytes, readByPeer));
        QVERIFY(readByPeer == expected);
        TMyMessage readByViewer;
        QVERIFY(readByViewer.tryUnSerialize(peerBytes));
        QVERIFY(peerOf(readByViewer) == expected);

        // The other extreme of the 64-bit field.
        viewer.fIntParam = std::numeric_limits<qint64>::max();
        QVERIFY(TPeerMessage::fromXml(bytesOf(viewer), readByPeer));
        QCOMPARE(readByPeer.intParam, std::numeric_limits<qint64>::max());
    }

    // Every boolean field is seen both true and false; fIsAdmin always takes the opposite value to
    // the other two, so a mix-up between it and either of them fails in both rows.
    void versionCrossesBothWays_data() {
        QTest::addColumn<bool>("flags");
        QTest::newRow("flags set") << true;
        QTest::newRow("flags clear") << false;
    }
    void versionCrossesBothWays() {
        QFETCH(bool, flags);
        TVersion viewer;
        viewer.fProduct = QStringLiteral("KVZ");
        viewer.fVersion = 70250;
        viewer.fTextVersion = QStringLiteral("1.0.17.q");
        viewer.fBetaVersion = 17;
        viewer.fProtocolVersion = 7;
        viewer.fKind = 2;
        viewer.fModule = 1;
        viewer.fId = QStringLiteral("V-123-456-789");
        viewer.fDeviceName = Awkward;
        viewer.fCountryCode = 94;
        viewer.fUserData = QStringLiteral("user data");
        // A 64-character text, so a reader that shortens long values would be caught.
        viewer.fSystemHash = QString(64, QLatin1Char('a'));
        viewer.fIsAgent = flags;
        viewer.fIsAdmin = !flags;
        viewer.fBphVersion = flags;
        viewer.fMyOSInfo->fClientOs = 4;
        const TPeerVersion expected = peerOf(viewer);
        const QByteArray viewerBytes = bytesOf(viewer);
        const QByteArray peerBytes = expected.toXml();
        QCOMPARE(rootAndChildren(peerBytes), rootAndChildren(viewerBytes));
        // rootAndChildren looks only one level deep, so the children of the nested my_os_info
        // element are compared on their own.
        QCOMPARE(childNames(rootOf(peerBytes).firstChildElement(QStringLiteral("my_os_info"))),
                 childNames(rootOf(viewerBytes).firstChildElement(QStringLiteral("my_os_info"))));

        TPeerVersion readByPeer;
        QVERIFY(TPeerVersion::fromXml(viewerBytes, readByPeer));
        QVERIFY(readByPeer == expected);
        TVersion readByViewer;
        QVERIFY(readByViewer.tryUnSerialize(peerBytes));
        QVERIFY(peerOf(readByViewer) == expected);
    }

    void screenConfigurationCrossesBothWays() {
        TXmlRspConfigMsg viewer;
        viewer.fPixelFormat = 24;
        viewer.fCpuUsage = 1;
        viewer.fFps = 15;
        // The top bit is set, so the value lies above the signed 32-bit range; -1 and the highest
        // qint64 below test the signed limits.
        viewer.fFlags = 0xFFFFFFF0u;
        viewer.fUseCaching = false;
        viewer.fNeedCursorImage = true;
        viewer.fTerminalSessionId = -1;
        viewer.fConstTerminalSessionId = std::numeric_limits<qint64>::max();
        viewer.fScreenWidth = 3840;
        viewer.fScreenHeight = 2160;
        const TPeerScreenConfig expected = peerOf(viewer);
        const QByteArray viewerBytes = bytesOf(viewer);
        const QByteArray peerBytes = expected.toXml();
        QCOMPARE(rootAndChildren(peerBytes), rootAndChildren(viewerBytes));

        TPeerScreenConfig readByPeer;
        QVERIFY(TPeerScreenConfig::fromXml(viewerBytes, readByPeer));
        QVERIFY(readByPeer == expected);
        TXmlRspConfigMsg readByViewer;
        QVERIFY(readByViewer.tryUnSerialize(peerBytes));
        QVERIFY(peerOf(readByViewer) == expected);
    }

    // Only the user name is set; every other field keeps its default on both sides, and the
    // structure comparison still covers them.
    void systemInformationCrossesBothWays() {
        TSystemInformation viewer;
        viewer.fCurrentUserName = Awkward;
        TPeerSystemInformation peer;
        peer.currentUserName = Awkward;
        QCOMPARE(rootAndChildren(peer.toXml()), rootAndChildren(bytesOf(viewer)));

        TPeerSystemInformation readByPeer;
        QVERIFY(TPeerSystemInformation::fromXml(bytesOf(viewer), readByPeer));
        QCOMPARE(readByPeer.currentUserName, Awkward);
        TSystemInformation readByViewer;
        QVERIFY(readByViewer.tryUnSerialize(peer.toXml()));
        QCOMPARE(readByViewer.fCurrentUserName, Awkward);
    }

    // The stand-ins refuse what is not the record they expect, as the viewer does where a
    // reply must parse.
    void peerRefusesOtherDocuments_data() {
        // The rows are text that is not XML, an unclosed root, well-formed XML with a different
        // root, and no bytes at all.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not XML") << QByteArray("code=1");
        QTest::newRow("cut short") << QByteArray("<vorn_message><code>1</code>");
        QTest::newRow("other root") << QByteArray("<r_version><code>1</code></r_version>");
        QTest::newRow("empty") << QByteArray();
    }
    void peerRefusesOtherDocuments() {
        QFETCH(QByteArray, bytes);
        TPeerMessage message;
        // The code is preset to a nonzero value, so the check below shows that a refused document
        // leaves the record reset to 0 and not half filled.
        message.code = 5;
        QVERIFY(!TPeerMessage::fromXml(bytes, message));
        QCOMPARE(message.code, 0);
    }
};

// Runs the slots under a QCoreApplication with no GUI; the moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPeerConstants)
#include "tst_peerconstants.moc"
