// labels: unit
#include "childprocess.h"
#include "foundation/records/optbase.h"
#include "foundation/util/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <sys/stat.h>

namespace {

class TestOpts : public TOptBase {
public:
    explicit TestOpts(const QString &file = QString()) : TOptBase(file) {
        XmlRootName = QStringLiteral("options");
        resetDefault();
    }
    void serializeToNode(QDomElement &e) override {
        writeStringNodeValue(e, "name", name);
        writeInt32NodeValue(e, "count", count);
    }
    void unSerializeFromNode(QDomElement &e) override {
        name = readStringNodeValue(e, "name", "default");
        count = readInt32NodeValue(e, "count", 5);
    }
    QString name;
    qint32 count = 0;
};

// Qt's user/group/other permission bits: 0x600 is rw-------, 0x640 is rw-r-----.
int modeOf(const QString &path) {
    return int(QFile::permissions(path) & 0x0777);
}

QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TstOptBase : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name = "config.xml") const { return dir.filePath(name); }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        TOptBase::fDefaultFileName.clear();
    }

    void saveWritesOnlyWhenDueAndClearsMark_data() {
        QTest::addColumn<bool>("delayed");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("modifiedBefore");
        QTest::addColumn<bool>("written");

        for (bool modified : {false, true}) {
            const char *m = modified ? "modified" : "clean";
            QTest::addRow("delayed, ordinary, %s", m) << true << false << modified << false;
            QTest::addRow("delayed, forced, %s", m) << true << true << modified << true;
            QTest::addRow("immediate, ordinary, %s", m) << false << false << modified << true;
            QTest::addRow("immediate, forced, %s", m) << false << true << modified << true;
        }
    }

    void saveWritesOnlyWhenDueAndClearsMark() {
        QFETCH(bool, delayed);
        QFETCH(bool, force);
        QFETCH(bool, modifiedBefore);
        QFETCH(bool, written);

        TestOpts opts(path());
        opts.fDelayedSave = delayed;
        opts.fModified = modifiedBefore;
        opts.count = 42;
        QVERIFY(opts.save(force));
        QCOMPARE(QFile::exists(path()), written);
        QCOMPARE(opts.fModified, !written);
        if (written) {
            TestOpts back(path());
            QVERIFY(back.load());
            QCOMPARE(back.count, 42);
        }
    }

    void delayedSaveThenTimerSave() {
        TestOpts opts(path());
        opts.name = "first";
        QVERIFY(opts.save(false));
        QVERIFY(opts.fModified);
        QVERIFY(!QFile::exists(path()));
        // What the owner's periodic timer does.
        if (opts.fDelayedSave && opts.fModified)
            QVERIFY(opts.save(true));
        QVERIFY(!opts.fModified);
        QCOMPARE(contents(path()), QByteArray("<?xml version='1.0'?>\n<options version=\"70250\">\n"
                                              " <name>first</name>\n <count>5</count>\n</options>\n"));
    }

    void newFileIsOwnerOnlyAndFoldersAreCreated() {
        const QString deep = dir.filePath("a/b/c/config.xml");
        TestOpts opts(deep);
        QVERIFY(opts.save(true));
        QVERIFY(QFile::exists(deep));
        QCOMPARE(modeOf(deep), 0x600);
        // Only the file itself is left in its folder: no temporary file stays behind.
        QCOMPARE(QDir(dir.filePath("a/b/c")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"config.xml"});
    }

    void failedSaveKeepsMarkAndRetries_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("obstacle"); // created as a directory or file to make the save fail
        QTest::addColumn<bool>("obstacleIsFolder");
        // A directory where the file should be.
        QTest::newRow("folder in the way") << "config.xml"
                                           << "config.xml" << true;
        // The file's folder would have to be created under a regular file.
        QTest::newRow("folder is a file") << "sub/config.xml"
                                          << "sub" << false;
    }

    void failedSaveKeepsMarkAndRetries() {
        QFETCH(QString, target);
        QFETCH(QString, obstacle);
        QFETCH(bool, obstacleIsFolder);
        if (obstacleIsFolder) {
            QVERIFY(QDir(dir.path()).mkpath(obstacle));
            putFile(dir.filePath(obstacle + "/inside.txt"), "keep me");
        } else {
            putFile(dir.filePath(obstacle), "keep me");
        }

        TestOpts opts(dir.filePath(target));
        opts.name = "pending";
        QVERIFY(opts.save(false));
        QVERIFY(!opts.save(true));
        QVERIFY(opts.fModified); // the next timer tick tries again
        if (obstacleIsFolder)
            QCOMPARE(contents(dir.filePath(obstacle + "/inside.txt")), QByteArray("keep me"));
        else
            QCOMPARE(contents(dir.filePath(obstacle)), QByteArray("keep me"));

        // An immediate save that fails is marked too.
        opts.fDelayedSave = false;
        opts.fModified = false;
        QVERIFY(!opts.save(false));
        QVERIFY(opts.fModified);

        // Once the obstacle is gone the retry writes the record.
        if (obstacleIsFolder)
            QVERIFY(QDir(dir.filePath(obstacle)).removeRecursively());
        else
            QVERIFY(QFile::remove(dir.filePath(obstacle)));
        QVERIFY(opts.save(true));
        QVERIFY(!opts.fModified);
        TestOpts back(dir.filePath(target));
        back.load();
        QCOMPARE(back.name, QString("pending"));
    }

    // An options file is small: on a full disk its write used to sit in a buffer whose failed
    // flush went unseen, and an empty file replaced the old one.
    void saveWithoutRoomFailsAndKeepsOldFile() {
        TestOpts first(path());
        first.name = "old";
        QVERIFY(first.save(true));
        const QByteArray old = contents(path());

        const QByteArray answer = runWithFileSizeLimit(0, [&] {
            TestOpts opts(path());
            opts.load();
            opts.name = "new";
            const bool saved = opts.save(true);
            return QByteArray(saved ? "saved" : "failed") + (opts.fModified ? ", marked" : ", clean");
        });
        QCOMPARE(answer, QByteArray("failed, marked"));
        QCOMPARE(contents(path()), old);
    }

    void replacesExistingFileAndKeepsItsPermissions() {
        putFile(path(), "old");
        QFile::setPermissions(path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        TestOpts opts(path());
        opts.count = 9;
        QVERIFY(opts.save(true));
        TestOpts back(path());
        back.load();
        QCOMPARE(back.count, 9);
        QVERIFY(QFile::permissions(path()) & QFileDevice::ReadGroup);
    }

    void emptyPathUsesDefaultFileName() {
        TestOpts none;
        QCOMPARE(none.fFileName, QString());
        QVERIFY(!none.save(true));
        QVERIFY(none.fModified);
        QVERIFY(none.load()); // nothing to read: defaults
        QCOMPARE(none.count, 5);

        TOptBase::fDefaultFileName = path("default.xml");
        TestOpts opts;
        QCOMPARE(opts.fFileName, path("default.xml"));
        QVERIFY(opts.save(true));
        QVERIFY(QFile::exists(path("default.xml")));
        TestOpts named(path("named.xml"));
        QCOMPARE(named.fFileName, path("named.xml"));
    }

    void loadReadsFileOrGivesDefaults_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("keptAside");

        QTest::newRow("missing file") << QByteArray() << "default" << 5 << false;
        QTest::newRow("good file") << QByteArray(
                                          "<options version='70250'><name>n</name><count>3</count></options>")
                                   << "n" << 3 << false;
        QTest::newRow("other root still read")
            << QByteArray("<other><count>3</count></other>") << "default" << 3 << false;
        QTest::newRow("not xml") << QByteArray("garbage\x01\x02") << "default" << 5 << true;
        QTest::newRow("truncated") << QByteArray("<options><name>n</name><cou") << "default" << 5 << true;
        QTest::newRow("empty file") << QByteArray("") << "default" << 5 << true;
    }

    void loadReadsFileOrGivesDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(int, count);
        QFETCH(bool, keptAside);
        if (!content.isNull())
            putFile(path(), content);

        TestOpts opts(path());
        opts.name = "before";
        opts.count = -1;
        QVERIFY(opts.load());
        QCOMPARE(opts.name, name);
        QCOMPARE(opts.count, count);
        QCOMPARE(QFile::exists(path("config.xml.bad")), keptAside);
        if (keptAside) {
            QCOMPARE(contents(path("config.xml.bad")), content);
            QCOMPARE(modeOf(path("config.xml.bad")), 0x600);
        }
    }

    // Each damaged file gets a copy of its own: the settings of an earlier one stay where they
    // were kept.
    void laterDamagedFilesGetCopiesOfTheirOwn() {
        putFile(path(), "<first");
        TestOpts(path()).load();
        QCOMPARE(contents(path("config.xml.bad")), QByteArray("<first"));
        // The broken file itself stays until the next save replaces it.
        QCOMPARE(contents(path()), QByteArray("<first"));

        putFile(path(), "<second");
        TestOpts second(path());
        second.load();
        QVERIFY(!second.fLoadFailed);
        QCOMPARE(contents(path("config.xml.bad")), QByteArray("<first"));
        QCOMPARE(contents(path("config.xml.2.bad")), QByteArray("<second"));
        QCOMPARE(modeOf(path("config.xml.2.bad")), 0x600);
        QVERIFY(second.save(true));

        putFile(path(), "<third");
        TestOpts(path()).load();
        QCOMPARE(contents(path("config.xml.2.bad")), QByteArray("<second"));
        QCOMPARE(contents(path("config.xml.3.bad")), QByteArray("<third"));
    }

    // Without its ".bad" copy an unparsable file is all that is left of the user's settings:
    // when the copy cannot be written, the file must survive the saves that follow.
    void failedBadCopyKeepsTheFile_data() {
        QTest::addColumn<bool>("noRoom"); // else every name a copy could take is in use
        QTest::newRow("no room for the copy") << true;
        QTest::newRow("no name left for the copy") << false;
    }

    void failedBadCopyKeepsTheFile() {
        QFETCH(bool, noRoom);
        const QByteArray broken("<options><name>mine</name><cou");
        putFile(path(), broken);
        // Folders in the way are never taken for copies.
        QVERIFY(QDir(dir.path()).mkpath("config.xml.bad"));
        if (!noRoom) {
            for (int n = 2; n <= TSafeFile::MaxKeptCopies; ++n)
                QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config.xml.%1.bad").arg(n)));
        }

        auto loadThenSave = [this](std::function<void()> afterLoad) {
            TestOpts opts(path());
            QVERIFY(opts.load());
            QVERIFY(opts.fLoadFailed);
            QVERIFY(!opts.fLastError.isEmpty());
            QCOMPARE(opts.name, QString("default"));
            afterLoad(); // room again, if there was none
            opts.name = "new";
            QVERIFY(opts.save(false)); // a delayed save only marks
            QVERIFY(!opts.save(true));
            QVERIFY(opts.fModified);
        };
        if (noRoom) {
            const QByteArray answer = runWithFileSizeLimit(0, [&] {
                loadThenSave([] {
                    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
                    setrlimit(RLIMIT_FSIZE, &unlimited);
                });
                return QByteArray(QTest::currentTestFailed() ? "failed" : "passed");
            });
            QCOMPARE(answer, QByteArray("passed"));
        } else {
            loadThenSave([] {});
        }
        QCOMPARE(contents(path()), broken);

        // Once the copy can be made, the file is kept aside and saving works again.
        const QString freed = noRoom ? path("config.xml.2.bad") : path("config.xml.7.bad");
        QDir(freed).removeRecursively();
        TestOpts opts(path());
        opts.load();
        QVERIFY(!opts.fLoadFailed);
        QCOMPARE(contents(freed), broken);
        QVERIFY(opts.save(true));
    }

    // A file the program may write but not read: what it holds is unknown, so it is not
    // written over (root reads every file, so the load runs as an ordinary user).
    void unreadableFileIsNotWrittenOver() {
        const QByteArray mine("<options><name>mine</name><count>1</count></options>");
        putFile(path(), mine);
        QVERIFY(QFile::setPermissions(path(), QFileDevice::WriteOwner | QFileDevice::WriteUser));
        if (geteuid() == 0) {
            QVERIFY(chown(qPrintable(path()), UnprivilegedId, UnprivilegedId) == 0);
            QVERIFY(chmod(qPrintable(dir.path()), 0777) == 0);
        }

        const QByteArray answer = runWithoutPrivileges([&] {
            TestOpts opts(path());
            opts.load();
            QByteArray seen = QByteArray(opts.fLoadFailed ? "failed" : "loaded") + ", " + opts.name.toUtf8();
            opts.name = "new";
            seen += opts.save(true) ? ", saved" : ", not saved";
            return seen;
        });
        QCOMPARE(answer, QByteArray("failed, default, not saved"));
        QVERIFY(!QFile::exists(path("config.xml.bad")));
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(contents(path()), mine);
    }

    void folderAtFileNameLoadsDefaults() {
        QVERIFY(QDir(dir.path()).mkpath("config.xml"));
        TestOpts opts(path());
        QVERIFY(opts.load());
        QCOMPARE(opts.count, 5);
        QVERIFY(!QFile::exists(path("config.xml.bad")));
    }
};

QTEST_GUILESS_MAIN(TstOptBase)
#include "tst_optbase.moc"
