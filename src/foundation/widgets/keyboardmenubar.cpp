#include "foundation/widgets/keyboardmenubar.h"

#include <QMenu>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionMenuItem>

namespace {

// The platform's style, with Alt-key navigation of the bar switched on and the highlighted
// menu drawn while the bar has the keyboard: some styles (Fusion among them) highlight a
// menu of the bar only while it is open, so Alt alone would change nothing one can see.
class TKeyboardMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget &&
            widget->hasFocus()) {
            QStyleOptionMenuItem highlighted(*item);
            highlighted.state |= State_Sunken;
            QProxyStyle::drawControl(element, &highlighted, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

TKeyboardMenuBar::TKeyboardMenuBar(QWidget *parent) : QMenuBar(parent), fStyle(new TKeyboardMenuStyle) {
    fStyle->setParent(this);
    setStyle(fStyle);
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, &TKeyboardMenuBar::openFirstMenu);
}

TKeyboardMenuBar::~TKeyboardMenuBar() {
    // Back to the application's style before the proxy, a child, is deleted with the bar.
    setStyle(nullptr);
}

void TKeyboardMenuBar::openFirstMenu() {
    if (!isVisible())
        return;
    for (QAction *action : actions()) {
        if (action->isVisible() && action->isEnabled() && action->menu()) {
            setActiveAction(action);
            return;
        }
    }
}
