// A picture drawn onto a grid, without PROJ: held in memory at a byte a pixel or three, and
// drawn through a transform that puts each grid pixel's centre on a picture pixel's centre,
// so that the drawing is the picture itself wherever the lattice interpolates.
#include "warp/picture.h"
#include "bsb.h"
#include "image/held.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The rule, pixel by pixel: the picture's pixel a position falls in, or the four pixel centres
// around it weighted in 256ths (lround), the edges' pixels standing for what lies beyond;
// white outside.
void by_the_rule(const HeldPicture &p, double x, double y, bool bilinear, uint8_t *rgb) {
    if (!(x >= 0.0 && y >= 0.0 && x < p.width && y < p.height)) {
        std::memset(rgb, 255, 3);
        return;
    }
    const auto at = [&](int32_t px, int32_t py) { return held_pixel(p, size_t(py) * size_t(p.width) + size_t(px)); };
    if (!bilinear) {
        std::memcpy(rgb, at(int32_t(x), int32_t(y)), 3);
        return;
    }
    const double u = std::clamp(x - 0.5, 0.0, p.width - 1.0);
    const double v = std::clamp(y - 0.5, 0.0, p.height - 1.0);
    const auto x0 = int32_t(u);
    const auto y0 = int32_t(v);
    const int32_t x1 = std::min(x0 + 1, p.width - 1);
    const int32_t y1 = std::min(y0 + 1, p.height - 1);
    const auto wx = uint32_t(std::lround((u - x0) * 256.0));
    const auto wy = uint32_t(std::lround((v - y0) * 256.0));
    for (int k = 0; k < 3; ++k) {
        const uint32_t top = at(x0, y0)[k] * (256 - wx) + at(x1, y0)[k] * wx;
        const uint32_t bottom = at(x0, y1)[k] * (256 - wx) + at(x1, y1)[k] * wx;
        rgb[k] = uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
}

// A picture turned and stretched a little, part of it off the grid: positions in 512ths of
// a pixel (exact in doubles, on the lattice and between), so that every fraction comes, the
// halves where the weight rounds and the last, which rounds to the next pixel. The drawing
// is the rule's, pixel for pixel, held as indices or as RGB, within the picture and at its
// edges.
TEST(Warp, TurnedPictureDrawnByTheRule) {
    const int32_t width = 61;
    const int32_t height = 47;
    for (const bool indexed : {true, false}) {
        const std::vector<uint8_t> rgb =
            rgb_of(size_t{width} * height, [](size_t i) { return static_cast<uint32_t>(i * 2654435761U) & 0xFFFFFFU; });
        std::vector<uint8_t> few(rgb.size());
        for (size_t i = 0; i < few.size(); ++i) {
            few[i] = static_cast<uint8_t>(rgb[i] & (i % 3 == 2 ? 0xC0 : 0xE0));  // 8 x 8 x 4 colours at most
        }
        ImageSource image = memory_image(indexed ? few.data() : rgb.data(), width, height, "picture");
        const HeldPicture held = hold_picture(image);
        ASSERT_EQ(held.indexed, indexed);
        MercatorFrame frame;
        frame.box = {40.2, 10.0, 40.0, 10.3};
        frame.width = width + 9;
        frame.height = height + 6;
        const double top = bsb_mercator_northing(frame.box.north, 0);
        const double bottom = bsb_mercator_northing(frame.box.south, 0);
        const auto position = [](double gx, double gy, double &x, double &y) {
            x = 0.998046875 * gx + 0.03125 * gy - 3.0;
            y = -0.03125 * gx + 1.001953125 * gy - 2.5;
        };
        const auto to_picture = [&](std::span<double> x, std::span<double> y) {
            for (size_t i = 0; i < x.size(); ++i) {
                const double column =
                    std::round((x[i] - frame.box.west) / (frame.box.east - frame.box.west) * frame.width - 0.5);
                const double row =
                    std::round((top - bsb_mercator_northing(y[i], 0)) / (top - bottom) * frame.height - 0.5);
                position(column + 0.5, row + 0.5, x[i], y[i]);
            }
        };
        for (const bool bilinear : {false, true}) {
            const PictureWarp warp = plan_warp(frame, to_picture, held, bilinear);
            const size_t count = size_t(frame.width) * size_t(frame.height);
            std::vector<uint8_t> drawn(count * 3);
            warp_pixels(warp, 0, drawn.data(), count);
            for (int32_t gy = 0; gy < frame.height; ++gy) {
                for (int32_t gx = 0; gx < frame.width; ++gx) {
                    double x = 0.0;
                    double y = 0.0;
                    position(gx + 0.5, gy + 0.5, x, y);
                    uint8_t want[3];
                    by_the_rule(held, x, y, bilinear, want);
                    ASSERT_EQ(std::memcmp(drawn.data() + 3 * (size_t(gy) * size_t(frame.width) + size_t(gx)), want, 3),
                              0)
                        << (indexed ? "indexed " : "RGB ") << (bilinear ? "bilinear" : "nearest") << " at " << gx << ","
                        << gy;
                }
            }
        }
    }
}

}  // namespace
