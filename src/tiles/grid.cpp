/*
 * Converts between degrees and global pixels, each way scaled by grid_pixels, so grid_x and grid_y
 * undo grid_longitude and grid_latitude within the grid.
 */
#include "tiles/grid.h"

#include "bsb/earth.h"

#include <algorithm>
#include <cmath>

namespace {

using bsb_earth::kPi;
constexpr double kRadius = bsb_earth::kSemiMajorAxis;

}  // namespace

double grid_pixels(int zoom) { return std::ldexp(static_cast<double>(kTileSize), zoom); }

double grid_longitude(int zoom, double px) { return px / grid_pixels(zoom) * 360.0 - 180.0; }

double grid_latitude(int zoom, double py) {
    return std::atan(std::sinh(kPi * (1.0 - 2.0 * py / grid_pixels(zoom)))) * 180.0 / kPi;
}

double grid_x(int zoom, double lon) { return (lon + 180.0) / 360.0 * grid_pixels(zoom); }

// Clamped before the tangent, which grows without bound towards a pole; latitude 0 gives half the
// grid.
double grid_y(int zoom, double lat) {
    const double phi = std::clamp(lat, -kGridEdgeLatitude, kGridEdgeLatitude) * kPi / 180.0;
    return (1.0 - std::asinh(std::tan(phi)) / kPi) / 2.0 * grid_pixels(zoom);
}

// The equator's pixel shrunk by the cosine: half as long at latitude 60.
double grid_pixel_metres(int zoom, double lat) {
    return 2.0 * kPi * kRadius * std::cos(lat * kPi / 180.0) / grid_pixels(zoom);
}
