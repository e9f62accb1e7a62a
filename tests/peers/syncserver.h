#pragma once

// The stand-in address-book sync server, written from what the viewer expects of one and
// linking nothing of the product. It builds and reads its XML with QDom from the element
// names, writes its integers with PeerWire and plays the server side of the TLS turn
// transport (TTlsTurnPeer's turn helpers).
//
// Per connection (a session, served in a thread of its own):
//   hello     int64 LE length (1..1 MiB) and a "vorn_message" of code 1 carrying an "r_version"
//   answer    int64 LE length and a "vorn_message" of code 1 carrying our "r_version", then int32 0
//   TLS       server side with the current certificate; the client's int32 version, then ours
//   turns     the client writes first: int32 10 DATA (int64 length + item ...; int64 0),
//             20 NOTHING or 30 BYE; each item one "vorn_message"
// Session states: New -> Checked (after 45) -> SignedIn (after an accepted 50).
// Answers: 45 -> 45; 50 -> 50 (int_param 1, sid, text, access record) or a refusal; 100 -> 100
// (the user's books); 510 -> 500 (the books asked for, with content). Edits 530/540/550/560
// change the books and send 110 with the book id to every other signed-in session of a user
// of that book. Tests push 110, 150, 10..40 and BYE themselves.
//
// Books and users are kept in memory. Every session keeps a log of what it received.

#include "peerconstants.h"
#include "peerserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// The protocol's numbers, written here independently of the product's; a test pins the two
// to each other.
namespace StandInSync {
enum Code : qint32 {
    Hello = 1,
    End10 = 10,
    End20 = 20,
    End30 = 30,
    End40 = 40,
    CertificateCheck = 45,
    SignIn = 50,
    BookList = 100,
    ChangeNotice = 110,
    AccessCheck = 150,
    BookContent = 500,
    ContentRequest = 510,
    AddEdit = 530,
    DeleteConnections = 540,
    DeleteGroups = 550,
    Move = 560,
};
inline constexpr qint32 ServerVersion = 70250;
inline constexpr qint32 OldestVersionViewersTake = 69160;
inline constexpr qint64 MaxHello = PeerConst::MaxHelloReply;
inline constexpr qint32 DefaultPort = 5655;
inline constexpr qint32 ViewerKind = 6;
} // namespace StandInSync

// One stored item of a book: its id, parent and every child element as received or given.
struct TSyncEntity {
    QString id;
    QString parentId;
    QMap<QString, QString> fields; // child element name -> text ("caption", "peer_host", ...)
    QString caption() const { return fields.value(QStringLiteral("caption")); }
};

struct TSyncBook {
    QString id;
    QString caption;
    QString description;
    bool readOnly = false;
    QStringList users; // who may see it
    QList<TSyncEntity> connections;
    QList<TSyncEntity> groups;
};

// One message a session received, decoded.
struct TSyncReceived {
    qint32 code = 0;
    QString stringParam;
    QString stringParam2;
    qint64 intParam = 0;
    QByteArray data;
    QByteArray raw; // the item as it arrived
};

class TStandInSyncServer : public TPeerServer {
    Q_OBJECT
public:
    enum Fault {
        FaultNone,
        FaultSilent,           // reads what comes, never answers the hello
        FaultZeroLength,       // answers the hello with length 0
        FaultOverLength,       // answers with length 1 MiB + 1
        FaultNotVersion,       // answers with a message of code 2
        FaultOldVersion,       // answers with version 69159
        FaultRefuseThenBye,    // refuses every sign-in and says BYE in the next turn
        FaultHostileBookIds,   // its book lists also carry ids that are paths
        FaultFlood,            // after the sign-in, sends fFloodCount change notices as fast as it can
        FaultBadItemLength,    // after the sign-in, sends a DATA turn with a negative item length
        // Servers that break after or during the sign-in.
        FaultOversizedCaption, // signs in, then its book lists carry a caption of 65,537 characters
        FaultNoCheckAnswer     // takes the TLS channel but never answers the certificate check
    };

    explicit TStandInSyncServer(QObject *parent = nullptr);
    ~TStandInSyncServer() override;

    // Listens on 127.0.0.1 (port 0: any free one). False when it cannot listen.
    bool startServer(quint16 port = 0);
    quint16 serverPort() const { return fServerPort; }
    // Ends every session and joins every thread.
    void shutdown();
    // A loopback port on which nothing listens.
    static quint16 unusedPort();

    // --- Knobs (any time) ---
    void setFault(Fault fault) { fFault = fault; }
    void setCertificate(const TestCert &cert);
    void setServerVersion(qint32 version) { fVersion = version; }
    void setFloodCount(int count) { fFloodCount = count; }
    // The book id the flood's notices name (default "no-such-book"; empty: the list changed).
    void setFloodBookId(const QString &bookId);
    // Waits this long before each own turn, so what a viewer queues waits in its transport
    // (a slow or distant server).
    void setTurnDelay(int ms) { fTurnDelay = ms; }
    // What an accepted sign-in answers instead of "sid-<n>", "second text" and an empty
    // access record (a server that breaks the bounds with one of them).
    void setSignInAnswer(const QString &sid, const QString &secondText, const QByteArray &access);

    // --- Book quirks (any time): a server whose book replies are odd ---
    enum BookQuirk {
        BooksAsStored,
        ContentWithoutLists, // its content replies (500) carry the books without their two lists
        CaseTwins,           // its book lists also offer each book's id in upper case, and "General"
        FreshIds             // each book list also offers fFreshIdCount ids of 128 characters never offered before
    };
    void setBookQuirk(BookQuirk quirk) { fBookQuirk = quirk; }
    void setFreshIdCount(int count) { fFreshIdCount = count; }

    // --- Users and books ---
    void addUser(const QString &user, const QString &password);
    // A book for the users (empty: every user).
    void addBook(const QString &id, const QString &caption, const QString &description = QString(),
                 const QStringList &users = QStringList());
    void addGroup(const QString &bookId, const QString &id, const QString &caption,
                  const QString &parentId = QString());
    void addConnection(const QString &bookId, const QString &id, const QString &caption,
                       const QString &parentId = QString(), const QString &host = QStringLiteral("127.0.0.1"));
    // Many connections at once, for large books: ids "<prefix>0", "<prefix>1", ...
    void addConnections(const QString &bookId, const QString &prefix, int count);
    void setBookReadOnly(const QString &bookId, bool readOnly);
    TSyncBook book(const QString &id) const;
    // The ab_list document the server would send for these books (with or without content).
    QByteArray bookListXml(const QStringList &bookIds, bool withContent) const;

    // --- Sessions (numbered from 0 in order of acceptance) ---
    int sessionCount() const;
    QString sessionState(int session) const; // "New", "Checked", "SignedIn", "Ended"
    QList<TSyncReceived> received(int session) const;
    QStringList sessionLog(int session) const;
    // Waits until the session has received count messages of the code.
    bool waitForCode(int session, qint32 code, int count = 1, int ms = 15000) const;
    bool waitForSessions(int count, int ms = 15000) const;
    bool waitForState(int session, const QString &state, int ms = 15000) const;
    // Messages for the session's next own turn; a BYE goes out after them.
    void push(int session, qint32 code, const QString &stringParam = QString(),
              const QByteArray &data = QByteArray());
    void pushBye(int session);

    // --- XML built by hand ---
    static QByteArray messageXml(qint32 code, const QString &stringParam = QString(),
                                 const QString &stringParam2 = QString(), qint64 intParam = 0,
                                 const QByteArray &data = QByteArray());
    static bool parseMessage(const QByteArray &bytes, TSyncReceived &message);
    static QByteArray versionXml(qint32 version);
    static QByteArray utf16List(const QStringList &items);
    static QStringList parseUtf16List(const QByteArray &bytes);

protected:
    void run() override;

private:
    struct Session {
        QString state = QStringLiteral("New");
        QString user;
        QList<TSyncReceived> received;
        QStringList log;
        QList<QByteArray> outbox;
        bool bye = false;
        int floodLeft = 0;
        bool badItemLength = false;
    };

    void serveSession(TPeerConnection &connection, int index);
    bool answerHello(TPeerConnection &connection, int index);
    bool serveTurns(TPeerConnection &connection, int index);
    // The session's reply to one received item (appended to its outbox), under fSyncLock.
    void handleItem(int index, const QByteArray &item);
    void handleEdit(int index, const TSyncReceived &message);
    void notifyOthers(int index, const QString &bookId);
    bool userSees(const QString &user, const TSyncBook &book) const;
    QByteArray listFor(const QString &user, const QStringList &ids, bool withContent) const;
    void logSession(int index, const QString &line);
    // The list as the current book quirk changes it.
    QByteArray withBookQuirk(const QByteArray &list, bool content);

    mutable QMutex fSyncLock;
    QMap<QString, QString> fUsers;
    QList<TSyncBook> fBooks;
    QList<Session> fSessions;
    TestCert fCert;
    std::atomic<int> fFault{FaultNone};
    std::atomic<qint32> fVersion{StandInSync::ServerVersion};
    std::atomic<int> fFloodCount{20000};
    QByteArray fFloodNotice; // under fSyncLock
    std::atomic<int> fTurnDelay{0};
    bool fCustomSignIn = false; // under fSyncLock, with the three below
    QString fSignInSid;
    QString fSignInSecond;
    QByteArray fSignInAccess;
    std::atomic<int> fBookQuirk{BooksAsStored};
    std::atomic<int> fFreshIdCount{10000};
    int fFreshIdsMade = 0; // under fSyncLock
    std::atomic<quint16> fServerPort{0};
    quint16 fRequestedPort = 0;
    std::atomic<bool> fListenOk{false};
    std::atomic<bool> fShutDown{false};
    QSemaphore fReady;
};
