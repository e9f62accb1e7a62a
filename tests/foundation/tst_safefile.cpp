// labels: unit
#include "childprocess.h"
#include "foundation/util/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Qt's user/group/other permission bits: 0x600 is rw-------, 0x640 is rw-r-----.
int modeOf(const QString &path) {
    // Masking with 0x0777 keeps the User, Group and Other flags and drops the Owner ones (0x7000),
    // which Qt reports beside them, so each class reads as one hex digit.
    return int(QFile::permissions(path) & 0x0777);
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same here.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Set through the Owner flags and read back by modeOf through the User ones, which match them when
// the test's own user owns the file.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

class TstSafeFile : public QObject {
    Q_OBJECT

private slots:
    // Two missing folders are created on the way, and a success leaves the caller's error string
    // untouched.
    void writesNewFileOwnerOnlyInNewFolders() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x/y/book.xml");
        QString error = "unchanged";
        // The length is given explicitly because the data holds a zero byte: a write that stopped
        // at it would keep only "abc".
        QVERIFY(TSafeFile::write(path, QByteArray("abc\0def", 7), &error));
        QCOMPARE(error, QString("unchanged"));
        QCOMPARE(contents(path), QByteArray("abc\0def", 7));
        QCOMPARE(modeOf(path), 0x600);
        // Hidden is included so that a leftover temporary file with a dot-name would also be
        // listed.
        QCOMPARE(QDir(dir.filePath("x/y")).entryList(QDir::Files | QDir::Hidden), QStringList{"book.xml"});
    }

    void replacesExistingFileKeepingPermissions() {
        QTemporaryDir dir;
        const QString path = dir.filePath("book.xml");
        // The first content is longer than the second, so a write in place without truncation
        // would leave its tail behind "second".
        QVERIFY(TSafeFile::write(path, "first version, longer"));
        QFile::setPermissions(path, kOwnerOnly | QFileDevice::ReadGroup);
        QVERIFY(TSafeFile::write(path, "second"));
        QCOMPARE(contents(path), QByteArray("second"));
        QCOMPARE(modeOf(path), 0x640);
        // Empty data is still a write: the file stays and ends up with size 0.
        QVERIFY(TSafeFile::write(path, QByteArray()));
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void failsAndLeavesWhatWasThere_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder at the path") << "folder";
        QTest::newRow("parent is a file") << "plain.txt/book.xml";
        QTest::newRow("grandparent is a file") << "plain.txt/sub/book.xml";
        QTest::newRow("empty path") << "";
    }

    void failsAndLeavesWhatWasThere() {
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("folder"));
        QFile plain(dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("old");
        plain.close();

        QString error;
        // An empty target becomes a null QString rather than a name inside the temporary folder.
        QVERIFY(!TSafeFile::write(target.isEmpty() ? QString() : dir.filePath(target), "new", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains("new")); // the data never ends up in the message
        QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
        QCOMPARE(contents(dir.filePath("plain.txt")), QByteArray("old"));
        // The exact listing shows nothing was added: no folder under plain.txt and no temporary
        // file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"folder", "plain.txt"}));
    }

    // No room to write (a full disk; here a file-size limit): the write fails and says why,
    // and the old file stays whole, however small the data. A small write only fills a buffer
    // that is flushed at the end, which is where a failure used to go unseen.
    void failsWithoutRoomAndKeepsOldFile_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        // A limit of 0 lets no byte be written; the other rows let part of the data fit before the
        // write fails.
        QTest::newRow("small, no room at all") << 300 << 0;
        QTest::newRow("small, partly fits") << 12 * 1024 << 4096;
        QTest::newRow("large") << 300 * 1024 << 64 * 1024;
    }

    void failsWithoutRoomAndKeepsOldFile() {
        QFETCH(int, size);
        QFETCH(int, limit);
        QTemporaryDir dir;
        const QString path = dir.filePath("book.xml");
        QVERIFY(TSafeFile::write(path, "what the user had"));

        const QByteArray data(size, 'x');
        // The verdict and the message come back together as one byte string, so both can be
        // checked and the whole answer printed when a check fails.
        const QByteArray answer = runWithFileSizeLimit(rlim_t(limit), [&] {
            QString error;
            const bool ok = TSafeFile::write(path, data, &error);
            return QByteArray(ok ? "written" : "failed: ") + error.toUtf8();
        });
        QVERIFY2(answer.startsWith("failed: "), answer.constData());
        // "File too large" is the system text for EFBIG, the error a write past the file-size
        // limit gets, so it must reach the caller's message.
        QVERIFY2(answer.contains("File too large"), answer.constData());
        QCOMPARE(contents(path), QByteArray("what the user had"));
        // After the failure the folder holds only the old file: no partial temporary file is left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.xml"});
    }

    // Only a regular file is read, and only up to the bound; nothing else may hang the reader
    // (a FIFO with no writer) or fill the memory (a device that never ends).
    void readsOnlyRegularFiles_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("readable");
        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("link to a regular file") << "link" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("FIFO without a writer") << "fifo" << false;
        QTest::newRow("link to a device that never ends") << "zero" << false;
        QTest::newRow("larger than the bound") << "huge" << false;
    }
    void readsOnlyRegularFiles() {
        QFETCH(QString, setup);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath("book.xml");
        const QByteArray content = setup == "empty" ? QByteArray() : QByteArray("<address_book/>");
        if (setup == "file" || setup == "empty") {
            QVERIFY(TSafeFile::write(path, content));
        } else if (setup == "link") {
            QVERIFY(TSafeFile::write(dir.filePath("target"), content));
            QVERIFY(QFile::link(dir.filePath("target"), path));
        } else if (setup == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (setup == "fifo") {
            // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would
            // wait forever.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (setup == "zero") {
            // The link resolves, but to a character device, so it must be refused like any other
            // non-regular file.
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (setup == "huge") {
            // Sparse: no room is taken on the disk.
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte past the bound is enough to be refused.
            QVERIFY(huge.resize(TSafeFile::MaxReadSize + 1));
        }
        // The buffer starts non-empty so that a failed read is seen to leave it alone.
        QByteArray data("unchanged");
        QString error;
        QCOMPARE(TSafeFile::read(path, data, &error), readable);
        if (readable) {
            QCOMPARE(data, content);
            QVERIFY(error.isEmpty());
        } else {
            QCOMPARE(data, QByteArray("unchanged"));
            QVERIFY(!error.isEmpty());
        }
        QFile file;
        // Opening follows the same rules as reading: the file is open exactly when the call
        // succeeds.
        QCOMPARE(TSafeFile::openForReading(path, file, &error), readable);
        QCOMPARE(file.isOpen(), readable);
    }
};

QTEST_GUILESS_MAIN(TstSafeFile)
#include "tst_safefile.moc"
