/*
 * Fills and reads the book list shared by the sync dialogs. fill() sorts the given list under its
 * mutex and adds one checkable row for each book the connection manager does not yet hold;
 * checkedIds() reads the ticked rows back by IdRole.
 */
#include "addressbook_ui/dialogs/serverbooktree.h"

#include "connections/manager/connectionmanager.h"
#include "foundation/records/myabentity.h"
#include "foundation/widgets/treecolumns.h"

#include <QMutexLocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace TServerBookTree {

void fill(QTreeWidget &tree, TMyABList &list, Qt::CheckState state) {
    {
        // The sort reorders the caller's list itself, so it holds that list's mutex; the lock ends
        // before the rows are built.
        QMutexLocker locker(list.fMutex);
        // stable_sort keeps captions that differ only in letter case in their earlier order.
        std::stable_sort(list.fAddressBooks.begin(), list.fAddressBooks.end(),
                         [](const TMyABEntity *a, const TMyABEntity *b) {
                             return a->fCaption.compare(b->fCaption, Qt::CaseInsensitive) < 0;
                         });
    }
    tree.clear();
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    for (const TMyABEntity *book : qAsConst(list.fAddressBooks)) {
        // Without a manager every book is shown.
        if (manager && manager->getAddressBookById(book->fId))
            continue;
        auto *item = new QTreeWidgetItem(&tree);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setText(0, book->fCaption);
        item->setData(0, IdRole, book->fId);
        item->setCheckState(0, state);
        item->setText(1, book->fDescription);
        item->setToolTip(1, book->fDescription);
    }
    TTreeColumns::fitToContents(tree, 0);
}

QStringList checkedIds(QTreeWidget &tree) {
    QStringList ids;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        if ((*it)->checkState(0) == Qt::Checked)
            ids.append((*it)->data(0, IdRole).toString());
    }
    return ids;
}

} // namespace TServerBookTree
