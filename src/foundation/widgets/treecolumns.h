#pragma once

class QTreeView;

namespace TTreeColumns {

// Widens the column to show its longest text whole, never narrower than the header's default
// section size (which the header gives only to sections made after it was set).
void fitToContents(QTreeView &tree, int column);

} // namespace TTreeColumns
