// A grid's pixel positions in an image, for a grid whose rows each lie on one parallel and
// whose columns each lie on one meridian: exact at every kLatticeStep-th row and column (and
// the last), interpolated between, where a transform is smooth to far below a pixel.
//
// A cell with a node the transform failed on (no position there: outside the transform's
// reach, or it cannot be inverted) is not interpolated, since an interpolation with a
// missing corner would invent positions, nor left out whole, since part of it may well lie
// in the image (a picture's pixels cut off in squares along the edge of the transform's
// reach). Its pixels are worked out one by one, as exactly as the nodes, when the lattice is
// made; so are those of a cell across the 180th meridian of the image's longitudes. Reading
// the positions then needs no transform: any number of threads read at once. (A failure that
// meets no node, a hole smaller than a cell, goes unseen, as any detail finer than the
// lattice does.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

inline constexpr size_t kLatticeStep = 16;  // in grid pixels

// The grid's pixel centres: `lats[row]` and `lons[column]`.
struct GridLines {
    std::vector<double> lats;
    std::vector<double> lons;
};

// The image positions of grid positions, all at once: on entry `x` holds longitudes and `y`
// latitudes; on return x and y the image's (x to the right, y down), NaN where there is none.
using GridToImage = std::function<void(std::span<double> x, std::span<double> y)>;

struct Lattice {
    std::vector<size_t> rows;  // the grid rows and columns of the nodes
    std::vector<size_t> cols;
    std::vector<double> x;  // each node's position, row after row; NaN where the transform failed
    std::vector<double> y;
    // For each cell (row after row), where its pixels' own positions begin in exact_x and
    // exact_y (row after row within the cell), or kInterpolated.
    std::vector<size_t> exact;
    std::vector<double> exact_x;
    std::vector<double> exact_y;
};

inline constexpr size_t kInterpolated = std::numeric_limits<size_t>::max();

// The lattice of `grid` through `to_image`, on the calling thread.
Lattice make_lattice(const GridLines &grid, const GridToImage &to_image);

// The lattice's rows or columns of a grid of `count`: every kLatticeStep-th, and the last.
std::vector<size_t> lattice_of(size_t count);

// The lattice cell that grid row or column `at` lies in: from its lattice line up to the
// next (the last cell takes the next too).
size_t cell_of(const std::vector<size_t> &lattice, size_t at);

// Grid columns [first, end) of one row within one cell. Interpolated, column c lies at
// (x + dx (c - origin), y + dy (c - origin)), origin the cell's first column (so that every
// run of a cell gives a column the same position); else column first + k at (exact_x[k],
// exact_y[k]), NaN where there is none.
struct LatticeRun {
    size_t first = 0;
    size_t end = 0;
    size_t origin = 0;
    double x = 0.0;
    double y = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    const double *exact_x = nullptr;
    const double *exact_y = nullptr;
};

// The runs of grid row `row` from column `col` to `end`, cell by cell, given to `take`.
template <typename Take>
void lattice_runs(const Lattice &l, size_t row, size_t col, size_t end, Take take) {
    const size_t i = cell_of(l.rows, row);
    const size_t i1 = std::min(i + 1, l.rows.size() - 1);
    const size_t r0 = l.rows[i];
    const size_t r1 = l.rows[i1];
    const double t = r1 == r0 ? 0.0 : static_cast<double>(row - r0) / static_cast<double>(r1 - r0);
    const size_t n = l.cols.size();
    const size_t cells_across = n > 1 ? n - 1 : 1;
    while (col < end) {
        const size_t j = cell_of(l.cols, col);
        const size_t j1 = std::min(j + 1, n - 1);
        const size_t c0 = l.cols[j];
        const size_t c1 = l.cols[j1];
        LatticeRun run;
        run.first = col;
        run.end = std::min(end, j + 2 >= n ? c1 + 1 : c1);  // the last cell takes its right edge too
        const size_t exact = l.exact[i * cells_across + j];
        if (exact != kInterpolated) {
            const size_t cell_width = (j + 2 >= n ? c1 + 1 : c1) - c0;
            const size_t at = exact + (row - r0) * cell_width + (col - c0);
            run.exact_x = l.exact_x.data() + at;
            run.exact_y = l.exact_y.data() + at;
        } else {
            const double left_x = l.x[i * n + j] + (l.x[i1 * n + j] - l.x[i * n + j]) * t;
            const double left_y = l.y[i * n + j] + (l.y[i1 * n + j] - l.y[i * n + j]) * t;
            const double right_x = l.x[i * n + j1] + (l.x[i1 * n + j1] - l.x[i * n + j1]) * t;
            const double right_y = l.y[i * n + j1] + (l.y[i1 * n + j1] - l.y[i * n + j1]) * t;
            const double span = c1 == c0 ? 1.0 : static_cast<double>(c1 - c0);
            run.origin = c0;
            run.x = left_x;
            run.y = left_y;
            run.dx = (right_x - left_x) / span;
            run.dy = (right_y - left_y) / span;
        }
        take(run);
        col = run.end;
    }
}
