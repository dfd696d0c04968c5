// PNG in and out: pictures of every colour type and bit depth, interlaced too, give exactly
// the chart their PPM equivalent gives; broken ones are refused before any output; and
// chartdump writes a chart as a palette PNG of its own depth.
#include "support/png_files.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The build passes these paths in as macros. The tests start the built programs as separate
// processes, so they judge them by exit status, output streams and files alone.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kExampleImage = std::string(EXAMPLES_DIR) + "/example.ppm";

// Takes the generator's raw output and leaves ranges to the caller's modulo. The standard fixes
// mt19937's sequence but not that of its distributions, so the same seed gives the same picture
// with every library.
uint32_t draw(std::mt19937 &rng) { return static_cast<uint32_t>(rng()); }

struct Kind {
    const char *name;
    // PNG's own number: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGB with alpha.
    int colour_type;
    int bit_depth;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Kind's namespace;
// failures then show the name instead of raw bytes.
void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

// Samples per pixel. A palette pixel has one, its index, and a type not named here counts as 6,
// with four.
int channels(int colour_type) {
    return colour_type == 0 || colour_type == 3 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
}

// The rules a reader applies, written here from PNG's definitions.
uint8_t eight_bits(uint32_t s, int bits) {
    // Rounds to the nearest value: 128 gives 65407 / 65535 = 0 and 129 gives 65662 / 65535 = 1.
    // The largest product plus the half still fits in 32 bits.
    if (bits == 16) {
        return static_cast<uint8_t>((s * 255 + 32767) / 65535);
    }
    // Needs no rounding, because 255 divides evenly by 1, 3, 15 and 255. At two bits the factor is
    // 85, so sample 2 becomes 170.
    return static_cast<uint8_t>(s * 255 / ((1U << bits) - 1));
}

// Blends with a white background and rounds to nearest; 127 is half the divisor. For c = 100 and a
// = 128 the sum is 12800 + 32385 + 127 = 45312, which gives 177. Alpha 0 gives 255 and alpha 255
// gives c itself.
uint8_t over_white(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255); }

struct Picture {
    PngLayout layout;
    std::string ppm;  // what it must equal
};

// A picture of few colours (at most its pixel count), with runs, and the PPM it must equal.
Picture picture_of(const Kind &kind) {
    Picture p;
    PngLayout &s = p.layout;
    s.width = 13;  // odd, so packed rows end inside a byte
    // Both sides exceed 8, so an interlaced picture covers more than one Adam7 cell and none of
    // the seven passes is empty. The templates in the tests say RA=13,9 and must change along with
    // this size.
    s.height = 9;
    s.colour_type = kind.colour_type;
    s.bit_depth = kind.bit_depth;
    s.interlaced = kind.interlaced;
    // The seed depends on type and depth only, so a plain kind and its interlaced or tRNS variant
    // get the same samples.
    std::mt19937 rng(static_cast<unsigned>(kind.colour_type * 100 + kind.bit_depth));
    const uint32_t top = kind.bit_depth == 16 ? 65535 : (1U << kind.bit_depth) - 1;
    const int n = channels(kind.colour_type);
    uint32_t palette_size = 0;
    if (kind.colour_type == 3) {
        // One and two bits fill their palette with 2 and 4 entries, four bits with 16. Eight bits
        // stop at 40, so that palette is shorter than the depth allows.
        palette_size = std::min<uint32_t>(top + 1, 40);
        for (uint32_t i = 0; i < palette_size * 3; ++i) {
            s.palette.push_back(static_cast<uint8_t>(draw(rng)));
        }
    }
    // Lives outside the loop so that a pixel which draws no new colour repeats the last one; this
    // is what makes the runs.
    std::vector<uint32_t> pixel(static_cast<size_t>(n));
    for (uint32_t i = 0; i < s.width * s.height; ++i) {
        if (i == 0 || draw(rng) % 3 == 0) {  // a new colour, else the one before again
            for (int k = 0; k < n; ++k) {
                // A palette sample must name an existing entry: at eight bits the limit is 39, not
                // 255.
                const uint32_t limit = kind.colour_type == 3 ? palette_size - 1 : top;
                pixel[static_cast<size_t>(k)] = draw(rng) % (limit + 1);
                if (draw(rng) % 4 == 0) {
                    pixel[static_cast<size_t>(k)] = draw(rng) % 2 == 0 ? 0 : limit;  // the extremes too
                }
            }
        }
        s.samples.insert(s.samples.end(), pixel.begin(), pixel.end());
    }
    // Three places are enough, since PNG allows tRNS only with types 0, 2 and 3, and type 3 does
    // not use this array. Taking the colour from a real pixel ensures that at least one pixel is
    // transparent.
    uint32_t clear[3] = {};  // the tRNS colour: that of pixel 5
    if (kind.transparency) {
        // tRNS stores each gray or RGB sample as two bytes, high byte first, whatever the depth:
        // 200 is written as 0, 200.
        auto put16 = [&](uint32_t v) {
            s.transparency.push_back(static_cast<uint8_t>(v >> 8));
            s.transparency.push_back(static_cast<uint8_t>(v & 0xFF));
        };
        if (kind.colour_type == 3) {
            // The list may be shorter than the palette, and entries beyond its end are opaque.
            // With 40 entries, 0 to 19 get an alpha and 20 to 39 none.
            for (uint32_t i = 0; i < palette_size / 2; ++i) {  // alpha for the first half
                s.transparency.push_back(static_cast<uint8_t>(draw(rng)));
            }
        } else {
            for (int k = 0; k < n; ++k) {
                clear[k] = s.samples[5 * static_cast<size_t>(n) + static_cast<size_t>(k)];
                put16(clear[k]);
            }
        }
    }
    std::string rgb;
    for (uint32_t i = 0; i < s.width * s.height; ++i) {
        const uint32_t *v = &s.samples[static_cast<size_t>(i) * static_cast<size_t>(n)];
        uint8_t out[3] = {};
        switch (kind.colour_type) {
            case 0:
                // The comparison uses the full sample, before scaling. At 16 bits 256 and 257 both
                // scale to 1, yet only the one equal to the tRNS colour turns white.
                out[0] = kind.transparency && v[0] == clear[0] ? 255 : eight_bits(v[0], kind.bit_depth);
                out[1] = out[2] = out[0];
                break;
            case 2:
                for (int k = 0; k < 3; ++k) {
                    // All three samples must match; a pixel that shares only one or two with the
                    // tRNS colour keeps its own.
                    const bool is_clear = kind.transparency && v[0] == clear[0] && v[1] == clear[1] && v[2] == clear[2];
                    out[k] = is_clear ? 255 : eight_bits(v[k], kind.bit_depth);
                }
                break;
            case 3: {
                // Also covers a picture with no tRNS chunk: the list is then empty and each index
                // gets alpha 255.
                const uint8_t a = v[0] < s.transparency.size() ? s.transparency[v[0]] : 255;
                for (int k = 0; k < 3; ++k) {
                    out[k] = over_white(s.palette[v[0] * 3 + static_cast<uint32_t>(k)], a);
                }
                break;
            }
            case 4:
                // Colour and alpha are each brought to eight bits before blending. Blending at 16
                // bits and scaling afterwards could round differently, and the charts are compared
                // byte for byte.
                out[0] = over_white(eight_bits(v[0], kind.bit_depth), eight_bits(v[1], kind.bit_depth));
                out[1] = out[2] = out[0];
                break;
            // Colour type 6, whose fourth sample is the alpha for the other three.
            default:
                for (int k = 0; k < 3; ++k) {
                    out[k] = over_white(eight_bits(v[k], kind.bit_depth), eight_bits(v[3], kind.bit_depth));
                }
        }
        rgb.append(reinterpret_cast<const char *>(out), 3);
    }
    p.ppm = ppm_bytes(static_cast<int>(s.width), static_cast<int>(s.height), rgb);
    return p;
}

class PngKinds : public testing::TestWithParam<Kind> {};

TEST_P(PngKinds, GiveThePpmsChart) {
    const Picture p = picture_of(GetParam());
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=P,RA=13,9\r\n");
    write_file(dir.file("i.png"), png_file(p.layout));
    write_file(dir.file("i.ppm"), p.ppm);
    const RunResult from_png = run(kChartpack, {dir.file("t.kap"), dir.file("i.png"), dir.file("png.kap")});
    ASSERT_EQ(from_png.status, 0) << from_png.err;
    ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("ppm.kap")}).status, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary charts.
    EXPECT_TRUE(read_file(dir.file("png.kap")) == read_file(dir.file("ppm.kap")));
    // The dashes stand for standard input and output. The picture arrives without a file name, so
    // its format has to be recognised from its bytes.
    const RunResult piped = run(kChartpack, {dir.file("t.kap"), "-", "-"}, dir.file("i.png"));
    EXPECT_TRUE(piped.out == read_file(dir.file("ppm.kap"))) << "from standard input too";
}

// After the name come colour type, bit depth, interlaced and transparency. GoogleTest needs test
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, PngKinds,
                         testing::Values(Kind{"Gray1", 0, 1}, Kind{"Gray2", 0, 2}, Kind{"Gray4", 0, 4},
                                         Kind{"Gray8", 0, 8}, Kind{"Gray16", 0, 16},
                                         Kind{"Gray8Trns", 0, 8, false, true}, Kind{"Gray16Trns", 0, 16, false, true},
                                         Kind{"Gray2Trns", 0, 2, false, true}, Kind{"GrayAlpha8", 4, 8},
                                         Kind{"GrayAlpha16", 4, 16}, Kind{"Rgb8", 2, 8}, Kind{"Rgb16", 2, 16},
                                         Kind{"Rgb8Trns", 2, 8, false, true}, Kind{"Rgb16Trns", 2, 16, false, true},
                                         Kind{"Rgba8", 6, 8}, Kind{"Rgba16", 6, 16}, Kind{"Palette1", 3, 1},
                                         Kind{"Palette2", 3, 2}, Kind{"Palette4", 3, 4}, Kind{"Palette8", 3, 8},
                                         Kind{"Palette8Trns", 3, 8, false, true}, Kind{"InterlacedRgb8", 2, 8, true},
                                         Kind{"InterlacedPalette2", 3, 2, true}, Kind{"InterlacedGray16", 0, 16, true},
                                         Kind{"InterlacedRgba8", 6, 8, true}),
                         case_name<Kind>);

// Broken PNGs: "path: reason", status 1, and no output, as for a PPM that cannot be read.
TEST(Png, BrokenOnesAreRefusedBeforeAnyOutput) {
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=P,RA=13,9\r\n");
    const std::string good = png_file(picture_of(Kind{"Rgb8", 2, 8}).layout);
    // An IEND chunk is 12 bytes: length, type and CRC of four each, with no data.
    const size_t iend = good.size() - 12;
    // The search finds the chunk's type; the chunk itself starts four bytes earlier, at its
    // length.
    const size_t idat = good.find("IDAT") - 4;
    std::string bad_crc = good;
    // Skips length and type, then flips one bit in the fourth data byte. The stored CRC stays as
    // it was and no longer matches.
    bad_crc[idat + 8 + 3] = static_cast<char>(bad_crc[idat + 8 + 3] ^ 0x40);  // a byte of the data
    std::string bad_zlib = good.substr(0, idat);
    // The 12 bytes taken off are the chunk's length, type and CRC. This relies on a single IDAT
    // chunk standing directly before IEND.
    std::string data = good.substr(idat + 8, iend - idat - 12);
    data[0] = '\x7F';  // no zlib header
    // The chunk is rebuilt with a matching CRC, so the zlib stream is the only thing wrong with
    // it.
    bad_zlib += png_chunk("IDAT", data) + good.substr(iend);
    std::string zero_width = good;
    // The width sits at byte 16, after the 8-byte signature and the length and type of IHDR.
    zero_width.replace(16, 4, std::string(4, '\0'));
    // Renews the CRC at byte 29, or the file would fail for its checksum instead of its width. In
    // the rebuilt chunk the CRC follows 8 bytes of length and type and 13 of data, hence 21.
    zero_width.replace(29, 4, png_chunk("IHDR", zero_width.substr(16, 13)).substr(21, 4));
    struct Case {
        const char *name;
        std::string file;
    };
    for (const Case &c :
         {Case{"half", good.substr(0, good.size() / 2)}, Case{"before IEND", good.substr(0, iend)},
          Case{"IEND cut", good.substr(0, good.size() - 2)}, Case{"bad CRC", bad_crc}, Case{"width 0", zero_width},
          Case{"bad zlib stream", bad_zlib}, Case{"signature only", good.substr(0, 8)}}) {
        write_file(dir.file("b.png"), c.file);
        // An older chart at the output path shows that a refused picture leaves the existing file
        // untouched.
        write_file(dir.file("o.kap"), "yesterday's chart");
        for (const char *colours : {"", "--colors"}) {
            std::vector<std::string> args = {dir.file("t.kap"), dir.file("b.png"), dir.file("o.kap")};
            if (*colours != '\0') {
                args.insert(args.begin(), {colours, "5"});
            }
            const RunResult r = run(kChartpack, args);
            EXPECT_EQ(r.status, 1) << c.name;
            // rfind with position 0 matches only at the start, so the message must begin with the
            // picture's path.
            EXPECT_EQ(r.err.rfind(dir.file("b.png") + ": ", 0), 0U) << c.name << ": " << r.err;
            // The first newline must be the last character. Empty output would pass here, as both
            // sides wrap to npos, but it fails the check above.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
            EXPECT_EQ(read_file(dir.file("o.kap")), "yesterday's chart") << c.name;
        }
    }
}

// chartdump to PNG: a palette of 2^d entries (entry i + 1 at index i, the last black) at the
// least bit depth that holds d bits, the same pixels as the PPM.
TEST(Png, ChartdumpWritesTheChartsPalette) {
    const TempDir dir;
    std::mt19937 rng(3);
    // 1, 3, 7, 15 and 31 are the most colours that depths 1 to 5 can hold beside the final black
    // entry; 100 needs depth 7.
    for (const int colours : {1, 3, 7, 15, 31, 100}) {
        std::string raster;
        for (int i = 0; i < 37 * 11; ++i) {
            const auto c = static_cast<int>(draw(rng) % static_cast<unsigned>(colours));
            // Each c gives a different colour, and none is black because the green part never
            // falls below 156.
            raster += {static_cast<char>(c * 2), static_cast<char>(255 - c), static_cast<char>(c)};
        }
        write_file(dir.file("i.ppm"), ppm_bytes(37, 11, raster));
        write_file(dir.file("t.kap"), "BSB/NA=P,RA=37,11\r\n");
        ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
        ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("c.PNG")}).status, 0) << "any case";
        const PalettePng png = read_palette_png(read_file(dir.file("c.PNG")));
        int depth = 1;
        // Finds the least depth with 2^depth above the colour count, as one entry is kept for
        // black. For 7 colours, 2 and 4 are too few and 8 is enough, so the depth is 3.
        while ((1 << depth) <= colours) {
            ++depth;
        }
        // PNG palettes come only in 1, 2, 4 or 8 bits, so depth 3 is stored in 4 and depths 5 and
        // 7 in 8.
        const int bits = depth <= 1 ? 1 : depth <= 2 ? 2 : depth <= 4 ? 4 : 8;
        EXPECT_EQ(png.bit_depth, bits) << colours;
        // Three bytes per entry, counted by the chart's depth and not the PNG's: 100 colours give
        // 128 entries, 384 bytes, although 8 bits could index 256. A wrong size stops the test
        // before the last entry is read.
        ASSERT_EQ(png.palette.size(), size_t{3} << depth) << colours;
        EXPECT_EQ(std::vector<uint8_t>(png.palette.end() - 3, png.palette.end()), std::vector<uint8_t>(3, 0))
            << "the last entry black";
        ASSERT_EQ(png.indices.size(), size_t{37} * 11) << colours;
        std::string pixels;
        for (const uint8_t v : png.indices) {
            pixels.append(reinterpret_cast<const char *>(&png.palette[size_t{v} * 3]), 3);
        }
        EXPECT_TRUE(ppm_bytes(37, 11, pixels) == read_file(dir.file("i.ppm"))) << colours;
    }
}

TEST(Png, FormatOptionAndStandardOutput) {
    const TempDir dir;
    const RunResult ppm = run(kChartdump, {kExample, "-"});
    EXPECT_EQ(ppm.out.substr(0, 2), "P6") << "standard output stays PPM";
    const RunResult png = run(kChartdump, {"--format", "png", kExample, "-"});
    // The PNG signature carries these letters in its second to fourth bytes.
    EXPECT_EQ(png.out.substr(1, 3), "PNG");
    ASSERT_EQ(run(kChartdump, {"--format", "PPM", kExample, dir.file("e.png")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("e.png")) == ppm.out) << "--format decides over the name";
    const RunResult bad = run(kChartdump, {"--format", "gif", kExample, dir.file("x")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "chartdump: --format takes png, ppm or tiff, not \"gif\"\n");
    // the PNG packs again into the chart it came from
    write_file(dir.file("e2.png"), png.out);
    // The example chart is the template as well, so the result can equal it byte for byte.
    const RunResult again = run(kChartpack, {kExample, dir.file("e2.png"), "-"});
    EXPECT_TRUE(again.out == read_file(kExample));
}

// A picture of many colours as a PNG gives the chart its PPM gives, with every option.
TEST(Png, OptionsGiveThePpmsChart) {
    const TempDir dir;
    // Colour type and depth keep their defaults, which have to be RGB and eight bits to suit the
    // samples pushed below.
    PngLayout layout;
    layout.width = 60;
    layout.height = 40;
    std::mt19937 rng(9);
    std::string rgb;
    for (uint32_t i = 0; i < layout.width * layout.height; ++i) {
        // Braced initialisers are evaluated left to right, so the order of the two draws is fixed.
        // The third value rises by one every seven pixels.
        const uint32_t v[3] = {draw(rng) % 256, draw(rng) % 256, (i / 7) % 256};
        layout.samples.insert(layout.samples.end(), v, v + 3);
        rgb += {static_cast<char>(v[0]), static_cast<char>(v[1]), static_cast<char>(v[2])};
    }
    write_file(dir.file("i.png"), png_file(layout));
    write_file(dir.file("i.ppm"), ppm_bytes(60, 40, rgb));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--colors", "30"}, std::vector<std::string>{"--colors", "30", "--dither"},
          std::vector<std::string>{"--template-palette"}}) {
        std::vector<std::string> png_args = options;
        std::vector<std::string> ppm_args = options;
        png_args.insert(png_args.end(), {kExample, dir.file("i.png"), "-"});
        ppm_args.insert(ppm_args.end(), {kExample, dir.file("i.ppm"), "-"});
        const RunResult from_png = run(kChartpack, png_args);
        const RunResult from_ppm = run(kChartpack, ppm_args);
        EXPECT_EQ(from_png.status, 0) << options[0] << from_png.err;
        // The messages must match too, so what a successful run prints cannot contain the
        // picture's path.
        EXPECT_EQ(from_png.err, from_ppm.err);
        EXPECT_TRUE(from_png.out == from_ppm.out) << options.back();
    }
}

// A picture of many blocks, whose later rows bring colours the earlier ones lack, with two
// palette entries of one colour: from a palette PNG (kept as indices after the first pass)
// and from an RGB PNG (decoded again), the chart of its PPM for every number of threads.
TEST(Png, LargePicturesGiveThePpmsChartOnEveryThreadCount) {
    const TempDir dir;
    constexpr uint32_t kWidth = 3000;
    constexpr uint32_t kHeight = 500;
    PngLayout palette_png;
    palette_png.width = kWidth;
    palette_png.height = kHeight;
    palette_png.colour_type = 3;
    for (uint32_t i = 0; i < 120; ++i) {
        palette_png.palette.insert(palette_png.palette.end(), {static_cast<uint8_t>(i * 2),
                                                               static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)});
    }
    palette_png.palette.insert(palette_png.palette.end(), {0, 255, 0});  // entry 120 is entry 0's colour
    // Copied while samples is still empty, so only the size is shared; the palette goes because
    // this one is plain RGB.
    PngLayout rgb_png = palette_png;
    rgb_png.colour_type = 2;
    rgb_png.palette.clear();
    std::mt19937 rng(12);
    std::string rgb;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The modulus grows by one every four rows: rows 0 to 3 use entry 0 only, and row 100
            // uses entries below 26. The last rows reach 125, which the final modulo folds back
            // into the 121 entries. Entry 120, the duplicate colour, can first appear in row 480.
            const uint32_t entry = (x / 50 + y / 5 + draw(rng) % 2) % (1 + y / 4) % 121;  // more colours further down
            palette_png.samples.push_back(entry);
            const uint8_t *colour = &palette_png.palette[size_t{entry} * 3];
            rgb_png.samples.insert(rgb_png.samples.end(), colour, colour + 3);
            rgb.append(reinterpret_cast<const char *>(colour), 3);
        }
    }
    write_file(dir.file("p.png"), png_file(palette_png));
    write_file(dir.file("r.png"), png_file(rgb_png));
    write_file(dir.file("i.ppm"), ppm_bytes(kWidth, kHeight, rgb));
    write_file(dir.file("t.kap"), "BSB/NA=Large,RA=3000,500\r\n");
    // The reference chart is packed once, with no thread option, and each run below must reproduce
    // it exactly.
    ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("ppm.kap")}).status, 0);
    const std::string expected = read_file(dir.file("ppm.kap"));
    for (const char *picture : {"p.png", "r.png"}) {
        for (const char *threads : {"1", "3", "8"}) {
            const RunResult r = run(kChartpack, {"--threads", threads, dir.file("t.kap"), dir.file(picture), "-"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == expected) << picture << ", " << threads << " threads";
        }
    }
}

// The PNG chartdump writes reads in libpng (netpbm's pngtopnm) as the PPM it writes.
TEST(Png, ChartdumpsPngReadsElsewhereAsItsPpm) {
    // The shell returns non-zero when the tool is not found, and the test is then skipped, not
    // failed.
    if (std::system("command -v pngtopnm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run(kChartdump, {"--threads", "4", kExample, dir.file("e.png")}).status, 0);
    ASSERT_EQ(run(kChartdump, {kExample, dir.file("e.ppm")}).status, 0);
    // The path is in single quotes for the shell, so the temporary directory's name must not
    // contain one.
    const RunResult back = run("/bin/sh", {"-c", "pngtopnm '" + dir.file("e.png") + "'"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == read_file(dir.file("e.ppm")));
}

}  // namespace
