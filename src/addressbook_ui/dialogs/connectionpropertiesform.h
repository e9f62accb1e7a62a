#pragma once

#include "connections/manager/connectionmanager.h"
#include "foundation/records/orvendelidsettings.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <memory>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidgetItem;
class TAddressBook;
class TConnection;
class TSpinBoxEntry;

namespace Ui {
class TConnectionPropertiesForm;
}

// The modal dialog that edits the settings of one connection, of several at once, or of the
// default connection from which new connections take theirs. Nothing is written before OK;
// then what the user changed goes into the connections (only that: a key someone else changed
// while the dialog was open keeps its new value), each synchronised book's edited connections
// are posted to its sync server first, the books are marked as changed, and the default
// connection is stored in the options (default mode, or "Set as default for new
// connections"). OK refuses, with the dialog left open, while a synchronised book's server is
// offline or does not allow the change: the server's next content would undo it. A record
// that left the store or changed meanwhile is told of after OK. The caller saves the address
// books afterwards. GUI thread only.
//
// Modes, chosen by the list given:
//   null        default mode: edits a scratch copy of the stored defaults; no General page, an
//               ID page and a Restore Defaults button.
//   one entry   that connection: the General page, no ID page, "Set as default ...".
//   several     all of them: no General page, an ID page; every editor starts unmarked and
//               only the editors the user changes are written.
//
// The default connection never keeps credentials, the ID's PIN, the host certificate, any
// address, the caption or what a host told about itself: a new connection must not inherit
// another host's secrets. In default mode the credential fields are therefore disabled.
class TConnectionPropertiesForm : public QDialog {
    Q_OBJECT
public:
    // The stack index of a navigation entry's page (user role + 10).
    static constexpr int PageIndexRole = Qt::UserRole + 10;
    enum Page {
        PageGeneral = 0,
        PageSecurity,
        PageAuthentication,
        PageOrvendelId,
        PageNetwork,
        PageRemoteScreen,
        PageQuality,
        PageAdditional,
        PageCursor,
        PageKeyboard
    };
    // The dynamic property that marks an editor (or button group) the user changed in
    // several-connections mode.
    static constexpr const char *ModifiedProperty = "modified";

    // connections: null for default mode, else a non-empty list (not owned; copied). manager:
    // where edits are posted and marked (null: GlobalViewer::ConnectionManager). The default
    // connection is read through TConnectionManager::resetConnectionOptions and stored into
    // GlobalViewer::Opt.
    TConnectionPropertiesForm(QList<TConnection *> *connections, QWidget *parent = nullptr,
                              TConnectionManager *manager = nullptr);
    ~TConnectionPropertiesForm() override;

    // The connections are those of the folders with these captions, chosen as folders: the
    // title names the folder (or says how many) and how many connections the dialog edits,
    // not one of the connections. Nothing in default mode or for an empty list.
    void setFolderTitle(const QStringList &folderCaptions);

    // In one-connection mode an address or ID the user typed must be well-formed, and in
    // every mode a port or sort order he typed must lie in its box's range; otherwise a
    // warning names the field, shows its page, and the dialog stays open.
    void accept() override;

    // Whether the user changed the editor (or button group) in several-connections mode.
    static bool isMarkedModified(const QObject *editor);

    // --- State; tests read it ---
    bool fDefaultMode = false;
    bool fMultiMode = false;
    QList<TConnection *> fConnections;         // not owned, but the scratch connection
    TConnection *fScratchConnection = nullptr; // owned
    TOrvendelIdSettings fIdSettings;
    bool fIdSettingsChanged = false;
    QButtonGroup *fViewModeGroup = nullptr;
    QButtonGroup *fColorGroup = nullptr;
    QButtonGroup *fLocalCursorGroup = nullptr;
    QButtonGroup *fRemoteCursorGroup = nullptr;
    QButtonGroup *fInputModelGroup = nullptr;

private slots:
    void on_lwNavigation_currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void on_pbChangeIdServer_clicked();
    void on_pbChangeOrvendelId_clicked();
    void on_pbProxy_clicked();
    void on_pbResetPort_clicked();
    void on_rbDirectConnection_clicked();
    void on_rbOrvendelConnection_clicked();
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_cbEnableFpsLimit_clicked();

private:
    void initButtonGroups();
    void initNavList();
    void load();
    void loadGeneral(TConnection &c);
    void loadEditors(TConnection &c);
    void updateUi();
    // Several-connections mode: every editor neutral, marked on its first user change.
    void initModificationAlert();
    void setWidgetModificationHandler(QCheckBox *box);
    void setWidgetModificationHandler(QLineEdit *edit);
    void setWidgetModificationHandler(QButtonGroup *group);
    void widgetChangedHandler(QObject &editor);
    // Writes what the user changed into the connections, posts and marks their books, stores
    // the default, tells what did not go as shown; runs on acceptance.
    void save();
    // The editors into one record (the copy of a connection, or the scratch connection).
    void applyEditors(TConnection &c);
    // False, with a box saying why, when a synchronised book's server would not take the
    // changes now.
    bool changesWillLast();
    // The connection's book when it is active and synchronised; else null.
    TAddressBook *syncedBookOf(const TConnection &c) const;
    void saveGeneral(TConnection &c);
    void saveEditors(TConnection &c);
    // Whether an editor is to be written: always, but in several-connections mode only
    // once the user changed it.
    bool takes(const QObject *editor) const;
    void storeAsDefault(TConnection &c);
    void changeIdServer();
    void restoreDefaults();
    void showPage(int index);
    // The connection is still the manager's (or never was): an edit of a record that left
    // the store meanwhile (its book was replaced by the sync server's) is dropped.
    bool stillInStore(TConnection *c) const;

    Ui::TConnectionPropertiesForm *ui; // owned
    TConnectionManager *fManager;
    TSpinBoxEntry *fHostPortEntry;  // owned by its box
    TSpinBoxEntry *fSortOrderEntry; // owned by its box
    bool fLoadedUseId = false;      // "use_orvendel_id" as loaded (one-connection mode)
    int fDesignedFpsIndex = -1;     // the frame-rate list's selection as designed
    // Keep the edited records alive while the dialog runs; the set names those that were in
    // the store when it opened.
    std::vector<TConnectionHold> fHolds;
    QSet<TConnection *> fFromStore;
    // Each connection's keys as the dialog showed them (not in default mode), by list index.
    std::vector<std::unique_ptr<TConnection>> fShown;
};
