// Address-book load, save and lookups beside the raw cost of the same work, measured in the same
// run: a book of 10,000 connections in 1,000 folders (the first argument changes the number of
// connections; ten per folder). Figures in milliseconds, best of a few runs; the first load, the
// first raw DOM parse and the first bare stream-reader pass (every token of the file read, nothing
// built: the floor of any streamed read) also in fresh processes, as a program start meets them
// (median of five, the three taking turns).
// The ratios come next, then the targets block: the bounded ratios again, each with its bound.
#include "benchbook.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/util/safefile.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

using BenchBook::Folders;
using BenchBook::PerFolder;
constexpr int Runs = 5;

double elapsedMs(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

double bestOf(const std::function<void()> &work) {
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void loadOnce(const QString &file, int expected) {
    QList<TConnection *> c;
    QList<TGroup *> g;
    if (!TConnectionManager::loadAddressBooksFromFile(TAddressBook::GeneralAddressBookId, file, c, g) ||
        c.size() != expected)
        qFatal("load failed");
    qDeleteAll(c);
    qDeleteAll(g);
}

// A bare pass of a stream reader over the file: every token read, nothing kept.
void streamOnce(const QString &file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot read");
    QXmlStreamReader reader(&in);
    int elements = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++elements;
    }
    if (reader.hasError() || elements == 0)
        qFatal("stream pass failed");
}

void parseOnce(const QString &file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot read");
    // The bytes outlive the document, as in a load through the DOM. Releasing the large buffer
    // after the document's million small blocks is when the allocator merges those blocks (a
    // large share of the whole cost); released before, the merge would fall into the next run
    // and best-of would pick the one run that skipped it.
    const QByteArray raw = in.readAll();
    QDomDocument doc;
    if (!doc.setContent(raw, false))
        qFatal("raw parse failed");
}

struct TFirst {
    double load = 0;
    double parse = 0;
    double stream = 0;
};

// The median milliseconds of --first-load, --first-parse and --first-stream on `file`, each run
// in a process of its own, the three taking turns: whatever else the machine does meanwhile
// falls on all of them.
TFirst inFreshProcesses(const QString &file, int expected) {
    auto once = [&](const char *aMode) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(aMode), file, QString::number(expected)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            qFatal("%s failed", aMode);
        return child.readAllStandardOutput().trimmed().toDouble();
    };
    QVector<double> loads;
    QVector<double> parses;
    QVector<double> streams;
    for (int i = 0; i < 5; ++i) {
        loads.append(once("--first-load"));
        parses.append(once("--first-parse"));
        streams.append(once("--first-stream"));
    }
    std::sort(loads.begin(), loads.end());
    std::sort(parses.begin(), parses.end());
    std::sort(streams.begin(), streams.end());
    return {loads.at(2), parses.at(2), streams.at(2)};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--first-load") == 0) {
        const QString file = QString::fromLocal8Bit(argv[2]);
        std::printf("%f\n", elapsedMs([&] { loadOnce(file, atoi(argv[3])); }));
        return 0;
    }
    if (argc == 4 && qstrcmp(argv[1], "--first-parse") == 0) {
        const QString file = QString::fromLocal8Bit(argv[2]);
        std::printf("%f\n", elapsedMs([&] { parseOnce(file); }));
        return 0;
    }
    if (argc == 4 && qstrcmp(argv[1], "--first-stream") == 0) {
        const QString file = QString::fromLocal8Bit(argv[2]);
        std::printf("%f\n", elapsedMs([&] { streamOnce(file); }));
        return 0;
    }
    const int total = argc > 1 ? qMax(PerFolder, atoi(argv[1])) : Folders * PerFolder;
    QTemporaryDir dir;
    const QString book = TAddressBook::GeneralAddressBookId;
    const QString file = dir.filePath(QStringLiteral("book.xml"));
    const QString rawFile = dir.filePath(QStringLiteral("raw.xml"));

    QList<TConnection *> connections;
    QList<TGroup *> groups;
    BenchBook::make(book, connections, groups, total);
    const int expected = connections.size();

    // Save: the whole book through the store's writer vs writing the same bytes.
    const double save = bestOf([&] {
        if (!TConnectionManager::saveAddressBooksToFile(book, file, connections, groups))
            qFatal("save failed");
    });
    QFile savedFile(file);
    if (!savedFile.open(QIODevice::ReadOnly))
        qFatal("cannot read the saved book");
    const QByteArray bytes = savedFile.readAll();
    savedFile.close();
    // What a safe replace cannot do without: the bytes to a temporary file, to the disk, and
    // renamed over the old file.
    const QString rawTemporary = rawFile + QStringLiteral(".tmp");
    const double rawWrite = bestOf([&] {
        QFile out(rawTemporary);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
            !out.flush() || ::fsync(out.handle()) != 0)
            qFatal("raw write failed");
        out.close();
        if (::rename(QFile::encodeName(rawTemporary).constData(), QFile::encodeName(rawFile).constData()) !=
            0)
            qFatal("raw rename failed");
    });
    // The two halves of a save: making the document, and the atomic file replacement.
    const double saveDocument =
        bestOf([&] { TConnectionManager::addressBookBytes(book, connections, groups); });
    // The same document built through the DOM, as the stream's yardstick.
    const double saveDocumentDom = bestOf([&] {
        TMyXmlBase::writeDocument(
            TConnectionManager::XmlTagNameAddressBook,
            [&](QDomElement &root) {
                TMyXmlBase::saveList(TConnectionManager::XmlTagNameGroups, groups, root);
                TMyXmlBase::saveList(TConnectionManager::XmlTagNameConnections, connections, root);
            },
            TMyXmlBase::WriteMode::Dom);
    });
    const double saveFile = bestOf([&] {
        if (!TSafeFile::write(file, bytes))
            qFatal("atomic write failed");
    });
    qDeleteAll(connections);
    qDeleteAll(groups);

    // Load: file to live objects vs parsing the same bytes into a DOM; first in fresh processes,
    // then best of a few runs here.
    const TFirst first = inFreshProcesses(file, expected);
    const double firstLoad = first.load;
    const double firstParse = first.parse;
    const double firstStream = first.stream;
    const double load = bestOf([&] { loadOnce(file, expected); });
    const double rawParse = bestOf([&] { parseOnce(file); });
    const double rawStream = bestOf([&] { streamOnce(file); });

    // Lookups: 10,000 by runtime id and 10,000 by (stored id, book id) vs as many plain QHash
    // lookups by one text.
    GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
    TConnectionManager manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    manager.fillRoots();
    QList<TConnection *> loaded;
    QList<TGroup *> loadedGroups;
    TConnectionManager::loadAddressBooksFromFile(book, file, loaded, loadedGroups);
    QStringList runtimeIds, storedIds;
    QHash<QString, TConnection *> rawIndex, rawStoredIndex;
    for (TConnection *c : loaded) {
        manager.addConnection(*c);
        runtimeIds.append(c->fRuntimeId);
        storedIds.append(c->fInternalId);
        rawIndex.insert(c->fRuntimeId, c);
        rawStoredIndex.insert(c->fInternalId, c);
    }
    for (TGroup *g : loadedGroups)
        manager.addGroup(*g);
    std::reverse(runtimeIds.begin(), runtimeIds.end());
    int found = 0;
    const double lookup = bestOf([&] {
        for (int i = 0; i < runtimeIds.size(); ++i) {
            found += manager.getConnectionById(runtimeIds.at(i)) != nullptr;
            found += manager.getXmlConnectionById(storedIds.at(i), book) != nullptr;
        }
    });
    const double rawLookup = bestOf([&] {
        for (int i = 0; i < runtimeIds.size(); ++i) {
            found += rawIndex.value(runtimeIds.at(i)) != nullptr;
            found += rawStoredIndex.value(storedIds.at(i)) != nullptr;
        }
    });
    if (found != 4 * Runs * runtimeIds.size())
        qFatal("lookups missed");

    QTextStream out(stdout);
    out << "connections " << expected << "\n";
    out << "book_bytes " << bytes.size() << "\n";
    out << "first_load_ms " << firstLoad << "\n";
    out << "first_raw_parse_ms " << firstParse << "\n";
    out << "first_raw_stream_ms " << firstStream << "\n";
    out << "load_ms " << load << "\n";
    out << "raw_parse_ms " << rawParse << "\n";
    out << "raw_stream_ms " << rawStream << "\n";
    out << "save_ms " << save << "\n";
    out << "save_document_ms " << saveDocument << "\n";
    out << "save_document_dom_ms " << saveDocumentDom << "\n";
    out << "save_atomic_file_ms " << saveFile << "\n";
    out << "raw_write_ms " << rawWrite << "\n";
    out << "lookup_ms " << lookup << "\n";
    out << "raw_hash_lookup_ms " << rawLookup << "\n";
    out << "lookup_ratio " << lookup / rawLookup << "\n";
    out << "save_ratio " << save / rawWrite << "\n";
    // A save should cost less than reading the same file: at most half a raw DOM parse.
    out << "save_to_raw_parse_ratio " << save / rawParse << "\n";
    // A load, streamed (a large book's connections in pieces on several cores at once), should
    // cost at most half a raw DOM parse of the same file.
    out << "load_ratio " << load / rawParse << "\n";
    // Against the floor of a streamed read on one thread: what building the records costs on top
    // of reading (below 1 where the pieces of a large book are read at once).
    out << "load_to_raw_stream_ratio " << load / rawStream << "\n";
    out << "first_load_to_raw_stream_ratio " << firstLoad / firstStream << "\n";
    out << "first_load_ratio " << firstLoad / firstParse << "\n";
    out.flush();

    std::printf("-- targets\n");
    auto target = [](const char *what, double value) { std::printf("%-60s %10.2f\n", what, value); };
    target("first book load / first raw DOM parse (<= 0.5)", firstLoad / firstParse);
    target("book load / raw DOM parse (<= 0.5)", load / rawParse);
    target("book save / raw DOM parse (<= 0.5)", save / rawParse);
    return 0;
}
