#pragma once

// The two address-book trees over a connection manager with two local books, with the
// controller between them. Mode actions are recorded instead of logging in or opening
// windows; error boxes are read back from the top-level widgets.

#include "../connections/connectionmanagerfixture.h"
#include "addressbook_ui/views/abitemsmodel.h"
#include "addressbook_ui/views/abstandarditemmodel.h"
#include "addressbook_ui/views/addressbookuicontroller.h"
#include "addressbook_ui/views/myitemstreesortfilterproxymodel.h"
#include "addressbook_ui/views/viewroles.h"
#include "foundation/widgets/qmytreeview.h"
#include "remote/channel/transportcontextmanager.h"

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QStandardItem>
#include <QtTest>

struct TViewsFixture : TManagerFixture {
    TTransportContextManager contexts;
    QListView list;
    QMyTreeView items;
    QMyTreeView groups;
    TAddressBookUiController *c = nullptr;
    QStringList actions; // "login:<caption>:<mode>", "logoff:<caption>", "screen:<id>:full|view"

    TViewsFixture() {
        c = new TAddressBookUiController(m, contexts, nullptr, list, items, groups);
        c->fLoginStarter = [this](TConnection &aConnection, int aMode) {
            actions << QStringLiteral("login:%1:%2").arg(aConnection.fCaption).arg(aMode);
        };
        c->fLogoff = [this](TConnection &aConnection) { actions << QStringLiteral("logoff:") + aConnection.fCaption; };
        c->fScreenOpener = [this](bool aFull, const QString &aId) {
            TConnection *connection = m.getConnectionById(aId);
            actions << QStringLiteral("screen:%1:%2")
                           .arg(connection ? connection->fCaption : aId, aFull ? "full" : "view");
        };
        c->initItemsTreeHeader();
    }
    ~TViewsFixture() {
        delete c;
        closeBoxes();
    }

    // Both trees from the manager, the items tree showing the group.
    void show(TGroup *group) {
        c->syncGroupsTree();
        QVERIFY(c->gotoGroup(group->fRuntimeId));
    }
    TGroup *generalRoot() { return m.getRootByAddressBookId(general); }

    // The column-0 item of the model whose row carries the object, anywhere in the tree.
    static QStandardItem *itemOf(QStandardItemModel &model, const void *object) {
        const QList<QStandardItem *> all =
            model.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0);
        for (QStandardItem *item : all) {
            if (AbViewRoles::objectOf(item) == object)
                return item;
        }
        return nullptr;
    }
    // The column-0 index of the items model whose row carries the object.
    QModelIndex itemsIndexOf(const void *object) { return c->fItemsModel->indexOf(object); }
    // The cell of that row in a column of the items model.
    QModelIndex itemsCell(const void *object, int column) { return c->fItemsModel->indexOf(object, column); }
    QModelIndex groupsIndexOf(const void *object) {
        QStandardItem *item = itemOf(*c->fGroupsModel, object);
        return item ? item->index() : QModelIndex();
    }
    // Column-0 uids of the model's rows below the parent, in model order.
    static QStringList uidsBelow(QStandardItem *parent) {
        QStringList uids;
        for (int row = 0; row < parent->rowCount(); ++row)
            uids << parent->child(row, 0)->data(AbViewRoles::UidRole).toString();
        return uids;
    }
    // Uids of the items model's rows, in model order.
    static QStringList uidsOf(const TAbItemsModel &model) {
        QStringList uids;
        for (int row = 0; row < model.rowCount(); ++row)
            uids << model.index(row, 0).data(AbViewRoles::UidRole).toString();
        return uids;
    }
    // Captions of the items tree as shown (column 0 of the proxy), the up row as "^".
    QStringList shownItems() {
        QStringList shown;
        for (int row = 0; row < c->fItemsProxy->rowCount(); ++row) {
            const QModelIndex index = c->fItemsProxy->index(row, 0);
            TGroup *group = TGroup::toGroup(AbViewRoles::objectOf(index));
            shown << (group && group->fKind == TGroup::KindUp ? QStringLiteral("^") : index.data().toString());
        }
        return shown;
    }
    void select(const QList<TMyXmlBase *> &objects) { c->selectItemsObjects(objects); }

    // Texts of the error boxes now open; they are closed.
    static QStringList takeBoxes() {
        QStringList texts;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget)) {
                if (box->isVisible()) {
                    texts << box->text();
                    box->close();
                }
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return texts;
    }
    static void closeBoxes() { takeBoxes(); }
};
