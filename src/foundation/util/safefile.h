#pragma once
// Atomic replacement of a file the program owns (options, address books).
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

class QFile;

class TSafeFile {
public:
    // Replaces the file at `path` with `data`: missing parent folders are created, the
    // bytes go to a temporary file in the same folder, every write is checked and the
    // temporary file is flushed to disk and renamed over `path` only when all went well.
    // On failure the old file is left as it was, false is returned and `errorText` (when
    // given) says why. A new file is created readable and writable by its owner only;
    // an existing file keeps its permissions.
    static bool write(const QString &path, const QByteArray &data, QString *errorText = nullptr);
    // The same with the file's bytes given in pieces, written one after the other: a large
    // document made in pieces is never copied into one array to be written.
    static bool write(const QString &path, const QByteArrayList &pieces, QString *errorText = nullptr);
    // The largest file read: far above any options file or address book, so that a file at
    // the path that never ends (a device, a file still growing) cannot fill the memory.
    static constexpr qint64 MaxReadSize = qint64(1) << 30;
    // Opens the file at `path` (links followed) for reading into `file`, only when it is a
    // regular file of at most MaxReadSize bytes: a FIFO, a device, a socket or a folder is
    // never read, and opening never waits for a writer at a FIFO. False, with the reason in
    // errorText (when given), otherwise.
    static bool openForReading(const QString &path, QFile &file, QString *errorText = nullptr);
    // Reads the whole file, opened as openForReading opens it; false (with the reason in
    // errorText, when given) when it cannot be opened or read, or grew past MaxReadSize.
    static bool read(const QString &path, QByteArray &data, QString *errorText = nullptr);
    // The same from a file openForReading opened, from where it stands: what it held when it was
    // opened, then whatever it grew by since, up to MaxReadSize. Read a step of at most 1 MiB at
    // a time, so that a device that ends its reads early (a stopped read) is heard promptly.
    static bool readOpened(QFile &file, QByteArray &data, QString *errorText = nullptr);
    // Writes the bytes of a file that cannot be read as what it should be beside it, under the
    // first free name of "<path>.bad", "<path>.2.bad", ... "<path>.<MaxKeptCopies>.bad", so
    // that an earlier copy is never replaced. The name written, or empty (with the reason in
    // errorText) when no copy could be made.
    static QString keepAside(const QString &path, const QByteArray &data, QString *errorText = nullptr);
    static constexpr int MaxKeptCopies = 100;

    // A write past the process's file-size limit (ulimit -f) then fails with EFBIG and is
    // reported like a full disk, instead of raising SIGXFSZ, which ends the process. Call once
    // at start-up, before other threads run.
    static void ignoreFileSizeSignal();
};
