// The web-map grid: the sphere of radius 6378137 m in Mercator, 256 x 256 tiles numbered as
// OpenStreetMap's (x from 180 W eastward, y from the top), 2^z of them each way at zoom z.
// Global pixel (px, py) at zoom z counts pixels from the grid's top-left corner.
#pragma once

#include "bsb/earth.h"

#include <cstdint>

inline constexpr int kTileSize = 256;
inline constexpr int kMaxZoom = 24;
// The grid's edge, y = 0 and y = 2^z: the latitude whose northing on the sphere is half the
// equator, atan(sinh(pi)). Not a chart's limit (common/geo.h's kMaxMercatorLatitude).
inline constexpr double kGridEdgeLatitude = bsb_earth::kWebMercatorEdgeLatitude;

// Pixels across the whole grid at zoom z.
double grid_pixels(int zoom);

// The longitude and latitude of a global pixel position (a pixel's centre is at + 0.5).
double grid_longitude(int zoom, double px);
double grid_latitude(int zoom, double py);

// The global pixel position of a longitude and latitude (latitudes cut to the grid's edge).
double grid_x(int zoom, double lon);
double grid_y(int zoom, double lat);

// Metres a pixel spans on the ground at a latitude.
double grid_pixel_metres(int zoom, double lat);
