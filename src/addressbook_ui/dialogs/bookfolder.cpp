/*
 * Chooses the folder a file dialog opens in, falling back from the given file's folder to the
 * documents folder and then the home folder.
 */
#include "addressbook_ui/dialogs/bookfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString TBookFolder::startFolder(const QString &currentFile) {
    if (!currentFile.isEmpty()) {
        const QFileInfo file(currentFile);
        // Relative paths are skipped, because they would resolve against the working folder.
        if (file.isAbsolute() && file.dir().exists())
            return file.absolutePath();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}
