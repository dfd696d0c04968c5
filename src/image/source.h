// A picture to read, whatever its format: the file named on the command line read by the
// reader of its format (reader.h), or a picture made in memory. Its pixels come in raster
// order (rows from the top, each from the left, three bytes red, green, blue each), again
// from the first after a rewind.
#pragma once

#include "common/cli.h"
#include "image/reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ImageSource {
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    const char *kind = "";  // its format's name ("PPM", "PNG", "JPEG", "TIFF"); "" when made
    File file;              // the file it is read from (null when made): for what else it tells
    std::unique_ptr<ImageReader> reader;
};

// A picture already in memory, `width` x `height` RGB pixels that outlive the source.
ImageSource memory_image(const uint8_t *rgb, int32_t width, int32_t height, const std::string &name);

// A picture of `width` x `height` pixels made by `make` as it is read: `count` pixels from
// pixel `first` on, at any place, by several threads at once.
ImageSource made_image(int32_t width, int32_t height, const std::string &name,
                       std::function<void(int64_t first, uint8_t *rgb, size_t count)> make);

// Opens the picture named on the command line ("-": standard input, spooled), of the format
// its first bytes show, and reads its header. A picture that cannot be opened or whose header
// cannot be used is a Failure.
ImageSource open_image(const char *path);

// Reads the next `count` pixels into `rgb`. Returns how many came whole and good; fewer
// than `count` with the reason in `failure`.
inline size_t read_image_pixels(ImageSource &image, uint8_t *rgb, size_t count, PixelFailure &failure) {
    return image.reader->read(rgb, count, failure);
}

// Whether pixels can be read at any place, by several threads at once.
inline bool image_has_positions(const ImageSource &image) { return image.reader->has_places(); }

// Reads `count` pixels from pixel `first` on (counted in raster order) without moving the
// stream, as read_image_pixels would from there. Safe to call from several threads at once.
inline size_t read_image_pixels_at(const ImageSource &image, int64_t first, uint8_t *rgb, size_t count,
                                   PixelFailure &failure) {
    return image.reader->read_at(first, rgb, count, failure);
}

// Back to the first pixel, for another pass.
inline void rewind_image(ImageSource &image) { image.reader->rewind(); }

// The message for a pixel that could not be read, at column x and row y.
inline std::string pixel_failure_message(const ImageSource &image, PixelFailure failure, int64_t x, int64_t y) {
    return image.reader->failure_message(failure, x, y);
}
