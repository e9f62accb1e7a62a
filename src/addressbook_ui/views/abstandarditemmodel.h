#pragma once

#include "addressbook_ui/views/abdragdrop.h"

#include <QMimeData>
#include <QStandardItemModel>

class TAbFragment;
class TAddressBookUiController;

// The item model of the groups tree. On top of a standard item model: an in-place rename renames
// the folder behind the row; rows drag out as an address-book fragment; fragments dropped on a
// folder or book root are copied or moved there through the connection manager, refusing drops
// that would break the folder tree (TAbDragDrop). GUI thread only.
class TAbStandardItemModel : public QStandardItemModel {
    Q_OBJECT
public:
    // aIsGroupsModel: the model of the groups tree, where drops on the empty area are refused.
    // A tree view as parent is the view whose drags the model watches (a new drag entering it).
    TAbStandardItemModel(TAddressBookUiController &aController, bool aIsGroupsModel, QObject *parent);
    ~TAbStandardItemModel() override;

    // Edit role on column 0 only: a caption that is blank after trimming is refused; otherwise
    // the text is stored as typed, becomes the caption of the row's connection or folder, and
    // itemRenamed follows. Other roles as the base model.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    // See TAbDragDrop.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    bool getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const;
    static void forgetSecrets(TAbFragment &aFragment) { TAbDragDrop::forgetSecrets(aFragment); }
    void forgetDragFacts() const { fDragDrop.forgetDragFacts(); }
    TAbDragDrop &dragDrop() { return fDragDrop; }

signals:
    void itemRenamed(QModelIndex aIndex);

private:
    TAbDragDrop fDragDrop;
};
