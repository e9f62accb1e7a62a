#pragma once

#include <QString>

// Where the file dialogs for address-book files open, rather than in whatever folder the
// program happened to be started from.
namespace TBookFolder {

// The folder of currentFile when that folder exists; otherwise the user's documents folder,
// or the home folder when there is no documents folder.
QString startFolder(const QString &currentFile = QString());

} // namespace TBookFolder
