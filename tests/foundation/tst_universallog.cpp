// labels: unit
#include <QtTest>

#include "foundation/globalviewer.h"
#include "foundation/util/tickcount.h"
#include "foundation/util/universallog.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Builds the time in UTC so that the expected lines do not depend on the time zone of the machine
// running the test.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Returns the bytes "<missing>" when the file cannot be opened, so a comparison against expected
// content fails with a visible value instead of matching an empty result.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Collects every file below root, descending into subfolders, as paths relative to root. Folders
// are not listed, so an empty folder tree gives an empty list. The list is sorted so the
// comparison does not depend on the order of directory iteration.
QStringList filesUnder(const QString &root) {
    QStringList result;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(root).relativeFilePath(it.next());
    result.sort();
    return result;
}

} // namespace

class TestUniversalLog : public QObject {
    Q_OBJECT
private slots:
    // Each row fixes the line form: day-month-year, an underscore, the time with three-digit
    // milliseconds, the level in brackets, then a colon and the message. The placeholder row
    // checks that %1, %2 and % are written as they are and not substituted. In the last row,
    // 00:30:00.999 on 1 March at +02:00 is 22:30:00.999 on 28 February in UTC, so the date moves
    // back a day and the milliseconds carry over. An empty message still keeps the trailing ": ".
    void lineForm_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << utc(2026, 2, 3, 9, 5, 7, 42) << 0 << "MakeConnection: Start"
                               << "03-02-2026_09:05:07.042 [0]: MakeConnection: Start";
        QTest::newRow("placeholder in message stays")
            << utc(2026, 2, 3, 9, 5, 7, 42) << 0 << "50% of %1 done %2"
            << "03-02-2026_09:05:07.042 [0]: 50% of %1 done %2";
        QTest::newRow("midnight, other level") << utc(2000, 1, 1, 0, 0, 0, 0) << 12 << "x"
                                               << "01-01-2000_00:00:00.000 [12]: x";
        QTest::newRow("local time written in UTC")
            << QDateTime(QDate(2026, 3, 1), QTime(0, 30, 0, 999), Qt::OffsetFromUTC, 2 * 3600) << 0 << ""
            << "28-02-2026_22:30:00.999 [0]: ";
    }
    // Checks that the static formatter and the memory output give the same line, so logAt writes
    // through the same form.
    void lineForm() {
        QFETCH(QDateTime, time);
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(TUniversalLog::formatLine(time, message, level), line);

        TUniversalLog log;
        log.setToMemory(true);
        log.logAt(time, message, level);
        QCOMPARE(log.lines(), QStringList{line});
    }

    // log() stamps the line with the current time. The first space-separated field is parsed back
    // with the same pattern and read as UTC, and it must fall between the clock readings taken
    // before and after the call, with one millisecond of slack below.
    void currentTimeIsUtc() {
        TUniversalLog log;
        log.setToMemory(true);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        log.log(QStringLiteral("now"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(log.lines().size(), 1);
        const QString stamp = log.lines().first().section(QLatin1Char(' '), 0, 0);
        QDateTime logged = QDateTime::fromString(stamp, QStringLiteral("dd-MM-yyyy_HH:mm:ss.zzz"));
        logged.setTimeSpec(Qt::UTC);
        QVERIFY2(logged >= before.addMSecs(-1) && logged <= after, qPrintable(stamp));
        QVERIFY(log.lines().first().endsWith(QLatin1String(" [0]: now")));
    }

    // Without splitting, a single file named exactly "viewer", with no extension, sits directly in
    // the folder, and a trailing slash on the folder changes nothing. With splitting, each UTC day
    // gets its own file, name_year-month-day.log, inside a year-month subfolder.
    void fileNaming_data() {
        QTest::addColumn<bool>("splitByDate");
        QTest::addColumn<QString>("folderSuffix");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("single file") << false << "" << QStringList{"viewer"};
        QTest::newRow("single file, folder with slash") << false << "/" << QStringList{"viewer"};
        // The day is the UTC day: 00:30 at +02:00 on 1 March still belongs to 28 February.
        QTest::newRow("split by date")
            << true << "" << QStringList{"2026-02/viewer_2026-02-03.log", "2026-02/viewer_2026-02-28.log"};
    }
    void fileNaming() {
        QFETCH(bool, splitByDate);
        QFETCH(QString, folderSuffix);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The log folder itself does not exist yet: it is created with its parents.
        const QString folder = dir.path() + "/logs/x";

        TUniversalLog log;
        log.setLogFile(folder + folderSuffix, QStringLiteral("viewer"));
        log.setSplitByDate(splitByDate);
        log.logAt(utc(2026, 2, 3, 9, 5, 7, 42), QStringLiteral("MakeConnection: Start"));
        log.logAt(utc(2026, 2, 3, 9, 5, 8, 0), QStringLiteral("second"));
        log.logAt(QDateTime(QDate(2026, 3, 1), QTime(0, 30), Qt::OffsetFromUTC, 2 * 3600),
                  QStringLiteral("late"));

        // The list must match exactly, so any extra file, or a missing split, fails here before
        // the contents are read.
        QCOMPARE(filesUnder(folder), files);
        const QByteArray firstDay = "03-02-2026_09:05:07.042 [0]: MakeConnection: Start\n"
                                    "03-02-2026_09:05:08.000 [0]: second\n";
        const QByteArray lastLine = "28-02-2026_22:30:00.000 [0]: late\n";
        // In split mode the first two lines share the 3 February file, and the line at +02:00 goes
        // to the 28 February file. In single-file mode all three lines follow one another in one
        // file, each ending in a newline.
        if (splitByDate) {
            QCOMPARE(readFile(folder + "/" + files[0]), firstDay);
            QCOMPARE(readFile(folder + "/" + files[1]), lastLine);
        } else {
            QCOMPARE(readFile(folder + "/" + files[0]), firstDay + lastLine);
        }
    }

    void noFileWithoutBothNameAndFolder_data() {
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<bool>("withName");
        QTest::newRow("folder only") << true << false;
        QTest::newRow("name only") << false << true;
    }
    // Each row leaves either the folder or the name empty. The working folder is moved into the
    // temporary folder so that a file created by a relative name alone would show up in
    // filesUnder. The old working folder is restored before the comparisons, because a failing
    // QCOMPARE returns from the test at once.
    void noFileWithoutBothNameAndFolder() {
        QFETCH(bool, withFolder);
        QFETCH(bool, withName);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A relative name alone must not land in the working folder either.
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        TUniversalLog log;
        log.setLogFile(withFolder ? dir.path() + "/logs" : QString(), withName ? "viewer" : QString());
        log.logAt(utc(2026, 2, 3, 9, 5, 7, 42), QStringLiteral("nothing"));
        QDir::setCurrent(oldCwd);
        QCOMPARE(filesUnder(dir.path()), QStringList());
        // Not even the folder is created when the name is missing.
        QVERIFY(!QDir(dir.path() + "/logs").exists());
    }

    // A plain file named "file" takes the place where the log folder would need to be, so
    // "file/sub" cannot be created.
    void unwritableFolderIsSkipped() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        TUniversalLog log;
        log.setToMemory(true);
        log.setLogFile(dir.filePath("file/sub"), QStringLiteral("viewer"));
        log.logAt(utc(2026, 2, 3, 9, 5, 7, 42), QStringLiteral("lost"));
        // The other outputs still get the line, and a later good folder is used at once.
        QCOMPARE(log.lines().size(), 1);
        log.setLogFile(dir.filePath("ok"), QStringLiteral("viewer"));
        log.logAt(utc(2026, 2, 3, 9, 5, 7, 43), QStringLiteral("kept"));
        // The exact content proves that only "kept" reached the file; the earlier "lost" line was
        // not held back and written later.
        QCOMPARE(readFile(dir.filePath("ok/viewer")), QByteArray("03-02-2026_09:05:07.043 [0]: kept\n"));
    }

    // A fresh log has every output off, so a logged line is not kept in memory.
    void outputsOffByDefault() {
        TUniversalLog log;
        log.log(QStringLiteral("dropped"));
        QVERIFY(log.lines().isEmpty());
    }

    void debugOutputGetsMessageOnly() {
        TUniversalLog log;
        log.setToDebug(true);
        // The expected debug text is the message alone, with no time stamp or level. The test
        // fails if that exact message is not emitted.
        QTest::ignoreMessage(QtDebugMsg, "Check ID Connection. started");
        log.logAt(utc(2026, 2, 3, 9, 5, 7, 42), QStringLiteral("Check ID Connection. started"));
    }

    // Four threads each write 100 lines of more than 200 characters to both the memory output and
    // the file at the same time.
    void linesOfThreadsDoNotInterleave() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TUniversalLog log;
        log.setToMemory(true);
        log.setLogFile(dir.path(), QStringLiteral("viewer"));
        const int threadCount = 4, perThread = 100;
        QVector<QThread *> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.append(QThread::create([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.log(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, 'z')));
            }));
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        // Splitting on newline gives one element more than there are lines: the empty text after
        // the last newline.
        const QList<QByteArray> fileLines = readFile(dir.filePath("viewer")).split('\n');
        QCOMPARE(fileLines.size(), threadCount * perThread + 1);
        QVERIFY(fileLines.last().isEmpty());
        // Every line must be whole. A line made from parts of two writes would break the pattern,
        // for example by having no stamp or the wrong count of z characters.
        const QRegularExpression form(QStringLiteral(
            "^\\d\\d-\\d\\d-\\d{4}_\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[0\\]: thread \\d line \\d+ z{200}$"));
        for (int i = 0; i < threadCount * perThread; ++i)
            QVERIFY2(form.match(QString::fromUtf8(fileLines[i])).hasMatch(), fileLines[i].constData());
        // Both outputs saw the lines in the same order.
        QStringList memory = log.lines();
        for (int i = 0; i < memory.size(); ++i)
            QCOMPARE(memory[i].toUtf8(), fileLines[i]);
    }

    // The program-wide log pointer is set without any setup and is the default log. Logging
    // through it with no output enabled must still work.
    void programLogAlwaysExists() {
        QVERIFY(GlobalViewer::Log != nullptr);
        QCOMPARE(GlobalViewer::Log, GlobalViewer::defaultLog());
        GlobalViewer::Log->log(QStringLiteral("MakeConnection: no output is on"));
    }

    // Over 100000 calls the tick count is never negative and never goes backwards.
    void tickCountIsMonotonic() {
        qint64 last = TTickCount::getTickCount();
        QVERIFY(last >= 0);
        for (int i = 0; i < 100000; ++i) {
            const qint64 now = TTickCount::getTickCount();
            QVERIFY(now >= last);
            last = now;
        }
        // The reference timer starts before the first tick reading and is read after the second,
        // so its elapsed time bounds the tick difference from above, with one millisecond of
        // slack. A 60 ms sleep must show at least 60 ticks, so ticks count milliseconds.
        QElapsedTimer reference;
        reference.start();
        const qint64 start = TTickCount::getTickCount();
        QThread::msleep(60);
        const qint64 elapsed = TTickCount::getTickCount() - start;
        QVERIFY2(elapsed >= 60 && elapsed <= reference.elapsed() + 1, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestUniversalLog)
#include "tst_universallog.moc"
