// labels: unit
// A large sort shared between threads gives what a sort on one thread gives: for sizes around
// the chunk bounds, with many equal keys, and with a comparator that reads through pointers as
// the items tree's does.
#include "foundation/util/parallelsort.h"

#include <QRandomGenerator>
#include <QtTest>
#include <numeric>
#include <random>

class TestParallelSort : public QObject {
    Q_OBJECT

private slots:
    void sortsAsOneThreadDoes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("distinct");
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("below a chunk") << ParallelSort::MinChunk - 1 << 1000;
        QTest::newRow("two chunks") << 2 * ParallelSort::MinChunk << 1000000;
        QTest::newRow("odd size, many equal") << 5 * ParallelSort::MinChunk + 7 << 3;
        QTest::newRow("large") << 200000 << 1000000;
    }
    void sortsAsOneThreadDoes() {
        QFETCH(int, size);
        QFETCH(int, distinct);
        QRandomGenerator rng(quint32(size) * 31u + quint32(distinct));
        QVector<int> keys(size);
        for (int &key : keys)
            key = int(rng.bounded(distinct));
        // Rows ordered by the key they point at, as rows are ranked by their records' keys.
        QVector<int> rows(size);
        std::iota(rows.begin(), rows.end(), 0);
        std::shuffle(rows.begin(), rows.end(), std::mt19937(rng.generate()));
        const QVector<int> before = rows;
        auto less = [&keys](int a, int b) { return keys.at(a) < keys.at(b); };
        ParallelSort::sort(rows, less);
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), less));
        // The same rows, each once.
        QVector<int> seen = rows;
        std::sort(seen.begin(), seen.end());
        QVector<int> all = before;
        std::sort(all.begin(), all.end());
        QCOMPARE(seen, all);
    }

    // A shared vector is detached before the threads write into it: the other copy keeps its
    // order.
    void leavesAnotherCopyAlone() {
        QVector<int> items(3 * ParallelSort::MinChunk);
        for (int i = 0; i < items.size(); ++i)
            items[i] = items.size() - i;
        const QVector<int> copy = items;
        ParallelSort::sort(items, std::less<int>());
        QVERIFY(std::is_sorted(items.begin(), items.end()));
        QCOMPARE(copy.first(), copy.size());
        QCOMPARE(copy.last(), 1);
    }
};

QTEST_GUILESS_MAIN(TestParallelSort)
#include "tst_parallelsort.moc"
