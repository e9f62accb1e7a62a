#pragma once

#include "foundation/widgets/modalmainwindow.h"
#include "sync/client/syncserverconnectcontext.h"

class QTreeWidgetItem;
class TSyncServerConnect;

namespace Ui {
class TSyncServerListForm;
}

// The server manager: the list of sync servers with Add, Edit and Remove, on a working copy
// of a context's servers. OK sets fResult to 1; Cancel, Escape and the window's close control
// leave it 0. Nothing reaches the given context: after showModal() the caller merges fContext
// into it (assignServers) when fResult is 1.
class TSyncServerListForm : public TModalMainWindow {
    Q_OBJECT
public:
    // Role of a row's server id in column 0.
    static constexpr int IdRole = Qt::UserRole + 10;

    TSyncServerListForm(TSyncServerConnectContext &context, QWidget *parent = nullptr);
    ~TSyncServerListForm() override;

    // Rows from fContext; the current server stays current.
    void syncList();
    // Edit and Remove are enabled while a row is selected.
    void updateUi();
    // The current row's server in fContext, or null.
    TSyncServerConnect *getCurrentServer();

    TSyncServerConnectContext fContext; // the working copy; its dispatcher never runs
    qint32 fResult = 0;

protected:
    void closeRequested() override;

private slots:
    void on_actAddServer_triggered();
    void on_actEditServer_triggered();
    void on_actRemoveServer_triggered();
    void on_twServers_currentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void on_twServers_itemSelectionChanged();
    void on_twServers_itemActivated(QTreeWidgetItem *item, int column);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void setCurrentId(const QString &id);

    Ui::TSyncServerListForm *ui;
};
