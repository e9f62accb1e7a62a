#pragma once

class QDialog;

// The size the connection dialogs open at. GUI thread.
class TDialogSize {
public:
    // Grows the dialog to what its layout needs and to a width that shows its title beside
    // the window manager's buttons, within the screen's available width. Call once the
    // title is set.
    static void fitToContents(QDialog &dialog);
};
