/*
 * Finds, for each grid pixel, the index of the chart pixel it falls in. The first overload wraps
 * the chart's own transform in a callback and hands over to the second, which builds one lattice
 * over the chart-adjusted longitudes and then works row by row: the parallel's border crossings
 * first, then the lattice's runs. A pixel that fails the border or image test keeps the -1 it was
 * filled with.
 */
#include "warp/sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int64_t chart_pixel(const ChartPlace &place, double x, double y) {
    // Written as a negated conjunction so that NaN, which fails these comparisons, gives -1 before
    // the casts.
    if (!(x >= 0.0 && y >= 0.0 && x < place.width && y < place.height)) {
        return -1;
    }
    return static_cast<int64_t>(y) * place.width + static_cast<int64_t>(x);
}

// Inside by the even-odd rule: an odd count of the (ascending) crossings at or west of lon.
bool inside(const std::vector<double> &crossings, double lon) {
    // With crossings 10 and 20, lon 15 has one at or west of it and is inside; lon 20 has two and
    // is outside.
    return (std::upper_bound(crossings.begin(), crossings.end(), lon) - crossings.begin()) % 2 == 1;
}

}  // namespace

void sample_chart(const ChartPlace &place, const GridLines &grid, std::vector<int64_t> &pixels) {
    sample_chart(
        place, grid,
        [&place](std::span<double> x, std::span<double> y) {
            for (size_t i = 0; i < x.size(); ++i) {
                if (!chart_position(place, y[i], x[i], x[i], y[i])) {
                    x[i] = y[i] = std::numeric_limits<double>::quiet_NaN();
                }
            }
        },
        pixels);
}

void sample_chart(const ChartPlace &place, const GridLines &grid, const GridToImage &to_chart,
                  std::vector<int64_t> &pixels) {
    const size_t rows = grid.lats.size();
    const size_t cols = grid.lons.size();
    pixels.assign(rows * cols, -1);
    GridLines lines{grid.lats, std::vector<double>(cols)};
    for (size_t c = 0; c < cols; ++c) {
        lines.lons[c] = chart_longitude(place, grid.lons[c]);
    }
    const Lattice lattice = make_lattice(lines, to_chart);
    std::vector<double> crossings;
    for (size_t r = 0; r < rows; ++r) {
        if (!place.border.empty()) {
            crossings = border_crossings(place, grid.lats[r]);
            if (crossings.empty()) {
                continue;  // the parallel misses the border
            }
        }
        int64_t *out = pixels.data() + r * cols;
        lattice_runs(lattice, r, 0, cols, [&](const LatticeRun &run) {
            for (size_t col = run.first; col < run.end; ++col) {
                if (!place.border.empty() && !inside(crossings, lines.lons[col])) {
                    continue;
                }
                if (run.exact_x != nullptr) {
                    out[col] = chart_pixel(place, run.exact_x[col - run.first], run.exact_y[col - run.first]);
                } else {
                    // Steps count from run.origin, not run.first, since run.x and run.y belong to
                    // the origin column.
                    const auto k = static_cast<double>(col - run.origin);
                    out[col] = chart_pixel(place, run.x + run.dx * k, run.y + run.dy * k);
                }
            }
        });
    }
}
