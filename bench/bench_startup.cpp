// The program's own start, from launching kvz-viewer to its main window shown, with an empty data
// folder and with a built-in book of 1,000, 10,000 and 50,000 connections (the shape of
// benchbook.h), and the peak memory of each run. Every run is a fresh process on a fresh data
// folder; the sizes take turns, so a busy machine weighs on all of them alike. The program is
// told to quit once its window is shown (KVZ_QUIT_WHEN_SHOWN). Figures are the median of the
// rounds (default 3; the first argument changes it); the platform is QT_QPA_PLATFORM's, offscreen
// when unset. The ratios against the empty folder come last, start-up last of all.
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

struct Run {
    double shownMs = 0;
    double peakMiB = 0;
};

// Writes the book of `connections` connections to `path`. Run in a process of its own, so that
// the memory it takes never counts towards a run: a child started from this process inherits
// its memory high-water mark.
int writeBook(int connections, const QString &path) {
    QList<TConnection *> items;
    QList<TGroup *> groups;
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
// (none when empty): milliseconds until it reports its window shown, and its peak resident memory.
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
    env.append("KVZ_QUIT_WHEN_SHOWN=1");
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
    while (!shown) {
        const qint64 left = RunDeadlineMs - clock.elapsed();
        pollfd fd{out[0], POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, int(left)) <= 0)
            break;
        char chunk[256];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        seen.append(chunk, int(n));
        if (seen.contains(ShownLine)) {
            run.shownMs = clock.nsecsElapsed() / 1e6;
            shown = true;
        }
    }
    if (!shown)
        kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        qFatal("wait4: %s", strerror(errno));
    if (!shown)
        qFatal("the program did not show its window (status %d)", status);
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
    if (argc == 4 && qstrcmp(argv[1], "--write-book") == 0)
        return writeBook(atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    struct Size {
        const char *name;
        int connections;
        QString book;
        QVector<double> shown;
        QVector<double> peak;
    };
    QVector<Size> sizes = {{"empty", 0, {}, {}, {}},
                           {"1k", 1000, {}, {}, {}},
                           {"10k", 10000, {}, {}, {}},
                           {"50k", 50000, {}, {}, {}}};
    QTemporaryDir books;
    for (Size &size : sizes) {
        if (size.connections == 0)
            continue;
        size.book = books.filePath(QStringLiteral("%1.xml").arg(size.connections));
        if (QProcess::execute(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write-book"), QString::number(size.connections), size.book}) != 0)
            qFatal("cannot make the %s book", size.name);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Size &size : sizes) {
            const Run run = startOnce(size.book);
            size.shown.append(run.shownMs);
            size.peak.append(run.peakMiB);
        }
    }

    QTextStream out(stdout);
    double shown[4], peak[4];
    for (int i = 0; i < sizes.size(); ++i) {
        shown[i] = median(sizes.at(i).shown);
        peak[i] = median(sizes.at(i).peak);
        out << "startup_" << sizes.at(i).name << "_ms " << shown[i] << "\n";
    }
    for (int i = 0; i < sizes.size(); ++i)
        out << "peak_rss_" << sizes.at(i).name << "_mib " << peak[i] << "\n";
    // Linear growth puts the 50k book's extra time at five times the 10k book's.
    out << "growth_50k_over_10k " << (shown[3] - shown[0]) / qMax(1e-3, shown[2] - shown[0]) << "\n";
    out << "rss_ratio_10k_to_empty " << peak[2] / peak[0] << "\n";
    out << "startup_ratio_10k_to_empty " << shown[2] / shown[0] << "\n";
    return 0;
}
