#pragma once

#include <QStringList>
#include <Qt>

class QTreeWidget;
class TMyABList;

// The two-column list ("Name", "Description") of a sync server's books in which the user ticks
// the books to add: the add-address-book wizard and the new-server-books dialog share it.
namespace TServerBookTree {

// Role of a row's book id in column 0.
constexpr int IdRole = Qt::UserRole + 10;

// Sorts the list in place by caption (letter case ignored) and shows each of its books that
// is not yet a book of the connection manager: not editable, id in IdRole, with the given
// check state. The name column is widened to show the longest name whole.
void fill(QTreeWidget &tree, TMyABList &list, Qt::CheckState state);
// Ids of the checked rows, every level, in tree order.
QStringList checkedIds(QTreeWidget &tree);

} // namespace TServerBookTree
