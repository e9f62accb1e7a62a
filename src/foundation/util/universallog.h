#pragma once

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

// The program log: one line per event, "%1 [%2]: %3" (UTC time, level, text), handed to
// up to three outputs: a list in memory, the debug output (text only) and a log file.
// All outputs start switched off; then a call costs only the formatting of its line.
// Never pass a password, PIN, one-time password or key to it.
// Any thread may call any member; the outputs are written under fMutex, so lines of
// different threads never interleave within an output.
class TUniversalLog {
public:
    TUniversalLog();
    virtual ~TUniversalLog();

    // Formats the line with the current UTC time and writes it to the outputs that are on.
    // Failures of an output are skipped silently; the next line tries again.
    virtual void log(const QString &message, int level = 0);
    // The same with a given time (converted to UTC); log() calls it with the current time.
    void logAt(const QDateTime &time, const QString &message, int level = 0);

    // The line for one event, e.g. "03-02-2026_09:05:07.042 [0]: MakeConnection: Start".
    static QString formatLine(const QDateTime &time, const QString &message, int level);

    // File output: both the folder and the file name must be non-empty to write a file.
    // With split by date, lines go to <folder>/<yyyy-MM>/<name>_<yyyy-MM-dd>.log;
    // otherwise to <folder>/<name>. Each line ends with a line break.
    void setLogFile(const QString &folder, const QString &fileName);
    void setSplitByDate(bool on);
    void setToDebug(bool on);
    void setToMemory(bool on);
    // The memory output (a copy).
    QStringList lines() const;
    void clearLines();

private:
    void writeToFile(const QDateTime &utc, const QString &line);

    mutable QRecursiveMutex fMutex;
    QString fLogFileName;
    QString fLogFolder;
    QStringList fLines;
    bool fSplitByDate = false;
    bool fToDebug = false;
    bool fToMemory = false;
};
