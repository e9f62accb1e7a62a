// How long the window freezes when the save pass writes an edited book of 10,000
// connections (1,000 folders), beside the raw cost of the same work measured in the same run.
// The main window runs as the program runs it, with its data folder in a temporary directory;
// each round renames one connection and runs the save pass, while a 1 ms timer on the GUI
// thread records the longest gap between its ticks until the write has landed. Figures in
// milliseconds; the worst of the rounds for the stall, the best for the raw costs; the ratio
// (stall against writing the same bytes inline on the GUI thread) comes last.
#include "connections/manager/booksaver.h"
#include "benchbook.h"
#include "benchstall.h"
#include "app/mainwindow/mainwindow.h"
#include "app/startup/viewerapp.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"
#include "foundation/globalconst.h"
#include "foundation/util/safefile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using BenchBook::Folders;
using BenchBook::PerFolder;
constexpr int Rounds = 10;

void fillBook(TConnectionManager &manager) {
    const QString book = TAddressBook::GeneralAddressBookId;
    QList<TConnection *> connections;
    QList<TGroup *> groups;
    BenchBook::make(book, connections, groups);
    for (int f = 0; f < Folders; ++f) {
        TGroup *g = groups.at(f);
        g->fRuntimeParentId = f < 10 ? book : groups.at(f % 10)->fRuntimeId;
        manager.addGroup(*g);
    }
    for (int k = 0; k < connections.size(); ++k) {
        connections.at(k)->fRuntimeParentId = groups.at(k / PerFolder)->fRuntimeId;
        manager.addConnection(*connections.at(k));
    }
}

// Runs the event loop until ready() holds.
void runEventsUntil(const std::function<bool()> &ready) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready())
            loop.quit();
    });
    poll.start();
    if (!ready())
        loop.exec();
}

double timed(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication::setApplicationName(GlobalConst::AppNameViewer);
    QApplication app(argc, argv);

    double stall = 0;
    double inlineSave = 1e300;
    double rawWrite = 1e300;
    double takeBytes = 1e300;
    {
        TViewerApp viewer;
        MainWindow &window = viewer.openMainWindow();
        TConnectionManager &manager = viewer.services().store;
        // The book is edited once it is loaded, as the user does: the end of the start-up load
        // (and the window's refresh of the rows it then holds) must not fall into a round.
        runEventsUntil([&] { return viewer.booksLoaded(); });
        fillBook(manager);
        // The book's file exists before the rounds, as it would after the first save.
        if (!manager.saveAddressBooks())
            qFatal("first save failed: %s", qPrintable(manager.lastSaveError()));
        // What the window does about the new rows happens before the rounds too.
        QElapsedTimer settle;
        settle.start();
        runEventsUntil([&] { return settle.elapsed() >= 500; });
        const QList<TConnection *> connections = manager.connections();
        const QString bookId = TAddressBook::GeneralAddressBookId;
        const QString file = TConnectionManager::generalAddressBookFileName();

        for (int round = 0; round < Rounds; ++round) {
            TConnection *edited = connections.at((round * 997) % connections.size());

            // The save pass after an edit, as the timer runs it.
            edited->fCaption = QStringLiteral("Renamed %1").arg(round);
            manager.markBookChanged(bookId);
            stall = std::max(stall, BenchStall::longestStall([&] { window.timerSaveOptionsHandler(); },
                                                 [&] { return window.bookSaver()->pendingWrites() == 0; }));

            // Raw costs of the same work: the document in one go, and writing it.
            QByteArray bytes;
            takeBytes = std::min(takeBytes, timed([&] {
                                     bytes = TConnectionManager::addressBookBytes(
                                         bookId, manager.connections(), manager.groups());
                                 }));
            rawWrite = std::min(rawWrite, timed([&] {
                                    if (!TSafeFile::write(file, bytes))
                                        qFatal("raw write failed");
                                }));
            manager.markBookChanged(bookId);
            inlineSave = std::min(inlineSave, timed([&] {
                                      if (!manager.saveAddressBooks())
                                          qFatal("inline save failed");
                                  }));
        }
    }

    std::printf("book: %d connections in %d folders\n", Folders * PerFolder, Folders);
    std::printf("longest GUI-thread stall of the save pass after an edit (worst of %d): %.1f ms (target < 100)\n", Rounds,
                stall);
    std::printf("the book's document built in one go (best): %.1f ms\n", takeBytes);
    std::printf("raw write of the same bytes (best): %.1f ms\n", rawWrite);
    std::printf("the same save written inline on the GUI thread (best): %.1f ms\n", inlineSave);
    std::printf("ratio stall / inline save: %.2f\n", stall / inlineSave);
    std::printf("-- targets\n");
    std::printf("%-60s %10.1f ms\n", "save pass after an edit, 10,000 connections, stall (<= 100)", stall);
    return 0;
}
