#pragma once

// A stand-in host set up for a person at a viewer: the standinhost_main program runs one,
// and tests drive a whole session against one set up the same way.
//   login    the single-password method with the password given; the host learns the
//            viewer's runtime id there and hands out the session key
//   command  keep-alive (5) and system information (26) on channels of any runtime id
//            that logged in
//   screen   a live picture on channels of such a runtime id: a bar that moves and a
//            clock that ticks each interval, so a person sees that the screen is live
// The host's certificate is made when the process starts, so a viewer that saw an earlier
// run is told the certificate changed.

#include "hostcommand.h"
#include "hostlogin.h"
#include "hostscreen.h"

#include <QImage>
#include <QTime>

#include <atomic>
#include <memory>

class TStandInHost;

class TManualHost {
public:
    static constexpr int ScreenWidth = 640;
    static constexpr int ScreenHeight = 400;

    // Attaches the login, command and screen sides to host (started or not). The password
    // must not be empty. tickMs: how often the screen moves.
    TManualHost(TStandInHost &host, const QString &password, int tickMs = 1000);
    // Ends the live screens' loops; their channels then wait for the viewer to close.
    ~TManualHost();
    TManualHost(const TManualHost &) = delete;
    TManualHost &operator=(const TManualHost &) = delete;

    // What the sides saw (for tests and the program's log).
    THostLogin &login() { return fLogin; }
    THostCommand &commands() { return fCommands; }
    THostScreen &screen() { return fScreen; }

    // The picture of the n-th tick at the given time: a background, the bar at a place that
    // moves with n, and the time as HH:MM:SS.
    static QImage picture(int tick, const QTime &time);
    // The areas that change from one tick to the next (the bar's strip and the clock).
    static QList<QRect> movingAreas();

private:
    THostLogin fLogin;
    THostCommand fCommands;
    THostScreen fScreen;
    std::shared_ptr<std::atomic<bool>> fEnding;
};
