// A picture's colours with how many pixels have each, for choosing a palette. Exact while
// the picture has at most kMaxExactColours colours; beyond that, colours are gathered in
// cells of 4 x 4 x 4 codes (6 bits a channel), each with the mean of its pixels, so that
// memory stays bounded whatever the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One colour (or one cell's mean colour) and its number of pixels.
struct ColourCount {
    uint32_t key = 0;  // the exact colour, or the cell's mean rounded
    uint64_t count = 0;
    double mean[3] = {};  // red, green, blue: the exact colour, or the cell's mean
};

// The colours of one block of pixels, counted by a worker: in order of first appearance
// within the block.
struct BlockColours {
    std::vector<uint32_t> keys;    // open-addressing table, kEmpty where unused
    std::vector<uint32_t> counts;  // per slot
    std::vector<uint32_t> order;   // slots in use, in order of first use
};

void count_block(BlockColours &block, const uint8_t *rgb, size_t pixels);

struct Histogram {
    static constexpr size_t kMaxExactColours = size_t{1} << 19;
    bool exact = true;
    std::vector<uint32_t> keys;  // exact: open-addressing table of colours
    std::vector<uint64_t> counts;
    std::vector<uint64_t> sums;  // cells: 4 per cell, count and the three channel sums
    size_t distinct = 0;         // exact colours (or cells in use)
};

// Adds a block's counts; blocks may come in any order, the histogram is the same.
void merge_block(Histogram &histogram, const BlockColours &block);

// The slot of an exact colour in the histogram's table, or -1 (a colour it does not hold, or
// a histogram of cells).
int64_t histogram_slot(const Histogram &histogram, uint32_t key);

// The histogram's colours, sorted by key.
std::vector<ColourCount> histogram_colours(const Histogram &histogram);
