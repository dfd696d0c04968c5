// chartpack's parts: the palette, the PPM header reader and the template copy.
#include "pack.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace testing_support;

namespace {

// Red goes to bits 0 to 7, green to 8 to 15 and blue to 16 to 23, so key(0x11, 0x22, 0x33) is
// 0x332211. Arguments must lie in 0 to 255, or a channel spills into the next one.
uint32_t key(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

TEST(Palette, KeyFromPixelBytes) {
    uint32_t pixel = 0;
    const unsigned char rgb[3] = {0x11, 0x22, 0x33};
    // Three bytes are copied into a zeroed four-byte word. On a little-endian host the word then
    // already reads 0x332211 and has to stay so; on a big-endian one it reads 0x11223300 and has
    // to be turned round.
    std::memcpy(&pixel, rgb, 3);
    fix_endian(&pixel);
    EXPECT_EQ(pixel, key(0x11, 0x22, 0x33));
}

TEST(Palette, OrderOfFirstAppearance) {
    Palette p;
    const uint32_t blue = key(0, 0, 255);
    const uint32_t red = key(255, 0, 0);
    const uint32_t green = key(0, 255, 0);
    const uint32_t black = key(0, 0, 0);
    EXPECT_EQ(lookup_pixel(p, black), -1) << "empty palette";
    // Five keys make four entries, as the second blue adds none. Black comes last because its key
    // is 0, so a lookup that compared entries past the count would find it too early.
    for (const uint32_t k : {blue, red, blue, green, black}) {
        collect_color(p, k);
        if (k == green) {
            EXPECT_EQ(lookup_pixel(p, black), -1) << "unused entries hold 0 but are no colour";
        }
    }
    EXPECT_EQ(p.num_colors, 4);
    EXPECT_EQ(lookup_pixel(p, blue), 0);
    EXPECT_EQ(lookup_pixel(p, red), 1);
    EXPECT_EQ(lookup_pixel(p, green), 2);
    EXPECT_EQ(lookup_pixel(p, black), 3);
    collect_color(p, red);
    EXPECT_EQ(p.num_colors, 4);
}

TEST(Palette, FullTableCounts257) {
    Palette p;
    // These keys differ in red alone and fill indices 0 to 255. One more distinct colour gets no
    // index but still raises the count to 257, which is how an overflow shows.
    for (int i = 0; i < 256; ++i) {
        collect_color(p, key(i, 1, 2));
    }
    EXPECT_EQ(p.num_colors, 256);
    collect_color(p, key(3, 3, 3));
    EXPECT_EQ(p.num_colors, 257);
    EXPECT_EQ(lookup_pixel(p, key(3, 3, 3)), -1);
    EXPECT_EQ(lookup_pixel(p, key(255, 1, 2)), 255);
}

TEST(Palette, DepthForCount) {
    // The depth is the number of bits that hold the count itself, not the highest index, because a
    // pixel is stored as its index plus one: 3 colours fit in 2 bits, 4 need 3. From 128 on the
    // answer stays 8, even for 257.
    const std::pair<int, int> table[] = {{0, 0},  {1, 1},  {2, 2},  {3, 2},  {4, 3},   {7, 3},   {8, 4},  {15, 4},
                                         {16, 5}, {63, 6}, {64, 7}, {65, 7}, {127, 7}, {128, 8}, {257, 8}};
    for (auto [count, depth] : table) {
        EXPECT_EQ(depth_for_count(count), depth) << count;
    }
}

// One header text and what reading it must give. The size and position are compared for accepted
// headers only, so rejected ones leave them 0.
struct HeaderCase {
    const char *name;
    std::string text;
    bool ok;
    int32_t width;
    int32_t height;
    long raster_at;   // position after the header
    const char *err;  // "%s" stands for the path
};

// googletest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the struct's bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class PpmHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(PpmHeaders, ReadAsNetpbmDoes) {
    const HeaderCase &c = GetParam();
    FILE *fp = scratch_stream();
    std::fwrite(c.text.data(), 1, c.text.size(), fp);
    // A stream open for both writing and reading needs a repositioning between the two; this also
    // puts the reader at byte 0.
    std::rewind(fp);
    PpmHeader h;
    testing::internal::CaptureStderr();
    const bool ok = read_ppm_header(fp, "img.ppm", h);
    std::string err = c.err;
    if (const auto at = err.find("%s"); at != std::string::npos) {
        err.replace(at, 2, "img.ppm");
    }
    // Compared for accepted headers as well, where the expected text is empty, so a successful
    // read must print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        // The position proves that one blank after the maximum value was consumed and no more. In
        // "Plain" the three lines take 3 + 4 + 4 bytes, so the raster starts at 11.
        EXPECT_EQ(std::ftell(fp), c.raster_at);
    }
    std::fclose(fp);
}

const char *kNotPpm = "%s: not a binary PPM image (P6)\n";
const char *kBadSize = "%s: PPM width and height must be numbers from 0 to 2147483647\n";
const char *kBadMax = "%s: PPM maximum sample value must be 1 to 255\n";

// The accepted cases pin where the header ends: a second line feed, a second blank or a '#' after
// the maximum value is already pixel data. The rejected ones pair each kind of damage with its
// message; a missing number gets the same message as one out of range.
INSTANTIATE_TEST_SUITE_P(
    Headers, PpmHeaders,
    testing::Values(HeaderCase{"Plain", "P6\n3 2\n255\nxxx", true, 3, 2, 11, ""},
                    HeaderCase{"Comments", "P6 # by a scanner\n# size next\n3 # w\n 2\n#max\n255\n", true, 3, 2, 48,
                               ""},
                    HeaderCase{"FirstRedIsLineFeed", "P6\n1 1\n255\n\n\x01\x02", true, 1, 1, 11, ""},
                    HeaderCase{"FirstRedIsBlankAfterBlank", "P6 1 1 255  ", true, 1, 1, 11, ""},
                    HeaderCase{"HashAfterMaxIsRaster", "P6\n1 1\n255\n#ab", true, 1, 1, 11, ""},
                    HeaderCase{"ZeroSize", "P6\n0 0\n1\n", true, 0, 0, 9, ""},
                    HeaderCase{"GreyMap", "P5\n3 2\n255\n", false, 0, 0, 0, kNotPpm},
                    HeaderCase{"PlainPpm", "P3\n3 2\n255\n", false, 0, 0, 0, kNotPpm},
                    HeaderCase{"MagicRunsOn", "P61 1 255\n", false, 0, 0, 0, kNotPpm},
                    HeaderCase{"NoP", "Q6\n1 1\n255\n", false, 0, 0, 0, kNotPpm},
                    HeaderCase{"Empty", "", false, 0, 0, 0, kNotPpm},
                    HeaderCase{"MissingHeight", "P6\n3\n", false, 0, 0, 0, kBadSize},
                    HeaderCase{"NegativeWidth", "P6\n-3 2\n255\n", false, 0, 0, 0, kBadSize},
                    HeaderCase{"HugeWidth", "P6\n99999999999 2\n255\n", false, 0, 0, 0, kBadSize},
                    HeaderCase{"MaxZero", "P6\n3 2\n0\n", false, 0, 0, 0, kBadMax},
                    HeaderCase{"Max256", "P6\n3 2\n256\n", false, 0, 0, 0, kBadMax},
                    HeaderCase{"MaxMissing", "P6\n3 2\n", false, 0, 0, 0, kBadMax}),
    case_name<HeaderCase>);

// `copied` is the kept lines joined together, and `found_bsb` the reader's return value. The two
// are independent: a text without a BSB line is still copied in full.
struct CopyCase {
    const char *name;
    std::string tmpl;
    std::string copied;
    bool found_bsb;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class TemplateCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(TemplateCopy, CopiesAllButPaletteAndDepth) {
    const CopyCase &c = GetParam();
    FILE *in = scratch_stream();
    std::fwrite(c.tmpl.data(), 1, c.tmpl.size(), in);
    std::rewind(in);
    Template t;
    // Lines are joined before comparing, so the test fixes which bytes are kept but not how they
    // are split into lines.
    EXPECT_EQ(read_template(in, t), c.found_bsb);
    std::string got;
    for (const std::string &line : t.lines) {
        got += line;
    }
    EXPECT_EQ(got, c.copied);
    std::fclose(in);
}

// Fills one piece exactly, so whatever follows it in a template begins the next piece and is
// judged as if it stood at a line's start.
const std::string kLong = std::string(1023, 'x');

// Lines starting with upper-case RGB/ or IFM/ are left out, and a line that starts with 0x1A ends
// the text. The literals around \x1A are split because a following B would be read as part of the
// hex escape, and the NUL case passes its length of 8 because a plain literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateCopy,
    testing::Values(CopyCase{"ChartHeader",
                             "VER/3\r\nBSB/NA=A\r\n    RA=4,4\r\nRGB/1,1,2,3\r\nKNP/SC=1\nRGB/2,4,5,6\r\nIFM/3\r\n" +
                                 hex("1A 00 03") + "rows",
                             "VER/3\r\nBSB/NA=A\r\n    RA=4,4\r\nKNP/SC=1\n", true},
                    CopyCase{"LowerCaseRgbKept", "BSB/X\nrgb/1,2,3,4\n", "BSB/X\nrgb/1,2,3,4\n", true},
                    CopyCase{"EndOfTextInsideLineDoesNotStop",
                             "BSB/X\nA\x1A"
                             "B\nC\n\x1A\nD\n",
                             "BSB/X\nA\x1A"
                             "B\nC\n",
                             true},
                    CopyCase{"PlainTextToItsEnd", "! note\nBSB/NA=T\nlast line without end",
                             "! note\nBSB/NA=T\nlast line without end", true},
                    CopyCase{"NoBsbLine", "VER/3\nKNP/SC=1\n", "VER/3\nKNP/SC=1\n", false},
                    CopyCase{"BsbNotAtLineStart", " BSB/NA=T\n", " BSB/NA=T\n", false},
                    CopyCase{"NulBytesKept", std::string("BSB/A\0B\n", 8), std::string("BSB/A\0B\n", 8), true},
                    // A longer line arrives in pieces of 1023 bytes, each judged as a line.
                    CopyCase{"LongLinePieces", "BSB/" + kLong + "\n", "BSB/" + kLong + "\n", true},
                    CopyCase{"PieceBeginningRgbDropped", kLong + "RGB/1,2,3,4\nBSB/\n", kLong + "BSB/\n", true}),
    case_name<CopyCase>);

}  // namespace
