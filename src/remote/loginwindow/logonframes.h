#pragma once
// The credential frames the authorisation window places in its container: one for a
// single password, one for a user name and password. They only hold what the user types;
// the window fills them from the connection and reads them back. GUI thread only.
#include <QWidget>

namespace Ui {
class TLogonSimplePwdFrame;
class TLogonUserPwdFrame;
} // namespace Ui

// What the window needs of any credential frame.
class ILogonFrame {
public:
    virtual ~ILogonFrame();
    // Gives the keyboard focus to the frame's first input (a single password is selected,
    // so what is typed replaces it); does nothing while the frame has no parent widget.
    virtual void displayIt() = 0;
    // Disables every input while lock is true, enables them again when false.
    virtual void lockUI(bool lock) = 0;
    // Whether "Save password" may be changed (it stays disabled, showing what is kept, while
    // a saved password would not last).
    virtual void allowSavePassword(bool allowed) = 0;
};

class TLogonSimplePwdFrame : public QWidget, public ILogonFrame {
    Q_OBJECT
public:
    explicit TLogonSimplePwdFrame(QWidget *parent = nullptr);
    ~TLogonSimplePwdFrame() override;

    QString password() const;
    void setPassword(const QString &password);
    bool savePassword() const;
    void setSavePassword(bool save);

    void displayIt() override;
    void lockUI(bool lock) override;
    void allowSavePassword(bool allowed) override;

private:
    Ui::TLogonSimplePwdFrame *ui; // owned
    bool fLocked = false;
    bool fSaveAllowed = true;
};

class TLogonUserPwdFrame : public QWidget, public ILogonFrame {
    Q_OBJECT
public:
    explicit TLogonUserPwdFrame(QWidget *parent = nullptr);
    ~TLogonUserPwdFrame() override;

    QString userName() const;
    void setUserName(const QString &userName);
    QString password() const;
    void setPassword(const QString &password);
    bool savePassword() const;
    void setSavePassword(bool save);

    void displayIt() override;
    void lockUI(bool lock) override;
    void allowSavePassword(bool allowed) override;

private:
    Ui::TLogonUserPwdFrame *ui; // owned
    bool fLocked = false;
    bool fSaveAllowed = true;
};
