/*
 * Builds the node positions of a lattice over a grid, then the pixel positions of the cells that
 * interpolation cannot serve. make_lattice picks the node rows and columns, sends the nodes
 * through the transform in one batch, and from the results decides which cells are rough. Their
 * pixels go through in a second batch, so the transform is called at most twice. lattice_runs
 * later reads the result and relies on the same division into cells.
 */
#include "warp/lattice.h"

#include <cmath>

std::vector<size_t> lattice_of(size_t count) {
    std::vector<size_t> at;
    for (size_t i = 0; i < count; i += kLatticeStep) {
        at.push_back(i);
    }
    // A count of 40 gives 0, 16, 32, 39; a count of 33 gives 0, 16, 32, whose end is already the
    // last line and must not be doubled.
    if (count > 0 && at.back() != count - 1) {
        at.push_back(count - 1);
    }
    return at;
}

size_t cell_of(const std::vector<size_t> &lattice, size_t at) {
    size_t i = std::min(at / kLatticeStep, lattice.size() - 1);
    if (i + 1 >= lattice.size() && i > 0) {
        --i;
    }
    return i;
}

namespace {

// A cell's first and last grid line (the last cell takes its far line too) of cell `i`.
void cell_lines(const std::vector<size_t> &lattice, size_t i, size_t &first, size_t &last) {
    const size_t i1 = std::min(i + 1, lattice.size() - 1);
    first = lattice[i];
    last = i + 2 >= lattice.size() ? lattice[i1] : lattice[i1] - 1;
}

size_t cells_of(const std::vector<size_t> &lattice) { return lattice.size() > 1 ? lattice.size() - 1 : 1; }

bool node_failed(const Lattice &l, size_t i, size_t j) {
    const double x = l.x[i * l.cols.size() + j];
    const double y = l.y[i * l.cols.size() + j];
    return std::isnan(x) || std::isnan(y);
}

// Whether cell (i, j) cannot be interpolated: a node failed, or its longitudes turn back
// (the 180th meridian of the image's longitudes lies across it).
bool rough(const Lattice &l, const GridLines &grid, size_t i, size_t j) {
    const size_t i1 = std::min(i + 1, l.rows.size() - 1);
    const size_t j1 = std::min(j + 1, l.cols.size() - 1);
    return node_failed(l, i, j) || node_failed(l, i, j1) || node_failed(l, i1, j) || node_failed(l, i1, j1) ||
           grid.lons[l.cols[j1]] < grid.lons[l.cols[j]];
}

// The exact positions of every pixel of the rough cells, cell after cell.
void work_out_rough_cells(Lattice &l, const GridLines &grid, const GridToImage &to_image) {
    const size_t across = cells_of(l.cols);
    const size_t down = cells_of(l.rows);
    l.exact.assign(across * down, kInterpolated);
    for (size_t i = 0; i < down; ++i) {
        size_t r0 = 0;
        size_t r1 = 0;
        cell_lines(l.rows, i, r0, r1);
        for (size_t j = 0; j < across; ++j) {
            if (!rough(l, grid, i, j)) {
                continue;
            }
            size_t c0 = 0;
            size_t c1 = 0;
            cell_lines(l.cols, j, c0, c1);
            // Taken before the cell's pixels are appended, so it is the index of its first one.
            l.exact[i * across + j] = l.exact_x.size();
            for (size_t r = r0; r <= r1; ++r) {
                for (size_t c = c0; c <= c1; ++c) {
                    l.exact_x.push_back(grid.lons[c]);
                    l.exact_y.push_back(grid.lats[r]);
                }
            }
        }
    }
    if (!l.exact_x.empty()) {
        to_image(l.exact_x, l.exact_y);
    }
}

}  // namespace

Lattice make_lattice(const GridLines &grid, const GridToImage &to_image) {
    Lattice l;
    l.rows = lattice_of(grid.lats.size());
    l.cols = lattice_of(grid.lons.size());
    if (l.rows.empty() || l.cols.empty()) {
        return l;
    }
    l.x.reserve(l.rows.size() * l.cols.size());
    l.y.reserve(l.x.capacity());
    for (const size_t r : l.rows) {
        for (const size_t c : l.cols) {
            l.x.push_back(grid.lons[c]);
            l.y.push_back(grid.lats[r]);
        }
    }
    if (!l.x.empty()) {
        to_image(l.x, l.y);
    }
    // Must follow the transform of the nodes, since rough looks for NaN in their results.
    work_out_rough_cells(l, grid, to_image);
    return l;
}
