#include "sync/dialogs/syncservernewlistform.h"

#include "connections/manager/connectionmanager.h"
#include "foundation/records/myabentity.h"
#include "ui_syncservernewlistform.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>

TSyncServerNewListForm::TSyncServerNewListForm(QWidget *parent)
    : QDialog(parent), ui(new Ui::TSyncServerNewListForm) {
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Add"));
    fSkipButton = ui->buttonBox->addButton(tr("Skip checked"), QDialogButtonBox::ResetRole);
    connect(fSkipButton, &QPushButton::clicked, this, &TSyncServerNewListForm::skipCheckedHandler);
}

TSyncServerNewListForm::~TSyncServerNewListForm() {
    delete ui;
}

void TSyncServerNewListForm::fillABList(TMyABList &list) {
    {
        QMutexLocker locker(list.fMutex);
        std::stable_sort(list.fAddressBooks.begin(), list.fAddressBooks.end(),
                         [](const TMyABEntity *a, const TMyABEntity *b) {
                             return a->fCaption.compare(b->fCaption, Qt::CaseInsensitive) < 0;
                         });
    }
    ui->treeWidget->clear();
    TConnectionManager *manager = GlobalViewer::ConnectionManager;
    for (const TMyABEntity *book : qAsConst(list.fAddressBooks)) {
        if (manager && manager->getAddressBookById(book->fId))
            continue;
        auto *item = new QTreeWidgetItem(ui->treeWidget);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setText(0, book->fCaption);
        item->setData(0, IdRole, book->fId);
        item->setCheckState(0, Qt::Checked);
        item->setText(1, book->fDescription);
        item->setToolTip(1, book->fDescription);
    }
    // Names longer than the default width are shown whole rather than elided.
    const int defaultWidth = ui->treeWidget->header()->defaultSectionSize();
    ui->treeWidget->resizeColumnToContents(0);
    if (ui->treeWidget->columnWidth(0) < defaultWidth)
        ui->treeWidget->setColumnWidth(0, defaultWidth);
}

void TSyncServerNewListForm::applyIds() {
    for (QTreeWidgetItemIterator it(ui->treeWidget); *it; ++it) {
        if ((*it)->checkState(0) == Qt::Checked)
            fParams.fBookIds.append((*it)->data(0, IdRole).toString());
    }
}

void TSyncServerNewListForm::on_buttonBox_accepted() {
    applyIds();
    accept();
}

void TSyncServerNewListForm::on_buttonBox_rejected() {
    fParams.fBookIds.clear();
    reject();
}

void TSyncServerNewListForm::skipCheckedHandler() {
    applyIds();
    done(Skipped);
}
