// Address-book load, save and lookups beside the raw cost of the same work, measured in the same
// run: a book of 10,000 connections in 1,000 folders. Figures in milliseconds (best of a few
// runs); the ratios come last, the save against a raw DOM parse of the same file last of all.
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
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using BenchBook::Folders;
using BenchBook::PerFolder;
constexpr int Runs = 5;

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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString book = TAddressBook::GeneralAddressBookId;
    const QString file = dir.filePath(QStringLiteral("book.xml"));
    const QString rawFile = dir.filePath(QStringLiteral("raw.xml"));

    QList<TConnection *> connections;
    QList<TGroup *> groups;
    BenchBook::make(book, connections, groups);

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
    const double rawWrite = bestOf([&] {
        QFile out(rawFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            qFatal("raw write failed");
        out.flush();
        out.close();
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

    // Load: file to live objects vs parsing the same bytes into a DOM.
    const double load = bestOf([&] {
        QList<TConnection *> c;
        QList<TGroup *> g;
        if (!TConnectionManager::loadAddressBooksFromFile(book, file, c, g) ||
            c.size() != Folders * PerFolder)
            qFatal("load failed");
        qDeleteAll(c);
        qDeleteAll(g);
    });
    const double rawParse = bestOf([&] {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("cannot read");
        // The bytes outlive the document, as in the store's load. Releasing the large buffer
        // after the document's million small blocks is when the allocator merges those
        // blocks (a large share of the whole cost); released before, the merge would fall
        // into the next run and best-of would pick the one run that skipped it.
        const QByteArray raw = in.readAll();
        QDomDocument doc;
        if (!doc.setContent(raw, false))
            qFatal("raw parse failed");
    });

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
    out << "book_bytes " << bytes.size() << "\n";
    out << "load_ms " << load << "\n";
    out << "raw_parse_ms " << rawParse << "\n";
    out << "save_ms " << save << "\n";
    out << "save_document_ms " << saveDocument << "\n";
    out << "save_document_dom_ms " << saveDocumentDom << "\n";
    out << "save_atomic_file_ms " << saveFile << "\n";
    out << "raw_write_ms " << rawWrite << "\n";
    out << "lookup_ms " << lookup << "\n";
    out << "raw_hash_lookup_ms " << rawLookup << "\n";
    out << "lookup_ratio " << lookup / rawLookup << "\n";
    out << "save_ratio " << save / rawWrite << "\n";
    out << "load_ratio " << load / rawParse << "\n";
    // A save should cost less than reading the same file: at most half a raw DOM parse.
    out << "save_to_raw_parse_ratio " << save / rawParse << "\n";
    return 0;
}
