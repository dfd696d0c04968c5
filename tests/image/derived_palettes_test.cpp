// The alternate palettes derived for a made chart's colours, against the entries published
// charts give the same RGB/ colours, in CIEDE2000.
#include "image/derived_palettes.h"
#include "bsb/palettes.h"
#include "image/colour.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Red goes in the lowest byte, so {219, 73, 150} becomes 0x9649DB. Components must lie in 0..255,
// since nothing masks a larger or negative one before it reaches its neighbours' bits.
uint32_t key(const std::array<int, 3> &c) {
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16;
}

double radians(double degrees) { return degrees * kPi / 180.0; }

// The CIEDE2000 colour difference (Sharma, Wu and Dalal's formulation).
double ciede2000(const Lab &x, const Lab &y) {
    const double c_mean = (std::hypot(x.a, x.b) + std::hypot(y.a, y.b)) / 2.0;
    // Stretches the a axis for colours near grey: g nears 0.5 as the mean chroma falls to 0, is
    // about 0.15 at chroma 25, and fades to 0 for vivid colours.
    const double g = 0.5 * (1.0 - std::sqrt(std::pow(c_mean, 7) / (std::pow(c_mean, 7) + std::pow(25.0, 7))));
    const double a1 = x.a * (1.0 + g);
    const double a2 = y.a * (1.0 + g);
    const double c1 = std::hypot(a1, x.b);
    const double c2 = std::hypot(a2, y.b);
    // atan2 gives -180..180, while the wrap-around tests below expect hues in 0..360.
    const auto hue = [](double b, double a) {
        const double h = std::atan2(b, a) * 180.0 / kPi;
        return h < 0.0 ? h + 360.0 : h;
    };
    const double h1 = c1 == 0.0 ? 0.0 : hue(x.b, a1);
    const double h2 = c2 == 0.0 ? 0.0 : hue(y.b, a2);
    double dh = c1 * c2 == 0.0 ? 0.0 : h2 - h1;
    // Takes the short way round the hue circle: from 350 to 10 the raw difference is -340, which
    // becomes 20.
    dh = dh > 180.0 ? dh - 360.0 : dh < -180.0 ? dh + 360.0 : dh;
    // Turns the angle into a length comparable with the chroma difference. Its sign must survive,
    // because the rotation term multiplies the two.
    const double big_dh = 2.0 * std::sqrt(c1 * c2) * std::sin(radians(dh / 2.0));
    const double l_mean = (x.l + y.l) / 2.0;
    const double cp = (c1 + c2) / 2.0;
    // A grey has hue 0 here, so when either colour is grey the plain sum is already the other's
    // hue and must not be halved.
    double h_mean = h1 + h2;
    if (c1 * c2 != 0.0) {
        // The mean must lie on the shorter arc. Hues 10 and 200 are 190 apart with a sum of 210,
        // giving 285 and not 105; hues 100 and 300 have a sum of 400, giving 20 and not 200.
        h_mean = std::fabs(h1 - h2) <= 180.0 ? h_mean / 2.0
                 : h_mean < 360.0            ? (h_mean + 360.0) / 2.0
                                             : (h_mean - 360.0) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos(radians(h_mean - 30.0)) + 0.24 * std::cos(radians(2.0 * h_mean)) +
                     0.32 * std::cos(radians(3.0 * h_mean + 6.0)) - 0.20 * std::cos(radians(4.0 * h_mean - 63.0));
    // Smallest, 1, at a mean lightness of 50 and about 1.75 at 100, so equal lightness steps count
    // for less near black and white.
    const double sl =
        1.0 + 0.015 * (l_mean - 50.0) * (l_mean - 50.0) / std::sqrt(20.0 + (l_mean - 50.0) * (l_mean - 50.0));
    const double sc = 1.0 + 0.045 * cp;
    const double sh = 1.0 + 0.015 * cp * t;
    // Matters only for blues: the exponential peaks at hue 275 and is almost nothing far from it.
    // The term is negative there, so chroma and hue differences of the same sign partly cancel.
    const double rt = -2.0 * std::sqrt(std::pow(cp, 7) / (std::pow(cp, 7) + std::pow(25.0, 7))) *
                      std::sin(radians(60.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2))));
    const double dl = (y.l - x.l) / sl;
    const double dc = (c2 - c1) / sc;
    const double dhs = big_dh / sh;
    return std::sqrt(dl * dl + dc * dc + dhs * dhs + rt * dc * dhs);
}

// Checks the measure itself, since the tolerances in PublishedEntries mean nothing if it is off.
// In the second pair the hues are 0 and about 332, so both the difference and the mean have to
// wrap. The expected values have four decimals, hence the 1e-4.
TEST(DerivedPalettes, Ciede2000OfSharmasPairs) {
    struct Pair {
        Lab x, y;
        double de;
    };
    for (const Pair &p : {Pair{{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
                          Pair{{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
                          Pair{{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
                          Pair{{22.7233, 20.0904, -46.694}, {23.0331, 14.973, -42.5619}, 2.0373}}) {
        EXPECT_NEAR(ciede2000(p.x, p.y), p.de, 1e-4);
    }
}

// RGB/ colours of published charts, with the entries the charts give them in DAY/, DSK/,
// NGT/, NGR/, GRY/, PRC/ and PRG/; a scan's colours a few units off them take the same
// entries within a wider tolerance.
struct Worked {
    std::array<int, 3> rgb;
    // The order is that of kAlternatePalettes and of the derived colours, as one index reads all
    // three.
    std::array<std::array<int, 3>, 7> published;
    double tolerance;  // CIEDE2000, for each palette
};

// Stands for both the exact colour and the one a few units off. NGR/ takes its red from PRG/'s
// grey, 204, and not from GRY/'s 199.
constexpr std::array<std::array<int, 3>, 7> kWater = {
    {{185, 210, 240}, {93, 105, 120}, {0, 0, 38}, {204, 0, 0}, {199, 199, 199}, {181, 206, 240}, {204, 204, 204}}};
constexpr std::array<std::array<int, 3>, 7> kLand = {
    {{238, 223, 161}, {119, 112, 81}, {30, 21, 13}, {220, 0, 0}, {215, 215, 215}, {247, 239, 181}, {222, 222, 222}}};
// The day entry is far more vivid than the RGB/ colour 150,176,155, so a derivation that copied
// RGB/ into DAY/ would fail here.
constexpr std::array<std::array<int, 3>, 7> kMarsh = {
    {{38, 212, 84}, {19, 106, 42}, {1, 50, 1}, {120, 0, 0}, {120, 120, 120}, {38, 212, 84}, {120, 120, 120}}};

// NGT/ reverses light and dark: black becomes grey 55 and white becomes 0.
TEST(DerivedPalettes, PublishedEntries) {
    for (const Worked &w : {
             Worked{{0, 0, 0}, {{{0, 0, 0}, {0, 0, 0}, {55, 55, 55}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 0.5},
             Worked{{255, 255, 255},
                    {{{255, 255, 255},
                      {128, 128, 128},
                      {0, 0, 0},
                      {255, 0, 0},
                      {255, 255, 255},
                      {255, 255, 255},
                      {255, 255, 255}}},
                    0.5},
             Worked{{114, 114, 114},
                    {{{114, 114, 114},
                      {57, 57, 57},
                      {35, 35, 35},
                      {114, 0, 0},
                      {114, 114, 114},
                      {114, 114, 114},
                      {114, 114, 114}}},
                    0.5},
             Worked{{219, 73, 150},
                    {{{219, 73, 150},
                      {110, 37, 75},
                      {64, 0, 64},
                      {145, 0, 0},
                      {138, 138, 138},
                      {219, 73, 150},
                      {145, 145, 145}}},
                    0.5},
             Worked{{94, 153, 193},
                    {{{37, 138, 191},
                      {19, 69, 96},
                      {0, 55, 55},
                      {104, 0, 0},
                      {104, 104, 104},
                      {37, 138, 191},
                      {104, 104, 104}}},
                    0.5},
             Worked{{209, 221, 239}, kWater, 0.5},
             Worked{{244, 232, 193}, kLand, 0.5},
             Worked{{150, 176, 155}, kMarsh, 0.5},
             Worked{{206, 223, 241}, kWater, 5.0},
             Worked{{247, 229, 190}, kLand, 5.0},
             Worked{{152, 173, 157}, kMarsh, 5.0},
         }) {
        const AlternateColours derived = derived_alternates(key(w.rgb));
        for (size_t p = 0; p < derived.size(); ++p) {
            const double de = ciede2000(lab_of_key(derived[p]), lab_of_key(key(w.published[p])));
            // The hexadecimal in the message is a key, so it reads blue, green, red, the reverse
            // of the decimal colour before it.
            EXPECT_LE(de, w.tolerance) << kAlternatePalettes[p] << " of " << w.rgb[0] << "," << w.rgb[1] << ","
                                       << w.rgb[2] << ": " << std::hex << derived[p];
        }
    }
}

// What every published chart holds to, for any colour: dusk is day halved, rounded up; the
// night red palette is red alone; the grey palettes are grey; and night stays dim, so that
// a screen at night does not take the watch's eyes (no lighter than the published night's
// brightest entry, black's grey 55, but for what the sRGB gamut adds to a vivid colour).
TEST(DerivedPalettes, WhatEveryPaletteKeeps) {
    // Steps of 51 reach both 0 and 255, giving six levels a channel and 216 colours, the pure
    // greys among them.
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            for (int b = 0; b < 256; b += 51) {
                const AlternateColours c = derived_alternates(key({r, g, b}));
                const std::string at = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
                for (int shift = 0; shift < 24; shift += 8) {
                    // Each channel is cut out before the 1 is added, so 255 gives 128 with no
                    // carry into the next channel; 73 gives 37.
                    EXPECT_EQ((c[1] >> shift) & 0xFFU, (((c[0] >> shift) & 0xFFU) + 1) / 2) << "DSK/ of " << at;
                }
                EXPECT_EQ(c[3] & 0xFFFF00U, 0U) << "NGR/ of " << at;
                EXPECT_EQ(c[3], c[6] & 0xFFU) << "NGR/ of " << at << " is PRG/'s grey";
                for (const uint32_t grey : {c[4], c[6]}) {
                    // The multiplication repeats the low byte in all three channels, 0x91 giving
                    // 0x919191, so equality also demands that the bits above them are 0.
                    EXPECT_EQ(grey, (grey & 0xFFU) * 0x010101U) << "GRY/ and PRG/ of " << at;
                }
                // Only lightness is bounded, so a night colour may have any hue; 0x373737 is grey
                // 55.
                EXPECT_LE(lab_of_key(c[2]).l, lab_of_key(0x373737U).l + 3.0) << "NGT/ of " << at;
            }
        }
    }
}

}  // namespace
