/*
 * Implements the sync server record: its stored fields, its password (kept encoded) and the two
 * message queues that the GUI thread and the connection thread share under fMutex. connectToServer
 * resets the runtime state and starts the thread. The thread calls linkUp once its loop runs,
 * takes outgoing messages with tryTakeOutput, pushes incoming ones through queueReceived and calls
 * closeOutput when its loop ends. Meanwhile the GUI thread queues messages with post or send and
 * takes them with read. threadFinishedHandler runs on the GUI thread after the thread has ended;
 * it forgets the thread and raises fDisconnectNotice for the dispatcher.
 */
#include "sync/client/syncserverconnect.h"

#include "foundation/crypto/hashutils.h"
#include "foundation/crypto/passwordatrest.h"
#include "foundation/records/mymessage.h"
#include "sync/client/syncprotocol.h"
#include "sync/client/syncserverconnectthread.h"

#include <QMutexLocker>

// fPort starts at the default port; unSerializeFromNode also falls back to it when "port" is
// missing.
TSyncServerConnect::TSyncServerConnect() : fPort(SyncProtocol::DefaultPort) {
    XmlRootName = QStringLiteral("server_connect");
}

TSyncServerConnect::~TSyncServerConnect() {
    if (fThread) {
        // Never free what a running thread uses: end it first.
        fThread->requestInterruption();
        // wait() has no time limit here, so destruction blocks until run() notices the
        // interruption and returns.
        fThread->wait();
        delete fThread;
        fThread = nullptr;
    }
    // The queues are cleared only after the join, so the thread can no longer append to them.
    clearMsgInputQueues();
}

void TSyncServerConnect::assign(TMyXmlBase &other) {
    auto *source = dynamic_cast<TSyncServerConnect *>(&other);
    // The base copy always happens; when other is not a sync server record, only the base part is
    // copied.
    TMyXmlBase::assign(other);
    if (!source)
        return;
    fLogin = source->fLogin;
    fKeepPassword = source->fKeepPassword;
    // The password goes through decode and encode again rather than copying fEncodedPassword; the
    // queues, the thread and the flags are not touched.
    setPassword(source->password());
}

void TSyncServerConnect::assignEdited(const TSyncServerConnect &other) {
    // A running link keeps the host and port it read at its start; these edits take effect at the
    // next connectToServer.
    fCaption = other.fCaption;
    fHost = other.fHost;
    fPort = other.fPort;
    fUseIpV6 = other.fUseIpV6;
}

void TSyncServerConnect::serializeToNode(QDomElement &element) {
    TMyXmlBaseWithId::serializeToNode(element);
    writeStringNodeValue(element, QStringLiteral("caption"), fCaption);
    writeStringNodeValue(element, QStringLiteral("host"), fHost);
    writeInt32NodeValue(element, QStringLiteral("port"), fPort);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v_6"), fUseIpV6);
    QString stored;
    {
        // fEncodedPassword is read under the record lock because setPassword may change it at the
        // same time.
        QMutexLocker locker(fMutex);
        // A password the user chose not to keep is never written.
        if (fKeepPassword)
            stored = fEncodedPassword;
    }
    writeStringNodeValue(element, QStringLiteral("pwd"), stored);
    writeStringNodeValue(element, QStringLiteral("sid"), fSid);
    writeStringNodeValue(element, QStringLiteral("certificate"), THashUtils::DataToBase64(fPinnedCertificate));
}

void TSyncServerConnect::unSerializeFromNode(QDomElement &element) {
    TMyXmlBaseWithId::unSerializeFromNode(element);
    fCaption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    fHost = readStringNodeValue(element, QStringLiteral("host"), QString());
    fPort = readInt32NodeValue(element, QStringLiteral("port"), SyncProtocol::DefaultPort);
    fUseIpV6 = readBoolNodeValue(element, QStringLiteral("use_ip_v_6"), false);
    {
        QMutexLocker locker(fMutex);
        fEncodedPassword = readStringNodeValue(element, QStringLiteral("pwd"), QString());
        // A stored "pwd" turns keeping on, and a missing or empty one turns it off, so a file
        // saved without a password stays that way.
        fKeepPassword = !fEncodedPassword.isEmpty();
    }
    fSid = readStringNodeValue(element, QStringLiteral("sid"), QString());
    fPinnedCertificate =
        THashUtils::Base64ToData(readStringNodeValue(element, QStringLiteral("certificate"), QString()));
}

void TSyncServerConnect::setPassword(const QString &password) {
    // The encoding runs outside the lock; the lock is held only for the assignment.
    const QString encoded = TPasswordAtRest::encode(password);
    QMutexLocker locker(fMutex);
    fEncodedPassword = encoded;
}

QString TSyncServerConnect::password() const {
    QString stored;
    {
        QMutexLocker locker(fMutex);
        stored = fEncodedPassword;
    }
    return TPasswordAtRest::decode(stored);
}

void TSyncServerConnect::clearMsgInputQueues() {
    QMutexLocker locker(fMutex);
    // The queues own their messages, so each one is deleted before the lists are cleared.
    // Resetting fInputBytes keeps the byte bound in step with the empty input queue.
    qDeleteAll(fInputQueue);
    fInputQueue.clear();
    fInputBytes = 0;
    qDeleteAll(fOutputQueue);
    fOutputQueue.clear();
}

bool TSyncServerConnect::connectToServer(const QString &login, const QString &password) {
    // There is one thread per record: until threadFinishedHandler has run for the previous thread,
    // a new connect is refused.
    if (fThread)
        return false;
    // Messages left over from the previous link are dropped so the new link does not send or
    // handle them.
    clearMsgInputQueues();
    fLogin = login;
    setPassword(password);
    fSecureChecked = false;
    fAuthorized = false;
    fDisconnectNotice = false;
    fDisconnectRequested = false;
    fLastError = SyncProtocol::ErrNone;
    fFailure = SyncProtocol::FailNone;
    // endSignInPastItsTime measures fSignInTimeout from this start.
    fSignInClock.start();
    fSignedInSince.invalidate();
    // LinkDown until the thread calls linkUp, so post() refuses while the link is still being set
    // up.
    fLinkState = LinkDown;
    auto *thread = new TSyncServerConnectThread(*this);
    {
        QMutexLocker locker(fMutex);
        // fThread is written under the lock because getConnected reads it under the lock.
        fThread = thread;
    }
    // The thread object lives in the GUI thread, so the handler runs there, after run() ended.
    QObject::connect(thread, &QThread::finished, thread, [this]() { threadFinishedHandler(); });
    thread->start(QThread::InheritPriority);
    return true;
}

void TSyncServerConnect::threadFinishedHandler() {
    TSyncServerConnectThread *thread = nullptr;
    {
        QMutexLocker locker(fMutex);
        thread = fThread;
        fThread = nullptr;
        // Setting LinkDown makes post() refuse once the thread has ended, even if closeOutput
        // never ran.
        fLinkState = LinkDown;
    }
    // A second call finds fThread already null and does nothing.
    if (!thread)
        return;
    // The dispatcher sees this flag, drains the remaining input and then runs its disconnect
    // handler.
    fDisconnectNotice = true;
    // The handler runs from the thread object's own finished signal, so its deletion is deferred
    // to the event loop.
    thread->deleteLater();
}

void TSyncServerConnect::send(TMyMessage *message) {
    if (!message)
        return;
    // The copy is made before taking the lock. Unlike post, send queues whatever the link state.
    auto *copy = new TMyMessage;
    copy->assign(*message);
    QMutexLocker locker(fMutex);
    fOutputQueue.append(copy);
}

bool TSyncServerConnect::post(TMyMessage &message) {
    auto *copy = new TMyMessage;
    copy->assign(message);
    QMutexLocker locker(fMutex);
    // The check shares its critical section with linkUp and closeOutput, so no post can slip in
    // after closeOutput has taken the queue.
    if (fDisconnectRequested || fLinkState != LinkUp) {
        delete copy;
        return false;
    }
    fOutputQueue.append(copy);
    return true;
}

bool TSyncServerConnect::linkRunning() const {
    QMutexLocker locker(fMutex);
    return !fDisconnectRequested && fLinkState == LinkUp;
}

bool TSyncServerConnect::read(TMyMessage *&message) {
    QMutexLocker locker(fMutex);
    message = nullptr;
    if (fInputQueue.isEmpty())
        return false;
    message = fInputQueue.takeFirst();
    // The same fData size that queueReceived added is subtracted, so fInputBytes stays the total
    // of the queued data.
    fInputBytes -= message->fData.size();
    return true;
}

bool TSyncServerConnect::getConnected() const {
    QMutexLocker locker(fMutex);
    return fThread != nullptr;
}

void TSyncServerConnect::disconnectAsync() {
    {
        QMutexLocker locker(fMutex);
        fDisconnectRequested = true;
    }
    if (fThread)
        fThread->requestInterruption();
}

bool TSyncServerConnect::queueReceived(TMyMessage *message) {
    QMutexLocker locker(fMutex);
    // Both bounds are checked before appending. For example, a queue 10 bytes short of
    // MaxQueuedBytes refuses a message with 11 data bytes. A refused message is deleted here, so
    // ownership passes in both cases.
    if (fInputQueue.size() >= fMaxQueuedMessages ||
        fInputBytes + message->fData.size() > SyncProtocol::MaxQueuedBytes) {
        delete message;
        return false;
    }
    fInputQueue.append(message);
    fInputBytes += message->fData.size();
    return true;
}

bool TSyncServerConnect::outputPending(const std::function<bool(const TMyMessage &)> &match) const {
    QMutexLocker locker(fMutex);
    // match runs while the record lock is held.
    for (const TMyMessage *message : fOutputQueue) {
        if (match(*message))
            return true;
    }
    return false;
}

QList<TMyMessage *> TSyncServerConnect::tryTakeOutput() {
    QList<TMyMessage *> taken;
    // A GUI thread holding the lock only delays sending by one pass; never wait for it.
    if (!fMutex->tryLock())
        return taken;
    // Ownership of every taken message passes to the caller.
    taken.swap(fOutputQueue);
    fMutex->unlock();
    return taken;
}

void TSyncServerConnect::linkUp() {
    QMutexLocker locker(fMutex);
    fLinkState = LinkUp;
}

QList<TMyMessage *> TSyncServerConnect::closeOutput() {
    QList<TMyMessage *> taken;
    QMutexLocker locker(fMutex);
    // LinkClosing and the final take happen under one lock, so nothing queued after this point is
    // left unsent without post() saying so.
    fLinkState = LinkClosing;
    taken.swap(fOutputQueue);
    return taken;
}
