#include "addressbook_ui/dialogs/dialogsize.h"

#include <QDialog>
#include <QFontMetrics>
#include <QScreen>

namespace {
// Room a window manager takes beside the title: the window icon, the buttons, margins.
constexpr int TitleBarAllowance = 120;
} // namespace

void TDialogSize::fitToContents(QDialog &dialog) {
    QSize size = dialog.size().expandedTo(dialog.minimumSizeHint());
    // Title bars mostly use a bold face of about the dialog's size.
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    const int titleWidth =
        QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle()) + TitleBarAllowance;
    int maxWidth = titleWidth;
    if (const QScreen *screen = dialog.screen())
        maxWidth = qMin(maxWidth, screen->availableGeometry().width());
    size.setWidth(qMax(size.width(), maxWidth));
    dialog.resize(size);
}
