#include "foundation/util/programresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static bool registerResources() {
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(translations);
    return true;
}

void ProgramResources::init() {
    static const bool done = registerResources();
    Q_UNUSED(done);
}
