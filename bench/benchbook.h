#pragma once
// The book the address-book benchmarks work on: by default 10,000 connections in 1,000 folders,
// ten top folders with the rest below them, every field a real book would fill. Other sizes keep
// the shape: ten connections per folder. makeFlat puts the same connections all in one folder.
#include "connections/records/connection.h"
#include "connections/records/group.h"

#include <QList>
#include <QString>

namespace BenchBook {

constexpr int Folders = 1000;
constexpr int PerFolder = 10;

// New records of the book (the caller owns them): the folders in order, and each folder's
// connections in order after one another, so connection k lies in folder k / PerFolder.
inline void make(const QString &book, QList<TConnection *> &connections, QList<TGroup *> &groups,
                 int total = Folders * PerFolder) {
    const int folders = qMax(1, total / PerFolder);
    for (int f = 0; f < folders; ++f) {
        auto *g = new TGroup;
        g->fAbId = book;
        g->fCaption = QStringLiteral("Site %1").arg(f);
        if (f >= 10)
            g->fParentGroupId = groups.at(f % 10)->fInternalId;
        groups.append(g);
        for (int i = 0; i < PerFolder; ++i) {
            auto *c = new TConnection;
            c->fAbId = book;
            c->fParentGroupId = g->fInternalId;
            c->fCaption = QStringLiteral("Workstation %1-%2").arg(f).arg(i);
            c->fPeerHost = QStringLiteral("ws%1-%2.branch.example").arg(f).arg(i);
            c->fPeerId = QStringLiteral("%1").arg(100000000 + f * PerFolder + i);
            c->fUseOrvendelId = (i % 2) == 0;
            c->fComment = QStringLiteral("Rack %1, seat %2").arg(f % 40).arg(i);
            connections.append(c);
        }
    }
}

// The same records all in one folder: the book's top, which the program shows at start.
inline void makeFlat(const QString &book, QList<TConnection *> &connections, int total) {
    QList<TGroup *> groups;
    make(book, connections, groups, total);
    for (TConnection *c : connections)
        c->fParentGroupId.clear();
    qDeleteAll(groups);
}

} // namespace BenchBook
