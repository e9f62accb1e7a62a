#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStandardItemModel>

class TAbFragment;
class TAddressBookUiController;

// The drag data of the address-book trees as this program makes it: an "ab_fragment" document
// under TAddressBookUiController::MimeType. A drop can tell its own program's drags from those of
// other programs by this type: within one program the toolkit hands the drop the very object
// the drag made.
class TAbMimeData : public QMimeData {
    Q_OBJECT
public:
    TAbMimeData();
    ~TAbMimeData() override;
};

// The item model of an address-book tree. On top of a standard item model: an in-place rename
// renames the connection or folder behind the row; rows drag out as an address-book fragment;
// fragments dropped on a folder or book root are copied or moved there through the connection
// manager, refusing drops that would break the folder tree. GUI thread only.
class TAbStandardItemModel : public QStandardItemModel {
    Q_OBJECT
public:
    // aIsGroupsModel: the model of the groups tree, where drops on the empty area are refused.
    TAbStandardItemModel(TAddressBookUiController &aController, bool aIsGroupsModel, QObject *parent);
    ~TAbStandardItemModel() override;

    // Edit role on column 0 only: a caption that is blank after trimming is refused; otherwise
    // the text is stored as typed, becomes the caption of the row's connection or folder, and
    // itemRenamed follows. Other roles as the base model.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    // The fragment of the column-0 connections and folders among the indexes; null (no drag)
    // when it would be empty, as for the up row or a book root alone.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    // Copies or moves the dropped fragment into the target through the manager and re-syncs both
    // trees 500 ms later. False when the drop is refused or the manager refused it, so a move
    // the manager refused leaves the dragged rows where they were. A fragment from another
    // program brings no host certificate, saved password or PIN into a book.
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // The book and folder (runtime id) a drop on aTarget lands on. The empty area of the items
    // tree is the current folder; of the groups tree nothing. Only folders and book roots are
    // targets, and only through their column 0.
    bool getDropTargetIds(const QModelIndex &aTarget, QString &aBookId, QString &aGroupId) const;

    // Clears what a fragment from outside must not bring along: host certificates, saved
    // passwords and ID PINs.
    static void forgetSecrets(TAbFragment &aFragment);

signals:
    void itemRenamed(QModelIndex aIndex);

private:
    // Reads the drop data into aFragment (which then owns its items), matched to the live
    // records; false when the drop is refused.
    bool checkDrop(const QMimeData *aData, Qt::DropAction aAction, const QModelIndex &aParent,
                   TAbFragment &aFragment, QString &aGroupId, const char *aCaller) const;

    QPointer<TAddressBookUiController> fController;
    bool fIsGroupsModel;
};
