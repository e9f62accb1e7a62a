#pragma once

// What the user asks of a connection: the mode actions of the main window's commands, which
// the views carry out and a login carries through as its "next_action". A mode of 0 or less
// means that nothing follows a login.
namespace ModeAction {
constexpr int FullControl = 1;
constexpr int ViewOnly = 2;
constexpr int LogOn = 100;
constexpr int LogOff = 110;
} // namespace ModeAction
