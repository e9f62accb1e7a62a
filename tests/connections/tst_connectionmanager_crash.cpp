// labels: unit
#include <QtTest>

#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>

// A process that dies at any moment while it saves a book leaves the old or the new file on
// disk, whole. The test binary started with "--save-loop <folder>" is that process: it saves
// two different books to <folder>/book.xml in turn, for ever, until it is killed.

namespace {

const char *const SaveLoopArg = "--save-loop";

// Two books with fixed stored ids, so every run writes exactly the same bytes.
void makeBook(int folders, int perFolder, QList<TConnection *> &connections, QList<TGroup *> &groups) {
    for (int f = 0; f < folders; ++f) {
        auto *g = new TGroup;
        g->fInternalId = QStringLiteral("{folder-%1}").arg(f);
        g->fAbId = QStringLiteral("book");
        g->fCaption = QStringLiteral("Folder %1").arg(f);
        groups.append(g);
        for (int i = 0; i < perFolder; ++i) {
            auto *c = new TConnection;
            c->fInternalId = QStringLiteral("{conn-%1-%2}").arg(f).arg(i);
            c->fParentGroupId = g->fInternalId;
            c->fAbId = g->fAbId;
            c->fCaption = QStringLiteral("Host %1.%2").arg(f).arg(i);
            c->fPeerHost = QStringLiteral("10.0.%1.%2").arg(f).arg(i);
            connections.append(c);
        }
    }
}

int saveLoop(const QString &folder) {
    QList<TConnection *> smallConnections, bigConnections;
    QList<TGroup *> smallGroups, bigGroups;
    makeBook(1, 1, smallConnections, smallGroups);
    makeBook(10, 30, bigConnections, bigGroups);
    const QString target = folder + QStringLiteral("/book.xml");
    // The first run writes the expected contents; later runs write the very same bytes.
    const QString smallRef = folder + QStringLiteral("/small.ref"),
                  bigRef = folder + QStringLiteral("/big.ref");
    if (!QFileInfo::exists(bigRef) &&
        (!TConnectionManager::saveAddressBooksToFile("book", smallRef, smallConnections, smallGroups) ||
         !TConnectionManager::saveAddressBooksToFile("book", bigRef, bigConnections, bigGroups)))
        return 2;
    QFile ready(folder + QStringLiteral("/ready"));
    if (!ready.open(QIODevice::WriteOnly))
        return 3;
    ready.close();
    for (;;) {
        TConnectionManager::saveAddressBooksToFile("book", target, smallConnections, smallGroups);
        TConnectionManager::saveAddressBooksToFile("book", target, bigConnections, bigGroups);
    }
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestConnectionManagerCrash : public QObject {
    Q_OBJECT
private slots:
    // A fixed number of rounds, each waiting (with a deadline far above what a loaded machine
    // needs) until the saver has written the file once, so every kill is checked.
    void killedSaverLeavesOldOrNewFile() {
        constexpr int Rounds = 8;
        constexpr int DeadlineMs = 60000;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("book.xml");
        auto waitFor = [](const QString &path) {
            QDeadlineTimer deadline(DeadlineMs);
            while (!QFileInfo::exists(path) && !deadline.hasExpired())
                QTest::qSleep(5);
            return QFileInfo::exists(path);
        };
        for (int round = 1; round <= Rounds; ++round) {
            QFile::remove(dir.filePath("ready"));
            QProcess saver;
            // Attribute order follows the hash seed; a fixed seed makes every run write the same bytes.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_HASH_SEED", "0");
            saver.setProcessEnvironment(env);
            saver.start(QCoreApplication::applicationFilePath(), {SaveLoopArg, dir.path()});
            QVERIFY(saver.waitForStarted(DeadlineMs));
            QVERIFY2(waitFor(dir.filePath("ready")), "the saver did not start");
            QVERIFY2(waitFor(target), "the saver wrote nothing");
            QTest::qSleep(1 + int(QRandomGenerator::global()->bounded(150))); // qSleep refuses 0
            saver.kill();                                                     // SIGKILL
            QVERIFY(saver.waitForFinished(DeadlineMs));

            const QByteArray onDisk = readAll(target);
            QVERIFY2(onDisk == readAll(dir.filePath("small.ref")) ||
                         onDisk == readAll(dir.filePath("big.ref")),
                     qPrintable(QString("torn file after kill %1 (%2 bytes)").arg(round).arg(onDisk.size())));
        }
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], SaveLoopArg) == 0)
        return saveLoop(QString::fromLocal8Bit(argv[2]));
    QStandardPaths::setTestModeEnabled(true);
    TestConnectionManagerCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionmanager_crash.moc"
