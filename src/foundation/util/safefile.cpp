#include "foundation/util/safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool fail(QString *errorText, const QString &text) {
    if (errorText)
        *errorText = text;
    return false;
}

} // namespace

bool TSafeFile::write(const QString &path, const QByteArray &data, QString *errorText) {
    if (path.isEmpty())
        return fail(errorText, QStringLiteral("No file name given."));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(errorText, QStringLiteral("Cannot create the folder \"%1\".").arg(folder));

    const bool existed = info.exists();
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is what we must avoid.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(errorText,
                    QStringLiteral("Cannot open \"%1\" for writing: %2").arg(path, file.errorString()));
    // QSaveFile keeps the permissions of a file it replaces; a new one may hold
    // credentials, so only its owner may read it.
    if (!existed && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fail(errorText, QStringLiteral("Cannot restrict the permissions of \"%1\".").arg(path));
    }
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(errorText, QStringLiteral("Cannot write \"%1\": %2").arg(path, reason));
    }
    // commit() flushes, syncs and renames; on failure the temporary file is removed.
    if (!file.commit())
        return fail(errorText, QStringLiteral("Cannot replace \"%1\": %2").arg(path, file.errorString()));
    return true;
}
