#include "foundation/globalconst.h"
