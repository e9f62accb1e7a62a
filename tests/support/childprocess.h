#pragma once

// Runs some work in a forked child that the parent may not be: one whose files may not
// grow past a given size (a write beyond it fails with EFBIG, SIGXFSZ ignored, the way a full
// disk fails one, without filling a disk), or one without the privileges that let root read
// any file. Whatever the work returns comes back to the parent.

#include <QByteArray>
#include <functional>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What `work` returned in a child prepared by `prepare`; a null array when the preparation
// failed or the child died.
inline QByteArray runInChild(const std::function<bool()> &prepare, const std::function<QByteArray()> &work) {
    int fds[2];
    if (pipe(fds) != 0)
        return QByteArray();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return QByteArray();
    }
    if (pid == 0) {
        close(fds[0]);
        if (!prepare())
            _exit(2);
        const QByteArray answer = work();
        qint64 sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = write(fds[1], answer.constData() + sent, size_t(answer.size() - sent));
            if (n <= 0)
                _exit(3);
            sent += n;
        }
        // No exit handlers: the parent's objects were copied, not ours to tear down.
        _exit(0);
    }
    close(fds[1]);
    QByteArray answer("");
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0)
            break;
        answer.append(buffer, int(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QByteArray();
    return answer;
}

// What a write past the file-size limit raises in the child: ignored, the write fails with
// EFBIG; left at its default, SIGXFSZ ends the child, as it ends a program that did not set
// it aside.
enum class TFileSizeSignal { Ignored, Default };

// Files written by `work` may not grow past `limitBytes` until it raises the soft limit again
// (the hard limit stays unlimited).
inline QByteArray runWithFileSizeLimit(rlim_t limitBytes, const std::function<QByteArray()> &work,
                                       TFileSizeSignal signalAction = TFileSizeSignal::Ignored) {
    return runInChild(
        [limitBytes, signalAction] {
            signal(SIGXFSZ, signalAction == TFileSizeSignal::Ignored ? SIG_IGN : SIG_DFL);
            // A child the signal ends leaves no core file behind.
            const rlimit noCore = {0, 0};
            const rlimit limit = {limitBytes, RLIM_INFINITY};
            return setrlimit(RLIMIT_CORE, &noCore) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        work);
}

// The user and group id a root parent's child takes on (nobody).
constexpr uid_t UnprivilegedId = 65534;

// Runs `work` as an ordinary user: a root parent's child becomes UnprivilegedId, so file
// permissions apply to it.
inline QByteArray runWithoutPrivileges(const std::function<QByteArray()> &work) {
    return runInChild(
        [] { return geteuid() != 0 || (setgid(UnprivilegedId) == 0 && setuid(UnprivilegedId) == 0); }, work);
}
