// Choosing colours: each flat fill that covers a few percent of a picture comes back as a
// colour of its own, whatever the antialiased blends around it, and the choice is the same
// for every number of threads.
#include "image/quantize.h"
#include "image/colour.h"
#include "image/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

uint32_t key(const Rgb &c) {
    return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16;
}

ColourCount flat(const Rgb &c, uint64_t count) {
    return {key(c), count, {static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)}};
}

// The blends of an antialiased edge between two fills, a few pixels each.
void add_edge(std::vector<ColourCount> &colours, const Rgb &x, const Rgb &y, int steps) {
    for (int s = 1; s < steps; ++s) {
        const auto mix = [&](int u, int v) { return static_cast<int>(std::lround(u + (v - u) * s / double(steps))); };
        colours.push_back(flat({mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b)}, 1 + static_cast<uint64_t>(s % 3)));
    }
}

double nearest_delta_e(const std::vector<uint32_t> &chosen, const Rgb &c) {
    double best = 1e9;
    for (const uint32_t k : chosen) {
        best = std::min(best, std::sqrt(delta_e2(lab_of_key(k), lab_of_key(key(c)))));
    }
    return best;
}

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kWater{153, 204, 242};
constexpr Rgb kLand{250, 229, 178};
constexpr Rgb kMarsh{102, 204, 102};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

struct Case {
    const char *name;
    std::vector<ColourCount> colours;
    std::vector<Rgb> fills;  // each must come back within delta E 1
    int count;
};

std::vector<Case> cases() {
    // A rendered page: margins, three fills, white, and the blends of their edges with
    // one another and with black lines and text.
    std::vector<ColourCount> page{flat(kMagenta, 614399), flat(kWater, 95508), flat(kLand, 95508),
                                  flat(kMarsh, 94371),    flat(kWhite, 91841), flat(kBlack, 20000)};
    const Rgb all[] = {kMagenta, kWater, kLand, kMarsh, kWhite, kBlack};
    for (const Rgb &x : all) {
        for (const Rgb &y : all) {
            if (key(x) < key(y)) {
                add_edge(page, x, y, 32);
            }
        }
    }
    return {
        {"two heavy fills, two colours", {flat(kLand, 95508), flat(kMarsh, 94371)}, {kLand, kMarsh}, 2},
        {"rendered page, 127 colours", page, {kMagenta, kWater, kLand, kMarsh, kWhite, kBlack}, 127},
        {"rendered page, 16 colours", page, {kMagenta, kWater, kLand, kMarsh, kWhite, kBlack}, 16},
    };
}

TEST(ChooseColours, FlatFillsKeepTheirColour) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> chosen = choose_colours(c.colours, c.count, 1);
        EXPECT_LE(chosen.size(), static_cast<size_t>(c.count));
        for (const Rgb &fill : c.fills) {
            EXPECT_LT(nearest_delta_e(chosen, fill), 1.0) << fill.r << "," << fill.g << "," << fill.b;
        }
        EXPECT_EQ(choose_colours(c.colours, c.count, 4), chosen);
    }
}

}  // namespace
