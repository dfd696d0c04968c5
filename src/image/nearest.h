// Each pixel to the nearest of a few colours: in CIELAB (delta E) for a chosen palette, or
// by the least squared difference of red, green and blue for a template's palette, the
// lowest entry winning a tie. A small cache per worker remembers the colours it has met,
// since a chart has few of them; behind it a table of every colour shared by all workers
// (a byte each, its pages taken only where colours are met) remembers each colour's nearest
// once it is known, for photographs, whose colours a small cache cannot hold.
#pragma once

#include "image/colour.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The nearest index + 1 of each of the 2^24 colour keys, 0 while not known; written by any
// worker (atomically: a colour's nearest is the same whoever works it out).
struct KnownNearest {
    struct Free {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t[], Free> index;  // null without the memory: then it is not used
};

struct NearestColours {
    enum class Metric { kLab, kRgb };
    Metric metric = Metric::kLab;
    std::vector<uint32_t> keys;  // the colours, by index
    std::vector<Lab> lab;
    std::vector<uint32_t> by_lightness;   // indices sorted by L, for the search in CIELAB
    uint8_t output[256] = {};             // what is written for each index (identity at first)
    std::shared_ptr<KnownNearest> known;  // shared by the copies, which have the same keys
};

NearestColours nearest_colours(const std::vector<uint32_t> &keys, NearestColours::Metric metric);

// The index of the colour nearest `key`.
int nearest_index(const NearestColours &colours, uint32_t key);

// The index of the colour nearest a CIELAB colour, among `lab` (searched in lightness order).
int nearest_index_lab(const NearestColours &colours, const Lab &lab);

// One worker's memory of the colours it has mapped, and how many pixels it changed.
struct NearestCache {
    std::vector<uint32_t> keys;
    std::vector<uint8_t> indices;
    uint64_t changed = 0;  // pixels mapped to a colour other than their own
};

// nearest_index through the cache.
int cached_nearest(const NearestColours &colours, NearestCache &cache, uint32_t key);

// Stores output[nearest index] of each of `count` pixels in `out`; returns `count`.
size_t map_nearest(const NearestColours &colours, NearestCache &cache, const uint8_t *rgb, size_t count, uint8_t *out);
