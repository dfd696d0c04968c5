// Where chartdump's image lies on the earth: the chart's transform as an affine one in
// EPSG:3395 (WGS 84 / World Mercator) when it is one, the grid a chart that is not is drawn
// onto; the files that say so beside or inside the image (GeoTIFF tags, a world file and its
// .prj, an OziExplorer .map) are geo/'s, one header a format, included here for chartdump.
//
// EPSG:3395 positions: easting a lon (radians), northing the Mercator northing of the
// latitude on the WGS84 ellipsoid (a = 6378137), in metres.
#pragma once

#include "geo/geotiff_keys.h"
#include "geo/mercator_affine.h"
#include "geo/ozi_map.h"
#include "geo/prj.h"
#include "geo/world_file.h"
#include "image/tiff_writer.h"
#include "warp/lattice.h"
#include "warp/place.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How far the chart's own transform may stray from the affine one, anywhere on the image,
// for the image to be written with the affine one: a quarter pixel.
inline constexpr double kAffineTolerance = 0.25;

// The least-squares affine fit of the chart's transform in EPSG:3395 over a lattice of the
// image's positions, and how far the transform strays from it there.
MercatorAffine fit_mercator_affine(const ChartPlace &place);

bool is_affine(const MercatorAffine &fit);

// The EPSG:3395 grid a chart that is not affine is drawn onto: north up, square pixels of
// the chart's own area at its middle, holding the chart's box (within its border).
struct MercatorGrid {
    int32_t width = 0;
    int32_t height = 0;
    double west = 0.0;   // the easting of the grid's left edge
    double north = 0.0;  // the northing of its top edge
    double pixel = 0.0;  // a pixel's side in metres
};

// False, with the reason in `why`, when the grid would be empty or too large.
bool mercator_grid(const ChartPlace &place, MercatorGrid &grid, std::string &why);

MercatorAffine grid_affine(const MercatorGrid &grid);

// The grid position (x to the right, y down) of a latitude and longitude, and back.
void grid_position(const MercatorGrid &grid, double lat, double lon, double &x, double &y);
LatLon grid_latlon(const MercatorGrid &grid, double x, double y);

// The ground metres of a pixel's side at the chart's middle (its area's square root); 0 where
// the transform cannot place it.
double chart_metres_per_pixel(const ChartPlace &place);

// The latitudes and longitudes of the pixel centres of grid rows [first, end), every column.
GridLines grid_lines(const MercatorGrid &grid, int32_t first, int32_t end);

// The rows of the grid, top to bottom, each pixel the chart pixel its centre falls in (of
// `chart`, the chart's image in nodata_format), 0 outside the chart or its border; drawn in
// bands on `threads` workers, handed to `row` in order.
void draw_on_grid(const ChartPlace &place, const MercatorGrid &grid, const std::vector<uint8_t> &chart, int threads,
                  const std::function<void(const uint8_t *row)> &row);

// The chart's border (PLY/) as pixel positions of the chart image; empty when it has none
// or a point of it cannot be placed.
std::vector<double> border_pixels(const ChartPlace &place);

// Sets to 0 the pixels of row `y` whose centres lie outside `border` (x, y pairs; the
// even-odd rule), none when it is empty.
void clear_outside(const std::vector<double> &border, int32_t y, uint8_t *row, int32_t width);
