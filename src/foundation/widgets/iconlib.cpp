/*
 * Maps each icon name to an SVG resource path and keeps one heap-allocated QIcon per entry, built
 * in the constructor and deleted in the destructor.
 */
#include "foundation/widgets/iconlib.h"

#include "foundation/util/programresources.h"

TIconLib::TIconLib() {
    // The resources are registered here, before any QIcon is made from their paths.
    ProgramResources::init();
    fIconPaths.insert(IconFolder, QStringLiteral(":/il/icon_lib/ab-folder.svg"));
    fIconPaths.insert(IconConnectionOnline, QStringLiteral(":/il/icon_lib/ab-connection-online.svg"));
    fIconPaths.insert(IconConnectionOffline, QStringLiteral(":/il/icon_lib/ab-connection-offline.svg"));
    fIconPaths.insert(IconConnectionAvailable, QStringLiteral(":/il/icon_lib/ab-connection-available.svg"));
    fIconPaths.insert(IconSandClock, QStringLiteral(":/il/icon_lib/ab-sandclock.svg"));
    fIconPaths.insert(IconArrowUp, QStringLiteral(":/il/icon_lib/ab-arrow-up.svg"));
    initIcons();
}

TIconLib::~TIconLib() {
    clearIcons();
}

void TIconLib::initIcons() {
    clearIcons();
    // Icons are keyed like the path map, so reloading after clearIcons gives back the same set.
    for (auto it = fIconPaths.cbegin(); it != fIconPaths.cend(); ++it)
        fIcons.insert(it.key(), new QIcon(it.value()));
}

void TIconLib::clearIcons() {
    qDeleteAll(fIcons);
    fIcons.clear();
}

QIcon *TIconLib::getIcon(IconName name) {
    if (QIcon *icon = fIcons.value(name, nullptr))
        return icon;
    return &fEmptyIcon;
}
