#pragma once

// A chain of folders for the tests of deep books: each folder below the one before.

#include "connections/records/group.h"

#include <QList>
#include <QString>

// New folders (the caller owns them) "Level 0" .. "Level <aDepth - 1>", each below the one before,
// the first at the book's top.
inline QList<TGroup *> folderChain(int aDepth) {
    QList<TGroup *> groups;
    groups.reserve(aDepth);
    for (int i = 0; i < aDepth; ++i) {
        auto *g = new TGroup;
        g->fCaption = QStringLiteral("Level %1").arg(i);
        if (!groups.isEmpty())
            g->fParentGroupId = groups.last()->fInternalId;
        groups.append(g);
    }
    return groups;
}
