#pragma once
// The walks over a folder tree that the connection manager uses: depth first, pre-order, with
// the tree given as "the children listed under a key".
//
// Trees come from files, drop data and sync servers and may be broken: a folder that is its own
// parent, two folders that are each other's parent, two folders with one id. Every key is
// expanded at most once and every item is visited at most once, so a walk always ends. The walks
// keep their own stacks, so a deep tree cannot overflow the call stack, and they cost the same
// per item however deep the tree is.
#include "foundation/util/slicedfree.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

// What the walk does after visiting an item.
enum class TWalkStep {
    Descend,  // visit the items below it, then go on with its next sibling
    Skip,     // leave out what lies below it; go on with its next sibling
    EndLevel, // leave out what lies below it and its remaining siblings
};

// Items grouped under the key of their parent, each group in list order, made in one pass over
// the items. A key stands for the items that name it as their parent and for the items whose
// own key it is (two folders with one id share their children). Positions are those of the list
// it was made from; the items are only kept, never followed, until a walk hands them out.
template <class T> class TChildIndex {
public:
    // An index of no items; start and addSome make it, a part at a time.
    TChildIndex() = default;
    // aParentKeyOf(item) -> the key of the item's parent; aKeyOf(item) -> the key its own
    // children name.
    template <class ParentKeyOf, class KeyOf>
    TChildIndex(const QList<T *> &aItems, const ParentKeyOf &aParentKeyOf, const KeyOf &aKeyOf) {
        start(aItems);
        addSome(aParentKeyOf, aKeyOf, -1);
    }

    // Begins an index of aItems, which addSome then reads.
    void start(const QList<T *> &aItems) {
        fItems = aItems;
        fKeys.clear();
        fKeys.reserve(aItems.size());
        fFirst.clear();
        fLast.clear();
        fNext = QVector<int>(aItems.size(), -1);
        fOwnKey = QVector<int>(aItems.size(), -1);
        fRead = 0;
    }
    // Reads up to aCount more steps (two per item; negative: all that are left); true once the
    // index is complete. The items are not followed but through the key functions.
    template <class ParentKeyOf, class KeyOf>
    bool addSome(const ParentKeyOf &aParentKeyOf, const KeyOf &aKeyOf, int aCount) {
        const int n = fItems.size();
        const int end = aCount < 0 ? 2 * n : qMin(2 * n, fRead + aCount);
        // First every item joins the children of its parent's key, then each learns the
        // number of its own key (which exists only when some item names it).
        for (; fRead < end && fRead < n; ++fRead) {
            const int key = keyIdOrAdd(aParentKeyOf(fItems.at(fRead)));
            if (fFirst.at(key) < 0)
                fFirst[key] = fRead;
            else
                fNext[fLast.at(key)] = fRead;
            fLast[key] = fRead;
        }
        for (; fRead < end; ++fRead)
            fOwnKey[fRead - n] = fKeys.value(aKeyOf(fItems.at(fRead - n)), -1);
        return isComplete();
    }
    bool isComplete() const { return fRead == 2 * fItems.size(); }
    // Hands what the index holds to aFree and leaves it empty: a large index is freed a slice at
    // a time.
    void freeInto(TSlicedFree &aFree) {
        aFree.add(fKeys);
        *this = TChildIndex();
    }

    int size() const { return fItems.size(); }
    T *item(int aPosition) const { return fItems.at(aPosition); }
    // The key's number, or -1 when no item names it as its parent.
    int keyId(const QString &aKey) const { return fKeys.value(aKey, -1); }
    int keyCount() const { return fFirst.size(); }
    // The position of the first child listed under the key (a number), -1 when none.
    int firstChild(int aKeyId) const { return aKeyId < 0 ? -1 : fFirst.at(aKeyId); }
    // The position of the next item with the same parent key, -1 after the last.
    int nextSibling(int aPosition) const { return fNext.at(aPosition); }
    // The number of the key the item's own children name, -1 when they are none.
    int ownKey(int aPosition) const { return fOwnKey.at(aPosition); }

private:
    int keyIdOrAdd(const QString &aKey) {
        auto it = fKeys.find(aKey);
        if (it != fKeys.end())
            return it.value();
        const int id = fFirst.size();
        fKeys.insert(aKey, id);
        fFirst.append(-1);
        fLast.append(-1);
        return id;
    }

    QList<T *> fItems;
    QHash<QString, int> fKeys;
    QVector<int> fFirst; // by key: the first child's position
    QVector<int> fLast;  // by key: the last child's position, while the index is made
    QVector<int> fNext;  // by position
    QVector<int> fOwnKey;
    int fRead = 0; // steps done: an item's parent key, then (from size() on) its own key
};

// A walk below one key of an index, depth first, pre-order, an item at a time, so that it can
// be spread over several calls (the caller keeps the index, and the items in it, valid
// meanwhile). Each item is handed out once, and each key expanded once: aExpanded (one flag per
// key of the index) may be shared by several walks over one index, so that what one of them
// expanded the next leaves alone.
template <class T> class TTreeWalk {
public:
    TTreeWalk(const TChildIndex<T> &aIndex, const QString &aTopKey, QVector<bool> &aExpanded)
        : fIndex(aIndex), fExpanded(aExpanded), fVisited(aIndex.size(), false) {
        fExpanded.resize(aIndex.keyCount());
        const int top = aIndex.keyId(aTopKey);
        if (top < 0)
            return;
        // A loop back to the start ends there.
        fExpanded[top] = true;
        fStack.append({aIndex.firstChild(top), -1, 0});
    }

    // The next item: its position in the index, the position of the item it lies below (-1 on
    // the first level) and its depth (0 on the first level). False at the end. Unless skipBelow
    // or endLevel is called first, the items below the item come next.
    bool next(int &aPosition, int &aParent, int &aDepth) {
        descend();
        while (!fStack.isEmpty()) {
            Frame &frame = fStack.last();
            const int position = frame.next;
            if (position < 0) {
                fStack.removeLast();
                continue;
            }
            frame.next = fIndex.nextSibling(position);
            if (fVisited.at(position))
                continue;
            fVisited[position] = true;
            aPosition = position;
            aParent = frame.parent;
            aDepth = frame.depth;
            fPending = position;
            return true;
        }
        return false;
    }
    // The items below the last item handed out are left out.
    void skipBelow() { fPending = -1; }
    // So are they and the last item's remaining siblings.
    void endLevel() {
        fPending = -1;
        if (!fStack.isEmpty())
            fStack.removeLast();
    }

private:
    struct Frame {
        int next;   // position of the next child to hand out, -1 when the level is done
        int parent; // position of the item the level lies below, -1 for the first level
        int depth;
    };

    void descend() {
        const int position = fPending;
        fPending = -1;
        if (position < 0)
            return;
        const int key = fIndex.ownKey(position);
        if (key < 0 || fExpanded.at(key))
            return;
        fExpanded[key] = true;
        fStack.append({fIndex.firstChild(key), position, fStack.last().depth + 1});
    }

    const TChildIndex<T> &fIndex;
    QVector<bool> &fExpanded;
    QVector<bool> fVisited;
    QVector<Frame> fStack;
    int fPending = -1; // the last item handed out, whose children come next
};

// Walks the items below aTopKey in one go. aVisit(item, parent, depth) -> TWalkStep, with parent
// null and depth 0 on the first level.
template <class T, class Visit>
void walkTree(const TChildIndex<T> &aIndex, const QString &aTopKey, const Visit &aVisit) {
    QVector<bool> expanded;
    TTreeWalk<T> walk(aIndex, aTopKey, expanded);
    int position = -1;
    int parent = -1;
    int depth = 0;
    while (walk.next(position, parent, depth)) {
        switch (aVisit(aIndex.item(position), parent < 0 ? nullptr : aIndex.item(parent), depth)) {
        case TWalkStep::Descend:
            break;
        case TWalkStep::Skip:
            walk.skipBelow();
            break;
        case TWalkStep::EndLevel:
            walk.endLevel();
            break;
        }
    }
}

// The same over a tree given as lists: aTop is the first level. aExpanded: keys whose children
// are not to be listed (the key of the start, so that a loop back to it ends). aChildren(key)
// -> QList<T *>: the items listed under a key. aKeyOf(item) -> the key its own children are
// listed under. aVisit as above.
template <class T, class Key, class Children, class KeyOf, class Visit>
void walkTree(const QList<T *> &aTop, QSet<Key> aExpanded, const Children &aChildren, const KeyOf &aKeyOf,
              const Visit &aVisit) {
    struct Frame {
        QList<T *> items;
        int next;
        T *parent;
        int depth;
    };
    QSet<T *> visited;
    QVector<Frame> stack{{aTop, 0, nullptr, 0}};
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next >= frame.items.size()) {
            stack.removeLast();
            continue;
        }
        T *item = frame.items.at(frame.next++);
        if (visited.contains(item))
            continue;
        visited.insert(item);
        const int depth = frame.depth;
        const TWalkStep step = aVisit(item, frame.parent, depth);
        if (step == TWalkStep::EndLevel) {
            stack.removeLast();
            continue;
        }
        if (step == TWalkStep::Skip)
            continue;
        const Key key = aKeyOf(item);
        if (aExpanded.contains(key))
            continue;
        aExpanded.insert(key);
        stack.append({aChildren(key), 0, item, depth + 1});
    }
}
