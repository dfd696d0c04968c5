// The lattice where the transform fails on part of the grid: both its users (a picture drawn
// onto a Mercator grid, a chart sampled for the tiles) give there what the exact transform
// gives pixel by pixel. The transform puts each grid pixel's centre on an image pixel's centre
// wherever it does not fail, so that the exact answer is the image itself, or nothing.
#include "bsb.h"
#include "image/held.h"
#include "support/support.h"
#include "warp/picture.h"
#include "warp/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace {

constexpr int32_t kWidth = 45;  // lattice cells of 16 and a last one of 12, rows of 16 and 7
constexpr int32_t kHeight = 40;

struct FailureCase {
    const char *name;
    bool (*fails)(double x, double y);  // at the image's position x, y
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kCases[] = {
    // through the middle of the last cells: their right nodes fail, their left columns do not
    {"EastOfAColumn", [](double x, double /*y*/) { return x > 37.0; }},
    // the node at grid pixel 16,16 alone, the corner of four cells
    {"OneNode", [](double x, double y) { return std::fabs(x - 16.5) < 0.25 && std::fabs(y - 16.5) < 0.25; }},
    // across cells of every kind: a half-plane meets a cell only where it meets a node of it
    {"BeyondADiagonal", [](double x, double y) { return x + y > 50.3; }},
    // every node of the second cell but its top-left one
    {"AllButACorner", [](double x, double y) { return x > 18.0 || y > 18.0; }},
};

class FailedNodes : public testing::TestWithParam<FailureCase> {};

// The grid positions' image positions through the case's transform: NaN where it fails.
void fail_where(const FailureCase &c, std::span<double> x, std::span<double> y) {
    for (size_t i = 0; i < x.size(); ++i) {
        if (c.fails(x[i], y[i])) {
            x[i] = y[i] = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

TEST_P(FailedNodes, PictureDrawnAsTheExactTransformDrawsIt) {
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(i * 2654435761U >> 13);  // thousands of colours: held as RGB
    }
    ImageSource image = memory_image(rgb.data(), kWidth, kHeight, "picture");
    const HeldPicture held = hold_picture(image);
    MercatorFrame frame;
    frame.box = {40.2, 10.0, 40.0, 10.3};
    frame.width = kWidth;
    frame.height = kHeight;
    const double top = bsb_mercator_northing(frame.box.north, 0);
    const double bottom = bsb_mercator_northing(frame.box.south, 0);
    const auto to_picture = [&](std::span<double> x, std::span<double> y) {
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = (x[i] - frame.box.west) / (frame.box.east - frame.box.west) * kWidth;
            y[i] = (top - bsb_mercator_northing(y[i], 0)) / (top - bottom) * kHeight;
        }
        fail_where(GetParam(), x, y);
    };
    for (const bool bilinear : {false, true}) {
        const PictureWarp warp = plan_warp(frame, to_picture, held, bilinear);
        std::vector<uint8_t> drawn(rgb.size());
        warp_pixels(warp, 0, drawn.data(), size_t{kWidth} * kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const size_t at = 3 * (size_t(y) * kWidth + size_t(x));
                const uint8_t white[3] = {255, 255, 255};
                const uint8_t *want = GetParam().fails(x + 0.5, y + 0.5) ? white : rgb.data() + at;
                ASSERT_EQ(std::memcmp(drawn.data() + at, want, 3), 0)
                    << (bilinear ? "bilinear" : "nearest") << " at " << x << "," << y;
            }
        }
    }
}

TEST_P(FailedNodes, ChartSampledAsTheExactTransformSamplesIt) {
    ChartPlace place;
    place.width = kWidth;
    place.height = kHeight;
    place.georef.mid_lon = kWidth / 2.0;  // the grid's longitudes are the chart's own
    GridLines grid;
    for (int32_t x = 0; x < kWidth; ++x) {
        grid.lons.push_back(x + 0.5);
    }
    for (int32_t y = 0; y < kHeight; ++y) {
        grid.lats.push_back(y + 0.5);
    }
    std::vector<int64_t> pixels;
    sample_chart(
        place, grid, [](std::span<double> x, std::span<double> y) { fail_where(GetParam(), x, y); }, pixels);
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const int64_t want = GetParam().fails(x + 0.5, y + 0.5) ? -1 : int64_t{y} * kWidth + x;
            ASSERT_EQ(pixels[size_t(y) * kWidth + size_t(x)], want) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, FailedNodes, testing::ValuesIn(kCases), testing_support::case_name<FailureCase>);

}  // namespace
