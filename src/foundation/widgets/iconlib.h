#pragma once

#include <QIcon>
#include <QMap>
#include <QString>

// The icons of the address-book views, loaded once from the program's SVG resources and
// handed out by name. GUI thread only; construct it after the application object.
class TIconLib {
public:
    // A fixed underlying type, so that any int is a valid IconName and getIcon can answer
    // values outside the list.
    enum IconName : int {
        IconFolder = 0,
        IconConnectionOnline = 1,
        IconConnectionOffline = 2,
        IconConnectionAvailable = 3,
        IconSandClock = 4,
        IconArrowUp = 5,
    };

    // Fills the path map and loads the icons.
    TIconLib();
    virtual ~TIconLib();
    TIconLib(const TIconLib &) = delete;
    TIconLib &operator=(const TIconLib &) = delete;

    // Drops any loaded icons, then loads one icon per entry of the path map.
    void initIcons();
    // Deletes every loaded icon; getIcon then returns the empty icon for every name.
    void clearIcons();
    // The loaded icon of name, or the empty icon when name has none (also for values
    // outside the enumeration). Never null; the library keeps ownership.
    QIcon *getIcon(IconName name);

private:
    QMap<IconName, QString> fIconPaths;
    QMap<IconName, QIcon *> fIcons;
    QIcon fEmptyIcon;
};
