#include "foundation/records/optbase.h"

#include "foundation/util/safefile.h"

#include <QFile>
#include <QFileInfo>

QString TOptBase::fDefaultFileName;

TOptBase::TOptBase(const QString &fileName) : fFileName(fileName.isEmpty() ? fDefaultFileName : fileName) {}

TOptBase::~TOptBase() = default;

bool TOptBase::load() {
    QMutexLocker locker(fMutex);
    fLoadFailed = false;
    fLastError.clear();
    QByteArray bytes;
    // A folder or nothing at the path: there is nothing to lose, the defaults are used.
    const bool exists = !fFileName.isEmpty() && QFileInfo(fFileName).isFile();
    QString error;
    if (exists && !TSafeFile::read(fFileName, bytes, &error)) {
        // What the file holds is unknown: keep it from being written over.
        fLoadFailed = true;
        fLastError = QStringLiteral("Cannot read \"%1\": %2").arg(fFileName, error);
        bytes.clear();
    }
    // Parse-check first: unSerializeChecked() fills the record with defaults when it fails.
    const bool wellFormed = unSerializeChecked(bytes, nullptr);
    if (exists && !fLoadFailed && !wellFormed) {
        // Keep what the user had, so the next save does not destroy it unseen; a copy kept
        // from an earlier damaged file stays as it is. Without a copy the file itself must stay.
        if (TSafeFile::keepAside(fFileName, bytes, &error).isEmpty()) {
            fLoadFailed = true;
            fLastError = error;
        }
    }
    return true;
}

bool TOptBase::save(bool force) {
    QMutexLocker locker(fMutex);
    if (fDelayedSave && !force) {
        fModified = true;
        return true;
    }
    return internalSave();
}

bool TOptBase::internalSave() {
    if (fLoadFailed) {
        // Writing the defaults would replace a file that may still hold the user's settings.
        fModified = true;
        return false;
    }
    // Streamed from the serialisers (serialize()'s bytes without building the tree): options
    // with thousands of books are written often.
    const QByteArray bytes = writeDocument(XmlRootName, [this](QDomElement &root) {
        QMutexLocker locker(fMutex);
        serializeToNode(root);
    });
    QString error = QStringLiteral("No file name given.");
    const bool ok = !fFileName.isEmpty() && !bytes.isNull() && TSafeFile::write(fFileName, bytes, &error);
    // A failed write leaves the record marked, so the owner's timer tries again.
    fModified = !ok;
    if (ok)
        fLastError.clear();
    else
        fLastError = error;
    return ok;
}
