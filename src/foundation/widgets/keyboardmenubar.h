#pragma once

#include <QMenuBar>

class QProxyStyle;

// A menu bar the keyboard visibly reaches: pressing and releasing Alt alone highlights the
// first menu (arrows then walk the bar, Return or Down opens a menu, Escape leaves), F10
// opens the first menu, and Alt with a menu's mnemonic opens that menu. GUI thread.
class TKeyboardMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit TKeyboardMenuBar(QWidget *parent = nullptr);
    ~TKeyboardMenuBar() override;

    // Opens the first menu; nothing when the bar has none or is hidden.
    void openFirstMenu();

private:
    QProxyStyle *fStyle; // child of the bar; in use while the bar lives
};
