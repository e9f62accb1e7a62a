#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <tuple>

class QTimer;
class TSyncServerConnect;
class TSyncServerConnectContextOfViewer;

namespace Ui {
class TSyncServerSignIn;
}

// Asks for the sync-server sign-in: user name, password, whether to save the password,
// whether to sign in at start-up, and the server, over the live viewer context. "Servers..."
// edits the live server list through the server manager.
//
// OK signs in and the dialog stays open until the server has answered, as the login window
// of a host does: a refused password or another error of the sign-in is shown in the dialog,
// which then takes a new attempt; a server that cannot be reached is tried again while the
// dialog says so; a sign-in that succeeds closes the dialog (accepted, with fSelectedServer).
// Cancel stops a running attempt and puts the context's sign-in settings back as they were.
// After an accepted exec() the caller may store the values again with applyToContext() and
// connect, which finds the server signed in already.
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

    // Signs in with the chosen server (see above); without one, accepts as it is.
    void accept() override;
    void reject() override;
    // A sign-in started by OK is running.
    bool isSigningIn() const { return fSigningIn != nullptr; }

    // How often a running sign-in is looked at, in ms; tests may lower it.
    int fPollIntervalMs = 100;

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
    // The context's sign-in settings (user name, saved password, chosen server, session
    // password, automatic sign-in), as references or as a copy.
    using TSettingsRefs = std::tuple<QString &, QString &, QString &, QString &, bool &>;
    using TSettings = std::tuple<QString, QString, QString, QString, bool>;
    TSettingsRefs contextSettings();

    void checkSignIn();
    // Ends the wait for the running attempt: the context's own error display is back.
    void stopWaiting();
    void showStatus(const QString &text, bool error);
    void setInputsEnabled(bool enabled);
    TSyncServerConnect *chosenServer() const;

    Ui::TSyncServerSignIn *ui;
    TSyncServerConnect *fSigningIn = nullptr; // the server of the running attempt
    QString fSignInError;                     // the error the attempt reported, if any
    std::function<void(const QString &)> fContextShowError;
    QTimer *fPoll;
    std::optional<TSettings> fSettingsBefore; // as they were before the first attempt
};
