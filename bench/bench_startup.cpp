// The program's own start, from launching kvz-viewer to its main window shown, on to its books
// loaded (read on a worker thread while the window is up) and to the rows of the folder it shows
// at start painted, with an empty data folder and with a built-in book of 1,000, 10,000 and 50,000
// connections (the shape of benchbook.h: ten per folder, so the folder shown at start, the book's
// top, holds ten folders), and with books of 10,000 and 50,000 connections all in one folder (the
// book's top: every row is shown at start), and the peak memory of each run, the loaded book
// included. Every run is a fresh process on a fresh data folder; the books take turns, so a busy
// machine weighs on all of them alike. The program is told to quit once its rows are painted
// (KVZ_QUIT_WHEN_SHOWN=loaded). Figures are the median of the rounds (default 3; the first
// argument changes it); the platform is QT_QPA_PLATFORM's, offscreen when unset. The ratios
// against the empty folder come last, start-up last of all, after the targets.
#include "benchbook.h"
#include "connections/manager/connectionmanager.h"
#include "connections/records/addressbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KVZ_VIEWER_BINARY
#error "KVZ_VIEWER_BINARY names the program under test"
#endif

extern char **environ;

namespace {

// Far beyond any start the program should take; a run that passes it is stopped and fails.
constexpr int RunDeadlineMs = 600000;
const QByteArray ShownLine = "kvz: main window shown";
const QByteArray LoadedLine = "kvz: books loaded";
const QByteArray RowsLine = "kvz: rows shown";
const QByteArray StallLine = "kvz: longest stall ";

struct Run {
    double shownMs = 0;
    double loadedMs = 0;
    double rowsMs = 0;
    double stallMs = 0; // the longest the GUI thread was held at once, as the program measured it
    double peakMiB = 0;
};

// Writes the book of `connections` connections to `path` (all in one folder with aFlat). Run in a
// process of its own, so that the memory it takes never counts towards a run: a child started
// from this process inherits its memory high-water mark.
int writeBook(int connections, const QString &path, bool aFlat) {
    QList<TConnection *> items;
    QList<TGroup *> groups;
    if (aFlat)
        BenchBook::makeFlat(TAddressBook::GeneralAddressBookId, items, connections);
    else
        BenchBook::make(TAddressBook::GeneralAddressBookId, items, groups, connections);
    QString error;
    const bool ok = TConnectionManager::saveAddressBooksToFile(TAddressBook::GeneralAddressBookId, path,
                                                               items, groups, &error);
    qDeleteAll(items);
    qDeleteAll(groups);
    if (!ok)
        qFatal("cannot write the book: %s", qPrintable(error));
    return 0;
}

// One start of the program on a fresh data folder holding the file `book` as its built-in book
// (none when empty): milliseconds until it reports its window shown, its books loaded and the rows
// it shows painted, and its peak resident memory.
Run startOnce(const QString &book) {
    QTemporaryDir data;
    if (!data.isValid())
        qFatal("no temporary folder");
    if (!book.isEmpty()) {
        const QString folder = data.filePath(QStringLiteral("KVZ Viewer/address_books"));
        if (!QDir().mkpath(folder) || !QFile::copy(book, folder + QStringLiteral("/general_ab.xml")))
            qFatal("cannot place the book");
    }

    QVector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("XDG_DATA_HOME=") && !entry.startsWith("KVZ_QUIT_WHEN_SHOWN="))
            env.append(entry);
    }
    env.append("XDG_DATA_HOME=" + QFile::encodeName(data.path()));
    env.append("KVZ_QUIT_WHEN_SHOWN=loaded");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        env.append("QT_QPA_PLATFORM=offscreen");
    QVector<char *> envp;
    for (QByteArray &entry : env)
        envp.append(entry.data());
    envp.append(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        qFatal("pipe: %s", strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = KVZ_VIEWER_BINARY;
    char *argv[] = {program, nullptr};

    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0)
        qFatal("cannot start %s: %s", program, strerror(spawned));

    Run run;
    QByteArray seen;
    bool shown = false;
    bool loaded = false;
    bool rows = false;
    while (!rows) {
        const qint64 left = RunDeadlineMs - clock.elapsed();
        pollfd fd{out[0], POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, int(left)) <= 0)
            break;
        char chunk[256];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        seen.append(chunk, int(n));
        if (!shown && seen.contains(ShownLine)) {
            run.shownMs = clock.nsecsElapsed() / 1e6;
            shown = true;
        }
        if (!loaded && seen.contains(LoadedLine)) {
            run.loadedMs = clock.nsecsElapsed() / 1e6;
            loaded = true;
        }
        if (seen.contains(RowsLine)) {
            run.rowsMs = clock.nsecsElapsed() / 1e6;
            rows = true;
            const int at = seen.indexOf(StallLine);
            if (at >= 0)
                run.stallMs = seen.mid(at + StallLine.size()).split(' ').first().toDouble();
        }
    }
    if (!rows)
        kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        qFatal("wait4: %s", strerror(errno));
    if (!rows)
        qFatal("the program did not %s (status %d)",
               loaded  ? "paint its rows"
               : shown ? "load its books"
                       : "show its window",
               status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("the program ended badly (status %d)", status);
    run.peakMiB = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    return run;
}

double median(QVector<double> values) {
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 && qstrcmp(argv[1], "--write-book") == 0)
        return writeBook(atoi(argv[2]), QString::fromLocal8Bit(argv[3]),
                         argc > 4 && qstrcmp(argv[4], "flat") == 0);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    struct Size {
        const char *name;
        int connections;
        bool flat; // all in the folder shown at start
        QString book;
        QVector<double> shown;
        QVector<double> loaded;
        QVector<double> rows;
        QVector<double> stall;
        QVector<double> peak;
    };
    QVector<Size> sizes = {{"empty", 0, false, {}, {}, {}, {}, {}, {}},
                           {"1k", 1000, false, {}, {}, {}, {}, {}, {}},
                           {"10k", 10000, false, {}, {}, {}, {}, {}, {}},
                           {"50k", 50000, false, {}, {}, {}, {}, {}, {}},
                           {"10k_one_folder", 10000, true, {}, {}, {}, {}, {}, {}},
                           {"50k_one_folder", 50000, true, {}, {}, {}, {}, {}, {}}};
    QTemporaryDir books;
    for (Size &size : sizes) {
        if (size.connections == 0)
            continue;
        size.book = books.filePath(QStringLiteral("%1.xml").arg(QString::fromLatin1(size.name)));
        if (QProcess::execute(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--write-book"), QString::number(size.connections), size.book,
                               size.flat ? QStringLiteral("flat") : QStringLiteral("tree")}) != 0)
            qFatal("cannot make the %s book", size.name);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Size &size : sizes) {
            const Run run = startOnce(size.book);
            size.shown.append(run.shownMs);
            size.loaded.append(run.loadedMs);
            size.rows.append(run.rowsMs);
            size.stall.append(run.stallMs);
            size.peak.append(run.peakMiB);
        }
    }

    QTextStream out(stdout);
    QVector<double> shown, loaded, rows, stall, peak;
    for (int i = 0; i < sizes.size(); ++i) {
        shown.append(median(sizes.at(i).shown));
        loaded.append(median(sizes.at(i).loaded));
        rows.append(median(sizes.at(i).rows));
        stall.append(median(sizes.at(i).stall));
        peak.append(median(sizes.at(i).peak));
        out << "startup_" << sizes.at(i).name << "_ms " << shown[i] << "\n";
    }
    for (int i = 0; i < sizes.size(); ++i)
        out << "books_loaded_" << sizes.at(i).name << "_ms " << loaded[i] << "\n";
    for (int i = 0; i < sizes.size(); ++i)
        out << "rows_shown_" << sizes.at(i).name << "_ms " << rows[i] << "\n";
    for (int i = 0; i < sizes.size(); ++i)
        out << "longest_gui_stall_" << sizes.at(i).name << "_ms " << stall[i] << "\n";
    for (int i = 0; i < sizes.size(); ++i)
        out << "peak_rss_" << sizes.at(i).name << "_mib " << peak[i] << "\n";

    // Linear growth puts the 50k book's extra time at five times the 10k book's (the window
    // shows before the books load, so the shown figure barely grows at all).
    out << "growth_50k_over_10k " << (shown[3] - shown[0]) / qMax(1e-3, shown[2] - shown[0]) << "\n";
    out << "loaded_growth_50k_over_10k " << (loaded[3] - loaded[0]) / qMax(1e-3, loaded[2] - loaded[0]) << "\n";
    out << "rows_growth_50k_over_10k_one_folder " << (rows[5] - rows[0]) / qMax(1e-3, rows[4] - rows[0])
        << "\n";
    // A shown row costs a small part of what its record does: the same 50,000 records shown in
    // one folder may take at most a quarter more than when the folder shown holds ten of them.
    const double rowsMemory = peak[5] / peak[3];
    out << "rss_ratio_50k_one_folder_to_folders_of_10 " << rowsMemory << "\n";
    out << "rss_ratio_10k_to_empty " << peak[2] / peak[0] << "\n";
    out << "startup_ratio_10k_to_empty " << shown[2] / shown[0] << "\n";
    out << "-- targets\n";
    // The GUI thread's longest stall from the window shown to the rows painted: the store taking
    // the books in and the items tree showing the folder.
    out << "folder shown at start, 10,000 rows: longest GUI stall (<= 100) " << stall[4] << " ms\n";
    out << "folder shown at start, 50,000 rows: longest GUI stall (<= 100) " << stall[5] << " ms\n";
    out << "folder shown at start, peak memory of 50,000 rows / ten rows (<= 1.25) " << rowsMemory << "\n";
    out << "rss ratio 10k to empty (<= 2) " << peak[2] / peak[0] << "\n";
    out << "start-up ratio 10k to empty (<= 1.5) " << shown[2] / shown[0] << "\n";
    return 0;
}
