#pragma once

#include <QTreeView>
#include <functional>

// A tree view whose owner may veto in-place editing. Edits that the view's edit triggers do
// not allow are refused first; the rest are put to fEditingHandler, when set, which decides.
// GUI thread only.
class QMyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit QMyTreeView(QWidget *parent = nullptr);

    // Asked before an allowed edit starts, with the index and the trigger; false refuses.
    // Empty after construction; set once by the owner.
    std::function<bool(const QModelIndex &, QAbstractItemView::EditTrigger)> fEditingHandler;

public slots:
    // Starts editing index as the base view does; it arrives at the hook below with the
    // trigger AllEditTriggers, so the handler is asked.
    void edit(const QModelIndex &index);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
};
