#include "foundation/util/debuglog.h"

// Messages of level info and above pass; debug lines only when a rule turns them on.
Q_LOGGING_CATEGORY(lcKvzDebug, "kvz.debug", QtInfoMsg)
