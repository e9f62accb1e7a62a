#pragma once

#include "connections/manager/connectionmanager.h"
#include "sync/client/syncserverconnectcontext.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class TAddressBook;
class TMyABList;

// What the changed-certificate question shows: which server, and the pinned and the presented
// certificate (PEM).
struct TChangedCertificate {
    QString caption;
    QString address; // host:port as connected to
    QByteArray pinned;
    QByteArray presented;
};

// What the viewer's sync context asks of the user and tells the rest of the program, handed
// in from above: start-up installs the program's dialogs (TSyncPrompts::install) and the main
// window's parts, tests put in answers of their own. An empty member does nothing; an empty
// question gets the cautious answer (no offer, Cancel).
struct TSyncViewerHooks {
    // Results of chooseBooks.
    enum BookChoice { ChooseCancel = 0, ChooseAdd = 1, ChooseSkipChecked = 100 };

    // Parent of the boxes and dialogs (the main window); may return null.
    std::function<QWidget *()> parent;
    // A non-blocking warning "Address book error." with the text.
    std::function<void(const QString &text)> showError;
    // "A new address book is available" for aCount books: true for "Show address book list".
    std::function<bool(int aCount)> offerNewBooks;
    // The new-books dialog over the books: its result (a BookChoice) and the checked ids.
    std::function<int(TMyABList &books, QStringList &chosenIds)> chooseBooks;
    // The changed-certificate question: QMessageBox::Yes, No, or anything else for Cancel.
    std::function<int(const TChangedCertificate &change)> askChangedCertificate;
    // A server book became a local book: the options take the store's book list and are
    // written at once.
    std::function<void()> saveBookList;
    // A stored key of the context changed (a pinned certificate, a session id, the sign-in
    // settings, edited servers): the options take a copy of the context and write it in
    // their regular pass.
    std::function<void()> storedChanged;
    // The main window's sign-in indicator.
    std::function<void()> updateSignInInfo;
    // How the sign-in stands, for the status bar and the sign-in indicator's tool tip: which
    // server failed, why and what comes next. An empty text clears it.
    std::function<void(const QString &text)> showStatus;
    // The address-book views after books or contents changed (the controller's
    // syncGroupsTree and syncItemsTree). While empty, the roots are not rebuilt either.
    std::function<void()> refreshTrees;
};

// The viewer's sync context: the server list plus the user's sign-in settings, the
// reconnect back-off, and the viewer's reactions to the protocol (errors shown, books
// offered, contents and change notices handed to the connection manager, the question
// when a server's certificate changed). One instance is GlobalViewer::ServerConnectContext;
// another is kept by the options. GUI thread only.
class TSyncServerConnectContextOfViewer : public TSyncServerConnectContext {
public:
    // Delays of the offer and of the back-off, in ms; tests lower them.
    static constexpr int OfferDelayMs = 500;
    static constexpr int ShortRetryMs = 1000;    // attempts 1 to 4
    static constexpr int MediumRetryMs = 30000;  // attempts 5 to 9
    static constexpr int LongRetryMs = 600000;   // from the 10th on
    // A session that stayed signed in this long counts as recovered: its end starts the
    // back-off afresh. One that fails sooner counts as one more failure.
    static constexpr int HealthySessionMs = 60000;
    // How often the time to the next attempt is looked at while it is shown.
    static constexpr int StatusTickMs = 250;

    TSyncServerConnectContextOfViewer();
    ~TSyncServerConnectContextOfViewer() override;

    // Copies the servers and the sign-in settings (hooks and runtime state stay).
    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    // Starts the dispatcher, then connects the record unless it is null or connected. The
    // password is kept in the record's file form only when the user saved it
    // (fLogonPassword not empty). Callers set user name, saved and session password first.
    // A new sign-in: what was told about an earlier link is cleared.
    bool connectServer(TSyncServerConnect *server, const QString &user, const QString &password);
    // Stops the back-off until the next connectServer; a retry that was told is then told as
    // stopped.
    void stopReConnection();
    // The user's sign-out, also of a sign-in still in progress: stops the back-off and ends
    // every link that runs (by request, so nothing is retried).
    void signOut();
    // The first signed-in record, or the first with a thread; null when none. Context lock.
    TSyncServerConnect *getLoggedOnServer();
    TSyncServerConnect *getConnectedServer();
    // The back-off timer fired: reconnects the selected server with the session password.
    void processReConnectTimerHandler();
    // The interval the n-th failure in a row (from 0) waits before the next attempt.
    static int reconnectInterval(int attempt);
    // How the sign-in stands, as the status bar shows it: the server whose link ended, why,
    // and what comes next, with the time to the next attempt as it is now. Empty when there
    // is nothing to tell.
    QString statusText() const;

    bool processAuthResult(TSyncServerConnect &server, TMyMessage &message) override;
    bool processGetABList(TSyncServerConnect &server, TMyMessage &message) override;
    bool processSetABContent(TSyncServerConnect &server, TMyMessage &message) override;
    bool processABChangedNotify(TSyncServerConnect &server, TMyMessage &message) override;
    void disconnectServerHandler(TSyncServerConnect &server) override;
    bool invalidPublicKeyHandler(TSyncServerConnect &server) override;
    void storedChanged() override;

    // The offer of new server books, for the record with that id (see the .cpp).
    void offerNewBooks(const QString &serverId);
    // Makes the server's book with that id a local synchronised book: an empty file
    // "ab_sync_<id>.xml" in the books folder and a book appended to the connection manager's
    // list. Null, changing nothing, when the id is unfit for a file name, names a local book
    // (letter case ignored: the files would be one on some file systems), or is no longer in
    // the server's list. A file already at that name is never written over: the book then
    // gets the next free name ("ab_sync_<id>.2.xml", ...). Saves nothing and requests no
    // content.
    TAddressBook *appendServerBook(TSyncServerConnect &server, const QString &id);
    // The same for many ids in one pass; the books made, in order. Of ids equal but for
    // letter case, only the first becomes a book.
    QList<TAddressBook *> appendServerBooks(TSyncServerConnect &server, const QStringList &ids);

    // Whether a server's content waits to be applied, or is being applied a slice at a time.
    bool contentPending() const;
    // Applies every waiting content at once (unless books are still loading: they wait).
    void finishContentApplies() override;

    // --- Stored ---
    QString fLogonUserName;    // "logon_user_name"
    QString fLogonPassword;    // "logon_password"; empty when the user did not save it
    QString fSelectedConnectId; // "selected_connect_id"
    bool fAutoSignIn = false;   // "auto_sign_in"

    // --- Runtime ---
    QString fSessionPassword;
    int fReconnectAttempts = 0;
    bool fReconnectStopped = false;
    QTimer fReconnectTimer;
    std::function<void(TSyncServerConnect &)> fStateCallback;
    TSyncViewerHooks fHooks;
    int fOfferDelayMs = OfferDelayMs;
    // The budget of one slice of a content apply and of adding accepted books (tests lower it
    // to see every overlap).
    int fSliceBudgetMs = TConnectionManager::SliceBudgetMs;
    int fHealthySessionMs = HealthySessionMs;

private:
    // A server's content of one book on its way into the store.
    struct PendingContent {
        QString serverId;
        std::shared_ptr<TMyABList> list; // holds the entity
        TMyABEntity *entity = nullptr;
        std::unique_ptr<TConnectionManager::TContentApply> apply;
    };

    // Applies waiting contents for at most one slice of fSliceBudgetMs,
    // in arrival order; the views are refreshed when a book's content is in. The slice timer
    // runs while anything waits.
    void applyContentSlice();
    // The same within aBudgetMs (negative: until every content is in, or waits for the books).
    void applyContents(int aBudgetMs);
    void scheduleOffer(const QString &serverId);
    // Server books the user chose to add: made a slice at a time (each gets a file), then the
    // roots, the options, the skip list and the trees once for the lot, then every chosen
    // book's content asked for, a slice at a time.
    struct TBooksToAdd {
        QString serverId;
        QStringList ids;  // as chosen
        int next = 0;     // the first id not looked at yet
        QStringList added; // ids that became books
        bool ended = false; // the roots, options and trees follow the added books
        int nextRequest = 0; // the first id whose content is not asked for yet
        // Kept between slices: the server's captions by id, the local book ids and files (as
        // file keys), and the size of the book list they were taken at.
        bool known = false;
        QHash<QString, QString> captions;
        QSet<QString> taken;
        QSet<QString> files;
        int bookCount = -1;
    };
    void addServerBooks(TSyncServerConnect &server, const QStringList &ids);
    void addBooksSlice();
    void endAddingBooks(const TBooksToAdd &job);
    // appendServerBooks for job's ids from job.next on, until the deadline has passed.
    QList<TAddressBook *> appendServerBooks(TSyncServerConnect &server, TBooksToAdd &job,
                                            const QDeadlineTimer &deadline);
    void showError(const QString &text);
    // The link of a record, started by connectServer or by a retry.
    bool startLink(TSyncServerConnect *server, const QString &user, const QString &password);
    // Tells how the record's link ended (see showStatus), logged once per server and cause
    // until the next sign-in.
    void tellEnd(TSyncServerConnect &server);
    // Shows statusText() when it changed; the countdown runs while a retry waits.
    void renderStatus();
    // Nothing more to tell: the status is cleared.
    void clearEnd();
    void showStatus(const QString &text);

    std::deque<TBooksToAdd> fBooksToAdd;
    QTimer fAddBooksTimer;
    std::deque<PendingContent> fPendingContents;
    QTimer fContentTimer;
    // While the store's books load, contents wait for its booksReady.
    QMetaObject::Connection fWaitForBooks;
    QSet<QString> fOfferPending; // lower-case ids of records with an offer scheduled
    bool fOfferOpen = false;
    QString fToldEnd; // server id and cause of the end last logged
    // The last link that ended with something to tell, until the next sign-in or sign-out.
    struct TEnd {
        QString caption;
        QString address; // host:port
        QString why;
        bool retriable = false; // a failure the back-off retries
    };
    std::optional<TEnd> fEnd;
    QString fShownStatus; // what showStatus was last given
    QTimer fStatusTicker; // keeps the time to the next attempt true while it runs
};

namespace GlobalViewer {
// The live sync context, owned by the application object; set while it lives.
extern TSyncServerConnectContextOfViewer *ServerConnectContext;
} // namespace GlobalViewer
