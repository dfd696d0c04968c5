#include "image/source.h"

#include "image/jpeg.h"
#include "image/tiff.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A JPEG's start marker, at the stream's start; the stream is left there.
bool is_jpeg(FILE *fp) {
    unsigned char head[3] = {};
    const size_t n = std::fread(head, 1, sizeof head, fp);
    std::rewind(fp);
    return n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// A TIFF's or a BigTIFF's header, at the stream's start; the stream is left there.
bool is_tiff(FILE *fp) {
    unsigned char head[4] = {};
    const size_t n = std::fread(head, 1, sizeof head, fp);
    std::rewind(fp);
    const bool intel = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool motorola = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return n == 4 && (intel || motorola);
}

}  // namespace

ImageSource open_image(const char *path) {
    ImageSource image;
    image.file = open_input(path);
    image.path = path;
    if (is_png(image.file.get())) {
        image.png = true;
        image.png_reader = open_png(image.file.get(), image.path);
        image.width = image.png_reader.width;
        image.height = image.png_reader.height;
        return image;
    }
    const bool jpeg = is_jpeg(image.file.get());
    if (jpeg || is_tiff(image.file.get())) {
        image.decoded = jpeg ? open_jpeg(image.file.get(), image.path) : open_tiff(image.file.get(), image.path);
        image.width = image.decoded.width;
        image.height = image.decoded.height;
        allocate(image.decoded_row, static_cast<size_t>(image.width) * 3, "image row");
        image.decoded_handed = static_cast<size_t>(image.width);  // no row decoded yet
        return image;
    }
    PpmHeader header;
    std::string error;
    if (!read_ppm_header(image.file.get(), path, header, error)) {
        fail(error);
    }
    image.width = header.width;
    image.height = header.height;
    image.start_of_raster = bsb_platform::tell(image.file.get());
    image.scale = sample_scale(header.max_sample);
    return image;
}

ImageSource made_image(int32_t width, int32_t height, const std::string &name,
                       std::function<void(int64_t first, uint8_t *rgb, size_t count)> make) {
    ImageSource image;
    image.path = name;
    image.width = width;
    image.height = height;
    image.made = std::move(make);
    return image;
}

ImageSource memory_image(const uint8_t *rgb, int32_t width, int32_t height, const std::string &name) {
    return made_image(width, height, name, [rgb](int64_t first, uint8_t *out, size_t count) {
        std::memcpy(out, rgb + first * 3, count * 3);
    });
}

namespace {

// Pixels of a JPEG or a TIFF, a row decoded whenever the one in hand is used up.
size_t read_decoded(ImageSource &image, uint8_t *rgb, size_t count) {
    const auto width = static_cast<size_t>(image.width);
    size_t done = 0;
    while (done < count) {
        if (image.decoded_handed == width) {
            if (image.next_pixel / std::max<int64_t>(image.width, 1) >= image.height ||
                !image.decoded.next_row(image.decoded_row.data(), image.error)) {
                break;
            }
            image.decoded_handed = 0;
        }
        const size_t n = std::min(count - done, width - image.decoded_handed);
        std::memcpy(rgb + done * 3, image.decoded_row.data() + image.decoded_handed * 3, n * 3);
        image.decoded_handed += n;
        image.next_pixel += static_cast<int64_t>(n);
        done += n;
    }
    return done;
}

size_t read_memory(const ImageSource &image, int64_t first, uint8_t *rgb, size_t count) {
    const int64_t total = int64_t{image.width} * image.height;
    const auto n = static_cast<size_t>(std::clamp<int64_t>(total - first, 0, static_cast<int64_t>(count)));
    if (n > 0) {
        image.made(first, rgb, n);
    }
    return n;
}

bool in_memory(const ImageSource &image) { return static_cast<bool>(image.made); }

}  // namespace

size_t read_image_pixels(ImageSource &image, uint8_t *rgb, size_t count, PixelFailure &failure) {
    if (in_memory(image)) {
        const size_t n = read_memory(image, image.next_pixel, rgb, count);
        image.next_pixel += static_cast<int64_t>(n);
        failure = n < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
        return n;
    }
    if (image.png) {
        const size_t got = read_png_pixels(image.png_reader, rgb, count, image.error);
        image.next_pixel += static_cast<int64_t>(got);
        failure = !image.error.empty() ? PixelFailure::kBroken
                  : got < count        ? PixelFailure::kUnreadable
                                       : PixelFailure::kNone;
        return got;
    }
    if (image.decoded.next_row) {
        const size_t got = read_decoded(image, rgb, count);
        failure = !image.error.empty() ? PixelFailure::kBroken
                  : got < count        ? PixelFailure::kUnreadable
                                       : PixelFailure::kNone;
        return got;
    }
    const size_t got = read_pixels(image.file.get(), rgb, count);
    const size_t good = image.scale.max_sample == 255 ? got : scale_pixels(image.scale, rgb, got);
    failure = good < got ? PixelFailure::kAboveMaximum : got < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
    return good;
}

bool image_has_positions(const ImageSource &image) { return !image.png && !image.decoded.next_row; }

size_t read_image_pixels_at(const ImageSource &image, int64_t first, uint8_t *rgb, size_t count,
                            PixelFailure &failure) {
    if (in_memory(image)) {
        const size_t n = read_memory(image, first, rgb, count);
        failure = n < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
        return n;
    }
    const size_t got = bsb_platform::read_at(image.file.get(), image.start_of_raster + first * 3, rgb, count * 3) / 3;
    const size_t good = image.scale.max_sample == 255 ? got : scale_pixels(image.scale, rgb, got);
    failure = good < got ? PixelFailure::kAboveMaximum : got < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
    return good;
}

void rewind_image(ImageSource &image) {
    if (in_memory(image)) {
        image.next_pixel = 0;
        return;
    }
    if (image.indexed) {
        return;  // its indices are read at their places
    }
    if (image.decoded.next_row) {  // decoded again from the start
        image.next_pixel = 0;
        image.error.clear();
        image.decoded = {};
        std::rewind(image.file.get());
        image.decoded = is_jpeg(image.file.get()) ? open_jpeg(image.file.get(), image.path)
                                                  : open_tiff(image.file.get(), image.path);
        image.decoded_handed = static_cast<size_t>(image.width);
        return;
    }
    if (image.png) {
        image.next_pixel = 0;
        image.error.clear();
        std::rewind(image.file.get());
        image.png_reader = open_png(image.file.get(), image.path);
        return;
    }
    bsb_platform::seek(image.file.get(), image.start_of_raster, SEEK_SET);
}

std::string pixel_failure_message(const ImageSource &image, PixelFailure failure, int64_t x, int64_t y) {
    char text[160];
    if (failure == PixelFailure::kBroken) {
        return image.error;
    }
    if (failure == PixelFailure::kAboveMaximum) {
        std::snprintf(text, sizeof text, "Pixel (%d,%d) has a sample above the PPM file's maximum value %d\n",
                      static_cast<int>(x), static_cast<int>(y), image.scale.max_sample);
    } else {
        std::snprintf(text, sizeof text, "Can't read pixel (%d,%d) from %s file\n", static_cast<int>(x),
                      static_cast<int>(y),
                      image.png                ? "PNG"
                      : image.decoded.next_row ? image.decoded.kind
                                               : "PPM");
    }
    return text;
}
