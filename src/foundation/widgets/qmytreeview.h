#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <functional>

// A tree view whose owner may veto in-place editing. Edits that the view's edit triggers do
// not allow are refused first; the rest are put to fEditingHandler, when set, which decides.
//
// The selected-clicked trigger works as in file managers: a second, slow click on the text of
// the row that was already current and selected starts the editor once the double-click time
// has passed without another click. A double-click never starts it (it activates the row), nor
// does a click beside the text, with a modifier, or on a row that the first click of a
// double-click has just selected.
//
// A cell whose text the column cuts shows its whole text as a tool tip, unless the model gives
// the cell a tool tip of its own; so does a header section (TElidingHeaderView), whose cut
// text ends in an ellipsis. GUI thread only.
class QMyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit QMyTreeView(QWidget *parent = nullptr);

    // Asked before an allowed edit starts, with the index and the trigger; false refuses.
    // Empty after construction; set once by the owner.
    std::function<bool(const QModelIndex &, QAbstractItemView::EditTrigger)> fEditingHandler;

    // Whether the column shows less than the whole text of the cell.
    bool isTextCut(const QModelIndex &index) const;
    // Whether pos (viewport coordinates) lies on the text of the cell, not on its icon or on
    // the blank part of the cell beside the text.
    bool isOnText(const QModelIndex &index, const QPoint &pos) const;

public slots:
    // Starts editing index as the base view does; it arrives at the hook below with the
    // trigger AllEditTriggers, so the handler is asked.
    void edit(const QModelIndex &index);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool viewportEvent(QEvent *event) override;

private:
    void cancelSlowClick();
    QStyleOptionViewItem cellOption(const QModelIndex &index) const;

    // The current row has been current since then (restarted whenever it changes).
    QElapsedTimer fCurrentSince;
    // The last press was a slow second click on the text of the settled current row.
    bool fPressMayRename = false;
    QPersistentModelIndex fPressIndex;
    // Runs from such a click's release for the double-click time; its end opens the editor.
    QBasicTimer fRenameTimer;
    QPersistentModelIndex fRenameIndex;
};
