// A picture held in memory whole, for drawing it onto another grid: a byte a pixel (an index
// of its colours) while it has at most 256 colours, else three bytes (red, green, blue).
#pragma once

#include "image/source.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct HeldPicture {
    int32_t width = 0;
    int32_t height = 0;
    bool indexed = true;
    std::vector<uint8_t> pixels;   // row after row: indices, or RGB
    uint8_t colours[256][3] = {};  // the indices' colours
};

// Reads the picture from its first pixel to its last. A pixel that cannot be read, or memory
// that cannot be had for it, is a Failure.
HeldPicture hold_picture(ImageSource &image);

// The colour of pixel `i` (counted in raster order).
inline const uint8_t *held_pixel(const HeldPicture &p, size_t i) {
    return p.indexed ? p.colours[p.pixels[i]] : p.pixels.data() + 3 * i;
}
