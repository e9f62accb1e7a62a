#include "connections/manager/connectionmanager.h"

#include "connections/manager/bookloader.h"

#include "connections/records/connection.h"
#include "foundation/globalconst.h"
#include "foundation/globalviewer.h"
#include "foundation/records/xmllistsplit.h"
#include "foundation/records/xmlrecordstream.h"
#include "foundation/util/commonutils.h"
#include "foundation/util/parallelsort.h"
#include "foundation/util/safefile.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

// Book files: the built-in book, loading every active book, saving them, new empty files.

// Folder trees from files may be broken. Afterwards every folder has a stored id that is unique
// in the book and differs from the book's id, and no folder is its own ancestor. A folder whose
// stored id repeats an earlier one (or is the book's id) gets a fresh id and stays below its
// parent; items that name the repeated id as parent stay below the first folder with it. A folder
// on a loop of parents is put at the top of the book, which breaks the loop. An item whose stored
// parent is the book's id is at the top of the book. Folders whose parent names no folder are
// left alone: they are kept and written back as they came. True when anything had to change.
bool TConnectionManager::repairFolderTree(const QString &bookId, QList<TConnection *> &connections,
                                          QList<TGroup *> &groups) {
    bool repaired = repairFolders(bookId, groups);
    for (TConnection *c : connections)
        repaired = repairConnectionParent(bookId, *c) || repaired;
    return repaired;
}

bool TConnectionManager::repairFolders(const QString &bookId, QList<TGroup *> &groups) {
    bool repaired = false;
    QHash<QString, TGroup *> byStoredId;
    byStoredId.reserve(groups.size());
    for (TGroup *g : groups) {
        if (g->fInternalId == bookId || byStoredId.contains(g->fInternalId)) {
            g->fInternalId = QUuid::createUuid().toString();
            repaired = true;
        }
        byStoredId.insert(g->fInternalId, g);
    }
    for (TGroup *g : groups) {
        if (g->fParentGroupId == bookId) {
            g->fParentGroupId.clear();
            repaired = true;
        }
    }

    // Walk up from every folder; meeting a folder already on the current path closes a loop,
    // which is broken by putting that folder at the top.
    enum State { Unseen, OnPath, Done };
    QHash<TGroup *, State> state;
    state.reserve(groups.size());
    auto parentOf = [&](TGroup *g) -> TGroup * {
        return g->fParentGroupId.isEmpty() ? nullptr : byStoredId.value(g->fParentGroupId, nullptr);
    };
    for (TGroup *start : groups) {
        QVector<TGroup *> path;
        TGroup *g = start;
        while (g && state.value(g, Unseen) == Unseen) {
            state.insert(g, OnPath);
            path.append(g);
            g = parentOf(g);
        }
        if (g && state.value(g) == OnPath) {
            g->fParentGroupId.clear();
            repaired = true;
        }
        for (TGroup *p : path)
            state.insert(p, Done);
    }
    return repaired;
}

bool TConnectionManager::repairConnectionParent(const QString &aBookId, TConnection &aConnection) {
    if (aConnection.fParentGroupId != aBookId)
        return false;
    aConnection.fParentGroupId.clear();
    return true;
}

namespace {

// aStopped asked from any thread, one call at a time; once it said so, it is not asked again.
class TStopCheck {
public:
    explicit TStopCheck(const std::function<bool()> &aStopped) : fStopped(aStopped) {}
    bool operator()() {
        if (fSeen.load(std::memory_order_acquire))
            return true;
        if (!fStopped)
            return false;
        QMutexLocker locker(&fMutex);
        if (!fSeen.load(std::memory_order_relaxed) && fStopped())
            fSeen.store(true, std::memory_order_release);
        return fSeen.load(std::memory_order_relaxed);
    }
    bool seen() const { return fSeen.load(std::memory_order_acquire); }

private:
    const std::function<bool()> &fStopped;
    QMutex fMutex;
    std::atomic<bool> fSeen{false};
};

// A book file whose reading ends early once aStopped says so (the read then fails, as at the
// end of a broken file).
class TStoppableFile : public QFile {
public:
    explicit TStoppableFile(const std::function<bool()> &aStopped) : fStopped(aStopped) {}

protected:
    qint64 readData(char *aData, qint64 aMaxSize) override {
        if (fStopped && fStopped())
            return -1;
        return QFile::readData(aData, aMaxSize);
    }

private:
    const std::function<bool()> &fStopped;
};

// A document put together from spans, read in order: bytes in memory, or ranges of an open file
// read by position (so that several devices read one file at once). Its reading ends early
// once aStopped says so.
class TSpans : public QIODevice {
public:
    TSpans(int aHandle, const std::function<bool()> &aStopped) : fHandle(aHandle), fStopped(aStopped) {}
    void addBytes(const char *aData, qint64 aSize) {
        if (aSize > 0)
            fSpans.append({aData, 0, aSize});
    }
    // A range of the file; bytes of aFrom when there is no file.
    void addRange(const QByteArray &aFrom, qint64 aOffset, qint64 aSize) {
        if (aSize > 0)
            fSpans.append({aFrom.isNull() ? nullptr : aFrom.constData() + aOffset, aOffset, aSize});
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *aData, qint64 aMaxSize) override {
        if (fStopped && fStopped())
            return -1;
        qint64 done = 0;
        while (done < aMaxSize && fAt < fSpans.size()) {
            const TSpan &span = fSpans.at(fAt);
            qint64 size = qMin(aMaxSize - done, span.size - fInSpan);
            if (span.data) {
                std::memcpy(aData + done, span.data + fInSpan, size_t(size));
            } else {
                size = ::pread(fHandle, aData + done, size_t(size), off_t(span.offset + fInSpan));
                if (size < 0 && errno == EINTR)
                    continue;
                if (size <= 0)
                    return -1; // a read error, or the file shrank
            }
            done += size;
            fInSpan += size;
            if (fInSpan == span.size) {
                ++fAt;
                fInSpan = 0;
            }
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct TSpan {
        const char *data; // null: the file's bytes at offset
        qint64 offset;
        qint64 size;
    };
    int fHandle;
    const std::function<bool()> &fStopped;
    QVector<TSpan> fSpans;
    int fAt = 0;
    qint64 fInSpan = 0;
};

void logLine(const QString &text) {
    GlobalViewer::Log->log(QStringLiteral("Address book ") + text, 0);
}

} // namespace

QString TConnectionManager::generalAddressBookFileName() {
    return TCommonUtils::includeTrailingPathDelimiter(GlobalViewer::ConfigPath) + AddressBookSubfolder +
           QLatin1Char('/') + GeneralAddressBookFileName;
}

void TConnectionManager::setAddressBookList(TAddressBookList &aList) {
    QMutexLocker locker(fLock);
    fAddressBookList.clearBooks();
    fAddressBookList.assign(aList);
    auto *general = new TAddressBook;
    general->fId = TAddressBook::GeneralAddressBookId;
    general->fCaption = QStringLiteral("General");
    general->fActive = true;
    general->fDefaultBook = true;
    general->fFileName = generalAddressBookFileName();
    fAddressBookList.fBooks.insert(0, general);
}

void TConnectionManager::getAddressBookList(TAddressBookList &aList) {
    aList.clearBooks();
    aList.assign(fAddressBookList);
    for (int i = aList.fBooks.size() - 1; i >= 0; --i) {
        if (aList.fBooks.at(i)->fDefaultBook)
            delete aList.fBooks.takeAt(i);
    }
}

void TConnectionManager::beginLoad() {
    // A reload while a book still loads or takes a server's content would drop what that work
    // brings: it goes in first. (Callers that can show the wait settle the books themselves.)
    if (hasBusyBooks())
        settleBooks(SettleDeadlineMs);
    clearLists();
    QMutexLocker locker(fLock);
    fillNormalRoots();
    fLoadFailed.clear();
    fLoadProblems.clear();
    fChangedBooks.clear();
    const bool wasBusy = hasBusyBooks();
    fLoadingBooks.clear();
    fApplyingBooks.clear();
    if (wasBusy)
        emit booksReady();
}

bool TConnectionManager::loadAddressBooks() {
    beginLoad();
    bool ok = true;
    const QList<TAddressBook *> books = fAddressBookList.fBooks;
    for (TAddressBook *book : books) {
        if (book->fActive && QFileInfo::exists(book->fFileName) && !loadAddressBook(*book))
            ok = false;
    }
    return ok;
}

QList<TConnectionManager::TBookToRead> TConnectionManager::beginLoadingAddressBooks() {
    beginLoad();
    QList<TBookToRead> books;
    for (const TAddressBook *book : qAsConst(fAddressBookList.fBooks)) {
        if (book->fActive && QFileInfo::exists(book->fFileName)) {
            books.append({book->fId, book->fFileName});
            fLoadingBooks.insert(book->fId);
            ++fBookEpochs[book->fId];
        }
    }
    return books;
}

TConnectionManager::TBookState TConnectionManager::bookState(const QString &aBookId) const {
    if (fLoadingBooks.contains(aBookId))
        return TBookState::Loading;
    if (fApplyingBooks.contains(aBookId))
        return TBookState::Applying;
    return TBookState::Ready;
}

bool TConnectionManager::allReady(const QStringList &aBookIds) const {
    for (const QString &id : aBookIds) {
        if (!isBookReady(id))
            return false;
    }
    return true;
}

QString TConnectionManager::bookBusyText(const QString &aBookId) const {
    const TAddressBook *book = const_cast<TConnectionManager *>(this)->getAddressBookById(aBookId);
    const QString caption = book ? book->fCaption : aBookId;
    switch (bookState(aBookId)) {
    case TBookState::Loading:
        return tr("The address book \"%1\" is still being loaded from its file. Try again when it has "
                  "loaded.")
            .arg(caption);
    case TBookState::Applying:
        return tr("The address book \"%1\" is taking in what its sync server sent. Try again in a moment.")
            .arg(caption);
    case TBookState::Ready:
        break;
    }
    return QString();
}

void TConnectionManager::endLoading(const QString &aBookId) {
    if (!fLoadingBooks.remove(aBookId))
        return;
    if (!hasBusyBooks())
        emit booksReady();
}

void TConnectionManager::beginApplying(const QString &aBookId) {
    Q_ASSERT_X(!fLoadingBooks.contains(aBookId), "TConnectionManager::beginApplying",
               "a server's content overlaps the book's load");
    if (fApplyingBooks.contains(aBookId))
        return;
    fApplyingBooks.insert(aBookId);
    ++fBookEpochs[aBookId];
}

void TConnectionManager::endApplying(const QString &aBookId) {
    if (!fApplyingBooks.remove(aBookId))
        return;
    if (!hasBusyBooks())
        emit booksReady();
}

bool TConnectionManager::settleBooks(int aDeadlineMs, const std::function<void()> &aWhileWaiting) {
    if (isLoadingBooks() && fLoader)
        fLoader->finishNow(aDeadlineMs, aWhileWaiting);
    // Contents wait while books load; once the load is in, they go in whole.
    if (!isLoadingBooks() && fSync)
        fSync->finishContentApplies();
    return !hasBusyBooks();
}

const TAddressBook *TConnectionManager::loadingBook(quint64 aGeneration, const TBookToRead &aBook,
                                                   const QList<TConnection *> &aConnections,
                                                   const QList<TGroup *> &aGroups) {
    // The book as it is listed now: a reload, or a book list changed since, makes the read stale.
    const TAddressBook *book = getAddressBookById(aBook.fBookId);
    if (aGeneration == fLoadGeneration && fLoadingBooks.contains(aBook.fBookId) && book &&
        book->fFileName == aBook.fFileName)
        return book;
    qDeleteAll(aConnections);
    qDeleteAll(aGroups);
    return nullptr;
}

bool TConnectionManager::takeReadBook(quint64 aGeneration, const TBookToRead &aBook, TBookRead aRead,
                                      const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups,
                                      const QString &aErrorText) {
    const TAddressBook *book = loadingBook(aGeneration, aBook, aConnections, aGroups);
    if (!book)
        return false;
    const bool loaded = applyBookRead(*book, aRead, aConnections, aGroups, aErrorText);
    endLoading(aBook.fBookId);
    return loaded;
}

bool TConnectionManager::addReadItems(quint64 aGeneration, const TBookToRead &aBook,
                                      const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups) {
    if (!loadingBook(aGeneration, aBook, aConnections, aGroups))
        return false;
    QMutexLocker locker(fLock);
    fTakingRead = true;
    for (TGroup *g : aGroups)
        appendGroup(g);
    for (TConnection *c : aConnections)
        appendConnection(c);
    fTakingRead = false;
    return true;
}

bool TConnectionManager::loadAddressBook(const TAddressBook &aBook) {
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    QString error;
    const TBookRead read = readAddressBookFile(aBook.fId, aBook.fFileName, connections, groups, &error);
    return applyBookRead(aBook, read, connections, groups, error);
}

bool TConnectionManager::applyBookRead(const TAddressBook &aBook, TBookRead aRead,
                                       const QList<TConnection *> &aConnections, const QList<TGroup *> &aGroups,
                                       const QString &aErrorText) {
    const QString book = QStringLiteral("\"%1\": the file \"%2\" ").arg(aBook.fCaption, aBook.fFileName);
    QString error = aErrorText;
    TBookLoadProblem problem;
    problem.fRead = aRead;
    problem.fFileName = aBook.fFileName;

    switch (aRead) {
    case TBookRead::Loaded:
    case TBookRead::Repaired: {
        // Worker threads look connections up meanwhile: append under the lock.
        QMutexLocker locker(fLock);
        fTakingRead = true;
        for (TGroup *g : aGroups)
            appendGroup(g);
        for (TConnection *c : aConnections)
            appendConnection(c);
        fTakingRead = false;
        // A repaired tree is written back, so the next load finds the same ids.
        if (aRead == TBookRead::Repaired)
            markBookChanged(aBook.fId);
        return true;
    }
    case TBookRead::Damaged: {
        // What the user had is kept beside the book, which then starts empty and is saved
        // as usual. Without that copy the file must stay as it is.
        QByteArray bytes;
        const QString copy = TSafeFile::read(aBook.fFileName, bytes, &error)
                                 ? TSafeFile::keepAside(aBook.fFileName, bytes, &error)
                                 : QString();
        if (!copy.isEmpty()) {
            markBookChanged(aBook.fId);
            problem.fKeptCopy = copy;
            fLoadProblems.insert(aBook.fId, problem);
            logLine(book + QStringLiteral("is not a readable address book. It was kept as \"%1\"; "
                                          "the book starts empty.")
                               .arg(copy));
            return false;
        }
        logLine(book + QStringLiteral("is not a readable address book and could not be kept aside "
                                      "(%1). The file is left as it is and the book is not saved.")
                           .arg(error));
        break;
    }
    case TBookRead::NotABook:
        logLine(book + QStringLiteral("holds no address book. The file is left as it is and the book "
                                      "is not saved."));
        break;
    case TBookRead::Unreadable:
        logLine(book + QStringLiteral("cannot be read (%1). The file is left as it is and the book "
                                      "is not saved.")
                           .arg(error));
        break;
    }
    fLoadFailed.insert(qMakePair(aBook.fId, aBook.fFileName));
    problem.fReason = error;
    fLoadProblems.insert(aBook.fId, problem);
    return false;
}

bool TConnectionManager::bookLoadProblem(const QString &aBookId, TBookLoadProblem &aProblem) const {
    const auto found = fLoadProblems.constFind(aBookId);
    if (found == fLoadProblems.constEnd())
        return false;
    aProblem = *found;
    return true;
}

bool TConnectionManager::loadAddressBooksFromFile(const QString &aBookId, const QString &aFileName,
                                                  QList<TConnection *> &aConnections,
                                                  QList<TGroup *> &aGroups) {
    const TBookRead read = readAddressBookFile(aBookId, aFileName, aConnections, aGroups, nullptr);
    return read == TBookRead::Loaded || read == TBookRead::Repaired;
}

bool TConnectionManager::loadAddressBookFromBytes(const QString &aBookId, const QByteArray &aBytes,
                                                  QList<TConnection *> &aConnections,
                                                  QList<TGroup *> &aGroups) {
    const TBookRead read = readAddressBookBytes(aBookId, aBytes, aConnections, aGroups);
    return read == TBookRead::Loaded || read == TBookRead::Repaired;
}

namespace {

// A book that starts as one but breaks later, or is empty, is damaged; anything else that does
// not read as a book is some other file, which must never be written over.
TConnectionManager::TBookRead failedRead(const QString &aRootName) {
    return aRootName == TConnectionManager::XmlTagNameAddressBook ? TConnectionManager::TBookRead::Damaged
                                                                  : TConnectionManager::TBookRead::NotABook;
}

} // namespace

TConnectionManager::TBookRead
TConnectionManager::readAddressBookFile(const QString &aBookId, const QString &aFileName,
                                        QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                        QString *aErrorText, const std::function<bool()> &aStopped) {
    TStopCheck check(aStopped);
    const std::function<bool()> stopped =
        aStopped ? std::function<bool()>([&check] { return check(); }) : std::function<bool()>();
    TStoppableFile file(stopped);
    if (!TSafeFile::openForReading(aFileName, file, aErrorText))
        return TBookRead::Unreadable;
    if (file.size() == 0)
        return TBookRead::Damaged;
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    TBookRead read = TBookRead::Unreadable;
    bool inPieces = false;
    {
        QByteArray bytes;
        TXmlListSplit split;
        // A file that cannot be read whole is left to the stream, which reads it as ever.
        if (TSafeFile::readOpened(file, bytes) && cutBook(bytes, MinPieceRecords, split)) {
            const qint64 size = bytes.size();
            bytes = QByteArray();
            inPieces = readAddressBookInPieces(aBookId, split, QByteArray(), file.handle(), size, connections,
                                               groups, stopped, read);
        }
    }
    bool declined = false;
    if (!inPieces && !check.seen() && file.seek(0)) {
        TXmlRecordStream stream(file);
        read = readAddressBookStream(aBookId, stream, connections, groups);
        declined = stream.declined();
    }
    if (check.seen()) {
        qDeleteAll(connections);
        qDeleteAll(groups);
        if (aErrorText)
            *aErrorText = QStringLiteral("the read was stopped");
        return TBookRead::Unreadable;
    }
    if (!declined) {
        aConnections.append(connections);
        aGroups.append(groups);
        return read;
    }
    // What the stream does not read as the DOM would, the DOM reads; it also judges the form.
    file.close();
    QByteArray bytes;
    if (!TSafeFile::read(aFileName, bytes, aErrorText))
        return TBookRead::Unreadable;
    return readAddressBookDom(aBookId, bytes, aConnections, aGroups);
}

TConnectionManager::TBookRead
TConnectionManager::readAddressBookBytes(const QString &aBookId, const QByteArray &aBytes,
                                         QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                         int aMinPieceRecords, bool *aInPieces) {
    if (aInPieces)
        *aInPieces = false;
    if (aBytes.isEmpty())
        return TBookRead::Damaged;
    TXmlListSplit split;
    TBookRead read = TBookRead::Unreadable;
    if (cutBook(aBytes, aMinPieceRecords, split) &&
        readAddressBookInPieces(aBookId, split, aBytes, -1, aBytes.size(), aConnections, aGroups, {}, read)) {
        if (aInPieces)
            *aInPieces = true;
        return read;
    }
    {
        TXmlRecordStream stream(aBytes);
        read = readAddressBookStream(aBookId, stream, aConnections, aGroups);
        if (!stream.declined())
            return read;
    }
    // What the stream does not read as the DOM would, the DOM reads; it also judges the form.
    return readAddressBookDom(aBookId, aBytes, aConnections, aGroups);
}

bool TConnectionManager::cutBook(const QByteArray &aBytes, int aMinPieceRecords, TXmlListSplit &aSplit) {
    static const QByteArray listName = XmlTagNameConnections.toUtf8();
    return TXmlListSplit::cut(aBytes, listName, qMax(2, QThread::idealThreadCount()), aMinPieceRecords,
                              aSplit);
}

namespace {

// How the lists of a book document came out of a stream (readBookLists).
enum class TListsRead { Read, NotABook, Broken };

// The first "groups" and "connections" lists of the root, read from the stream into the lists
// (appended), as they are: nothing settled yet. aConnectionsList, when given, reads the
// connections list in place of loadList (the stream has just entered it); false from it breaks
// the read. When the stream declines, the result means nothing.
TListsRead readBookLists(TXmlRecordStream &aStream, QList<TConnection *> &aConnections,
                         QList<TGroup *> &aGroups,
                         const std::function<bool(TXmlRecordStream &)> &aConnectionsList = {}) {
    if (!aStream.readRoot())
        return TListsRead::NotABook;
    // Another program's file (the options, say) read as an empty book would be overwritten
    // by the next save.
    if (aStream.rootName() != TConnectionManager::XmlTagNameAddressBook)
        return TListsRead::NotABook;
    // As the DOM read: the first list of each name counts.
    bool groupsRead = false;
    bool connectionsRead = false;
    bool listRead = true;
    while (aStream.nextChild()) {
        if (!groupsRead && aStream.name() == TConnectionManager::XmlTagNameGroups) {
            groupsRead = true;
            aStream.enterChild();
            TMyXmlBase::loadList(aStream, aGroups);
        } else if (!connectionsRead && aStream.name() == TConnectionManager::XmlTagNameConnections) {
            connectionsRead = true;
            aStream.enterChild();
            if (aConnectionsList)
                listRead = aConnectionsList(aStream);
            else
                TMyXmlBase::loadList(aStream, aConnections);
        }
    }
    return aStream.finish() && listRead ? TListsRead::Read : TListsRead::Broken;
}

// In the rest of a book read in pieces, the mark stands where the connections list's content
// was: the rest reads well only when its first connections list holds the mark and nothing else,
// so the cut is known to have taken the content of the very list the stream reads.
const QByteArray PieceMark = QByteArrayLiteral("<kvz-pieces/>");
const QString PieceMarkName = QStringLiteral("kvz-pieces");
// A piece of the connections list is read inside a root and a list of its own, at the depth the
// records had in place.
const QByteArray PieceHead = QByteArrayLiteral("<address_book><connections>");
const QByteArray PieceTail = QByteArrayLiteral("</connections></address_book>");

bool holdsOnlyTheMark(TXmlRecordStream &aStream) {
    int children = 0;
    bool mark = false;
    while (aStream.nextChild()) {
        ++children;
        mark = aStream.name() == PieceMarkName;
    }
    return children == 1 && mark;
}

// The connections of a piece in its wrapping. The list must stay the root's only child, so the
// piece is known to hold whole records inside the list and nothing past its end.
bool readPiece(TXmlRecordStream &aStream, QList<TConnection *> &aConnections) {
    if (!aStream.readRoot() || !aStream.nextChild())
        return false;
    aStream.enterChild();
    TMyXmlBase::loadList(aStream, aConnections);
    return !aStream.nextChild() && aStream.finish();
}

} // namespace

bool TConnectionManager::readAddressBookInPieces(const QString &aBookId, const TXmlListSplit &aSplit,
                                                 const QByteArray &aBytes, int aHandle, qint64 aSize,
                                                 QList<TConnection *> &aConnections, QList<TGroup *> &aGroups,
                                                 const std::function<bool()> &aStopped, TBookRead &aRead) {
    // Part 0 is the document without the list's content (its folders, the other lists, its
    // form before and after the list); part i > 0 is piece i - 1.
    const int parts = aSplit.pieces() + 1;
    QVector<QList<TConnection *>> connections(parts);
    QList<TGroup *> groups;
    std::vector<char> good(size_t(parts), 0);
    ParallelSort::forEachChunk(parts, [&](int aPart) {
        TSpans spans(aHandle, aStopped);
        if (aPart == 0) {
            spans.addRange(aBytes, 0, aSplit.contentBegin());
            spans.addBytes(PieceMark.constData(), PieceMark.size());
            spans.addRange(aBytes, aSplit.contentEnd(), aSize - aSplit.contentEnd());
        } else {
            const int begin = aSplit.fBounds.at(aPart - 1);
            spans.addBytes(PieceHead.constData(), PieceHead.size());
            spans.addRange(aBytes, begin, aSplit.fBounds.at(aPart) - begin);
            spans.addBytes(PieceTail.constData(), PieceTail.size());
        }
        spans.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        TXmlRecordStream stream(spans);
        if (aPart == 0)
            good[0] = readBookLists(stream, connections[0], groups, holdsOnlyTheMark) == TListsRead::Read;
        else
            good[size_t(aPart)] = readPiece(stream, connections[aPart]);
    });
    const bool allGood = std::all_of(good.begin(), good.end(), [](char aGood) { return aGood != 0; });
    if (!allGood) {
        for (const QList<TConnection *> &part : qAsConst(connections))
            qDeleteAll(part);
        qDeleteAll(groups);
        return false;
    }
    // The pieces' connections in file order; folders come only from the rest.
    QList<TConnection *> all;
    all.reserve(aSplit.fRecords);
    for (int part = 1; part < parts; ++part)
        all.append(connections.at(part));
    aRead = settleReadItems(aBookId, all, groups, aConnections, aGroups);
    return true;
}

TConnectionManager::TBookRead TConnectionManager::readAddressBookStream(const QString &aBookId,
                                                                        TXmlRecordStream &aStream,
                                                                        QList<TConnection *> &aConnections,
                                                                        QList<TGroup *> &aGroups) {
    QList<TGroup *> groups;
    QList<TConnection *> connections;
    switch (readBookLists(aStream, connections, groups)) {
    case TListsRead::NotABook:
        return TBookRead::NotABook;
    case TListsRead::Broken:
        qDeleteAll(groups);
        qDeleteAll(connections);
        return TBookRead::Damaged;
    case TListsRead::Read:
        break;
    }
    return settleReadItems(aBookId, connections, groups, aConnections, aGroups);
}

TConnectionManager::TBookRead TConnectionManager::readAddressBookDom(const QString &aBookId,
                                                                     const QByteArray &aBytes,
                                                                     QList<TConnection *> &aConnections,
                                                                     QList<TGroup *> &aGroups) {
    QDomDocument doc;
    if (!TMyXmlBase::parseDocument(aBytes, doc))
        return failedRead(TXmlRecordStream::rootElementName(aBytes));
    const QDomElement root = doc.documentElement();
    if (root.isNull())
        return failedRead(TXmlRecordStream::rootElementName(aBytes));
    if (root.tagName() != XmlTagNameAddressBook)
        return TBookRead::NotABook;
    QList<TGroup *> groups;
    TMyXmlBase::loadList(XmlTagNameGroups, groups, root);
    QList<TConnection *> connections;
    TMyXmlBase::loadList(XmlTagNameConnections, connections, root);
    return settleReadItems(aBookId, connections, groups, aConnections, aGroups);
}

TConnectionManager::TBookRead TConnectionManager::settleReadItems(const QString &aBookId,
                                                                  QList<TConnection *> &connections,
                                                                  QList<TGroup *> &groups,
                                                                  QList<TConnection *> &aConnections,
                                                                  QList<TGroup *> &aGroups) {
    bool repaired = false;
    // Folders without an id go in one pass (taking each out of the list would move the rest).
    const auto withoutId = std::stable_partition(groups.begin(), groups.end(),
                                                 [](const TGroup *g) { return !g->fInternalId.isEmpty(); });
    if (withoutId != groups.end()) {
        qDeleteAll(withoutId, groups.end());
        groups.erase(withoutId, groups.end());
        repaired = true;
    }
    if (repairFolderTree(aBookId, connections, groups))
        repaired = true;
    for (TGroup *g : groups) {
        g->fAbId = aBookId;
        g->fRuntimeId = g->fInternalId;
        g->fRuntimeParentId = g->fParentGroupId.isEmpty() ? aBookId : g->fParentGroupId;
    }
    for (TConnection *c : connections) {
        c->fAbId = aBookId;
        if (c->fPort == 0)
            c->fPort = TConnection::DefaultPort;
        c->fRuntimeParentId = c->fParentGroupId.isEmpty() ? aBookId : c->fParentGroupId;
    }
    renewGroupsIds(&connections, &groups);
    aGroups.append(groups);
    aConnections.append(connections);
    return repaired ? TBookRead::Repaired : TBookRead::Loaded;
}

bool TConnectionManager::isBookLoadFailed(const QString &aBookId) const {
    for (const auto &failed : fLoadFailed) {
        if (failed.first == aBookId)
            return true;
    }
    return false;
}

void TConnectionManager::markBookChanged(const QString &aBookId) {
    QMutexLocker locker(fLock);
    fChangedBooks.insert(aBookId, ++fChangeSerial);
}

void TConnectionManager::markBookSaved(const TBookFile &aBook) {
    QMutexLocker locker(fLock);
    if (fChangedBooks.value(aBook.fBookId) == aBook.fChange)
        fChangedBooks.remove(aBook.fBookId);
}

bool TConnectionManager::isBookChanged(const QString &aBookId) const {
    QMutexLocker locker(fLock);
    return fChangedBooks.contains(aBookId) || hasNotedChange(aBookId);
}

bool TConnectionManager::changedBooks(QList<TBookFile> &aBooks, bool aCreateMissing, QStringList *aBusy) {
    markNotedBooks();
    bool ok = true;
    fLastSaveError.clear();
    const QList<TAddressBook *> books = fAddressBookList.fBooks;
    for (TAddressBook *book : books) {
        // A book without a file yet (the built-in book at first start, a new server book)
        // gets one even when nothing in it changed, when the caller asks for it.
        const bool missing = aCreateMissing && !QFileInfo::exists(book->fFileName);
        if (!book->fActive || (!isBookChanged(book->fId) && !missing))
            continue;
        // Its items are not all there yet, or a server's content is going in: only a ready book
        // is written. Its changes stay marked for a save once it is ready, and this save has
        // not saved everything.
        if (!isBookReady(book->fId)) {
            ok = false;
            if (aBusy)
                aBusy->append(book->fId);
            fLastSaveError =
                tr("The address book \"%1\" was not saved: %2")
                    .arg(book->fCaption, bookState(book->fId) == TBookState::Loading
                                             ? tr("it was still being loaded from its file.")
                                             : tr("it was still taking in what its sync server sent."));
            continue;
        }
        if (fLoadFailed.contains(qMakePair(book->fId, book->fFileName))) {
            // Writing the empty copy would destroy what the file may still hold.
            ok = false;
            fLastSaveError = tr("The address book \"%1\" was not saved: its file \"%2\" could not be read as an "
                                "address book and is left as it is.")
                                 .arg(book->fCaption, QDir::toNativeSeparators(book->fFileName));
            continue;
        }
        QMutexLocker locker(fLock);
        // An unchanged book (a missing file made again) is as new as the last document written.
        quint64 change = fChangedBooks.value(book->fId);
        if (change == 0) {
            QMutexLocker writeLocker(&fWriteLock);
            change = fWrittenSerials.value(book->fId);
        }
        aBooks.append({book->fId, book->fFileName, change});
    }
    return ok;
}

TConnectionManager::TWriteResult TConnectionManager::writeBookFile(const TBookFile &aBook,
                                                                   quint64 aGeneration,
                                                                   const QByteArrayList &aPieces,
                                                                   QString *aErrorText) {
    QMutexLocker locker(&fWriteLock);
    // A reload since the document was made: its records are gone, and the file already holds
    // what the store now shows.
    if (aGeneration != fLoadGeneration)
        return TWriteResult::Stale;
    const auto written = fWrittenSerials.constFind(aBook.fBookId);
    if (written != fWrittenSerials.constEnd() && written.value() > aBook.fChange)
        return TWriteResult::Superseded;
    if (aPieces.isEmpty()) {
        if (aErrorText)
            *aErrorText = tr("The address book document could not be built.");
        return TWriteResult::Failed;
    }
    if (!TSafeFile::write(aBook.fFileName, aPieces, aErrorText))
        return TWriteResult::Failed;
    fWrittenSerials.insert(aBook.fBookId, aBook.fChange);
    return TWriteResult::Written;
}

bool TConnectionManager::saveAddressBooks() {
    QList<TBookFile> books;
    bool ok = changedBooks(books, true);
    const QString loadError = fLastSaveError;
    for (const TBookFile &book : qAsConst(books)) {
        QString error;
        const QByteArray bytes = addressBookBytes(book.fBookId, *fConnections, *fGroups);
        const TWriteResult result = writeBookFile(
            book, loadGeneration(), bytes.isEmpty() ? QByteArrayList() : QByteArrayList{bytes}, &error);
        if (result == TWriteResult::Written || result == TWriteResult::Superseded) {
            markBookSaved(book);
            continue;
        }
        // A book whose save failed stays changed, so the next save tries again.
        ok = false;
        const TAddressBook *failed = getAddressBookById(book.fBookId);
        fLastSaveError = tr("The address book \"%1\" could not be saved to \"%2\": %3")
                             .arg(failed ? failed->fCaption : book.fBookId,
                                  QDir::toNativeSeparators(book.fFileName), error);
    }
    if (fLastSaveError.isEmpty())
        fLastSaveError = loadError;
    return ok;
}

bool TConnectionManager::isBookItem(const TGroup &aGroup, const QString &aBookId) {
    return aGroup.fAbId == aBookId && aGroup.fKind == TGroup::KindNormal;
}

bool TConnectionManager::isBookItem(const TConnection &aConnection, const QString &aBookId) {
    return aConnection.fAbId == aBookId;
}

void TConnectionManager::dropUnkeptPasswords(TConnection &aConnection) {
    if (!aConnection.fSavePass)
        aConnection.setPassword(QString());
    if (!aConnection.fMyUserSavePassword)
        aConnection.setMyUserPassword(QString());
}

QByteArray TConnectionManager::addressBookBytes(const QString &aBookId,
                                                const QList<TConnection *> &aConnections,
                                                const QList<TGroup *> &aGroups) {
    QList<TGroup *> groups;
    for (TGroup *g : aGroups) {
        if (isBookItem(*g, aBookId))
            groups.append(g);
    }
    QList<TConnection *> connections;
    for (TConnection *c : aConnections) {
        if (!isBookItem(*c, aBookId))
            continue;
        dropUnkeptPasswords(*c);
        connections.append(c);
    }
    // Streamed: the same bytes as building the document, in a fraction of the time.
    return TMyXmlBase::writeDocument(XmlTagNameAddressBook, [&](QDomElement &root) {
        TMyXmlBase::saveList(XmlTagNameGroups, groups, root);
        TMyXmlBase::saveList(XmlTagNameConnections, connections, root);
    });
}

TConnectionManager::TBookStream::TBookStream(TConnectionManager &aManager, const QString &aBookId)
    : fManager(aManager), fBookId(aBookId), fGeneration(aManager.loadGeneration()),
      fBookEpoch(aManager.bookEpoch(aBookId)),
      fStream(std::make_unique<TMyXmlBase::TDocumentStream>(XmlTagNameAddressBook)) {
    Q_ASSERT_X(aManager.isBookReady(aBookId), "TBookStream", "a save streams a book that is not ready");
    QMutexLocker locker(aManager.fLock);
    for (TGroup *g : qAsConst(*aManager.fGroups)) {
        if (isBookItem(*g, aBookId))
            fGroupIds.append(g->fRuntimeId);
    }
    for (TConnection *c : qAsConst(*aManager.fConnections)) {
        if (isBookItem(*c, aBookId))
            fConnectionIds.append(c->fRuntimeId);
    }
    fStream->openList(XmlTagNameGroups);
}

bool TConnectionManager::TBookStream::writeSome(int aBudgetMs) {
    if (fComplete)
        return true;
    // A book that is loading or taking a server's content (or did meanwhile) is no snapshot to
    // write: the document is dropped, and the book, still marked, goes into a later save.
    if (!fManager.isBookReady(fBookId) || fManager.bookEpoch(fBookId) != fBookEpoch)
        fAbandoned = true;
    if (isStale()) {
        // The records listed at the start are gone: nothing of this document may be written.
        fStream.reset();
        fComplete = true;
        return true;
    }
    QElapsedTimer spent;
    spent.start();
    const int total = fGroupIds.size() + fConnectionIds.size();
    while (fNext < total) {
        if (fNext == fGroupIds.size() && !fConnectionsOpen) {
            fStream->openList(XmlTagNameConnections);
            fConnectionsOpen = true;
        }
        if (fNext < fGroupIds.size()) {
            TGroup *g = fManager.getGroupById(fGroupIds.at(fNext), false);
            if (g && isBookItem(*g, fBookId))
                fStream->append(*g);
        } else {
            TConnection *c = fManager.getConnectionById(fConnectionIds.at(fNext - fGroupIds.size()));
            if (c && isBookItem(*c, fBookId)) {
                dropUnkeptPasswords(*c);
                fStream->append(*c);
            }
        }
        ++fNext;
        if (spent.elapsed() >= aBudgetMs)
            break;
    }
    if (fNext < total)
        return false;
    if (!fConnectionsOpen)
        fStream->openList(XmlTagNameConnections);
    fPieces = fStream->finish();
    fStream.reset();
    fComplete = true;
    return true;
}

bool TConnectionManager::saveAddressBooksToFile(const QString &aBookId, const QString &aFileName,
                                                const QList<TConnection *> &aConnections,
                                                const QList<TGroup *> &aGroups, QString *aErrorText) {
    const QByteArray bytes = addressBookBytes(aBookId, aConnections, aGroups);
    if (bytes.isEmpty()) {
        if (aErrorText)
            *aErrorText = QStringLiteral("Cannot build the address book document.");
        return false;
    }
    return TSafeFile::write(aFileName, bytes, aErrorText);
}

bool TConnectionManager::createNewAddressBookFile(const QString &aFilePath) {
    // The name is claimed first, atomically, so that the safe write below only ever replaces
    // the empty file made here.
    QDir().mkpath(QFileInfo(aFilePath).absolutePath());
    QFile claim(aFilePath);
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    claim.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    claim.close();
    if (saveAddressBooksToFile(QString(), aFilePath, {}, {}))
        return true;
    QFile::remove(aFilePath);
    return false;
}
