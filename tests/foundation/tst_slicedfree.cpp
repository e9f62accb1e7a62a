// labels: unit
// Large containers emptied a slice at a time: each call frees no more than it is given, the
// entries all go in the end (the sanitizer build finds any left behind), and a hash is walked
// once, not searched from its start for every entry.
#include "foundation/util/slicedfree.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QtTest>

class TestSlicedFree : public QObject {
    Q_OBJECT

private slots:
    void freesWhatItIsGivenInSlices() {
        constexpr int Entries = 200000;
        constexpr int Slice = 1000;
        QHash<QString, int> hash;
        QSet<QString> set;
        for (int i = 0; i < Entries; ++i) {
            hash.insert(QString::number(i), i);
            set.insert(QString::number(-i));
        }
        QHash<QString, int> small{{QStringLiteral("a"), 1}};
        TSlicedFree trash;
        trash.add(hash);
        trash.add(set);
        trash.add(small);
        QVERIFY(hash.isEmpty() && set.isEmpty() && small.isEmpty());
        QVERIFY(!trash.empty());

        int calls = 0;
        QElapsedTimer clock;
        clock.start();
        while (!trash.freeSome(Slice))
            ++calls;
        // Two containers of Entries, Slice at a time: no call may free more than it was given,
        // and none may be left over.
        QCOMPARE(calls, 2 * Entries / Slice - 1);
        QVERIFY(trash.empty());
        // Searching from the start for each entry would take minutes here.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSlicedFree)
#include "tst_slicedfree.moc"
