#include "warp/sample.h"

#include "warp/lattice.h"

#include <algorithm>
#include <cmath>

namespace {

struct Node {
    double x = 0.0;
    double y = 0.0;
    bool ok = false;
};

int64_t chart_pixel(const ChartPlace &place, double x, double y) {
    if (!(x >= 0.0 && y >= 0.0 && x < place.width && y < place.height)) {
        return -1;
    }
    return static_cast<int64_t>(y) * place.width + static_cast<int64_t>(x);
}

bool inside(const std::vector<double> &crossings, double lon) {
    bool in = false;
    for (const double c : crossings) {
        if (lon >= c) {
            in = !in;
        }
    }
    return in;
}

}  // namespace

void sample_chart(const ChartPlace &place, const GridLines &grid, std::vector<int64_t> &pixels) {
    const size_t rows = grid.lats.size();
    const size_t cols = grid.lons.size();
    pixels.assign(rows * cols, -1);
    std::vector<double> lons(cols);
    for (size_t c = 0; c < cols; ++c) {
        lons[c] = chart_longitude(place, grid.lons[c]);
    }
    const std::vector<size_t> lattice_rows = lattice_of(rows);
    const std::vector<size_t> lattice_cols = lattice_of(cols);
    std::vector<Node> nodes(lattice_rows.size() * lattice_cols.size());
    for (size_t i = 0; i < lattice_rows.size(); ++i) {
        for (size_t j = 0; j < lattice_cols.size(); ++j) {
            Node &n = nodes[i * lattice_cols.size() + j];
            n.ok = chart_position(place, grid.lats[lattice_rows[i]], lons[lattice_cols[j]], n.x, n.y);
        }
    }
    const size_t width = lattice_cols.size();
    auto node = [&](size_t i, size_t j) -> const Node & { return nodes[i * width + j]; };
    std::vector<double> crossings;
    for (size_t r = 0; r < rows; ++r) {
        if (!place.border.empty()) {
            crossings = border_crossings(place, grid.lats[r]);
            if (crossings.empty()) {
                continue;  // the parallel misses the border
            }
        }
        const size_t i = cell_of(lattice_rows, r);
        const size_t i1 = std::min(i + 1, lattice_rows.size() - 1);
        const size_t r0 = lattice_rows[i];
        const size_t r1 = lattice_rows[i1];
        const double t = r1 == r0 ? 0.0 : static_cast<double>(r - r0) / static_cast<double>(r1 - r0);
        int64_t *out = pixels.data() + r * cols;
        for (size_t j = 0; j == 0 || j + 1 < width; ++j) {
            const size_t j1 = std::min(j + 1, width - 1);
            const size_t c0 = lattice_cols[j];
            const size_t c1 = lattice_cols[j1];
            const size_t last = j + 2 >= width ? c1 : c1 - 1;  // the last cell takes its right edge too
            const Node &a = node(i, j);
            const Node &b = node(i, j1);
            const Node &c = node(i1, j);
            const Node &d = node(i1, j1);
            // A cell across the chart's 180th meridian, or one the transform misses: pixel by pixel.
            const bool smooth = a.ok && b.ok && c.ok && d.ok && lons[c1] >= lons[c0];
            const double left_x = a.x + (c.x - a.x) * t;
            const double left_y = a.y + (c.y - a.y) * t;
            const double right_x = b.x + (d.x - b.x) * t;
            const double right_y = b.y + (d.y - b.y) * t;
            for (size_t col = c0; col <= last; ++col) {
                if (!place.border.empty() && !inside(crossings, lons[col])) {
                    continue;
                }
                double x = 0.0;
                double y = 0.0;
                if (smooth) {
                    const double u = c1 == c0 ? 0.0 : static_cast<double>(col - c0) / static_cast<double>(c1 - c0);
                    x = left_x + (right_x - left_x) * u;
                    y = left_y + (right_y - left_y) * u;
                } else if (!chart_position(place, grid.lats[r], lons[col], x, y)) {
                    continue;
                }
                out[col] = chart_pixel(place, x, y);
            }
        }
    }
}
