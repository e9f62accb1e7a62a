#pragma once
// Atomic replacement of a file the program owns (options, address books).
#include <QByteArray>
#include <QString>

class TSafeFile {
public:
    // Replaces the file at `path` with `data`: missing parent folders are created, the
    // bytes go to a temporary file in the same folder, every write is checked and the
    // temporary file is flushed to disk and renamed over `path` only when all went well.
    // On failure the old file is left as it was, false is returned and `errorText` (when
    // given) says why. A new file is created readable and writable by its owner only;
    // an existing file keeps its permissions.
    static bool write(const QString &path, const QByteArray &data, QString *errorText = nullptr);
};
