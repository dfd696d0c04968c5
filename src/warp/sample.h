// A grid's pixels as a chart's: for a grid whose rows each lie on one parallel and whose
// columns each lie on one meridian (a web-map tile, a north-up Mercator chart), the chart
// pixel each grid pixel's centre falls in. Exact positions are worked out on a lattice of
// every 16th row and column (each one inverting the chart's transform) and interpolated
// between, where the transform is smooth to far below a pixel; cells that the lattice does
// not cover whole are worked out pixel by pixel.
#pragma once

#include "warp/place.h"

#include <cstdint>
#include <vector>

// The grid's pixel centres: `lats[row]` and `lons[column]` (any longitudes).
struct GridLines {
    std::vector<double> lats;
    std::vector<double> lons;
};

// For each grid pixel, row after row, the chart pixel it falls in as y * width + x; -1
// outside the chart's image or outside its border.
void sample_chart(const ChartPlace &place, const GridLines &grid, std::vector<int64_t> &pixels);
