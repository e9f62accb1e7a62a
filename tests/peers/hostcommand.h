#pragma once

// The command channel of the stand-in host: what a host does after the channel start and
// key proof on mode 2. Written by hand from the wire description:
//   viewer  int32 length (big-endian), the request: zlib stream inside the AES envelope
//           under the session key the host holds for the viewer's runtime id
//   host    int32 ready flags (0 = not ready), then 1
//   host    int32 status: -1 no reply; 0 then int32 length and the sealed reply
//   viewer  int32 0 when the host's version is 70180 or later
// Request and reply (after opening): little-endian int32 n, n bytes of a UTF-16LE text
// list (FF FE, items ended by CR LF; the last one is the code in decimal), extra data.
// The host answers 5 with an empty reply and 26 with a "kvz_system_information" record
// as extra data; other codes get status -1.
//
// Attach it to a host with THostCommand commands(host): it installs itself as the host's
// mode-2 handler. Its state is shared with the handler, so the host may outlive it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TPeerConnection;
class TStandInHost;

class THostCommand {
public:
    struct Script {
        // Version the host behaves as: from 70180 on it reads the closing 0.
        qint32 hostVersion = 70250;
        // Ready flags 0 sent before the 1, each after readyIntervalMs.
        int readyZeros = 0;
        // Keeps sending 0 (every readyIntervalMs) until the viewer goes away.
        bool neverReady = false;
        int readyIntervalMs = 20;
        // Status -1 instead of a reply.
        bool noReply = false;
        // When set: status 0, then forcedReplyLength, and nothing after it.
        bool forceReplyLength = false;
        qint32 forcedReplyLength = 0;
        // The reply is sealed under a key other than the session key.
        bool wrongReplyKey = false;
        // Non-empty: these plain bytes are sealed and sent as the reply, whatever the code.
        QByteArray rawReply;
        // What the system-information reply names as the host's signed-in user.
        QString currentUserName = QStringLiteral("host-operator");
    };

    // One command channel as the host saw it.
    struct Record {
        QString runtimeId;
        bool keyKnown = false;      // the host held a key for the runtime id
        qint32 requestLength = -1;  // the viewer's int32
        QByteArray request;         // after opening and inflating
        bool requestOpened = false; // the envelope opened and the stream inflated
        QStringList commandList;    // parsed by the host, code included
        qint32 code = 0;            // last item of the list; 0 when unreadable
        QByteArray extraData;       // bytes after the list
        int readyZerosSent = 0;
        qint32 status = 0;      // as sent; 0 before it is sent
        QByteArray replySent;   // plain reply bytes, before sealing
        QByteArray afterAnswer; // what the viewer sent after the answer
        bool done = false;
    };

    explicit THostCommand(TStandInHost &host);
    ~THostCommand();
    THostCommand(const THostCommand &) = delete;
    THostCommand &operator=(const THostCommand &) = delete;

    // Any time; applies to channels that start later.
    void setScript(const Script &script);
    Script script() const;

    QList<Record> records() const;
    // Waits until count command channels are done, or ms passed.
    bool waitForCommands(int count, int ms = 20000) const;
    // Waits up to ms for one command channel to be done, then the latest record (an empty
    // one when there is none).
    Record lastRecord(int ms = 20000) const;

    // --- Wire pieces, written independently of the product (tests use them) ---
    // Request or reply bytes: the list of items in a text list, then data.
    static QByteArray commandBytes(const QStringList &items, const QByteArray &data);
    // Splits request or reply bytes; false when the list length does not fit.
    static bool parseCommandBytes(const QByteArray &bytes, QStringList &items, QByteArray &data);
    // The reply the host sends for a code (empty for codes it has no reply for).
    static QByteArray replyFor(qint32 code, const QString &currentUserName);

    // The command channel after the channel start (for hosts other than TStandInHost).
    bool serve(TPeerConnection &connection, const QString &runtimeId, const QByteArray &key);

    struct State;

private:
    std::shared_ptr<State> fState;
};
