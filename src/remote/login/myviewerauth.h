#pragma once
// The viewer's side of the login dialogue that runs over the TLS transport after the
// plain pre-authentication handshake: offered methods, the host certificate check,
// credentials, versions, host errors as login states, and the session key with its
// proof.
//
// Two modes. Without UI the object answers on its own from the credentials it was
// given. In UI mode the authorisation window polls the messages that need a person
// (readMsgUI) and answers through the output queue (sendMsgUI, beginAuth).
//
// Threads: process() and every handler run on the login thread, one host message at a
// time under fLock. The window (GUI thread) uses readMsgUI, sendMsgUI, beginAuth,
// checkHostCertificate and trustHostCertificate, and reads and writes the atomic
// members fState, fBusy, fAuthKind and fStop. fLock and fInputLock are never held
// together.
//
// Nothing secret (password, one-time password, key) is ever logged or put in a state.
#include "foundation/records/myxmlbase.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>

class TConnection;
class TConnectionManager;
class TMyMessage;
class TTCPSocket;

// The credentials and the requested action of one login.
class TMyViewerAuthCredentials : public TMyXmlBase {
public:
    TMyViewerAuthCredentials();
    ~TMyViewerAuthCredentials() override;

    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    bool fNeedLogon = false;        // "need_logon": the login was asked for as such
    bool fAllowInteract = false;    // "allow_interact": a window may ask the user (UI mode)
    bool fNeedMyUserName = false;   // "need_my_user_name": carried only
    bool fShowNotification = false; // "show_notification": carried only
    QString fPassword;              // "password": single password (method 1)
    QString fNtlmUser;              // "ntlm_user": operating-system account check (method 4)
    QString fNtlmPassword;          // "ntlm_password"
    QString fNtlmDomain;            // "ntlm_domain"
    QString fMyUserName;            // "my_user_name": user name (method 2)
    QString fMyUserPassword;        // "my_user_password"
    QString fUid;                   // "uid": the authorisation window serving the login
    qint32 fNextAction = 0;         // "next_action": mode action after the login
};

class TMyViewerAuth {
public:
    // Login state codes (fState).
    enum LoginState {
        StateNone = 0,
        StateOpening = 1,              // the login thread opens the channel
        StateChannelOpen = 10,         // channel open, handshake running
        StateLoggedIn = 30,            // session key registered
        StateNeedCredentials = 40,     // window: the user must enter credentials
        StateCheckingCertificate = 50, // window
        StateOtpRefused = 80,          // window: the user gave up at the one-time password
        StateWaitingRemoteUser = 90,   // message 5
        StateCredentialsSent = 600,
        StateWrongPassword = 10010,          // host 1002
        StatePasswordNotSet = 10020,         // host 1001
        StateCertificateChanged = 10030,     // no-UI certificate check
        StateNoMethodOffered = 10040,        // window
        StateWrongOtp = 10050,               // host 1004
        StateRejectedByUser = 10060,         // host 1003, int_param 0
        StateOsAuthError = 10070,            // host 1005
        StateAccessDenied = 10080,           // host 1006 after the channel opened
        StateInvalidUserCredentials = 10090, // host 1007
        StateSecurityContext = 10100,        // host 1006 while the state is 1 or less
        StateCustomServerError = 10130,      // host 1008
        StateCustomAccessDenied = 10140,     // host 1009
        StateUnknownError = 10150,
        StateMethodNotUsable = 10160,  // none of the offered methods is usable
        StateRejectedOnTimeout = 10170 // host 1003, int_param not 0
    };
    // States from here on end the login.
    static constexpr int FirstEndState = 10000;

    // Message codes of the dialogue.
    enum MessageCode {
        MsgMethods = 2,     // host: offered methods in int_32_param
        MsgCredentials = 3, // viewer
        MsgError = 4,       // host: error in int_32_param, int_param for 1003
        MsgWaitUser = 5,    // host
        MsgNeedVersion = 6, // host
        MsgKeyProof = 7,    // viewer
        MsgVersion = 8,     // both ways
        MsgVersionAck = 9,  // viewer
        MsgSessionKey = 10, // host: 32 key bytes in data
        MsgNeedOtp = 11,    // host
        MsgOtp = 12,        // viewer (window)
        MsgNtlmData = 14,   // host
        MsgCustomCode = 15  // host
    };

    // Authentication methods (bits of fAuthKind).
    enum AuthKind { AuthPassword = 1, AuthUserPassword = 2, AuthOs = 4, AuthCustomServer = 8 };

    // How the host certificate compares with the connection's cached copy.
    enum class CertificateCheck {
        NoConnection, // the connection is gone
        Missing,      // the host presented no certificate: nothing to pin, not trusted
        FirstUse,     // the cache was empty; the certificate is now stored and trusted
        Equal,        // byte for byte the cached copy; trusted
        Changed       // differs from the cached copy; not trusted (the window may ask)
    };

    TMyViewerAuth(const QString &runtimeId, bool uiMode);
    virtual ~TMyViewerAuth();
    TMyViewerAuth(const TMyViewerAuth &) = delete;
    TMyViewerAuth &operator=(const TMyViewerAuth &) = delete;

    // Runs the exchange on a connected socket until the host or the transport ends it, a
    // handler ends it, fStop is set or the calling thread is asked to stop. Login thread.
    void process(TTCPSocket &socket);

    // Copies the record into fCredentials.
    void setAuthCredentials(TMyViewerAuthCredentials &credentials);
    // Queues message 3 for method 1 or 2 from record. Refused (false, nothing changed)
    // until the host certificate is trusted. Other methods set the fields and return false.
    bool beginAuth(TMyViewerAuthCredentials &record, int kind);
    // The no-UI answer with the stored credentials.
    bool beginAuthNoUI(int kind);

    // Window queues, each under its own lock. sendMsgUI queues a copy of message; refused
    // (false, nothing queued) until the host certificate is trusted. readMsgUI moves the
    // oldest host message into message; false when there is none.
    bool sendMsgUI(TMyMessage &message);
    bool readMsgUI(TMyMessage &message);
    void clearInputMessages();
    void clearOutputMessages();

    // Dispatch of one host message; false ends the exchange. Plain message in, so tests
    // and fuzzing need no socket.
    bool processPeerMessage(TMyMessage &message);

    // Compares fHostCertificate with the connection's cache under the connection's lock;
    // stores it when the cache is empty. FirstUse and Equal mark it trusted.
    CertificateCheck checkHostCertificate();
    // The user's decision on a changed certificate (window): trusted for this login, and
    // stored in the connection's cache when store is set.
    void trustHostCertificate(bool store);
    bool hostCertificateTrusted() const { return fCertificateTrusted; }
    // The certificate the host presented (taken under fLock).
    QByteArray hostCertificate();
    // Sets fHostCertificate as process() does when TLS is up (for tests and fuzzing).
    void setHostCertificate(const QByteArray &pem);
    // Takes the queued viewer messages out, oldest first; the caller owns them (tests).
    QList<TMyMessage *> takeOutputMessages();

    // Host error code (message 4) to login state; current is the state before it.
    static int errorCodeToState(int hostCode, qint64 intParam, int current);

    virtual bool msgAuthInitHandler(TMyMessage &message);
    virtual bool msgAuthNeedVersionHandler(TMyMessage &message);
    virtual bool msgAuthVersionHandler(TMyMessage &message);
    virtual bool msgAuthSessionKeyHandler(TMyMessage &message);
    virtual bool msgAuthErrorHandler(TMyMessage &message);
    virtual bool msgAuthNeedOTPHandler(TMyMessage &message);
    virtual bool msgAuthNTLMDataHandler(TMyMessage &message);
    virtual bool msgAuthCustomCodeHandler(TMyMessage &message);
    // The connection this login is for; null in this class.
    virtual TConnection *getConnectionById(const QString &id);
    // The method to use among the offered bits; 0 in this class.
    virtual int calcAuthKind(const int &offered);

    // Bound of the window's queue. A login puts a handful of messages there, and the
    // window takes them every poll; only a host that floods while nobody reads (a box of
    // the window is open) reaches it, and the login then ends with StateUnknownError.
    static constexpr int MaxWindowMessages = 256;
    static constexpr qint64 MaxWindowBytes = 4 * 1024 * 1024;
    // The bounds in force, set before the exchange runs; tests lower them.
    int fMaxWindowMessages = MaxWindowMessages;
    qint64 fMaxWindowBytes = MaxWindowBytes;

    // Pause between two rounds of the exchange.
    static constexpr int RoundPauseMs = 10;
    // Longest wait for TLS to come up on the login channel (ms); tests lower it.
    int fTlsTimeout = 10000;

    std::atomic<bool> fSuccess{false};
    std::atomic<int> fAuthKind{0};
    std::atomic<bool> fBusy{false};
    const bool fUiMode;
    std::atomic<bool> fStop{false};
    const QString fRuntimeId;
    TMyViewerAuthCredentials *fCredentials; // owned
    std::atomic<int> fState{StateNone};
    // The window moves the state on: unless the login has ended on its thread meanwhile (a
    // host that floods, a deadline), whose end state then stays. False in that case.
    bool advanceState(int aState) {
        int now = fState.load();
        while (now < FirstEndState) {
            if (fState.compare_exchange_weak(now, aState))
                return true;
        }
        return false;
    }
    QRecursiveMutex fLock;
    QRecursiveMutex fInputLock;
    QRecursiveMutex fOutputLock;
    QList<TMyMessage *> fInputQueue;  // owned; UI mode only
    qint64 fInputBytes = 0;           // host bytes held by fInputQueue, under fInputLock
    QList<TMyMessage *> fOutputQueue; // owned

protected:
    // Appends an owned message to fOutputQueue.
    void queueOutput(TMyMessage *message);
    // Appends a copy of message to fInputQueue; false when that would pass the bound.
    bool queueForWindow(TMyMessage &message);

    QByteArray fHostCertificate; // under fLock
    // Set by a certificate check that passed; until then no credentials go out and no
    // session key is taken.
    std::atomic<bool> fCertificateTrusted{false};
    // Set when message 2 has been dispatched: a key offered before the methods is refused.
    std::atomic<bool> fMethodsReceived{false};
};

// The authentication object bound to the connection manager's records.
class TMyViewerAuthQt : public TMyViewerAuth {
public:
    // connections must outlive the object.
    TMyViewerAuthQt(TConnectionManager &connections, const QString &runtimeId, bool uiMode);
    ~TMyViewerAuthQt() override;

    bool msgAuthVersionHandler(TMyMessage &message) override;
    bool msgAuthSessionKeyHandler(TMyMessage &message) override;
    TConnection *getConnectionById(const QString &id) override;
    int calcAuthKind(const int &offered) override;

    // Key handle registered by this login (0 when none); also stored on the connection.
    quint32 sessionKeyHandle() const { return fSessionKeyHandle; }

private:
    TConnectionManager &fConnections;
    std::atomic<quint32> fSessionKeyHandle{0};
};
