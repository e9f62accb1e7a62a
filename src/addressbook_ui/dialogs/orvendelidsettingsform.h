#pragma once

#include "foundation/records/orvendelidsettings.h"

#include <QDialog>

class TSpinBoxEntry;

namespace Ui {
class TOrvendelIdSettingsForm;
}

// Chooses through which ID relay server a connection reaches its host: the service's default
// server, or a custom one with its port, IPv6 use and an optional PIN. Edits its own copy of
// the settings; OK writes the widgets into that copy (fSettings), which the caller reads after
// an accepted exec(). Fields of the default server stay loaded while disabled and are written
// back unchanged. The host's ID and the use of the relay are carried through untouched.
// GUI thread.
class TOrvendelIdSettingsForm : public QDialog {
    Q_OBJECT
public:
    TOrvendelIdSettingsForm(TOrvendelIdSettings &settings, QWidget *parent = nullptr);
    ~TOrvendelIdSettingsForm() override;

    // Every widget from fSettings.
    void load();
    // Every field of fSettings from its widget. A port the user left alone keeps its value,
    // also one outside the box's range.
    void save();
    // With "Use default server" checked every other field is disabled; otherwise the PIN
    // field is enabled only while "PIN code:" is checked (and PINs are allowed).
    void updateUi();
    // false: the PIN field is emptied and stays disabled, and no PIN is saved (the default
    // connection, which keeps no secrets). Call before exec().
    void setPinAllowed(bool allowed);

    // A custom server address the user typed must be an IP address or DNS name, and a port
    // he typed must lie in the box's range; otherwise a warning, and the dialog stays open.
    void accept() override;

    TOrvendelIdSettings fSettings;

private slots:
    void on_cbUseDefault_clicked();
    void on_cbUsePin_clicked();

private:
    Ui::TOrvendelIdSettingsForm *ui; // owned
    TSpinBoxEntry *fPortEntry;       // owned by its box
    bool fPinAllowed = true;
    bool fServerKindChanged = false; // the user ticked or cleared "Use default server"
};
