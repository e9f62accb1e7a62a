#pragma once
// What the rows of the address-book trees carry: only the item of column 0 holds data beyond
// its text, the row's uid and a pointer to the record behind it (a TConnection or TGroup that
// the connection manager owns).

#include <QModelIndex>
#include <QStandardItem>
#include <QVariant>

class TConnection;
class TGroup;
class TMyXmlBase;

namespace AbViewRoles {

// The row's uid: the book id, "_" and the object's runtime id ("arrow_up_" + the current
// group's runtime id for the up row).
constexpr int UidRole = Qt::UserRole + 10;
// The row's object as an untyped pointer to its TMyXmlBase; TConnection::toConnection and
// TGroup::toGroup turn it back.
constexpr int ObjectRole = Qt::UserRole + 20;

// The variant a row keeps for the object (null gives an invalid variant).
inline QVariant objectVariant(TMyXmlBase *aObject) {
    return aObject ? QVariant::fromValue(static_cast<void *>(aObject)) : QVariant();
}

} // namespace AbViewRoles

// The column-0 item of a row of the address-book trees. It keeps the object of ObjectRole also
// as typed pointers, so that code reading it for every pair of rows (a sort) need not go
// through the item's variants. The role stays the one source: setting it sets the pointers.
class TAbRowItem : public QStandardItem {
public:
    static constexpr int Type = QStandardItem::UserType + 1;

    TAbRowItem() = default;
    int type() const override { return Type; }
    void setData(const QVariant &value, int role = Qt::UserRole + 1) override;

    // The order of rows in the model itself (the trees show it through a sort proxy, which has
    // an order of its own): a row marked as leaving after any other, all others equal. A stable
    // sort of the children thus gathers the leaving rows at the end and keeps the order of the
    // rest, which is the order the rows came in.
    bool operator<(const QStandardItem &other) const override;
    // Marks the row for a sort that gathers leaving rows (see operator<).
    void setLeaving(bool aLeaving) { fLeaving = aLeaving; }

    TMyXmlBase *object() const { return fObject; }
    TConnection *connection() const { return fConnection; }
    TGroup *group() const { return fGroup; }

    // The row item an index of a standard item model stands for, or null (another model,
    // another column, an item of another type).
    static const TAbRowItem *of(const QModelIndex &aIndex);

private:
    TMyXmlBase *fObject = nullptr;
    TConnection *fConnection = nullptr;
    TGroup *fGroup = nullptr;
    bool fLeaving = false;
};

namespace AbViewRoles {

// The object the index itself carries: null for an invalid index and for every column but 0.
TMyXmlBase *objectOf(const QModelIndex &aIndex);
// The object an item carries (the item is expected to be of column 0).
TMyXmlBase *objectOf(const QStandardItem *aItem);

} // namespace AbViewRoles
