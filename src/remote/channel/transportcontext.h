#pragma once

#include "remote/channel/channelfailure.h"
#include "remote/channel/channelmode.h"
#include "remote/channel/idrelay.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>

class TConnection;
class TTCPSocket;

// One TCP channel to a host: the login, one command or one screen session. It owns the
// socket, names the connection record it serves and the channel mode, and after opening
// carries the session-key handle and the host's version number for the channel's user.
//
// Opening goes directly to the host, or through the ID relay service by the host's ID
// (with redirects, probes of the host's own addresses and a switch to a direct socket
// when one of them answered; the relay's part of the exchange is TIdRelay's). Every
// integer on a host channel is a big-endian int32.
//
// A context has no lock: one channel thread uses it at a time. The connection's stored
// keys and runtime members are read and written under the connection's own lock, held
// only for the reads and writes themselves, never across a network wait.
class TTransportContext {
public:
    TTransportContext();
    // Stops the socket thread (returns promptly, also while it is still connecting) and
    // deletes it. The connection record is not touched.
    virtual ~TTransportContext();
    TTransportContext(const TTransportContext &) = delete;
    TTransportContext &operator=(const TTransportContext &) = delete;

    // Opens the channel of a context whose fConnection and fMode are set; with prove, also
    // runs authConnection. True: fSocket is connected to the host (directly or through the
    // relay), the greeting is out, fSessionKeyHandle and fHostVersionNumber are set.
    // Runs on the caller's worker thread and blocks it.
    static bool makeConnection(TTransportContext &context, bool prove);
    // The relayed opening (called by makeConnection).
    static bool orvendelConnection(TTransportContext &context);
    // Sends the mode and the runtime id line; unless fMode is 3, proves the session key.
    // On a failed proof the caller (makeConnection) clears fSessionKeyHandle.
    static bool authConnection(TTransportContext &context);
    // Stops and deletes fSocket and puts a new, unstarted socket in its place (with this
    // context's read time-out, output bound and what is left of the opening's deadline);
    // the caller sets host and port again.
    void reCreateSocket();
    // The channel's user calls this once its first exchange after the opening is done: the
    // opening's deadline (fTimeouts.opening from the start of makeConnection, on every read
    // and wait of the channel's socket) no longer applies. A channel that never calls it is
    // bounded by it as a whole.
    void endOpening();

    // --- Decisions and wire pieces, callable without a socket (tests use them) ---

    // Where makeConnection goes. True: through the relay. False: directly to host:port
    // (fDirectAddress when learned, else "PeerHost"; port "Port"). Takes the record's lock.
    static bool chooseDirectTarget(TConnection &connection, QString &host, int &port);
    // The relay server of the next relayed attempt: the configured one (TIdRelay), with a
    // stored redirect replacing its host (the port stays). Takes the record's lock.
    static TIdRelayServer chooseRelayServer(TConnection &connection, const TIdRelayEndpoints &endpoints);
    // The addresses to probe: the list, plus the host's own address when not empty and not
    // in the list (exact comparison), cut to the first MaxProbeAddresses.
    static QStringList probeAddresses(const QStringList &list, const QString &hostAddress);
    // Whether a probing round is due: never probed (0), or at least ProbeInterval ms ago.
    static bool isProbeDue(qint64 lastCheckTick, qint64 now);
    // The verdict the viewer sends on the host's proof: ProofMatch when it opens under the
    // key to the handshake phrase, ProofMismatch otherwise. An envelope that does not open
    // gets the same answer as one that opens to another text: telling them apart would let
    // a peer use the proof as a padding oracle on the session key.
    static constexpr qint32 ProofMatch = 1;
    static constexpr qint32 ProofMismatch = 0;
    static qint32 proofVerdict(quint32 keyHandle, const QByteArray &own, const QByteArray &theirs);
    // The greeting's bytes: TChannelGreeting::Magic, then kind, as big-endian int32.
    static QByteArray greetingBytes(qint32 kind);

    // --- Bounds ---
    // A relay that keeps redirecting ends the opening after this many redirects.
    static constexpr int MaxRedirects = 5;
    static constexpr int MaxProbeAddresses = 32;
    // Longest encrypted proof phrase a host may send (the real one is 52 bytes).
    static constexpr qint32 MaxProofBytes = 1024;
    static constexpr qint64 ProbeInterval = 600001;
    static constexpr int ProbeSpacingMs = 100;
    // How much longer than its connect time-out the opening waits for the socket's verdict.
    static constexpr int ConnectVerdictMarginMs = 1000;

    // --- Members ---
    TTCPSocket *fSocket = nullptr;      // owned
    TChannelMode fMode = TChannelMode::None;
    TConnection *fConnection = nullptr; // borrowed, never freed here
    quint32 fSessionKeyHandle = 0;
    qint32 fHostVersionNumber = 0;

    // The read time-out is given to every socket this context creates.
    TChannelTimeouts fTimeouts;
    // Where a relayed opening finds the public relay server and the fall-back port.
    TIdRelayEndpoints fRelay;
    // Called on the opening thread as each probe starts, with the probed address: the
    // probes' spacing is made here, not where the host happens to accept them. Tests set
    // it; the program leaves it empty.
    std::function<void(const QString &address)> fProbeStarted;
    // Why the last makeConnection failed; reset when it starts.
    TChannelFailure fFailure;

private:
    // One relayed attempt against one server. True with redirected set when the relay sent
    // the opening elsewhere (fRedirectHost then holds the target).
    static bool relayAttempt(TTransportContext &context, bool &redirected);
    // Connects fSocket; on failure fFailure says why (peer: whose address it is).
    static bool connectSocket(TTransportContext &context, const QString &host, int port, int timeoutMs,
                              TChannelFailure::Peer peer);
    static void runProbes(const QStringList &addresses, const QString &viewerId, int port,
                          const std::function<void(const QString &)> &started);
    static bool sendGreeting(TTCPSocket &socket, qint32 kind);
    // The probing step of a relayed attempt (TIdRelay::TProbe): decides under the
    // connection's lock whether a round is due and runs it. False when the caller was asked
    // to stop meanwhile.
    static bool probeStep(TConnection &connection, const QStringList &list, const QString &hostAddress,
                          const QString &viewerId, int hostPort,
                          const std::function<void(const QString &)> &started);
    static bool proveSessionKey(TTransportContext &context);
    // Gives fSocket the read time-out, the output bound and the rest of the opening deadline.
    void applySocketSettings();
    // ms, cut to what is left of the opening (at least 1 while it runs).
    int openingTimeLeft(int ms) const;

    // Forever outside an opening.
    QDeadlineTimer fOpeningDeadline{QDeadlineTimer::Forever};
};
