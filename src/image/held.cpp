/*
 * Reads a picture in chunks into one buffer, a byte a pixel at first, with a palette that grows as
 * colours appear. The chunk that brings a 257th colour makes the pixels stored so far expand to
 * RGB, and later chunks are copied as they come. The palette's colours reach the picture only at
 * that switch or at the end.
 */
#include "image/held.h"

#include "image/palette.h"

#include <algorithm>

namespace {

constexpr size_t kChunkPixels = 65536;

void take_colours(HeldPicture &p, const Palette &palette) {
    // num_colors is 257 after an overflow, while color_map still has 256 entries.
    for (int i = 0; i < std::min(palette.num_colors, Palette::kCapacity); ++i) {
        const uint32_t key = palette.color_map[i];
        p.colours[i][0] = static_cast<uint8_t>(key);
        p.colours[i][1] = static_cast<uint8_t>(key >> 8);
        p.colours[i][2] = static_cast<uint8_t>(key >> 16);
    }
}

// From a byte a pixel to three, once the picture shows its 257th colour.
void to_rgb(HeldPicture &p, const Palette &palette, size_t done, const std::string &path) {
    // The loop below looks up p.colours, which is still all zero until this call.
    take_colours(p, palette);
    std::vector<uint8_t> rgb;
    allocate(rgb, static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3, path, "the picture to draw");
    for (size_t i = 0; i < done; ++i) {
        std::copy_n(p.colours[p.pixels[i]], 3, rgb.data() + 3 * i);
    }
    p.pixels = std::move(rgb);
    p.indexed = false;
}

}  // namespace

HeldPicture hold_picture(ImageSource &image) {
    HeldPicture p;
    p.width = image.width;
    p.height = image.height;
    const size_t total = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    allocate(p.pixels, total, image.path, "the picture to draw");
    std::vector<uint8_t> chunk(kChunkPixels * 3);
    Palette palette;
    for (size_t done = 0; done < total;) {
        const size_t want = std::min(kChunkPixels, total - done);
        PixelFailure failure = PixelFailure::kNone;
        const size_t good = read_image_pixels(image, chunk.data(), want, failure);
        if (p.indexed && !collect_pixels(palette, chunk.data(), good)) {
            // Only the `done` pixels of earlier chunks have indices to expand; this chunk is
            // copied whole below.
            to_rgb(p, palette, done, image.path);
        }
        if (p.indexed) {
            map_pixels(palette, chunk.data(), good, p.pixels.data() + done);
        } else {
            std::copy_n(chunk.data(), good * 3, p.pixels.data() + 3 * done);
        }
        if (failure != PixelFailure::kNone) {
            // At width 100, done 65536 and good 10 give pixel 65546: column 46, row 655.
            const auto at = static_cast<int64_t>(done + good);
            const int64_t width = std::max<int64_t>(p.width, 1);
            fail(pixel_failure_message(image, failure, at % width, at / width));
        }
        done += good;
    }
    if (p.indexed) {
        take_colours(p, palette);
    }
    return p;
}
