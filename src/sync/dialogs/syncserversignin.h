#pragma once

#include <QDialog>
#include <QString>

class TSyncServerConnect;
class TSyncServerConnectContextOfViewer;

namespace Ui {
class TSyncServerSignIn;
}

// Asks for the sync-server sign-in: user name, password, whether to save the password,
// whether to sign in at start-up, and the server, over the live viewer context. "Servers..."
// edits the live server list through the server manager. The dialog stores nothing itself:
// after an accepted exec() the caller reads fSelectedServer and the values entered, or lets
// applyToContext() store them.
class TSyncServerSignIn : public QDialog {
    Q_OBJECT
public:
    // Role of a server entry's id in the combo box.
    static constexpr int IdRole = Qt::UserRole;

    // selectedId: the server to preselect (the context's "selected_connect_id").
    TSyncServerSignIn(QWidget *parent, TSyncServerConnectContextOfViewer &context, const QString &selectedId);
    ~TSyncServerSignIn() override;

    // Sorts the live server list by caption (case ignored) and fills the server choice.
    void load();
    // OK while user name and password are not blank and a server is chosen; automatic sign-in
    // only with a saved password.
    void updateUi();
    // What the sign-in command stores once the dialog was accepted with a server: the user
    // name, the password as saved password only when "Save password" is checked, the automatic
    // sign-in choice, the chosen server's id, and the password as session password. Nothing
    // without a chosen server.
    void applyToContext();

    // The values entered, as typed.
    QString userName() const;
    QString password() const;
    bool savePassword() const;
    bool autoSignIn() const;

    TSyncServerConnectContextOfViewer &fContext;
    QString fSelectedId;
    TSyncServerConnect *fSelectedServer = nullptr; // set when accepted with a server chosen

private slots:
    void on_leUsername_textEdited(const QString &text);
    void on_lePassword_textEdited(const QString &text);
    void on_cbSavePassword_stateChanged(int state);
    void on_comboBox_currentIndexChanged(int index);
    void on_pbServers_clicked();
    void on_TSyncServerSignIn_accepted();

private:
    Ui::TSyncServerSignIn *ui;
};
