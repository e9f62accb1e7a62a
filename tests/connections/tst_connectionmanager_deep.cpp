// labels: unit
// malloc unwinding: fast
// The store over folders nested in one chain 100,000 deep, as a generated book may have them: the
// read with its repairs and fresh ids, the tree queries, the enumerations and the rebuild of a
// synced book's tree. Each step costs the same per folder however deep the tree, and keeps a
// stack of its own: a step costing the square of the depth takes minutes here, one going down
// by recursion overflows the stack. The bound is far above the linear cost on a busy machine
// under the sanitizer.
#include "connectionmanagerfixture.h"
#include "folderchain.h"

#include <QElapsedTimer>
#include <QtTest>

class TestConnectionManagerDeep : public QObject {
    Q_OBJECT

    static constexpr int Depth = 100000;
    static constexpr int BoundMs = 90000;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void chainIsReadAndWalkedInLinearTime() {
        // The book: each folder below the one before, a connection at the top and one in the
        // deepest folder.
        QByteArray bytes;
        {
            QList<TGroup *> groups = folderChain(Depth);
            auto *top = new TConnection;
            top->fCaption = QStringLiteral("at the top");
            auto *bottom = new TConnection;
            bottom->fCaption = QStringLiteral("at the bottom");
            bottom->fParentGroupId = groups.last()->fInternalId;
            bytes = TConnectionManager::addressBookBytes(QString(), {top, bottom}, groups);
            delete top;
            delete bottom;
            qDeleteAll(groups);
        }

        QElapsedTimer clock;
        clock.start();
        TManagerFixture f;
        QList<TConnection *> connections;
        QList<TGroup *> groups;
        QCOMPARE(TConnectionManager::readAddressBookBytes(f.general, bytes, connections, groups),
                 TConnectionManager::TBookRead::Loaded);
        QCOMPARE(groups.size(), Depth);
        QCOMPARE(connections.size(), 2);
        for (TGroup *g : qAsConst(groups))
            QVERIFY(f.m.addGroup(*g));
        for (TConnection *c : qAsConst(connections))
            QVERIFY(f.m.addConnection(*c));
        TGroup *top = groups.first();
        TGroup *deepest = groups.last();
        TConnection *bottom = connections.at(1);
        QCOMPARE(bottom->fRuntimeParentId, deepest->fRuntimeId);

        QCOMPARE(f.m.getGroupList(f.general, true), groups);
        QCOMPARE(f.m.getConnectionList(top->fRuntimeId, true), QList<TConnection *>{bottom});
        QCOMPARE(f.m.getConnectionList(f.general, true), connections);
        QVERIFY(f.m.isChildGroupOfParent(deepest->fRuntimeId, top->fRuntimeId));
        QVERIFY(f.m.isChildGroupOfParent(deepest->fRuntimeId, f.general));
        QVERIFY(!f.m.isChildGroupOfParent(top->fRuntimeId, deepest->fRuntimeId));
        QVERIFY(f.m.isChildConnectionOfParent(bottom->fRuntimeId, top->fRuntimeId));
        QVERIFY(!f.m.hasGroupReadOnlyObjects(top->fRuntimeId));
        deepest->fReadOnly = true;
        QVERIFY(f.m.hasGroupReadOnlyObjects(top->fRuntimeId));

        int visited = 0;
        int deepestDepth = -1;
        f.m.enumGroups(
            [&](TGroup &, int aDepth) {
                ++visited;
                deepestDepth = qMax(deepestDepth, aDepth);
                return true;
            },
            f.general, f.general, true);
        QCOMPARE(visited, Depth);
        QCOMPARE(deepestDepth, Depth - 1);
        QStringList reached;
        f.m.enumConnections(
            [&](TConnection &c) {
                reached << c.fCaption;
                return true;
            },
            f.general, f.general, true);
        QCOMPARE(reached, (QStringList{"at the top", "at the bottom"}));

        // A synced book's tree is rebuilt from the stored parents the same way.
        for (TGroup *g : qAsConst(groups))
            g->fRuntimeParentId.clear();
        bottom->fRuntimeParentId.clear();
        QList<TGroup *> live = groups;
        QList<TConnection *> liveConnections = connections;
        f.m.correctGroupsHierarchy(QString(), f.general, liveConnections, live);
        QCOMPARE(top->fRuntimeParentId, f.general);
        QCOMPARE(deepest->fRuntimeParentId, groups.at(Depth - 2)->fRuntimeId);
        QCOMPARE(bottom->fRuntimeParentId, deepest->fRuntimeId);
        QCOMPARE(f.m.getGroupList(f.general, true).size(), Depth);

        QVERIFY2(clock.elapsed() < BoundMs, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }

    // A loop of parents around a deep chain (the last folder the parent of the first): the read
    // breaks it by putting one folder at the top, and the chain hangs below it whole.
    void deepLoopIsRepairedInLinearTime() {
        QList<TGroup *> groups;
        for (int i = 0; i < Depth; ++i) {
            auto *g = new TGroup;
            if (!groups.isEmpty())
                g->fParentGroupId = groups.last()->fInternalId;
            groups.append(g);
        }
        groups.first()->fParentGroupId = groups.last()->fInternalId;
        const QByteArray bytes = TConnectionManager::addressBookBytes(QString(), {}, groups);
        qDeleteAll(groups);

        QElapsedTimer clock;
        clock.start();
        TManagerFixture f;
        QList<TConnection *> connections;
        QList<TGroup *> read;
        QCOMPARE(TConnectionManager::readAddressBookBytes(f.general, bytes, connections, read),
                 TConnectionManager::TBookRead::Repaired);
        for (TGroup *g : qAsConst(read))
            QVERIFY(f.m.addGroup(*g));
        int tops = 0;
        for (const TGroup *g : qAsConst(read))
            tops += g->fRuntimeParentId == f.general;
        QCOMPARE(tops, 1);
        QCOMPARE(f.m.getGroupList(f.general, true).size(), Depth);
        QVERIFY2(clock.elapsed() < BoundMs, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }
};

QTEST_MAIN(TestConnectionManagerDeep)
#include "tst_connectionmanager_deep.moc"
