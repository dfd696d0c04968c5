// Floyd-Steinberg error diffusion onto a few colours, for photographs and shaded relief:
// each pixel, with the error its neighbours passed on, goes to the nearest colour, and its
// own error is passed on (7/16 right, 3/16 below left, 5/16 below, 1/16 below right). The
// pixels must come in raster order, on one thread; the same pixels give the same indices.
#pragma once

#include "image/nearest.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Dither {
    const NearestColours *colours = nullptr;
    int64_t width = 0;
    int64_t x = 0;                 // the next pixel's column
    std::vector<int32_t> current;  // errors for this row and the next, 16ths, 3 a pixel
    std::vector<int32_t> next;
};

Dither start_dither(const NearestColours &colours, int64_t width);

// Maps the next `count` pixels; returns `count`.
size_t dither_pixels(Dither &dither, NearestCache &cache, const uint8_t *rgb, size_t count, uint8_t *out);
