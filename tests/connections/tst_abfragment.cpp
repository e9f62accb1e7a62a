// labels: unit
#include <QtTest>

#include <QDomDocument>

#include "connections/records/abfragment.h"
#include "connections/records/connection.h"
#include "connections/records/group.h"

namespace {

// Connection record that adds one to a caller-owned counter when destroyed. This lets a test tell
// whether a fragment deleted it. The counter must outlive the record.
struct CountedConnection : TConnection {
    explicit CountedConnection(int *deaths) : fDeaths(deaths) {}
    ~CountedConnection() override { ++*fDeaths; }
    int *fDeaths;
};

// The same destruction counting for a folder record.
struct CountedGroup : TGroup {
    explicit CountedGroup(int *deaths) : fDeaths(deaths) {}
    ~CountedGroup() override { ++*fDeaths; }
    int *fDeaths;
};

// Builds a caller-owned connection whose caption and host are derived from the stored id. For
// example, "c1" gives caption "Caption c1" and host "c1.example". The runtime parent is
// "runtime-of-" plus the stored parent, so stored and runtime parents never compare equal by
// accident.
TConnection *connection(const QString &storedId, const QString &abId, const QString &parent, bool root) {
    auto *c = new TConnection();
    c->fInternalId = storedId;
    c->fAbId = abId;
    c->fParentGroupId = parent;
    c->fRuntimeParentId = "runtime-of-" + parent;
    c->fFragmentRoot = root;
    c->fCaption = "Caption " + storedId;
    c->fPeerHost = storedId + ".example";
    return c;
}

// Folder counterpart of connection() without a host. The caller deletes it unless it is handed to
// a fragment that owns its items.
TGroup *folder(const QString &storedId, const QString &abId, const QString &parent, bool root) {
    auto *g = new TGroup();
    g->fInternalId = storedId;
    g->fAbId = abId;
    g->fParentGroupId = parent;
    g->fRuntimeParentId = "runtime-of-" + parent;
    g->fFragmentRoot = root;
    g->fCaption = "Folder " + storedId;
    return g;
}

// A dragged selection: folder f1 (root) holding f2 and connection c2; connection c1 (root)
// elsewhere in the book.
void fillSample(TAbFragment &f) {
    f.fConnections << connection("c1", "book", "", true) << connection("c2", "book", "f2", false);
    f.fGroups << folder("f1", "book", "", true) << folder("f2", "book", "f1", false);
}

} // namespace

class TestAbFragment : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsStoredIdsAndRootMarks();
    void writesConnectionsThenGroups();
    void readingIgnoresForeignChildren();
    void syncIdsMatchesStoredIdAndBook();
    void rootListsAndUniqueIds();
    void ownershipDecidesDeletion();
};

// Serialises a non-owning fragment and reads the bytes into an owning one. Stored ids, parents,
// book, caption, host and root marks must survive. Connections are expected to get fresh runtime
// ids, while folders take their stored id as runtime id.
void TestAbFragment::roundTripKeepsStoredIdsAndRootMarks() {
    TAbFragment source;
    fillSample(source);
    // Only the second connection stores its password, so only its password is checked after the
    // read.
    source.fConnections[1]->fSavePass = true;
    source.fConnections[1]->setPassword("kept");
    QByteArray bytes;
    QVERIFY(source.serialize(bytes));

    TAbFragment dropped;
    // The read creates new items, so the reading fragment must own them; otherwise nothing frees
    // them.
    dropped.fOwnsItems = true;
    dropped.unSerialize(bytes);
    QCOMPARE(dropped.fConnections.size(), 2);
    QCOMPARE(dropped.fGroups.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const TConnection *s = source.fConnections[i];
        const TConnection *d = dropped.fConnections[i];
        QCOMPARE(d->fInternalId, s->fInternalId);
        QCOMPARE(d->fParentGroupId, s->fParentGroupId);
        QCOMPARE(d->fAbId, s->fAbId);
        QCOMPARE(d->fCaption, s->fCaption);
        QCOMPARE(d->fPeerHost, s->fPeerHost);
        QCOMPARE(d->fFragmentRoot, s->fFragmentRoot);
        QVERIFY(d->fRuntimeId != s->fRuntimeId); // connections get new runtime ids
        const TGroup *sg = source.fGroups[i];
        const TGroup *dg = dropped.fGroups[i];
        QCOMPARE(dg->fInternalId, sg->fInternalId);
        QCOMPARE(dg->fRuntimeId, sg->fInternalId); // folders take their stored ids
        QCOMPARE(dg->fParentGroupId, sg->fParentGroupId);
        QCOMPARE(dg->fAbId, sg->fAbId);
        QCOMPARE(dg->fCaption, sg->fCaption);
        QCOMPARE(dg->fFragmentRoot, sg->fFragmentRoot);
    }
    QCOMPARE(dropped.fConnections[1]->password(), QStringLiteral("kept"));

    // Reading again replaces the items (the owned ones are freed, which LSan checks).
    dropped.unSerialize(bytes);
    QCOMPARE(dropped.fConnections.size(), 2);
    QCOMPARE(dropped.fGroups.size(), 2);

    // The source fragment was never made owning, so its items are freed by hand here.
    qDeleteAll(source.fConnections);
    qDeleteAll(source.fGroups);
}

// Checks the XML layout: root ab_fragment, connections before groups, and two entries in each list
// for the sample.
void TestAbFragment::writesConnectionsThenGroups() {
    TAbFragment f;
    fillSample(f);
    QByteArray bytes;
    QVERIFY(f.serialize(bytes));
    QDomDocument doc;
    QVERIFY(doc.setContent(bytes));
    const QDomElement root = doc.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("ab_fragment"));
    QCOMPARE(root.firstChildElement().tagName(), QStringLiteral("connections"));
    QCOMPARE(root.firstChildElement().nextSiblingElement().tagName(), QStringLiteral("groups"));
    QCOMPARE(root.firstChildElement("connections").elementsByTagName("connection").size(), 2);
    QCOMPARE(root.firstChildElement("groups").elementsByTagName("group").size(), 2);
    qDeleteAll(f.fConnections);
    qDeleteAll(f.fGroups);
}

// Only a group directly under groups is taken. A connection inside groups, an unknown element, and
// a connection under an unknown top-level element are all dropped.
void TestAbFragment::readingIgnoresForeignChildren() {
    TAbFragment f;
    f.fOwnsItems = true;
    f.unSerialize("<ab_fragment><groups><connection id='x'/><group id='g'/><other/></groups>"
                  "<junk><connection id='y'/></junk></ab_fragment>");
    QVERIFY(f.fConnections.isEmpty());
    QCOMPARE(f.fGroups.size(), 1);
    QCOMPARE(f.fGroups[0]->fInternalId, QStringLiteral("g"));

    // Text that is not XML leaves both lists empty, so a failed read also clears the items of the
    // earlier read.
    f.unSerialize("not xml at all");
    QVERIFY(f.fConnections.isEmpty());
    QVERIFY(f.fGroups.isEmpty());
}

// A fragment item is expected to take the runtime id and runtime parent of a live item with the
// same stored id and the same book. Items with no such match keep their own runtime ids.
void TestAbFragment::syncIdsMatchesStoredIdAndBook() {
    TAbFragment f;
    f.fOwnsItems = true;
    fillSample(f);
    f.fConnections << connection("c3", "book", "", true);
    // c3 only has a live twin in book "other", so its runtime id must stay as built here.
    const QString unmatchedRuntime = f.fConnections[2]->fRuntimeId;

    // Live objects: c1 twice in the same book (the later wins), c3 only in another book.
    QList<TConnection *> liveConnections = {connection("c1", "book", "", false),
                                            connection("c1", "book", "f9", false),
                                            connection("c3", "other", "", false)};
    QList<TGroup *> liveGroups = {folder("f2", "book", "f1", false)};
    liveConnections[1]->fRuntimeParentId = "live-parent";
    liveGroups[0]->fRuntimeId = "live-f2";
    liveGroups[0]->fRuntimeParentId = "live-f1";

    // c1 matches live items 0 and 1; item 1 is expected to win, and it carries the runtime parent
    // "live-parent". f2 matches liveGroups[0]. f1 has no live counterpart.
    QVERIFY(f.syncIdsWithLists(liveConnections, liveGroups));
    QCOMPARE(f.fConnections[0]->fRuntimeId, liveConnections[1]->fRuntimeId);
    QCOMPARE(f.fConnections[0]->fRuntimeParentId, QStringLiteral("live-parent"));
    QCOMPARE(f.fConnections[2]->fRuntimeId, unmatchedRuntime);
    QCOMPARE(f.fGroups[1]->fRuntimeId, QStringLiteral("live-f2"));
    QCOMPARE(f.fGroups[1]->fRuntimeParentId, QStringLiteral("live-f1"));
    // f1 (index 0) must not pick up f2's live id.
    QVERIFY(f.fGroups[0]->fRuntimeId != QStringLiteral("live-f2"));

    qDeleteAll(liveConnections);
    qDeleteAll(liveGroups);
}

// The root lists keep root-marked items in list order, duplicates included, so f1 appears twice.
// The id lists are expected to hold f1 once. c4 counts as a root even though it belongs to another
// book.
void TestAbFragment::rootListsAndUniqueIds() {
    TAbFragment f;
    fillSample(f);
    TGroup *f1 = f.fGroups[0];
    // fGroups now holds the same pointer at indices 0 and 2.
    f.fGroups << f1; // the same folder twice as a root
    f.fConnections << connection("c4", "other", "", true);

    QCOMPARE(f.getRootConnections(), QList<TConnection *>({f.fConnections[0], f.fConnections[2]}));
    QCOMPARE(f.getRootGroups(), QList<TGroup *>({f1, f1}));
    QCOMPARE(f.getRootConnectionXmlIds(), QStringList({"c1", "c4"}));
    QCOMPARE(f.getRootGroupsXmlIds(), QStringList({"f1"}));
    QVERIFY(f.isConsistent());

    // Items listed twice are deleted once when the fragment owns them.
    f.fOwnsItems = true;
}

// A non-owning fragment leaves its items alive when destroyed. An owning one deletes each item in
// clearLists and empties both lists. Its destructor then finds nothing left, so the count stays at
// 1 and nothing is freed twice.
void TestAbFragment::ownershipDecidesDeletion() {
    int connectionDeaths = 0, groupDeaths = 0;
    auto *c = new CountedConnection(&connectionDeaths);
    auto *g = new CountedGroup(&groupDeaths);
    {
        TAbFragment notOwning;
        notOwning.fConnections << c;
        notOwning.fGroups << g;
    }
    QCOMPARE(connectionDeaths, 0);
    QCOMPARE(groupDeaths, 0);
    {
        TAbFragment owning;
        owning.fOwnsItems = true;
        owning.fConnections << c;
        owning.fGroups << g;
        owning.clearLists();
        QCOMPARE(connectionDeaths, 1);
        QCOMPARE(groupDeaths, 1);
        QVERIFY(owning.fConnections.isEmpty() && owning.fGroups.isEmpty());
    }
    QCOMPARE(connectionDeaths, 1);
}

QTEST_GUILESS_MAIN(TestAbFragment)
#include "tst_abfragment.moc"
