#pragma once

#include <QLoggingCategory>

// Developer lines (object lifetimes, buffer levels) that help while debugging the channels.
// The category "kvz.debug" is off by default, so a user's terminal stays quiet; turn it on
// with QT_LOGGING_RULES="kvz.debug=true". The program log (TUniversalLog) is separate.
Q_DECLARE_LOGGING_CATEGORY(lcKvzDebug)
