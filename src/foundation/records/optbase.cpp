#include "foundation/records/optbase.h"

#include "foundation/util/safefile.h"

#include <QFile>
#include <QFileInfo>

QString TOptBase::fDefaultFileName;

TOptBase::TOptBase(const QString &fileName) : fFileName(fileName.isEmpty() ? fDefaultFileName : fileName) {}

TOptBase::~TOptBase() = default;

bool TOptBase::load() {
    QMutexLocker locker(fMutex);
    QByteArray bytes;
    bool read = false;
    if (!fFileName.isEmpty() && QFileInfo(fFileName).isFile()) {
        QFile file(fFileName);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            read = file.error() == QFileDevice::NoError;
        }
    }
    // Parse-check first: unSerializeChecked() fills the record with defaults when it fails.
    const bool wellFormed = unSerializeChecked(bytes, nullptr);
    if (read && !wellFormed) {
        // Keep what the user had, so the next save does not destroy it unseen.
        TSafeFile::write(fFileName + QStringLiteral(".bad"), bytes);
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
    QByteArray bytes;
    const bool ok = !fFileName.isEmpty() && serialize(bytes) && TSafeFile::write(fFileName, bytes);
    // A failed write leaves the record marked, so the owner's timer tries again.
    fModified = !ok;
    return ok;
}
