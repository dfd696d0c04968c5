// The lattice a grid is worked out on: exact positions at every kLatticeStep-th row and
// column (and the last), interpolated between, where a transform is smooth to far below a
// pixel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

inline constexpr size_t kLatticeStep = 16;  // in grid pixels

// The lattice's rows or columns of a grid of `count`: every kLatticeStep-th, and the last.
inline std::vector<size_t> lattice_of(size_t count) {
    std::vector<size_t> at;
    for (size_t i = 0; i < count; i += kLatticeStep) {
        at.push_back(i);
    }
    if (count > 0 && at.back() != count - 1) {
        at.push_back(count - 1);
    }
    return at;
}

// The lattice cell that grid row or column `at` lies in: from its lattice line to the next.
inline size_t cell_of(const std::vector<size_t> &lattice, size_t at) {
    size_t i = std::min(at / kLatticeStep, lattice.size() - 1);
    if (i + 1 >= lattice.size() && i > 0) {
        --i;
    }
    return i;
}
