#pragma once

// The benchmarks' message handler: the program's own warnings and debug lines would bury the
// figures, but a benchmark that stops on a fatal error says why (a full disk, a book that did
// not load) instead of ending in a bare abort.

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace BenchQuiet {

inline void handler(QtMsgType aType, const QMessageLogContext &, const QString &aMessage) {
    if (aType == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", aMessage.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

// Drops every message but the fatal ones.
inline void install() {
    qInstallMessageHandler(handler);
}

} // namespace BenchQuiet
