// A picture drawn onto a grid, without PROJ: held in memory at a byte a pixel or three, and
// drawn through a transform that puts each grid pixel's centre on a picture pixel's centre,
// so that the drawing is the picture itself wherever the lattice interpolates.
#include "warp/picture.h"
#include "bsb.h"
#include "image/held.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> rgb_of(size_t count, uint32_t (*colour)(size_t)) {
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = colour(i);
        rgb[3 * i] = static_cast<uint8_t>(c);
        rgb[3 * i + 1] = static_cast<uint8_t>(c >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(c >> 16);
    }
    return rgb;
}

struct HeldCase {
    const char *name;
    uint32_t (*colour)(size_t);
    bool indexed;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class Held : public testing::TestWithParam<HeldCase> {};

// The 257th colour comes after the first block of pixels is held as indices.
TEST_P(Held, EveryPixelAsItWas) {
    const int32_t width = 300;
    const int32_t height = 300;
    const std::vector<uint8_t> rgb = rgb_of(size_t{width} * height, GetParam().colour);
    ImageSource image = memory_image(rgb.data(), width, height, "picture");
    const HeldPicture held = hold_picture(image);
    EXPECT_EQ(held.indexed, GetParam().indexed);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        ASSERT_EQ(std::memcmp(held_pixel(held, i), rgb.data() + 3 * i, 3), 0) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, Held,
    testing::Values(HeldCase{"Few", [](size_t i) { return static_cast<uint32_t>(i % 200 * 0x010203); }, true},
                    HeldCase{"ManyLater",
                             [](size_t i) { return static_cast<uint32_t>(i < 70000 ? i % 200 : 200 + i % 100) * 77U; },
                             false}),
    testing_support::case_name<HeldCase>);

// A grid of the picture's size plus `extra` columns, whose pixel centres the transform takes
// to the picture's pixel centres: the drawing is the picture, then white.
std::vector<uint8_t> draw(const HeldPicture &picture, int32_t extra, bool bilinear, size_t first, size_t count) {
    MercatorFrame frame;
    frame.box = {40.2, 10.0, 40.0, 10.3};
    frame.width = picture.width + extra;
    frame.height = picture.height;
    const double top = bsb_mercator_northing(frame.box.north, 0);
    const double bottom = bsb_mercator_northing(frame.box.south, 0);
    const auto to_picture = [&](std::span<double> x, std::span<double> y) {
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = (x[i] - frame.box.west) / (frame.box.east - frame.box.west) * frame.width;
            y[i] = (top - bsb_mercator_northing(y[i], 0)) / (top - bottom) * frame.height;
        }
    };
    const PictureWarp warp = plan_warp(frame, to_picture, picture, bilinear);
    std::vector<uint8_t> rgb(count * 3);
    warp_pixels(warp, static_cast<int64_t>(first), rgb.data(), count);
    return rgb;
}

TEST(Warp, PixelCentresOnPixelCentresGiveThePicture) {
    const int32_t width = 41;  // lattice cells of 16 and a last one of 8, rows too
    const int32_t height = 37;
    const std::vector<uint8_t> rgb =
        rgb_of(size_t{width} * height, [](size_t i) { return static_cast<uint32_t>(i * 2654435761U) & 0xFFFFFFU; });
    ImageSource image = memory_image(rgb.data(), width, height, "picture");
    const HeldPicture held = hold_picture(image);
    ASSERT_FALSE(held.indexed);
    const int32_t extra = 3;
    const size_t grid_width = size_t{width} + extra;
    for (const bool bilinear : {false, true}) {
        // the whole grid at once, and again a piece at a time across rows
        std::vector<uint8_t> all = draw(held, extra, bilinear, 0, grid_width * height);
        std::vector<uint8_t> pieces;
        for (size_t at = 0; at < grid_width * height; at += 29) {
            const std::vector<uint8_t> piece =
                draw(held, extra, bilinear, at, std::min<size_t>(29, grid_width * height - at));
            pieces.insert(pieces.end(), piece.begin(), piece.end());
        }
        EXPECT_TRUE(pieces == all);
        for (size_t y = 0; y < size_t{height}; ++y) {
            for (size_t x = 0; x < grid_width; ++x) {
                const uint8_t *got = all.data() + 3 * (y * grid_width + x);
                const uint8_t white[3] = {255, 255, 255};
                const uint8_t *want = x < size_t{width} ? rgb.data() + 3 * (y * width + x) : white;
                ASSERT_EQ(std::memcmp(got, want, 3), 0) << (bilinear ? "bilinear" : "nearest") << " " << x << "," << y;
            }
        }
    }
}

}  // namespace
