// A grid's pixels as a chart's: for a grid whose rows each lie on one parallel and whose
// columns each lie on one meridian (a web-map tile, a north-up Mercator chart), the chart
// pixel each grid pixel's centre falls in, its position in the chart from the lattice
// (warp/lattice.h: exact on every 16th row and column, each one inverting the chart's
// transform, interpolated between; cells the lattice does not cover whole worked out pixel
// by pixel).
#pragma once

#include "warp/lattice.h"
#include "warp/place.h"

#include <cstdint>
#include <vector>

// For each grid pixel, row after row, the chart pixel it falls in as y * width + x; -1
// outside the chart's image or outside its border.
void sample_chart(const ChartPlace &place, const GridLines &grid, std::vector<int64_t> &pixels);

// The same through `to_chart` in place of the chart's own transform (given the grid's
// longitudes as the chart's own).
void sample_chart(const ChartPlace &place, const GridLines &grid, const GridToImage &to_chart,
                  std::vector<int64_t> &pixels);
