#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class TAbFragment;
class TConnection;
class TConnectionManager;
class TGroup;

// A copy of live connections and folders (with everything below the folders) into a folder or a
// book root, made a slice at a time, so that copying a folder of tens of thousands of records
// never holds the window for long. It ends in TConnectionManager::copyObjectsEx on private copies
// of the records, as a drop of a fragment read from drag data does, with the same result: the
// same fields (secrets included: this is the program's own drag), the same refusals.
//
// GUI thread. Between steps the job holds runtime ids only, never records: a record deleted
// meanwhile is left out of the copy (and so is what lies below a folder that went), and one
// changed meanwhile is copied as it is when its step reaches it. The copies are private until
// the last step hands them to the store.
class TFragmentCopy {
public:
    TFragmentCopy(TConnectionManager &aManager, const QStringList &aConnectionIds,
                  const QStringList &aFolderIds, const QString &aTargetId);
    ~TFragmentCopy();
    TFragmentCopy(const TFragmentCopy &) = delete;
    TFragmentCopy &operator=(const TFragmentCopy &) = delete;

    // Works until aBudgetMs have passed (a negative budget: to the end); true once done.
    bool step(int aBudgetMs);
    bool done() const { return fDone; }
    // Whether the copy went in (copyObjectsEx's result); false also when nothing was left to copy.
    bool succeeded() const { return fSucceeded; }
    // Records the copy takes (roots and what lies below them), as listed at the first step.
    int size() const { return fTotal; }
    // The runtime id of the folder or book root the copy goes into.
    const QString &targetId() const { return fTargetId; }

    // A private copy of a live record: its stored keys as a fragment read from drag data carries
    // them, and the live record's runtime ids (as TAbFragment::syncIdsWithLists gives a fragment's
    // items), so that the links inside the copied tree hold. The caller owns it.
    static TConnection *copyOf(TConnection &aLive, bool aRoot);
    static TGroup *copyOf(TGroup &aLive, bool aRoot);

private:
    struct TItem {
        QString runtimeId;
        bool folder = false;
        bool root = false;
    };
    void listItems();

    TConnectionManager &fManager;
    QStringList fConnectionIds;
    QStringList fFolderIds;
    QString fTargetId;
    bool fListed = false;
    QVector<TItem> fItems;
    int fNext = 0;
    int fTotal = 0;
    std::unique_ptr<TAbFragment> fFragment;
    bool fDone = false;
    bool fSucceeded = false;
};
