// A picture read as one stream of pixels in raster order (rows from the top, each from the
// left, three bytes red, green, blue each), whatever its file format, and read again from
// its first pixel for a second pass.
#pragma once

#include "common/cli.h"
#include "image/png.h"
#include "image/ppm.h"
#include "image/rows.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Why a read gave fewer pixels than were asked for.
enum class PixelFailure {
    kNone,
    kUnreadable,    // the raster ends early
    kAboveMaximum,  // a sample above the header's maximum
    kBroken,        // a PNG that cannot be decoded; its reason in ImageSource::error
};

// A PPM's raster is read as it stands (at any place, by several threads at once); a PNG's
// rows as its decoder gives them, from the first.
struct ImageSource {
    File file;
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    int64_t start_of_raster = 0;
    SampleScale scale;
    bool png = false;
    PngReader png_reader;
    // A JPEG's or a TIFF's rows, made RGB as they are decoded: one after another, like a PNG's.
    RowReader decoded;
    std::vector<uint8_t> decoded_row;
    size_t decoded_handed = 0;  // pixels of decoded_row handed out
    std::string error;          // why a PNG could not be decoded: "path: reason"
    // A picture in memory, or one made as it is read (one drawn onto another grid): `count`
    // pixels from pixel `first` on, at any place, by several threads at once.
    std::function<void(int64_t first, uint8_t *rgb, size_t count)> made;
    int64_t next_pixel = 0;  // the next pixel to read (in memory, or of a PNG)
    // A PNG's pixels as palette indices, a byte each, once the first pass has numbered its
    // colours: the last pass reads them at their places on every worker instead of decoding
    // again. Each block of `indexed_rows` rows holds the indices of its own colours, in the
    // order it shows them; `renumber` from `renumber_at[block]` on turns them into the image's.
    File indices;
    bool indexed = false;
    int64_t indexed_rows = 1;
    std::vector<size_t> renumber_at;
    std::vector<uint8_t> renumber;
};

// A picture already in memory, `width` x `height` RGB pixels that outlive the source.
ImageSource memory_image(const uint8_t *rgb, int32_t width, int32_t height, const std::string &name);

// A picture of `width` x `height` pixels made by `make` as it is read.
ImageSource made_image(int32_t width, int32_t height, const std::string &name,
                       std::function<void(int64_t first, uint8_t *rgb, size_t count)> make);

// Opens the picture named on the command line ("-": standard input, spooled), a PNG, a JPEG
// or a TIFF by its first bytes and a PPM otherwise, and reads its header. A picture
// that cannot be opened or whose header cannot be used is a Failure.
ImageSource open_image(const char *path);

// Reads the next `count` pixels into `rgb`. Returns how many came whole and good; fewer
// than `count` with the reason in `failure`.
size_t read_image_pixels(ImageSource &image, uint8_t *rgb, size_t count, PixelFailure &failure);

// Whether pixels can be read at any place (a PPM's raster), by several threads at once.
bool image_has_positions(const ImageSource &image);

// Reads `count` pixels from pixel `first` on (counted in raster order) without moving the
// stream, as read_image_pixels would from there. Safe to call from several threads at once.
size_t read_image_pixels_at(const ImageSource &image, int64_t first, uint8_t *rgb, size_t count, PixelFailure &failure);

// Back to the first pixel, for the second pass.
void rewind_image(ImageSource &image);

// The message for a pixel that could not be read, at column x and row y.
std::string pixel_failure_message(const ImageSource &image, PixelFailure failure, int64_t x, int64_t y);
