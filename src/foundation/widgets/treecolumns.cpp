/*
 * Sizes a tree column to its contents, then raises it to the header's default section size when
 * the contents are narrower.
 */
#include "foundation/widgets/treecolumns.h"

#include <QHeaderView>
#include <QTreeView>

namespace TTreeColumns {

void fitToContents(QTreeView &tree, int column) {
    const int defaultWidth = tree.header()->defaultSectionSize();
    tree.resizeColumnToContents(column);
    if (tree.columnWidth(column) < defaultWidth)
        tree.setColumnWidth(column, defaultWidth);
}

} // namespace TTreeColumns
