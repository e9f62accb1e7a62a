#include "globalconst.h"
