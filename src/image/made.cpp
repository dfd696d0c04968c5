// Pictures made in memory: an array of pixels, or pixels made as they are read (a picture
// drawn onto another grid). Every pixel at its place, on several threads at once.
#include "image/source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

class MadeReader final : public ImageReader {
  public:
    MadeReader(int32_t width, int32_t height, std::function<void(int64_t, uint8_t *, size_t)> make)
        : width_(width), height_(height), make_(std::move(make)) {}

    [[nodiscard]] ImageHeader header() const override { return {width_, height_}; }

    size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) override {
        const size_t n = read_at(next_, rgb, count, failure);
        next_ += static_cast<int64_t>(n);
        return n;
    }

    void rewind() override { next_ = 0; }

    [[nodiscard]] bool has_places() const override { return true; }

    size_t read_at(int64_t first, uint8_t *rgb, size_t count, PixelFailure &failure) const override {
        const int64_t total = int64_t{width_} * height_;
        const auto n = static_cast<size_t>(std::clamp<int64_t>(total - first, 0, static_cast<int64_t>(count)));
        if (n > 0) {
            make_(first, rgb, n);
        }
        failure = n < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
        return n;
    }

    [[nodiscard]] std::string failure_message(PixelFailure /*failure*/, int64_t x, int64_t y) const override {
        return unreadable_pixel_message("PPM", x, y);  // as a PPM's raster that ends early
    }

  private:
    int32_t width_;
    int32_t height_;
    std::function<void(int64_t, uint8_t *, size_t)> make_;
    int64_t next_ = 0;  // the next pixel to read
};

}  // namespace

ImageSource made_image(int32_t width, int32_t height, const std::string &name,
                       std::function<void(int64_t first, uint8_t *rgb, size_t count)> make) {
    ImageSource image;
    image.path = name;
    image.width = width;
    image.height = height;
    image.reader = std::make_unique<MadeReader>(width, height, std::move(make));
    return image;
}

ImageSource memory_image(const uint8_t *rgb, int32_t width, int32_t height, const std::string &name) {
    return made_image(width, height, name, [rgb](int64_t first, uint8_t *out, size_t count) {
        std::memcpy(out, rgb + first * 3, count * 3);
    });
}
