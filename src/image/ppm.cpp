/*
 * Reads binary PPM pictures of one byte a sample as RGB scaled to 0..255. open_ppm parses the
 * header, which leaves the stream on the first raster byte; the reader records that position when
 * it is made, and rewind and read_at count from it. Reading in order and reading at a place both
 * end in one check, which scales the samples and tells a sample above the maximum from a read that
 * came up short.
 */
#include "image/ppm.h"

#include "common/cli.h"
#include "platform/platform.h"

#include <cstdio>
#include <limits>
#include <string>

namespace {

// EOF does not count as a space, which is what ends skip_space at the end of the file.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips whitespace and "#" comments that run to the end of their line.
int skip_space(FILE *fp) {
    int c = bsb_platform::read_byte(fp);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = bsb_platform::read_byte(fp);
            }
        } else if (!is_space(c)) {
            return c;
        }
        c = bsb_platform::read_byte(fp);
    }
}

// Reads a decimal number after whitespace and comments; false when none is there or it
// does not fit 32 bits. The byte after the digits is put back.
bool read_number(FILE *fp, int64_t &value) {
    int c = skip_space(fp);
    // A sign is taken here so that "-5" is read as a number and then turned down by the caller's
    // range check.
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = bsb_platform::read_byte(fp);
    }
    if (c < '0' || c > '9') {
        return false;
    }
    value = 0;
    bool fits = true;
    for (; c >= '0' && c <= '9'; c = bsb_platform::read_byte(fp)) {
        value = value * 10 + (c - '0');
        // Held at the maximum so that a long run of digits cannot overflow: 2147483648 becomes
        // 2147483647 with `fits` false, and the digits left are still consumed.
        if (value > std::numeric_limits<int32_t>::max()) {
            fits = false;
            value = std::numeric_limits<int32_t>::max();
        }
    }
    ungetc(c, fp);
    value = negative ? -value : value;
    return fits;
}

}  // namespace

// Counts whole pixels only: 10 bytes read make 3 pixels, though the stream has moved past the
// tenth byte too.
size_t read_pixels(FILE *ppm, uint8_t *rgb, size_t count) { return std::fread(rgb, 1, count * 3, ppm) / 3; }

// Rounds to nearest: with a maximum of 100, sample 50 becomes (50 x 255 + 50) / 100 = 128. The
// maximum is the divisor, so it must be at least 1.
SampleScale sample_scale(int max_sample) {
    SampleScale scale;
    scale.max_sample = max_sample;
    for (int s = 0; s <= max_sample && s < 256; ++s) {
        scale.table[s] = static_cast<uint8_t>((s * 255 + max_sample / 2) / max_sample);
    }
    return scale;
}

// Works in place and stops at the first pixel with a sample above the maximum, returning its index
// and leaving it and the rest unscaled. The check must come before the lookup, as the table is
// filled only up to the maximum.
size_t scale_pixels(const SampleScale &scale, uint8_t *rgb, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t *pixel = rgb + 3 * i;
        if (pixel[0] > scale.max_sample || pixel[1] > scale.max_sample || pixel[2] > scale.max_sample) {
            return i;
        }
        for (int k = 0; k < 3; ++k) {
            pixel[k] = scale.table[pixel[k]];
        }
    }
    return count;
}

bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header, std::string &error) {
    const int p = bsb_platform::read_byte(ppm);
    const int six = bsb_platform::read_byte(ppm);
    const int after = bsb_platform::read_byte(ppm);
    // Put back because it may begin a comment or be the space before the width; a digit here, as
    // in "P65", means another format number.
    ungetc(after, ppm);
    if (p != 'P' || six != '6' || (after >= '0' && after <= '9')) {
        error = std::string(path) + ": not a binary PPM image (P6)\n";
        return false;
    }
    int64_t width = -1;
    int64_t height = -1;
    if (!read_number(ppm, width) || !read_number(ppm, height) || width < 0 || height < 0) {
        error = std::string(path) + ": PPM width and height must be numbers from 0 to 2147483647\n";
        return false;
    }
    int64_t max_sample = 0;
    if (!read_number(ppm, max_sample) || max_sample < 1 || max_sample > 255) {
        error = std::string(path) + ": PPM maximum sample value must be 1 to 255\n";
        return false;
    }
    // Just one byte is taken, since a first sample of 10 or 32 looks like whitespace too, and
    // skipping it would shift the whole raster.
    bsb_platform::read_byte(ppm);  // the single whitespace byte that ends the header
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.max_sample = static_cast<int>(max_sample);
    return true;
}

namespace {

// A PPM's raster is read as it stands: at any place, by several threads at once.
class PpmReader final : public ImageReader {
  public:
    PpmReader(FILE *fp, const PpmHeader &header)
        : fp_(fp),
          header_{header.width, header.height},
          start_(bsb_platform::tell(fp)),
          scale_(sample_scale(header.max_sample)) {}

    [[nodiscard]] ImageHeader header() const override { return header_; }

    size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) override {
        return checked(read_pixels(fp_, rgb, count), rgb, count, failure);
    }

    void rewind() override { bsb_platform::seek(fp_, start_, SEEK_SET); }

    [[nodiscard]] bool has_places() const override { return true; }

    // `first` counts pixels from the raster's start, so pixel 100 is read from 300 bytes past
    // `start_`.
    size_t read_at(int64_t first, uint8_t *rgb, size_t count, PixelFailure &failure) const override {
        return checked(bsb_platform::read_at(fp_, start_ + first * 3, rgb, count * 3) / 3, rgb, count, failure);
    }

    [[nodiscard]] std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const override {
        if (failure != PixelFailure::kAboveMaximum) {
            return unreadable_pixel_message("PPM", x, y);
        }
        char text[160];
        std::snprintf(text, sizeof text, "Pixel (%d,%d) has a sample above the PPM file's maximum value %d\n",
                      static_cast<int>(x), static_cast<int>(y), scale_.max_sample);
        return text;
    }

  private:
    // `got` pixels read of `count`: scaled to 0..255, and why fewer are good.
    size_t checked(size_t got, uint8_t *rgb, size_t count, PixelFailure &failure) const {
        // With a maximum of 255 no byte can exceed it and the table would map each sample to
        // itself, so the pass is left out.
        const size_t good = scale_.max_sample == 255 ? got : scale_pixels(scale_, rgb, got);
        // A sample above the maximum comes before the point where the data ran out, so it is
        // reported first: 10 pixels got of 20, with pixel 4 bad, gives 4 and kAboveMaximum.
        failure = good < got    ? PixelFailure::kAboveMaximum
                  : got < count ? PixelFailure::kUnreadable
                                : PixelFailure::kNone;
        return good;
    }

    FILE *fp_;
    ImageHeader header_;
    int64_t start_;  // of the raster
    SampleScale scale_;
};

// Accepts whatever it is shown, so a file that is no PPM is turned down only in open_ppm, with
// read_ppm_header's reason.
bool any_file(const uint8_t * /*head*/, size_t /*size*/) { return true; }

std::unique_ptr<ImageReader> open_ppm(FILE *fp, const std::string &path) {
    PpmHeader header;
    std::string error;
    if (!read_ppm_header(fp, path.c_str(), header, error)) {
        fail(error);
    }
    return std::make_unique<PpmReader>(fp, header);
}

}  // namespace

ImageFormat ppm_format() { return {"PPM", any_file, open_ppm}; }
