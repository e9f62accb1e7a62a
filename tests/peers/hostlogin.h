#pragma once

// The login channel of the stand-in host: what a host does after the channel start on
// mode 3. Written by hand from the wire description:
//   handshake  big-endian int32s: host A; viewer (A = 1) length and blob; viewer echo;
//              host echo, protocol version, one unused, no-login flag; viewer 0; host one
//              unused; viewer 70250
//   then       TLS as server, the turn transport's version exchange and turns (little-
//              endian, own turn loop below), carrying login messages in both directions
// A script chooses every branch the viewer must handle. Issued session keys are kept
// per runtime id and registered with the host, so later channels' key proofs use them.
//
// Attach it to a host with THostLogin login(host): it installs itself as the host's
// mode-3 handler. Its state is shared with the handler, so the host may outlive it.

#include "peerrecords.h"
#include "testcerts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

class TPeerConnection;
class TStandInHost;

class THostLogin {
public:
    enum RemoteUser {
        NoRemoteUser,      // nobody is asked
        RemoteUserAccepts, // message 5, then the login goes on
        RemoteUserRejects, // message 5, then error 1003 with int_param 0
        RemoteUserTimesOut // message 5, then error 1003 with int_param 1
    };

    struct Script {
        // --- handshake ---
        qint32 firstInteger = 1;
        bool echoMismatch = false; // returns the echo plus one
        qint32 protocolVersion = 7;
        qint32 noLoginFlag = 0;
        bool silentInHandshake = false; // reads the greeting's rest, then says nothing

        // --- login ---
        TestCert certificate; // null: TestCerts::shared()
        qint32 offeredMethods = 1;
        QString password = QStringLiteral("host-password");
        QString userName = QStringLiteral("operator");
        QString userPassword = QStringLiteral("user-password");
        // Answers good credentials with this error instead (0: none), 1001..1009.
        qint32 forcedError = 0;
        qint64 forcedErrorIntParam = 0;
        bool askViewerVersion = true; // message 6, expects 8
        bool sendOwnVersion = true;   // message 8, expects 9
        qint32 hostVersion = 70250;
        QString hostMac = QStringLiteral("02-00-00-00-00-01");
        RemoteUser remoteUser = NoRemoteUser;
        bool requireOtp = false; // message 11, expects 12
        QString otp = QStringLiteral("246810");
        int sessionKeyLength = 32;
        bool keyBeforeMethods = false; // message 10 before anything else
        int maxCredentialAttempts = 3;
        // Message 11 right before the offered methods, before any credentials.
        bool otpBeforeMethods = false;
        // Once the methods are offered and until credentials arrive: this many messages of
        // an unknown code (99, fillerBytes of data each) in every own turn.
        int fillerPerTurn = 0;
        int fillerBytes = 0;
    };

    // A message of the dialogue, as the host sent or received it.
    using Message = TPeerMessage;

    // One login channel as the host saw it.
    struct Record {
        QString runtimeId;
        qint32 blobLength = -1; // -1: no blob was read
        QByteArray blob;
        qint32 echo = 0;
        qint32 viewerZero = -1;
        qint32 viewerFormatVersion = 0;
        bool handshakeDone = false;
        bool tlsStarted = false;
        qint32 transportVersion = 0; // the viewer's int32 after TLS
        QList<Message> received;     // viewer messages in order
        QList<Message> sent;         // host messages in order
        QByteArray issuedKey;
        bool keyProofValid = false;
        bool byeSent = false;
        bool done = false;
        // Every byte the host wrote, in order: the handshake's, then (in clear, as they went
        // into TLS) the transport's version and turns.
        QByteArray hostBytes;
    };

    explicit THostLogin(TStandInHost &host);
    ~THostLogin();
    THostLogin(const THostLogin &) = delete;
    THostLogin &operator=(const THostLogin &) = delete;

    // Any time; applies to channels that start later.
    void setScript(const Script &script);
    Script script() const;

    QList<Record> records() const;
    // The key issued last to the runtime id; empty when none.
    QByteArray issuedKey(const QString &runtimeId) const;
    // Waits until count login channels are done, or ms passed.
    bool waitForLogins(int count, int ms = 20000) const;
    // Waits up to ms for one login channel to be done, then the latest record (an empty
    // one when there is none).
    Record lastRecord(int ms = 20000) const;

    // The login channel after the channel start (for hosts other than TStandInHost).
    bool serve(TPeerConnection &connection, const QString &runtimeId);

    struct State;

private:
    std::shared_ptr<State> fState;
};
