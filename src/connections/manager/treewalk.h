#pragma once
// The one walk over a folder tree that the connection manager uses: depth first, pre-order,
// with the tree given as "the children listed under a key".
//
// Trees come from files, drop data and sync servers and may be broken: a folder that is its own
// parent, two folders that are each other's parent, two folders with one id. Every key is
// expanded at most once and every item is visited at most once, so a walk always ends. The walk
// keeps its own stack, so a deep tree cannot overflow the call stack.
#include <QList>
#include <QSet>
#include <QVector>

// What the walk does after visiting an item.
enum class TWalkStep {
    Descend,  // visit the items below it, then go on with its next sibling
    Skip,     // leave out what lies below it; go on with its next sibling
    EndLevel, // leave out what lies below it and its remaining siblings
};

// aTop: the first level. aExpanded: keys whose children are not to be listed (the key of the
// start, so that a loop back to it ends). aChildren(key) -> QList<T *>: the items listed under a
// key. aKeyOf(item) -> the key its own children are listed under. aVisit(item, parent, depth)
// -> TWalkStep, with parent null and depth 0 on the first level.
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
