#pragma once

#include <QtGlobal>

// Maps the toolkit's country numbers (QLocale::Country of Qt 5.15) to the geographical location
// identifiers that hosts and relays expect.
class TGeoId {
public:
    struct TLocationPair {
        qint32 country;
        qint32 geoId;
    };
    static constexpr int LocationCount = 250;
    // Sorted by country in ascending order; the first pair is 0:0.
    static const TLocationPair LocationMap[LocationCount];

    // Identifier of the first pair for country; 0 for country 0 and for a country without a pair.
    static int countryToGeoId(int country);
};
