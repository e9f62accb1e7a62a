#pragma once

#include <QHeaderView>

// A header whose section texts end in an ellipsis where the section is too narrow for them,
// and show their whole text as a tool tip there, as the cells of QMyTreeView do. A section
// whose model gives it a tool tip of its own shows that one. GUI thread only.
class TElidingHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit TElidingHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Whether the section shows less than its whole text, measured as the header paints it
    // (margins, the sort indicator, an icon).
    bool isTextCut(int logicalIndex) const;

protected:
    bool viewportEvent(QEvent *event) override;
};
