/*
 * Runs a TLS sync server on localhost for tests. A listener thread accepts connections and gives
 * each one a worker thread and a fixed session index. Each session goes through a plaintext hello,
 * a TLS upgrade and a version exchange, then alternating turns. Incoming items are XML messages,
 * recorded per session. They drive the session from certificate check to sign-in, after which it
 * can list books, fetch content and edit connections and groups, with edits announced to other
 * signed-in sessions. Replies wait in each session's outbox until the server's next turn. Books,
 * users and sessions are read and changed under fSyncLock, shared by the test thread and the
 * workers, while fault and quirk knobs make the server answer in broken or unusual ways.
 */
#include "syncserver.h"

#include "peerconstants.h"
#include "peerwait.h"
#include "peerwire.h"
#include "tlsturnpeer.h"

#include <QDomDocument>
#include <QMutexLocker>
#include <QTcpServer>
#include <QThread>

namespace {

// Poll step in milliseconds: how long the listener waits for a connection before checking for
// stop, and the sleep step of the per-turn delay.
constexpr int PollMs = 50;
// Most flood notices moved into a session's outbox in one server turn; the rest wait for later
// turns.
constexpr int FloodBatch = 500;
using PeerConst::TurnBye;
using PeerConst::TurnData;
using PeerConst::TurnNothing;
// Written as the "version" attribute on the root of every document built here.
constexpr qint32 RecordVersion = PeerConst::FormatVersion;

// A document with the declaration and a root carrying the record version.
QDomElement newDocument(QDomDocument &doc, const QString &rootName) {
    // The processing instruction becomes the XML declaration when the document is serialized.
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0'")));
    QDomElement root = doc.createElement(rootName);
    root.setAttribute(QStringLiteral("version"), RecordVersion);
    doc.appendChild(root);
    return root;
}

// An empty text still yields the element, so readers find the child present but empty.
void addText(QDomDocument &doc, QDomElement &parent, const QString &name, const QString &text) {
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

// A missing child gives an empty string, which the numeric conversions in callers turn into 0.
QString childText(const QDomElement &parent, const QString &name) {
    return parent.firstChildElement(name).text();
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An entity element ("kvz_ab_connection" or "kvz_ab_group") of a book.
void addEntity(QDomDocument &doc, QDomElement &list, const QString &name, const TSyncEntity &entity,
               const QString &bookId) {
    // Id and parent id go in attributes; every other field becomes a child element.
    QDomElement element = doc.createElement(name);
    element.setAttribute(QStringLiteral("id"), entity.id);
    element.setAttribute(QStringLiteral("parent_id"), entity.parentId);
    QMap<QString, QString> fields = entity.fields;
    fields.insert(QStringLiteral("ab_id"), bookId);
    // ab_id is always written first and always carries the owning book's id, overriding any ab_id
    // in the entity's own fields; the loop skips it so it appears once, and the other fields
    // follow in QMap key order, sorted by name.
    addText(doc, element, QStringLiteral("ab_id"), bookId);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key() != QLatin1String("ab_id"))
            addText(doc, element, it.key(), it.value());
    }
    list.appendChild(element);
}

TSyncEntity readEntity(const QDomElement &element) {
    TSyncEntity entity;
    entity.id = element.attribute(QStringLiteral("id"));
    entity.parentId = element.attribute(QStringLiteral("parent_id"));
    // Every child element becomes a field, ab_id included; when a tag repeats, the last one wins
    // because insert replaces.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        entity.fields.insert(child.tagName(), child.text());
    return entity;
}

// Upserts by id, keeping the place of an existing item.
void upsert(QList<TSyncEntity> &items, const TSyncEntity &entity) {
    for (TSyncEntity &item : items) {
        if (item.id == entity.id) {
            item = entity;
            return;
        }
    }
    items.append(entity);
}

int removeIds(QList<TSyncEntity> &items, const QStringList &ids) {
    int removed = 0;
    // Walks backwards so removeAt does not shift items not yet checked; every item with a listed
    // id goes, duplicates included, and the number removed is returned.
    for (int i = items.size() - 1; i >= 0; --i) {
        if (ids.contains(items.at(i).id)) {
            items.removeAt(i);
            ++removed;
        }
    }
    return removed;
}

// Returns a pointer into the list that stays usable only while the list is unchanged; callers here
// use it under fSyncLock.
TSyncBook *findBook(QList<TSyncBook> &books, const QString &id) {
    for (TSyncBook &book : books) {
        if (book.id == id)
            return &book;
    }
    return nullptr;
}

} // namespace

TStandInSyncServer::TStandInSyncServer(QObject *parent) : TPeerServer(parent) {
    // Builds the flood notice up front, naming an id that holds no book unless a test adds one,
    // until setFloodBookId is called again.
    setFloodBookId(QStringLiteral("no-such-book"));
}

void TStandInSyncServer::setFloodBookId(const QString &bookId) {
    // The XML is built before taking the lock, so the lock covers only the assignment.
    const QByteArray notice = messageXml(StandInSync::ChangeNotice, bookId);
    QMutexLocker lock(&fSyncLock);
    fFloodNotice = notice;
}

TStandInSyncServer::~TStandInSyncServer() {
    shutdown();
}

// Blocks until the listener thread has tried to listen: run releases fReady right after listen, so
// fListenOk is set by the time acquire returns.
bool TStandInSyncServer::startServer(quint16 port) {
    setStepTimeout(5000);
    QMutexLocker lock(&fSyncLock);
    // Falls back to the shared test certificate only when setCertificate has not set one.
    if (fCert.isNull())
        fCert = TestCerts::shared();
    fRequestedPort = port;
    // Unlocked before start so the listener and its sessions can take the lock.
    lock.unlock();
    start();
    fReady.acquire();
    return fListenOk;
}

void TStandInSyncServer::shutdown() {
    // exchange makes the stop and wait happen once, whether shutdown is called by a test or by the
    // destructor.
    if (fShutDown.exchange(true))
        return;
    stop();
    wait();
}

quint16 TStandInSyncServer::unusedPort() {
    // Binds port 0 so the system picks a free port, reads it and closes the probe; returns 0 when
    // localhost cannot be bound.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Once set, every successful sign-in answers with these values in place of the per-session
// defaults.
void TStandInSyncServer::setSignInAnswer(const QString &sid, const QString &secondText, const QByteArray &access) {
    QMutexLocker lock(&fSyncLock);
    fCustomSignIn = true;
    fSignInSid = sid;
    fSignInSecond = secondText;
    fSignInAccess = access;
}

void TStandInSyncServer::setCertificate(const TestCert &cert) {
    QMutexLocker lock(&fSyncLock);
    fCert = cert;
}

void TStandInSyncServer::run() {
    // Not the base's script player: one thread per session, so two viewers talk at once.
    TDescriptorServer server;
    fListenOk = server.listen(QHostAddress(QHostAddress::LocalHost), fRequestedPort);
    fServerPort = fListenOk ? server.serverPort() : 0;
    // Released whether or not listen worked, so startServer does not wait forever on a failed
    // bind.
    fReady.release();
    QList<QThread *> workers;
    // A failed listen skips the loop and run ends at once.
    while (fListenOk && !stopRequested()) {
        server.waitForNewConnection(PollMs);
        while (!server.pending.isEmpty()) {
            const qintptr descriptor = server.pending.takeFirst();
            int index = 0;
            {
                QMutexLocker lock(&fSyncLock);
                // The session slot is appended before the worker starts, so its index is valid
                // when the worker runs; sessions are never removed here, so indices stay stable.
                index = fSessions.size();
                fSessions.append(Session());
            }
            QThread *worker = QThread::create([this, descriptor, index] {
                QSslSocket socket;
                // If the descriptor cannot be taken, the worker returns without marking its
                // session Ended.
                if (!socket.setSocketDescriptor(descriptor))
                    return;
                TPeerConnection connection(*this, socket);
                serveSession(connection, index);
                connection.close();
                QMutexLocker lock(&fSyncLock);
                // Set only after the connection is closed, so waitForState with "Ended" means the
                // session's socket work is over.
                fSessions[index].state = QStringLiteral("Ended");
            });
            workers.append(worker);
            worker->start();
        }
    }
    // Workers are joined only after the accept loop stops, so shutdown's wait returns after every
    // worker thread has returned.
    for (QThread *worker : qAsConst(workers)) {
        worker->wait();
        delete worker;
    }
}

// --- Users and books ---

void TStandInSyncServer::addUser(const QString &user, const QString &password) {
    QMutexLocker lock(&fSyncLock);
    // Adding an existing user replaces the password.
    fUsers.insert(user, password);
}

void TStandInSyncServer::addBook(const QString &id, const QString &caption, const QString &description,
                                 const QStringList &users) {
    QMutexLocker lock(&fSyncLock);
    TSyncBook book;
    book.id = id;
    book.caption = caption;
    book.description = description;
    book.users = users;
    // Ids are not checked for duplicates; findBook and book() then use the first match,
    // bookListXml the last.
    fBooks.append(book);
}

namespace {

// Every new group or connection starts with a caption and read_only false; the callers add the
// fields of their kind.
TSyncEntity newEntity(const QString &id, const QString &caption, const QString &parentId) {
    TSyncEntity entity;
    entity.id = id;
    entity.parentId = parentId;
    entity.fields.insert(QStringLiteral("caption"), caption);
    entity.fields.insert(QStringLiteral("read_only"), boolText(false));
    return entity;
}

} // namespace

void TStandInSyncServer::addGroup(const QString &bookId, const QString &id, const QString &caption,
                                  const QString &parentId) {
    // The entity is built before locking; an unknown bookId drops the group silently.
    TSyncEntity group = newEntity(id, caption, parentId);
    group.fields.insert(QStringLiteral("flags"), QStringLiteral("0"));
    QMutexLocker lock(&fSyncLock);
    if (TSyncBook *book = findBook(fBooks, bookId))
        book->groups.append(group);
}

void TStandInSyncServer::addConnection(const QString &bookId, const QString &id, const QString &caption,
                                       const QString &parentId, const QString &host) {
    // An unknown bookId drops the connection silently, as in addGroup.
    TSyncEntity connection = newEntity(id, caption, parentId);
    connection.fields.insert(QStringLiteral("peer_host"), host);
    connection.fields.insert(QStringLiteral("port"), QStringLiteral("5650"));
    connection.fields.insert(QStringLiteral("sync_disabled"), boolText(false));
    QMutexLocker lock(&fSyncLock);
    if (TSyncBook *book = findBook(fBooks, bookId))
        book->connections.append(connection);
}

// Ids are prefix plus index and host parts come from i / 256 and i % 256, so i = 300 gives parts 1
// and 44, keeping hosts distinct up to 65536 connections.
void TStandInSyncServer::addConnections(const QString &bookId, const QString &prefix, int count) {
    for (int i = 0; i < count; ++i)
        addConnection(bookId, prefix + QString::number(i), QStringLiteral("Host %1").arg(i), QString(),
                      QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256));
}

void TStandInSyncServer::setBookReadOnly(const QString &bookId, bool readOnly) {
    QMutexLocker lock(&fSyncLock);
    if (TSyncBook *book = findBook(fBooks, bookId))
        book->readOnly = readOnly;
}

// Returns a copy, or a default TSyncBook when the id is unknown.
TSyncBook TStandInSyncServer::book(const QString &id) const {
    QMutexLocker lock(&fSyncLock);
    for (const TSyncBook &book : fBooks) {
        if (book.id == id)
            return book;
    }
    return TSyncBook();
}

// A book with an empty user list is visible to every user.
bool TStandInSyncServer::userSees(const QString &user, const TSyncBook &book) const {
    return book.users.isEmpty() || book.users.contains(user);
}

// One ab_entity per requested id, in the order of bookIds; ids with no book are skipped.
QByteArray TStandInSyncServer::bookListXml(const QStringList &bookIds, bool withContent) const {
    QMutexLocker lock(&fSyncLock);
    QDomDocument doc;
    QDomElement root = newDocument(doc, QStringLiteral("ab_list"));
    root.setAttribute(QStringLiteral("id"), QStringLiteral("{list}"));
    QDomElement books = doc.createElement(QStringLiteral("ab_entities"));
    root.appendChild(books);
    for (const QString &id : bookIds) {
        const TSyncBook *book = nullptr;
        // No break here: with duplicate ids the last stored book wins.
        for (const TSyncBook &candidate : fBooks) {
            if (candidate.id == id)
                book = &candidate;
        }
        if (!book)
            continue;
        QDomElement element = doc.createElement(QStringLiteral("ab_entity"));
        element.setAttribute(QStringLiteral("id"), book->id);
        addText(doc, element, QStringLiteral("caption"), book->caption);
        addText(doc, element, QStringLiteral("description"), book->description);
        addText(doc, element, QStringLiteral("read_only"), boolText(book->readOnly));
        addText(doc, element, QStringLiteral("flags"), QStringLiteral("0"));
        // Content replies add the connection and group lists, each entity tagged with this book's
        // id.
        if (withContent) {
            QDomElement connections = doc.createElement(QStringLiteral("kvz_ab_connections"));
            for (const TSyncEntity &c : book->connections)
                addEntity(doc, connections, QStringLiteral("kvz_ab_connection"), c, book->id);
            element.appendChild(connections);
            QDomElement groups = doc.createElement(QStringLiteral("kvz_ab_groups"));
            for (const TSyncEntity &g : book->groups)
                addEntity(doc, groups, QStringLiteral("kvz_ab_group"), g, book->id);
            element.appendChild(groups);
        }
        books.appendChild(element);
    }
    // toByteArray(1) indents each level by one space.
    return doc.toByteArray(1);
}

// An empty ids list means every book the user sees; otherwise only the visible books also named in
// ids, so named but hidden books are dropped.
QByteArray TStandInSyncServer::listFor(const QString &user, const QStringList &ids, bool withContent) const {
    QStringList visible;
    {
        QMutexLocker lock(&fSyncLock);
        for (const TSyncBook &book : fBooks) {
            if (userSees(user, book) && (ids.isEmpty() || ids.contains(book.id)))
                visible.append(book.id);
        }
    }
    // The lock is released first because bookListXml takes fSyncLock itself; a book removed in
    // between is simply skipped.
    return bookListXml(visible, withContent);
}

// --- XML by hand ---

QByteArray TStandInSyncServer::messageXml(qint32 code, const QString &stringParam, const QString &stringParam2,
                                          qint64 intParam, const QByteArray &data) {
    // Every message carries all seven children, with string_param_3 empty and int_32_param "0";
    // data is Base64 so binary payloads survive inside the XML.
    QDomDocument doc;
    QDomElement root = newDocument(doc, QStringLiteral("vorn_message"));
    addText(doc, root, QStringLiteral("code"), QString::number(code));
    addText(doc, root, QStringLiteral("string_param"), stringParam);
    addText(doc, root, QStringLiteral("string_param_2"), stringParam2);
    addText(doc, root, QStringLiteral("string_param_3"), QString());
    addText(doc, root, QStringLiteral("int_param"), QString::number(intParam));
    addText(doc, root, QStringLiteral("int_32_param"), QStringLiteral("0"));
    addText(doc, root, QStringLiteral("data"), QString::fromLatin1(data.toBase64()));
    return doc.toByteArray(1);
}

bool TStandInSyncServer::parseMessage(const QByteArray &bytes, TSyncReceived &message) {
    QDomDocument doc;
    // Rejects anything that is not well-formed XML with a vorn_message root; missing children give
    // empty strings, so code and int_param parse to 0.
    if (!doc.setContent(bytes) || doc.documentElement().tagName() != QLatin1String("vorn_message"))
        return false;
    const QDomElement root = doc.documentElement();
    message.code = childText(root, QStringLiteral("code")).toInt();
    message.stringParam = childText(root, QStringLiteral("string_param"));
    message.stringParam2 = childText(root, QStringLiteral("string_param_2"));
    message.intParam = childText(root, QStringLiteral("int_param")).toLongLong();
    message.data = QByteArray::fromBase64(childText(root, QStringLiteral("data")).toLatin1());
    // raw keeps the exact bytes received.
    message.raw = bytes;
    return true;
}

QByteArray TStandInSyncServer::versionXml(qint32 version) {
    QDomDocument doc;
    QDomElement root = newDocument(doc, QStringLiteral("r_version"));
    addText(doc, root, QStringLiteral("product"), QStringLiteral("Stand-in sync server"));
    addText(doc, root, QStringLiteral("version"), QString::number(version));
    addText(doc, root, QStringLiteral("text_version"), QStringLiteral("0.0.1"));
    addText(doc, root, QStringLiteral("kind"), QStringLiteral("3"));
    return doc.toByteArray(1);
}

// Encodes items as UTF-16 little-endian after a byte-order mark, each item ended by CRLF, so
// ["ab"] gives FF FE 61 00 62 00 0D 00 0A 00; an empty list gives no bytes, not even the mark.
QByteArray TStandInSyncServer::utf16List(const QStringList &items) {
    QByteArray bytes;
    if (items.isEmpty())
        return bytes;
    bytes.append(char(0xFF));
    bytes.append(char(0xFE));
    for (const QString &item : items) {
        for (QChar c : item + QStringLiteral("\r\n")) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    return bytes;
}

QStringList TStandInSyncServer::parseUtf16List(const QByteArray &bytes) {
    // The mark is optional on input; without it decoding starts at byte 0.
    int start = bytes.startsWith("\xFF\xFE") ? 2 : 0;
    QString text;
    // Pairs are read low byte first; an odd trailing byte is ignored.
    for (int i = start; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    // The trailing CRLF leaves an empty last piece, which is dropped: empty input yields an empty
    // list, and "a\r\n\r\n" yields "a" and "".
    QStringList items = text.split(QStringLiteral("\r\n"));
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

// --- Sessions ---

int TStandInSyncServer::sessionCount() const {
    QMutexLocker lock(&fSyncLock);
    return fSessions.size();
}

QString TStandInSyncServer::sessionState(int session) const {
    QMutexLocker lock(&fSyncLock);
    // Out-of-range indices give empty results instead of failing; the same holds for received and
    // sessionLog.
    return session >= 0 && session < fSessions.size() ? fSessions.at(session).state : QString();
}

QList<TSyncReceived> TStandInSyncServer::received(int session) const {
    QMutexLocker lock(&fSyncLock);
    return session >= 0 && session < fSessions.size() ? fSessions.at(session).received : QList<TSyncReceived>();
}

QStringList TStandInSyncServer::sessionLog(int session) const {
    QMutexLocker lock(&fSyncLock);
    return session >= 0 && session < fSessions.size() ? fSessions.at(session).log : QStringList();
}

// Each check counts all received messages of the session with that code, so count is a running
// total since the session began, not new arrivals.
bool TStandInSyncServer::waitForCode(int session, qint32 code, int count, int ms) const {
    return PeerWait::until(
        [&] {
            int seen = 0;
            for (const TSyncReceived &message : received(session))
                seen += message.code == code ? 1 : 0;
            return seen >= count;
        },
        ms);
}

bool TStandInSyncServer::waitForSessions(int count, int ms) const {
    return PeerWait::until([&] { return sessionCount() >= count; }, ms);
}

bool TStandInSyncServer::waitForState(int session, const QString &state, int ms) const {
    return PeerWait::until([&] { return sessionState(session) == state; }, ms);
}

// An unknown session is ignored; the message leaves on the server's next turn behind replies
// already queued, with int param 0.
void TStandInSyncServer::push(int session, qint32 code, const QString &stringParam, const QByteArray &data) {
    QMutexLocker lock(&fSyncLock);
    if (session >= 0 && session < fSessions.size())
        fSessions[session].outbox.append(messageXml(code, stringParam, QString(), 0, data));
}

// The bye is sent only on a turn when the outbox is empty, so pushed messages are delivered first.
void TStandInSyncServer::pushBye(int session) {
    QMutexLocker lock(&fSyncLock);
    if (session >= 0 && session < fSessions.size())
        fSessions[session].bye = true;
}

// No bounds check; callers pass indices that run assigned.
void TStandInSyncServer::logSession(int index, const QString &line) {
    QMutexLocker lock(&fSyncLock);
    fSessions[index].log.append(line);
}

void TStandInSyncServer::serveSession(TPeerConnection &connection, int index) {
    // Under FaultSilent the server neither reads the hello nor answers.
    if (fFault == FaultSilent) {
        logSession(index, QStringLiteral("silent"));
        connection.goSilent();
        return;
    }
    // The hello exchange happens in plaintext, before TLS starts.
    if (!answerHello(connection, index))
        return;
    TestCert cert;
    {
        QMutexLocker lock(&fSyncLock);
        cert = fCert;
    }
    if (!connection.startTls(cert)) {
        logSession(index, QStringLiteral("tls failed"));
        return;
    }
    // After TLS the client's 32-bit version is read first, then the server's own is written
    // little-endian; the client's value is only logged.
    qint32 clientVersion = 0;
    if (!connection.readInt32(false, clientVersion) ||
        !connection.write(PeerWire::int32(StandInSync::ServerVersion, PeerWire::LittleEndian))) {
        logSession(index, QStringLiteral("no transport version"));
        return;
    }
    logSession(index, QStringLiteral("tls up, client transport version %1").arg(clientVersion));
    serveTurns(connection, index);
}

bool TStandInSyncServer::answerHello(TPeerConnection &connection, int index) {
    qint64 length = 0;
    QByteArray hello;
    // The hello is a 64-bit length followed by that many bytes; a length outside 1 to MaxHello
    // ends the session with no answer.
    if (!connection.readInt64(false, length) || length < 1 || length > StandInSync::MaxHello ||
        !connection.readExact(length, hello)) {
        logSession(index, QStringLiteral("bad hello length %1").arg(length));
        return false;
    }
    TSyncReceived message;
    QDomDocument version;
    // The hello must be a vorn_message with code Hello whose data is itself an XML version record;
    // its kind and version are only logged.
    if (!parseMessage(hello, message) || message.code != StandInSync::Hello || !version.setContent(message.data)) {
        logSession(index, QStringLiteral("hello is no version message"));
        return false;
    }
    logSession(index, QStringLiteral("hello: kind %1 version %2")
                          .arg(childText(version.documentElement(), QStringLiteral("kind")),
                               childText(version.documentElement(), QStringLiteral("version"))));

    QByteArray answer;
    switch (fFault) {
    // Broken answers: a zero length, one past MaxHello, a version record under code 2 in place of
    // Hello, or a version one below OldestVersionViewersTake.
    case FaultZeroLength:
        answer = PeerWire::int64(0, PeerWire::LittleEndian);
        break;
    case FaultOverLength:
        answer = PeerWire::int64(StandInSync::MaxHello + 1, PeerWire::LittleEndian);
        break;
    case FaultNotVersion:
        answer = PeerWire::block64(messageXml(2, QString(), QString(), 0, versionXml(fVersion)),
                                   PeerWire::LittleEndian);
        break;
    case FaultOldVersion:
        answer = PeerWire::block64(
            messageXml(StandInSync::Hello, QString(), QString(), 0, versionXml(StandInSync::OldestVersionViewersTake - 1)),
            PeerWire::LittleEndian);
        break;
    default:
        answer = PeerWire::block64(messageXml(StandInSync::Hello, QString(), QString(), 0, versionXml(fVersion)),
                                   PeerWire::LittleEndian);
        // Only the normal answer adds a 32-bit zero after the framed message.
        answer += PeerWire::int32(0, PeerWire::LittleEndian);
        break;
    }
    if (!connection.write(answer))
        return false;
    // After any of the four broken answers the session goes silent and ends, leaving the client to
    // react; a failed write ends it as well.
    const bool goOn = fFault != FaultZeroLength && fFault != FaultOverLength && fFault != FaultNotVersion &&
                      fFault != FaultOldVersion;
    if (!goOn) {
        logSession(index, QStringLiteral("answered as a broken server"));
        connection.goSilent();
    }
    return goOn;
}

// Turns alternate: the client speaks first, then the server sends exactly one turn of data, bye or
// nothing. Returns false only when a client data turn cannot be read.
bool TStandInSyncServer::serveTurns(TPeerConnection &connection, int index) {
    for (;;) {
        qint32 command = 0;
        if (!connection.readInt32(false, command)) {
            logSession(index, QStringLiteral("client gone"));
            return true;
        }
        if (command == TurnBye) {
            logSession(index, QStringLiteral("client bye"));
            return true;
        }
        // Commands other than TurnBye and TurnData carry no payload here and lead straight to the
        // server's turn.
        if (command == TurnData) {
            QList<QByteArray> items;
            QString error;
            if (!TTlsTurnPeer::readDataItems(connection, items, &error)) {
                logSession(index, QStringLiteral("client turn broken ") + error);
                return false;
            }
            for (const QByteArray &item : qAsConst(items))
                handleItem(index, item);
        }

        // fTurnDelay delays each server turn in PollMs steps: 120 ms sleeps three times, 150 ms in
        // all, and a stop request cuts it short.
        for (int waited = 0; waited < fTurnDelay && !stopRequested(); waited += PollMs)
            QThread::msleep(PollMs);
        QByteArray turn;
        bool bye = false;
        QList<QByteArray> items;
        {
            QMutexLocker lock(&fSyncLock);
            Session &session = fSessions[index];
            // A one-shot armed at sign-in: one data turn whose length field is negative, sent in
            // place of queued items, which stay for later turns.
            if (session.badItemLength) {
                session.badItemLength = false;
                turn = PeerWire::int32(TurnData, PeerWire::LittleEndian) + PeerWire::int64(-5, PeerWire::LittleEndian);
            } else {
                // Tops the outbox up to FloodBatch per turn: 1200 notices with an empty outbox go
                // out as 500, 500 and 200.
                while (session.floodLeft > 0 && session.outbox.size() < FloodBatch) {
                    // Built once, by the knob: a flood batch built under the lock would stall
                    // the test thread, which reads the sessions under it, not the viewer.
                    session.outbox.append(fFloodNotice);
                    --session.floodLeft;
                }
                if (!session.outbox.isEmpty()) {
                    // The swap empties the outbox under the lock; the data turn is encoded after
                    // the lock is released.
                    items.swap(session.outbox);
                } else if (session.bye) {
                    // Bye is chosen only when nothing is queued.
                    turn = TTlsTurnPeer::commandTurn(TurnBye);
                    bye = true;
                } else {
                    turn = TTlsTurnPeer::commandTurn(TurnNothing);
                }
            }
        }
        if (!items.isEmpty())
            turn = TTlsTurnPeer::dataTurn(items);
        if (!connection.write(turn)) {
            logSession(index, QStringLiteral("own turn not written"));
            return true;
        }
        // After sending bye the server stops reading and goes silent.
        if (bye) {
            logSession(index, QStringLiteral("bye sent"));
            connection.goSilent();
            return true;
        }
    }
}

// Every item is recorded, even one that does not parse, and the log notes the state at arrival;
// only parsed items act. Replies are queued in the outbox, not written here.
void TStandInSyncServer::handleItem(int index, const QByteArray &item) {
    TSyncReceived message;
    const bool parsed = parseMessage(item, message);
    message.raw = item;
    QMutexLocker lock(&fSyncLock);
    Session &session = fSessions[index];
    session.received.append(message);
    session.log.append(QStringLiteral("received %1 in %2").arg(message.code).arg(session.state));
    if (!parsed)
        return;
    switch (message.code) {
    case StandInSync::CertificateCheck:
        // The check is left unanswered and the state stays as it was.
        if (fFault == FaultNoCheckAnswer) {
            session.log.append(QStringLiteral("certificate check left unanswered"));
            break;
        }
        // Only New moves to Checked; a repeated check is answered again without a state change.
        if (session.state == QLatin1String("New"))
            session.state = QStringLiteral("Checked");
        session.outbox.append(messageXml(StandInSync::CertificateCheck));
        break;
    case StandInSync::SignIn: {
        // The password in stringParam2 must match exactly; an unknown user fails whatever password
        // is sent.
        const bool known = fUsers.contains(message.stringParam) &&
                           fUsers.value(message.stringParam) == message.stringParam2;
        // Refused when the state is not Checked (including a session already signed in), when
        // credentials fail, or under FaultRefuseThenBye; a refusal carries int param 0, a success
        // 1.
        if (session.state != QLatin1String("Checked") || !known || fFault == FaultRefuseThenBye) {
            session.outbox.append(messageXml(StandInSync::SignIn, QString(), QString(), 0));
            // Under FaultRefuseThenBye the bye follows the refusal on a later turn, because the
            // outbox drains first.
            session.bye = session.bye || fFault == FaultRefuseThenBye;
            session.log.append(QStringLiteral("sign-in refused"));
            break;
        }
        session.state = QStringLiteral("SignedIn");
        session.user = message.stringParam;
        // The default access data is an empty kvz_user_access_user record.
        QDomDocument access;
        newDocument(access, QStringLiteral("kvz_user_access_user"));
        if (fCustomSignIn)
            session.outbox.append(messageXml(StandInSync::SignIn, fSignInSid, fSignInSecond, 1, fSignInAccess));
        else
            session.outbox.append(messageXml(StandInSync::SignIn, QStringLiteral("sid-%1").arg(index),
                                             QStringLiteral("second text"), 1, access.toByteArray(1)));
        // Flood and bad-length faults are armed per session, only at a successful sign-in.
        if (fFault == FaultFlood)
            session.floodLeft = fFloodCount;
        if (fFault == FaultBadItemLength)
            session.badItemLength = true;
        break;
    }
    case StandInSync::BookList:
    case StandInSync::ContentRequest: {
        // Book requests before sign-in get no reply.
        if (session.state != QLatin1String("SignedIn"))
            break;
        const bool content = message.code == StandInSync::ContentRequest;
        const QStringList ids = content ? parseUtf16List(message.data) : QStringList();
        // A content request naming no books gets no reply.
        if (content && ids.isEmpty())
            break;
        const QString user = session.user;
        // listFor and withBookQuirk take fSyncLock themselves, so it is released here; the user is
        // copied first so the session is not read unlocked.
        lock.unlock();
        QByteArray list = listFor(user, ids, content);
        // Only plain book lists get five extra entries whose ids hold path separators, parent
        // references, a drive prefix or a space, each with just a caption.
        if (fFault == FaultHostileBookIds && !content) {
            QDomDocument doc;
            doc.setContent(list);
            QDomElement books = doc.documentElement().firstChildElement(QStringLiteral("ab_entities"));
            for (const QString &id : {QStringLiteral("../../evil"), QStringLiteral("a/b"), QStringLiteral(".."),
                                      QStringLiteral("c:\\x"), QStringLiteral("ok id")}) {
                QDomElement element = doc.createElement(QStringLiteral("ab_entity"));
                element.setAttribute(QStringLiteral("id"), id);
                addText(doc, element, QStringLiteral("caption"), QStringLiteral("Hostile ") + id);
                books.appendChild(element);
            }
            list = doc.toByteArray(1);
        }
        // Only plain book lists get one extra entry whose caption has 65537 characters.
        if (fFault == FaultOversizedCaption && !content) {
            QDomDocument doc;
            doc.setContent(list);
            QDomElement books = doc.documentElement().firstChildElement(QStringLiteral("ab_entities"));
            QDomElement element = doc.createElement(QStringLiteral("ab_entity"));
            element.setAttribute(QStringLiteral("id"), QStringLiteral("long-caption"));
            addText(doc, element, QStringLiteral("caption"), QString(65537, QLatin1Char('c')));
            books.appendChild(element);
            list = doc.toByteArray(1);
        }
        list = withBookQuirk(list, content);
        // After relocking, the session is found by index again and not through the earlier
        // reference, since other threads may change fSessions while unlocked.
        lock.relock();
        fSessions[index].outbox.append(
            messageXml(content ? StandInSync::BookContent : StandInSync::BookList, QString(), QString(), 0, list));
        break;
    }
    case StandInSync::AddEdit:
    case StandInSync::DeleteConnections:
    case StandInSync::DeleteGroups:
    case StandInSync::Move:
        // Edits before sign-in are recorded but change nothing.
        if (session.state == QLatin1String("SignedIn"))
            handleEdit(index, message);
        break;
    default:
        break;
    }
}

void TStandInSyncServer::handleEdit(int index, const TSyncReceived &message) {
    // Caller holds fSyncLock.
    QStringList changed;
    // Each branch returns without a log line or notices when a named book is unknown.
    if (message.code == StandInSync::AddEdit) {
        QDomDocument doc;
        // The root's id attribute names the book; listed connections and groups are upserted by
        // id.
        doc.setContent(message.data);
        const QDomElement root = doc.documentElement();
        TSyncBook *book = findBook(fBooks, root.attribute(QStringLiteral("id")));
        if (!book)
            return;
        const QDomElement connections = root.firstChildElement(QStringLiteral("kvz_ab_connections"));
        for (QDomElement e = connections.firstChildElement(QStringLiteral("kvz_ab_connection")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("kvz_ab_connection")))
            upsert(book->connections, readEntity(e));
        const QDomElement groups = root.firstChildElement(QStringLiteral("kvz_ab_groups"));
        for (QDomElement e = groups.firstChildElement(QStringLiteral("kvz_ab_group")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("kvz_ab_group")))
            upsert(book->groups, readEntity(e));
        changed.append(book->id);
    } else if (message.code == StandInSync::DeleteConnections || message.code == StandInSync::DeleteGroups) {
        // The book id is in stringParam and the ids are a UTF-16 list; ids with no match are
        // ignored.
        TSyncBook *book = findBook(fBooks, message.stringParam);
        if (!book)
            return;
        const QStringList ids = parseUtf16List(message.data);
        removeIds(message.code == StandInSync::DeleteConnections ? book->connections : book->groups, ids);
        changed.append(book->id);
    } else {
        QDomDocument doc;
        doc.setContent(message.data);
        const QDomElement root = doc.documentElement();
        // Source and destination books and the destination group are child texts; data_1 and
        // data_2 hold Base64 UTF-16 lists of connection and group ids.
        TSyncBook *from = findBook(fBooks, childText(root, QStringLiteral("source_address_book_id")));
        TSyncBook *to = findBook(fBooks, childText(root, QStringLiteral("dest_address_book_id")));
        if (!from || !to)
            return;
        const QString target = childText(root, QStringLiteral("dest_group_id"));
        const QStringList connectionIds =
            parseUtf16List(QByteArray::fromBase64(childText(root, QStringLiteral("data_1")).toLatin1()));
        QStringList groupIds =
            parseUtf16List(QByteArray::fromBase64(childText(root, QStringLiteral("data_2")).toLatin1()));
        // The moved folders take everything below them along.
        QStringList movedGroups = groupIds;
        // The list grows while it is walked, so each pass adds the children of one moved group: A,
        // B under A and C under B with groupIds [A] grow to [A, B, C]; contains keeps each id
        // once.
        for (int i = 0; i < movedGroups.size(); ++i) {
            for (const TSyncEntity &g : qAsConst(from->groups)) {
                if (g.parentId == movedGroups.at(i) && !movedGroups.contains(g.id))
                    movedGroups.append(g.id);
            }
        }
        // Roots are reparented to target; items whose parent is a moved group keep their parent.
        // Walking back and prepending keeps the moved items in their relative order at the front
        // of dest.
        auto moveItems = [&](QList<TSyncEntity> &source, QList<TSyncEntity> &dest, const QStringList &roots,
                             const QStringList &below) {
            for (int i = source.size() - 1; i >= 0; --i) {
                TSyncEntity entity = source.at(i);
                const bool root = roots.contains(entity.id);
                if (!root && !below.contains(entity.parentId))
                    continue;
                if (root)
                    entity.parentId = target;
                source.removeAt(i);
                dest.prepend(entity);
            }
        };
        moveItems(from->groups, to->groups, groupIds, movedGroups);
        // A connection moves if it is listed or sits in any moved group.
        moveItems(from->connections, to->connections, connectionIds, movedGroups);
        // Both books are announced to other sessions.
        changed << from->id << to->id;
    }
    fSessions[index].log.append(QStringLiteral("edit %1 applied").arg(message.code));
    for (const QString &bookId : qAsConst(changed))
        notifyOthers(index, bookId);
}

// The sender is skipped; only signed-in sessions whose user sees the book get a notice, and an
// unknown book reaches nobody.
void TStandInSyncServer::notifyOthers(int index, const QString &bookId) {
    // Caller holds fSyncLock.
    const TSyncBook *book = findBook(fBooks, bookId);
    for (int i = 0; i < fSessions.size(); ++i) {
        Session &other = fSessions[i];
        if (i == index || other.state != QLatin1String("SignedIn") || !book || !userSees(other.user, *book))
            continue;
        other.outbox.append(messageXml(StandInSync::ChangeNotice, bookId));
    }
}

// ContentWithoutLists acts only on content replies, CaseTwins and FreshIds only on plain lists,
// and BooksAsStored on neither. Called without fSyncLock held.
QByteArray TStandInSyncServer::withBookQuirk(const QByteArray &list, bool content) {
    const int quirk = fBookQuirk;
    if (quirk == BooksAsStored || (quirk == ContentWithoutLists) != content)
        return list;
    QDomDocument doc;
    doc.setContent(list);
    QDomElement books = doc.documentElement().firstChildElement(QStringLiteral("ab_entities"));
    auto addBook = [&](const QString &id, const QString &caption) {
        QDomElement element = doc.createElement(QStringLiteral("ab_entity"));
        element.setAttribute(QStringLiteral("id"), id);
        addText(doc, element, QStringLiteral("caption"), caption);
        addText(doc, element, QStringLiteral("description"), QString());
        addText(doc, element, QStringLiteral("read_only"), boolText(false));
        addText(doc, element, QStringLiteral("flags"), QStringLiteral("0"));
        books.appendChild(element);
    };
    if (quirk == ContentWithoutLists) {
        for (QDomElement book = books.firstChildElement(QStringLiteral("ab_entity")); !book.isNull();
             book = book.nextSiblingElement(QStringLiteral("ab_entity"))) {
            // Strips both lists, so each book in the content reply has no connections or groups.
            book.removeChild(book.firstChildElement(QStringLiteral("kvz_ab_connections")));
            book.removeChild(book.firstChildElement(QStringLiteral("kvz_ab_groups")));
        }
    } else if (quirk == CaseTwins) {
        // Ids are gathered first because addBook appends to the list being walked.
        QStringList ids;
        for (QDomElement book = books.firstChildElement(QStringLiteral("ab_entity")); !book.isNull();
             book = book.nextSiblingElement(QStringLiteral("ab_entity")))
            ids << book.attribute(QStringLiteral("id"));
        for (const QString &id : qAsConst(ids))
            addBook(id.toUpper(), QStringLiteral("Twin of ") + id);
        addBook(QStringLiteral("General"), QStringLiteral("Server's General"));
    } else if (quirk == FreshIds) {
        const int count = fFreshIdCount;
        QMutexLocker lock(&fSyncLock);
        for (int i = 0; i < count; ++i) {
            // The counter rises under the lock, so ids stay unique across sessions and replies;
            // each is padded with 'f' to 128 characters, counter 7 giving 127 'f' then "7".
            const QString number = QString::number(fFreshIdsMade++);
            addBook(QString(128 - number.size(), QLatin1Char('f')) + number, QStringLiteral("Fresh ") + number);
        }
    }
    return doc.toByteArray(1);
}
