#pragma once

// The stand-in ID relay, written by hand from the wire description:
//   hello     int64 little-endian length, a message: code 1, "string_param" the host's
//             ID, "string_param_2" the PIN hash (custom servers), "data" the viewer's
//             version record; "int_param" 2 marks an online-state query instead
//   replies   two blocks (int64 little-endian length, a message); the second one has
//             code 7 and either a redirect target in "string_param" or the host's own
//             address in "string_param_2"
//   then      viewer: int32 length and its ID in UTF-16; relay: int32 length and the
//             host's address list (FF FE, UTF-16LE items, CR LF after each); the viewer
//             probes, then sends int32 0; relay: int32 n and n bytes of the address
//             that answered a probe (taken from what the registered stand-in host
//             recorded); then, without a switch, the relay pipes bytes between the viewer
//             and that host.
// Endpoints: the primary listener on 127.0.0.1, a redirect target on a second loopback
// address with the same port, and an optional fall-back listener on another port.
// State queries are served by serveIdStateQuery (idstaterelay.h) with stateScript().

#include "idstaterelay.h"
#include "standinhost.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

// One hello as the relay saw it.
struct TRelayHello {
    int index = 0;
    int endpoint = 0; // 0 primary, 1 redirect target, 2 fall-back
    QString localAddress;
    quint16 localPort = 0;
    qint32 code = 0;
    qint64 intParam = 0;
    QString peerId;
    QString pinHash;   // "string_param_2"
    QString versionId; // "id" of the version record in "data"
    bool redirected = false;
    bool unknownId = false; // answered "no host by this ID" and closed
    QString viewerId;       // read after the replies
    QByteArray answer;      // the answering address sent after int32 0 (UTF-16)
    bool piped = false;
    bool done = false;
};

class TStandInRelay : public TStandInServer {
    Q_OBJECT
public:
    enum Block { FirstReply, SecondReply, AddressList };
    enum AnswerKnob {
        AnswerFromProbes, // the probed address of the first probe the host recorded for this viewer
        AnswerNone,       // n = 0
        AnswerFixed,      // setAnswer's address, probed or not
        AnswerNegative,   // n = -1
        AnswerOversized   // n = 1025 and that many bytes
    };

    explicit TStandInRelay(QObject *parent = nullptr);
    ~TStandInRelay() override;

    // Listens on 127.0.0.1:port (0: any), on redirectAddress with the same port, and, with
    // fallback, on 127.0.0.1 at another free port.
    bool startRelay(quint16 port = 0, const QString &redirectAddress = QStringLiteral("127.0.0.2"),
                    bool fallback = false);
    quint16 primaryPort() const { return port(0); }
    quint16 fallbackPort() const { return port(2); }
    QString redirectAddress() const { return address(1).toString(); }

    // --- Knobs (set before the viewer connects) ---
    // The host behind an ID: its address list and own address as the relay reports them.
    void registerHost(const QString &peerId, TStandInHost *host, const QStringList &addressList,
                      const QString &ownAddress = QString());
    // The next `times` opening hellos get a redirect with this "string_param" (sent as is).
    void setRedirect(const QString &target, int times = 1);
    // The second reply's code and "string_param" when it is no redirect.
    void setSecondReply(qint32 code, const QString &stringParam = QString());
    // Sends the block padded (or cut) to exactly length bytes after its length field;
    // 0 sends only the length. -1 restores the natural length.
    void setBlockLength(Block block, qint64 length);
    void setAnswer(AnswerKnob knob, const QString &address = QString());
    // > 0: the replies and the address list go out one byte every ms milliseconds, a relay
    // that is slow but never quite silent. 0 restores whole writes.
    void setTrickle(int ms);
    // With on, a hello for an ID no host is registered under gets a second reply of code
    // PeerConst::RelayUnknownId and the relay closes. Off (the default), it is served like a
    // known one whose host is missing.
    void setRefuseUnknownIds(bool on);
    IdStateRelayScript &stateScript() { return fStateScript; }

    // --- Results (any thread) ---
    QList<TRelayHello> hellos() const;
    bool waitForHellos(int count, int ms = 20000) const;

    // A document of exactly size bytes (when size is larger than its natural size): the
    // message's bytes followed by blanks, still well-formed.
    static QByteArray padded(const QByteArray &document, qint64 size);

protected:
    void serveConnection(TPeerConnection &connection, int endpoint) override;

private:
    struct HostEntry {
        TStandInHost *host = nullptr;
        QStringList addressList;
        QString ownAddress;
    };
    bool serveOpening(TPeerConnection &connection, TRelayHello &hello);
    bool sendBlock(TPeerConnection &connection, Block block, const QByteArray &bytes, bool int64Length);
    void pipe(TPeerConnection &connection, TStandInHost *host);
    void update(const TRelayHello &hello);

    mutable QMutex fRelayLock;
    QHash<QString, HostEntry> fHosts;
    QString fRedirect;
    int fRedirectsLeft = 0;
    qint32 fSecondCode = 7;
    QString fSecondParam;
    QHash<int, qint64> fBlockLengths;
    AnswerKnob fAnswerKnob = AnswerFromProbes;
    QString fAnswerAddress;
    int fTrickleMs = 0;
    bool fRefuseUnknownIds = false;
    QList<TRelayHello> fHellos;
    int fHelloCount = 0;
    IdStateRelayScript fStateScript;
};
