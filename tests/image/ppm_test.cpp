// The PPM header reader, as netpbm reads headers.
#include "image/ppm.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace testing_support;

namespace {

// Runs read_ppm_header on short texts and checks its result, the exact error message and, on
// success, the size and the stream position where the samples begin. Each HeaderCase is written to
// a scratch stream, rewound and parsed under a fixed path, which is put into the expected message
// before comparing. Rejected cases carry zeros for size and position, which are not compared.
struct HeaderCase {
    const char *name;
    std::string text;
    bool ok;
    int32_t width;
    int32_t height;
    long raster_at;   // position after the header
    const char *err;  // "%s" stands for the path
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class PpmHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(PpmHeaders, ReadAsNetpbmDoes) {
    const HeaderCase &c = GetParam();
    FILE *fp = scratch_stream();
    std::fwrite(c.text.data(), 1, c.text.size(), fp);
    std::rewind(fp);
    PpmHeader h;
    std::string error;
    const bool ok = read_ppm_header(fp, "img.ppm", h, error);
    std::string err = c.err;
    if (const auto at = err.find("%s"); at != std::string::npos) {
        err.replace(at, 2, "img.ppm");
    }
    // Compared for accepted headers too, whose error text must stay empty.
    EXPECT_EQ(error, err);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        // Exactly one whitespace byte after the maximum belongs to the header. In "P6\n1
        // 1\n255\n\n" the position is 3 + 4 + 4 = 11, so the second line feed is already the first
        // red sample.
        EXPECT_EQ(std::ftell(fp), c.raster_at);
    }
    std::fclose(fp);
}

const char *kNotPpm = "%s: not a binary PPM image (P6)\n";
// Covers a missing, negative or too large number alike; 0 is accepted.
const char *kBadSize = "%s: PPM width and height must be numbers from 0 to 2147483647\n";
const char *kBadMax = "%s: PPM maximum sample value must be 1 to 255\n";

// Comments may stand before any of the three numbers, but a # after the maximum's whitespace is
// sample data. A digit directly after P6 spoils the magic: "P61 1" is not read as width 1.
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

}  // namespace
