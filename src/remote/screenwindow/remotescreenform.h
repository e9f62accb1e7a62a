#pragma once

// The top-level window that shows one connection's remote screen and lets the operator work
// it. It holds the paint surface (TRenderFrame) in a scroll area, runs one render channel
// (TRenderThread) at a time and decides from each channel's result whether to reconnect, to
// log in again or to close. A small handle at the top edge pops up a toolbar with full
// control, settings and a menu (view mode, Ctrl-Alt-Del).
//
// Everything here runs on the GUI thread. The channel's results are read in the handler of
// its finished signal, after the thread has ended; the window looks its connection up again
// by runtime id in every handler, since the record may be gone meanwhile.
//
// The window deletes itself when closed. Closing asks the channel to stop at once; the
// destructor then joins it, which returns promptly because every wait of the channel's
// threads wakes when they are asked to stop.

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>

class QFrame;
class QTimer;
class TConnection;
class TConnectionManager;
class TTransportContextManager;
class TRenderFrame;
class TRenderThread;

namespace Ui {
class TRemoteScreenForm;
}

class TRemoteScreenForm : public QMainWindow {
    Q_OBJECT
public:
    // Starts a login: connection, mode action, need logon, allow interaction.
    using LoginStarter = std::function<void(TConnection &, int, bool, bool)>;
    using Logoff = std::function<void(TConnection &)>;

    // Timer intervals and delays, in ms.
    static constexpr int ToolbarCheckInterval = 1000;
    static constexpr int SizePolicyRestoreDelay = 500;
    static constexpr int EdgeScrollInterval = 10;
    static constexpr int ReconnectDelay = 2000;
    static constexpr int CloseDelay = 1000;
    static constexpr int RefreshDelay = 1000;
    static constexpr int ScreenFitDelay = 500;
    // Pixels scrolled per edge-scroll step; the edge zone is a fifth of the view.
    static constexpr int EdgeScrollStep = 7;
    // Height of the toolbar handle and its width when the toolbar is narrow.
    static constexpr int HandleHeight = 7;
    static constexpr int HandleMinWidth = 100;
    // From this toolbar width on the handle is half as wide as the toolbar.
    static constexpr int WideToolbarWidth = 202;

    // aFullControl: the mode action was full control. The connection is looked up in
    // aConnections (which also logs in and off), the channels' contexts made by aContexts;
    // both must outlive the window. The parent is not used: the window is top-level. Opens
    // the channel at once when the connection is logged on.
    TRemoteScreenForm(bool aFullControl, QString aConnectionId, TConnectionManager &aConnections,
                      TTransportContextManager &aContexts, QWidget *parent = nullptr);
    // Stops and joins the running channel.
    ~TRemoteScreenForm() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // Invalid unless the frame shows in normal view and does not fit the screen's available
    // area; then the frame's size clipped to that area.
    QSize sizeHint() const override;

    // Decides what follows the end of a channel (reconnect, re-login, close). GUI thread;
    // the finished signal of the running channel calls it. Does not delete the thread.
    void renderThreadFinishedHandler(TRenderThread *aThread);

    TRenderFrame *frame() const { return fFrame; }
    QWidget *toolbar() const { return fToolbar; }
    QFrame *toolbarHandle() const { return fToolbarHandle; }

public slots:
    // After fReconnectTimer: a new channel while the connection is logged on, else close.
    // While a login for the connection runs (a re-login asking the user), nothing is opened;
    // the login's end decides instead.
    void reConnectTimerHandler();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_actRmNormal_triggered(bool checked);
    void on_actRmStretch_triggered(bool checked);
    void on_actSettings_triggered();
    void on_actFullControl_toggled(bool arg1);
    void on_actSendAltCtrlDel_triggered();

    // The frame announced a new host size.
    void resizeHostScreenHandler();
    void restoreSizePolicyTimerHandler();
    void toolbarTimerHandler();
    void edgeScrollTimerHandler();

private:
    TConnection *connection() const;
    void createToolbar();
    void showToolbar(bool aShow);
    // Centres the handle and the toolbar at the top edge; the handle is half the toolbar's
    // width for a wide toolbar.
    void placeToolbar();
    void syncToolbar();
    void applyConnectionProperties();
    void updateRenderMode();
    void updateCursorMode();
    void updateView();
    void updateCaption();
    void makeConnectionToHost();
    // Edge scrolling in normal view; p in frame coordinates.
    void processAdvancedMouseScroll(const QPoint &p);
    // Fits the window into its screen's available area (normal view only).
    void fitToScreen();

public:
    // --- State; tests read it and may lower the intervals ---
    QString fConnectionId;
    TRenderFrame *fFrame = nullptr;
    TRenderThread *fRenderThread = nullptr; // owned
    QFrame *fToolbarHandle = nullptr;
    QWidget *fToolbar = nullptr;
    QTimer *fToolbarTimer = nullptr;
    QTimer *fSizePolicyTimer = nullptr;
    QTimer *fEdgeScrollTimer = nullptr;
    QTimer *fReconnectTimer = nullptr;
    QTimer *fCloseTimer = nullptr;
    int fRenderMode = 0; // 1 normal, 2 stretch
    bool fConstProportions = true;
    bool fAdvMouseScroll = false;
    bool fClosing = false;
    bool fReloginTried = false;       // a re-login for host state 2 has been started
    bool fWaitingForLogin = false;    // a reconnect is due once the running login has ended
    bool fSettingsOpen = false;       // the properties dialog is running
    bool fCloseAfterSettings = false; // a close came while it ran
    int fRefreshDelay = RefreshDelay;
    int fScreenFitDelay = ScreenFitDelay;
    // Default to the connection manager's tryLogin and logoffConnection.
    LoginStarter fLoginStarter;
    Logoff fLogoff;

private:
    TConnectionManager &fConnections;
    TTransportContextManager &fContexts;
    Ui::TRemoteScreenForm *ui = nullptr;
};
