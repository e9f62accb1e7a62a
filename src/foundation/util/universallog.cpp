/*
 * Turns each event into one line stamped with its UTC time and sends it to whichever outputs are
 * on when it is logged. Every setter and every output takes the same recursive mutex, so a changed
 * setting applies from the next line on. The log file's path is rebuilt for each line from that
 * line's own UTC time. With split by date, a line therefore goes to the file of the UTC day it was
 * stamped with, whatever the local date.
 */
#include "foundation/util/universallog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

TUniversalLog::TUniversalLog() = default;

TUniversalLog::~TUniversalLog() = default;

QString TUniversalLog::formatLine(const QDateTime &time, const QString &message, int level) {
    // Converting again matters only for outside callers, since formatLine is public; logAt already
    // passes a UTC time.
    const QString stamp = time.toUTC().toString(QStringLiteral("dd-MM-yyyy_HH:mm:ss.zzz"));
    // One multi-argument substitution, so a "%1" inside the message is left alone.
    return QStringLiteral("%1 [%2]: %3").arg(stamp, QString::number(level), message);
}

void TUniversalLog::log(const QString &message, int level) {
    logAt(QDateTime::currentDateTimeUtc(), message, level);
}

void TUniversalLog::logAt(const QDateTime &time, const QString &message, int level) {
    // Converted once, so the stamp and the dated file name come from the same instant: an event at
    // 00:30 local time in UTC+1 goes into the previous day's file.
    const QDateTime utc = time.toUTC();
    const QString line = formatLine(utc, message, level);

    QMutexLocker lock(&fMutex);
    if (fToMemory)
        fLines.append(line);
    if (fToDebug)
        qDebug().noquote() << message;
    if (!fLogFileName.isEmpty() && !fLogFolder.isEmpty())
        writeToFile(utc, line);
}

void TUniversalLog::writeToFile(const QDateTime &utc, const QString &line) {
    QString folder = fLogFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QString name = fLogFileName;
    if (fSplitByDate) {
        folder += utc.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/');
        name += QLatin1Char('_') + utc.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
    }
    if (!QDir().mkpath(folder))
        return;
    // Opened and closed for every line: nothing is lost if the program ends abruptly.
    QFile file(folder + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write((line + QLatin1Char('\n')).toUtf8());
    file.close();
}

void TUniversalLog::setLogFile(const QString &folder, const QString &fileName) {
    QMutexLocker lock(&fMutex);
    fLogFolder = folder;
    fLogFileName = fileName;
}

void TUniversalLog::setSplitByDate(bool on) {
    QMutexLocker lock(&fMutex);
    fSplitByDate = on;
}

void TUniversalLog::setToDebug(bool on) {
    QMutexLocker lock(&fMutex);
    fToDebug = on;
}

void TUniversalLog::setToMemory(bool on) {
    QMutexLocker lock(&fMutex);
    fToMemory = on;
}

QStringList TUniversalLog::lines() const {
    QMutexLocker lock(&fMutex);
    return fLines;
}

void TUniversalLog::clearLines() {
    QMutexLocker lock(&fMutex);
    fLines.clear();
}
