#include "foundation/util/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *errorText, const QString &text) {
    if (errorText)
        *errorText = text;
    return false;
}

QString lastSystemError() {
    return QString::fromLocal8Bit(strerror(errno));
}

// Every byte to the file, then to the disk; false with the system's reason otherwise. A write
// that stops short is retried, so a full disk shows as its own error rather than as a short
// count without a reason. Some file systems find out that there is no room only at the sync.
bool writeAllAndSync(int fd, const QByteArrayList &pieces, QString *reason) {
    for (const QByteArray &data : pieces) {
        const char *next = data.constData();
        qint64 left = data.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, next, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                *reason = lastSystemError();
                return false;
            }
            next += written;
            left -= written;
        }
    }
    if (::fsync(fd) != 0) {
        *reason = lastSystemError();
        return false;
    }
    return true;
}

} // namespace

bool TSafeFile::write(const QString &path, const QByteArray &data, QString *errorText) {
    return write(path, QByteArrayList{data}, errorText);
}

bool TSafeFile::write(const QString &path, const QByteArrayList &pieces, QString *errorText) {
    if (path.isEmpty())
        return fail(errorText, QStringLiteral("No file name given."));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(errorText, QStringLiteral("Cannot create the folder \"%1\".").arg(folder));

    const bool existed = info.exists();
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is what we must avoid.
    file.setDirectWriteFallback(false);
    // Unbuffered: the bytes go out below, where every failure is seen. (Buffered, a small
    // write only fills QSaveFile's buffer, and commit() ignores a failure to flush it when it
    // closes the file: it would rename an empty file over the old one.)
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(errorText,
                    QStringLiteral("Cannot open \"%1\" for writing: %2").arg(path, file.errorString()));
    // QSaveFile keeps the permissions of a file it replaces; a new one may hold
    // credentials, so only its owner may read it.
    if (!existed && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fail(errorText, QStringLiteral("Cannot restrict the permissions of \"%1\".").arg(path));
    }
    QString reason;
    if (!writeAllAndSync(file.handle(), pieces, &reason)) {
        file.cancelWriting();
        return fail(errorText, QStringLiteral("Cannot write \"%1\": %2").arg(path, reason));
    }
    // commit() renames; on failure the temporary file is removed.
    if (!file.commit())
        return fail(errorText, QStringLiteral("Cannot replace \"%1\": %2").arg(path, file.errorString()));
    return true;
}

bool TSafeFile::openForReading(const QString &path, QFile &file, QString *errorText) {
    if (path.isEmpty())
        return fail(errorText, QStringLiteral("No file name given."));
    // Without O_NONBLOCK, opening a FIFO waits until something opens it for writing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errorText, lastSystemError());
    struct stat info {};
    QString reason;
    if (::fstat(fd, &info) != 0)
        reason = lastSystemError();
    else if (S_ISDIR(info.st_mode))
        reason = QStringLiteral("It is a folder, not a file.");
    else if (!S_ISREG(info.st_mode))
        reason = QStringLiteral("It is not a regular file (a device, a pipe or a socket).");
    else if (info.st_size > MaxReadSize)
        reason = QStringLiteral("It is larger than %1 MiB.").arg(MaxReadSize >> 20);
    // Reads of a regular file never block; clear the flag all the same, so that whoever reads
    // it sees an ordinary file.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        reason = lastSystemError();
    if (!reason.isEmpty()) {
        ::close(fd);
        return fail(errorText, reason);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(errorText, file.errorString());
    }
    return true;
}

bool TSafeFile::read(const QString &path, QByteArray &data, QString *errorText) {
    QFile file;
    return openForReading(path, file, errorText) && readOpened(file, data, errorText);
}

bool TSafeFile::readOpened(QFile &file, QByteArray &data, QString *errorText) {
    constexpr qint64 Step = qint64(1) << 20;
    // The size was checked at the open; a file grown since is read up to the bound and no
    // further (what lies beyond it fails below), never into a buffer sized by its growth.
    const qint64 expected = qBound<qint64>(0, file.size() - file.pos(), MaxReadSize);
    QByteArray bytes(int(expected), Qt::Uninitialized);
    qint64 had = 0;
    while (had < expected) {
        const qint64 got = file.read(bytes.data() + had, qMin(Step, expected - had));
        if (got < 0)
            return fail(errorText, file.errorString());
        if (got == 0)
            break;
        had += got;
    }
    bytes.resize(int(had));
    char more[64 * 1024];
    for (;;) {
        const qint64 got = file.read(more, sizeof more);
        if (got < 0)
            return fail(errorText, file.errorString());
        if (got == 0)
            break;
        if (bytes.size() + got > MaxReadSize)
            return fail(errorText, QStringLiteral("It is larger than %1 MiB.").arg(MaxReadSize >> 20));
        bytes.append(more, int(got));
    }
    data = bytes;
    return true;
}

QString TSafeFile::keepAside(const QString &path, const QByteArray &data, QString *errorText) {
    for (int n = 1; n <= MaxKeptCopies; ++n) {
        const QString name = n == 1 ? path + QStringLiteral(".bad") : path + QStringLiteral(".%1.bad").arg(n);
        if (QFileInfo::exists(name))
            continue;
        return write(name, data, errorText) ? name : QString();
    }
    if (errorText)
        *errorText = QStringLiteral("%1 earlier copies are in the way").arg(MaxKeptCopies);
    return QString();
}

void TSafeFile::ignoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}
