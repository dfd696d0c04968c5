/*
 * Turns RGB pixels into palette indices while spreading each pixel's colour error over its
 * neighbours. The Dither keeps the column and two rows of pending errors between calls, so a call
 * may stop in mid-row and the next one carries on there. It holds only a pointer to the colours,
 * which must outlive it.
 */
#include "image/dither.h"

#include <algorithm>
#include <utility>

Dither start_dither(const NearestColours &colours, int64_t width) {
    Dither d;
    d.colours = &colours;
    d.width = width;
    // a pixel of margin on each side, so that the neighbours of the edge pixels exist
    d.current.assign(static_cast<size_t>(width + 2) * 3, 0);
    d.next.assign(static_cast<size_t>(width + 2) * 3, 0);
    return d;
}

size_t dither_pixels(Dither &d, NearestCache &cache, const uint8_t *rgb, size_t count, uint8_t *out) {
    const NearestColours &colours = *d.colours;
    for (size_t i = 0; i < count; ++i) {
        int32_t *here = &d.current[static_cast<size_t>(d.x + 1) * 3];
        int32_t *below = &d.next[static_cast<size_t>(d.x + 1) * 3];
        int value[3];
        for (int k = 0; k < 3; ++k) {
            // Rounds the 16ths to the nearest whole, halves away from zero: 8 gives 1, 7 gives 0,
            // -8 gives -1.
            value[k] =
                std::clamp(rgb[3 * i + static_cast<size_t>(k)] + (here[k] + (here[k] >= 0 ? 8 : -8)) / 16, 0, 255);
        }
        const uint32_t key = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
                             static_cast<uint32_t>(value[2]) << 16;
        const int index = cached_nearest(colours, cache, key);
        const uint32_t chosen = colours.keys[static_cast<size_t>(index)];
        out[i] = colours.output[index];
        for (int k = 0; k < 3; ++k) {
            const int error = value[k] - static_cast<int>((chosen >> (8 * k)) & 0xFFU);
            // The shares add up to 16: an error of 10 goes out as 70, 30, 50 and 10, in all 160
            // sixteenths.
            here[3 + k] += error * 7;
            below[k - 3] += error * 3;
            below[k] += error * 5;
            below[3 + k] += error * 1;
        }
        const uint32_t own = static_cast<uint32_t>(rgb[3 * i]) | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 |
                             static_cast<uint32_t>(rgb[3 * i + 2]) << 16;
        cache.changed += chosen != own ? 1 : 0;
        if (++d.x == d.width) {
            d.x = 0;
            std::swap(d.current, d.next);
            std::fill(d.next.begin(), d.next.end(), 0);
        }
    }
    return count;
}
