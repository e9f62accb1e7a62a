#pragma once

// The stand-in host module and the listener base it shares with the stand-in relay.
//
// TStandInServer listens on one or more loopback endpoints and serves every accepted
// connection in a thread of its own, so channels of one host (a screen session beside
// command channels, probes beside a relayed channel) run side by side. TPeerServer's
// script and single listener are not used; its connection helpers, log and stop are.
//
// TStandInHost plays the host's side of a channel start, written by hand from the wire
// description (big-endian int32s, its own AES envelope through TFramedPeer's builders):
//   greeting  int32 7, int32 2 (direct) or 3 (through the relay)
//   mode      int32: 1 screen, 2 command, 3 login, 22 probe
//   probe     int32 length and a message: "string_param" viewer ID, "string_param_2"
//             the probed address; nothing is answered
//   otherwise the runtime id line (Latin-1, ended by CR LF), then on modes 1 and 2 the key
//             proof: read the viewer's length and envelope, send ours, read the verdict
// After the channel start, each mode goes to its own handler (serveLogin, serveCommand,
// serveScreen, or one set with setModeHandler); the built-in ones keep reading until
// the viewer closes.

#include "peerserver.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class TStandInServer : public TPeerServer {
    Q_OBJECT
public:
    explicit TStandInServer(QObject *parent = nullptr);
    ~TStandInServer() override;

    // One listening endpoint: port 0 takes any free port, SamePort the first endpoint's.
    static constexpr int SamePort = -1;
    using Endpoint = QPair<QHostAddress, int>;

    // Starts the thread and listens on every endpoint; false when one cannot listen
    // (nothing listens then). Call once.
    bool listenOn(const QList<Endpoint> &endpoints);
    // One endpoint (the base's single-listener start, redirected here).
    bool startListening(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                        quint16 port = 0) {
        return listenOn({Endpoint(address, port)});
    }
    // Port and address of endpoint i (0 is the primary).
    quint16 port(int i = 0) const;
    QHostAddress address(int i = 0) const;
    int connectionCount() const { return fAccepted; }

    // Ends every wait and joins the listener and all connection threads. Subclasses call
    // it first in their destructors, while their own members are still alive.
    void shutdown();

protected:
    void run() override;
    // Serves one accepted connection, in a thread of its own. endpoint: index of the
    // endpoint it arrived on. The connection is closed when this returns.
    virtual void serveConnection(TPeerConnection &connection, int endpoint) = 0;

private:
    QList<Endpoint> fEndpoints;
    QList<quint16> fPorts;
    QSemaphore fReady;
    std::atomic<bool> fListenOk{false};
    std::atomic<int> fAccepted{0};
    std::atomic<bool> fShutDown{false};
};

// One channel as the host saw it.
struct THostChannel {
    int index = 0;        // order of acceptance, from 1
    QString localAddress; // the address the viewer connected to
    QList<qint32> greeting;
    qint32 mode = -1;
    QString runtimeId;
    QByteArray viewerProof;        // the viewer's envelope
    bool viewerProofValid = false; // it opened to the phrase under the registered key
    QByteArray hostProof;          // what the host sent back
    qint32 verdict = -1;           // the viewer's int32 after the proof; -1 none
    QByteArray received;           // every byte in order
    bool done = false;
};

// One probe (mode 22) as the host saw it.
struct THostProbe {
    QString localAddress; // where it arrived
    QList<qint32> greeting;
    QString viewerId;      // "string_param"
    QString probedAddress; // "string_param_2"
    qint64 atMs = 0;       // since the host started
};

class TStandInHost : public TStandInServer {
    Q_OBJECT
public:
    enum ProofKnob {
        ProofNormal,      // the phrase under the registered key
        ProofWrongKey,    // the phrase under another key
        ProofWrongPhrase, // another text under the registered key
        ProofZeroLength,  // int32 0 and nothing else
        ProofReflect,     // the viewer's own envelope sent back
        ProofOversized    // 2000 bytes, more than any envelope of the phrase
    };
    // Takes over a channel after its start; true when the conversation went as planned.
    using ModeHandler = std::function<bool(TPeerConnection &, THostChannel &)>;

    explicit TStandInHost(QObject *parent = nullptr);
    ~TStandInHost() override;

    // Listens on port (0: any) on each address, all on the same port; the first is the
    // primary one (where the relay pipes to). The others serve as probe targets.
    bool startHost(const QStringList &addresses = {QStringLiteral("127.0.0.1")}, quint16 port = 0);

    // --- Knobs (any time) ---
    // The session key the host holds for a connection, by the viewer's runtime id.
    void registerKey(const QString &runtimeId, const QByteArray &key);
    // The key registered for the runtime id; empty when none.
    QByteArray registeredKey(const QString &runtimeId) const;
    void setProofKnob(ProofKnob knob) { fProofKnob = knob; }
    void setModeHandler(int mode, const ModeHandler &handler);

    // --- Results (any thread) ---
    QList<THostChannel> channels() const;
    QList<THostProbe> probes() const;
    // Probes whose viewer ID is viewerId, from the n-th recorded one on.
    QList<THostProbe> probesSince(int n, const QString &viewerId) const;
    int probeCount() const;
    // Waits until at least count channels (not probes) are done, or ms passed.
    bool waitForChannels(int count, int ms = 20000) const;
    bool waitForProbes(int count, int ms = 20000) const;

    // --- Wire pieces shared with tests ---
    static QByteArray utf16(const QString &text);
    // UTF-16LE bytes back to text; an odd last byte is ignored.
    static QString fromUtf16(const QByteArray &bytes);
    static bool openEnvelope(const QByteArray &key, const QByteArray &envelope, QString &text);
    static QByteArray makeEnvelope(const QByteArray &key, const QString &text);

    static constexpr qint32 MaxBlock = 1048576;
    static constexpr int MaxLine = 512;

protected:
    void serveConnection(TPeerConnection &connection, int endpoint) override;
    // After the greeting and mode; dispatches a channel to its handler.
    virtual bool serveChannel(TPeerConnection &connection, THostChannel &channel);
    virtual bool serveProbe(TPeerConnection &connection, THostProbe &probe);
    // Default behaviour of each mode after its start.
    virtual bool serveLogin(TPeerConnection &connection, THostChannel &channel);
    virtual bool serveCommand(TPeerConnection &connection, THostChannel &channel);
    virtual bool serveScreen(TPeerConnection &connection, THostChannel &channel);
    // The host's side of the key proof; true when the viewer answered 1.
    bool keyProof(TPeerConnection &connection, THostChannel &channel);

    // Reads on behalf of a channel: the bytes also go to channel.received.
    bool readExact(TPeerConnection &connection, THostChannel &channel, qint64 length, QByteArray &out);
    bool readInt32(TPeerConnection &connection, THostChannel &channel, qint32 &value);
    // Keeps reading (into channel.received) until the viewer closes or the host stops.
    void readUntilClosed(TPeerConnection &connection, THostChannel &channel);
    // Publishes the channel's current state to channels().
    void update(const THostChannel &channel);

private:
    mutable QMutex fHostLock;
    QHash<QString, QByteArray> fKeys;
    QMap<int, ModeHandler> fHandlers;
    QList<THostChannel> fChannels;
    QList<THostProbe> fProbes;
    std::atomic<int> fProofKnob{ProofNormal};
    std::atomic<int> fChannelCount{0};
    QElapsedTimer fClock;
};
