// Where things lie on the earth, in the words every part uses: a latitude and longitude, a
// box of them, and how far from the equator a Mercator chart reaches.
#pragma once

// Decimal degrees, south and west negative.
struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

// A box of latitudes and longitudes, its edges in the order --bounds takes them. East lies
// above west: by up to 360 when the box crosses the 180th meridian.
struct GeoBox {
    double north = 0.0;
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
};

// The farthest latitude a Mercator chart is made for: beyond it Mercator's northings run
// away towards the pole. (The web-map grid's own edge, a little further, is tiles/grid.h's.)
inline constexpr double kMaxMercatorLatitude = 85.0;
