// A picture reader on any bytes: the header, then every pixel twice (the two passes of
// chartpack), and the two passes alike; a picture that can be read at its places (a TIFF's)
// gives there, block by block, what it gives in order. A picture that cannot be read is a
// Failure, never a crash. Each picture fuzz target is this with its own file name and corpus.
#pragma once

#include "chart_file.h"
#include "image/source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace picture_fuzz {

constexpr int64_t kMaxPixels = 1'000'000;  // larger pictures only make runs slow
constexpr int32_t kMaxRows = 20'000;       // rows without pixels cost time all the same

inline std::vector<uint8_t> read_all(ImageSource &image) {
    std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * 3);
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < image.height; ++y) {
        PixelFailure failure = PixelFailure::kNone;
        const size_t got = read_image_pixels(image, rgb.data(), static_cast<size_t>(image.width), failure);
        all.insert(all.end(), rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(got * 3));
        if (failure != PixelFailure::kNone) {
            break;
        }
    }
    return all;
}

// The whole picture read at its places in blocks of `rows` rows; empty when a block fails.
inline std::vector<uint8_t> read_at_places(const ImageSource &image, int64_t rows) {
    const int64_t block = std::max<int64_t>(1, rows) * image.width;
    const int64_t total = int64_t{image.width} * image.height;
    std::vector<uint8_t> all(static_cast<size_t>(total) * 3);
    for (int64_t first = 0; first < total; first += block) {
        const auto count = static_cast<size_t>(std::min(block, total - first));
        PixelFailure failure = PixelFailure::kNone;
        if (read_image_pixels_at(image, first, all.data() + first * 3, count, failure) != count) {
            return {};
        }
    }
    return all;
}

inline int read_twice(const char *file_name, const uint8_t *data, size_t size) {
    const std::string name = write_chart_file(file_name, data, size);
    if (name.empty()) {
        return 0;
    }
    try {
        ImageSource image = open_image(name.c_str());
        if (int64_t{image.width} * image.height <= kMaxPixels && image.width <= kMaxPixels &&
            image.height <= kMaxRows) {
            const std::vector<uint8_t> first = read_all(image);
            rewind_image(image);
            if (read_all(image) != first) {
                __builtin_trap();
            }
            const bool whole = first.size() == static_cast<size_t>(image.width) * image.height * 3;
            if (whole && image_has_positions(image)) {
                const std::vector<uint8_t> placed = read_at_places(image, image.reader->rows_together());
                if (!placed.empty() && placed != first) {
                    __builtin_trap();
                }
            }
        }
    } catch (const Failure &) {
    }
    std::remove(name.c_str());
    return 0;
}

}  // namespace picture_fuzz
